// The test lab page's rules that draw nothing: the vocabulary of kinds,
// states and automation levels, the lines beside features and sessions, and
// the prompt handed to the agent chat for a failing scenario.
import { formTemplates, isOne, type SaidForm, sayByForm, translate, translateIn } from "../i18n";
import type {
  AssertionKind, AutomationLevel, ChangeSet, FailurePackage, FeatureHistoryEntry, FeatureSpec, FeatureType, ScenarioPriority,
  ScenarioStatus, TestLabView, TestScenario, TestSession, ValidationState,
} from "../lib/records";

/** The kinds a feature can be declared as, in the order the form offers them. */
export const FEATURE_KINDS: readonly (readonly [FeatureType, string])[] = [
  ["movement", "Movement"],
  ["interaction", "Interaction"],
  ["combat", "Combat"],
  ["inventory", "Inventory"],
  ["economy", "Economy"],
  ["progression", "Progression"],
  ["persistence", "Saving"],
  ["ui", "Interface"],
  ["ai", "Behaviour"],
  ["state_machine", "Phases and rounds"],
  ["monetization", "Purchases"],
  ["other", "Other"],
];

/** Tone and label of each validation state; "Working" is the feature's sense of the word. */
export const STATE_BADGES: Record<ValidationState, readonly [string, string]> = {
  pass: ["success", "Working"],
  pass_with_warnings: ["success", "Working, with warnings"],
  fail: ["warning", "Failing"],
  stale: ["warning", "Needs rechecking"],
  partial: ["neutral", "Partly checked"],
  unvalidated: ["neutral", "Not checked"],
};

/** Label and hover text of each automation level. */
export const AUTOMATION_LABELS: Record<AutomationLevel, readonly [string, string]> = {
  deterministic: ["Automatic", "Decided by Quorvane from the project itself."],
  studio_assisted: ["Studio assisted", "Decided from evidence Roblox Studio sent while you played."],
  user_confirmed: ["You confirm", "You confirm this. Quorvane does not observe it."],
  not_automatable_yet: ["Not automatable yet", "Nothing here can check this yet."],
};

// The planner writes its scenarios in English and stores them so; these are
// its fixed texts, which the page says in its own language.
export const PLAN_FIXED_TEXTS: string[] = [
  // titles
  "The limiting resource runs out", "Respawning resets the state", "The inventory is full",
  "Buying without enough money", "The threshold transition", "A cancelled purchase",
  "The server decides, not the client", "It survives leaving and rejoining",
  // steps and what they expect
  "Spawn and move normally", "You move at the usual speed", "The movement changes noticeably", "Stop using it",
  "Movement returns to normal", "Spawn into the place", "You are in the world and can move",
  "Earn enough to afford one thing", "The balance goes up by the amount you earned", "Spend it",
  "The balance goes down by exactly the price", "Spawn with an empty inventory", "You are carrying nothing",
  "Pick one thing up", "The count goes up by one", "Check what you are carrying",
  "The interface shows the thing you picked up", "Start the encounter", "It begins in its first state",
  "Reach the first threshold", "It moves to the next state and the interface shows it", "Finish it",
  "It resolves once, and stays resolved", "It does what the player expects", "Do it again",
  "It behaves the same way the second time", "Use it until the resource is empty",
  "The action stops, and the interface shows why", "Try to keep using it at zero",
  "Nothing happens, and the player is not stuck", "Wait without using it", "The resource comes back on its own",
  "Use the feature, then die or reset", "You respawn", "Check the state after respawning",
  "It has returned to its starting value, not the one you left it at", "Fill the inventory to its limit",
  "It is visibly full", "Try to pick up one more", "It refuses clearly, and the item is still there to collect later",
  "Get your balance below the price of something", "You cannot afford it", "Try to buy it anyway",
  "Nothing is granted, nothing is deducted, and you are told why", "Bring it exactly to the threshold",
  "It is at the boundary value", "Cross the threshold", "It moves to the next state exactly once",
  "Check the interface", "It shows the state the game is actually in", "Start a purchase", "The Roblox prompt appears",
  "Cancel it", "Nothing is granted and nothing is charged", "It works, and the server's value is the one that changed",
  "Trigger it repeatedly, as fast as the interface allows",
  "The result is the same as doing it once at a time — nothing is granted twice",
  "Trigger it when the conditions are not met", "The server refuses and the state does not move",
  "Earn or change something worth keeping", "The value moves, and you can see the new value", "Leave the place",
  "You are back in Studio, not in the game", "Rejoin", "The value is what it was when you left, not what it starts at",
  "It appears, and nothing behind it is stuck", "Select something in it", "The selection is visibly the one you made",
  "Act on the selection", "Something happens, and you can tell it happened", "It closes and control returns to the game",
  "Do all of that with a thumb on a phone-sized window",
  "Every control can be hit without zooming, and nothing is under your hand",
  // what a scenario expects as a whole
  "Running out is a limit, not a bug", "A respawn is a clean start",
  "A full inventory refuses politely rather than silently eating the item", "A refused purchase changes nothing at all",
  "Transitions happen at the stated threshold, once", "Cancelling costs nothing and grants nothing",
  "The server validates every request rather than trusting the client",
  "What the player earned is still there next time", "The player can complete the flow without getting stuck",
  // what Quorvane watches
  "How fast the player moves", "How much stamina is left", "How much money the player has",
  "How many items the player is carrying", "Which phase the boss is in", "What the player keeps",
  // a value of a form below
  "the remote this feature uses",
];

