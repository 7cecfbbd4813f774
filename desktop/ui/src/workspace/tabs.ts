// The workspace's tabs in their fixed order. Each area contributes its tab
// (label, icon, command-palette entries and its view); the two tabs the
// workspace draws itself, the AI windows and the open file, are here.
import { agentTab } from "../agent";
import { blueprintTab } from "../blueprint";
import { doctorTab } from "../doctor/tab";
import { translate } from "../i18n";
import type { LazyView } from "../lib/lazyView";
import { notebookTab } from "../notebook";
import { planTab } from "../plan/tab";
import { reviewTab } from "../review";
import { teamTab } from "../team/tab";
import { labTab } from "../testlab/tab";
import type { GlyphName } from "./glyphs";
import { uiTab } from "../ui-design/tab";
import { bankTab } from "../assetbank/tab";
import { foundationTab, libraryTab } from "../library/tab";
import { threedTab } from "./unbuiltTabs";
import type { ViewInput } from "./views";

/** A "Go to" entry of the command palette that opens the tab. Texts are English keys. */
export interface TabPaletteEntry {
  id: string;
  label: string;
  keywords?: string;
  hint?: string;
  /** Where the entry sits among the palette's "Go to" entries. */
  order: number;
}

export interface WorkspaceTab<Id extends string = string> {
  id: Id;
  /** An English key; the tab row translates it. */
  label: string;
  icon: GlyphName;
  /** Drawn with its label in the advanced view; the others are icon buttons. */
  labelled: boolean;
  /** Always in the simple view's tab row; the others sit under "More". */
  primary: boolean;
  palette: readonly TabPaletteEntry[];
  /** The view, in its own chunk; a tab without one shows that its area is not in this build. */
  view?: LazyView<ViewInput>;
}

const windowsTab: WorkspaceTab<"windows"> = {
  id: "windows", label: "AI windows", icon: "square-terminal", labelled: true, primary: true, palette: [],
};
const fileTab: WorkspaceTab<"file"> = {
  id: "file", label: "File", icon: "file-text", labelled: false, primary: false, palette: [],
};

export const TABS = [
  windowsTab, threedTab, bankTab, planTab, agentTab, foundationTab, libraryTab, doctorTab, labTab,
  reviewTab, teamTab, uiTab, blueprintTab, notebookTab, fileTab,
] as const;

export type TabId = (typeof TABS)[number]["id"];
export type TabDef = WorkspaceTab<TabId>;

// The views' code comes with the workspace, so that opening a tab draws it at once.
await Promise.all(TABS.map((t: TabDef) => t.view?.preload().catch(() => {})));

/** The label a tab shows: the file tab is named after its file. */
export function tabLabel(tab: TabDef, openFile: string | null): string {
  if (tab.id === "file") return openFile ? openFile.split("/").pop() || translate("File") : translate("File");
  return translate(tab.label);
}
