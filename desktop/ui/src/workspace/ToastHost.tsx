import { Icon } from "../components";
import { translate } from "../i18n";
import type { Toast } from "./activity";

export function ToastHost({ toasts, onDismiss }: { toasts: Toast[]; onDismiss: (id: number) => void }) {
  if (toasts.length === 0) return null;
  return (
    // Not a live region of its own: each toast is said in the page's one.
    <div className="toast-host">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.tone}`}>
          <div className="toast-text">
            <div className="toast-title">{t.title}</div>
            {t.body ? <div className="muted small">{t.body}</div> : null}
          </div>
          <button type="button" className="btn-icon" aria-label={translate("Dismiss")} title={translate("Dismiss")} onClick={() => onDismiss(t.id)}>
            <Icon as="x" />
          </button>
        </div>
      ))}
    </div>
  );
}
