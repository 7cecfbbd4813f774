// The UI Design tab of the workspace.
import { isDemo } from "../lib/format";
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const uiTab: WorkspaceTab<"ui"> = {
  id: "ui", label: "UI Design", icon: "layout-grid", labelled: false, primary: false,
  palette: [{ id: "go-ui", label: "UI Design", keywords: "interface gui screen", order: 10 }],
  view: lazyView(() => import("./UiDesignView").then((m) => m.default), (input: ViewInput) => ({
    project: input.project,
    settings: input.settings,
    bridge: input.bridgeStatus,
    log: input.log,
    demo: isDemo(input.chat.agent?.providerId),
    teamApplied: (id: string) => void input.team.afterTeamApplied(id),
  })),
};
