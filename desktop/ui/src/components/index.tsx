// The small controls every view draws with. They keep no state and call no
// command; their look comes from the style sheet's classes and theme variables.
import type { ReactNode } from "react";
import { translate } from "../i18n";
import { notAvailableLine } from "../lib/command";
import { icons, type IconName } from "./icons";
import markUrl from "../assets/quorvane-mark.svg";

export { icons, type IconName } from "./icons";
export { Dialog, useModal, type DialogProps, type ModalOptions, type ModalProps } from "./Dialog";

export function Icon({
  as, size = 15, strokeWidth = 1.75, className,
}: { as: IconName; size?: number; strokeWidth?: number; className?: string }) {
  const Drawn = icons[as];
  return <Drawn size={size} strokeWidth={strokeWidth} className={className} aria-hidden="true" focusable="false" />;
}

const PRODUCT = "Quorvane";

export function Logo({ size = 28, wordmark = false }: { size?: number; wordmark?: boolean }) {
  const img = (alt: string) => (
    <img className="qv-logo" src={markUrl} height={size} style={{ height: size }} alt={alt} draggable={false} />
  );
  if (!wordmark) return img(PRODUCT);
  return (
    <span className="qv-lockup">
      {img("")}
      <span className="qv-wordmark">
        {PRODUCT.slice(0, 4)}
        <span className="qv-wordmark-accent">{PRODUCT.slice(4)}</span>
      </span>
    </span>
  );
}

export function Spinner() {
  return <span className="spinner" role="status" aria-label={translate("Working")} />;
}

export function Badge({ tone = "neutral", children, title }: { tone?: string; children?: ReactNode; title?: string }) {
  return (
    <span className={`badge badge-${tone}`} title={title}>
      {children}
    </span>
  );
}

export function ToggleRow({
  checked, onChange, label, description, disabled,
}: { checked: boolean; onChange?: (on: boolean) => void; label?: ReactNode; description?: ReactNode; disabled?: boolean }) {
  return (
    <label className="toggle-row">
      <span className="toggle-text">
        <span className="toggle-label">{label}</span>
        {description ? <span className="muted small">{description}</span> : null}
      </span>
      <input type="checkbox" className="toggle" checked={checked} disabled={disabled} onChange={(e) => onChange?.(e.target.checked)} />
    </label>
  );
}

// A sentence that writes a command between backquotes (an install hint): the
// command drawn as code, the backquotes themselves never shown. A lone
// backquote stays as written.
function codeParts(text: string): { text: string; code: boolean }[] {
  const parts = text.split("`");
  if (parts.length % 2 === 0) parts.splice(-2, 2, `${parts[parts.length - 2]}\`${parts[parts.length - 1]}`);
  return parts.map((part, i) => ({ text: part, code: i % 2 === 1 })).filter((p) => p.text !== "" || p.code);
}

/** `text` with its backquoted parts drawn as code. */
export function WithCode({ text }: { text: string }) {
  return <>{codeParts(text).map((p, i) => (p.code ? <code key={i}>{p.text}</code> : p.text))}</>;
}

/** `text` for a tooltip or a name, where no code can be drawn: its backquotes left out. */
export function plainOfCode(text: string): string {
  return codeParts(text).map((p) => p.text).join("");
}

export function EmptyState({ title, children }: { title?: ReactNode; children?: ReactNode }) {
  return (
    <div className="empty-state">
      <div className="empty-title">{title}</div>
      {children ? <div className="muted">{children}</div> : null}
    </div>
  );
}

export function ErrorBanner({ message, onDismiss }: { message?: string | null; onDismiss?: () => void }) {
  if (!message) return null;
  const dismiss = translate("Dismiss");
  // A part not in this build is no failure of the user's: one calm line.
  const calm = notAvailableLine(message);
  return (
    <div className={calm ? "banner banner-calm" : "banner banner-error"} role={calm ? "status" : "alert"}>
      <span>{calm ?? message}</span>
      {onDismiss ? (
        <button type="button" className="btn-icon" aria-label={dismiss} title={dismiss} onClick={onDismiss}>
          <Icon as="x" />
        </button>
      ) : null}
    </div>
  );
}

/** A failure's text under a form: an error, or the calm not-available line. */
export function FailureText({ text }: { text?: string | null }) {
  if (!text) return null;
  const calm = notAvailableLine(text);
  return calm ? <p className="form-calm" role="status">{calm}</p> : <p className="form-error">{text}</p>;
}
