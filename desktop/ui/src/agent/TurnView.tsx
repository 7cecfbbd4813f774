// One turn of the agent chat: the prompt, the run's live state, and what it
// left behind (plan, questions, context requests, the change set).
import { useState, type ReactNode } from "react";
import { Badge, Icon, Spinner } from "../components";
import { isOne, translate } from "../i18n";
import { changesetSummary, formatBytes, isDemo } from "../lib/format";
import { SuggestionCard } from "./SuggestionCard";
import { contextPlan, isRunning, turnStatusLabel } from "./turns";
import type { ChangeSet, ChatTurn, ContextNeed, MemorySuggestion } from "./types";

export interface TurnActions {
  providerName: (id: string) => string;
  simple: boolean;
  running: boolean;
  studioConnected: boolean;
  relatedKnown: boolean;
  onApproveContext: (turn: ChatTurn) => void;
  onDismissContext: (turn: ChatTurn) => void;
  onOpenChangeset?: (cs: ChangeSet) => void;
  renderChangeset?: (cs: ChangeSet, turn: ChatTurn) => ReactNode;
  onRemember?: (turn: ChatTurn) => void;
  onAcceptSuggestion?: (turn: ChatTurn, s: MemorySuggestion) => Promise<boolean>;
  onIgnoreSuggestion?: (turn: ChatTurn, s: MemorySuggestion) => void;
  onMuteSuggestion?: (turn: ChatTurn, s: MemorySuggestion) => void;
}

const SUGGESTED: Record<string, string> = { use_cheaper: "Cheaper", use_faster: "Faster", use_stronger: "Stronger" };

function StatusLine({ turn, simple }: { turn: ChatTurn; simple: boolean }) {
  const i = turn.intelligence ?? turn.task?.intelligence ?? null;
  const model = turn.task?.model;
  return (
    <div className="turn-status">
      {isRunning(turn) ? <Spinner /> : <StatusMark turn={turn} />}
      <span className="turn-status-label">{turnStatusLabel(turn)}</span>
      {!simple && model ? <span className="mono dim small">{model}</span> : null}
      {!simple && i ? (
        <>
          <Badge tone="neutral">{translate("Class {n}", { n: i.profile.classNumber })}</Badge>
          {i.selection === "auto" ? <Badge tone="accent">{translate("AUTO")}</Badge> : null}
          {i.selection === "temporary" ? <Badge tone="accent">{translate("THIS TASK")}</Badge> : null}
          {SUGGESTED[i.recommendationKind] ? (
            <Badge tone="warning" title={i.recommendationReason}>
              {translate("{kind} suggested", { kind: translate(SUGGESTED[i.recommendationKind]) })}
            </Badge>
          ) : null}
        </>
      ) : null}
    </div>
  );
}

function StatusMark({ turn }: { turn: ChatTurn }) {
  if (turn.status === "failed") return <Icon as="triangle-alert" className="tone-error" />;
  if (turn.status === "cancelled") return <Icon as="square" className="dim" />;
  if (turn.status === "needs_context") return <Icon as="info" className="tone-warning" />;
  return <Icon as="check" className="tone-success" />;
}

