import { useEffect, useState } from "react";
import { Badge, ToggleRow } from "../components";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { pollWhileVisible } from "../lib/format";
import type { BridgeStatus, Project, RojoStatus } from "../lib/records";
import { translate, translateIn } from "../i18n";
import { StudioConnectionPanel } from "../workspace/StudioConnectionPanel";
import { AdvancedOptions, Card, SelectRow } from "./controls";
import type { SectionProps, Settings } from "./section";

function BridgeLine({ status }: { status: any }) {
  if (!status) return null;
  const tone = status.state === "connected" ? "success" : status.state === "error" ? "warning" : "neutral";
  return (
    <div className="bridge-line small">
      <div className="row gap-sm">
        <span>{translate("Bridge:")}</span>
        <Badge tone={tone}>{status.state === "error" ? translate("Studio not connected") : translateIn(status.state, "bridge state")}</Badge>
        <span className="muted">
          {status.port != null ? `${translate(" · port ")}${status.port}` : ""}
          {status.studio?.placeName ? ` · ${status.studio.placeName}` : ""}
        </span>
      </div>
      {status.state === "connected" && !status.pluginCompatible ? (
        <div className="warn-text">{translate("Update the Studio plugin to {version}.", { version: status.requiredPluginVersion ?? "" })}</div>
      ) : null}
      {status.error ? (
        <div className="warn-text" title={status.error}>
          {translate("Roblox Studio is not open, so it cannot connect. Open your game in Roblox Studio: the link is made by itself.")}
        </div>
      ) : null}
    </div>
  );
}

/** What keeps the setting above from running Rojo here, and how to mend it; empty when nothing does. */
function rojoStartProblem(rojo: RojoStatus | null): string {
  if (!rojo) return "";
  if (!rojo.executable) return translate("Rojo is not on this computer, so this starts nothing. Install it from https://rojo.space, or with Aftman, Foreman or Rokit: Quorvane finds it by itself.");
  if (rojo.state === "error" && rojo.error) return translate("Rojo could not start: {error}", { error: rojo.error });
  return "";
}

/**
 * Rojo and the Studio plugins for the open Roblox project: the same panel as
 * the workspace's Studio drawer, its status polled while the section shows.
 */
function RojoTools({ project, bridge, settings, save, rojo, setRojo }: { project: Project; bridge: BridgeStatus | null } & Pick<SectionProps, "save"> & {
  settings: Settings; rojo: RojoStatus | null; setRojo: (r: RojoStatus | null) => void;
}) {
  return (
    <StudioConnectionPanel
      projectId={project.id}
      bridgeStatus={bridge}
      rojoStatus={rojo}
      autoServe={!!settings.rojoAutoServe}
      autoServeSwitch={false}
      builtInSync={settings.studioCodeSync !== false}
      setRojoStatus={setRojo}
      onAutoServe={(rojoAutoServe) => save((s) => ({ ...s, rojoAutoServe }))}
      onBuiltInSync={(studioCodeSync) => save((s) => ({ ...s, studioCodeSync }))}
      onRetry={() => {}}
      onAdvanced={() => {}}
    />
  );
}

/**
 * Rojo for the open Roblox project, or Rojo alone with no project open,
 * polled while the section shows; nothing for a project of another engine.
 */
function useRojoStatus(project: Project | null | undefined): [RojoStatus | null, (r: RojoStatus | null) => void] {
  const [rojo, setRojo] = useState<RojoStatus | null>(null);
  const projectId = !project ? "" : project.engine === "roblox_studio" ? project.id : null;
  useEffect(() => {
    if (projectId === null) return setRojo(null);
    let live = true;
    const poll = () => api.rojoStatus(projectId).then((r) => live && setRojo(r), () => {});
    poll();
    const stop = pollWhileVisible(poll, 3000);
    return () => {
      live = false;
      stop();
    };
  }, [projectId]);
  return [rojo, setRojo];
}

