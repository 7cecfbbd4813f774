// The command palette's entries and how a query picks and orders them.
import { TABS, type TabId } from "./tabs";

export interface PaletteEntry {
  id: string;
  group: string;
  label: string;
  keywords?: string;
  hint?: string;
  run: () => void;
  disabled?: boolean;
}

export interface PaletteContext {
  simple: boolean;
  panelsHidden: boolean;
  canUndo: boolean;
  running: boolean;
  robloxEngine: boolean;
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
  const goTo = TABS.flatMap((t) => t.palette.map((p) => ({ ...p, tab: t.id })))
    .sort((a, b) => a.order - b.order)
    .map(({ id, label, keywords, hint, tab }): PaletteEntry => ({ id, group: "Go to", label, keywords, hint, run: () => c.openTab(tab) }));
  return [
    ...goTo,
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
 * The enabled entries a query lists, best first: a label that starts with the
 * query scores 2, one that contains it 1, a match elsewhere 0; ties keep the
 * entry order. `tr` gives the shown text of a key.
 */
export function paletteMatches(entries: PaletteEntry[], query: string, tr: (s: string) => string = (s) => s): PaletteEntry[] {
  const enabled = entries.filter((e) => !e.disabled);
  const q = query.trim().toLowerCase();
  if (!q) return enabled;
  const scored: { e: PaletteEntry; score: number; i: number }[] = [];
  enabled.forEach((e, i) => {
    const label = tr(e.label).toLowerCase();
    const hay = [label, tr(e.group), e.keywords ?? ""].join(" ").toLowerCase();
    if (!hay.includes(q)) return;
    scored.push({ e, i, score: label.startsWith(q) ? 2 : label.includes(q) ? 1 : 0 });
  });
  return scored.sort((a, b) => b.score - a.score || a.i - b.i).map((s) => s.e);
}
