// The forms the setup and the workspace share: a provider's model choice and
// the add-agent form.
import { useState } from "react";
import { translate } from "../i18n";
import type { AppSettings, ProviderEntry } from "../lib/records";
import { LABELLED_ROLES, defaultModelOf, roleName, type DraftAgent } from "./logic";

/** Runs an action and hands its failure to the banner. */
export type Act = (run: () => Promise<unknown>) => void;

/**
 * A choice that does nothing until it is confirmed: the select only chooses
 * (its arrows move through the list), and Enter on it or the button beside
 * it acts on what is chosen. The button, named for what it does to what,
 * stays a Tab stop while nothing is chosen.
 */
export function ChooseAndAct({ label, placeholder, options, button, buttonLabel, onAct }: {
  label: string; placeholder: string; options: [value: string, text: string][]; button: string; buttonLabel: string;
  onAct: (value: string) => void;
}) {
  const [chosen, setChosen] = useState("");
  const act = () => {
    if (!chosen) return;
    setChosen("");
    onAct(chosen);
  };
  return (
    <span className="team-choose">
      <select aria-label={label} value={chosen} onChange={(e) => setChosen(e.target.value)} onKeyDown={(e) => {
        if (e.key !== "Enter" || !chosen) return;
        e.preventDefault();
        act();
      }}>
        <option value="">{placeholder}</option>
        {options.map(([value, text]) => <option key={value} value={value}>{text}</option>)}
      </select>
      <button type="button" className="btn btn-small" aria-label={buttonLabel} aria-disabled={!chosen} onClick={act}>{button}</button>
    </span>
  );
}

export function ModelSelect({ provider, value, onChange, label }: {
  provider: ProviderEntry | undefined; value: string; onChange: (m: string) => void; label: string;
}) {
  const models = provider?.models ?? [];
  if (models.length === 0) return <input aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} />;
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {models.some((m) => m.id === value) || !value ? null : <option value={value}>{value}</option>}
      {models.map((m) => <option key={m.id} value={m.id}>{m.displayName || m.id}</option>)}
    </select>
  );
}

export function AddAgentForm({ providers, settings, onCancel, onAdd, role: initialRole = "general" }: {
  providers: ProviderEntry[]; settings: AppSettings | null; onCancel: () => void; onAdd: (a: DraftAgent) => void;
  /** The role the form starts with. */
  role?: DraftAgent["role"];
}) {
  const initialProvider = settings?.defaultProviderId || providers[0]?.id || "demo";
  const [name, setName] = useState("");
  const [role, setRole] = useState<DraftAgent["role"]>(initialRole);
  const [providerId, setProviderId] = useState(initialProvider);
  const provider = providers.find((p) => p.id === providerId);
  const [model, setModel] = useState(settings?.defaultModel || defaultModelOf(provider));
  const ok = name.trim() !== "" && model.trim() !== "";
  return (
    <div className="team-add-agent" role="group" aria-label={translate("Add agent")}>
      <label className="field">
        <span>{translate("Name")}</span>
        <input value={name} maxLength={40} placeholder={translate("Claude Gameplay")} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="field">
        <span>{translate("Role")}</span>
        <select value={role} onChange={(e) => setRole(e.target.value as DraftAgent["role"])}>
          {(LABELLED_ROLES.includes(initialRole) ? LABELLED_ROLES : [initialRole, ...LABELLED_ROLES]).map((r) => (
            <option key={r} value={r}>{roleName(r)}</option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>{translate("Provider")}</span>
        <select value={providerId} onChange={(e) => {
          setProviderId(e.target.value);
          setModel(defaultModelOf(providers.find((p) => p.id === e.target.value)));
        }}>
          {providers.length === 0 ? <option value="demo">demo</option> : null}
          {providers.map((p) => (
            <option key={p.id} value={p.id}>
              {p.displayName}{p.requiresApiKey && !p.connected ? translate(" (not connected)") : ""}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>{translate("Model")}</span>
        <ModelSelect provider={provider} value={model} onChange={setModel} label={translate("Model")} />
      </label>
      <div className="team-actions">
        <button type="button" className="btn" onClick={onCancel}>{translate("Cancel")}</button>
        <button type="button" className="btn btn-primary" disabled={!ok}
          onClick={() => onAdd({ name: name.trim(), providerId, model: model.trim(), role })}>
          {translate("Add")}
        </button>
      </div>
    </div>
  );
}

