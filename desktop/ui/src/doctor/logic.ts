// The Doctor view's rules that draw nothing: the category filter, the counts,
// the badge tones and labels, the note sent with a judgement, the Output window.
import { type SaidForm, sayByForm, translate } from "../i18n";
import type {
  Category, DoctorFinding, DoctorScanResult, DoctorSeverity, FindingStatus, HealthState, ListedFindings, RuntimeLogLine, ScanMode,
} from "../lib/records";

/** The categories the filter offers, in order, with their English labels. */
export const CATEGORY_FILTERS: readonly (readonly [Category, string])[] = [
  ["security", "Security"],
  ["networking", "Networking"],
  ["performance", "Performance"],
  ["architecture", "Architecture"],
  ["ui_ux", "UI / UX"],
  ["mobile", "Mobile"],
  ["data_persistence", "Data"],
  ["dependencies", "Dependencies"],
  ["duplication", "Duplication"],
  ["assets", "Assets"],
  ["remote_usage", "Remote usage"],
  ["project_rules", "Project rules"],
  ["context_health", "Quorvane context"],
];

export const HEALTH_BADGES: Record<HealthState, readonly [string, string]> = {
  healthy: ["success", "Healthy"],
  needs_attention: ["warning", "Needs attention"],
  high_risk: ["error", "High risk"],
  incomplete_analysis: ["neutral", "Incomplete analysis"],
};

export const SEVERITY_BADGES: Record<DoctorSeverity, readonly [string, string]> = {
  info: ["neutral", "Info"],
  warning: ["warning", "Warning"],
  error: ["error", "Error"],
  critical: ["error", "Critical"],
};

export const STATUS_LABELS: Record<FindingStatus, string> = {
  open: "Open",
  ignored: "Ignored",
  resolved: "Resolved",
  suppressed: "Suppressed",
};

export const READINESS_TONES: Record<string, string> = {
  ready: "success",
  ready_with_warnings: "warning",
  not_ready: "error",
  incomplete_analysis: "neutral",
};

// What a scan could not examine, in the scanner's English: the fixed notes,
// and the ones that carry a count with the template each is said in.
const COVERAGE_FIXED_NOTES = [
  "No script source was available, so security, performance and data rules did not run.",
  "No GUI snapshot, so UI and mobile layout rules did not run.",
  "No Asset Bank records for this project, so asset budget rules did not run.",
  "No rules matched the requested categories.",
  "Quorvane has not read some scripts, so source rules could not run on them.",
];
const COVERAGE_FORMS: SaidForm[] = [
  [/^Quick scan: (\d+) rules that need script source did not run\. Run a Full scan to include them\.$/,
    "Quick scan: {n} rules that need script source did not run. Run a Full scan to include them.", ["n"]],
  [/^(\d+) of (\d+) known scripts have not been read\.$/, "{unread} of {n} known scripts have not been read.", ["unread", "n"]],
  [/^(\d+) rule\(s\) are suppressed for this project\.$/, "{n} rule(s) are suppressed for this project.", ["n"]],
];

/** A note of what a scan did not examine, in the page's language; one not known stays as it came. */
export function coverageNoteText(note: string): string {
  if (COVERAGE_FIXED_NOTES.includes(note)) return translate(note);
  return sayByForm(note, COVERAGE_FORMS) ?? note;
}

const SCAN_SAID: Record<ScanMode, string> = {
  quick: "Quick scan: {n} open finding(s).",
  full: "Full scan: {n} open finding(s).",
  targeted: "Targeted scan: {n} open finding(s).",
};
// A scan that reads source but could not examine all it should is no clean
// result, and is not said as one. A quick scan never reads source, as its
// own name says, so its count stands.
const SCAN_SAID_INCOMPLETE: Record<Exclude<ScanMode, "quick">, string> = {
  full: "Full scan, incomplete analysis: {n} open finding(s) in what it examined.",
  targeted: "Targeted scan, incomplete analysis: {n} open finding(s) in what it examined.",
};
const SCAN_SAID_UNREAD: Record<Exclude<ScanMode, "quick">, string> = {
  full: "Full scan: no script source could be read, so nothing was judged.",
  targeted: "Targeted scan: no script source could be read, so nothing was judged.",
};

const FROM_SYNC = ["{n} script judged from the file code sync put in Studio.", "{n} scripts judged from the files code sync put in Studio."];

/** Which scripts a scan judged from the files code sync put in Studio; none when it judged none so. */
export function fromSyncText(health: DoctorScanResult["health"]): string | null {
  const n = health.scriptsFromSync ?? 0;
  return n > 0 ? translate(FROM_SYNC[n === 1 ? 0 : 1], { n }) : null;
}

