// The Test Lab tab of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const labTab: WorkspaceTab<"lab"> = {
  id: "lab", label: "Test Lab", icon: "flask-conical", labelled: false, primary: false,
  palette: [{ id: "go-lab", label: "Test Lab", keywords: "test validate feature scenario regression qa playtest evidence", order: 4 }],
  view: lazyView(() => import("./TestLabView").then((m) => m.TestLabView), (input: ViewInput) => ({
    project: input.project,
    log: input.log,
    onAlerts: input.onLabAlerts,
    onOpenAgent: input.openChatWithPrompt,
  })),
};
