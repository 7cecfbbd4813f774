// The tabs of the areas that are not in this build yet. An area that comes
// in moves its tab into its own folder and gives it its view.
import type { WorkspaceTab } from "./tabs";

export const bankTab: WorkspaceTab<"bank"> = {
  id: "bank", label: "Asset Bank", icon: "boxes", labelled: false, primary: false,
  palette: [{ id: "go-bank", label: "Asset Bank", keywords: "library models", order: 2 }],
};
