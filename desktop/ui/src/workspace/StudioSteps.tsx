// The Roblox Studio drawer's checklist: each step with its mark, title and
// detail, and the step's own control where it has one (linking the place
// open in Studio to this project), so that the drawer alone takes the user
// through every step.
import { useState } from "react";
import { Icon } from "../components";
import { translate, translateIn } from "../i18n";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import type { BridgeStatus, Project } from "../lib/records";
import type { ChecklistStep } from "./checklist";
import type { Log } from "./activity";

export function StudioSteps({ steps, project, bridge, onBridge, log }: {
  steps: ChecklistStep[];
  project: Pick<Project, "id" | "name">;
  bridge: BridgeStatus | null;
  /** Every bridge reply goes through the workspace's status handler. */
  onBridge: (s: BridgeStatus | null | undefined) => void;
  log: Log;
}) {
  const [linking, setLinking] = useState(false);
  const link = async () => {
    const place = bridge?.studio?.placeName || translate("an unsaved experience");
    setLinking(true);
    try {
      await api.linkStudioToProject(project.id);
      announce(translate("“{place}” is linked to {project}.", { place, project: project.name }));
      onBridge(await api.getRobloxBridgeStatus());
    } catch (e) {
      log("error", errorText(e));
    } finally {
      setLinking(false);
    }
  };
  return (
    <ol className="checklist">
      {steps.map((s) => (
        <li key={s.id} className={`check-step step-${s.status}`}>
          <span className="step-mark">
            <Icon as={s.status === "done" ? "check" : s.status === "problem" ? "triangle-alert" : s.status === "na" ? "info" : "circle"} size={13} />
          </span>
          <span>
            <span className="step-title">{s.title}</span>
            <span className="muted small step-detail">{s.detail}</span>
            {s.action === "link" ? (
              <button type="button" className="btn btn-sm btn-primary step-action" disabled={linking} onClick={() => void link()}>
                {translateIn("Link it to {name}", "place", { name: project.name })}
              </button>
            ) : null}
          </span>
        </li>
      ))}
    </ol>
  );
}
