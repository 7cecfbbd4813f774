// The team's detail tabs: the work (task DAG, integration, gate evidence,
// integrated change sets, memory suggestions), the blackboard and contracts,
// the timeline and the usage.
import { useState } from "react";
import { SuggestionCard } from "../agent/SuggestionCard";
import { Badge } from "../components";
import { translate, translateIn } from "../i18n";
import { confirmDialog } from "../ipc/plugins";
import { changesetSummary, dateTime } from "../lib/format";
import type { AppSettings, PerformanceMode, ProviderEntry, TeamStateView, TeamTask } from "../lib/records";
import { ChangeSetCard } from "../review";
import type { TeamSnapshot, TeamViewProps } from "./controller";
import { AddAgentForm, ChooseAndAct, type Act } from "./forms";
import {
  PERFORMANCE_CHOICES, TASK_TONES, agentName, blockReason, contractStatusLabel, counted, deferredText, gateCheckLabel, gateDetailText,
  gateVerdictLabel, reassignTargets, retriesBlocked, roleAgent, roleName, roleText, stopReason, stuckSentences, taskStatusLabel, teamHasRoom, type Stuck,
} from "./logic";

type Tab = "work" | "board" | "timeline" | "usage";

export function DetailTabs(props: TeamViewProps & { view: TeamStateView; act: Act; state: TeamSnapshot }) {
  const { view } = props;
  const [tab, setTab] = useState<Tab>("work");
  const n = view.graph.tasks.length;
  const tabs: [Tab, string][] = [
    ["work", n > 0 ? translate("Work ({n})", { n }) : translate("Work")],
    ["board", translate("Blackboard & contracts")],
    ["timeline", translate("Timeline ({n})", { n: view.timeline.length })],
    ["usage", translate("Usage")],
  ];
  return (
    <section className="team-details">
      <div role="tablist" className="tabs">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "tab active" : "tab"} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel">
        {tab === "work" ? <WorkTab {...props} /> : tab === "board" ? <BoardTab view={view} /> : tab === "timeline" ? <TimelineTab view={view} /> : (
          <UsageTab view={view} act={props.act} controller={props.controller} />
        )}
      </div>
    </section>
  );
}

const titleOf = (view: TeamStateView, id: string) => view.graph.tasks.find((t) => t.id === id)?.title || id;

