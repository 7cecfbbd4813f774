// The team workspace's agent strip, agent panels, overview cards and feed.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Badge } from "../components";
import { translate } from "../i18n";
import { VoiceButton } from "../voice/VoiceButton";
import { timeAgo } from "../lib/format";
import type { ProviderEntry, TeamStateView, TeamTask } from "../lib/records";
import type { TeamController } from "./controller";
import { agentName, cut, feedText, readableReply, roleText, type AgentSummary, type ConsoleLine, type FeedEvent } from "./logic";
import { ModelSelect, type Act } from "./forms";

const hint = (...parts: string[]) => parts.filter(Boolean).join(" · ");

function Dot({ tone }: { tone: string }) {
  return <span className={`team-dot tone-${tone}`} aria-hidden="true" />;
}

export function AgentStrip({ summaries, onPick, onAdd }: {
  summaries: AgentSummary[]; onPick: (id: string) => void; onAdd?: () => void;
}) {
  const [detail, setDetail] = useState<string | null>(null);
  const open = summaries.find((s) => s.id === detail);
  const openers = useRef(new Map<string, HTMLButtonElement>());
  // Escape closes the detail and gives the focus back to its button.
  useEffect(() => {
    if (!detail) return;
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setDetail(null);
      openers.current.get(detail)?.focus();
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [detail]);
  return (
    <div className="team-strip" role="toolbar" aria-label={translate("Agents")}>
      {summaries.map((s) => (
        <span key={s.id} className={`team-chip tone-${s.tone}`}>
          <button type="button" className="team-chip-main" title={hint(s.name, s.provider, s.model)} onClick={() => onPick(s.id)}>
            <Dot tone={s.tone} />
            <strong>{s.name}</strong> <span className="muted">{roleText(s.role)}</span>
            <span className="team-preview">{s.taskPreview}</span>
            {s.problem ? <span className="team-warning" title={translate("Needs attention")} aria-label={translate("Needs attention")}>⚠</span> : null}
          </button>
          <button type="button" className="btn-icon small" aria-expanded={detail === s.id}
            ref={(el) => void (el ? openers.current.set(s.id, el) : openers.current.delete(s.id))}
            onClick={() => setDetail(detail === s.id ? null : s.id)}>
            {translate("Task detail")}
          </button>
        </span>
      ))}
      {onAdd ? (
        <button type="button" className="btn btn-small" title={translate("Add an agent to the team")} onClick={onAdd}>
          {translate("+ Agent")}
        </button>
      ) : null}
      {open ? <TaskDetail summary={open} /> : null}
    </div>
  );
}

function TaskDetail({ summary: s }: { summary: AgentSummary }) {
  return (
    <div className="team-popover" role="dialog" aria-label={translate("Task detail")}>
      <dl>
        <dt>{translate("Status")}</dt><dd>{s.statusLabel}</dd>
        <dt>{translate("Model")}</dt><dd>{s.model}</dd>
        <dt>{translate("Progress")}</dt>
        <dd>{translate(s.totalCount === 1 ? "{done}/{total} task" : "{done}/{total} tasks", { done: s.doneCount, total: s.totalCount })}</dd>
        {s.currentTask ? <><dt>{translate("Current")}</dt><dd>{s.currentTask}</dd></> : null}
        {s.lastUpdate ? <><dt>{translate("Updated")}</dt><dd>{timeAgo(s.lastUpdate)}</dd></> : null}
      </dl>
      {s.failure ? <p className="form-error">{s.failure}</p> : null}
      <strong>{translate("Remaining")}</strong>
      {s.remaining.length > 0 ? <ul>{s.remaining.map((r, i) => <li key={i}>{r}</li>)}</ul> : <p className="muted">{translate("Nothing left for this role.")}</p>}
    </div>
  );
}

/** The task a failed agent's Retry starts again: its stopped entry's, else its last failed task. */
export function retryTarget(view: TeamStateView, agentId: string): { taskId: string; title: string; stopped: boolean } | null {
  const title = (id: string) => view.graph.tasks.find((t) => t.id === id)?.title || id;
  const stopped = view.stopped.find((e) => e.agentId === agentId);
  if (stopped) return { taskId: stopped.taskId, title: title(stopped.taskId), stopped: true };
  const failed = view.graph.tasks.filter((t: TeamTask) => t.status === "failed" && (t.assignedAgentId ?? t.lastAgentId) === agentId);
  const last = failed.sort((a, b) => (a.completedAt ?? a.startedAt ?? "").localeCompare(b.completedAt ?? b.startedAt ?? "")).pop();
  return last ? { taskId: last.id, title: last.title || last.id, stopped: false } : null;
}

export function AgentPanel({ controller, view, act, providers, summary: s, lines, onClose }: {
  controller: TeamController; view: TeamStateView; act: Act; providers: ProviderEntry[];
  summary: AgentSummary; lines: ConsoleLine[]; onClose?: () => void;
}) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [model, setModel] = useState(s.model);
  const [text, setText] = useState("");
  const provider = providers.find((p) => p.id === s.providerId);
  const failed = s.status === "failed";
  const retry = failed ? retryTarget(view, s.id) : null;
  const canSend = text.trim() !== "" && !s.busy;
  const send = () => {
    if (!canSend) return;
    const t = text.trim();
    setText("");
    act(() => controller.send(s.id, t));
  };
  return (
    <section className={`team-panel tone-${s.tone}`} aria-label={s.name}>
      <header className="team-panel-head">
        <Dot tone={s.tone} />
        <strong>{s.name}</strong>
        <span className="muted">{roleText(s.role)}</span>
        <span className="team-preview" title={s.currentTask ?? undefined}>{s.taskPreview}</span>
        <span className="muted" title={hint(s.provider, s.model)}>{s.model}</span>
        <button type="button" className="btn btn-small" aria-expanded={settingsOpen} onClick={() => setSettingsOpen(!settingsOpen)}>
          {translate("Agent settings")}
        </button>
        {onClose ? <button type="button" className="btn btn-small" onClick={onClose}>{translate("Close this panel")}</button> : null}
      </header>
      {settingsOpen ? (
        <div className="team-panel-settings">
          <ModelSelect provider={provider} value={model} onChange={setModel} label={translate("Model")} />
          <button type="button" className="btn btn-small" onClick={() => act(() => controller.setAgentModel(s.id, s.providerId, model))}>
            {translate("Use for future tasks")}
          </button>
          <button type="button" className="btn btn-small" onClick={() => act(() => controller.pauseAgent(s.id, !s.paused))}>
            {s.paused ? translate("Resume") : translate("Pause")}
          </button>
          {view.team.status === "setup" ? (
            <button type="button" className="btn btn-small" onClick={() => act(() => controller.removeAgent(s.id))}>{translate("Remove agent")}</button>
          ) : null}
          <span className="muted">
            {s.provider} · {translate(s.totalCount === 1 ? "{done}/{total} task done" : "{done}/{total} tasks done", { done: s.doneCount, total: s.totalCount })}
          </span>
        </div>
      ) : null}
      {failed ? (
        // Not a live region: the controller says the failure once, politely, as it happens.
        <div className="team-failed">
          <p><strong>{translate("FAILED")}</strong> {s.failure || translate("unknown reason")}</p>
          {retry ? (
            <button type="button" className="btn btn-small" aria-label={translate("Retry \"{title}\"", { title: retry.title })}
              onClick={() => act(() => controller.retryTask({ id: retry.taskId, title: retry.title }))}>{translate("Retry")}</button>
          ) : null}
          {retry?.stopped ? (
            <button type="button" className="btn btn-small" aria-label={translate("Cancel \"{title}\"", { title: retry.title })}
              onClick={() => act(() => controller.cancelTask({ id: retry.taskId, title: retry.title }))}>{translate("Cancel task")}</button>
          ) : null}
        </div>
      ) : null}
      <Console name={s.name} lines={lines} busy={s.busy ? s.statusLabel : null} />
      <div className="team-compose">
        <textarea value={text} placeholder={translate("Message {name}… (Ctrl+Enter to send)", { name: s.name })}
          aria-label={translate("Message {name}… (Ctrl+Enter to send)", { name: s.name })}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              send();
            }
          }} />
        <VoiceButton value={text} onChange={setText} projectId={controller.projectId} label={s.name} />
        <button type="button" className="btn btn-primary btn-small" disabled={!canSend} onClick={send}>{translate("Send")}</button>
      </div>
    </section>
  );
}

