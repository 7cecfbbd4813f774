// The introduction a new user walks through before the application: welcome,
// an AI, Roblox Studio, the first project. Progress is stored by the backend.
import { useCallback, useEffect, useRef, useState } from "react";
import { Lock } from "lucide-react";
import { ErrorBanner, Icon, Logo, Spinner, WithCode } from "../components";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { focusView } from "../lib/focusView";
import { installWithPluginsFolder } from "../lib/pluginsFolder";
import type { AgentTool, BridgeStatus, OnboardingState as OnboardingRecord, OnboardingStep } from "../lib/records";
import { PairingCodeRow } from "../workspace/PairingCode";
import { translate } from "../i18n";
import type { Offered as Provider } from "../providers/ReadyAgents";

export type Step = OnboardingStep;
/** The state the guide keeps: the backend's record, less the flags the guide never set. */
export type OnboardingState = Pick<OnboardingRecord, "step" | "completed"> & Partial<OnboardingRecord>;

export const STEPS = ["welcome", "provider", "roblox", "create"] as const;
type Shown = (typeof STEPS)[number];

export const PLUGIN_STATES: Record<string, { label: string; hint?: string; tone: string; said?: string }> = {
  plugin_missing: { label: "Plugin not installed", hint: "Install the plugin: one click, below.", tone: "warning" },
  plugin_installed: { label: "Plugin installed", hint: "Open Roblox Studio.", tone: "info" },
  // Reached once the plugin is in, whether or not Studio runs: the page cannot tell.
  studio_not_running: { label: "Roblox Studio is not connected yet", hint: "Open Roblox Studio.", tone: "info" },
  waiting_for_studio: { label: "Waiting for Studio", hint: "Open a place in Studio.", tone: "info" },
  // Studio's plugin said hello: it asks the user, in Studio, to accept the link.
  waiting_for_accept: { label: "Waiting for you to accept", hint: "Accept Quorvane's request in the corner of Studio's 3D view.", tone: "info" },
  // A plugin without this desktop's install key said hello: its widget asks for
  // the pairing code, which the step shows with what to do with it.
  waiting_for_code: { label: "Waiting for the pairing code", tone: "info" },
  // The user clicked Refuse there: that Studio pairs again only when the
  // place is reopened, or by the pairing code, which the step shows.
  studio_refused: {
    label: "Roblox Studio refused the connection", hint: "To pair, reopen the place in Studio or use the pairing code.", tone: "warning",
    said: "Roblox Studio refused the connection. To pair, reopen the place in Studio or use the pairing code.",
  },
  connected: { label: "Connected", tone: "success" },
  ready: { label: "Ready", tone: "success" },
};

/** The states in which Studio has come through to the plugin. */
const STUDIO_COMING = new Set(["waiting_for_studio", "waiting_for_accept", "waiting_for_code", "studio_refused", "connected", "ready"]);
/** The states in which the step shows the pairing code. */
const SHOWS_CODE = new Set(["waiting_for_code", "studio_refused"]);

export const TEXTS: Record<Shown, { title: string; subtitle: string }> = {
  welcome: {
    title: "Build games with your AI team.",
    subtitle: "Your AIs work live in Roblox Studio: they read your game, write its scripts, build 3D models and test it, on your computer.",
  },
  provider: {
    title: "Choose your AI.",
    subtitle: "Quorvane opens Claude Code, Codex or Gemini in your projects, signed in with your own Claude or ChatGPT account. One of them on this computer is enough.",
  },
  roblox: {
    title: "Connect Roblox Studio.",
    subtitle: "Quorvane talks to Studio through a local plugin on this computer. Nothing is sent anywhere else.",
  },
  create: {
    title: "What do you want to build?",
    subtitle: "Start from an idea, or open a project you already have.",
  },
};

const shownStep = (s: Step): Shown => (s === "done" ? "create" : s);

