import { useEffect, useRef, useState } from "react";
import { ToggleRow } from "../components";
import { confirmDialog } from "../ipc/plugins";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { translate, uiLocale } from "../i18n";
import { OptionCards } from "../components/cards";
import { providerShortName } from "../lib/format";
import { AdvancedOptions, Card, SelectRow } from "./controls";
import { firstUnderscore } from "./format";
import { ModelField, ProviderCard } from "./ProviderCard";
import type { SectionProps, Settings } from "./section";

const isRecommended = (p: any) => !!(p.accountLogin || p.browserLogin);
const rank = (p: any) => (p.accountLogin ? 0 : p.browserLogin ? 1 : p.requiresApiKey ? 2 : 3);

/** The cards shown directly (by rank) and the ones kept under "Use my own API key". */
export function arrangeProviders(list: any[]): { shown: any[]; own: any[] } {
  const ordered = [...list.filter((p) => p.requiresApiKey), ...list.filter((p) => !p.requiresApiKey)];
  const direct = (p: any) => isRecommended(p) || p.connected || !p.requiresApiKey;
  const shown = ordered.filter(direct).map((p, i) => ({ p, i })).sort((a, b) => rank(a.p) - rank(b.p) || a.i - b.i).map((x) => x.p);
  return { shown, own: ordered.filter((p) => !direct(p)) };
}

/**
 * A card's Save, named for its card. It stays a Tab stop while there is
 * nothing to save (aria-disabled, not disabled), so the focus stays on it
 * once it saved; the save is said when the backend kept it.
 */
function SaveButton({ label, ready, onSave, said }: { label: string; ready: boolean; onSave: () => Promise<boolean>; said: string }) {
  return (
    <button
      type="button"
      className="btn btn-primary btn-sm"
      aria-label={label}
      aria-disabled={!ready}
      onClick={() => {
        if (ready) void onSave().then((kept) => kept && announce(said));
      }}
    >
      {translate("Save")}
    </button>
  );
}

/** The model a provider starts with: its default, else its first, else none. */
export const startingModel = (p: any) => p?.models?.find((m: any) => m.isDefault)?.id ?? p?.models?.[0]?.id ?? "";

/**
 * Closing Settings keeps a provider choice left unsaved, as Agent settings
 * do, and says so; one without a model cannot be kept, and is asked about.
 */
function useKeptOnClose(onDialogClose: SectionProps["onDialogClose"], choice: {
  changed: boolean; savable: boolean; save: () => Promise<boolean>; said: string; providerName: string;
}) {
  const left = useRef(choice);
  left.current = choice;
  useEffect(() => onDialogClose?.(() => {
    const now = left.current;
    if (!now.changed) return true;
    if (now.savable) {
      return now.save().then((kept) => {
        if (kept) announce(now.said);
        return kept;
      });
    }
    const why = translate("{provider} has no model chosen, so Quorvane cannot save this choice.", { provider: now.providerName });
    return confirmDialog(translate("{why} Close Settings without saving?", { why }), {
      title: translate("Settings"), okLabel: translate("Close without saving"), cancelLabel: translate("Keep editing"),
    });
  }), [onDialogClose]);
}

function DefaultCard({ settings, save, providers, onDialogClose }: SectionProps & { settings: Settings }) {
  const [providerId, setProviderId] = useState<string>(settings.defaultProviderId ?? "");
  const [model, setModel] = useState<string>(settings.defaultModel ?? "");
  const provider = providers.find((p) => p.id === providerId);
  const changed = providerId !== (settings.defaultProviderId ?? "") || model.trim() !== (settings.defaultModel ?? "");
  const saveDefault = () => save((s) => ({ ...s, defaultProviderId: providerId, defaultModel: model.trim() }));
  useKeptOnClose(onDialogClose, {
    changed, savable: !!model.trim(), save: saveDefault, said: translate("Default for new agents saved."),
    providerName: provider?.displayName ?? providerId,
  });
  return (
    <Card title={translate("Default for new agents")}>
      <div className="set-grid">
        <SelectRow
          label={translate("Provider")}
          value={providerId}
          options={providers.map((p) => [p.id, p.displayName] as [string, string])}
          onChange={(id) => {
            setProviderId(id);
            setModel(startingModel(providers.find((p) => p.id === id)));
          }}
        />
        <label className="field set-field">
          <span className="field-label">{translate("Model")}</span>
          <ModelField provider={provider} value={model} onChange={setModel} listId="default-models"
            loadLabel={translate("Load the models for new agents")} />
        </label>
      </div>
      <div className="row gap-sm">
        <span className="dim small">{translate("Each project's agent can use a different provider or model.")}</span>
        <span className="spacer" />
        <SaveButton
          label={translate("Save the default for new agents")}
          ready={changed && !!model.trim()}
          onSave={saveDefault}
          said={translate("Default for new agents saved.")}
        />
      </div>
    </Card>
  );
}