/** A reply as the chat shows it, with its raw text one click away. */
function StreamLine({ text }: { text: string }) {
  const [raw, setRaw] = useState(false);
  const shown = readableReply(text);
  if (shown === text.trim()) return <pre className="team-line-stream">{text}</pre>;
  return (
    <div className="team-line-reply">
      <pre className="team-line-stream">{raw ? text : shown}</pre>
      <button type="button" className="link small" onClick={() => setRaw(!raw)}>
        {raw ? translate("Hide raw response") : translate("Show raw response")}
      </button>
    </div>
  );
}

function Console({ name, lines, busy }: { name: string; lines: ConsoleLine[]; busy: string | null }) {
  const box = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  useLayoutEffect(() => {
    if (stick.current && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines]);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const onScroll = () => {
      stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 80;
    };
    el.addEventListener("scroll", onScroll);
    return () => el.removeEventListener("scroll", onScroll);
  }, []);
  return (
    // A log to read at will, not read out: the agents' replies stream into it.
    <div className="team-console" ref={box} role="log" aria-live="off" aria-label={translate("Console")}>
      {lines.length === 0 ? (
        <div className="muted">
          <p>{translate("{name} has not said anything yet.", { name })}</p>
          <p>{translate("Its work streams here once the team runs. You can also talk to it directly below.")}</p>
        </div>
      ) : (
        lines.map((l) =>
          l.kind === "event" ? <div key={l.id} className="team-line-event">— {l.text}</div>
          : l.kind === "user" ? <div key={l.id} className="team-line-user">{translate("You:")} {l.text}</div>
          : <StreamLine key={l.id} text={l.text} />,
        )
      )}
      {busy ? <div className="muted">{busy}…</div> : null}
    </div>
  );
}

