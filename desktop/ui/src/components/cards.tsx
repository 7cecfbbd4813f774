// Cards the shell shares with the views.
import { useId, type ReactNode } from "react";
import { Icon, type IconName } from ".";
import { translate } from "../i18n";

export interface Option<V extends string> {
  value: V;
  label: ReactNode;
  description?: ReactNode;
  icon?: IconName;
  swatch?: [string, string];
  disabledReason?: string;
}

/** A choice of one among cards: the browser's own radios, so the group is one Tab stop and arrows choose. */
export function OptionCards<V extends string>({
  options, value, onChange, columns = 2, label,
}: { options: Option<V>[]; value: V; onChange: (v: V) => void; columns?: number; label?: string }) {
  const group = useId();
  return (
    <div className="option-cards" role="radiogroup" aria-label={label} style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
      {options.map((o) => {
        const selected = o.value === value;
        return (
          <label key={o.value} className={`option-card${selected ? " selected" : ""}${o.disabledReason ? " disabled" : ""}`}>
            <input
              type="radio" className="choice-input" name={group} value={o.value} checked={selected}
              disabled={!!o.disabledReason} onChange={() => onChange(o.value)}
            />
            {o.swatch ? (
              <span className="swatch" style={{ background: `linear-gradient(135deg, ${o.swatch[0]} 50%, ${o.swatch[1]} 50%)` }} />
            ) : o.icon ? (
              <Icon as={o.icon} size={18} />
            ) : null}
            <span className="option-text">
              <span className="option-label">{o.label}</span>
              {o.disabledReason || o.description ? <span className="muted small">{o.disabledReason ?? o.description}</span> : null}
            </span>
            {selected ? <Icon as="check" className="option-check" /> : null}
          </label>
        );
      })}
    </div>
  );
}

export function StatusCard({
  eyebrow, title, detail, icon, tone = "neutral", action, children,
}: {
  eyebrow: ReactNode;
  title: ReactNode;
  detail?: ReactNode;
  icon?: IconName;
  tone?: string;
  action?: { label: ReactNode; onClick: () => void };
  /** More controls, under the detail. */
  children?: ReactNode;
}) {
  return (
    <div className={`status-card tone-${tone}`}>
      {icon ? (
        <span className="status-icon">
          <Icon as={icon} size={18} />
        </span>
      ) : null}
      <div className="status-text">
        <div className="eyebrow">{eyebrow}</div>
        <div className="status-title">{title}</div>
        {detail ? <div className="muted small">{detail}</div> : null}
        {children}
      </div>
      {action ? (
        <button type="button" className="btn btn-primary" onClick={action.onClick}>
          {action.label}
        </button>
      ) : null}
    </div>
  );
}

export function CategoryCard({
  label, preview, icon = "box", count, unavailable, onClick,
}: { label: ReactNode; preview?: string; icon?: IconName; count?: number; unavailable?: string; onClick?: () => void }) {
  return (
    <button type="button" className="category-card" disabled={!onClick} onClick={onClick}>
      <span className="category-preview">{preview ? <img src={preview} alt="" /> : <Icon as={icon} size={28} />}</span>
      <span className="category-label">{label}</span>
      <span className="muted small">
        {unavailable ?? translate(count === 1 ? "{n} asset" : "{n} assets", { n: count ?? 0 })}
      </span>
    </button>
  );
}
