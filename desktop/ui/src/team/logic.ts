// The AI Team's derived values: labels and tones, the agents' summaries and
// task previews, the feed, console lines and the panels a mode shows. Pure,
// so the screen and the controller share them and the tests read them alone.
import { type SaidForm, sayByForm, translate, translateIn } from "../i18n";
import type {
  AgentEvent, AgentRole, AgentTask, AgentTaskStatus, ChangeSet, ContractStatus, PerformanceMode, ProviderEntry, TeamAgent, TeamAgentStatus, TeamMode,
  TeamStateView, TeamTask, TeamTaskStatus, TimelineEvent,
} from "../lib/records";

export type Tone = "neutral" | "active" | "info" | "warning" | "error" | "success";

// The form a count takes in French, where 0 and 1 are singular: the context
// of a counting text's French entries ("…|one", "…|many"), or, for a count
// of a named thing, "…|one task" and "…|tasks".
const countForm = (n: number, noun?: string) => (noun ? (n < 2 ? `one ${noun}` : `${noun}s`) : n < 2 ? "one" : "many");

/** A text that counts (of `noun`s, when named), in the page's language: in French, the form of `n`; in English as it is. */
export const counted = (text: string, n: number, values: Record<string, unknown> = {}, noun?: string) =>
  translateIn(text, countForm(n, noun), values);

/** The French-counted keys of texts that count, for the dictionary's check: each count's two forms. */
const countedKeys = (text: string, counts = 1, noun?: string): string[] => {
  let forms = [""];
  for (let i = 0; i < counts; i++) forms = forms.flatMap((f) => [countForm(1, noun), countForm(2, noun)].map((c) => (f ? `${f} ${c}` : c)));
  return forms.map((f) => `${text}|${f}`);
};

// How many a captured value counts: a number, or the items of a list.
const howMany = (v: string) => (/^\d+$/.test(v) ? Number(v) : v.split(", ").length);

/**
 * A backend sentence by the first form it matches, as `sayByForm` says it;
 * a form whose template counts (with its "(s)") is said in the forms of the
 * counts `counting` names for it.
 */
function sayCounted(text: string, forms: SaidForm[], counting: Record<string, string[]>,
  value: (name: string, v: string) => string): string | null {
  for (const [form, template, names] of forms) {
    const m = form.exec(text);
    if (!m) continue;
    const values = Object.fromEntries(names.map((n, i) => [n, value(n, m[i + 1])]));
    const counts = counting[template];
    if (!counts) return translate(template, values);
    return translateIn(template, counts.map((c) => countForm(howMany(m[names.indexOf(c) + 1]))).join(" "), values);
  }
  return null;
}

/** The roles offered when an agent is added; the others have no label here. */
export const ROLE_LABELS: Partial<Record<AgentRole, string>> = {
  lead: "Lead", architecture: "Architecture", gameplay: "Gameplay", ui: "UI", integration: "Integration", qa: "QA",
  research: "Research", general: "General", ui_designer: "UI Designer", ui_implementer: "UI Implementer",
  visual_critic: "Visual Critic",
};
export const LABELLED_ROLES = Object.keys(ROLE_LABELS) as AgentRole[];

/** The 3D roles: a plan may need one, so a task and its way out name them. */
const ASSET_ROLE_LABELS: Partial<Record<AgentRole, string>> = {
  asset3d_designer: "3D Designer", blender_implementer: "Blender Implementer", asset_visual_critic: "3D Visual Critic",
  material_designer: "Material Designer", rigging_agent: "Rigging Agent", animation_agent: "Animation Agent", asset_qa: "Asset QA",
};

/** Any role's translated label: the eleven offered ones and the 3D ones. */
export function roleName(role: string): string {
  const label = ROLE_LABELS[role as AgentRole] ?? ASSET_ROLE_LABELS[role as AgentRole];
  return label ? translate(label) : role;
}

/** The role's translated label, or "" for a role without one. */
export function roleText(role: string): string {
  const label = ROLE_LABELS[role as AgentRole];
  return label ? translate(label) : "";
}

export const AGENT_STATUS: Record<TeamAgentStatus, [string, Tone]> = {
  idle: ["Idle", "neutral"], planning: ["Planning", "active"], working: ["Working", "active"],
  waiting: ["Waiting", "warning"], blocked: ["Blocked", "warning"], reviewing: ["Reviewing", "active"],
  failed: ["Failed", "error"], done: ["Done", "success"], cancelled: ["Cancelled", "neutral"],
};

export const TASK_TONES: Record<TeamTaskStatus, Tone> = {
  planned: "neutral", ready: "info", running: "active", waiting_dependency: "neutral", blocked: "warning",
  review: "warning", testing: "warning", done: "success", failed: "error", cancelled: "neutral",
};

/** A status as shown: its first "_" becomes a space. */
export const statusText = (s: string) => s.replace("_", " ");

/** A team task's status in the page's language. */
export const taskStatusLabel = (s: string) => translateIn(statusText(s), "task");

// An agent task's status, said after the agent's name when its run ends.
const AGENT_TASK_STATUS: Record<AgentTaskStatus, string> = {
  retrieving_context: "retrieving context", generating: "generating", awaiting_approval: "awaiting approval",
  applied: "applied", rejected: "rejected", no_changes: "no changes", needs_context: "needs context",
  context_provided: "context provided", failed: "failed", cancelled: "cancelled",
};

/**
 * An agent task's status in the page's language, said of the task (une
 * tâche) or, with "agent", of the agent that ran it (un designer); one this
 * page does not know as it came.
 */
export function agentTaskStatusLabel(s: string, of: "agent task" | "agent" = "agent task"): string {
  const label = AGENT_TASK_STATUS[s as AgentTaskStatus];
  return label ? translateIn(label, of) : statusText(s);
}

const CONTRACT_STATUS: Record<ContractStatus, string> = {
  draft: "draft", proposed: "proposed", active: "active", deprecated: "deprecated",
};

/** A system contract's status in the page's language. */
export function contractStatusLabel(s: string): string {
  const label = CONTRACT_STATUS[s as ContractStatus];
  return label ? translateIn(label, "contract") : s;
}

// The kinds the feed shows, with their tones. Besides the named ones, the
// coordinator records failures, stops, gates, handoffs, lease conflicts,
// merges and budgets under kinds of its own; the gate's tone is its verdict.
const FEED_TONES: Record<string, Tone> = {
  contract_activated: "success", contract_changed: "warning", task_completed: "success", task_failed: "error",
  task_blocked: "warning", agent_blocked: "warning", agent_failed: "error", integration_prepared: "success",
  integration_blocked: "warning", gate_failed: "error", gate_passed: "success", deadlock: "error", handoff: "neutral",
  review_result: "neutral", task_created: "neutral",
  task_stopped: "warning", handoff_ready: "neutral", lease_conflict: "warning", merge_prepared: "success",
  integrated: "success", contract_proposed: "neutral", contract_rejected: "warning", contract_first: "neutral",
  budget_exhausted: "warning", run_interrupted: "warning",
};
export const FEED_LIMIT = 40;

