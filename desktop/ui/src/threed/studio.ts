// What the 3D Studio tab reads of a 3D session view, and the rules the tab
// draws by: stage labels and tones, the pipeline strip, which version is
// shown, which controls are open, the part tree and the texts made from a
// version, its difference and its export.
import { formTemplates, type SaidForm, sayByForm, translate, translateIn } from "../i18n";
import { decimal } from "../lib/format";

export interface MeshStats {
  objects: number;
  vertices: number;
  triangles: number;
  materials: number;
}
export interface AssetVersion {
  assetId: string;
  version: number;
  createdAt: string;
  previewPaths: string[];
  exportPaths: string[];
  status: string;
  objectIds: string[];
  stats: MeshStats;
  dimensions: [number | null, number | null, number | null] | null;
  animations: string[];
  warnings: string[];
  notes: string;
  pinned: boolean;
}
export interface AssetPart {
  qvObjectId: string;
  semanticType: string;
  parent: string | null;
  children: string[];
  symmetryPartner: string | null;
  parameters: { name: string; value: number; min: number; max: number }[];
  materialRef: string | null;
  rigBone: string | null;
  detailLevel: string;
}
export interface GateCheck {
  name: string;
  passed: boolean;
  warning: boolean;
  detail: string;
}
export interface RobloxReadyReport {
  verdict: "ready" | "not_ready";
  checks: [string, boolean, string][];
  profile: string;
  collision: { mode: string; note: string };
}
export interface CategoryRating {
  category: string;
  rating: "good" | "warning" | "poor";
  reason: string;
  structural: boolean;
}
export interface VisualCritiqueV2 {
  overall: "good" | "warning" | "poor";
  categories: CategoryRating[];
  views: string[];
  subjectiveSuggestions: string[];
  structuralProblems: string[];
  source: string;
}
export interface AssetCritique {
  overall: string;
  silhouette: string;
  proportions: string;
  robloxAppropriateness: string;
  source: string;
}
export interface Modification {
  class: string;
  targets: string[];
  note: string;
}
export interface BlenderStatus {
  state: string;
  mode: string;
  version: string | null;
  discovered?: { executable: string; version: string | null; supported?: boolean }[];
  message?: string | null;
  license?: string;
  /** Why Quorvane would not install the engine here; absent when it would. */
  installRefusal?: string | null;
  /** The Blender in use is the managed runtime, not one found on the computer. */
  isManaged?: boolean;
}
export interface ExportSummary {
  assetName: string;
  exportPath: string;
  triangles: number;
  materials: number;
  rigged: boolean;
  recommendedDestination: string;
}
export interface AssetSpec {
  name: string;
  assetType: string;
  style: string;
  surface: string;
  visualFeatures: string[];
  targetPlatform: string;
  polyBudget: string;
  rigRequired: boolean;
  animations: { name: string }[];
}
export interface Asset3dSessionView {
  projectId: string;
  assetId: string;
  request: string;
  stage: string;
  spec: AssetSpec;
  profile: { id: string; name: string; maxTriangles: number };
  versions: AssetVersion[];
  currentVersion: number | null;
  approvedVersion: number | null;
  critique: AssetCritique | null;
  gate: { verdict: "pass" | "pass_with_warnings" | "fail"; checks: GateCheck[] } | null;
  generationMode: "quick" | "guided" | "polished";
  partGraph: { parts: AssetPart[] } | null;
  semanticModifications: Modification[];
  critiqueV2: VisualCritiqueV2 | null;
  robloxReady: RobloxReadyReport | null;
  robloxReadyVersion: number | null;
  memoryUsed: string[];
  log: string[];
  updatedAt: string;
  runtime?: BlenderStatus | null;
  manifest: ExportSummary | null;
}
export interface VisualDiff {
  fromVersion: number;
  toVersion: number;
  partChanges: string[];
  trianglesBefore: number;
  trianglesAfter: number;
  removedParts: string[];
  addedParts: string[];
}
export interface CatalogEntry {
  id: string;
  name: string;
  version: number;
  status: string;
  triangles: number;
  materials: number;
  rigged: boolean;
  animations: string[];
  variantOf: string | null;
}

/** Stage labels; `detected` and `gate_passed` show as they are. */
export const STAGE_LABELS: Record<string, string> = {
  spec_ready: "Spec ready",
  generating: "Generating",
  previewed: "Previewed",
  critiqued: "Critiqued",
  approved: "Approved",
  optimized: "Optimized",
  exported: "Exported",
  failed: "Failed",
  cancelled: "Cancelled",
};