export function FirstRun({
  providers, initialState = null, onConnectProvider, onCreateProject, onOpenProject, onDone,
}: {
  providers: Provider[];
  /** The state the app read at its start; without it the introduction reads it. */
  initialState?: OnboardingState | null;
  onConnectProvider: () => void;
  onCreateProject: () => void;
  onOpenProject: () => void;
  onDone: () => void;
  onLog?: (line: string) => void;
}) {
  const [state, setState] = useState<OnboardingState | null>(initialState);
  const [plugin, setPlugin] = useState("plugin_missing");
  // The bridge, read while a plugin asks for its pairing code.
  const [bridge, setBridge] = useState<BridgeStatus | null>(null);
  const [installedNow, setInstalledNow] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [saving, setSaving] = useState(false);
  const [tools, setTools] = useState<AgentTool[] | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    if (initialState) return;
    api.onboardingState().then((s) => setState(s), (e: unknown) => setError(errorText(e)));
  }, [initialState]);

  const step = state ? shownStep(state.step) : "welcome";
  // Each step replaces the buttons of the last one: the new step's title
  // takes the focus, from Back too, which stays.
  const card = useRef<HTMLDivElement>(null);
  const before = useRef<Shown | null>(null);
  useEffect(() => {
    if (!state) return;
    const last = before.current;
    before.current = step;
    if (last && last !== step) focusView(card.current);
  }, [state, step]);
  // The demo provider is always connected and needs no key: like the home
  // page, only a provider connected with a key or account counts.
  const anyConnected = providers.some((p) => p.connected && p.requiresApiKey);

  const save = async (next: OnboardingState): Promise<boolean> => {
    setSaving(true);
    setError("");
    try {
      setState(await api.saveOnboardingState(next));
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setSaving(false);
    }
  };
  const finish = async () => {
    await save({
      ...state!, step: "done", completed: true, completedAt: new Date().toISOString(),
      connectedProvider: anyConnected, setUpRoblox: plugin === "connected" || plugin === "ready",
    });
    onDone();
  };
  const next = () => {
    const i = STEPS.indexOf(step);
    if (i === STEPS.length - 1) return finish();
    return save({ ...state!, step: STEPS[i + 1], connectedProvider: anyConnected });
  };
  const back = () => {
    const i = STEPS.indexOf(step);
    if (i > 0) save({ ...state!, step: STEPS[i - 1] });
  };
  const skip = async () => {
    await save({ ...state!, step: "done", completed: true, skippedIntro: true, completedAt: new Date().toISOString() });
    onDone();
  };

  const loadTools = useCallback(() => {
    setTools(null);
    api.listAgentTools().then((t) => setTools(t ?? []), () => setTools([]));
  }, []);
  useEffect(() => {
    if (step === "provider") loadTools();
  }, [step, loadTools]);

  // Studio coming through is said as it happens; the step's first answer is
  // where it starts, not news.
  const heard = useRef<string | null>(null);
  const pollPlugin = useCallback(() => {
    api.pluginSetupState(installedNow, false).then((s: string) => {
      if (typeof s !== "string") return;
      const last = heard.current;
      heard.current = s;
      setPlugin(s);
      if (SHOWS_CODE.has(s)) api.getRobloxBridgeStatus().then((b) => setBridge(b ?? null), () => {});
      else setBridge(null);
      const shown = PLUGIN_STATES[s];
      if (last !== null && last !== s && STUDIO_COMING.has(s) && shown) {
        const state = translate(shown.label);
        announce(shown.said ? translate(shown.said) : `${translate("Roblox Studio: {state}", { state })}${shown.hint ? `. ${translate(shown.hint)}` : ""}`);
      }
    }, () => {});
  }, [installedNow]);
  useEffect(() => {
    if (step !== "roblox") heard.current = null;
  }, [step]);
  useEffect(() => {
    if (step !== "roblox") return;
    pollPlugin();
    const t = setInterval(pollPlugin, 3000);
    return () => clearInterval(t);
  }, [step, pollPlugin]);

  // Without a Rojo on this computer the install downloads Quorvane's own copy
  // first; once the plugin is in, nothing is left to download.
  const [rojoMissing, setRojoMissing] = useState(false);
  useEffect(() => {
    if (step !== "roblox") return;
    api.rojoStatus("").then((r) => setRojoMissing(!r?.executable), () => {});
  }, [step, installedNow]);

  const install = async () => {
    setInstalling(true);
    setError("");
    try {
      const r = await installWithPluginsFolder((dir) => api.installStudioPlugins(dir));
      setInstalledNow(!!r?.quorvanePluginInstalled);
      if (r?.quorvanePluginInstalled) announce(translate("Plugin installed. Open Roblox Studio."));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setInstalling(false);
    }
  };

  if (!state) {
    return (
      <div className="first-run">
        <ErrorBanner message={error} onDismiss={() => setError("")} />
        <div className="center-fill">
          <Spinner />
        </div>
      </div>
    );
  }

  const text = TEXTS[step];
  const installedTools = (tools ?? []).some((t) => t.installed);
  const ps = PLUGIN_STATES[plugin] ?? PLUGIN_STATES.plugin_missing;

  return (
    <div className="first-run">
      <div className="first-run-card" ref={card}>
        <ErrorBanner message={error} onDismiss={() => setError("")} />
        <div className="first-run-logo">{step === "welcome" ? <Logo size={64} /> : <Logo size={34} wordmark />}</div>
        <h1 tabIndex={-1}>{translate(text.title)}</h1>
        <p className="muted lead">{translate(text.subtitle)}</p>

        {step === "welcome" ? (
          <div className="actions">
            <button type="button" className="btn btn-primary btn-lg" disabled={saving} onClick={next}>
              {translate("Get started")}
            </button>
            <button type="button" className="btn btn-ghost" disabled={saving} onClick={skip}>
              {translate("I already know Quorvane")}
            </button>
          </div>
        ) : null}

        {step === "provider" ? (
          <>
            <ul className="tool-list">
              {tools === null ? (
                <li className="tool-row">
                  <Spinner />
                </li>
              ) : (
                tools.map((t) => (
                  <li key={t.id} className="tool-row">
                    <span className="tool-name">
                      <Icon as="square-terminal" size={16} />
                      {t.name}
                    </span>
                    {t.installed ? (
                      <span className="ok">
                        <Icon as="check" size={14} />
                        {translate("Ready")}
                      </span>
                    ) : (
                      <span className="muted tool-hint"><WithCode text={t.installHint ?? ""} /></span>
                    )}
                  </li>
                ))
              )}
            </ul>
            <div className="actions">
              {installedTools ? (
                <button type="button" className="btn btn-primary btn-lg" disabled={saving} onClick={next}>
                  {translate("Continue")}
                </button>
              ) : (
                <button type="button" className="btn btn-primary btn-lg" onClick={loadTools}>
                  {translate("I installed it: check again")}
                </button>
              )}
              <button type="button" className="btn btn-ghost" disabled={saving} onClick={next}>
                {translate("Skip for now")}
              </button>
            </div>
            <p className="muted small">
              {translate("No subscription? You can also")}{" "}
              <button type="button" className="link" onClick={onConnectProvider}>
                {anyConnected ? translate("add another API key") : translate("use an API key")}
              </button>
              .
            </p>
          </>
        ) : null}

        {step === "roblox" ? (
          <>
            <div className={`plugin-status tone-${ps.tone}`}>
              <span className="dot" />
              <span className="plugin-label">{translate(ps.label)}</span>
              {ps.hint ? <span className="muted">{translate(ps.hint)}</span> : null}
              <button type="button" className="btn-icon" title={translate("Check again")} aria-label={translate("Check again")} onClick={pollPlugin}>
                <Icon as="refresh-cw" size={14} />
              </button>
            </div>
            {SHOWS_CODE.has(plugin) ? <PairingCodeRow bridge={bridge} /> : null}
            <div className="actions">
              {plugin === "plugin_missing" ? (
                <button type="button" className="btn btn-primary btn-lg" disabled={installing} onClick={install}>
                  {installing ? translate("Installing…") : translate("Install the plugin in Roblox Studio")}
                </button>
              ) : (
                <button type="button" className="btn btn-primary btn-lg" disabled={saving} onClick={next}>
                  {translate("Continue")}
                </button>
              )}
              <button type="button" className="btn btn-ghost" disabled={saving} onClick={next}>
                {translate("Skip for now")}
              </button>
            </div>
            <p className="muted small">
              {rojoMissing && !installedNow && plugin === "plugin_missing"
                ? translate("The plugin goes in Studio's plugins folder on this computer. Rojo, the tool that builds it, is not on this computer yet: Quorvane downloads it first when it can, and otherwise writes the plugin without it.")
                : translate("The plugin goes in Studio's plugins folder on this computer. Nothing needs downloading from a website.")}
            </p>
          </>
        ) : null}

        {step === "create" ? (
          <div className="choice-grid">
            <button
              type="button"
              className="choice"
              disabled={saving}
              onClick={async () => {
                await finish();
                onCreateProject();
              }}
            >
              <Icon as="sparkles" size={22} />
              <span className="choice-title">{translate("Create a game")}</span>
            </button>
            <button
              type="button"
              className="choice"
              disabled={saving}
              onClick={async () => {
                await finish();
                onOpenProject();
              }}
            >
              <Icon as="layout-grid" size={22} />
              <span className="choice-title">{translate("Open existing project")}</span>
            </button>
          </div>
        ) : null}

        <div className="step-dots" aria-hidden="true">
          {STEPS.map((s) => (
            <span key={s} className={`step-dot${s === step ? " current" : ""}`} />
          ))}
        </div>
        {step !== "welcome" ? (
          <button type="button" className="btn btn-ghost back" disabled={saving} onClick={back}>
            {translate("Back")}
          </button>
        ) : null}
      </div>
      <footer className="first-run-foot muted small">
        <Lock size={13} strokeWidth={1.75} aria-hidden="true" focusable="false" />
        {translate("Your projects stay on this computer: the AI you choose reads the files it works on, and a 3D model you make is shared with the community only if you say so. Quorvane keeps a backup of your place before the AIs change it.")}
      </footer>
    </div>
  );
}
