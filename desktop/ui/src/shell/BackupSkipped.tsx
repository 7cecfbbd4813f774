// What the page says when the day's backup of Quorvane's data could not be
// made (a full disk, or one with no free entries left): the shell says it
// when it happens and again to a page that begins its session later.
import { useEffect, useState } from "react";
import { Icon } from "../components";
import { sayByForm, translate, type SaidForm } from "../i18n";
import { announce } from "../lib/announce";
import { listen } from "../lib/command";

export const BACKUP_SKIPPED = "backup-skipped";

const REASONS: SaidForm[] = [
  [
    /^(?:file system|database) error: the disk that holds the data folder (.+) is full: free some space on it and try again$/s,
    "the disk that holds the data folder {folder} is full: free some space on it and try again",
    ["folder"],
  ],
];

/** The banner's sentence, in the page's language. */
export function backupSkippedText(message: string): string {
  return translate("Quorvane could not make today's backup of its data: {why}", {
    why: sayByForm(message, REASONS) ?? message,
  });
}

/**
 * The last sentence the shell said as the notice `event`, and the way to put
 * it away; the listener is in place before the page begins its session, which
 * says it again.
 */
export function useShellNotice(event: string): [string | null, () => void] {
  const [message, setMessage] = useState<string | null>(null);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<{ message?: string }>(event, (e) => {
      if (typeof e.payload?.message === "string") setMessage(e.payload.message);
    }).then((unlisten) => {
      if (gone) unlisten();
      else stop = unlisten;
    }, () => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [event]);
  return [message, () => setMessage(null)];
}

/** The last skipped backup the shell said, and the way to put it away. */
export function useBackupSkipped(): [string | null, () => void] {
  return useShellNotice(BACKUP_SKIPPED);
}

/** A notice of the shell's as a banner the user puts away, said as it comes. */
export function NoticeBanner({ text, onHide }: { text: string; onHide: () => void }) {
  useEffect(() => announce(text), [text]);
  return (
    <div className="recovery-banner" role="status">
      <Icon as="triangle-alert" size={18} className="recovery-icon" />
      <div className="recovery-text">{text}</div>
      <button type="button" className="btn-icon" aria-label={translate("Dismiss")} title={translate("Dismiss")} onClick={onHide}>
        <Icon as="x" />
      </button>
    </div>
  );
}

export function BackupSkippedBanner({ message, onHide }: { message: string; onHide: () => void }) {
  return <NoticeBanner text={backupSkippedText(message)} onHide={onHide} />;
}