export const PIPELINE: readonly { id: string; label: string; stages: readonly string[] }[] = [
  { id: "prepare", label: "Preparing", stages: ["detected", "spec_ready"] },
  { id: "generate", label: "Generating", stages: ["generating"] },
  { id: "preview", label: "Preview ready", stages: ["previewed", "critiqued", "gate_passed"] },
  { id: "approve", label: "Approved", stages: ["approved", "optimized"] },
  { id: "export", label: "Export ready", stages: ["exported"] },
];

export type StepState = "done" | "active" | "todo" | "failed";

/**
 * The state of each pipeline step. Only a build fails or is cancelled, so a
 * failed or cancelled session shows the generate step failed.
 */
export function pipelineStates(stage: string): StepState[] {
  const failed = stage === "failed" || stage === "cancelled";
  const at = failed ? 1 : PIPELINE.findIndex((s) => s.stages.includes(stage));
  if (at < 0) return PIPELINE.map(() => "todo");
  return PIPELINE.map((_, i) => (i < at ? "done" : i > at ? "todo" : failed ? "failed" : "active"));
}

export const MODES: readonly ["quick" | "guided" | "polished", string][] = [
  ["quick", "Quick — fast preview"],
  ["guided", "Guided — generate & critique"],
  ["polished", "Polished — refine & check"],
];

export const stageTone = (stage: string) => (stage === "exported" ? "success" : stage === "failed" ? "error" : "active");
export const versionTone = (status: string) =>
  status === "approved" || status === "exported" ? "success" : status === "failed" ? "error" : "neutral";
export const gateTone = (verdict: string) =>
  verdict === "pass" ? "success" : verdict === "pass_with_warnings" ? "warning" : "error";
export const readyTone = (verdict: string) => (verdict === "ready" ? "success" : "warning");
export const ratingTone = (rating: string) => (rating === "good" ? "success" : rating === "poor" ? "error" : "warning");
export const catalogTone = (status: string) =>
  status === "roblox_ready" ? "success" : status === "failed" ? "error" : "neutral";
export const engineTone = (state: string) => (state === "not_installed" || state === "error" ? "warning" : "success");
/**
 * What the engine badge says after "3D Engine:": busy while a job runs on it,
 * not installed only when it is not; an engine whose last job failed is still
 * there (the failure is its version's).
 */
export function engineText(status: BlenderStatus): string {
  if (status.state === "not_installed") return translate("not installed");
  if (status.state === "running" || status.state === "busy") return translate("busy");
  return status.version ? `Blender ${status.version}` : translate("ready");
}
/** A raw enumeration value as the view shows it. */
export const spaced = (value: string) => value.replaceAll("_", " ");

// Each asset type: its badge's word, and the name intake gives an asset of
// that type when the request names none of its nouns.
const ASSET_TYPES: Record<string, [string, string]> = {
  model: ["model", "Model"], prop: ["prop", "Prop"], character: ["character", "Character"],
  creature: ["creature", "Creature"], environment: ["environment", "Environment"], weapon: ["weapon", "Weapon"],
  vehicle: ["vehicle", "Vehicle"], building: ["building", "Building"], rig: ["rig", "Rig"],
  animation: ["animation", "Animation"], material: ["material", "Material"], variant: ["variant", "Variant"],
  optimization: ["optimization", "Optimization"], export: ["export", "Export"], generic: ["generic", "Model"],
};
const TYPE_NAMES = new Set(Object.values(ASSET_TYPES).map(([, name]) => name));

/** An asset type in the page's language. */
export function assetTypeLabel(type: string): string {
  const known = ASSET_TYPES[type];
  return known ? translateIn(known[0], "asset type") : spaced(type);
}

/** An asset's name: the one intake made of its type in the page's language, any other as it is. */
export const assetNameText = (name: string) => (TYPE_NAMES.has(name) ? translateIn(name, "asset name") : name);

const VERSION_STATUS: Record<string, string> = {
  draft: "draft", previewed: "previewed", approved: "approved", roblox_ready: "roblox ready", exported: "exported",
  failed: "failed", interrupted: "interrupted",
};
// A catalogue entry's status and an Asset Bank asset's.
const ASSET_STATUS: Record<string, string> = {
  draft: "draft", approved: "approved", ready: "ready", roblox_ready: "roblox ready", exported: "exported",
  failed: "failed", archived: "archived",
};
const RATINGS: Record<string, string> = { good: "good", warning: "warning", poor: "poor" };
// The Blender worker's progress lines that are words of ours; the others
// (operations, skipped steps, errors) name what the model holds.
const JOB_LINES: Record<string, string> = { "rendering preview": "rendering preview", exporting: "exporting" };

const labelIn = (table: Record<string, string>, context: string) => (value: string) =>
  Object.prototype.hasOwnProperty.call(table, value) ? translateIn(table[value], context) : spaced(value);

