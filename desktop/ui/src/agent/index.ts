// The agent chat: its workspace tab, the controller the workspace keeps per
// project, and the records of a run. The view itself comes with the tab.
export type { AgentChatViewProps, ChatProject } from "./AgentChatView";
export { ChatController, providerUsable, type ChatSnapshot, type ChatControllerOptions, type SendOptions } from "./controller";
export { agentTab } from "./tab";
export { STATUS_LABELS, turnStatusLabel, MAX_TURNS } from "./turns";
export type * from "./types";
export { useChatController } from "./useChatController";
