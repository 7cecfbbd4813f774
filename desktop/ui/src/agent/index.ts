// The agent chat: its view, the controller the workspace keeps per project,
// and the records of a run.
export { AgentChatView, useChatController, type AgentChatViewProps, type ChatProject } from "./AgentChatView";
export { ChatController, providerUsable, type ChatSnapshot, type ChatControllerOptions, type SendOptions } from "./controller";
export { STATUS_LABELS, turnStatusLabel, MAX_TURNS } from "./turns";
export type * from "./types";