/** A version's status in the page's language. */
export const versionStatusLabel = labelIn(VERSION_STATUS, "version");
/** A catalogue entry's or an Asset Bank asset's status in the page's language. */
export const assetStatusLabel = labelIn(ASSET_STATUS, "asset");
/** A critique's rating in the page's language. */
export const ratingLabel = labelIn(RATINGS, "rating");
/** A line of a 3D job's progress in the page's language; one not of ours as it came. */
export const jobLineText = (line: string) =>
  Object.prototype.hasOwnProperty.call(JOB_LINES, line) ? translateIn(JOB_LINES[line], "3D job") : line;

// The 3D engine's status as the backend words it: where its Blender comes
// from, its licence notes, and the Roblox budget profiles' names.
const ENGINE_MODES: Record<string, string> = { managed: "managed", existing: "existing" };
/** Where the Blender in use comes from, in the page's language. */
export const engineModeLabel = labelIn(ENGINE_MODES, "3D engine");
export const ENGINE_NOTES = [
  "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source.",
  "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source; it manages a separate runtime install.",
  "The Quorvane 3D Engine is not installed yet.",
];
/** A note of the 3D engine's status (its licence, why it is not ready) in the page's language; any other as it came. */
export const engineNoteText = (note: string) => (ENGINE_NOTES.includes(note) ? translate(note) : note);
export const PROFILE_NAMES = ["Roblox Mobile", "Roblox Desktop", "Roblox Cross-platform"];
/** A Roblox budget profile's name in the page's language. */
export const profileNameText = (name: string) => (PROFILE_NAMES.includes(name) ? translate(name) : name);
// The spec's style and surface as intake writes them when nothing replaces
// them; a direction's own words are shown as they are.
export const SPEC_DEFAULTS = ["Low-poly, stylized, Roblox-readable", "stylized", "woven textile"];
/** A spec's style or surface in the page's language when it is intake's own. */
export const specText = (text: string) => (SPEC_DEFAULTS.includes(text) ? translate(text) : text);
const BUDGETS: Record<string, string> = { low: "low", medium: "medium", high: "high" };
/** A spec's budget level in the page's language. */
export const budgetLabel = labelIn(BUDGETS, "budget");

// The session log's lines, English as the backend writes them, with the
// template each is said in; numbers and notes kept as they came.
const LOG_FORMS: SaidForm[] = [
  [/^Version (\d+): (\d+) triangles, (\d+) material\(s\)$/, "Version {n}: {triangles} triangles, {materials} material(s)",
    ["n", "triangles", "materials"], ["materials", "Version {n}: {triangles} triangles, {materials} material"]],
  [/^Version (\d+) failed: ([\s\S]+)$/, "Version {n} failed: {error}", ["n", "error"]],
  [/^Edit taken back after the failed build: ([\s\S]+)$/, "Edit taken back after the failed build: {note}", ["note"]],
];

/** A line of the session's log in the page's language: the fixed ones and the known forms; any other as it came. */
export function sessionLogText(line: string): string {
  return sayByForm(line, LOG_FORMS) ?? translate(line);
}

/** The status words this view says in a context of their own, as "text|context" keys. */
export const THREED_QUALIFIED_TEXTS: string[] = [
  ...Object.values(ASSET_TYPES).flatMap(([word, name]) => [`${word}|asset type`, `${name}|asset name`]),
  ...Object.values(VERSION_STATUS).map((s) => `${s}|version`),
  ...Object.values(ASSET_STATUS).map((s) => `${s}|asset`),
  ...Object.values(RATINGS).map((s) => `${s}|rating`),
  ...Object.values(JOB_LINES).map((s) => `${s}|3D job`),
  ...Object.values(ENGINE_MODES).map((s) => `${s}|3D engine`),
  ...Object.values(BUDGETS).map((s) => `${s}|budget`),
];

// The quality gate's details, English as the backend writes them, with the
// template each is said in (and said for a count of one); numbers and names
// kept as they came.
const GATE_DETAILS: SaidForm[] = [
  [/^(\d+) object\(s\), (\d+) triangle\(s\)$/, "{objects} object(s), {triangles} triangle(s)", ["objects", "triangles"],
    ["objects", "{objects} object, {triangles} triangle(s)"]],
  [/^(\d+) triangle\(s\), (.+) recommends ≤ (\d+)$/, "{triangles} triangle(s), {profile} recommends ≤ {max}", ["triangles", "profile", "max"]],
  [/^(\d+) material\(s\), ≤ (\d+) recommended$/, "{materials} material(s), ≤ {max} recommended", ["materials", "max"],
    ["materials", "{materials} material, ≤ {max} recommended"]],
  [/^duplicate object id '(.+)'$/, "duplicate object id '{id}'", ["id"]],
  [/^(\d+) stable id\(s\)$/, "{n} stable id(s)", ["n"], ["n", "{n} stable id"]],
  [/^(\d+) of (\d+) animation\(s\) present$/, "{present} of {wanted} animation(s) present", ["present", "wanted"],
    ["wanted", "{present} of {wanted} animation present"]],
  [/^(\d+) export\(s\) verified$/, "{n} export(s) verified", ["n"], ["n", "{n} export verified"]],
  [/^export format (.+)$/, "export format {format}", ["format"]],
];