/**
 * The sentences a finished scan is said and logged as: its open findings, or,
 * for a full or targeted scan whose analysis is incomplete, that, with what
 * it could not examine; then the scripts it judged from code sync's files.
 */
export function scanSaid(mode: ScanMode, result: DoctorScanResult): string {
  const synced = fromSyncText(result.health);
  const said = scanCount(mode, result);
  return synced ? `${said} ${synced}` : said;
}

function scanCount(mode: ScanMode, result: DoctorScanResult): string {
  const open = openCounts(result.findings, result.listed);
  const n = open.errors + open.warnings + open.infos;
  const { health } = result;
  if (mode === "quick" || health.state !== "incomplete_analysis") return translate(SCAN_SAID[mode], { n });
  if (health.scriptsAnalyzed === 0 && n === 0) return translate(SCAN_SAID_UNREAD[mode]);
  return [translate(SCAN_SAID_INCOMPLETE[mode], { n }), ...health.coverageGaps.map(coverageNoteText)].join(" ");
}

/** The English texts the view translates out of its tables, for the dictionary check. */
export const DOCTOR_TABLED_TEXTS: string[] = [
  ...CATEGORY_FILTERS.map(([, label]) => label),
  ...Object.values(HEALTH_BADGES).map(([, label]) => label),
  ...Object.values(SEVERITY_BADGES).map(([, label]) => label),
  ...Object.values(STATUS_LABELS),
  ...COVERAGE_FIXED_NOTES, ...COVERAGE_FORMS.map(([, template]) => template),
  ...Object.values(SCAN_SAID), ...Object.values(SCAN_SAID_INCOMPLETE), ...Object.values(SCAN_SAID_UNREAD), ...FROM_SYNC,
];

export interface Counts {
  errors: number;
  warnings: number;
  infos: number;
}

/**
 * A scan's answer holds the first page of its findings and says what the
 * whole list holds; the page holds all of them once it has listed them.
 */
export function holdsAll(findings: readonly DoctorFinding[], listed: ListedFindings | undefined): boolean {
  return !listed || findings.length >= listed.total;
}

/** Over the open findings only: errors are error and critical; of the whole list when only its first page is held. */
export function openCounts(findings: readonly DoctorFinding[], listed?: ListedFindings): Counts {
  if (listed && !holdsAll(findings, listed)) return { errors: listed.openErrors, warnings: listed.openWarnings, infos: listed.openInfos };
  const c: Counts = { errors: 0, warnings: 0, infos: 0 };
  for (const f of findings) {
    if (f.status !== "open") continue;
    if (f.severity === "error" || f.severity === "critical") c.errors++;
    else if (f.severity === "warning") c.warnings++;
    else c.infos++;
  }
  return c;
}

/** How many findings the list has in a category (all when none), of the whole list when only its first page is held. */
export function listedCount(findings: readonly DoctorFinding[], category: Category | null, listed?: ListedFindings): number {
  if (listed && !holdsAll(findings, listed))
    return category ? listed.categories.find((c) => c.category === category)?.count ?? 0 : listed.total;
  return category ? findings.filter((f) => f.category === category).length : findings.length;
}

/** "All" first with every held finding, then each category that has one. */
export function categoryColumn(findings: readonly DoctorFinding[], listed?: ListedFindings): { category: Category | null; label: string; count: number }[] {
  const out: { category: Category | null; label: string; count: number }[] = [{ category: null, label: "All", count: listedCount(findings, null, listed) }];
  for (const [category, label] of CATEGORY_FILTERS) {
    const count = listedCount(findings, category, listed);
    if (count > 0) out.push({ category, label, count });
  }
  return out;
}

export function categoryLabel(category: Category): string {
  return CATEGORY_FILTERS.find(([c]) => c === category)?.[1] ?? category;
}

/** The confidence as a whole percentage, halves rounded up; none when it is not a number. */
export function confidencePercent(confidence: number | null | undefined): number | null {
  if (typeof confidence !== "number" || !Number.isFinite(confidence)) return null;
  return Math.floor(confidence * 100 + 0.5);
}

/** The note sent with a judgement: the trimmed text, or null when nothing is left. */
export function noteArg(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

export const OUTPUT_WINDOW = 40;

/** The newest lines of an answer that lists the newest first, oldest of them on top. */
export function outputWindow(newestFirst: readonly RuntimeLogLine[], n = OUTPUT_WINDOW): RuntimeLogLine[] {
  return newestFirst.slice(0, n).reverse();
}

/** An enum value as a reader sees it: underscores as spaces. */
export const spaced = (value: string) => value.replace(/_/g, " ");