function ContextSummary({ turn }: { turn: ChatTurn }) {
  const c = turn.context;
  if (!c) return null;
  const shared = { n: c.files.length, size: formatBytes(c.totalBytes) };
  // The offline demo runs here: what its prompt holds goes nowhere.
  const demo = isDemo(turn.intelligence?.requestedModel.providerId ?? turn.task?.providerId) && !turn.fallback;
  const parts = [demo
    ? translate(isOne(shared.n) ? "Given to the offline demo, which sends nothing anywhere: {n} file, {size}" : "Given to the offline demo, which sends nothing anywhere: {n} file(s), {size}", shared)
    : translate(isOne(shared.n) ? "Shared with the provider: {n} file, {size}" : "Shared with the provider: {n} file(s), {size}", shared)];
  if (c.treeCount > 0) parts.push(translate(" + {n} file paths", { n: c.treeCount }));
  for (const s of c.studio) {
    parts.push(` + ${s.kind === "source"
      ? translate("Script source: {label}", { label: s.label })
      : translate("Roblox Studio {kind}", { kind: translate(s.kind) })}`);
  }
  return (
    <details className="turn-context">
      <summary>
        <Icon as="layers" size={13} />
        <span>{parts.join("")}</span>
      </summary>
      {c.files.length ? (
        <ul className="context-files">
          {c.files.map((f) => (
            <li key={f.path}>
              <span className="mono">{f.path}</span>
              <span className="dim small">{formatBytes(f.bytes)}</span>
              <span className="muted small">{translate(f.reason)}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p className="muted small">{translate("No file contents were shared.")}</p>
      )}
      {c.skipped.length ? (
        <ul className="context-skipped small">
          {c.skipped.map((s) => <li key={s}>{s}</li>)}
        </ul>
      ) : null}
    </details>
  );
}

const NEED_KINDS: Record<ContextNeed["kind"], string> = { file: "File", search: "Search", studio: "Roblox Studio" };

function ContextRequests({ turn, a }: { turn: ChatTurn; a: TurnActions }) {
  const requests = turn.task?.contextRequests ?? [];
  if (!(turn.status === "needs_context" || turn.status === "context_provided") || requests.length === 0) return null;
  const plan = contextPlan(requests, a.relatedKnown);
  const answered = turn.status === "context_provided" || turn.contextDismissed;
  const relatedAsked = plan.relatedScripts;
  const disabled = a.running || plan.empty || (plan.studio && !a.studioConnected);
  return (
    <section className="context-panel" aria-label={translate("Missing context")}>
      <header className="context-panel-head">
        <Icon as="search" size={14} />
        <strong>{translate("Missing context")}</strong>
        <span className="muted small">{translate(isOne(requests.length) ? "{n} request" : "{n} request(s)", { n: requests.length })}</span>
      </header>
      <ul className="context-requests">
        {requests.map((r, i) => (
          <li key={i} className={r.allowed ? "allowed" : "refused"}>
            <span className={r.allowed ? "tone-success" : "tone-error"}>{r.allowed ? "✓" : "✕"}</span>
            <span className="badge">{translate(NEED_KINDS[r.kind] ?? r.kind)}</span>
            <span className="mono">{r.value}</span>
            {r.reason ? <span className="muted small">{translate(r.reason)}</span> : null}
            {r.allowed && r.kind === "search" && r.resolvedPaths.length ? (
              <span className="dim small mono">{r.resolvedPaths.join(", ")}</span>
            ) : null}
            {r.note ? <span className="dim small">{r.note}</span> : null}
          </li>
        ))}
      </ul>
      {answered ? (
        <p className="muted small">
          {turn.status === "context_provided"
            ? translate("Shared. The follow-up below is the final round for this prompt.")
            : translate("Dismissed. Nothing was shared.")}
        </p>
      ) : (
        <div className="row gap-sm">
          <button type="button" className="btn btn-primary" disabled={disabled} onClick={() => a.onApproveContext(turn)}>
            {plan.label}
          </button>
          <button type="button" className="btn btn-ghost" onClick={() => a.onDismissContext(turn)}>
            {relatedAsked ? translate("Ignore") : translate("Dismiss")}
          </button>
        </div>
      )}
    </section>
  );
}

const ACTION_TONES: Record<string, string> = { create: "create", modify: "modify", delete: "delete" };

// What the card's line says of its writes, by the change set's state and
// whether it counts one. Files are written to the project; Studio scripts
// and GUI changes in Roblox Studio.
type Lines = { many: Record<string, string>; one: Record<string, string> };
export const CS_LINES: Lines = {
  many: {
    proposed: "{n} file(s) · nothing is written until you approve the diff.",
    applied: "{n} file(s) · written to the project.",
    rejected: "{n} file(s) · rejected, nothing was written.",
    reverted: "{n} file(s) · undone, the files are back as they were.",
    failed: "{n} file(s) · the apply failed.",
  },
  one: {
    proposed: "{n} file · nothing is written until you approve the diff.",
    applied: "{n} file · written to the project.",
    rejected: "{n} file · rejected, nothing was written.",
    reverted: "{n} file · undone, the file is back as it was.",
    failed: "{n} file · the apply failed.",
  },
};
const SCRIPT_LINES: Lines = {
  many: {
    proposed: "{n} script(s) in Roblox Studio · nothing is written until you approve the diff.",
    applied: "{n} script(s) · written in Roblox Studio.",
    rejected: "{n} script(s) · rejected, nothing was written.",
    reverted: "{n} script(s) · undone in Roblox Studio.",
    failed: "{n} script(s) · the apply failed.",
  },
  one: {
    proposed: "{n} script in Roblox Studio · nothing is written until you approve the diff.",
    applied: "{n} script · written in Roblox Studio.",
    rejected: "{n} script · rejected, nothing was written.",
    reverted: "{n} script · undone in Roblox Studio.",
    failed: "{n} script · the apply failed.",
  },
};
const GUI_LINES: Lines = {
  many: {
    proposed: "{n} GUI change(s) in Roblox Studio · nothing is written until you approve the diff.",
    applied: "{n} GUI change(s) · written in Roblox Studio.",
    rejected: "{n} GUI change(s) · rejected, nothing was written.",
    reverted: "{n} GUI change(s) · undone in Roblox Studio.",
    failed: "{n} GUI change(s) · the apply failed.",
  },
  one: {
    proposed: "{n} GUI change in Roblox Studio · nothing is written until you approve the diff.",
    applied: "{n} GUI change · written in Roblox Studio.",
    rejected: "{n} GUI change · rejected, nothing was written.",
    reverted: "{n} GUI change · undone in Roblox Studio.",
    failed: "{n} GUI change · the apply failed.",
  },
};
// A set that holds Studio changes is applied in Studio alone (scripts before
// GUI changes), so what else it holds is never written.
const UNWRITTEN_FILES: Lines = {
  many: { any: "{n} file(s) · not written to the project." }, one: { any: "{n} file · not written to the project." },
};
const UNWRITTEN_GUI: Lines = {
  many: { any: "{n} GUI change(s) · not written to Roblox Studio." }, one: { any: "{n} GUI change · not written to Roblox Studio." },
};

export const CHANGESET_LINE_TEXTS = [CS_LINES, SCRIPT_LINES, GUI_LINES, UNWRITTEN_FILES, UNWRITTEN_GUI]
  .flatMap((t) => [...Object.values(t.many), ...Object.values(t.one)]);

/** The card's line: what the change set holds and where it was written, by its state. */
export function changesetLine(cs: ChangeSet): string {
  const files = cs.changes.length;
  const scripts = cs.studioChanges?.length ?? 0;
  const gui = cs.uiChanges?.length ?? 0;
  const line = (lines: Lines, n: number, state: string = cs.status) => {
    const table = isOne(n) ? lines.one : lines.many;
    return translate(table[state] ?? table.proposed ?? table.any, { n });
  };
  if (scripts === 0 && gui === 0) return line(CS_LINES, files);
  const parts = [scripts > 0 ? line(SCRIPT_LINES, scripts) : line(GUI_LINES, gui)];
  if (files > 0) parts.push(line(UNWRITTEN_FILES, files, "any"));
  if (scripts > 0 && gui > 0) parts.push(line(UNWRITTEN_GUI, gui, "any"));
  return parts.join(" ");
}

/** The backend's word on a script that no folder of default.project.json holds. */
export const OUTSIDE_TREE = "This script is outside the folders default.project.json maps, so it will not reach Roblox Studio.";

/** The card a turn shows for its change set when the workspace gives no renderer of its own. */
export function ChangesetCard({ cs, onOpen }: { cs: ChangeSet; onOpen?: (cs: ChangeSet) => void }) {
  const studio = cs.studioChanges ?? [];
  const outside = new Set((cs.problems ?? []).filter((p) => p.message === OUTSIDE_TREE).map((p) => p.path));
  return (
    <section className="changeset-card" aria-label={translate("Proposed ChangeSet")}>
      <header className="changeset-head">
        <Icon as="clipboard-check" size={15} />
        <strong className="changeset-summary">{changesetSummary(cs.summary ?? "") || translate("Proposed ChangeSet")}</strong>
        <Badge tone={cs.status === "proposed" ? "accent" : cs.status === "applied" ? "success" : "neutral"}>
          {translate(CS_STATES[cs.status] ?? cs.status)}
        </Badge>
      </header>
      <ul className="changeset-files">
        {cs.changes.map((c) => (
          <li key={c.path}>
            <span className={`badge badge-${ACTION_TONES[c.kind] ?? "neutral"}`}>{translate(c.kind)}</span>
            <span className="mono">{c.path}</span>
            {c.reason ? <span className="dim small changeset-reason">{translate(c.reason)}</span> : null}
            {outside.has(c.path) ? (
              <span className="small tone-warning" title={translate(OUTSIDE_TREE)}>{translate("will not reach Roblox Studio")}</span>
            ) : null}
          </li>
        ))}
        {studio.map((c) => (
          <li key={`studio:${c.path}`}>
            <span className="badge badge-engine">{translate("Studio")}</span>
            <span className="mono">{c.path}</span>
          </li>
        ))}
      </ul>
      <div className="row gap-sm changeset-actions">
        <span className="muted small">
          {changesetLine(cs)}
        </span>
        {/* Rejected or undone, it has nothing left to review: the button says it shows the set in Review's history. */}
        {onOpen ? (
          <button type="button" className={cs.status === "proposed" ? "btn btn-primary" : "btn"} onClick={() => onOpen(cs)}>
            <Icon as="clipboard-check" />
            <span>{cs.status === "proposed" || cs.status === "applied" ? translate("Review changes") : translate("Show in Review")}</span>
          </button>
        ) : null}
      </div>
    </section>
  );
}

/**
 * A plan as the page shows it: each line the dictionary holds (the offline
 * demo's own) in the page's language, with its number; the model's own lines
 * as they came.
 */
export const planText = (plan: string) =>
  plan.split("\n").map((line) => {
    const m = /^(\s*\d+\.\s+)?(.*)$/.exec(line)!;
    return `${m[1] ?? ""}${translate(m[2])}`;
  }).join("\n");

const CS_STATES: Record<string, string> = {
  proposed: "Awaiting approval", applied: "Applied", rejected: "Rejected", reverted: "Undone", failed: "Apply failed",
};

export function TurnView({ turn, a }: { turn: ChatTurn; a: TurnActions }) {
  const [raw, setRaw] = useState(false);
  const running = isRunning(turn);
  const task = turn.task;
  const plan = task?.plan?.trim() ?? "";
  const questions = task?.questions ?? [];
  const memories = (turn.intelligence ?? task?.intelligence)?.memoriesUsed ?? [];
  const f = turn.fallback;
  return (
    <article className={`turn turn-${turn.status}`} data-changeset={turn.changeset?.id}>
      {turn.followUp ? <div className="turn-followup small muted">{translate("↳ Follow-up with the extra context you approved")}</div> : null}
      {turn.prompt ? <div className="turn-prompt">{turn.prompt}</div> : null}
      <div className="turn-body">
        <StatusLine turn={turn} simple={a.simple} />
        <ContextSummary turn={turn} />
        {f ? (
          <div className="banner banner-warning small">
            {translate("Primary provider {primary} failed ({error}). Fallback provider used: {fallback} · {model}.", {
              primary: a.providerName(f.primaryProviderId), error: f.primaryError,
              fallback: a.providerName(f.fallbackProviderId), model: f.fallbackModel,
            })}
          </div>
        ) : null}
        {turn.notices.map((n, i) => (
          <div key={i} className="turn-notice small">
            <Icon as="info" size={13} />
            <span>{translate(n)}</span>
          </div>
        ))}
        {running ? (
          // Not a live region: the raw reply as it streams is no sentence to
          // read out; the page says the run's outcome once it is known.
          turn.stream ? <pre className="turn-stream">{turn.stream}<span className="caret" /></pre> : null
        ) : (
          <>
            {plan ? (
              <section className="turn-plan">
                <div className="turn-plan-text">{planText(plan)}</div>
                {a.onRemember ? (
                  <button
                    type="button" className="btn btn-ghost btn-sm" title={translate("Save a concise memory from this answer")}
                    onClick={() => a.onRemember!(turn)}
                  >
                    <Icon as="notebook-pen" size={13} />
                    <span>{translate("Remember…")}</span>
                  </button>
                ) : null}
              </section>
            ) : null}
            {memories.length ? (
              <div className="small muted">{translate("Using memory: {list}", { list: memories.map((m) => m.title).join(" · ") })}</div>
            ) : null}
            {turn.suggestions.map((s) => (
              <SuggestionCard
                key={s.id} suggestion={s}
                onSave={(edited) => a.onAcceptSuggestion?.(turn, edited) ?? Promise.resolve(false)}
                onIgnore={() => a.onIgnoreSuggestion?.(turn, s)}
                onMute={() => a.onMuteSuggestion?.(turn, s)}
              />
            ))}
            {!a.simple && turn.stream ? (
              <div className="turn-raw">
                <button type="button" className="link small" onClick={() => setRaw(!raw)}>
                  {raw ? translate("Hide raw response") : translate("Show raw response")}
                </button>
                {raw ? <pre className="turn-stream">{turn.stream}</pre> : null}
              </div>
            ) : null}
          </>
        )}
        {turn.error ? <div className="banner banner-error" role="alert">{translate(turn.error)}</div> : null}
        {!turn.changeset && task?.problems?.length ? (
          <ul className="turn-problems small">
            {task.problems.map((p, i) => (
              <li key={i} className={p.severity === "error" ? "tone-error" : "tone-warning"}>
                {p.path ? <span className="mono">{p.path} </span> : null}
                {translate(p.message)}
              </li>
            ))}
          </ul>
        ) : null}
        <ContextRequests turn={turn} a={a} />
        {questions.length ? (
          <section className="turn-questions">
            <strong>{translate("The agent needs an answer before it changes anything")}</strong>
            <ul>
              {questions.map((q, i) => <li key={i}>{q}</li>)}
            </ul>
            <p className="muted small">{translate("Answer in the box below. The agent remembers the conversation.")}</p>
          </section>
        ) : null}
        {turn.status === "no_changes" && questions.length === 0 ? (
          <div className="row gap-sm muted small">
            <span>{translate("No file changes were proposed.")}</span>
            <Badge>{translate("Nothing to apply")}</Badge>
          </div>
        ) : null}
        {turn.changeset
          ? a.renderChangeset?.(turn.changeset, turn) ?? <ChangesetCard cs={turn.changeset} onOpen={a.onOpenChangeset} />
          : null}
      </div>
    </article>
  );
}
