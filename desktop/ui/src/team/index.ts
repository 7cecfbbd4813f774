// The AI Team: its workspace tab and the controller the workspace holds.
export { teamTab } from "./tab";
export { TeamController, useTeamController, type TeamSnapshot } from "./controller";
export { stuckTeam } from "./logic";
