// A plugin install that does not end at "no plugins folder": on Linux Studio
// runs under Wine, in a prefix Quorvane may not know, so the user is asked
// for the folder and the install runs again there.
import { translate } from "../i18n";
import { pickFolder } from "../ipc/plugins";
import { commandError } from "./command";

/** The backend's answer when it finds no plugins folder (recognised, never shown from here). */
export const NO_PLUGINS_FOLDER = "Could not find Roblox Studio's plugins folder on this computer.";

/**
 * Runs `install`; when no plugins folder is found, asks the user to choose
 * one and runs `install` with it. A cancelled choice fails as the first try did.
 */
export async function installWithPluginsFolder<T>(install: (pluginsDir?: string) => Promise<T>): Promise<T> {
  try {
    return await install();
  } catch (e) {
    const err = commandError(e);
    if (err.kind !== "invalid" || err.message !== NO_PLUGINS_FOLDER) throw e;
    const folder = await pickFolder(translate("Choose Roblox Studio's plugins folder (Plugins, under drive_c/users/…/AppData/Local/Roblox in the Wine prefix Studio runs in)"));
    if (!folder) throw e;
    return install(folder);
  }
}
