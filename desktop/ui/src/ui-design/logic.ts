// The UI Design tab's derived values: labels, the approval rule, which
// buttons are open, the console lines of a run, the result lines and the
// approximate preview's geometry. Pure, so the view, the controller and the
// tests share them.
import { translate, translateIn } from "../i18n";
import { historyNoteText } from "../lib/backendSaid";
import { dateTime } from "../lib/format";
import {
  agentTaskStatusLabel, appendLine as appendTeamLine, eventLine as teamEventLine, type ConsoleLine, type LineKind,
} from "../team/logic";
import type { BridgeStatus } from "../lib/handRecords";
import type {
  AgentEvent, PreviewBox, UiDesignSession, UiDesignStage, UiGenerationMode, UISpec, UIStyleTokens, VisualIdentity,
  ComponentType, ComponentRecommendation, ModelRecommendation,
} from "../lib/records";

export type UiRole = "designer" | "implementer" | "critic";
export const ROLES: UiRole[] = ["designer", "implementer", "critic"];

/** The bridge status with the GUI inspection and preview fields this tab reads. */
export type UiBridge = BridgeStatus & {
  guiPending?: boolean;
  guiCapturedAt?: string | null;
  guiNodeCount?: number | null;
  uiPreviewContainer?: string | null;
};

export interface UIComponent {
  id: string;
  name: string;
  componentType: ComponentType;
  assetKind: string;
  visualStyle: string;
  properties: Record<string, string>;
  sourceProject: string;
  origin: string;
  usageCount: number;
  reusable: boolean;
  sourcePath: string | null;
  createdAt: string;
}

/** What every UI design command answers. */
export type UiDesignView = UiDesignSession & {
  identity: VisualIdentity;
  tokens: UIStyleTokens;
  hasProjectStyle: boolean;
  uiDiff: string[];
  vision: ModelRecommendation | null;
  components: UIComponent[];
  recommendations: ComponentRecommendation[];
};

export const STAGE_LABELS: Record<UiDesignStage, string> = {
  detected: "Detected", spec_proposed: "Design proposed", spec_approved: "Design approved", implemented: "Implemented",
  previewed: "Previewed", critiqued: "Critiqued", gate_passed: "Quality gate passed",
  changeset_proposed: "ChangeSet proposed", applied: "Applied", cancelled: "Cancelled",
};

export const MODE_DESCRIPTIONS: Record<UiGenerationMode, string> = {
  quick: "Quick: design and implementation in one pass, no design approval, no critique.",
  guided: "Guided: design first, you approve, then implementation, critique and quality gate.",
  polished: "Polished: guided plus automatic refinement rounds (max 2) when the critic is not satisfied.",
};
export const MODE_NAMES: Record<UiGenerationMode, string> = { quick: "Quick", guided: "Guided", polished: "Polished" };

/** Console messages name the agent; console buttons use the short label. */
export const ROLE_LABELS: Record<UiRole, string> = {
  designer: "UI Designer", implementer: "UI Implementer", critic: "Visual Critic",
};
export const ROLE_SHORT: Record<UiRole, string> = { designer: "Designer", implementer: "Implementer", critic: "Critic" };

export type StageTone = "neutral" | "success" | "active";
export function stageTone(stage: UiDesignStage): StageTone {
  return stage === "cancelled" ? "neutral" : stage === "applied" ? "success" : "active";
}

/** Approval is needed unless the mode is quick or approval is skipped, and only from task class 2. */
export function needsApproval(s: UiDesignSession, skipDesignApproval: boolean): boolean {
  if (s.mode === "quick" || skipDesignApproval) return false;
  return s.taskClass >= 2;
}

export interface Gates {
  approve: boolean;
  implement: boolean;
  critique: boolean;
  refine: boolean;
  propose: boolean;
}

/** Which of the session's actions are open now. */
export function gates(
  s: UiDesignSession, o: { skipDesignApproval: boolean; visualCritic: boolean; busy: boolean; running: boolean; refinement: string },
): Gates {
  const idle = !o.busy && !o.running;
  const open = s.stage !== "cancelled";
  const approval = needsApproval(s, o.skipDesignApproval);
  const hasChanges = s.changes.length > 0;
  return {
    approve: !!s.spec && !s.designApproved && approval && open,
    implement: !!s.spec && (s.designApproved || !approval) && idle && open,
    critique: hasChanges && idle && o.visualCritic,
    refine: o.refinement.trim() !== "" && idle && open,
    propose: hasChanges && !!s.gate && s.gate.verdict !== "fail" && !s.changesetId && idle,
  };
}

export type { ConsoleLine, LineKind };
export const CONSOLE_KEEP = 300;

/** A stream right after a stream joins it; otherwise the last 300 lines are kept and the new one added. */
export function appendLine(lines: ConsoleLine[], kind: LineKind, text: string): ConsoleLine[] {
  return appendTeamLine(lines, kind, text, CONSOLE_KEEP);
}