/** The feed's tone of a timeline event, or null when the feed leaves it out. */
export function feedTone(e: TimelineEvent): Tone | null {
  if (e.kind === "quality_gate") {
    const verdict = /Quality Gate (\w+)/.exec(e.message)?.[1] ?? "";
    return verdict === "Fail" ? "error" : verdict === "Pass" ? "success" : "warning";
  }
  return FEED_TONES[e.kind] ?? null;
}

export interface FeedEvent extends TimelineEvent {
  tone: Tone;
}

// The coordinator's feed messages, English as the backend writes them: each
// form with the template its words are said in, values kept as they came.
const FEED_FORMS: SaidForm[] = [
  [/^Task "(.+)" added$/, "Task \"{title}\" added", ["title"]],
  [/^Task "(.+)" \((.+)\)$/, "Task \"{title}\" ({role})", ["title", "role"]],
  [/^"(.+)" done · handoff created · (\d+) dependent task\(s\) notified$/,
    "\"{title}\" done · handoff created · {n} dependent task(s) notified", ["title", "n"]],
  [/^"(.+)" failed \((.+)\); automatic retry (\d+)\/2$/, "\"{title}\" failed ({reason}); automatic retry {n}/2", ["title", "reason", "n"]],
  [/^"(.+)" stopped after (\d+) retries: (.+)$/, "\"{title}\" stopped after {n} retries: {reason}", ["title", "n", "reason"]],
  [/^The run of "(.+)" was interrupted when Quorvane closed$/,
    "The run of \"{title}\" was interrupted when Quorvane closed", ["title"]],
  [/^"(.+)" is blocked: no agent of this team can take (an? .+ task)$/,
    "\"{title}\" is blocked: no agent of this team can take {roleTask}", ["title", "roleTask"]],
  [/^(\d+ tasks? done), (\d+) cancelled: ready to prepare the integration$/,
    "{done}, {cancelled}: ready to prepare the integration", ["done", "cancelled"]],
  [/^(\d+ tasks? done), (\d+) cancelled: no task produced a change, so there is nothing to integrate$/,
    "{done}, {cancelled}: no task produced a change, so there is nothing to integrate", ["done", "cancelled"]],
  [/^Quality Gate (\w+) \((\d+) check\(s\)\)$/, "Quality Gate {verdict} ({n} check(s))", ["verdict", "n"]],
  [/^Contract (.+) v1 proposed$/, "Contract {name} v1 proposed", ["name"]],
  [/^(.+) (v\d+) active · (\d+) consumer task\(s\)$/, "{name} {version} active · {n} consumer task(s)", ["name", "version", "n"]],
  [/^(.+) (v\d+) → (v\d+) · affected tasks: (\d+)$/, "{name} {from} → {to} · affected tasks: {n}", ["name", "from", "to", "n"]],
  [/^(.+) blocks (\d+) tasks: scheduled first$/, "{name} blocks {n} tasks: scheduled first", ["name", "n"]],
  [/^(.+) reached its token budget; no new task will be assigned$/,
    "{name} reached its token budget; no new task will be assigned", ["name"]],
  [/^"(.+)" is blocked: (.+), chosen for it, cannot take it now$/,
    "\"{title}\" is blocked: {agent}, chosen for it, cannot take it now", ["title", "agent"]],
  [/^PREPARE: (.+) · ready for your review$/, "PREPARE: {summary} · ready for your review", ["summary"]],
  [/^Team "(.+)" created \((\w+) mode\)$/, "Team \"{name}\" created ({mode} mode)", ["name", "mode"]],
  [/^(.+) joined as (.+) \((.+) · (.+)\)$/, "{name} joined as {role} ({provider} · {model})", ["name", "role", "provider", "model"]],
  [/^(.+) left the team$/, "{name} left the team", ["name"]],
  [/^(.+) paused$/, "{name} paused", ["name"]],
  [/^(.+) resumed$/, "{name} resumed", ["name"]],
  [/^(\d+) tasks planned$/, "{n} tasks planned", ["n"]],
  [/^"(.+)" cancelled$/, "\"{title}\" cancelled", ["title"]],
  [/^Model changed to (.+) for the retry$/, "Model changed to {model} for the retry", ["model"]],
  [/^Ownership of (.+) transferred$/, "Ownership of {resource} transferred", ["resource"]],
  [/^Expired lease on (.+) reclaimed$/, "Expired lease on {resource} reclaimed", ["resource"]],
  [/^Wait (.+) → (.+) dropped to break a cycle; task returned to READY$/,
    "Wait {task} → {other} dropped to break a cycle; task returned to READY", ["task", "other"]],
  [/^(.+) answered from (.+) without an agent call$/, "{kind} answered from {source} without an agent call", ["kind", "source"]],
  [/^Integrated ChangeSet\(s\) ready for your review: (.+) \((\d+) task\(s\)\)$/,
    "Integrated ChangeSet(s) ready for your review: {ids} ({n} task(s))", ["ids", "n"]],
];

// The feed's forms that count, by the values they count.
const FEED_COUNTED: Record<string, string[]> = {
  "\"{title}\" done · handoff created · {n} dependent task(s) notified": ["n"],
  "Quality Gate {verdict} ({n} check(s))": ["n"],
  "{name} {version} active · {n} consumer task(s)": ["n"],
  "Integrated ChangeSet(s) ready for your review: {ids} ({n} task(s))": ["ids", "n"],
};

// The values of a feed message said in the page's language: a reason may be
// the Quality Gate's failure, the gate's verdict and a role are words, and
// the team's end counts its tasks.
function feedValue(name: string, value: string): string {
  switch (name) {
    case "reason": return failureText(value);
    case "verdict": return gateVerdictLabel(value);
    case "role": return translate(value);
    case "roleTask": return roleTask(TAKER_TASK.exec(value)?.[1] ?? value);
    case "done": return doneCount(parseInt(value, 10));
    case "cancelled": return cancelledCount(Number(value));
    default: return value;
  }
}

const doneCount = (n: number) => translate(n === 1 ? "{n} task done" : "{n} tasks done", { n });
const cancelledCount = (n: number) => counted("{n} cancelled", n, { n }, "task");

/**
 * A feed message in the page's language: the fixed ones and the known forms,
 * a lease conflict with the names of the team's agent and task; any other as
 * it came.
 */