function WorkTab({ view, act, controller, providers, settings, state, changesets, lastAppliedId }: TeamViewProps & { view: TeamStateView; act: Act; state: TeamSnapshot }) {
  const tasks = view.graph.tasks;
  const deferred = view.lastSchedule?.deferred ?? [];
  const integration = view.integration;
  return (
    <div className="team-work">
      {tasks.length > 0 ? (
        <>
          <h3>{translate("Task DAG")}</h3>
          <ul className="team-dag">
            {tasks.map((t) => (
              <TaskRow key={t.id} task={t} view={view} act={act} controller={controller} providers={providers} settings={settings} />
            ))}
          </ul>
        </>
      ) : (
        <div className="empty-state">
          <div className="empty-title">{translate("No tasks yet")}</div>
          <div className="muted">{translate("Use Team prompt to ask the Lead to plan the work.")}</div>
        </div>
      )}
      {deferred.length > 0 ? (
        <p className="muted">
          {translate("Deferred:")} {deferred.map(([id, reason]) => `${titleOf(view, id)} (${deferredText(reason)})`).join(" · ")}
        </p>
      ) : null}
      {integration ? (
        <div className="team-integration">
          <h3>{integration.status === "prepared" ? translate("Integration — PREPARE ready") : translate("Integration — PREPARE blocked")}</h3>
          <p>{changesetSummary(integration.summary ?? "")}</p>
          {integration.conflicts.length > 0 ? <ul>{integration.conflicts.map((c, i) => <li key={i} className="form-error">{c}</li>)}</ul> : null}
          {integration.regression.affected.length > 0 ? (
            <p>
              {translate("Regression matrix:")}{" "}
              {integration.regression.affected.map((f) =>
                `${f.feature} (${translate("via {paths}", { paths: f.via.join(", ") })}; ${
                  f.knownTests.length ? translate("tests: {tests}", { tests: f.knownTests.join(", ") }) : translate("no known tests")})`,
              ).join(" · ")}
            </p>
          ) : null}
        </div>
      ) : null}
      {view.gateReports.length > 0 ? (
        <div className="team-gates">
          <h3>{counted("Quality Gate evidence ({n} report(s))", view.gateReports.length, { n: view.gateReports.length })}</h3>
          {view.gateReports.map((r, i) => (
            <div key={`${r.taskId}-${i}`} className="team-gate">
              <strong>{titleOf(view, r.taskId)}</strong>{" "}
              <Badge tone={r.verdict === "fail" ? "error" : r.verdict === "pass" ? "success" : "warning"}>{gateVerdictLabel(r.verdict)}</Badge>{" "}
              <span className="muted">
                {translate("risk {risk} · compile: {status}", { risk: translateIn(r.risk, "risk"), status: gateDetailText(r.compileStatus) })}
              </span>
              <ul>
                {r.checks.map((c, j) => (
                  <li key={j}>{c.passed ? (c.warning ? "⚠" : "✓") : "✗"} {gateCheckLabel(c.name)} {gateDetailText(c.detail)}</li>
                ))}
              </ul>
            </div>
          ))}
        </div>
      ) : null}
      {state.integrated.map((cs) => (
        <ChangeSetCard key={cs.id} changeset={cs} canUndo={cs.id === lastAppliedId}
          onApply={(confirm) => changesets.apply(cs, confirm)} onReject={() => changesets.reject(cs)} onUndo={() => changesets.undo()}
          onApplyGui={() => changesets.applyGui(cs)} onUndoGui={() => changesets.undoGui(cs)} />
      ))}
      {state.suggestions.map((s) => (
        <SuggestionCard key={s.id} suggestion={s}
          onSave={async (edited) => {
            try {
              await controller.saveSuggestion(edited);
              return true;
            } catch {
              return false;
            }
          }}
          onIgnore={() => controller.dropSuggestion(s.id)} onMute={() => controller.dropSuggestion(s.id)} />
      ))}
    </div>
  );
}

type Controller = TeamViewProps["controller"];

/** A task's Retry, named for the task: it goes back to the plan for any agent. */
function RetryButton({ task, act, controller }: { task: TeamTask; act: Act; controller: Controller }) {
  return (
    <button type="button" className="btn btn-small" aria-label={translate("Retry \"{title}\"", { title: task.title })}
      onClick={() => act(() => controller.retryTask(task))}>{translate("Retry")}</button>
  );
}

/** A task's Cancel, named for the task. */
function CancelButton({ task, act, controller }: { task: TeamTask; act: Act; controller: Controller }) {
  return (
    <button type="button" className="btn btn-small" aria-label={translate("Cancel \"{title}\"", { title: task.title })}
      onClick={() => act(() => controller.cancelTask(task))}>{translate("Cancel task")}</button>
  );
}

/**
 * Reassigning a task: an agent that may take it is chosen, then the button
 * (or Enter) asks, and the task is handed over once the user says so.
 */
function ReassignChoice({ task, view, except, act, controller }: {
  task: TeamTask; view: TeamStateView; except: string | null | undefined; act: Act; controller: TeamViewProps["controller"];
}) {
  const agents = reassignTargets(view, task, except);
  if (agents.length === 0) return null;
  const values = { title: task.title };
  return (
    <ChooseAndAct label={translate("Reassign \"{title}\" to…", values)} placeholder={translate("Reassign to…")}
      options={agents.map((a) => [a.id, `${a.name} (${roleText(a.role)})`])}
      button={translate("Reassign")} buttonLabel={translate("Reassign \"{title}\"", values)}
      onAct={(id) => {
        const agent = agents.find((a) => a.id === id);
        if (!agent) return;
        const named = { ...values, agent: agent.name };
        act(async () => {
          const yes = await confirmDialog(
            translate("{agent} runs \"{title}\" from now on, its automatic retries too; no other agent takes it until you choose again.", named),
            { title: translate("Reassign \"{title}\" to {agent}?", named), kind: "info", okLabel: translate("Reassign"), cancelLabel: translate("Cancel") },
          );
          if (yes) await controller.reassignTask(task, agent);
        });
      }} />
  );
}

