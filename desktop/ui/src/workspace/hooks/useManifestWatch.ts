// A manifest that changes under the open project (a teammate's branch
// pulled into its folder) stops code sync: the bridge's next status says
// so, which is said once in the page's live region and the activity log,
// and the user is asked what the folder is now. Asked again only once the
// folder held the project's manifest in between.
import { useEffect, useRef } from "react";
import { translate } from "../../i18n";
import { announce } from "../../lib/announce";
import type { BridgeStatus, Project } from "../../lib/records";
import type { Log } from "../activity";

export function useManifestWatch(project: Project, bridge: BridgeStatus | null, log: Log, onChanged?: () => void): void {
  const changed = bridge?.sync?.manifestChanged === true;
  const told = useRef(false);
  useEffect(() => {
    if (!changed) {
      told.current = false;
      return;
    }
    if (told.current) return;
    told.current = true;
    const line = translate("Code sync stopped: {folder} no longer holds the manifest of {name}, so nothing is sent to Studio until you choose.", {
      folder: project.rootPath, name: project.name,
    });
    log("warn", line);
    announce(line);
    onChanged?.();
  }, [changed, project.rootPath, project.name, log, onChanged]);
}