export function feedText(message: string, view?: TeamStateView | null): string {
  const lease = LEASE_CONFLICT.exec(message);
  if (lease) return translate("Cannot start: {reason}", { reason: leaseWords(lease[1], lease[2], lease[3], view, true) });
  return sayCounted(message, FEED_FORMS, FEED_COUNTED, feedValue) ?? translate(message);
}

// Why the last tick left a ready task waiting, as the coordinator writes it.
const DEFERRED_FORMS: SaidForm[] = [
  [/^waiting for a free worker slot$/, "waiting for a free worker slot", []],
  [/^no idle agent$/, "no idle agent", []],
  [/^no idle (.+) agent with enough capability and budget$/, "no idle {role} agent with enough capability and budget", ["role"]],
  [/^waiting for (.+) to finish its task$/, "waiting for {agent} to finish its task", ["agent"]],
  [/^waiting for (.+), who is paused$/, "waiting for {agent}, who is paused", ["agent"]],
  [/^waiting for (.+), whose task failed$/, "waiting for {agent}, whose task failed", ["agent"]],
  [/^waiting for (.+), who cannot take it now$/, "waiting for {agent}, who cannot take it now", ["agent"]],
];

/** Why a task was deferred, in the page's language; a reason not known as it came. */
export const deferredText = (reason: string): string =>
  sayByForm(reason, DEFERRED_FORMS, (n, v) => (n === "role" ? translate(v) : v)) ?? reason;

// The Quality Gate's checks by the coordinator's names; a contract's and a
// protected feature's checks carry their name after a colon.
const GATE_CHECKS: Record<string, string> = {
  changeset_validity: "proposal", scope: "scope", ownership: "ownership", duplicate_systems: "overlap with other tasks",
  engine_review: "engine review", graph_consistency: "references", security_remote_validation: "remote arguments",
  project_intent: "Project Intent", review_verdict: "review",
};
const NAMED_GATE_CHECKS: Record<string, string> = {
  contract_provides: "contract {name} provided", contract_active: "contract {name} active",
  protected_feature: "protected feature {name}",
};
const GATE_VERDICTS: Record<string, string> = { pass: "passed", pass_with_warnings: "passed with warnings", fail: "failed" };

/** A Quality Gate check's name in the page's language; in English, and one not known, as it came. */
export function gateCheckLabel(name: string): string {
  if (Object.prototype.hasOwnProperty.call(GATE_CHECKS, name)) {
    const said = translateIn(GATE_CHECKS[name], "gate check");
    return said === GATE_CHECKS[name] ? name : said;
  }
  const colon = name.indexOf(":");
  const kind = colon < 0 ? "" : name.slice(0, colon);
  if (!Object.prototype.hasOwnProperty.call(NAMED_GATE_CHECKS, kind)) return name;
  const template = NAMED_GATE_CHECKS[kind];
  return translate(template) === template ? name : translate(template, { name: name.slice(colon + 1) });
}

/** The gate's verdict ("fail", or "Fail" as the feed writes it) in the page's language; in English as it came. */
export function gateVerdictLabel(verdict: string): string {
  const key = verdict.replace(/(?<=[a-z])(?=[A-Z])/g, "_").toLowerCase();
  if (!Object.prototype.hasOwnProperty.call(GATE_VERDICTS, key)) return verdict;
  const said = translateIn(GATE_VERDICTS[key], "gate");
  return said === GATE_VERDICTS[key] ? verdict : said;
}

// The checks' details, in the coordinator's English: the fixed ones, and
// the forms whose paths, names and counts stay as they came.
const GATE_FIXED_DETAILS = [
  "all changes inside the task scope", "agent holds every lease", "no overlapping paths",
  "every contract symbol appears in the implementation", "unknown contract", "remote handlers validate arguments",
  "remote handler without visible argument validation",
  "per-frame loop found while Project Intent asks to avoid expensive per-frame logic", "reviewer verdict: pass",
  "reviewer reported a failure or gave no verdict", "not_available (Luau compile not run inside Quorvane)",
];
const GATE_DETAIL_FORMS: SaidForm[] = [
  [/^(\d+) proposal\(s\), (\d+) path\(s\)$/, "{proposals} proposal(s), {paths} path(s)", ["proposals", "paths"]],
  [/^outside scope: (.+)$/s, "outside scope: {paths}", ["paths"]],
  [/^no lease for: (.+)$/s, "no lease for: {paths}", ["paths"]],
  [/^also changed by: (.+)$/s, "also changed by: {paths}", ["paths"]],
  [/^missing symbols: (.+)$/s, "missing symbols: {symbols}", ["symbols"]],
  [/^contract is (\w+)$/, "contract is {status}", ["status"]],
  [/^v(\d+) active$/, "v{n} active", ["n"]],
  [/^(\d+) error\(s\), (\d+) warning\(s\)$/, "{errors} error(s), {warnings} warning(s)", ["errors", "warnings"]],
  [/^(\d+) unresolved static reference\(s\)$/, "{n} unresolved static reference(s)", ["n"]],
  [/^touches protected feature (.+); contracts (.*) re-checked$/s, "touches protected feature {name}; contracts {contracts} re-checked",
    ["name", "contracts"]],
];

const GATE_DETAIL_COUNTED: Record<string, string[]> = {
  "{proposals} proposal(s), {paths} path(s)": ["proposals", "paths"],
  "{errors} error(s), {warnings} warning(s)": ["errors", "warnings"],
  "{n} unresolved static reference(s)": ["n"],
};

/** A check's detail in the page's language; one not known (a proposal's own problem) as it came. */
export function gateDetailText(detail: string): string {
  if (GATE_FIXED_DETAILS.includes(detail)) return translate(detail);
  return sayCounted(detail, GATE_DETAIL_FORMS, GATE_DETAIL_COUNTED, (n, v) => (n === "status" ? contractStatusLabel(v.toLowerCase()) : v)) ?? detail;
}

const GATE_FAILED = "Quality Gate failed \u2014 ";
const GATE_PART = /^([a-z_]+(?::[^:\s][^:]*)?): ([\s\S]*)$/;
const isGateCheck = (name: string) =>
  Object.prototype.hasOwnProperty.call(GATE_CHECKS, name) ||
  Object.prototype.hasOwnProperty.call(NAMED_GATE_CHECKS, name.slice(0, Math.max(0, name.indexOf(":"))));

