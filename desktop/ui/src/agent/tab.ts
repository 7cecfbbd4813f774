// The "Agent chat" tab of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const agentTab: WorkspaceTab<"agent"> = {
  id: "agent", label: "Agent chat", icon: "bot", labelled: false, primary: false,
  palette: [{ id: "go-agent", label: "Agent", hint: "console", order: 0 }],
  view: lazyView(() => import("./AgentChatView").then((m) => m.AgentChatView), (input: ViewInput) => input.chat),
};
