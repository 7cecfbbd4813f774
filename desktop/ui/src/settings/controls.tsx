// The small pieces every settings section builds its cards from.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode, type Ref } from "react";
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

// Keys that step a closed list to another option as they are pressed (a
// letter jumps to the option it starts); Space and Alt+arrows open the list.
const STEP_KEYS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);
const steps = (e: KeyboardEvent<HTMLSelectElement>) =>
  !e.altKey && !e.ctrlKey && !e.metaKey && (STEP_KEYS.has(e.key) || (e.key.length === 1 && e.key !== " "));

/**
 * A labelled select that acts on each change. With `actsWhenChosen`, a choice
 * made by stepping through the closed list with the keyboard is only shown
 * until Enter or leaving the list confirms it, for a change that costs the
 * user something (a reload); a pick from the open list acts at once.
 */
export function SelectRow<V extends string | number>({
  label, value, options, onChange, hint, actsWhenChosen = false, selectRef,
}: {
  label: string;
  value: V;
  options: [V, string][];
  onChange: (v: V) => unknown;
  hint?: string;
  actsWhenChosen?: boolean;
  selectRef?: Ref<HTMLSelectElement>;
}) {
  const numeric = typeof value === "number";
  const parse = (v: string) => (numeric ? Number(v) : v) as V;
  // The option shown while a choice waits to be confirmed or acted on.
  const [draft, setShownDraft] = useState<string | null>(null);
  const drafted = useRef<string | null>(null);
  const setDraft = (v: string | null) => {
    drafted.current = v;
    setShownDraft(v);
  };
  const stepping = useRef(false);
  const acting = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const act = async (v: string) => {
    if (acting.current || !mounted.current) return;
    if (v === String(value)) return setDraft(null);
    acting.current = true;
    setDraft(v);
    try {
      await onChange(parse(v));
    } finally {
      acting.current = false;
      setDraft(null);
    }
  };
  return (
    <label className="field set-field">
      <span className="field-label">{label}</span>
      <select
        ref={selectRef}
        className="input"
        value={draft ?? String(value)}
        onKeyDown={(e) => {
          if (!actsWhenChosen) return;
          if (e.key === "Enter" && draft !== null) {
            e.preventDefault();
            void act(draft);
          }
          stepping.current = steps(e);
        }}
        onKeyUp={() => {
          stepping.current = false;
        }}
        onChange={(e) => {
          const v = e.target.value;
          if (!actsWhenChosen) return void onChange(parse(v));
          if (stepping.current) setDraft(v === String(value) ? null : v);
          else void act(v);
        }}
        onBlur={() => {
          if (!actsWhenChosen) return;
          // Once the focus has landed: leaving the window is not leaving the list.
          setTimeout(() => {
            if (drafted.current !== null && document.hasFocus()) void act(drafted.current);
          });
        }}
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