function FallbackCard({ settings, save, providers, onDialogClose }: SectionProps & { settings: Settings }) {
  const [providerId, setProviderId] = useState<string>(settings.fallbackProviderId ?? "");
  const [model, setModel] = useState<string>(settings.fallbackModel ?? "");
  const keyed = providers.filter((p) => p.requiresApiKey);
  const provider = providers.find((p) => p.id === providerId);
  const changed = providerId !== (settings.fallbackProviderId ?? "") || model !== (settings.fallbackModel ?? "");
  const saveFallback = () =>
    save((s) => ({ ...s, fallbackProviderId: providerId || null, fallbackModel: providerId ? model.trim() : "" }));
  useKeptOnClose(onDialogClose, {
    changed, savable: !providerId || !!model.trim(), save: saveFallback, said: translate("Fallback provider saved."),
    providerName: provider?.displayName ?? providerId,
  });
  return (
    <Card title={translate("Fallback provider")}>
      <p className="muted small">
        {translate("Used only if the agent's provider fails because of a network error, rate limit, outage or rejected API key. The same prompt and context files are then sent to the fallback provider. It is never used for refusals or invalid requests. Default: None.")}
      </p>
      <div className="set-grid">
        <SelectRow
          label={translate("Fallback provider")}
          value={providerId}
          options={[
            ["", translate("None")],
            ...keyed.map((p) => [p.id, p.connected ? p.displayName : `${p.displayName}${translate(" (not connected)")}`] as [string, string]),
          ]}
          onChange={(id) => {
            setProviderId(id);
            setModel(id ? startingModel(providers.find((p) => p.id === id)) : "");
          }}
        />
        {providerId ? (
          <label className="field set-field">
            <span className="field-label">{translate("Fallback model")}</span>
            <ModelField provider={provider} value={model} onChange={setModel} listId="fallback-models"
              loadLabel={translate("Load the models for the fallback")} />
          </label>
        ) : null}
      </div>
      <div className="row">
        <span className="spacer" />
        <SaveButton
          label={translate("Save the fallback provider")}
          ready={changed && (!providerId || !!model.trim())}
          onSave={saveFallback}
          said={translate("Fallback provider saved.")}
        />
      </div>
    </Card>
  );
}

