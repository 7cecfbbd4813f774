// The Review tab of the workspace: marked while a proposal waits (see `pendingProposal`).
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const reviewTab: WorkspaceTab<"history"> = {
  id: "history", label: "Review", icon: "rotate-ccw-clock", labelled: false, primary: true,
  palette: [{ id: "go-history", label: "Review & history", keywords: "changeset diff undo", order: 8 }],
  view: lazyView(() => import("./ReviewView").then((m) => m.ReviewView), (input: ViewInput) => input.review),
};
