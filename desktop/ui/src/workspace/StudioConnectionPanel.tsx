// The Studio connection panel of the Roblox Studio drawer: the buttons of the
// plugin step and of the code sync step, Rojo's version and output, and the
// switch that starts Rojo by itself.
import { useEffect, useState } from "react";
import { ErrorBanner, ToggleRow } from "../components";
import { translate } from "../i18n";
import { api } from "../lib/api";
import { announce } from "../lib/announce";
import { errorText } from "../lib/command";
import { installWithPluginsFolder } from "../lib/pluginsFolder";
import type { BridgeStatus, RojoStatus } from "../lib/records";
import { pluginHeard, studioChecklist } from "./checklist";
import { PairingCodeRow } from "./PairingCode";
import { PlaceBackupRow } from "./PlaceBackups";
import { RobloxKeyRow } from "./RobloxKey";
import type { Log } from "./activity";

export interface StudioConnectionPanelProps {
  projectId: string;
  bridgeStatus: BridgeStatus | null;
  rojoStatus: RojoStatus | null;
  autoServe: boolean;
  /** Whether the panel shows its own "Start Rojo by itself" switch (shown unless false). */
  autoServeSwitch?: boolean;
  /** The built-in sync setting when the settings are loaded. */
  builtInSync?: boolean;
  log?: Log;
  setRojoStatus: (s: RojoStatus | null) => void;
  onAutoServe: (on: boolean) => void;
  onBuiltInSync: (on: boolean) => void;
  onRetry: () => void;
  onAdvanced: () => void;
}

type Action = { label: string; run: () => Promise<RojoStatus>; done: string };

export function StudioConnectionPanel(p: StudioConnectionPanelProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const [output, setOutput] = useState(false);
  const builtIn = p.builtInSync ?? p.bridgeStatus?.sync?.enabled ?? false;
  const rojo = p.rojoStatus;
  const [plugins, , sync] = studioChecklist(p.bridgeStatus, rojo, builtIn);
  const log = p.log ?? (() => {});
  // Once the plugin has said hello, Studio has loaded it: no restart is due.
  const heard = pluginHeard(p.bridgeStatus);
  useEffect(() => {
    if (heard) setHint(null);
  }, [heard]);

  // A status in the state "error" with a text is told as an error, not as success.
  const perform = async (action: Action) => {
    setBusy(true);
    setError(null);
    try {
      const status = await action.run();
      p.setRojoStatus(status);
      if (status?.state === "error" && status.error) {
        setError(status.error);
        log("error", status.error);
      } else {
        log("info", action.done);
        announce(action.done);
        return status;
      }
    } catch (e) {
      const text = errorText(e);
      setError(text);
      log("error", text);
    } finally {
      setBusy(false);
    }
    return null;
  };

  const installPlugins = async () => {
    const status = await perform({
      label: "install",
      run: async () => {
        let s = await installWithPluginsFolder((dir) => api.installQuorvaneStudioPlugin(p.projectId, dir));
        if (!builtIn && !s.rojoPluginInstalled) s = await api.installRojoStudioPlugin(p.projectId);
        return s;
      },
      done: translate("Studio plugin installed. Restart Roblox Studio to load it."),
    });
    if (status && !heard) setHint(translate("Restart Roblox Studio to load the plugin."));
  };

  let syncAction: Action | null = null;
  if (!builtIn) {
    if (rojo?.state === "running") {
      syncAction = { label: translate("Stop"), run: () => api.stopRojo(p.projectId), done: translate("Rojo serve stopped.") };
    } else if (rojo?.state === "not_installed") {
      syncAction = { label: translate("Install Rojo"), run: () => api.installRojo(p.projectId), done: translate("Rojo installed.") };
    } else if (sync.status === "todo" || sync.status === "problem") {
      syncAction = {
        label: rojo?.state === "error" ? translate("Try again") : translate("Start"),
        run: () => api.startRojo(p.projectId),
        done: translate("Rojo serve started."),
      };
    }
  }
  const tail = rojo?.logTail ?? [];

  return (
    <div className="studio-connection" aria-label={translate("Studio connection")}>
      <ErrorBanner message={error} />
      {plugins.status !== "done" && plugins.status !== "working" ? (
        <div className="row gap-sm">
          <button type="button" className="btn btn-sm" disabled={busy} onClick={installPlugins}>
            {translate("Install")}
          </button>
          <span className="muted small">{plugins.title}</span>
        </div>
      ) : null}
      {hint ? <div className="muted small">{hint}</div> : null}
      {!builtIn ? (
        <>
          <div className="row gap-sm">
            {syncAction ? (
              <button type="button" className="btn btn-sm" disabled={busy} onClick={() => perform(syncAction!)}>
                {syncAction.label}
              </button>
            ) : null}
            <span className="muted small">{sync.title}</span>
          </div>
          {p.autoServeSwitch !== false ? (
            <ToggleRow
              label={translate("Start Rojo by itself")}
              description={translate("Each time a Roblox project opens.")}
              checked={p.autoServe}
              onChange={p.onAutoServe}
            />
          ) : null}
        </>
      ) : null}
      {rojo?.version ? <div className="dim small">{translate("Rojo {version}", { version: rojo.version })}</div> : null}
      {tail.length > 0 ? (
        <>
          <button type="button" className="btn-link small" onClick={() => setOutput((o) => !o)}>
            {output ? translate("Hide Rojo output") : translate("Rojo output")}
          </button>
          {output ? <pre className="rojo-output mono small">{tail.join("\n")}</pre> : null}
        </>
      ) : null}
      <PairingCodeRow bridge={p.bridgeStatus} />
      <RobloxKeyRow projectId={p.projectId} />
      <PlaceBackupRow projectId={p.projectId} />
    </div>
  );
}