// The planner's texts that carry the feature's own words, with the template
// each is said in; the words kept as they came. Tried in order.
const PLAN_FORMS: SaidForm[] = [
  [/^(.+): the ordinary case$/s, "{name}: the ordinary case", ["name"]],
  [/^(.+): open, use, close$/s, "{surface}: open, use, close", ["surface"]],
  [/^A player can (.+) without anything going wrong$/s, "A player can {goal} without anything going wrong", ["goal"]],
  [/^(.+) works, without anything going wrong$/s, "{name} works, without anything going wrong", ["name"]],
  [/^Use (.+) the way a player would$/s, "Use {subject} the way a player would", ["subject"]],
  [/^Trigger the action through (.+) as normal$/s, "Trigger the action through {remote} as normal", ["remote"]],
  [/^Open (.+)$/s, "Open {surface}", ["surface"]],
  [/^Close (.+)$/s, "Close {surface}", ["surface"]],
  [/^Use (.+)$/s, "Use {feature}", ["feature"]],
];

/** A text of a generated scenario (title, step, expectation, watched value) in the page's language; one the planner did not write stays as it came. */
export function planText(text: string): string {
  if (PLAN_FIXED_TEXTS.includes(text)) return translate(text);
  return sayByForm(text, PLAN_FORMS, (_, v) => (PLAN_FIXED_TEXTS.includes(v) ? translate(v) : v)) ?? text;
}

// The lab's own lines beside the scenarios: what nothing checks, and the
// release confidence; the features' names kept as they came.
const LAB_FIXED_TEXTS = [
  "Generate a test plan for it — the ordinary case is enough to start.",
  "Add a leave-and-rejoin scenario. Use a test place, not real player data.",
  "Add a scenario that triggers the action when the conditions are not met.",
  "Add an observation point so the critical values can be read from Studio.",
  "Add an interface flow scenario with a touch step.",
  "No critical features are marked, so there is nothing to hold a release to.",
  "No first-playable features are marked.",
];
const LAB_FORMS: SaidForm[] = [
  [/^Nothing currently tests (.+)\.$/s, "Nothing currently tests {name}.", ["name"]],
  [/^No test currently validates that (.+) survives leaving and rejoining\.$/s,
    "No test currently validates that {name} survives leaving and rejoining.", ["name"]],
  [/^Nothing checks that the server, rather than the client, decides (.+)\.$/s,
    "Nothing checks that the server, rather than the client, decides {name}.", ["name"]],
  [/^Every result for (.+) is your word rather than something Quorvane observed\.$/s,
    "Every result for {name} is your word rather than something Quorvane observed.", ["name"]],
  [/^Nothing checks (.+) on a phone\.$/s, "Nothing checks {name} on a phone.", ["name"]],
  [/^(\d+) of (\d+) first-playable features? validated$/, "{validated} of {n} first-playable features validated", ["validated", "n"],
    ["n", "{validated} of {n} first-playable feature validated"]],
  // The backend writes "scenarios" whatever the count; the page says one scenario.
  [/^Every critical feature was passing as of (.+) \((\d+) scenarios\)\.$/,
    "Every critical feature was passing as of {at} ({n} scenarios).", ["at", "n"],
    ["n", "Every critical feature was passing as of {at} ({n} scenario)."]],
  [/^Not all critical features were passing: (.+)\.$/s, "Not all critical features were passing: {names}.", ["names"]],
];

/** A line of the lab's gaps or release confidence in the page's language; any other as it came. */
export function labText(text: string): string {
  if (LAB_FIXED_TEXTS.includes(text)) return translate(text);
  return sayByForm(text, LAB_FORMS) ?? text;
}

const RISK_LEVELS = ["Low risk", "Medium risk", "High risk"];

// The plan's rationale, by its count and the article its kind takes in English.
const RATIONALES = {
  one: { a: "{level} — {n} scenario for a {kind} feature{recent}.", an: "{level} — {n} scenario for an {kind} feature{recent}." },
  many: { a: "{level} — {n} scenarios for a {kind} feature{recent}.", an: "{level} — {n} scenarios for an {kind} feature{recent}." },
};

