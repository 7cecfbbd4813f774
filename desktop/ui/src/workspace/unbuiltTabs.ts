// The tabs of the areas that are not in this build yet. An area that comes
// in moves its tab into its own folder and gives it its view.
import type { WorkspaceTab } from "./tabs";

export const threedTab: WorkspaceTab<"threed"> = {
  id: "threed", label: "3D Studio", icon: "box", labelled: true, primary: true,
  palette: [{ id: "go-threed", label: "3D Studio", keywords: "model blender asset mesh", order: 1 }],
};
