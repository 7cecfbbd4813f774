// The blueprint's sections as the view shows them: their order, labels and
// the entry names it suggests for each.
import type { BlueprintSection } from "../lib/records";

export interface SectionInfo {
  id: BlueprintSection;
  label: string;
  suggested: string[];
}

export const SECTIONS: SectionInfo[] = [
  { id: "overview", label: "Overview", suggested: ["Game type", "Short description"] },
  { id: "core_design", label: "Design", suggested: ["Core fantasy", "Core loop", "Progression", "Player goals"] },
  {
    id: "systems", label: "Systems",
    suggested: ["Movement", "Combat", "Inventory", "Progression", "Quests", "AI", "Saving", "UI", "Networking", "Monetization"],
  },
  {
    id: "technical_architecture", label: "Architecture",
    suggested: ["Important services/modules", "Client/server boundaries", "Key dependencies", "Project conventions"],
  },
  { id: "art_direction", label: "Art", suggested: ["Visual style", "UI style", "Model style", "Animation principles"] },
  { id: "performance", label: "Performance", suggested: ["Target platform", "Known budgets", "Optimization rules"] },
  { id: "roadmap", label: "Roadmap", suggested: ["Completed", "Active", "Planned"] },
  { id: "known_issues", label: "Known issues", suggested: [] },
];

/** The lines of a text box: split at line breaks, trimmed, empty ones dropped. */
export function boxLines(text: string): string[] {
  return text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
}

/** The suggested names that no entry's key equals, ignoring case. */
export function openSuggestions(section: SectionInfo, keys: string[]): string[] {
  const taken = new Set(keys.map((k) => k.toLowerCase()));
  return section.suggested.filter((s) => !taken.has(s.toLowerCase()));
}
