// The Blueprint tab of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const blueprintTab: WorkspaceTab<"blueprint"> = {
  id: "blueprint", label: "Blueprint", icon: "layers", labelled: false, primary: false,
  palette: [{ id: "go-blueprint", label: "Blueprint", keywords: "design document", order: 11 }],
  view: lazyView(() => import("./BlueprintView").then((m) => m.BlueprintView), (input: ViewInput) => ({
    project: input.project, log: input.log,
  })),
};
