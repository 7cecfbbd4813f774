// What the Studio drawer, the agent drawer, the engine panel and the palette
// ask of the bridge and the code sync; each reply goes through `onBridge`.
import { useCallback } from "react";
import { translate } from "../../i18n";
import { confirmDialog } from "../../ipc/plugins";
import { announce } from "../../lib/announce";
import { api } from "../../lib/api";
import { errorText } from "../../lib/command";
import { inspectHierarchy } from "../../lib/studio";
import type { Log } from "../activity";
import type { AppSettings, BridgeStatus, Presence } from "../../lib/records";

export function useStudioActions(input: {
  projectId: string;
  onBridge: (s: BridgeStatus | null | undefined) => void;
  /** The bridge status as last read. */
  bridgeNow: () => BridgeStatus | null;
  setSettings: (s: AppSettings) => void;
  log: Log;
}) {
  const { projectId, onBridge, bridgeNow, setSettings, log } = input;

  const startBridge = useCallback(() => {
    api.startRobloxBridge(projectId).then(onBridge, (e: unknown) => log("error", translate("Could not start the Roblox bridge: {error}", { error: errorText(e) })));
  }, [projectId, onBridge, log]);
  const stopBridge = useCallback(() => {
    api.stopRobloxBridge().then(onBridge, (e: unknown) => log("error", errorText(e)));
  }, [onBridge, log]);
  const setAutoServe = useCallback(async (on: boolean) => {
    try {
      setSettings(await api.setRojoAutoServe(on));
      log("info", on ? translate("Rojo serve will start by itself when a project opens.") : translate("Rojo serve will only start when you ask."));
    } catch (e) {
      log("error", errorText(e));
    }
  }, [setSettings, log]);
  const setBuiltInSync = useCallback(async (on: boolean) => {
    try {
      setSettings(await api.setStudioCodeSync(projectId, on));
      onBridge(await api.getRobloxBridgeStatus());
      log("info", on ? translate("Quorvane now mirrors your scripts into Studio by itself.") : translate("Your Roblox projects now sync with Rojo."));
    } catch (e) {
      log("error", errorText(e));
    }
  }, [projectId, setSettings, onBridge, log]);
  const setAutoConnect = useCallback(async (on: boolean) => {
    try {
      onBridge(await api.setStudioAutoConnect(on));
      log("info", on ? translate("Roblox Studio will connect automatically.") : translate("Automatic Studio pairing disabled; use the pairing code."));
    } catch (e) {
      log("error", errorText(e));
    }
  }, [onBridge, log]);
  const setWrites = useCallback(async (on: boolean) => {
    if (on) {
      const ok = await confirmDialog(
        `${translate("Quorvane will only modify selected Roblox scripts after you review and approve a Diff. Each write re-checks that the script did not change in Studio since Quorvane read it.")}\n\n${translate("Enable Studio script writes?")}`,
        { title: translate("Allow Studio script writes"), kind: "warning", okLabel: translate("Enable"), cancelLabel: translate("Cancel") },
      );
      if (!ok) return;
    }
    try {
      onBridge(await api.setStudioWrites(on));
      log("info", on ? translate("Studio script writes enabled for this project.") : translate("Studio script writes disabled."));
    } catch (e) {
      log("error", errorText(e));
    }
  }, [onBridge, log]);

  const reconnect = useCallback((p: Presence) => {
    if (p.target === "roblox_studio") {
      api.startRobloxBridge(projectId).then(onBridge, (e: unknown) => log("error", errorText(e)));
      log("info", translate("Reconnecting to Roblox Studio…"));
    } else if (p.target === "quorvane_3d" || p.target === "quor_core3d") {
      log("info", translate("Set up the 3D engine in Settings → 3D models."));
    } else {
      log("warn", translate("Quorvane has no editor connection for this engine yet."));
    }
  }, [projectId, onBridge, log]);
  // The exchange is said by what Studio sent back, once it is in.
  const syncStudio = useCallback(() => {
    void inspectHierarchy({ log, onStatus: onBridge, say: announce }, bridgeNow(), translate("Requested the Studio hierarchy."));
  }, [onBridge, log, bridgeNow]);

  return { startBridge, stopBridge, setAutoServe, setBuiltInSync, setAutoConnect, setWrites, reconnect, syncStudio };
}