/** The console line of one run message; null for the messages the console leaves out. */
export function eventLine(role: UiRole, e: AgentEvent): [LineKind, string] | null {
  const label = translate(ROLE_LABELS[role]);
  if (e.type === "intelligence") {
    const i = e.intelligence;
    let text = `${i.requestedModel.modelId} (${i.selection})`;
    if (i.memoriesUsed.length > 0) text += translate(" · using {n} memories", { n: i.memoriesUsed.length });
    return ["event", text];
  }
  if (e.type === "finished") {
    const t = e.task;
    return ["event", `${label} ${agentTaskStatusLabel(t.status, "agent")}${t.error ? ` · ${t.error}` : ""}`];
  }
  // The start, the streamed text and the notices read as in the team's consoles.
  return e.type === "started" || e.type === "delta" || e.type === "notice" ? teamEventLine(label, e, "agent") : null;
}

/** The log line after a run of the role. */
export function resultLine(role: UiRole, v: UiDesignView): string {
  if (role === "designer") {
    const name = v.spec?.screenName ?? "";
    const n = v.spec?.sections.length ?? 0;
    return translateIn("Design proposed: {name} · {n} section(s)", n === 1 ? "one section" : "sections", { name, n }) +
      (v.designApproved ? translate(" (auto-approved)") : translate(" — approval required"));
  }
  if (role === "implementer") {
    const verdict = v.gate ? verdictLabel(v.gate.verdict) : "n/a";
    let text = translate("Implementation: {n} GUI change(s) · gate {verdict}", { n: v.changes.length, verdict });
    if (v.changeProblems.length > 0) text += translate(" · {n} dropped", { n: v.changeProblems.length });
    return text;
  }
  const status = v.critique ? ratingLabel(v.critique.overallStatus) : "n/a";
  return translate("Critique: {status} · {n} issue(s)", { status, n: v.critique?.issues.length ?? 0 });
}

// The rules and notes a spec starts with when Quorvane's template (or the
// offline demo) writes it; a designer's own words show as they came.
const SPEC_TEXTS = [
  "Collapse the right panel into a modal on narrow screens", "Use UDim2 scale sizing with UIAspectRatioConstraint for cards",
  "No hover-only interactions; every action reachable by tap", "Scale panels with UIScale for large resolutions",
  "Keyboard and mouse: every action has a binding", "Respect GuiService:GetGuiInset() and device safe areas",
  "Keep controls out of the bottom 5% on phones", "Text contrast \u2265 4.5:1 on panels; states not shown by color only.",
  "Text contrast at least 4.5:1; selected state not shown by color only (outline + label).",
  "Details panel becomes a modal on narrow screens; scale sizing with UIAspectRatioConstraint",
  "Panels scale with UIScale on large resolutions", "Respect GuiService:GetGuiInset()", "Scale with the HUD safe area on phones",
  "Details panel becomes a modal on phones",
];

/** A spec's rule or note in the page's language when it is one Quorvane wrote; any other as it came. */
export const specText = (text: string) => (SPEC_TEXTS.includes(text) ? translate(text) : text);

/** The texts this view translates from its tables, for the dictionary's check. */
export const UI_DESIGN_TABLED_TEXTS = [...SPEC_TEXTS];

/** The texts this view says in a context of their own, as "text|context" keys. */
// What each step of a session is called in its history, by the backend's action.
const HISTORY_ACTIONS: Record<string, string> = {
  detected: "detected", spec: "spec", refinement: "refinement", design_approved: "design approved",
  design_auto_approved: "design approved automatically", implemented: "implemented", critiqued: "critiqued",
  changeset_proposed: "ChangeSet proposed", applied: "applied", quality_gate: "quality gate", run_prepared: "run prepared",
  cancelled: "cancelled", screenshot: "screenshot", preview: "preview",
};

/** One line of a session's history: when, the step by its name (never the backend's action id), and what it noted. */
export function historyLine(e: { at: string; action: string; note: string }): string {
  const action = Object.prototype.hasOwnProperty.call(HISTORY_ACTIONS, e.action)
    ? translateIn(HISTORY_ACTIONS[e.action], "ui history")
    : e.action.replace(/_/g, " ");
  return `${dateTime(e.at)} · ${action} — ${historyNoteText(e.note)}`;
}

export const UI_DESIGN_QUALIFIED_TEXTS = [
  ...["one section", "sections"].map((c) => `Design proposed: {name} · {n} section(s)|${c}`),
  ...Object.values(HISTORY_ACTIONS).map((a) => `${a}|ui history`),
];

/** The name the start message gives the screen. */
export function screenName(v: UiDesignSession): string {
  return v.spec?.screenName ?? v.profile.screenType ?? "screen";
}

