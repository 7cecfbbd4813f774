// The small pieces every settings section builds its cards from.
import { useEffect, useState, type ReactNode } from "react";
import { Icon } from "../components";
import { translate } from "../i18n";

export function Card({ title, children, actions }: { title?: ReactNode; children: ReactNode; actions?: ReactNode }) {
  return (
    <section className="set-card">
      {title || actions ? (
        <div className="set-card-head">
          {title ? <h3>{title}</h3> : <span />}
          {actions}
        </div>
      ) : null}
      {children}
    </section>
  );
}

export function AdvancedOptions({ children }: { children: ReactNode }) {
  return (
    <details className="advanced-options">
      <summary>
        <Icon as="chevron-right" size={13} />
        {translate("Advanced options")}
      </summary>
      <div className="advanced-body">{children}</div>
    </details>
  );
}

export function SelectRow<V extends string | number>({
  label, value, options, onChange, hint,
}: { label: string; value: V; options: [V, string][]; onChange: (v: V) => void; hint?: string }) {
  const numeric = typeof value === "number";
  return (
    <label className="field set-field">
      <span className="field-label">{label}</span>
      <select
        className="input"
        value={String(value)}
        onChange={(e) => onChange((numeric ? Number(e.target.value) : e.target.value) as V)}
      >
        {options.map(([v, l]) => (
          <option key={String(v)} value={String(v)}>{l}</option>
        ))}
      </select>
      {hint ? <span className="dim small">{hint}</span> : null}
    </label>
  );
}

/**
 * What a number field saves for the text typed: a whole number within
 * min..max (an empty field is 0, then raised to the minimum), so that the
 * settings never carry a value their record refuses; null for a text that is
 * no number at all (the stored value stays).
 */
export function fieldNumber(typed: string, min: number, max: number): number | null {
  const n = typed.trim() === "" ? 0 : Number(typed);
  if (!Number.isFinite(n)) return null;
  return Math.min(max, Math.max(min, Math.round(n)));
}

/** A number field that shows what is typed and saves when it loses focus. */
export function NumberField({
  label, value, min, max, onSave,
}: { label: string; value: number; min: number; max: number; onSave: (n: number) => Promise<unknown> }) {
  const [typed, setTyped] = useState(String(value));
  const [outside, setOutside] = useState(false);
  // After each save the field shows the stored value, even when it did not change.
  const [round, setRound] = useState(0);
  useEffect(() => setTyped(String(value)), [value, round]);
  return (
    <label className="field set-field">
      <span className="field-label">{label}</span>
      <input
        className="input"
        type="number"
        min={min}
        max={max}
        value={typed}
        onChange={(e) => setTyped(e.target.value)}
        onBlur={async () => {
          const n = fieldNumber(typed, min, max);
          setOutside(n === null || String(n) !== typed.trim());
          if (n !== null) await onSave(n);
          setRound((r) => r + 1);
        }}
      />
      {outside ? <span className="dim small">{translate("A whole number from {min} to {max}.", { min, max })}</span> : null}
    </label>
  );
}

export function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="set-fact">
      <span className="dim small">{label}</span>
      <span>{children}</span>
    </div>
  );
}
