// What both proposal dialogs share: the change request (words and pasted
// pictures) and the row of answers.
import { useState } from "react";
import { translate } from "../i18n";
import { VoiceButton } from "../voice/VoiceButton";
import { saidFromBackend } from "../lib/backendSaid";
import { errorText } from "../lib/command";
import type { PastedPicture } from "./pastedPictures";

export const MAX_CHANGE_CHARS = 1000;

export type Decision = "accept" | "change" | "decline";

type Notify = (title: string, text: string, kind: "success" | "info" | "error") => void;

/**
 * One decision at a time: `send` carries it to the backend; on success the
 * job leaves the queue and the toast says what happened, on failure the
 * error stays in the dialog.
 */
export function useDecision(send: (d: Decision) => Promise<unknown>, answered: () => void, notify: Notify,
  name: string, declined: string) {
  const [busy, setBusy] = useState<Decision | null>(null);
  const [error, setError] = useState<string | null>(null);
  const decide = async (decision: Decision) => {
    setBusy(decision);
    setError(null);
    try {
      const reply = (await send(decision)) as { studio?: string | null; notCopied?: string | null } | null;
      answered();
      if (decision === "accept") {
        notify(translate("Added to your game"), reply?.studio ?? name, "success");
        // In Studio, but not in the project's files: a link stood on the way.
        if (reply?.notCopied) notify(translate("Not copied into the project"), saidFromBackend(reply.notCopied), "error");
      }
      else if (decision === "change") notify(translate("Sent to the AI"), translate("It is making the changes."), "info");
      else notify(declined, name, "info");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  return { busy, error, decide };
}

export function ChangeRequest({ id, text, onText, pictures, onRemove, disabled, placeholder }: {
  id: string;
  text: string;
  onText: (text: string) => void;
  pictures: PastedPicture[];
  onRemove: (i: number) => void;
  disabled: boolean;
  placeholder: string;
}) {
  return (
    <div className="change-request">
      <label htmlFor={`change-${id}`}>{translate("What should change?")}</label>
      <textarea id={`change-${id}`} rows={3} maxLength={MAX_CHANGE_CHARS} value={text} disabled={disabled}
        placeholder={placeholder} onChange={(e) => onText(e.target.value.slice(0, MAX_CHANGE_CHARS))} />
      <VoiceButton value={text} onChange={(t) => onText(t.slice(0, MAX_CHANGE_CHARS))} disabled={disabled} />
      {pictures.length ? (
        <div className="row gap-sm pasted-pictures">
          {pictures.map((p, i) => (
            <span key={i} className="pasted-picture">
              <img src={p.dataUrl} alt={translate("Pasted picture {n}", { n: i + 1 })} />
              <button type="button" className="btn-icon" title={translate("Remove the picture")} disabled={disabled}
                onClick={() => onRemove(i)}>×</button>
            </span>
          ))}
        </div>
      ) : (
        <div className="muted small">{translate("Ctrl+V to add a screenshot or a picture of what you want.")}</div>
      )}
    </div>
  );
}

export function ProposalActions({ changing, busy, canSend, onBack, onDecide, onChange }: {
  changing: boolean;
  busy: Decision | null;
  canSend: boolean;
  onBack: () => void;
  onDecide: (d: Decision) => void;
  onChange: () => void;
}) {
  const disabled = busy !== null;
  return (
    <div className="row gap-sm dialog-actions">
      {changing ? (
        <>
          <button type="button" className="btn" disabled={disabled} onClick={onBack}>{translate("Back")}</button>
          <button type="button" className="btn btn-primary" disabled={disabled || !canSend} onClick={() => onDecide("change")}>
            {busy === "change" ? translate("Sending…") : translate("Send the change request")}
          </button>
        </>
      ) : (
        <>
          <button type="button" className="btn" disabled={disabled} onClick={() => onDecide("decline")}>{translate("Decline")}</button>
          <button type="button" className="btn" disabled={disabled} onClick={onChange}>{translate("Ask for changes")}</button>
          <button type="button" className="btn btn-primary" disabled={disabled} onClick={() => onDecide("accept")}>
            {busy === "accept" ? translate("Adding…") : translate("Add to my game")}
          </button>
        </>
      )}
    </div>
  );
}
