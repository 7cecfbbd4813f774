// Opening and leaving the project: the backend learns which project is open,
// the lists load once; leaving closes the project's AI windows and lets go of
// the Studio bridge and Rojo.
import { useEffect } from "react";
import { translate } from "../../i18n";
import { announce } from "../../lib/announce";
import { api } from "../../lib/api";
import type { Project } from "../../lib/records";
import type { Log } from "../activity";

export function useProjectOpening(project: Project, input: { log: Log; reloadFiles: () => void; reloadHistory: () => void }) {
  const roblox = project.engine === "roblox_studio";
  useEffect(() => {
    api.setOpenProject(project.id).catch(() => {});
    input.reloadFiles();
    input.reloadHistory();
    input.log("info", translate("Opened {name} ({path})", { name: project.name, path: project.rootPath }));
    // However it was opened (a card, a folder linked, the switcher, Studio's banner, a reload).
    announce(translate("Project {name} opened.", { name: project.name }));
    return () => {
      api.setOpenProject(null).catch(() => {});
      api.closeProjectAgentWindows(project.id).catch(() => {});
      api.releaseRobloxBridge(project.id).catch(() => {});
      if (roblox) api.stopRojo(project.id).catch(() => {});
    };
    // The workspace is keyed by project: this runs once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
