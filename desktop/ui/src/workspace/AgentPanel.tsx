// The agent panel of the Agent settings drawer: the agent's provider and
// model (from the providers as listed), its instructions and what it may
// touch, saved together; and the Studio bridge: its state, the switch for
// Studio script writes, and reading the scripts selected in Studio.
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { ToggleRow } from "../components";
import { translate } from "../i18n";
import { confirmDialog } from "../ipc/plugins";
import { announce } from "../lib/announce";
import type { Agent, AppSettings, BridgeStatus, ProviderEntry } from "../lib/records";
import type { ChatTurn } from "../agent";
import { SCRIPT_CLASSES, sourceLoadedText } from "../lib/studio";
import { providerState } from "./providerState";
import { StudioWritesSwitch } from "./StudioWritesSwitch";

export interface AgentPanelProps {
  agent: Agent | null;
  providers: ProviderEntry[];
  settings: AppSettings | null;
  fileCount: number;
  lastTurn: ChatTurn | null;
  running: boolean;
  bridgeStatus: BridgeStatus | null;
  onSaveAgent: (agent: Agent) => Promise<Agent | null>;
  onStartBridge: () => void;
  onStopBridge: () => void;
  onInspectHierarchy: () => Promise<boolean>;
  onReadSource: () => Promise<boolean>;
  onReadRelated: (paths: string[]) => Promise<boolean>;
  onShareLoadedSources: () => void;
  onToggleWrites: (on: boolean) => void;
  onToggleAutoConnect: (on: boolean) => void;
  /** Where the panel puts what the drawer asks before it closes: true when it may close. */
  closing?: MutableRefObject<(() => boolean | Promise<boolean>) | null>;
}

const lines = (text: string) => text.split("\n").map((l) => l.trim()).filter(Boolean);

// The instructions a new agent starts with, as the backend stores them; the
// page shows them in its language until the user writes their own.
const DEFAULT_INSTRUCTIONS =
  "You are a senior game developer. Keep changes small and focused, explain the plan briefly, and write clean, commented code.";

/** The agent's instructions as the field shows them. */
export const shownInstructions = (text: string) => (text === DEFAULT_INSTRUCTIONS ? translate(DEFAULT_INSTRUCTIONS) : text);

/** The texts this panel translates from its tables, for the dictionary's check. */
export const AGENT_PANEL_TABLED_TEXTS = [DEFAULT_INSTRUCTIONS];

/** The provider's default model, else its first; "" when it lists none. */
export function defaultModel(p: ProviderEntry | undefined): string {
  return (p?.models.find((m) => m.isDefault) ?? p?.models[0])?.id ?? "";
}

function bridgeLine(state: string): string {
  if (state === "connected") return translate("Connected");
  if (state === "connecting") return translate("Waiting for Roblox Studio");
  return translate("Not connected");
}

/**
 * What closing the drawer does with a draft: saves it, or asks when it
 * cannot; true (at once when there is nothing to keep) when the drawer may close.
 */
function keepOnClose(o: {
  draft: Agent | null; agent: Agent | null; save: (a: Agent) => Promise<Agent | null>; running: boolean; providers: ProviderEntry[];
  saved: { current: Agent | null };
}): boolean | Promise<boolean> {
  const { draft, agent } = o;
  // A draft just saved is kept, though the page may not show the saved agent yet.
  if (!draft || !agent || draft === o.saved.current || JSON.stringify(draft) === JSON.stringify(agent)) return true;
  if (!o.running && draft.model.trim()) {
    return o.save(draft).then((kept) => {
      if (kept) {
        o.saved.current = draft;
        announce(translate("Saved."));
      }
      return kept !== null;
    });
  }
  const provider = o.providers.find((x) => x.id === draft.providerId)?.displayName ?? draft.providerId;
  const why = o.running
    ? translate("The agent is running, so Quorvane cannot save its settings now.")
    : translate("{provider} has no model chosen, so Quorvane cannot save this choice.", { provider });
  return confirmDialog(translate("{why} Close Agent settings without saving?", { why }), {
    title: translate("Agent settings"), okLabel: translate("Close without saving"), cancelLabel: translate("Keep editing"),
  });
}

