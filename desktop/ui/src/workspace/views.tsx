// What the workspace gives the views of its tabs, the calm line of a view that
// is not in this build, and the stand-ins for the drawer panels of areas that
// are not in this build yet.
import { translate } from "../i18n";

export type { ViewInput } from "./contract";

export function NotBuiltView({ label }: { label: string }) {
  return (
    <div className="view-placeholder">
      <p className="muted">{translate("{view} is not available in this build yet.", { view: label })}</p>
    </div>
  );
}

/** The terminal of one AI window. */
export { AgentTerminal } from "./AgentTerminal";

/** The agent panel of the Agent settings drawer. */
export { AgentPanel } from "./AgentPanel";

/** The Studio connection panel of the Roblox Studio drawer (the Roblox project tooling area). */
export { StudioConnectionPanel } from "./StudioConnectionPanel";
