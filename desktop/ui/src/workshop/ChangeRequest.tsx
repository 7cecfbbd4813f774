// What both proposal dialogs share: the change request (words and pasted
// pictures) and the row of answers.
import { translate } from "../i18n";
import type { PastedPicture } from "./pastedPictures";

export const MAX_CHANGE_CHARS = 1000;

export type Decision = "accept" | "change" | "decline";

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
      {pictures.length ? (
        <div className="row gap-sm pasted-pictures">
          {pictures.map((p, i) => (
            <span key={i} className="pasted-picture">
              <img src={p.dataUrl} alt={translate("Pasted picture {n}", { n: i + 1 })} />
              <button type="button" className="btn-icon" title={translate("Remove the picture")} onClick={() => onRemove(i)}>×</button>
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