/** The failed checks of a Quality Gate failure, or null for a failure of another kind. */
function gateParts(failure: string): { name: string; detail: string }[] | null {
  if (!failure.startsWith(GATE_FAILED)) return null;
  // The checks are joined by "; ", which a proposal's own problems may hold too.
  const parts: { name: string; detail: string }[] = [];
  for (const piece of failure.slice(GATE_FAILED.length).split("; ")) {
    const m = GATE_PART.exec(piece);
    if (m && isGateCheck(m[1])) parts.push({ name: m[1], detail: m[2] });
    else if (parts.length > 0) parts[parts.length - 1].detail += `; ${piece}`;
    else return null;
  }
  return parts;
}

/**
 * A task's or an agent's failure in the page's language: the Quality Gate's
 * ("Quality Gate failed — scope: outside scope: a; ownership: …") with each
 * failed check said; any other as it came.
 */
export function failureText(failure: string): string {
  const parts = gateParts(failure);
  if (!parts) return failure;
  const said = parts.map((p) => translate("{check}: {detail}", { check: gateCheckLabel(p.name), detail: gateDetailText(p.detail) }));
  return translate("Quality Gate failed — {checks}", { checks: said.reduce((a, b) => translate("{a}; {b}", { a, b })) });
}

// A failed check in the words of what the task made and what it lacked;
// the values (paths, names, counts) are the check's own.
const GATE_FAILURE_WORDS: [check: string, detail: RegExp, template: string, names: string[]][] = [
  ["changeset_validity", /^(\d+) proposal\(s\), 0 path\(s\)$/, "it proposed no change to its files ({scope})", ["n"]],
  ["changeset_validity", /^([\s\S]+)$/, "its proposal has errors: {problems}", ["problems"]],
  ["scope", /^outside scope: ([\s\S]+)$/, "it changed {paths}, outside its files ({scope})", ["paths"]],
  ["ownership", /^no lease for: ([\s\S]+)$/, "it changed {paths}, which it had not reserved", ["paths"]],
  ["duplicate_systems", /^also changed by: ([\s\S]+)$/, "another task changed the same files: {paths}", ["paths"]],
  ["contract_provides", /^missing symbols: ([\s\S]+)$/, "its code lacks {symbols}, which the contract {name} promises", ["symbols"]],
  ["contract_active", /^unknown contract$/, "it uses the contract {name}, which the team does not have", []],
  ["contract_active", /^contract is (\w+)$/, "it uses the contract {name}, which is not active yet ({status})", ["status"]],
  ["engine_review", /^(1) error\(s\), (\d+) warning\(s\)$/, "the engine review found {errors} error in its files", ["errors", "warnings"]],
  ["engine_review", /^(\d+) error\(s\), (\d+) warning\(s\)$/, "the engine review found {errors} errors in its files", ["errors", "warnings"]],
  ["review_verdict", /^[\s\S]*$/, "the reviewer did not pass it", []],
];

/**
 * Why a task failed its Quality Gate, as a user reads it ("Quorvane's checks
 * found that it proposed no change to its files (src/shop.luau)"); null when
 * it failed otherwise.
 */
export function gateFailureWords(task: TeamTask): string | null {
  const parts = task.failure ? gateParts(task.failure) : null;
  if (!parts) return null;
  const scope = task.workspaceScope.join(", ");
  const said = parts.map(({ name, detail }) => {
    const colon = name.indexOf(":");
    const check = colon < 0 ? name : name.slice(0, colon);
    const named = colon < 0 ? "" : name.slice(colon + 1);
    for (const [c, form, template, names] of GATE_FAILURE_WORDS) {
      const m = c === check ? form.exec(detail) : null;
      if (!m) continue;
      const values: Record<string, string> = { scope, name: named };
      names.forEach((n, i) => (values[n] = n === "status" ? contractStatusLabel(m[i + 1].toLowerCase()) : m[i + 1]));
      return translate(template, values);
    }
    return translate("{check}: {detail}", { check: gateCheckLabel(name), detail: gateDetailText(detail) });
  });
  return translate("Quorvane's checks found that {reasons}", { reasons: said.reduce((a, b) => translate("{a}; {b}", { a, b })) });
}

// "an" before a word said in English that starts with a vowel's sound:
// an Animation Agent, an advanced model, but a UI agent.
const an = (word: string) => /^[AEIO]/i.test(word);

/** A role's task, said with its article: "a Gameplay task", "an Animation Agent task" ("une tâche …"). */
export function roleTask(role: string): string {
  const shown = translate(role);
  return translate(an(shown) ? "an {role} task" : "a {role} task", { role: shown });
}

/** An agent of a role, said with its article: "a 3D Visual Critic agent", "an Animation Agent" ("un agent …"). */
export function roleAgent(role: AgentRole): string {
  const shown = roleName(role);
  // A role named as an agent already is not said twice so.
  if (/ Agent$/.test(ROLE_LABELS[role] ?? ASSET_ROLE_LABELS[role] ?? "")) return translate(an(shown) ? "an {role}" : "a {role}", { role: shown });
  return translate(an(shown) ? "an {role} agent" : "a {role} agent", { role: shown });
}

/**
 * What keeps a blocked task from running, by the coordinator's reason for
 * it: "lease" while another task holds what it needs, "freed" once that is
 * let go; "chosen" when the agent chosen for it cannot take it.
 */
export type BlockKind = "role" | "budget" | "model" | "dependency" | "lease" | "freed" | "chosen" | "other";

// The coordinator's reasons for a blocked task, as it writes them now and as
// records stored before say them (with the way out joined on).
const NO_TAKER = /^No agent of this team can take an? (.+?) task(?::|\.)/;
const TAKER_TASK = /^an? (.+) task$/;
const NO_TAKER_BUDGET = /: none that may take it has (\d+) tokens of its budget left\./;
const NO_TAKER_MODEL = /: it needs an? (\w+) model or better\./;
const LEASE_CONFLICT = /^Cannot start: (.+) is owned by (.+) \(task (.+)\)\. Options: (.+)$/;
const DEPENDENCY_CANCELLED = "a dependency was cancelled";
const CHOSEN = "The agent chosen for it ";
const CHOSEN_FAILED = /^The agent chosen for it failed on another task\.$/;
const CHOSEN_FAILED_HERE = /^The agent chosen for it failed on it\.$/;
const CHOSEN_BUDGET = /^The agent chosen for it has not (\d+) tokens of its budget left\.$/;
const CHOSEN_MODEL = /^The agent chosen for it needs an? (\w+) model or better\.$/;

const TIERS = ["basic", "standard", "advanced", "frontier"];

/** "a standard model", "an advanced model", said in the page's language. */
function tierModel(tier: string): string {
  const said = TIERS.includes(tier) ? translateIn(tier, "tier") : tier;
  return translate(an(said) ? "an {tier} model" : "a {tier} model", { tier: said });
}