/** The first non-blank line of the newest stream line, trimmed and cut to 150. */
function lastOutput(lines: ConsoleLine[]): string | null {
  for (let i = lines.length - 1; i >= 0; i--) {
    if (lines[i].kind !== "stream" && (lines[i].kind as string) !== "agent") continue;
    const first = readableReply(lines[i].text).split("\n").find((x) => x.trim() !== "");
    if (first) return cut(first, 150);
  }
  return null;
}

export function OverviewCard({ summary: s, lines, onOpen }: { summary: AgentSummary; lines: ConsoleLine[]; onOpen: () => void }) {
  const out = lastOutput(lines);
  const pct = s.totalCount > 0 ? Math.round((s.doneCount / s.totalCount) * 100) : null;
  return (
    <button type="button" className={`team-card tone-${s.tone}`} onClick={onOpen}>
      <span className="team-card-head">
        <Dot tone={s.tone} /> <strong>{s.name}</strong> <span className="muted">{roleText(s.role)}</span> <Badge tone={s.tone}>{s.statusLabel}</Badge>
        {s.problem ? <span className="team-warning" title={translate("Needs attention")}>⚠</span> : null}
      </span>
      <span className="team-preview">{s.taskPreview}</span>
      {pct !== null ? <progress max={100} value={pct} aria-label={`${pct}%`} /> : null}
      {s.failure ? <span className="form-error">{s.failure}</span> : <span className="muted">{out ?? translate("No output yet.")}</span>}
      <span className="muted small">{s.model} · {timeAgo(s.lastUpdate)}</span>
    </button>
  );
}

const TONE_ICON: Record<string, string> = { success: "✓", error: "✗", warning: "⚠", neutral: "•", active: "•", info: "•" };

export function Feed({ events, view, onOpen, compact }: {
  events: FeedEvent[]; view: TeamStateView; onOpen: (agentId: string) => void; compact?: boolean;
}) {
  return (
    <aside className={compact ? "team-feed team-feed-compact" : "team-feed"} aria-label={translate("Team feed")}>
      <h3>{translate("Team feed")}</h3>
      {events.length === 0 ? (
        <p className="muted">{translate("Nothing yet. Contracts, completions, blockers and reviews appear here.")}</p>
      ) : (
        <ul>
          {events.map((e) => (
            <li key={e.id} className={`tone-${e.tone}`}>
              <span aria-hidden="true">{TONE_ICON[e.tone]}</span> {feedText(e.message, view)} <span className="muted small">{timeAgo(e.at)}</span>
              {e.agentId ? (
                <button type="button" className="link" title={translate("Open this agent")} onClick={() => onOpen(e.agentId!)}>
                  {agentName(view, e.agentId)}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
