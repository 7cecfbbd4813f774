// The 3D Studio tab of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const threedTab: WorkspaceTab<"threed"> = {
  id: "threed", label: "3D Studio", icon: "box", labelled: true, primary: true,
  palette: [{ id: "go-threed", label: "3D Studio", keywords: "model blender asset mesh", order: 1 }],
  view: lazyView(() => import("./ThreeDStudioView").then((m) => m.default), (input: ViewInput) => ({
    project: input.project,
    onLog: input.log,
    onOpenBank: () => input.openTab("bank"),
    onOpenUiDesign: () => input.openTab("ui"),
  })),
};