/**
 * Who holds a resource a task needs, by name: "src/a.lua is in use by Bo
 * for "Coins"." while its lease stands, "… was in use … and is free now."
 * once it is let go. Without the team, the lease is taken to stand.
 */
function leaseWords(resource: string, agentId: string, taskId: string, view: TeamStateView | null | undefined, held: boolean): string {
  const agent = view?.agents.find((a) => a.id === agentId)?.name ?? translate("another agent");
  const task = view?.graph.tasks.find((t) => t.id === taskId)?.title;
  const values = { resource, agent, task };
  if (held) return task ? translate("{resource} is in use by {agent} for \"{task}\".", values) : translate("{resource} is in use by {agent}.", values);
  return task
    ? translate("{resource} was in use by {agent} for \"{task}\" and is free now.", values)
    : translate("{resource} was in use by {agent} and is free now.", values);
}

/** Why the agent chosen for a task cannot take it, by its name. */
function chosenWords(failure: string, agent: string): string {
  const budget = CHOSEN_BUDGET.exec(failure);
  if (budget) return translate("{agent}, chosen for it, has not {n} tokens of its budget left.", { agent, n: budget[1] });
  const model = CHOSEN_MODEL.exec(failure);
  if (model) return translate("{agent}, chosen for it, needs {model} or better.", { agent, model: tierModel(model[1]) });
  if (CHOSEN_FAILED.test(failure)) return translate("{agent}, chosen for it, failed on another task.", { agent });
  if (CHOSEN_FAILED_HERE.test(failure)) return translate("{agent}, chosen for it, failed on it.", { agent });
  return failureText(failure);
}

/**
 * Why a task is blocked, in the page's language, and what kind of thing
 * blocks it; null for a task not blocked. With the team, agents and tasks
 * are said by their names.
 */
export function blockReason(task: TeamTask, view?: TeamStateView | null): { kind: BlockKind; text: string } | null {
  if (task.status !== "blocked") return null;
  const failure = task.failure ?? "";
  const taker = NO_TAKER.exec(failure);
  if (taker) {
    const what = roleTask(taker[1]);
    const budget = NO_TAKER_BUDGET.exec(failure);
    if (budget) {
      return { kind: "budget", text: translate("No agent of this team can take {task}: none that may take it has {n} tokens of its budget left.",
        { task: what, n: budget[1] }) };
    }
    const model = NO_TAKER_MODEL.exec(failure);
    if (model) {
      return { kind: "model", text: translate("No agent of this team can take {task}: it needs {model} or better.", { task: what, model: tierModel(model[1]) }) };
    }
    return { kind: "role", text: translate("No agent of this team can take {task}.", { task: what }) };
  }
  if (failure === DEPENDENCY_CANCELLED) return { kind: "dependency", text: translate(DEPENDENCY_CANCELLED) };
  const lease = LEASE_CONFLICT.exec(failure);
  if (lease) {
    const held = !view || view.leases.leases.some((l) => l.resource.id === lease[1] && l.taskId !== task.id);
    return { kind: held ? "lease" : "freed", text: leaseWords(lease[1], lease[2], lease[3], view, held) };
  }
  if (failure.startsWith(CHOSEN)) {
    const agent = (task.assignedAgentId && view?.agents.find((a) => a.id === task.assignedAgentId)?.name) || translate("The agent");
    return { kind: "chosen", text: chosenWords(failure, agent) };
  }
  return { kind: "other", text: failureText(failure) };
}

/**
 * Why a task stopped, as the page says it: a gate failure in a user's
 * words, a block by what blocks it, any other failure as {@link failureText}.
 */
export const stopReason = (task: TeamTask, view?: TeamStateView | null): string =>
  gateFailureWords(task) ?? blockReason(task, view)?.text ?? (task.failure ? failureText(task.failure) : "");

/** The one thing the user can do about a blocked task, by what blocks it. */
export function blockedAdvice(task: TeamTask, room: boolean, view?: TeamStateView | null): string {
  switch (blockReason(task, view)?.kind ?? "other") {
    case "role":
    case "budget":
      return room ? translate("Add {agent}.", { agent: roleAgent(task.roleRequired) }) : translate("Cancel it: the team is full.");
    case "model":
      return translate("Give a stronger model to an agent that may take it.");
    case "dependency":
      return translate("Cancel it too.");
    case "lease":
      return translate("Transfer ownership to this task.");
    case "freed":
      return translate("Retry it.");
    case "chosen":
      return translate("Retry it, so that any agent may take it.");
    default:
      return translate("Clear what blocks it.");
  }
}

/** Whether the page offers a blocked task's Retry: what blocked it is gone, or its chosen agent cannot take it. */
export const retriesBlocked = (task: TeamTask, view: TeamStateView) => {
  const kind = blockReason(task, view)?.kind;
  return kind === "freed" || kind === "chosen";
};

/**
 * The agents a task may be handed to, in the team's order: those whose role
 * may take the task's (as the team's board says), but the one it is with.
 */
export function reassignTargets(view: TeamStateView, task: TeamTask, except: string | null | undefined): TeamAgent[] {
  return view.agents.filter((a) => a.id !== except
    && (view.board.find((row) => row.agentId === a.id)?.mayTake ?? []).includes(task.roleRequired));
}

/** Whether the team may take one more agent. */
export const teamHasRoom = (view: TeamStateView) => view.agents.length < Math.min(view.team.maxAgents, 6);

export interface Stuck {
  /** The failed and blocked tasks, each needing the user. */
  on: TeamTask[];
  /** How many tasks still to do wait on them. */
  waiting: number;
  /** Whether an agent may still join the team. */
  room: boolean;
  /** The team, for the names its reasons say. */
  view?: TeamStateView;
}

const halted = (t: TeamTask) => t.status === "failed" || t.status === "blocked";
const over = (t: TeamTask) => t.status === "done" || t.status === "cancelled";

/**
 * A running team that cannot go on by itself: it has failed or blocked tasks
 * and every other task still to do waits, directly or through others, on
 * one of them. Null while anything can still run.
 */