function TaskRow({ task: t, view, act, controller, providers, settings }: {
  task: TeamTask; view: TeamStateView; act: Act; controller: TeamViewProps["controller"]; providers: ProviderEntry[];
  settings: AppSettings | null;
}) {
  const [adding, setAdding] = useState(false);
  const who = t.assignedAgentId ?? t.lastAgentId;
  const stopped = view.stopped.find((s) => s.taskId === t.id);
  const lease = view.leases.leases.find((l) => l.taskId === t.id);
  const agent = view.agents.find((a) => a.id === (stopped?.agentId ?? who));
  const provider = providers.find((p) => p.id === agent?.providerId);
  const otherModels = (provider?.models ?? []).filter((m) => m.id !== agent?.model);
  const blocked = blockReason(t, view)?.kind;
  const ownership = blocked === "lease" && t.workspaceScope.length > 0;
  const noTaker = blocked === "role" || blocked === "budget" || blocked === "model";
  const retryBlocked = !stopped && retriesBlocked(t, view);
  const room = teamHasRoom(view);
  const values = { title: t.title };
  return (
    <li className="team-task">
      <div>
        <Badge tone={TASK_TONES[t.status] ?? "neutral"}>{taskStatusLabel(t.status)}</Badge> <strong>{t.title}</strong>{" "}
        <span className="muted">{roleName(t.roleRequired)}</span>{" "}
        <span className="muted small">C{t.estimatedComplexity} · P{t.priority}</span>
        {t.definesContract ? <span className="small"> {translate("defines {name}", { name: t.definesContract })}</span> : null}
        {t.usesContracts.map((c) => <span key={c} className="small"> {translate("uses {name}", { name: c })}</span>)}
        <span className="small"> → {who ? agentName(view, who) : "—"}</span>
        {t.retries > 0 ? <span className="small"> {translate("retry {n}", { n: t.retries })}</span> : null}
      </div>
      <div className="muted small">
        {t.dependencies.length > 0 ? `${translate("after: {tasks}", { tasks: t.dependencies.map((d) => titleOf(view, d)).join(", ") })} · ` : ""}
        {t.workspaceScope.length > 0 ? translate("scope: {scope}", { scope: t.workspaceScope.join(", ") }) : translate("no code scope")}
        {lease ? translate(" · lease held by {agent}", { agent: agentName(view, lease.agentId) }) : ""}
        {t.resultSummary ? ` ${t.resultSummary}` : ""}
      </div>
      {t.failure && t.status !== "done" ? <div className="form-error small">{stopReason(t, view)}</div> : null}
      {stopped ? (
        <div className="team-stopped">
          <strong>{translate("STOPPED")}</strong>
          <RetryButton task={t} act={act} controller={controller} />
          {otherModels.length > 0 && agent ? (
            <ChooseAndAct label={translate("Stronger model for \"{title}\"", values)} placeholder={translate("Use stronger model…")}
              options={otherModels.map((m) => [m.id, m.displayName || m.id])}
              button={translate("Retry with it")} buttonLabel={translate("Retry \"{title}\" with this model", values)}
              onAct={(id) => {
                const m = otherModels.find((x) => x.id === id);
                if (m) act(() => controller.retryWithModel(t, agent.providerId, { id: m.id, name: m.displayName || m.id }));
              }} />
          ) : null}
          <ReassignChoice task={t} view={view} except={agent?.id} act={act} controller={controller} />
          <CancelButton task={t} act={act} controller={controller} />
        </div>
      ) : null}
      {retryBlocked ? (
        <div className="team-stopped">
          <RetryButton task={t} act={act} controller={controller} />
          <ReassignChoice task={t} view={view} except={agent?.id} act={act} controller={controller} />
        </div>
      ) : null}
      {ownership ? (
        <div className="team-stopped">
          <span>{translate("Ownership conflict:")}</span>
          <button type="button" className="btn btn-small" onClick={() =>
            act(() => controller.transferOwnership(t.workspaceScope[0], t.lastAgentId ?? view.agents[0]?.id ?? "", t.id))}>
            {translate("Transfer ownership to this task")}
          </button>
        </div>
      ) : null}
      {noTaker ? (
        <div className="team-stopped">
          {room ? (
            <button type="button" className="btn btn-small" onClick={() => setAdding(true)}>
              {translate("Add {agent}", { agent: roleAgent(t.roleRequired) })}
            </button>
          ) : (
            <span className="muted small">{translate("The team is full: cancel the task, or dissolve the team and build it again.")}</span>
          )}
          <CancelButton task={t} act={act} controller={controller} />
        </div>
      ) : null}
      {adding ? (
        <AddAgentForm providers={providers} settings={settings} role={t.roleRequired} onCancel={() => setAdding(false)} onAdd={(a) => {
          setAdding(false);
          act(() => controller.addAgent(a));
        }} />
      ) : null}
      {!stopped && !noTaker && (t.status === "running" || t.status === "ready" || t.status === "waiting_dependency" || t.status === "blocked") ? (
        <button type="button" className="link small" aria-label={translate("Cancel \"{title}\"", values)}
          onClick={() => act(() => controller.cancelTask(t))}>{translate("cancel")}</button>
      ) : null}
    </li>
  );
}

