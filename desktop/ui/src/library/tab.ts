// The Systems and Foundation tabs of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const libraryTab: WorkspaceTab<"library"> = {
  id: "library", label: "Systems", icon: "library", labelled: false, primary: false,
  palette: [{ id: "go-library", label: "System Library", keywords: "reusable systems saved shelf promote fork", order: 7 }],
  view: lazyView(() => import("./SystemLibraryView").then((m) => m.SystemLibraryView), (input: ViewInput) => ({
    project: input.project,
    onLog: input.log,
  })),
};

export const foundationTab: WorkspaceTab<"foundation"> = {
  id: "foundation", label: "Foundation", icon: "blocks", labelled: false, primary: false,
  palette: [{ id: "go-foundation", label: "Foundation", keywords: "bootstrap reuse starter setup systems recommended", order: 6 }],
  view: lazyView(() => import("./BootstrapView").then((m) => m.BootstrapView), (input: ViewInput) => ({
    project: input.project,
    onLog: input.log,
    onStartBuilding: () => input.openTab("agent"),
  })),
};