export function stuckTeam(view: TeamStateView): Stuck | null {
  if (view.team.status !== "running") return null;
  const tasks = view.graph.tasks;
  const on = tasks.filter(halted);
  if (on.length === 0) return null;
  const byId = new Map(tasks.map((t) => [t.id, t]));
  const waits = new Map<string, boolean>();
  // A task waiting for the agent chosen for it waits on that agent's task too.
  const chosenTask = (t: TeamTask) =>
    t.status !== "running" && t.assignedAgentId ? view.agents.find((a) => a.id === t.assignedAgentId)?.currentTaskId ?? null : null;
  const waitsOnHalted = (t: TeamTask, path: Set<string>): boolean => {
    const known = waits.get(t.id);
    if (known !== undefined) return known;
    path.add(t.id);
    const chosen = chosenTask(t);
    const answer = [...t.dependencies, ...(chosen && chosen !== t.id ? [chosen] : [])].some((d) => {
      const dep = byId.get(d);
      if (!dep || path.has(d) || over(dep)) return false;
      return halted(dep) || waitsOnHalted(dep, path);
    });
    path.delete(t.id);
    waits.set(t.id, answer);
    return answer;
  };
  const left = tasks.filter((t) => !over(t) && !halted(t));
  return left.every((t) => waitsOnHalted(t, new Set())) ? { on, waiting: left.length, room: teamHasRoom(view), view } : null;
}

/**
 * What the user reads and hears of a stuck team: why, and what to do about
 * each task it waits on. A task whose stop the user has already heard
 * (`heard`) is named with what to do, not with its failure again.
 */
export function stuckSentences(stuck: Stuck, heard: (task: TeamTask) => boolean = () => false): string[] {
  const lead = stuck.waiting === 0
    ? translate("The team is stuck: nothing is left to run but what failed or is blocked.")
    : stuck.waiting === 1
      ? translate("The team is stuck: the task left waits on what failed or is blocked.")
      : translate("The team is stuck: the {n} tasks left wait on what failed or is blocked.", { n: stuck.waiting });
  return [lead, ...stuck.on.map((t) => {
    const reason = stopReason(t, stuck.view).replace(/\.$/, "");
    const values = { title: t.title, reason };
    if (heard(t)) {
      return t.status === "failed"
        ? translate("Retry \"{title}\", reassign it to another agent, or cancel it.", values)
        : translate("For \"{title}\": {advice}", { ...values, advice: blockedAdvice(t, stuck.room, stuck.view) });
    }
    if (t.status === "failed") {
      return reason
        ? translate("\"{title}\" failed: {reason}. Retry it, reassign it to another agent, or cancel it.", values)
        : translate("\"{title}\" failed. Retry it, reassign it to another agent, or cancel it.", values);
    }
    const advice = blockedAdvice(t, stuck.room, stuck.view);
    return reason
      ? translate("\"{title}\" is blocked: {reason}. {advice}", { ...values, advice })
      : translate("\"{title}\" is blocked. {advice}", { ...values, advice });
  })];
}

/** Whether a done task proposed a change, so that there is something to integrate. */
export const hasChangeToIntegrate = (tasks: TeamTask[]) => tasks.some((t) => t.status === "done" && t.changesetIds.length > 0);

/**
 * What the team says when every task is over: every task done only when
 * none was cancelled; the integration offered only when a done task
 * proposed a change, else that nothing is left to integrate.
 */
export function endSentence(tasks: TeamTask[]): string {
  const cancelled = tasks.filter((t) => t.status === "cancelled").length;
  const done = tasks.length - cancelled;
  if (done === 0) return translate("Team: every task was cancelled, so there is nothing to integrate.");
  const changed = hasChangeToIntegrate(tasks);
  if (cancelled === 0) {
    return translate(changed
      ? "Team: every task is done. Prepare the integration to review the final Diff."
      : "Team: every task is done. No task produced a change, so there is nothing to integrate.");
  }
  const values = { done: doneCount(done), cancelled: cancelledCount(cancelled) };
  return changed
    ? translate("Team: {done}, {cancelled}. Prepare the integration to review the final Diff.", values)
    : translate("Team: {done}, {cancelled}. No task produced a change, so there is nothing to integrate.", values);
}

/** The newest 40 feed events, newest first. */
export function feedEvents(timeline: TimelineEvent[]): FeedEvent[] {
  const out: FeedEvent[] = [];
  for (let i = timeline.length - 1; i >= 0 && out.length < FEED_LIMIT; i--) {
    const tone = feedTone(timeline[i]);
    if (tone) out.push({ ...timeline[i], tone });
  }
  return out;
}

export const attentionCount = (feed: FeedEvent[]) => feed.filter((e) => e.tone === "error" || e.tone === "warning").length;

/** Trimmed; a longer text keeps its first n - 1 characters and "…". */
export function cut(text: string, n: number): string {
  const chars = [...text.trim()];
  return chars.length > n ? `${chars.slice(0, n - 1).join("")}…` : chars.join("");
}

export interface AgentSummary {
  id: string;
  name: string;
  role: AgentRole;
  model: string;
  providerId: string;
  provider: string;
  tasks: TeamTask[];
  doneCount: number;
  totalCount: number;
  status: TeamAgentStatus;
  statusLabel: string;
  tone: Tone;
  paused: boolean;
  busy: boolean;
  problem: boolean;
  failure: string | null;
  currentTask: string | null;
  currentTaskId: string | null;
  remaining: string[];
  lastUpdate: string | null;
  taskPreview: string;
}

export function taskPreview(s: Omit<AgentSummary, "taskPreview">): string {
  if (s.failure) return cut(s.failure, 48);
  if (s.paused) return translate("Paused");
  if (s.currentTask) {
    if (s.totalCount > 0) return `${cut(s.currentTask, 38)} ${Math.min(s.doneCount + 1, s.totalCount)}/${s.totalCount}`;
    return cut(s.currentTask, 44);
  }
  if (s.status === "done") return s.totalCount > 0 ? translate("All {n} done", { n: s.totalCount }) : translate("Done");
  if (s.status === "blocked") return translate("Blocked");
  if (s.status === "waiting") return translate("Waiting on a dependency");
  if (s.totalCount > 0) return translate("{done}/{total} done", { done: s.doneCount, total: s.totalCount });
  return translate("Idle");
}

export function agentSummaries(view: TeamStateView, providers: ProviderEntry[]): AgentSummary[] {
  return view.agents.map((a) => {
    const row = view.board.find((b) => b.agentId === a.id);
    const tasks = view.graph.tasks.filter((t) => (t.assignedAgentId ?? t.lastAgentId) === a.id || t.roleRequired === a.role);
    const doneCount = row ? row.doneCount : tasks.filter((t) => t.status === "done").length;
    const totalCount = Math.max(tasks.length, doneCount);
    const [label, tone] = AGENT_STATUS[a.status] ?? [a.status, "neutral"];
    const raw = a.failure ?? row?.failure ?? null;
    // The agent's failure is its task's: said in the same words as the task's.
    const failedTask = raw === null ? undefined : tasks.find((t) => t.failure === raw && (t.assignedAgentId ?? t.lastAgentId) === a.id);
    const failure = raw === null ? null : failedTask ? stopReason(failedTask, view) : failureText(raw);
    let lastUpdate: string | null = null;
    for (const e of view.timeline) if (e.agentId === a.id) lastUpdate = e.at;
    const base = {
      id: a.id, name: a.name, role: a.role, model: a.model, providerId: a.providerId,
      provider: providers.find((p) => p.id === a.providerId)?.displayName ?? a.providerId,
      tasks, doneCount, totalCount, status: a.status,
      statusLabel: translate(a.paused ? "Paused" : label), tone: a.paused ? "neutral" as Tone : tone, paused: a.paused,
      busy: !a.paused && (a.status === "working" || a.status === "planning" || a.status === "reviewing"),
      problem: a.status === "failed" || a.status === "blocked" || !!failure,
      failure, currentTask: row?.currentTask ?? null, currentTaskId: row?.currentTaskId ?? null,
      remaining: row?.remaining ?? [], lastUpdate,
    };
    return { ...base, taskPreview: taskPreview(base) };
  });
}