/** Preview scale: never above 1, 640 px wide at most. */
/** The preview's scale: 640 px wide at most, and no wider than the room its column has (0: not measured). */
export function previewScale(viewportWidth: number, room = 0): number {
  const widest = room > 0 ? Math.min(640, room) : 640;
  return viewportWidth > 0 ? Math.min(1, widest / viewportWidth) : 1;
}

export interface DrawnBox {
  left: number;
  top: number;
  width: number;
  height: number;
  fontSize: number;
  label: string;
}
/** `holdsComponents`: a section's own name would be drawn under its first component's text, so it is left out. */
export function drawnBox(b: PreviewBox, scale: number, holdsComponents = false): DrawnBox {
  return {
    left: b.x * scale,
    top: b.y * scale,
    width: Math.max(2, b.w * scale),
    height: Math.max(2, b.h * scale),
    fontSize: Math.max(8, (b.textSize ?? 12) * scale),
    label: b.text ?? (b.depth <= 1 && !holdsComponents ? b.name : ""),
  };
}

/**
 * A palette's colour text as CSS, read as the critique reads it (trimmed,
 * without its leading "#", exactly six hexadecimal digits), else undefined:
 * the preview draws what the critique judges.
 */
export function paletteColour(text: string | null | undefined): string | undefined {
  const digits = (text ?? "").trim().replace(/^#+/, "");
  return /^[0-9a-fA-F]{6}$/.test(digits) ? `#${digits}` : undefined;
}

/** The paths of the sections that have a component drawn inside them. */
export function sectionsWithComponents(boxes: PreviewBox[]): Set<string> {
  const out = new Set<string>();
  for (const b of boxes) {
    const dot = b.path.lastIndexOf(".");
    if (b.depth >= 2 && b.w > 0 && b.h > 0 && dot > 0) out.add(b.path.slice(0, dot));
  }
  return out;
}

/** The path a layer selects: the first matching preview box, else a path of names. */
export function sectionPath(boxes: PreviewBox[], section: string): string {
  return boxes.find((b) => b.name === section && b.depth === 1)?.path ?? section;
}
export function componentPath(boxes: PreviewBox[], section: string, component: string): string {
  return boxes.find((b) => b.name === component && b.path.includes(`.${section}.`))?.path ?? `${section}.${component}`;
}

/** At most 40 diff lines, and how many are left out. */
export function diffShown(lines: string[]): { shown: string[]; more: number } {
  return { shown: lines.slice(0, 40), more: Math.max(0, lines.length - 40) };
}

export function gateTone(verdict: string): "error" | "warning" | "success" {
  return verdict === "fail" ? "error" : verdict === "pass_with_warnings" ? "warning" : "success";
}
export function checkMark(c: { passed: boolean; warning: boolean }): string {
  return !c.passed ? "✕" : c.warning ? "△" : "✓";
}
export function ratingTone(r: string): "success" | "warning" | "error" {
  return r === "good" ? "success" : r === "warning" ? "warning" : "error";
}

const RATINGS: Record<string, string> = { good: "good", warning: "warning", poor: "poor" };
/** A critique's rating in the page's language. */
export const ratingLabel = (r: string) =>
  Object.prototype.hasOwnProperty.call(RATINGS, r) ? translateIn(RATINGS[r], "rating") : r;
/** A quality gate's verdict in the page's language. */
export const verdictLabel = (verdict: string) => translate(verdict.replaceAll("_", " "));

export function fileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/** Whether the visual identity has nothing the Style tab would show. */
export function identityUnset(i: VisualIdentity): boolean {
  return i.primaryColors.length === 0 && !i.panelStyle && !i.buttonStyle && !i.targetMood && !i.typographyStyle &&
    !i.visualDensity;
}

/** The screen design's components, sections in order, for the "save as reusable" choice. */
export function specComponents(spec: UISpec | null): { name: string; className: string }[] {
  return spec ? spec.sections.flatMap((s) => s.components.map((c) => ({ name: c.name, className: c.className }))) : [];
}

/** The input of `asset_bank_create` for a library component. */
export function assetBankInput(c: UIComponent, projectId: string, tokens: UIStyleTokens | null) {
  const type = c.componentType.replaceAll("_", " ");
  return {
    name: c.name,
    assetType: "ui_component",
    projectId,
    sourceProjectId: projectId,
    sourceType: "quorvane_generated",
    description: `${type} · ${c.visualStyle || "no style"}`,
    tags: [c.componentType, c.visualStyle].filter((t) => t !== ""),
    engineTargets: ["roblox"],
    status: "approved",
    metadata: {
      componentType: c.componentType, assetKind: c.assetKind, visualStyle: c.visualStyle, properties: c.properties,
      sourcePath: c.sourcePath, styleTokens: tokens ?? null,
    },
  };
}
