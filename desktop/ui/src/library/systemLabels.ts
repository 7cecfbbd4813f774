// The words the Systems and Foundation views put on the library's values:
// system types, statuses and integration states, and the reuse, fit,
// change-layer and risk labels with their badge tones. Every label is a
// literal here so that the French dictionary can be checked against it.
// These type labels are the page's own; the backend's search and categories
// keep theirs.
import { translateIn } from "../i18n";
import type {
  ChangeLayer, CompatibilityResult, Disposition, IntegrationState, SystemStatus, SystemType,
} from "../lib/records";

export type Tone = "neutral" | "success" | "accent" | "warning" | "error";
export interface Labelled {
  label: string;
  tone: Tone;
}


// Looked up in the "system" context first: some of these English words are
// translated otherwise elsewhere in the app.
export function systemTypeLabel(type: SystemType | string): string {
  switch (type) {
    case "inventory": return translateIn("Inventory", "system");
    case "saving": return translateIn("Saving", "system");
    case "quests": return translateIn("Quests", "system");
    case "shop": return translateIn("Shop", "system");
    case "combat": return translateIn("Combat", "system");
    case "npc_ai": return translateIn("NPC behaviour", "system");
    case "interaction": return translateIn("Interaction", "system");
    case "movement": return translateIn("Movement", "system");
    case "sprint": return translateIn("Sprint", "system");
    case "crafting": return translateIn("Crafting", "system");
    case "equipment": return translateIn("Equipment", "system");
    case "dialogue": return translateIn("Dialogue", "system");
    case "rewards": return translateIn("Rewards", "system");
    case "daily_reward": return translateIn("Daily reward", "system");
    case "leaderboard": return translateIn("Leaderboard", "system");
    case "match_system": return translateIn("Matches", "system");
    case "round_system": return translateIn("Rounds", "system");
    case "player_data": return translateIn("Player data", "system");
    case "notifications": return translateIn("Notifications", "system");
    case "ui_framework": return translateIn("UI framework", "system");
    default: return translateIn("Other", "system");
  }
}

export function statusLabel(status: SystemStatus | string): Labelled {
  switch (status) {
    case "validated": return { label: translateIn("Validated", "system"), tone: "success" };
    case "recommended": return { label: translateIn("Recommended", "system"), tone: "accent" };
    case "deprecated": return { label: translateIn("Deprecated", "system"), tone: "neutral" };
    case "broken": return { label: translateIn("Broken", "system"), tone: "error" };
    default: return { label: translateIn("Draft", "system"), tone: "neutral" };
  }
}

export function integrationLabel(state: IntegrationState | string): string {
  switch (state) {
    case "integrated_unvalidated": return translateIn("Integrated — not yet proven here", "system");
    case "validated": return translateIn("Validated here", "system");
    default: return translateIn("Not integrated", "system");
  }
}

export interface DispositionLabel extends Labelled {
  /** The one sentence the badge's hover title gives. */
  explanation: string;
}

export function dispositionLabel(d: Disposition | string): DispositionLabel {
  switch (d) {
    case "reuse":
      return { label: translateIn("READY", "system"), tone: "success",
        explanation: translateIn("A system you already validated fits this as it is.", "system") };
    case "adapt":
      return { label: translateIn("ADAPT", "system"), tone: "warning",
        explanation: translateIn("A system you already validated fits, with some changes.", "system") };
    case "create_new":
      return { label: translateIn("NEW", "system"), tone: "accent",
        explanation: translateIn("Nothing in your library covers this, so it gets built.", "system") };
    default:
      return { label: translateIn("LATER", "system"), tone: "neutral",
        explanation: translateIn("Not part of the first playable. It can wait.", "system") };
  }
}

export function compatibilityLabel(r: CompatibilityResult | string): Labelled {
  switch (r) {
    case "compatible": return { label: translateIn("READY", "system"), tone: "success" };
    case "compatible_with_changes": return { label: translateIn("ADAPT", "system"), tone: "warning" };
    case "conflict": return { label: translateIn("CONFLICT", "system"), tone: "error" };
    default: return { label: translateIn("UNKNOWN", "system"), tone: "neutral" };
  }
}

export function layerLabel(layer: ChangeLayer | string): string {
  switch (layer) {
    case "configuration": return translateIn("Configuration", "system");
    case "binding": return translateIn("Wiring", "system");
    case "naming": return translateIn("Naming", "system");
    case "contract": return translateIn("Contract", "system");
    case "source": return translateIn("Code", "system");
    default: return translateIn("Interface", "system");
  }
}

export function riskLabel(risk: string): Labelled {
  switch (risk) {
    case "high": return { label: translateIn("High", "system"), tone: "error" };
    case "medium": return { label: translateIn("Medium", "system"), tone: "warning" };
    default: return { label: translateIn("Low", "system"), tone: "success" };
  }
}
