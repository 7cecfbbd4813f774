// The Plan tab of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const planTab: WorkspaceTab<"plan"> = {
  id: "plan", label: "Plan", icon: "map", labelled: false, primary: true,
  palette: [{ id: "go-plan", label: "Game plan", keywords: "loop mvp first playable roadmap systems scope idea", order: 5 }],
  view: lazyView(() => import("./PlanView").then((m) => m.PlanView), (input: ViewInput) => ({
    project: input.project,
    // The team was just made here: it is read before its tab shows.
    onOpenTeam: () => void input.team.refresh().finally(() => input.openTab("team")),
    onOpenDoctor: () => input.openTab("doctor"),
    onToast: input.toast,
  })),
};
