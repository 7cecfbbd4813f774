// The shell's own facilities that the UI uses (native dialogs, folders, the
// updater, the process, the webview), called through the same transport under
// their plugin names. Where the shell has no such facility (a plain browser
// tab) the page's own equivalent stands in.
import { ipcInvoke } from ".";

export interface ConfirmOptions {
  title: string;
  kind?: "info" | "warning" | "error";
  okLabel: string;
  cancelLabel: string;
}

/** The native confirmation; true only when the OK label was chosen. */
export async function confirmDialog(message: string, o: ConfirmOptions): Promise<boolean> {
  try {
    const answer = await ipcInvoke("plugin:dialog|message", {
      message, title: o.title, kind: o.kind ?? "warning", okButtonLabel: o.okLabel, cancelButtonLabel: o.cancelLabel,
      buttons: { OkCancelCustom: [o.okLabel, o.cancelLabel] },
    });
    return answer === "Ok" || answer === o.okLabel;
  } catch {
    return window.confirm(`${o.title}\n\n${message}`);
  }
}

/** The native folder picker (one folder); null when nothing was chosen. */
export async function pickFolder(title: string, defaultPath?: string): Promise<string | null> {
  try {
    const chosen = await ipcInvoke("plugin:dialog|open", {
      options: { directory: true, multiple: false, title, ...(defaultPath ? { defaultPath } : {}) },
    });
    return typeof chosen === "string" && chosen ? chosen : null;
  } catch {
    const typed = window.prompt(title, defaultPath ?? "");
    return typed && typed.trim() ? typed.trim() : null;
  }
}

const DOCUMENT_DIRECTORY = 6;

/** The user's Documents folder, or null when the shell cannot tell. */
export async function documentDir(): Promise<string | null> {
  try {
    const dir = await ipcInvoke("plugin:path|resolve_directory", { directory: DOCUMENT_DIRECTORY });
    return typeof dir === "string" && dir ? dir : null;
  } catch {
    return null;
  }
}

export async function writeClipboard(text: string): Promise<void> {
  try {
    await ipcInvoke("plugin:clipboard-manager|write_text", { text });
  } catch {
    await navigator.clipboard?.writeText(text);
  }
}
