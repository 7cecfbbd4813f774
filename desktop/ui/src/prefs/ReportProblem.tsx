import { useId, useState } from "react";
import { createPortal } from "react-dom";
import { Dialog, FailureText, Icon } from "../components";
import { errorText, invoke } from "../lib/command";
import { translate } from "../i18n";

export function ReportProblemDialog({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [path, setPath] = useState<string | null>(null);
  const title = translate("Report a problem");
  const about = useId();

  const create = async () => {
    setBusy(true);
    setError("");
    try {
      const reply = await invoke<string | { path?: string } | null>("report_problem", { description: text });
      setPath(typeof reply === "string" ? reply : String(reply?.path ?? ""));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  // Drawn on the body: a header's backdrop filter would otherwise hold the overlay inside it.
  return createPortal(
    <Dialog label={title} aria-describedby={path === null ? `${about}-adds` : `${about}-ready ${about}-path`} onEscape={onClose} onBackdrop={onClose}>
      <h2>{title}</h2>
      {path === null ? (
        <>
          <label className="field">
            <span className="field-label">{translate("What happened?")}</span>
            <textarea
              className="input"
              rows={5}
              maxLength={5000}
              autoFocus
              value={text}
              placeholder={translate("e.g. I accepted a model and nothing appeared in Studio. It happens every time since this morning.")}
              onChange={(e) => setText(e.target.value)}
            />
          </label>
          <p className="muted small" id={`${about}-adds`}>
            {translate("Quorvane adds a technical report: its version, its checks and its recent logs. Never your API keys, your game's code or your files.")}
          </p>
        </>
      ) : (
        <>
          <p id={`${about}-ready`}>{translate("The report is ready: its folder is open. Send this file to the Quorvane team, with a screenshot if you have one.")}</p>
          <p className="mono small" id={`${about}-path`}>{path}</p>
        </>
      )}
      <FailureText text={error} />
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={onClose}>
          {path === null ? translate("Cancel") : translate("Close")}
        </button>
        {path === null ? (
          <button type="button" className="btn btn-primary" disabled={busy} onClick={create}>
            {busy ? translate("Preparing…") : translate("Create the report")}
          </button>
        ) : null}
      </div>
    </Dialog>,
    document.body,
  );
}

export function ReportProblemButton({ className = "btn-icon", showLabel = false }: { className?: string; showLabel?: boolean }) {
  const [open, setOpen] = useState(false);
  const label = translate("Report a problem");
  return (
    <>
      <button type="button" className={className} title={label} aria-label={label} onClick={() => setOpen(true)}>
        <Icon as="bug" size={15} />
        {showLabel ? <span>{label}</span> : null}
      </button>
      {open ? <ReportProblemDialog onClose={() => setOpen(false)} /> : null}
    </>
  );
}