export function StudioSection({ settings, save, project }: SectionProps) {
  const [status, setStatus] = useState<any>(null);
  useEffect(() => {
    api.getRobloxBridgeStatus().then(setStatus, () => {});
  }, []);
  const [rojo, setRojo] = useRojoStatus(project);
  if (!settings) return null;
  const rojoProblem = rojoStartProblem(rojo);
  const doctor = settings.doctor ?? {};
  const setDoctor = (patch: Settings) => save((s) => ({ ...s, doctor: { ...s.doctor, ...patch } }));
  return (
    <>
      <Card title={translate("Roblox Studio")}>
        <p className="muted small">
          {translate("Quorvane talks to Roblox Studio through a local plugin over")} <span className="mono">localhost</span>{" "}
          {translate("only — nothing is exposed to the network. Studio must be open with the Quorvane plugin installed for the link to become Ready.")}
        </p>
        <BridgeLine status={status} />
        <ToggleRow
          label={translate("Pair automatically")}
          description={translate("Studio asks you to accept Quorvane's request each time it opens your place, instead of asking for the pairing code.")}
          checked={!!settings.studioAutoConnect}
          onChange={(on) => {
            api.setStudioAutoConnect(on).then(setStatus, () => {});
            void save((s) => ({ ...s, studioAutoConnect: on })).then((kept) =>
              kept && announce(translate(on ? "Pair automatically turned on. Saved." : "Pair automatically turned off. Saved.")));
          }}
        />
        <ToggleRow
          label={translate("Start Rojo serve by itself")}
          description={translate("Runs Rojo for a Roblox project as soon as it opens, so its files reach Studio without a terminal.")}
          checked={!!settings.rojoAutoServe}
          onChange={(rojoAutoServe) => save((s) => ({ ...s, rojoAutoServe }))}
        />
        {rojoProblem ? <p className="warn-text small" data-testid="rojo-problem">{rojoProblem}</p> : null}
        {project?.engine === "roblox_studio" ? (
          <RojoTools project={project} bridge={status} settings={settings} save={save} rojo={rojo} setRojo={setRojo} />
        ) : null}
      </Card>
      <Card title={translate("Unity · Unreal Engine")}>
        <p className="muted small">
          {translate("You can create a project for these engines and use the full workspace — files, agent, memory, history and review. There is")}{" "}
          <strong>{translate("no editor integration")}</strong>
          {translate(": Quorvane cannot connect to the editor, read the scene, scaffold files or apply engine-specific review. They share the connection/presence model so the interface stays consistent, and they report Disconnected until that integration exists.")}
        </p>
      </Card>
      <AdvancedOptions>
        <Card title={translate("Roblox Doctor & Playtest")}>
          <p className="muted small">
            {translate("The Doctor examines your project locally with versioned rules and reports what it found, with the evidence for each claim. No finding is sent to an AI provider, and nothing is changed without a ChangeSet you approve. Quorvane cannot play your game: the Playtest Assistant prepares the plan and records what you saw.")}
          </p>
          <ToggleRow
            label={translate("Quick scan when a project opens")}
            description={translate("Uses only what Quorvane already knows, so it costs nothing and asks Studio for nothing. Off by default — a scan is yours to ask for.")}
            checked={!!doctor.scanOnOpen}
            onChange={(scanOnOpen) => setDoctor({ scanOnOpen })}
          />
          <SelectRow
            label={translate("Default scan")}
            value={doctor.defaultMode === "full" ? "full" : "quick"}
            options={[["quick", translate("Quick — indexed data only")], ["full", translate("Full — also the rules that need script source")]]}
            onChange={(defaultMode) => setDoctor({ defaultMode })}
          />
          <ToggleRow
            label={translate("Capture Studio Output during a playtest")}
            description={translate("Roblox Output can contain player names and project data. It is kept locally, bounded to the most recent lines, never uploaded, and you can clear it at any time. Off by default.")}
            checked={!!doctor.captureRuntimeLogs}
            onChange={(captureRuntimeLogs) => setDoctor({ captureRuntimeLogs })}
          />
        </Card>
      </AdvancedOptions>
    </>
  );
}
