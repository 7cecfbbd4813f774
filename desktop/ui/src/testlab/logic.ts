// The test lab page's rules that draw nothing: the vocabulary of kinds,
// states and automation levels, the lines beside features and sessions, and
// the prompt handed to the agent chat for a failing scenario.
import type {
  AutomationLevel, FailurePackage, FeatureSpec, FeatureType, TestLabView, TestScenario, TestSession, ValidationState,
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

/** The English texts the page translates out of its tables, for the dictionary check. */
export const TESTLAB_TABLED_TEXTS: string[] = [
  ...FEATURE_KINDS.map(([, label]) => label),
  ...Object.values(STATE_BADGES).map(([, label]) => label),
  ...Object.values(AUTOMATION_LABELS).flat(),
  "Something it depends on changed", "At least one scenario is failing", "No scenarios yet",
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
