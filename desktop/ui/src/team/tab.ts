// The AI Team tab of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const teamTab: WorkspaceTab<"team"> = {
  id: "team", label: "AI Team", icon: "users", labelled: false, primary: false,
  palette: [{ id: "go-team", label: "AI Team", keywords: "agents multi coordinator", order: 9 }],
  view: lazyView(() => import("./TeamView").then((m) => m.default), (input: ViewInput) => ({
    controller: input.team,
    project: input.project,
    providers: input.providers,
    settings: input.settings,
    presence: input.presence[0] ?? null,
    changesets: input.changesetActions,
    lastAppliedId: input.lastAppliedId,
  })),
};