/**
 * A team that cannot go on by itself: what it waits on, why, and the ways
 * out of each (a failed task's retry, reassignment or cancelling).
 */
export function StuckBanner({ stuck, view, act, controller }: {
  stuck: Stuck; view: TeamStateView; act: Act; controller: TeamViewProps["controller"];
}) {
  const [lead, ...each] = stuckSentences(stuck);
  return (
    <div className="banner banner-warning team-stuck">
      <strong>{lead}</strong>
      <ul>
        {stuck.on.map((t, i) => {
          const last = t.assignedAgentId ?? t.lastAgentId;
          return (
            <li key={t.id}>
              <span>{each[i]}</span>
              <span className="team-stopped">
                {t.status === "failed" || retriesBlocked(t, view) ? (
                  <>
                    <RetryButton task={t} act={act} controller={controller} />
                    <ReassignChoice task={t} view={view} except={last} act={act} controller={controller} />
                  </>
                ) : null}
                <CancelButton task={t} act={act} controller={controller} />
              </span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function BoardTab({ view }: { view: TeamStateView }) {
  const messages = view.messages.slice(-30).reverse();
  const taskTitle = (id: string) => titleOf(view, id);
  return (
    <div className="team-board">
      <h3>{translate("Blackboard")}</h3>
      {view.blackboard.entries.length === 0 ? <p className="muted">{translate("Empty.")}</p> : (
        <ul>{view.blackboard.entries.map((e) => <li key={e.key}><strong>{e.key}</strong> v{e.version} <span className="muted">{e.category}</span> {e.value}</li>)}</ul>
      )}
      <h3>{translate("System contracts")}</h3>
      {view.contracts.length === 0 ? <p className="muted">{translate("No contract yet.")}</p> : (
        <ul>
          {view.contracts.map((c) => (
            <li key={c.id}>
              <strong>{c.name}</strong> <Badge tone={c.status === "active" ? "success" : "neutral"}>v{c.version} {contractStatusLabel(c.status)}</Badge> {c.description}
              <div className="small">{translate("functions:")} {c.publicApi.join(", ")}</div>
              <div className="small">{translate("events:")} {c.events.join(", ")}</div>
              <div className="small">{translate("consumers:")} {c.consumers.map(taskTitle).join(", ")}</div>
            </li>
          ))}
        </ul>
      )}
      <h3>{translate("Structured messages ({n})", { n: view.messages.length })}</h3>
      <ul>
        {messages.map((m) => (
          <li key={m.id} className="small">
            <strong>{m.kind.toUpperCase().replace(/_/g, " ")}</strong> {agentName(view, m.fromAgent)} →{" "}
            {m.to.kind === "team" ? translate("team") : (view.agents.find((a) => m.to.kind === "agent" && a.id === m.to.id)?.name ?? translate("agent"))}{" "}
            {m.payload.slice(0, 140)}
            {m.resolvedAt ? translate(" · resolved {resolution}", { resolution: m.resolution ?? "" }) : ""}
          </li>
        ))}
      </ul>
      <h3>{translate("Handoffs & team memory")}</h3>
      <ul>
        {view.handoffs.map((h) => (
          <li key={h.taskId} className="small">
            <strong>{h.taskTitle}</strong> {h.resultSummary}
            {h.publicApi.length > 0 ? translate(" · API {api}", { api: h.publicApi.join(", ") }) : ""}
          </li>
        ))}
        {view.teamMemory.items.map((i) => <li key={i.key} className="small"><strong>{i.key}</strong> {i.value}</li>)}
      </ul>
    </div>
  );
}

function TimelineTab({ view }: { view: TeamStateView }) {
  return (
    <ul className="team-timeline">
      {[...view.timeline].reverse().map((e) => (
        <li key={e.id} className="small">
          <span className="muted">{dateTime(e.at)}</span> <strong>{e.kind.replace(/_/g, " ")}</strong>{" "}
          {e.agentId ? agentName(view, e.agentId) : ""} {e.message}
        </li>
      ))}
    </ul>
  );
}

function UsageTab({ view, act, controller }: { view: TeamStateView; act: Act; controller: TeamViewProps["controller"] }) {
  const total = view.usage.reduce((n, u) => n + u.inputTokens + u.outputTokens, 0);
  const max = view.team.maxConcurrentAgents;
  return (
    <div className="team-usage">
      <h3>{translate("Team usage (local estimate)")}</h3>
      <table>
        <thead>
          <tr>
            <th>{translate("Agent")}</th><th>{translate("Provider / model")}</th><th>{translate("Requests")}</th>
            <th>{translate("Tokens (in / out)")}</th><th>{translate("Budget")}</th><th>{translate("Relative cost units")}</th>
          </tr>
        </thead>
        <tbody>
          {view.usage.map((u) => {
            const a = view.agents.find((x) => x.id === u.agentId);
            return (
              <tr key={`${u.agentId}-${u.providerId}-${u.model}`}>
                <td>{a?.name ?? u.agentId}</td><td>{u.providerId} / {u.model}</td><td>{u.requests}</td>
                <td>{u.inputTokens} / {u.outputTokens}</td><td>{a ? `${a.tokensUsed} / ${a.tokenBudget}` : ""}</td>
                <td>{u.relativeCostUnits ?? translate("unknown")}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <p className="muted">{translate("Total ~ {n} tokens. Cost units are relative model metadata, never money.", { n: total })}</p>
      <label className="field">
        <span>{translate("Max concurrent agents:")}</span>
        <select value={max == null ? "auto" : String(max)} onChange={(e) =>
          act(() => controller.setConcurrency(e.target.value === "auto" ? null : Number(e.target.value), view.performanceMode))}>
          <option value="auto">{translate("Auto")}</option>
          {[1, 2, 3, 4, 5, 6].map((n) => <option key={n} value={n}>{n}</option>)}
        </select>
      </label>
      <label className="field">
        <span>{translate("Performance:")}</span>
        <select value={view.performanceMode} onChange={(e) => act(() => controller.setConcurrency(max, e.target.value as PerformanceMode))}>
          {PERFORMANCE_CHOICES.map(([m, label]) => <option key={m} value={m}>{translate(label)}</option>)}
        </select>
      </label>
    </div>
  );
}