/** The plan's rationale ("Low risk — 2 scenarios for a movement feature.") in the page's language; any other as it came. */
export function planRationale(text: string): string {
  const m = /^(Low risk|Medium risk|High risk) — (\d+) scenarios? for an? (.+) feature(, which changed recently)?\.$/.exec(text);
  const kind = m && FEATURE_KINDS.find(([, label]) => label.toLowerCase() === m[3]);
  if (!m || !kind) return text;
  const word = translate(kind[1]).toLowerCase();
  const template = RATIONALES[isOne(m[2]) ? "one" : "many"][/^[aeiou]/.test(word) ? "an" : "a"];
  return translate(template, { level: translate(m[1]), n: m[2], kind: word, recent: m[4] ? translate(", which changed recently") : "" });
}

const PRIORITIES: Record<ScenarioPriority, string> = { critical: "critical", high: "high", normal: "normal", low: "low" };
const SCENARIO_STATUSES: Record<Exclude<ScenarioStatus, "not_run">, string> = {
  running: "running", pass: "pass", fail: "fail", blocked: "blocked", skipped: "skipped",
};
const ASSERTION_KINDS: Record<AssertionKind, string> = {
  equal: "equal", not_equal: "not equal", greater_than: "greater than", less_than: "less than", changed: "changed",
  unchanged: "unchanged", exists: "exists", not_exists: "not exists", event_occurred: "event occurred",
  event_count: "event count", state_transition: "state transition",
};

/** A scenario's priority in the page's language. */
export const priorityLabel = (p: string): string =>
  p in PRIORITIES ? translateIn(PRIORITIES[p as ScenarioPriority], "priority") : p.replaceAll("_", " ");

/** A scenario's status word in the page's language ("Not run" is said apart). */
export const scenarioStatusLabel = (s: string): string =>
  s in SCENARIO_STATUSES ? translateIn(SCENARIO_STATUSES[s as keyof typeof SCENARIO_STATUSES], "scenario") : s.replaceAll("_", " ");

/** What Quorvane checks of a watched value, as "label kind expected", in the page's language. */
export const assertionText = (a: { point: { label: string }; kind: string; expected?: string | null }): string =>
  [planText(a.point.label), a.kind in ASSERTION_KINDS ? translateIn(ASSERTION_KINDS[a.kind as AssertionKind], "check") : a.kind.replaceAll("_", " "),
    a.expected ?? ""].join(" ").trim();

/** The English texts the page translates out of its tables, for the dictionary check. */
/** A decided step, said with its place in its scenario. */
export const STEP_SAID: Record<"pass" | "fail" | "blocked", string> = {
  pass: "Step {i} of {n} passed.",
  fail: "Step {i} of {n} failed.",
  blocked: "Step {i} of {n} blocked.",
};

export const TESTLAB_TABLED_TEXTS: string[] = [
  ...Object.values(STEP_SAID),
  ...FEATURE_KINDS.map(([, label]) => label),
  ...Object.values(STATE_BADGES).map(([, label]) => label),
  ...Object.values(AUTOMATION_LABELS).flat(),
  "Something it depends on changed", "At least one scenario is failing", "No scenarios yet",
  ...PLAN_FIXED_TEXTS, ...PLAN_FORMS.map(([, template]) => template), ...RISK_LEVELS,
  ...LAB_FIXED_TEXTS, ...formTemplates(LAB_FORMS),
  ...Object.values(RATIONALES).flatMap(Object.values), ", which changed recently",
];

/** The status words the Test Lab says in a context of its own, as "text|context" keys. */
export const TESTLAB_QUALIFIED_TEXTS: string[] = [
  ...Object.values(PRIORITIES).map((p) => `${p}|priority`),
  ...Object.values(SCENARIO_STATUSES).map((s) => `${s}|scenario`),
  ...Object.values(ASSERTION_KINDS).map((k) => `${k}|check`),
];

/** How many of the session's log lines the Studio output card shows. */
export const OUTPUT_CARD_LINES = 12;

/** The states in which a session is over, and the page shows the scenarios again. */
export const isOver = (s: TestSession | null): boolean =>
  !s || s.state === "cancelled" || s.state === "pass" || s.state === "fail";

/** The features whose state asks for the user's attention: the tab's alert count. */
export const alertCount = (lab: TestLabView): number =>
  lab.features.filter((f) => f.state === "fail" || f.state === "stale").length;

/** The scripts box as sent: one script a line, trimmed, empty lines dropped. */
export const scriptLines = (text: string): string[] =>
  text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "");

/**
 * The line under a feature in the list, as English text with its value when
 * it is the backend's own (a reason or a coverage line), or a text to translate.
 */
