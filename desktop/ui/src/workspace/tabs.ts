// The workspace's tabs in their fixed order. Each area contributes its tab
// (label, icon, command-palette entries and its view); the two tabs the
// workspace draws itself, the AI windows and the open file, are here.
import { agentTab } from "../agent";
import { blueprintTab } from "../blueprint";
import { doctorTab } from "../doctor/tab";
import { translate } from "../i18n";
import { notebookTab } from "../notebook";
import { planTab } from "../plan/tab";
import { reviewTab } from "../review";
import { teamTab } from "../team/tab";
import { labTab } from "../testlab/tab";
import { threedTab } from "../threed/tab";
import { uiTab } from "../ui-design/tab";
import { bankTab } from "../assetbank/tab";
import { foundationTab, libraryTab } from "../library/tab";
import type { TabId, WorkspaceTab } from "./contract";

export type { TabId, TabPaletteEntry, WorkspaceTab } from "./contract";

const windowsTab: WorkspaceTab<"windows"> = {
  id: "windows", label: "AI windows", icon: "square-terminal", labelled: true, primary: true,
  // Found by the name its tab shows, as every view is; last among "Go to", so the others keep their places.
  palette: [{ id: "go-windows", label: "AI windows", keywords: "terminal claude codex gemini", order: 13 }],
};
const fileTab: WorkspaceTab<"file"> = {
  id: "file", label: "File", icon: "file-text", labelled: false, primary: false, palette: [],
};

export const TABS = [
  windowsTab, threedTab, bankTab, planTab, agentTab, foundationTab, libraryTab, doctorTab, labTab,
  reviewTab, teamTab, uiTab, blueprintTab, notebookTab, fileTab,
] as const satisfies readonly WorkspaceTab<TabId>[];

// Every tab id has its tab, and no tab is listed without its id.
type MissingTab = Exclude<TabId, (typeof TABS)[number]["id"]>;
const everyTabListed: [MissingTab] extends [never] ? true : MissingTab = true;
void everyTabListed;

export type TabDef = WorkspaceTab<TabId>;

// The chat and the review come with the workspace: a run answers in one and
// proposes in the other. Every other view's code is fetched when its tab is
// first opened.
await Promise.all([agentTab, reviewTab].map((t: TabDef) => t.view?.preload().catch(() => {})));

/** Fetches the code of the view a tab shows, so that the workspace opens on it in one drawing; never rejects. */
export function preloadTab(id: string | null | undefined): Promise<void> {
  const view = TABS.find((t: TabDef) => t.id === id)?.view;
  return view ? view.preload().catch(() => {}) : Promise.resolve();
}

/** The label a tab shows: the file tab is named after its file. */
export function tabLabel(tab: TabDef, openFile: string | null): string {
  if (tab.id === "file") return openFile ? openFile.split("/").pop() || translate("File") : translate("File");
  return translate(tab.label);
}

/** The element ids that tie a tab to its view (the view's `tabpanel`). */
export const tabElementId = (id: TabId) => `ws-tab-${id}`;
export const tabPanelId = (id: TabId) => `ws-panel-${id}`;

/**
 * The tab a key moves the focus to in a row of `count` tabs from the one at
 * `at` (the arrows wrap round), or null for a key the row leaves alone. The
 * focus moves without opening the tab: a view's code loads when it is first
 * opened, so passing over one with the arrows must not load it.
 */
export function tabKeyTarget(key: string, at: number, count: number): number | null {
  if (at < 0 || count === 0) return null;
  switch (key) {
    case "ArrowRight":
      return (at + 1) % count;
    case "ArrowLeft":
      return (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}