function SmartModelCard({ settings, save }: { settings: Settings; save: SectionProps["save"] }) {
  const [known, setKnown] = useState<any[]>([]);
  useEffect(() => {
    api.listModelCapabilities().then((l: any[]) => setKnown(l ?? []), () => {});
  }, []);
  const sm = settings.smartModel ?? {};
  const set = (patch: Settings) => save((s) => ({ ...s, smartModel: { ...s.smartModel, ...patch } }));
  return (
    <>
      <Card title={translate("Smart Model")}>
        <p className="muted small">
          {translate("Quorvane classifies each task (class 0–4) from your prompt and the selected context with deterministic rules, then compares the agent's model with its built-in model metadata. No AI call is made to choose a model, and Quorvane never invents a price: cost is a relative tier.")}
        </p>
        <OptionCards
          label={translate("Mode")}
          columns={3}
          value={sm.mode ?? "recommend"}
          onChange={(mode) => set({ mode })}
          options={[
            { value: "off", label: translate("Off"), description: translate("No classification, no recommendation.") },
            { value: "recommend", label: translate("Recommend (default)"), description: translate("Show the task class and a suggestion; you choose.") },
            { value: "auto", label: translate("Auto"), description: translate("Apply the suggestion automatically, same provider only. The AUTO badge shows the model actually used.") },
          ]}
        />
        <div className="set-grid">
          <SelectRow
            label={translate("Optimize for")}
            value={sm.optimization ?? "balanced"}
            onChange={(optimization) => set({ optimization })}
            options={[
              ["fastest", translate("Fastest")], ["balanced", translate("Balanced (default)")],
              ["best_quality", translate("Best quality")], ["lowest_cost", translate("Lowest cost")],
            ]}
          />
          <SelectRow
            label={translate("Maximum cost increase")}
            value={sm.maxCostIncrease ?? "fifty"}
            onChange={(maxCostIncrease) => set({ maxCostIncrease })}
            hint={translate("A stronger model is suggested only if its relative cost stays within this limit.")}
            options={[
              ["zero", translate("0% (never more expensive)")], ["twenty_five", "25%"], ["fifty", translate("50% (default)")],
              ["hundred", "100%"], ["unlimited", translate("Unlimited")],
            ]}
          />
        </div>
        <ToggleRow
          label={translate("Allow recommendations from other providers")}
          description={translate("Off by default. When on, a suggestion may point to another connected provider and is marked PROVIDER WILL CHANGE: your prompt and context would be sent there. Auto mode never changes provider.")}
          checked={!!sm.allowCrossProvider}
          onChange={(allowCrossProvider) => set({ allowCrossProvider })}
        />
        <ToggleRow label={translate("Show cost tiers in the viewer")} checked={!!sm.showCostTiers} onChange={(showCostTiers) => set({ showCostTiers })} />
        <ToggleRow
          label={translate("Prompt Preview")}
          description={translate("Show the exact compiled prompt (system and task packet) in the Smart Model details before sending. Credentials and the Studio session token are redacted. Off by default.")}
          checked={!!settings.promptPreview}
          onChange={(promptPreview) => save((s) => ({ ...s, promptPreview }))}
        />
        <p className="dim small">{translate("Smart Model is independent from the fallback provider: fallback only reacts to provider failures.")}</p>
      </Card>
      {known.length > 0 ? (
        <Card title={translate("Known model metadata")}>
          <table className="set-table small">
            <thead>
              <tr>
                <th>{translate("Model")}</th><th>{translate("Provider")}</th><th>{translate("Capability")}</th>
                <th>{translate("Cost tier")}</th><th>{translate("Speed")}</th><th>{translate("Context")}</th>
              </tr>
            </thead>
            <tbody>
              {known.map((m) => (
                <tr key={`${m.providerId}:${m.modelId}`}>
                  <td className="mono">{m.modelId}</td>
                  <td>{m.providerId}</td>
                  <td>{m.capability}</td>
                  <td>{firstUnderscore(String(m.cost ?? ""))}</td>
                  <td>{m.speed}</td>
                  <td>{m.contextWindowTokens == null ? translate("unknown") : Number(m.contextWindowTokens).toLocaleString(uiLocale)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <p className="dim small">
            {translate("Models not listed here are UNKNOWN to Smart Model (a family name such as \"haiku\" or \"mini\" gives an approximate tier). Unknown models never get a recommendation.")}
          </p>
        </Card>
      ) : null}
    </>
  );
}

const MEMORY_SWITCHES: [string, string, string?][] = [
  ["projectMemory", "Project Memory", "Save and reuse knowledge inside each project."],
  ["crossProjectMemory", "Cross-Project Memory", "Off by default. When on, memories you explicitly saved “across my projects” can be found from other projects, as knowledge — never as copied code."],
  ["autoSuggestions", "Automatic memory suggestions", "After a validated apply or a “remember this” request, Quorvane may suggest saving a memory. Nothing is saved without you."],
  ["autoProjectMemory", "Automatic project memory", "Conservative: only clearly safe structured updates (Blueprint entries you accept)."],
  ["askBeforeGlobal", "Ask before saving global memory"],
  ["showMemoryUse", "Show when memory is used", "The USING MEMORY indicator on the composer and on each task."],
];

const UI_SWITCHES: [string, string, string][] = [
  ["useProjectStyle", "Use project style", "Inject the Blueprint visual identity and style tokens into UI design and implementation."],
  ["useUiMemory", "Use UI style memory", "Reuse saved UI style, component and layout patterns (top 4, shown as USING MEMORY)."],
  ["visualCritic", "Visual Critic", "Allow the on-demand AI critique on top of the deterministic checks. Grades are heuristic, never objective scores."],
  ["mobileChecks", "Mobile checks", "Touch targets ≥ 44px, text ≥ 14px, safe areas, responsive rules — applied to mobile-target projects."],
  ["accessibilityChecks", "Accessibility checks", "Contrast (4.5:1), minimum text size, selected states not shown by color only."],
  ["skipDesignApproval", "Skip design approval (advanced)", "Generate the implementation without approving the design first for class 2+ UI tasks. Off by default."],
  ["allowScreenshotToProvider", "Send attached screenshots to a vision-capable model", "Off by default. Screenshots you attach stay local unless this is on and the selected model can see images. Never sent to a different provider than the one you chose."],
];

export const AI_TABLED = [...MEMORY_SWITCHES.flatMap(([, l, d]) => (d ? [l, d] : [l])), ...UI_SWITCHES.flatMap(([, l, d]) => [l, d])];

const sixUp = (from: number) => Array.from({ length: 7 - from }, (_, i) => i + from);

export function AiSection(props: SectionProps) {
  const { settings, save, providers, reloadProviders, setBanner } = props;
  const { shown, own } = arrangeProviders(providers);
  const card = (p: any) => (
    <ProviderCard key={p.id} provider={p} recommended={isRecommended(p)} onChanged={reloadProviders} onError={setBanner} />
  );
  const sub = (key: string) => (patch: Settings) => save((s) => ({ ...s, [key]: { ...s[key], ...patch } }));
  const memory = settings?.memory ?? {};
  const team = settings?.team ?? {};
  const ui = settings?.ui ?? {};
  return (
    <>
      <p className="muted small">
        {translate("API keys are validated with the provider, then stored in your operating system's secure credential store (the Secret Service: GNOME Keyring, KWallet). They are never written to project files or to Quorvane's database, and the interface never reads them back.")}
      </p>
      {shown.map(card)}
      {own.length > 0 ? (
        <details className="advanced-options">
          <summary>{translate("Use my own API key ({names})", { names: own.map(providerShortName).join(", ") })}</summary>
          <div className="advanced-body">{own.map(card)}</div>
        </details>
      ) : null}
      {settings ? (
        <>
          <Card title={translate("AI windows")}>
            <ToggleRow
              label={translate("Autonomous: it acts without asking")}
              description={translate("Off, the AI asks before each command or file change. On, it acts alone: faster, but it can then run any command on this computer and delete or change files.")}
              checked={!!settings.aiAutonomous}
              onChange={(aiAutonomous) => save((s) => ({ ...s, aiAutonomous, aiNoticeAccepted: true }))}
            />
            <p className="dim small">
              {translate("What you write to an AI and your project's code go to that AI's own service (Anthropic, OpenAI or Google), with your own account. Quorvane receives nothing.")}
            </p>
          </Card>
          <DefaultCard {...props} settings={settings} />
          <AdvancedOptions>
            <FallbackCard {...props} settings={settings} />
            <SmartModelCard settings={settings} save={save} />
            <Card title={translate("Prompt language")}>
              <p className="muted small">
                {translate("Quorvane already writes everything it adds around your request — the task packet, the engine rules, the agent's instructions — in English. This setting covers the one part that is yours: your own words.")}
              </p>
              <div className="field-label">{translate("When you write in another language")}</div>
              <OptionCards
                label={translate("Prompt language")}
                value={settings.promptLanguage ?? "auto"}
                onChange={(promptLanguage) => save((s) => ({ ...s, promptLanguage }))}
                options={[
                  { value: "auto", label: translate("Translate to English first"), description: translate("Recommended — models follow English instructions more literally") },
                  { value: "off", label: translate("Send my words as written"), description: translate("No translation, no extra request") },
                ]}
              />
              <p className="dim small">
                {translate("Translation costs one short extra request on the same provider, and only runs when the text is clearly not English — a short or technical line is left alone rather than guessed at. Code, file paths, identifiers and quoted strings are never translated. Your original wording is kept and shown with the task, so a bad translation is visible instead of silent. If the translation fails, your words are sent unchanged.")}
              </p>
            </Card>
            <Card title={translate("Quorvane Memory")}>
              <p className="muted small">
                {translate("Memory is small structured knowledge (decisions, lessons, patterns) saved locally. Only the few entries relevant to a task are sent to your chosen AI provider, as data. Nothing is uploaded to Quorvane, and raw conversations are never stored.")}
              </p>
              {MEMORY_SWITCHES.map(([k, l, d]) => (
                <ToggleRow key={k} label={translate(l)} description={d ? translate(d) : undefined} checked={!!memory[k]} onChange={(on) => sub("memory")({ [k]: on })} />
              ))}
              {memory.mutedSuggestions?.length > 0 ? (
                <div className="row gap-sm">
                  <span className="small">{translate("Muted suggestion types: {types}", { types: memory.mutedSuggestions.map(firstUnderscore).join(", ") })}</span>
                  <button type="button" className="btn btn-sm" onClick={() => sub("memory")({ mutedSuggestions: [] })}>{translate("Unmute all")}</button>
                </div>
              ) : null}
              <p className="dim small">{translate("View, edit, delete, export and clear memory from a project's Notebook → Memory tab.")}</p>
            </Card>
            <Card title={translate("AI Team concurrency")}>
              <p className="muted small">
                {translate("Several agents can work on one project as a team (project → AI Team tab). Quorvane coordinates deterministically; agents only propose ChangeSets and the final integrated Diff still needs your approval. These limits keep the machine and your API budget stable.")}
              </p>
              <div className="set-grid">
                <SelectRow
                  label={translate("Team agent limit")}
                  value={Number(team.agentLimit ?? 6)}
                  options={sixUp(1).map((n) => [n, String(n)] as [number, string])}
                  onChange={(agentLimit) => sub("team")({ agentLimit })}
                />
                <SelectRow
                  label={translate("Maximum concurrent agents")}
                  value={team.maxConcurrent == null ? "" : String(team.maxConcurrent)}
                  options={[["", translate("Auto (machine-aware, default)")], ...sixUp(1).map((n) => [String(n), String(n)] as [string, string])]}
                  onChange={(v) => sub("team")({ maxConcurrent: v === "" ? null : Number(v) })}
                />
                <SelectRow
                  label={translate("Performance mode")}
                  value={team.performanceMode ?? "balanced"}
                  options={[
                    ["eco", translate("ECO — 1–2 concurrent agents")], ["balanced", translate("BALANCED — adaptive (default)")],
                    ["performance", translate("PERFORMANCE — as many as the hardware allows")],
                  ]}
                  onChange={(performanceMode) => sub("team")({ performanceMode })}
                />
              </div>
              <ToggleRow
                label={translate("Reviewer diversity")}
                description={translate("For high-risk tasks, prefer a reviewer from another connected provider (Claude implements → GPT reviews). Off by default; only used when a second provider is connected.")}
                checked={!!team.reviewerDiversity}
                onChange={(reviewerDiversity) => sub("team")({ reviewerDiversity })}
              />
            </Card>
            <Card title={translate("UI / UX Design Intelligence")}>
              <p className="muted small">
                {translate("Design first, implement second, preview, critique, refine, then apply. UI requests get a structured design (UISpec) aligned with the project visual identity; the implementation becomes a Roblox GUI ChangeSet (create instances and update allowlisted properties only) that you review before anything reaches Studio. Previews build in an isolated container and never modify production UI.")}
              </p>
              <div className="set-grid">
                <SelectRow
                  label={translate("Default generation mode")}
                  value={ui.generationMode ?? "guided"}
                  options={[
                    ["quick", translate("QUICK — one pass, no design approval, no critique")],
                    ["guided", translate("GUIDED — design → approve → implement → critique (default)")],
                    ["polished", translate("POLISHED — guided + automatic refinement rounds")],
                  ]}
                  onChange={(generationMode) => sub("ui")({ generationMode })}
                />
                <SelectRow
                  label={translate("Automatic refinement rounds")}
                  value={Number(ui.automaticRefinementRounds ?? 0)}
                  options={[[0, translate("0 — manual refinement only (default)")], [1, "1"], [2, translate("2 — maximum")]]}
                  onChange={(automaticRefinementRounds) => sub("ui")({ automaticRefinementRounds })}
                />
              </div>
              {UI_SWITCHES.map(([k, l, d]) => (
                <ToggleRow key={k} label={translate(l)} description={translate(d)} checked={!!ui[k]} onChange={(on) => sub("ui")({ [k]: on })} />
              ))}
            </Card>
          </AdvancedOptions>
        </>
      ) : null}
    </>
  );
}