export function featureLine(feature: FeatureSpec, coverageLine: string | null): { text: string; own: boolean } {
  if (feature.state === "stale") {
    return feature.staleReason ? { text: feature.staleReason, own: true } : { text: "Something it depends on changed", own: false };
  }
  if (coverageLine) return { text: coverageLine, own: true };
  return { text: feature.state === "fail" ? "At least one scenario is failing" : "No scenarios yet", own: false };
}

/** The step of the scenario that has no result yet, with its index. */
export function currentStep(scenario: TestScenario): { index: number; step: TestScenario["steps"][number] } | null {
  const decided = new Set(scenario.results.map((r) => r.stepId));
  const index = scenario.steps.findIndex((s) => !decided.has(s.id));
  return index < 0 ? null : { index, step: scenario.steps[index] };
}

/** The counted parts of a session's summary: scenarios, then passed, failing and not run when not zero. */
export function sessionCounts(session: TestSession): { total: number; passed: number; failing: number; notRun: number } {
  const passed = session.scenarios.filter((s) => s.status === "pass").length;
  const failing = session.scenarios.filter((s) => s.status === "fail").length;
  return { total: session.scenarios.length, passed, failing, notRun: session.scenarios.length - passed - failing };
}

/**
 * Whether the user's own Pass, Fail or Blocked decided the scenario's
 * results: every one of them, some, or none (no results, or all from
 * evidence or the project itself).
 */
export function judgedByUser(s: TestScenario): "all" | "some" | "none" {
  const mine = s.results.filter((r) => r.decidedBy === "user").length;
  if (mine === 0) return "none";
  return mine === s.results.length ? "all" : "some";
}

/** The statuses a session's copy of a scenario settles: it stands for the stored one in the counts. */
const SETTLED: ReadonlySet<string> = new Set(["pass", "fail", "blocked", "skipped"]);

/**
 * A feature's counts as a running session leaves them: the scenarios it has
 * settled counted by the session's copy, the others by their stored status
 * (as the lab's coverage counts them). None when the session has settled
 * none of the feature's scenarios, and the lab's own counts stand.
 */
export function liveCounts(
  featureId: string, stored: TestScenario[], session: TestSession | null,
): { total: number; passed: number; failing: number; notRun: number } | null {
  if (isOver(session)) return null;
  const settled = new Map(session!.scenarios.filter((s) => SETTLED.has(s.status)).map((s) => [s.id, s]));
  const own = stored.filter((s) => s.featureId === featureId);
  if (!own.some((s) => settled.has(s.id))) return null;
  const now = own.map((s) => settled.get(s.id) ?? s);
  return {
    total: now.length,
    passed: now.filter((s) => s.status === "pass").length,
    failing: now.filter((s) => s.status === "fail").length,
    notRun: now.filter((s) => s.status === "not_run" || s.status === "running").length,
  };
}

/** The task handed to the agent chat for a failing scenario: line by line. */
export function fixPrompt(pkg: FailurePackage): string {
  const lines = [
    "Fix this failing scenario. Keep the change as small as it can be.",
    `Feature: ${pkg.featureName}`,
    `Scenario: ${pkg.scenarioTitle}`,
    `Step: ${pkg.stepAction}`,
    `Expected: ${pkg.expected}`,
    `Observed: ${pkg.observed ?? "not recorded"}`,
  ];
  if (pkg.relatedScripts.length > 0) lines.push("", `Scripts: ${pkg.relatedScripts.join(", ")}`);
  return lines.join("\n");
}

/** A feature Review names from an applied change, not yet one of the lab's: the change sets that made it. */
export interface ChangedFeature {
  name: string;
  changesetIds: string[];
}

const sameName = (a: string, b: string) => a.trim().toLocaleLowerCase() === b.trim().toLocaleLowerCase();

/**
 * The features Review lists from applied change sets that the lab does not
 * hold under that name, newest first, each once with every change set of
 * its name.
 */
export function changedFeatures(history: FeatureHistoryEntry[], features: FeatureSpec[]): ChangedFeature[] {
  const out: ChangedFeature[] = [];
  for (const entry of history) {
    if (entry.status !== "applied" || features.some((f) => sameName(f.name, entry.title))) continue;
    const known = out.find((c) => sameName(c.name, entry.title));
    if (known) known.changesetIds.push(entry.changesetId);
    else out.push({ name: entry.title.trim(), changesetIds: [entry.changesetId] });
  }
  return out;
}

/** The scripts a feature's change sets changed (files, then Studio scripts), each once, in their order. */
export function changedScripts(changesets: ChangeSet[], ids: string[]): string[] {
  const paths: string[] = [];
  for (const cs of changesets) {
    if (!ids.includes(cs.id)) continue;
    for (const path of [...cs.changes.map((c) => c.path), ...(cs.studioChanges ?? []).map((c) => c.path)])
      if (!paths.includes(path)) paths.push(path);
  }
  return paths;
}
