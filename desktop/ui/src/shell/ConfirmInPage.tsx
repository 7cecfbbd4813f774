// The confirmation drawn in the page, for the page served without a window:
// the question, its OK and Cancel buttons; Escape or a click beside it cancels.
import { useEffect } from "react";
import { createRoot } from "react-dom/client";
import type { ConfirmOptions } from "../ipc/plugins";

export function ConfirmInPage({ message, options, onAnswer }: { message: string; options: ConfirmOptions; onAnswer: (yes: boolean) => void }) {
  // Escape answers this question only, not a dialog open beneath it.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      onAnswer(false);
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [onAnswer]);
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onAnswer(false)}>
      <div className="dialog" role="alertdialog" aria-modal="true" aria-label={options.title}>
        <h2>{options.title}</h2>
        <p className="confirm-message">{message}</p>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={() => onAnswer(false)}>
            {options.cancelLabel}
          </button>
          <button type="button" className={`btn ${options.kind === "info" ? "btn-primary" : "btn-danger"}`} autoFocus onClick={() => onAnswer(true)}>
            {options.okLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Shows the question over the page; answers true for OK. */
export function confirmInPage(message: string, options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    const done = (yes: boolean) => {
      root.unmount();
      host.remove();
      resolve(yes);
    };
    root.render(<ConfirmInPage message={message} options={options} onAnswer={done} />);
  });
}