export function AgentPanel(p: AgentPanelProps) {
  const [draft, setDraft] = useState<Agent | null>(p.agent);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [reading, setReading] = useState(false);
  // A new agent (a save's answer, another agent) replaces the draft in the
  // same render, so that no close in between takes the old draft for unsaved.
  const [shown, setShown] = useState(p.agent);
  if (shown !== p.agent) {
    setShown(p.agent);
    setDraft(p.agent);
  }
  const dirty = JSON.stringify(draft) !== JSON.stringify(p.agent);
  // Closing the drawer (Escape, Close, the scrim) keeps what was chosen, as
  // Settings keeps each change: a draft left unsaved is saved then, and said.
  // One that cannot be saved yet is asked about; one the save refuses keeps
  // the drawer open, with the refusal said.
  const savedDraft = useRef<Agent | null>(null);
  const left = useRef({ draft, agent: p.agent, save: p.onSaveAgent, running: p.running, providers: p.providers, saved: savedDraft });
  left.current = { draft, agent: p.agent, save: p.onSaveAgent, running: p.running, providers: p.providers, saved: savedDraft };
  const { closing } = p;
  useEffect(() => {
    if (!closing) return;
    closing.current = () => keepOnClose(left.current);
    return () => {
      closing.current = null;
    };
  }, [closing]);

  if (!draft) return <p className="muted">{translate("Loading the agent…")}</p>;
  const provider = p.providers.find((x) => x.id === draft.providerId);
  const models = provider?.models ?? [];
  const state = providerState(draft, p.providers);
  const set = (patch: Partial<Agent>) => {
    setSaved(false);
    setDraft({ ...draft, ...patch });
  };
  const setPermissions = (patch: Partial<Agent["permissions"]>) => set({ permissions: { ...draft.permissions, ...patch } });
  const save = async () => {
    setBusy(true);
    const r = await p.onSaveAgent(draft);
    setBusy(false);
    if (r) {
      savedDraft.current = draft;
      setSaved(true);
      announce(translate("Saved."));
    }
  };
  const bridge = p.bridgeStatus?.state ?? "disconnected";
  const scripts = (p.bridgeStatus?.selection?.items ?? []).filter((i) => SCRIPT_CLASSES.has(i.className));
  const loaded = p.bridgeStatus?.source ?? [];
  // What was read goes with the next prompt: that is what reading it is for.
  const read = async () => {
    setReading(true);
    const ok = await p.onReadSource();
    setReading(false);
    if (ok) p.onShareLoadedSources();
  };

  return (
    <div className="agent-panel stack">
      <label className="field">
        <span className="field-label">{translate("Provider")}</span>
        <select
          className="input"
          value={draft.providerId}
          disabled={p.running}
          onChange={(e) => {
            const next = p.providers.find((x) => x.id === e.target.value);
            set({ providerId: e.target.value, model: defaultModel(next) });
          }}
        >
          {provider ? null : <option value={draft.providerId}>{draft.providerId}</option>}
          {p.providers.map((x) => (
            <option key={x.id} value={x.id}>
              {x.requiresApiKey && !x.connected ? translate("{name} (not connected)", { name: x.displayName }) : x.displayName}
            </option>
          ))}
        </select>
      </label>
      <span className={`small provider-state provider-${state.tone}`}>{state.label}</span>
      <label className="field">
        <span className="field-label">{translate("Model")}</span>
        {models.length ? (
          <select className="input" value={draft.model} disabled={p.running} onChange={(e) => set({ model: e.target.value })}>
            {models.some((m) => m.id === draft.model) ? null : <option value={draft.model}>{draft.model}</option>}
            {models.map((m) => (
              <option key={m.id} value={m.id}>{m.displayName || m.id}</option>
            ))}
          </select>
        ) : (
          <input className="input" value={draft.model} disabled={p.running} onChange={(e) => set({ model: e.target.value })} />
        )}
      </label>
      <label className="field">
        <span className="field-label">{translate("Instructions")}</span>
        <textarea
          className="input"
          rows={5}
          value={shownInstructions(draft.instructions)}
          placeholder={translate("What the agent should always keep in mind for this project")}
          onChange={(e) => set({ instructions: e.target.value })}
        />
      </label>
      <fieldset className="field agent-permissions">
        <legend className="field-label">{translate("Permissions")}</legend>
        <ToggleRow checked={draft.permissions.allowCreate} onChange={(v) => setPermissions({ allowCreate: v })} label={translate("Create files")} />
        <ToggleRow checked={draft.permissions.allowModify} onChange={(v) => setPermissions({ allowModify: v })} label={translate("Change files")} />
        <ToggleRow checked={draft.permissions.allowDelete} onChange={(v) => setPermissions({ allowDelete: v })} label={translate("Delete files")} />
        <label className="field">
          <span className="small muted">{translate("Folders it may read (one per line)")}</span>
          <textarea
            className="input"
            rows={2}
            value={draft.permissions.readScope.join("\n")}
            onChange={(e) => setPermissions({ readScope: lines(e.target.value) })}
          />
        </label>
        <label className="field">
          <span className="small muted">{translate("Folders it may change (one per line)")}</span>
          <textarea
            className="input"
            rows={2}
            value={draft.permissions.writeScope.join("\n")}
            onChange={(e) => setPermissions({ writeScope: lines(e.target.value) })}
          />
        </label>
      </fieldset>
      <div className="row gap-sm">
        <button type="button" className="btn btn-primary" disabled={busy || p.running || !dirty || !draft.model.trim()} onClick={() => void save()}>
          {translate("Save agent")}
        </button>
        {saved && !dirty ? <span className="small muted">{translate("Saved.")}</span> : null}
      </div>
      <section className="agent-bridge">
        <h3 className="field-label">{translate("Roblox Studio bridge")}</h3>
        <p className="small muted">{bridgeLine(bridge)}</p>
        <StudioWritesSwitch bridge={p.bridgeStatus} onToggle={p.onToggleWrites} />
        {bridge === "connected" ? (
          <div className="agent-studio">
            <div className="small">
              {scripts.length
                ? translate("Selected in Studio: {list}", { list: scripts.map((s) => s.name).join(", ") })
                : translate("Select a Script, LocalScript or ModuleScript in Roblox Studio to read its source.")}
            </div>
            {loaded.length ? (
              <div className="small muted">
                {sourceLoadedText(p.bridgeStatus!)}
              </div>
            ) : null}
            <div className="row gap-sm">
              <button type="button" className="btn btn-sm" disabled={reading || p.running || scripts.length === 0} onClick={() => void read()}>
                {translate("Read source")}
              </button>
            </div>
          </div>
        ) : null}
      </section>
    </div>
  );
}
