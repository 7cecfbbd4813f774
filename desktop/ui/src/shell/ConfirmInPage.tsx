// The confirmation drawn in the page, for the page served without a window:
// the question, its OK and Cancel buttons; Escape or a click beside it cancels.
// A question whose answer destroys or ends something (any kind but "info")
// opens on Cancel, so that a second Enter never answers it.
import { useId } from "react";
import { createRoot } from "react-dom/client";
import { Dialog } from "../components";
import type { ConfirmOptions } from "../ipc/plugins";

export function ConfirmInPage({ message, options, onAnswer }: { message: string; options: ConfirmOptions; onAnswer: (yes: boolean) => void }) {
  const question = useId();
  const harmless = options.kind === "info";
  return (
    <Dialog role="alertdialog" label={options.title} aria-describedby={question}
      onEscape={() => onAnswer(false)} onBackdrop={() => onAnswer(false)}>
      <h2>{options.title}</h2>
      <p className="confirm-message" id={question}>{message}</p>
      <div className="dialog-actions">
        <button type="button" className="btn" autoFocus={!harmless} onClick={() => onAnswer(false)}>
          {options.cancelLabel}
        </button>
        <button type="button" className={`btn ${harmless ? "btn-primary" : "btn-danger"}`} autoFocus={harmless} onClick={() => onAnswer(true)}>
          {options.okLabel}
        </button>
      </div>
    </Dialog>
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
