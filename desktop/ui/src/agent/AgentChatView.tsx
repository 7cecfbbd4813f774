// The "Agent chat" tab: the turns of this session above the composer. The
// conversation lives in a `ChatController`; the workspace passes its own so
// that a run survives a tab change, or the view keeps one for itself.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { api } from "../lib";
import { translate } from "../i18n";
import type { ChatController } from "./controller";
import { Composer } from "./Composer";
import { RememberDialog, rememberFromTurn } from "./RememberDialog";
import { EXAMPLES } from "./turns";
import { TurnView } from "./TurnView";
import { useChatController } from "./useChatController";
import type { Agent, BridgeStatus, ChangeSet, ChatTurn, Log, MemorySuggestion, ProviderEntry } from "./types";
import "./agent.css";

export const BRIDGE_POLL_MS = 2000;

export interface ChatProject {
  id: string;
  name: string;
  engine?: string;
  target?: string;
}

export interface AgentChatViewProps {
  project: ChatProject;
  /** The workspace's controller for this project; without one the view makes its own. */
  controller?: ChatController;
  /** Given by the workspace; loaded by the view when left out. */
  agent?: Agent | null;
  providers?: ProviderEntry[];
  settings?: unknown;
  bridge?: BridgeStatus | null;
  pinned?: string[];
  simple?: boolean;
  /** An unsent prompt kept from an earlier session. */
  initialDraft?: string | null;
  log?: Log;
  onUnpin?: (path: string) => void;
  /** A proposed or changed change set, to merge into the project's list. */
  onChangeset?: (cs: ChangeSet) => void;
  /** Opens a change set in the Review view. */
  onOpenChangeset?: (cs: ChangeSet) => void;
  /** Draws a turn's change set card with the workspace's change-set callbacks. */
  renderChangeset?: (cs: ChangeSet, turn: ChatTurn) => ReactNode;
  onAgentChange?: (agent: Agent) => void;
  /** The providers read again after the chat made one ready. */
  onProvidersChange?: (providers: ProviderEntry[]) => void;
  onOpenSettings?: () => void;
  onConnectStudio?: () => void;
  onDesignFirst?: (prompt: string) => void;
  onShowChat?: () => void;
  onBridgeStatus?: (s: BridgeStatus) => void;
}