/** A gate check's line in the page's language: "✓ valid geometry — 1 object, 12 triangle(s)". */
export function gateCheckText(c: { name: string; passed: boolean; warning: boolean; detail: string }): string {
  const detail = sayByForm(c.detail, GATE_DETAILS) ?? translate(c.detail);
  return `${c.passed ? (c.warning ? "△" : "✓") : "✕"} ${translate(spaced(c.name))} — ${detail}`;
}

/** The templates of the session log's and the gate's lines, for the dictionary check. */
export const THREED_FORM_TEXTS: string[] = [...formTemplates(LOG_FORMS), ...formTemplates(GATE_DETAILS)];

/** The selected version, else the current one; none when the session lists neither. */
export function shownVersion(session: Asset3dSessionView | null, selected: number | null): AssetVersion | null {
  if (!session) return null;
  const wanted = selected ?? session.currentVersion;
  if (wanted == null) return null;
  return session.versions.find((v) => v.version === wanted) ?? null;
}

export interface Controls {
  free: boolean;
  critique: boolean;
  optimize: boolean;
  ready: boolean;
  refineBox: boolean;
  refine: boolean;
  approve: boolean;
  bank: boolean;
  export: boolean;
}

/**
 * Which controls are open. Critique, the Roblox check and approval act on
 * the current version, so they stay closed while an older one is shown.
 */
export function controls(session: Asset3dSessionView, shown: AssetVersion | null, busy: boolean, refineText: string): Controls {
  const some = !busy && shown !== null;
  const current = some && shown!.version === session.currentVersion;
  const approved = !busy && session.approvedVersion != null;
  return {
    free: !busy,
    critique: current,
    optimize: some,
    ready: current,
    refineBox: some,
    refine: some && refineText.trim() !== "",
    approve: current && session.gate?.verdict !== "fail" && shown!.status !== "failed",
    bank: approved,
    export: approved,
  };
}

export interface PartNode {
  part: AssetPart;
  depth: number;
}

/** The parts in tree order: roots are parts without a parent the graph knows. */
export function partTree(parts: AssetPart[]): PartNode[] {
  const ids = new Set(parts.map((p) => p.qvObjectId));
  const out: PartNode[] = [];
  const seen = new Set<string>();
  const walk = (part: AssetPart, depth: number) => {
    if (seen.has(part.qvObjectId)) return;
    seen.add(part.qvObjectId);
    out.push({ part, depth });
    for (const child of parts) if (child.parent === part.qvObjectId) walk(child, depth + 1);
  };
  for (const p of parts) if (p.parent == null || !ids.has(p.parent)) walk(p, 0);
  return out;
}

/** The refine box after a part was picked: filled only when it holds nothing yet. */
export function refineAfterPick(text: string, part: string, fill: (part: string) => string): string {
  return text.trim() === "" ? fill(part.replaceAll("_", " ")) : text;
}

/** The model file of a version: its first export ending in ".glb". */
export const modelPath = (v: AssetVersion) => v.exportPaths.find((p) => p.endsWith(".glb")) ?? null;

/** The last component of a path, split at either separator. */
export const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function dimensionsText(v: AssetVersion): string {
  if (!v.dimensions) return "—";
  return v.dimensions.map((d) => (d == null ? "—" : decimal(d, 2))).join(" × ");
}

/** The progress lines with one more: the last 40 and the new one. */
export const withLine = (lines: string[], line: string) => [...lines.slice(-40), line];

export const versionKey = (v: AssetVersion) => `${v.assetId}:${v.version}`;

const UNREADABLE_SESSION = /^The 3D session file (.+) could not be read; it is set aside when a new asset is started\.$/;
const UNREADABLE_CATALOGUE = /^The 3D catalogue file (.+) could not be read; it is set aside when the catalogue is next saved\.$/;

/** The one-line notice for a session or catalogue file that does not read, from
 * the message of the command that found it; null for any other message. */
export function unreadableFileNotice(message: string): string | null {
  const session = UNREADABLE_SESSION.exec(message);
  if (session) {
    return translate("The 3D session file {file} could not be read; it is set aside when a new asset is started.", {
      file: session[1],
    });
  }
  const catalogue = UNREADABLE_CATALOGUE.exec(message);
  if (catalogue) {
    return translate("The 3D catalogue file {file} could not be read; it is set aside when the catalogue is next saved.", {
      file: catalogue[1],
    });
  }
  return null;
}