/**
 * The header's roll-up of the tasks. Blocked and failed are counted apart,
 * each under the word its task's status says in the list.
 */
export function rollUp(tasks: TeamTask[]) {
  return {
    done: tasks.filter((t) => t.status === "done").length,
    total: tasks.length,
    running: tasks.filter((t) => t.status === "running").length,
    blocked: tasks.filter((t) => t.status === "blocked").length,
    failed: tasks.filter((t) => t.status === "failed").length,
  };
}

// ---- consoles ----

export type LineKind = "event" | "user" | "stream";
export interface ConsoleLine {
  kind: LineKind;
  text: string;
  id: string;
  at: string;
}
export const CONSOLE_LIMIT = 400;

const newId = () =>
  typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`;

/** Appends a line: a stream after a stream joins it; at most `limit` lines are kept before the new one. */
export function appendLine(lines: ConsoleLine[], kind: LineKind, text: string, limit = CONSOLE_LIMIT): ConsoleLine[] {
  const last = lines[lines.length - 1];
  if (kind === "stream" && last?.kind === "stream") return [...lines.slice(0, -1), { ...last, text: last.text + text }];
  const kept = lines.length > limit ? lines.slice(lines.length - limit) : lines;
  return [...kept, { kind, text, id: newId(), at: new Date().toISOString() }];
}

/**
 * The console line of a run event, or null for events the console leaves
 * out. The label names the run (a team's task, plan or reply: feminine nouns
 * in French) or, with "agent", the agent that runs (a UI Design role).
 */
export function eventLine(label: string, e: AgentEvent, of: "agent task" | "agent" = "agent task"): [LineKind, string] | null {
  switch (e.type) {
    case "started":
      return ["event", translateIn("{label} started", of, { label })];
    case "intelligence": {
      const i = e.intelligence;
      let text = `${translate("class {n}", { n: i.profile.classNumber })} · ${i.requestedModel.modelId} (${i.selection})`;
      const n = i.memoriesUsed.length;
      if (n > 0) text += translate(n === 1 ? " · using {n} memory" : " · using {n} memories", { n });
      return ["event", text];
    }
    case "delta":
      return ["stream", e.text];
    case "notice":
      return ["event", e.message];
    case "fallback":
      return ["event", translate("fallback provider used: {provider}", { provider: e.record.fallbackProviderId })];
    case "finished":
      return ["event", finishedText(label, e.task, e.changeset, of)];
    default:
      return null;
  }
}

function finishedText(label: string, task: AgentTask, cs: ChangeSet | null, of: "agent task" | "agent"): string {
  let text = `${label} ${agentTaskStatusLabel(task.status, of)}`;
  if (cs) {
    const n = cs.changes.length + (cs.studioChanges?.length ?? 0);
    text += counted(" · proposed {n} change(s) (held for integration)", n, { n });
  }
  if (task.error) text += ` · ${task.error}`;
  return text;
}

/** An attribute of an opening tag's text, or "". */
function attr(tag: string, name: string): string {
  const m = new RegExp(`\\b${name}\\s*=\\s*"([^"]*)"`).exec(tag);
  return m ? m[1] : "";
}

const trimLines = (body: string) => body.split("\n").map((l) => l.trim()).filter((l) => l !== "").join("\n");

/**
 * An agent's reply as the chat shows one: the team markup (`<plan>`,
 * `<team_plan>` with its tasks, `<handoff>`, `<team_message>`) read as plain
 * lines instead of tags. A block still streaming, or not closed, stays as
 * it came; the text outside the blocks is kept.
 */
export function readableReply(text: string): string {
  const block = /<(plan|team_plan|handoff|team_message)\b([^>]*)>([\s\S]*?)<\/\1>/g;
  return text
    .replace(block, (_whole, name: string, tag: string, body: string) => {
      switch (name) {
        case "plan":
          return trimLines(body);
        case "team_plan": {
          const tasks = [...body.matchAll(/<task\b([^>]*)>([\s\S]*?)<\/task>/g)].map(([, t, what]) => {
            const role = roleText(attr(t, "role")) || attr(t, "role");
            const head = `${attr(t, "id")}. ${attr(t, "title")}${role ? ` (${role})` : ""}`;
            return what.trim() ? `${head}: ${what.trim()}` : head;
          });
          return [translate("Team plan:"), ...tasks].join("\n");
        }
        case "handoff":
          return [translate("Handoff:"), ...trimLines(body).split("\n").filter(Boolean)].join("\n");
        default: {
          const to = attr(tag, "to");
          const head = !to || to.toLowerCase() === "team"
            ? translate("Message to the team ({type}):", { type: attr(tag, "type").trim().toUpperCase() })
            : translate("Message to {to} ({type}):", { to, type: attr(tag, "type").trim().toUpperCase() });
          return `${head} ${body.trim()}`;
        }
      }
    })
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// ---- workspace mode and panels ----

export type WorkspaceMode = "focus" | "split" | "overview";
export const modeKey = (projectId: string) => `quorvane.team.mode.${projectId}`;

export function readMode(projectId: string): WorkspaceMode {
  try {
    const v = localStorage.getItem(modeKey(projectId));
    return v === "split" || v === "overview" ? v : "focus";
  } catch {
    return "focus";
  }
}

export function writeMode(projectId: string, mode: WorkspaceMode): void {
  try {
    localStorage.setItem(modeKey(projectId), mode);
  } catch {
    // the mode holds for this session only
  }
}

/** The agents the panels show: the picked ones that still exist, then problem agents, busy agents, the rest. */
export function shownPanels(mode: WorkspaceMode, picked: string[], summaries: AgentSummary[]): string[] {
  const count = mode === "split" ? 2 : 1;
  const out = picked.filter((id) => summaries.some((s) => s.id === id)).slice(0, count);
  const rank = (s: AgentSummary) => (s.problem ? 0 : s.busy ? 1 : 2);
  const order = summaries.map((s, i) => [s, i] as const).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]);
  for (const [s] of order) {
    if (out.length >= count) break;
    if (!out.includes(s.id)) out.push(s.id);
  }
  return out;
}

