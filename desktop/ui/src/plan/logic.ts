// The Plan tab's small rules: badge tones, the planning badge, the scope
// lanes and how a work item's executor reads. Texts are English keys.
import type {
  Burden, CriticVerdict, GamePlan, LoopStrength, PlannedSystem, PlanningMode, Priority, ProjectWorkPlan, ScopePressure,
  WorkItem,
} from "../lib/records";

export const PLAN_TABS = [
  ["overview", "Overview"], ["systems", "Systems"], ["scope", "Scope"], ["build", "The work"], ["advanced", "Advanced"],
] as const;
export type PlanTabId = (typeof PLAN_TABS)[number][0];

export const PRIORITY_TONE: Record<Priority, string> = { core: "active", important: "success", later: "neutral", optional: "neutral" };
export const STRENGTH_TONE: Record<LoopStrength, string> = {
  strong: "success", workable: "neutral", weak: "warning", incomplete: "warning",
};
export const PRESSURE_TONE: Record<ScopePressure, string> = { low: "success", medium: "neutral", high: "warning", extreme: "warning" };
export const BURDEN_TONE: Record<Burden, string> = { low: "success", medium: "neutral", high: "warning" };
export const VERDICT_CLASS: Record<CriticVerdict, "good" | "major" | "minor"> = {
  good: "good", significant_concern: "major", concern: "minor",
};

export interface PlanningBadge {
  label: string;
  tone: string;
  tooltip?: string;
}

/** The badge by the game's name; a plan that does not say how it was made counts as basic. */
export function planningBadge(mode: PlanningMode | null | undefined): PlanningBadge {
  if (mode === "model_assisted") return { label: "Read from your idea, model-assisted", tone: "neutral" };
  if (mode === "semantic") return { label: "Read from your idea", tone: "neutral" };
  return {
    label: "Basic planning",
    tone: "warning",
    tooltip:
      "Quorvane did not recognise an action in your idea, so this is based on similar games. Editing the loop will improve everything below it.",
  };
}

/** Now (core), next (important), later (later and optional, then what the first version leaves out). */
export function scopeLanes(plan: GamePlan): { now: string[]; next: string[]; later: string[] } {
  const labels = (keep: (s: PlannedSystem) => boolean) => plan.systems.systems.filter(keep).map((s) => s.label);
  return {
    now: labels((s) => s.priority === "core"),
    next: labels((s) => s.priority === "important"),
    later: [...labels((s) => s.priority === "later" || s.priority === "optional"), ...plan.mvp.later],
  };
}

/** The systems a system waits for in the plan's dependency edges, as words. */
export function needsFirst(plan: GamePlan, system: PlannedSystem): string[] {
  return plan.dependencies.edges.filter((e) => e.system === system.kind).map((e) => e.dependsOn.replace(/_/g, " "));
}

/** The first implication that says something; a model's novelty comes with an empty one. */
export function firstImplication(plan: GamePlan): string {
  return plan.concept?.novelty.implications.find((i) => i.trim() !== "") ?? "";
}

/** A milestone's items in the milestone's order; ids the plan does not hold are left out. */
export function milestoneItems(work: ProjectWorkPlan, itemIds: string[]): WorkItem[] {
  const byId = new Map(work.items.map((i) => [i.id, i]));
  return itemIds.flatMap((id) => byId.get(id) ?? []);
}

/** The first version's content range, "3–5". */
export const rangeText = ([from, to]: [number, number]) => `${from}–${to}`;
