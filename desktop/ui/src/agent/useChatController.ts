// The chat controller a component keeps for one project: made when the
// project changes, disposed with the component.
import { useEffect, useMemo } from "react";
import { ChatController } from "./controller";

/** One controller per project, kept for the life of the component that calls this. */
export function useChatController(projectId: string): ChatController {
  const c = useMemo(() => new ChatController({ projectId }), [projectId]);
  useEffect(() => () => c.dispose(), [c]);
  return c;
}
