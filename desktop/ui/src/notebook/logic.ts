// What the Notebook view works out from its lists: the filtered and ordered
// notes and memories, the tag field, and the export's file name.
import type { MemoryCategory, MemoryEntry, Note, NotebookSection } from "../lib/records";

export const NOTEBOOK_SECTIONS: [NotebookSection, string][] = [
  ["ideas", "Ideas"],
  ["game_design", "Game Design"],
  ["architecture", "Architecture"],
  ["ui", "UI"],
  ["gameplay", "Gameplay"],
  ["optimization", "Optimization"],
  ["lessons_learned", "Lessons Learned"],
  ["reusable", "Reusable"],
  ["bugs", "Bugs / Known Issues"],
  ["references", "References"],
];

export type SectionFilter = "all" | "pinned" | NotebookSection;

export const sectionLabel = (s: NotebookSection): string => NOTEBOOK_SECTIONS.find(([v]) => v === s)?.[1] ?? s;

const byPinThenNewest = <T>(pinned: (t: T) => boolean, updated: (t: T) => string) => (a: T, b: T) =>
  Number(pinned(b)) - Number(pinned(a)) || (updated(a) < updated(b) ? 1 : updated(a) > updated(b) ? -1 : 0);

const matches = (needle: string, texts: string[], tags: string[]) =>
  !needle || texts.some((t) => t.toLowerCase().includes(needle)) || tags.some((t) => t.toLowerCase().includes(needle));

export function visibleNotes(notes: Note[], filter: SectionFilter, search: string, showArchived: boolean): Note[] {
  const needle = search.trim().toLowerCase();
  return notes
    .filter((n) => showArchived || !n.archived)
    .filter((n) => filter === "all" || (filter === "pinned" ? n.pinned : n.section === filter))
    .filter((n) => matches(needle, [n.title, n.body], n.tags))
    .sort(byPinThenNewest((n: Note) => n.pinned, (n) => n.updatedAt));
}

export function visibleMemories(
  memories: MemoryEntry[], category: "all" | MemoryCategory, search: string, showArchived: boolean,
): { project: MemoryEntry[]; user: MemoryEntry[] } {
  const needle = search.trim().toLowerCase();
  const kept = memories
    .filter((m) => showArchived || !m.archived)
    .filter((m) => category === "all" || m.category === category)
    .filter((m) => matches(needle, [m.title, m.summary], m.tags))
    .sort(byPinThenNewest((m: MemoryEntry) => m.userPinned, (m) => m.updatedAt));
  return { project: kept.filter((m) => m.scope === "project"), user: kept.filter((m) => m.scope === "user") };
}

/** The tag field's text split at commas, pieces trimmed, empty ones dropped. */
export const splitTags = (text: string): string[] => text.split(",").map((t) => t.trim()).filter(Boolean);

/** "My  Cool Game" → "my-cool-game-memory.json". */
export const exportFileName = (projectName: string): string =>
  `${projectName.replace(/\s+/g, "-").toLowerCase()}-memory.json`;