function useLoaded<T>(given: T | undefined, load: () => Promise<T>, apply: (v: T) => void, key: string) {
  useEffect(() => {
    if (given !== undefined) {
      apply(given);
      return;
    }
    let live = true;
    load().then((v) => live && apply(v), () => {});
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [given, key]);
}

export function AgentChatView(props: AgentChatViewProps) {
  const { project, simple = false } = props;
  const own = useChatController(project.id);
  const c = props.controller ?? own;
  c.setOptions({
    log: props.log, onChangeset: props.onChangeset, onShowChat: props.onShowChat, onBridgeStatus: props.onBridgeStatus,
  });
  const s = useSyncExternalStore(c.subscribe, c.snapshot);

  useLoaded(props.agent, () => api.getAgent(project.id), (agent) => c.configure({ agent }), project.id);
  useLoaded(props.providers, () => api.listProviders(), (providers) => c.configure({ providers }), project.id);
  useLoaded(props.settings, () => api.getSettings(), (settings) => c.configure({ settings }), project.id);
  useEffect(() => c.configure({ pinned: props.pinned ?? [] }), [c, props.pinned]);

  // The saved agent goes back to the workspace when the chat changed it.
  const agentSeen = useRef(s.agent);
  useEffect(() => {
    if (agentSeen.current && s.agent && s.agent !== agentSeen.current && s.agent !== props.agent) props.onAgentChange?.(s.agent);
    agentSeen.current = s.agent;
  }, [s.agent, props]);

  const robloxProject = project.engine === "roblox_studio";
  useEffect(() => {
    if (props.bridge !== undefined) {
      c.configure({ bridge: props.bridge });
      return;
    }
    if (!robloxProject) return;
    let live = true;
    const read = () => api.getRobloxBridgeStatus().then((b: BridgeStatus) => live && c.configure({ bridge: b }), () => {});
    void read();
    const timer = setInterval(read, BRIDGE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [c, props.bridge, robloxProject]);

  useEffect(() => {
    if (props.initialDraft && c.snapshot().prompt === "") c.setPrompt(props.initialDraft);
    // only the draft the view opened with
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [c]);

  // Follow the conversation: a new turn or more streamed text scrolls to the end.
  const list = useRef<HTMLDivElement>(null);
  const last = s.turns[s.turns.length - 1];
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [s.turns.length, last?.stream.length, last?.status]);

  // A change set decided (applied, undone, rejected) while the chat is
  // shown, or whose decision brings it: its card's status comes into view,
  // the outcome where the user is. After the follow above, which it overrides.
  useEffect(() => {
    c.setShown(true);
    return () => c.setShown(false);
  }, [c]);
  useEffect(() => {
    if (!s.reveal) return;
    const turn = [...(list.current?.querySelectorAll<HTMLElement>("[data-changeset]") ?? [])].find((t) => t.dataset.changeset === s.reveal);
    const status = turn?.querySelector(".changeset-head") ?? turn;
    status?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    c.revealed();
  }, [c, s.reveal]);

  const [remembering, setRemembering] = useState<ChatTurn | null>(null);
  const name = s.agent?.name ?? translate("agent");
  const actions = {
    providerName: c.providerName,
    simple,
    running: s.running,
    studioConnected: s.bridge?.state === "connected",
    relatedKnown: (s.bridge?.related ?? []).length > 0,
    onApproveContext: (t: ChatTurn) => void c.approveContext(t.localId),
    onDismissContext: (t: ChatTurn) => c.dismissContext(t.localId),
    onOpenChangeset: props.onOpenChangeset,
    renderChangeset: props.renderChangeset,
    onRemember: (t: ChatTurn) => setRemembering(t),
    onAcceptSuggestion: (t: ChatTurn, m: MemorySuggestion) => c.acceptSuggestion(t, m),
    onIgnoreSuggestion: (t: ChatTurn, m: MemorySuggestion) => c.ignoreSuggestion(t, m),
    onMuteSuggestion: (t: ChatTurn, m: MemorySuggestion) => void c.muteSuggestion(t, m),
  };
  const examples = EXAMPLES[project.target === "mobile" ? "mobile" : "pc"];

  return (
    <div className="agent-chat">
      <div className="agent-chat-turns" ref={list}>
        {s.turns.length === 0 ? (
          <div className="agent-chat-empty">
            <h2>{translate("What should {name} build?", { name })}</h2>
            {simple ? (
              <p className="muted">{translate("Describe what you want in your own words. The agent explains what it will do and shows you the changes. Nothing is written until you approve, and every change can be undone.")}</p>
            ) : (
              <p className="muted">
                {translate("The agent works in")} <strong>{translate("Plan mode")}</strong>
                {translate(": it reads only the files it needs, explains its plan and proposes a ChangeSet. Nothing is written until you approve the diff, and every applied change can be undone.")}
              </p>
            )}
            <div className="agent-chat-examples">
              {examples.map((e) => (
                <button key={e} type="button" className="example" onClick={() => c.setPrompt(translate(e))}>
                  {translate(e)}
                </button>
              ))}
            </div>
            {!simple ? <p className="dim small">{translate("Tip: pin files in the explorer (+) to make sure the agent sees them.")}</p> : null}
          </div>
        ) : (
          s.turns.map((t) => <TurnView key={t.localId} turn={t} a={actions} />)
        )}
      </div>
      <Composer
        c={c} s={s} simple={simple} robloxProject={robloxProject} onUnpin={props.onUnpin}
        onOpenSettings={props.onOpenSettings} onProviders={props.onProvidersChange} onConnectStudio={props.onConnectStudio} onDesignFirst={props.onDesignFirst}
        log={props.log}
      />
      {remembering ? (
        <RememberDialog
          projectId={project.id}
          settings={s.settings}
          initial={rememberFromTurn(remembering)}
          onClose={() => setRemembering(null)}
          onSaved={(m) => {
            setRemembering(null);
            const title = { title: m.title };
            props.log?.("info", m.scope === "user"
              ? translate("Saved to user memory: {title}", title)
              : translate("Saved to project memory: {title}", title));
          }}
        />
      ) : null}
    </div>
  );
}

export default AgentChatView;
