// The command palette's entries and how a query picks and orders them.
import { TABS, type TabId } from "./tabs";

export interface PaletteEntry {
  id: string;
  group: string;
  label: string;
  keywords?: string;
  hint?: string;
  /** Other names the entry goes by where the page shows them (a tab's own name). */
  names?: string[];
  run: () => void;
  disabled?: boolean;
}

export interface PaletteContext {
  simple: boolean;
  panelsHidden: boolean;
  canUndo: boolean;
  running: boolean;
  robloxEngine: boolean;
  /** The file the file tab shows, which the search finds by the name its tab shows. */
  openFile?: string | null;
  openTab: (tab: TabId) => void;
  openAgentSettings: () => void;
  undo: () => void;
  reconnectStudio: () => void;
  syncStudio: () => void;
  openStudioDrawer: () => void;
  toggleView: () => void;
  togglePanels: () => void;
  openSettings: () => void;
  newProject: () => void;
  home: () => void;
}

// Texts are English keys; the palette translates them when it draws and matches.
export function paletteEntries(c: PaletteContext): PaletteEntry[] {
  const goTo = TABS.flatMap((t) => t.palette.map((p) => ({ ...p, tab: t.id, tabName: t.label })))
    .sort((a, b) => a.order - b.order)
    .map(({ id, label, keywords, hint, tab, tabName }): PaletteEntry => ({
      id, group: "Go to", label, keywords, hint, names: tabName === label ? undefined : [tabName], run: () => c.openTab(tab),
    }));
  const fileName = c.openFile ? c.openFile.split("/").pop() || c.openFile : null;
  return [
    ...goTo,
    { id: "go-file", group: "Go to", label: "File", names: fileName ? [fileName] : undefined, run: () => c.openTab("file"), disabled: !fileName },
    { id: "agent-settings", group: "Agent", label: "Agent settings", hint: "model, role, permissions", run: c.openAgentSettings },
    { id: "agent-undo", group: "Agent", label: "Undo the last applied change", keywords: "revert rollback", run: c.undo, disabled: !c.canUndo || c.running },
    { id: "engine-reconnect", group: "Engine", label: "Reconnect to Roblox Studio", keywords: "bridge plugin", run: c.reconnectStudio, disabled: !c.robloxEngine },
    { id: "engine-sync", group: "Engine", label: "Sync the Studio hierarchy", keywords: "inspect place", run: c.syncStudio, disabled: !c.robloxEngine },
    { id: "engine-connect", group: "Engine", label: "Connect Roblox Studio", keywords: "rojo sync plugin install bridge", run: c.openStudioDrawer, disabled: !c.robloxEngine },
    {
      id: "view-mode", group: "Workspace",
      label: c.simple ? "Switch to the advanced view" : "Switch to the simple view",
      keywords: "simple advanced mode tabs", run: c.toggleView,
    },
    {
      id: "panels", group: "Workspace", label: c.panelsHidden ? "Show side panels" : "Hide side panels",
      keywords: "explorer files", run: c.togglePanels,
    },
    { id: "settings", group: "Workspace", label: "Settings", keywords: "providers api key preferences", run: c.openSettings },
    { id: "new-project", group: "Workspace", label: "New project…", run: c.newProject },
    { id: "all-projects", group: "Workspace", label: "All projects", keywords: "home switch", run: c.home, disabled: c.running },
  ];
}

/**
 * The texts an entry is found by, lower-cased: what its row shows (its label,
 * with its hint after it as the row draws them), its group, the other names
 * it goes by, and its keywords; each as shown (`tr`) and as its English key,
 * so that a text read anywhere on the page finds it in either language.
 */
function entryTexts(e: PaletteEntry, tr: (s: string) => string): { names: string[]; rest: string[] } {
  const both = (s: string) => [...new Set([tr(s), s])];
  const names = [
    ...both(e.label),
    ...(e.hint ? both(e.label).flatMap((l) => both(e.hint!).map((h) => `${l} ${h}`)) : []),
    ...(e.names ?? []).flatMap(both),
  ];
  const rest = [...both(e.group), ...(e.hint ? both(e.hint) : []), ...(e.keywords ? both(e.keywords) : [])];
  return { names: names.map((t) => t.toLowerCase()), rest: rest.map((t) => t.toLowerCase()) };
}

/**
 * The enabled entries a query lists, best first: a name (the label, the row
 * as shown, another name) that starts with the query scores 2, one that
 * contains it 1, a match elsewhere (group, hint, keywords) 0; ties keep the
 * entry order. `tr` gives the shown text of a key.
 */
export function paletteMatches(entries: PaletteEntry[], query: string, tr: (s: string) => string = (s) => s): PaletteEntry[] {
  const enabled = entries.filter((e) => !e.disabled);
  const q = query.trim().toLowerCase().replace(/\s+/g, " ");
  if (!q) return enabled;
  const scored: { e: PaletteEntry; score: number; i: number }[] = [];
  enabled.forEach((e, i) => {
    const { names, rest } = entryTexts(e, tr);
    const score = names.some((n) => n.startsWith(q)) ? 2 : names.some((n) => n.includes(q)) ? 1 : rest.some((t) => t.includes(q)) ? 0 : -1;
    if (score >= 0) scored.push({ e, i, score });
  });
  return scored.sort((a, b) => b.score - a.score || a.i - b.i).map((s) => s.e);
}
