// The place backup row of the Studio connection panel and its dialog: the
// last backups of the place open in Studio, taking one, restoring one (the
// place as it is now is backed up first) and opening their folder.
import { useCallback, useEffect, useId, useState } from "react";
import { Dialog, FailureText } from "../components";
import { translate } from "../i18n";
import { confirmDialog } from "../ipc/plugins";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { saidFromBackend } from "../lib/backendSaid";
import { errorText, listen } from "../lib/command";
import { dateTime, decimal } from "../lib/format";
import type { PlaceBackup } from "../lib/records";

interface BackupEvent {
  projectId: string;
  backup?: PlaceBackup;
  error?: string;
}

// The same date and time as the other views write, in the page's language.
const when = (b: PlaceBackup) => dateTime(b.createdAt);

/** "before restoring a backup" reads shorter; other reasons show as stored. */
export function reasonLabel(reason: string): string {
  if (reason === "before restoring a backup") return translate("before a restore");
  if (reason === "before an AI change" || reason === "by you") return translate(reason);
  return reason;
}

/** The size in mebibytes with one decimal, at least 0.1. */
export function sizeLabel(bytes: number): string {
  const mb = Math.max(0.1, Math.round((bytes / (1024 * 1024)) * 10) / 10);
  return translate("{n} MB", { n: decimal(mb, 1) });
}

function useBackups(projectId: string) {
  const [backups, setBackups] = useState<PlaceBackup[]>([]);
  const load = useCallback(async () => {
    try {
      const list = await api.listPlaceBackups(projectId);
      setBackups(Array.isArray(list) ? list : []);
    } catch {
      setBackups([]);
    }
  }, [projectId]);
  return { backups, load };
}

export function PlaceBackupRow({ projectId }: { projectId: string }) {
  const { backups, load } = useBackups(projectId);
  const [failure, setFailure] = useState<string | null>(null);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    void load();
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<BackupEvent>("place-backup", (e) => {
      if (e.payload?.projectId !== projectId) return;
      setFailure(typeof e.payload.error === "string" ? e.payload.error : null);
      void load();
    })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [projectId, load]);

  const latest = backups[0];
  return (
    <div className="row gap-sm place-backup-row" data-testid="place-backup-row">
      <span>{translate("Place backups")}</span>
      <span className="muted small">
        {latest
          ? translate("{count}, latest {when}", { count: backups.length, when: when(latest) })
          : translate("none yet")}
        {failure ? (
          <>
            {" · "}
            <span title={saidFromBackend(failure)}>{translate("last one failed")}</span>
          </>
        ) : null}
      </span>
      <button type="button" className="btn-link small" onClick={() => setOpen(true)}>
        {translate("Manage")}
      </button>
      {open ? (
        <PlaceBackupsDialog
          projectId={projectId}
          onClose={() => {
            setOpen(false);
            void load();
          }}
        />
      ) : null}
    </div>
  );
}

type Running = "restore" | "take" | "folder" | null;

export function PlaceBackupsDialog({ projectId, onClose }: { projectId: string; onClose: () => void }) {
  const { backups, load } = useBackups(projectId);
  const [running, setRunning] = useState<Running>(null);
  const [restoring, setRestoring] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const text = useId();
  useEffect(() => void load(), [load]);

  // Each outcome is said, and shown in the dialog beside the buttons: what
  // was done, or why not.
  const run = async (kind: Running, action: () => Promise<string | null>) => {
    setRunning(kind);
    setStatus(null);
    setFailure(null);
    try {
      const text = await action();
      if (text !== null) {
        setStatus(text);
        announce(text);
      }
    } catch (e) {
      const why = errorText(e);
      setFailure(why);
      announce(why);
    } finally {
      setRunning(null);
      setRestoring(null);
      void load();
    }
  };
  const restore = async (b: PlaceBackup) => {
    const ok = await confirmDialog(
      translate(
        "Put the place back as it was on {when}? Objects and scripts changed since then are replaced. Your place as it is now is backed up first, and Ctrl+Z in Studio undoes the restore.",
        { when: when(b) },
      ),
      { title: translate("Restore this backup"), kind: "warning", okLabel: translate("Restore"), cancelLabel: translate("Cancel") },
    );
    if (!ok) return;
    setRestoring(b.id);
    await run("restore", async () => saidFromBackend(String(await api.restorePlaceBackup(projectId, b.id))));
  };

  return (
    <Dialog className="dialog place-backups" label={translate("Place backups")} aria-describedby={`${text}-what ${text}-none`}
      onEscape={() => running === null && onClose()} onBackdrop={() => running === null && onClose()}>
      <h2>{translate("Place backups")}</h2>
      <p className="muted small" id={`${text}-what`}>
        {translate(
          "Before an AI changes your game in Studio, Quorvane copies its objects, scripts and terrain here (at most every 10 minutes). The last 10 are kept on this computer.",
        )}
      </p>
      {backups.length === 0 ? (
        <p id={`${text}-none`}>{translate("No backup yet: one is taken the first time an AI changes the place.")}</p>
      ) : (
        <ul className="place-backup-list">
          {backups.map((b) => (
            <li key={b.id} className="row gap-sm">
              <span>{when(b)}</span>
              <span className="muted small">{[b.place, reasonLabel(b.reason), sizeLabel(b.size)].join(" · ")}</span>
              <button type="button" className="btn btn-sm" disabled={running !== null} onClick={() => restore(b)}>
                {restoring === b.id ? translate("Restoring…") : translate("Restore")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {status ? <div className="small place-backup-status">{status}</div> : null}
      <FailureText text={failure ?? ""} />
      <div className="row gap-sm dialog-actions">
        <button type="button" className="btn" disabled={running !== null}
          onClick={() => run("folder", async () => (await api.openPlaceBackupsFolder(projectId), null))}>
          {translate("Open folder")}
        </button>
        <button type="button" className="btn btn-primary" disabled={running !== null}
          onClick={() => run("take", async () => (await api.takePlaceBackup(projectId), translate("Place backed up.")))}>
          {running === "take" ? translate("Backing up…") : translate("Back up now")}
        </button>
        <button type="button" className="btn" disabled={running !== null} onClick={onClose}>
          {translate("Close")}
        </button>
      </div>
    </Dialog>
  );
}
