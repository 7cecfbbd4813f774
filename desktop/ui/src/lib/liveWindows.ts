// The AI windows whose process is alive, as the open workspace reports them,
// so that what would end them (leaving the project, reloading the page for a
// new language) asks first and names them.
import { translate } from "../i18n";
import { confirmDialog } from "../ipc/plugins";

let live: string[] = [];

/** The workspace's windows that are starting or running, by their shown names ("Claude Code #1"). */
export function setLiveWindows(names: string[]): void {
  live = [...names];
}

export function liveWindows(): string[] {
  return live;
}

/**
 * True when nothing would end, or the user agrees to end the windows named;
 * `what` says what the user asked for ("Go to Home", "Switch the language").
 */
export async function confirmEndingWindows(what: string): Promise<boolean> {
  const names = live;
  if (names.length === 0) return true;
  const message = `${translate(
    names.length === 1 ? "This AI window is still running and would end:" : "These AI windows are still running and would end:",
  )}\n${names.map((n) => `• ${n}`).join("\n")}\n\n${translate("Ending them stops what they are doing now.")}`;
  return confirmDialog(message, {
    title: what, kind: "warning", okLabel: translate("End and continue"), cancelLabel: translate("Keep them running"),
  });
}
