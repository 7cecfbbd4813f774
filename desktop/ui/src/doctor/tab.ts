// The Doctor tab of the workspace.
import { lazyView } from "../lib/lazyView";
import type { ViewInput, WorkspaceTab } from "../workspace/contract";

export const doctorTab: WorkspaceTab<"doctor"> = {
  id: "doctor", label: "Doctor", icon: "stethoscope", labelled: false, primary: false,
  palette: [{ id: "go-doctor", label: "Doctor", keywords: "check my game lag security playtest release readiness health", order: 3 }],
  view: lazyView(() => import("./DoctorView").then((m) => m.DoctorView), (input: ViewInput) => ({
    project: input.project,
    settings: input.settings,
    studioPresence: input.presence.find((p) => p.target === "roblox_studio") ?? null,
    onOpenAgent: input.openChatWithPrompt,
    onErrors: input.onDoctorErrors,
    onLog: input.log,
    readStudioSources: input.readStudioSources,
  })),
};
