// The workspace's tabs in their fixed order.
import type { GlyphName } from "./glyphs";
import { translate } from "../i18n";

export type TabId =
  | "windows" | "threed" | "bank" | "plan" | "agent" | "foundation" | "library" | "doctor" | "lab"
  | "history" | "team" | "ui" | "blueprint" | "notebook" | "file";

export interface TabDef {
  id: TabId;
  label: string;
  icon: GlyphName;
  /** Drawn with its label in the advanced view; the others are icon buttons. */
  labelled: boolean;
  /** Always in the simple view's tab row; the others sit under "More". */
  primary: boolean;
}

export const TABS: readonly TabDef[] = [
  { id: "windows", label: "AI windows", icon: "square-terminal", labelled: true, primary: true },
  { id: "threed", label: "3D Studio", icon: "box", labelled: true, primary: true },
  { id: "bank", label: "Asset Bank", icon: "boxes", labelled: false, primary: false },
  { id: "plan", label: "Plan", icon: "map", labelled: false, primary: true },
  { id: "agent", label: "Agent chat", icon: "bot", labelled: false, primary: false },
  { id: "foundation", label: "Foundation", icon: "blocks", labelled: false, primary: false },
  { id: "library", label: "Systems", icon: "library", labelled: false, primary: false },
  { id: "doctor", label: "Doctor", icon: "stethoscope", labelled: false, primary: false },
  { id: "lab", label: "Test Lab", icon: "flask-conical", labelled: false, primary: false },
  { id: "history", label: "Review", icon: "rotate-ccw-clock", labelled: false, primary: true },
  { id: "team", label: "AI Team", icon: "users", labelled: false, primary: false },
  { id: "ui", label: "UI Design", icon: "layout-grid", labelled: false, primary: false },
  { id: "blueprint", label: "Blueprint", icon: "layers", labelled: false, primary: false },
  { id: "notebook", label: "Notebook", icon: "notebook-pen", labelled: false, primary: false },
  { id: "file", label: "File", icon: "file-text", labelled: false, primary: false },
];

/** The label a tab shows: the file tab is named after its file. */
export function tabLabel(tab: TabDef, openFile: string | null): string {
  if (tab.id === "file") return openFile ? openFile.split("/").pop() || translate("File") : translate("File");
  return translate(tab.label);
}
