// The Notebook tab of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const notebookTab: WorkspaceTab<"notebook"> = {
  id: "notebook", label: "Notebook", icon: "notebook-pen", labelled: false, primary: false,
  palette: [{ id: "go-notebook", label: "Notebook", keywords: "notes memory", order: 12 }],
  view: lazyView(() => import("./NotebookView").then((m) => m.NotebookView), (input: ViewInput) => ({
    project: input.project, settings: input.settings, log: input.log,
  })),
};