/** Picking an agent: in split mode a new one goes first and two stay; else it is the only one. */
export function pickAgent(mode: WorkspaceMode, shown: string[], id: string): { mode: WorkspaceMode; picked: string[] } {
  if (mode === "split") return { mode, picked: shown.includes(id) ? shown : [id, ...shown].slice(0, 2) };
  return { mode: mode === "overview" ? "focus" : mode, picked: [id] };
}

// ---- setup ----

export interface DraftAgent {
  name: string;
  role: AgentRole;
  providerId: string;
  model: string;
}

export const PRESETS: { label: string; mode: "team" | "studio"; agents: [string, AgentRole][] }[] = [
  { label: "Lead + Gameplay + QA", mode: "team", agents: [["Lead", "lead"], ["Gameplay", "gameplay"], ["QA", "qa"]] },
  {
    label: "Lead + Architect + Gameplay + UI + Integrator + QA", mode: "studio",
    agents: [["Lead", "lead"], ["Architect", "architecture"], ["Gameplay", "gameplay"], ["UI", "ui"], ["Integrator", "integration"], ["QA", "qa"]],
  },
];

export const defaultModelOf = (p: ProviderEntry | undefined) =>
  p?.models.find((m) => m.isDefault)?.id ?? p?.models[0]?.id ?? "";

/** A preset's agents: the first connected provider that needs a key, else "demo", with its default model. */
export function presetAgents(preset: (typeof PRESETS)[number], providers: ProviderEntry[]): DraftAgent[] {
  const chosen = providers.find((p) => p.connected && p.requiresApiKey);
  const providerId = chosen?.id ?? "demo";
  const model = defaultModelOf(chosen ?? providers.find((p) => p.id === "demo"));
  return preset.agents.map(([name, role]) => ({ name, role, providerId, model }));
}

export function agentLimit(mode: "team" | "studio", settingsLimit: number | null | undefined): number {
  return Math.min(mode === "studio" ? 6 : 3, settingsLimit ?? 6);
}

/** Why "Create team" is disabled, or null when it may be pressed. */
export function createBlocker(agents: DraftAgent[]): string | null {
  return agents.length >= 2 && agents.some((a) => a.role === "lead") ? null : "A team needs a Lead agent";
}

export const MODE_CHOICES: [WorkspaceMode, string, string][] = [
  ["focus", "Focus", "One agent full size, the rest monitored"],
  ["split", "Split", "Two agents side by side"],
  ["overview", "Overview", "All agents at a glance"],
];

const MODE_BADGES: Record<TeamMode, string> = { solo: "SOLO", team: "TEAM", studio: "STUDIO" };

/** A team's mode as its badge says it, in the page's language. */
export const modeBadge = (mode: string) => {
  const label = MODE_BADGES[mode as TeamMode];
  return label ? translate(label) : mode.toUpperCase();
};

export const PERFORMANCE_CHOICES: [PerformanceMode, string][] = [["eco", "ECO"], ["balanced", "BALANCED"], ["performance", "PERFORMANCE"]];

const TEAM_STATUSES = ["setup", "planning", "running", "paused", "integrating", "awaiting approval", "completed", "failed", "cancelled"];

// The view's own texts that count once, said with `counted`.
const COUNTED_TEXTS = [
  "{n} memory suggestion(s) from the team session — review them in the AI Team tab.", "Quality Gate evidence ({n} report(s))",
  " · proposed {n} change(s) (held for integration)",
];
// The same, counting tasks.
const COUNTED_TASK_TEXTS = [" · {n} blocked", " · {n} failed", "{n} blocked", "{n} failed"];

/** The texts this view translates from its tables, for the dictionary's check. */
export const TEAM_TABLED_TEXTS: string[] = [
  ...Object.values(ROLE_LABELS) as string[],
  ...Object.values(ASSET_ROLE_LABELS) as string[],
  ...Object.values(AGENT_STATUS).map(([label]) => label), "Paused",
  ...PRESETS.map((p) => p.label),
  ...MODE_CHOICES.flatMap(([, label, hint]) => [label, hint]),
  ...PERFORMANCE_CHOICES.map(([, label]) => label),
  ...TEAM_STATUSES,
  "A team needs a Lead agent", "Add a Lead agent first.", ...Object.values(MODE_BADGES),
  DEPENDENCY_CANCELLED, "Every task was cancelled: nothing to integrate",
  "Every task is done: no task produced a change, so there is nothing to integrate", ...FEED_FORMS.map(([, template]) => template),
  ...Object.values(NAMED_GATE_CHECKS), ...GATE_FIXED_DETAILS, ...GATE_DETAIL_FORMS.map(([, template]) => template),
  "{check}: {detail}", "{a}; {b}", "Quality Gate failed — {checks}", ...DEFERRED_FORMS.map(([, template]) => template),
  ...GATE_FAILURE_WORDS.map(([, , template]) => template), "Quorvane's checks found that {reasons}",
];

/** The status words this view says in a context of their own, as "text|context" keys. */
export const TEAM_QUALIFIED_TEXTS: string[] = [
  ...Object.keys(TASK_TONES).map((s) => `${statusText(s)}|task`),
  ...Object.values(AGENT_TASK_STATUS).flatMap((s) => [`${s}|agent task`, `${s}|agent`]),
  "{label} started|agent task",
  ...Object.values(CONTRACT_STATUS).map((s) => `${s}|contract`),
  ...Object.values(GATE_CHECKS).map((c) => `${c}|gate check`),
  ...Object.values(GATE_VERDICTS).map((v) => `${v}|gate`),
  ...["low", "medium", "high"].map((r) => `${r}|risk`),
  ...TIERS.map((t) => `${t}|tier`), ...countedKeys("{n} cancelled", 1, "task"),
  ...Object.entries({ ...FEED_COUNTED, ...GATE_DETAIL_COUNTED }).flatMap(([text, counts]) => countedKeys(text, counts.length)),
  ...COUNTED_TEXTS.flatMap((text) => countedKeys(text)), ...COUNTED_TASK_TEXTS.flatMap((text) => countedKeys(text, 1, "task")),
];

/** The agent's name, else its id. */
export const agentName = (view: TeamStateView | null, id: string | null | undefined): string =>
  (id && view?.agents.find((a: TeamAgent) => a.id === id)?.name) || id || "";
