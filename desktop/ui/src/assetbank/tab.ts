// The Asset Bank tab of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const bankTab: WorkspaceTab<"bank"> = {
  id: "bank", label: "Asset Bank", icon: "boxes", labelled: false, primary: false,
  palette: [{ id: "go-bank", label: "Asset Bank", keywords: "library models", order: 2 }],
  view: lazyView(() => import("./AssetBankView").then((m) => m.default), (input: ViewInput) => ({
    project: input.project,
    settings: input.settings,
    presence: input.presence.find((p) => p.target === "quorvane_3d") ?? null,
    log: input.log,
    toast: input.toast,
    openThreeD: () => input.openTab("threed"),
    openUiDesign: () => input.openTab("ui"),
  })),
};
