// The shell's own facilities that the UI uses (native dialogs, folders, the
// updater, the process, the webview), called through the same transport under
// their plugin names. Where the shell has no such facility (a plain browser
// tab) the page's own equivalent stands in.
import { ipcInvoke } from ".";

export interface ConfirmOptions {
  title: string;
  /** "info" for a harmless question, answered OK by Enter; any other (the default "warning") opens on Cancel. */
  kind?: "info" | "warning" | "error";
  okLabel: string;
  cancelLabel: string;
}

type InPageConfirm = (message: string, o: ConfirmOptions) => Promise<boolean>;
let inPageConfirm: InPageConfirm | null = null;

/** The confirmation drawn in the page, used where the shell has no window to open its own. */
export function setInPageConfirm(confirm: InPageConfirm | null): void {
  inPageConfirm = confirm;
}

/**
 * The native confirmation; true only when the OK label was chosen. A shell
 * serving the page alone refuses the dialog, and the page asks in itself: a
 * browser's own confirm may be suppressed, and then nothing would happen.
 */
export async function confirmDialog(message: string, o: ConfirmOptions): Promise<boolean> {
  try {
    const answer = await ipcInvoke("plugin:dialog|message", {
      message, title: o.title, kind: o.kind ?? "warning", okButtonLabel: o.okLabel, cancelButtonLabel: o.cancelLabel,
      buttons: { OkCancelCustom: [o.okLabel, o.cancelLabel] },
    });
    return answer === "Ok" || answer === o.okLabel;
  } catch {
    if (inPageConfirm) return inPageConfirm(message, o);
    return window.confirm(`${o.title}\n\n${message}`);
  }
}

/** `files`: choosing a file of these kinds (extensions, lower-case, without the dot) rather than a folder. */
type InPageChooser = (o: { title: string; defaultPath?: string; files?: string[] }) => Promise<string | null>;
let inPageChooser: InPageChooser | null = null;

/** The chooser drawn in the page, used where the shell has no window to open its own. */
export function setInPageFolderChooser(chooser: InPageChooser | null): void {
  inPageChooser = chooser;
}

/**
 * The folder picker (one folder); null when nothing was chosen. With a
 * window it is the desktop's own; a shell serving the page alone refuses
 * the dialog, and the page draws its own chooser instead.
 */
export async function pickFolder(title: string, defaultPath?: string): Promise<string | null> {
  try {
    const chosen = await ipcInvoke("plugin:dialog|open", {
      options: { directory: true, multiple: false, title, ...(defaultPath ? { defaultPath } : {}) },
    });
    return typeof chosen === "string" && chosen ? chosen : null;
  } catch {
    if (inPageChooser) return inPageChooser({ title, defaultPath });
    const typed = window.prompt(title, defaultPath ?? "");
    return typed && typed.trim() ? typed.trim() : null;
  }
}

/**
 * The open-file dialog for one file (no folders) of the kinds given
 * (extensions, lower-case, without the dot); null when nothing was chosen.
 * With a window it is the desktop's own; a shell serving the page alone
 * refuses the dialog, and the page draws its own chooser instead, which
 * lists the files of those kinds.
 */
export async function pickFile(title: string, kinds: string[]): Promise<string | null> {
  try {
    const chosen = await ipcInvoke("plugin:dialog|open", { options: { directory: false, multiple: false, title } });
    return typeof chosen === "string" && chosen ? chosen : null;
  } catch {
    if (inPageChooser) return inPageChooser({ title, files: kinds });
    const typed = window.prompt(title, "");
    return typed && typed.trim() ? typed.trim() : null;
  }
}

export interface SaveOptions {
  title: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

/**
 * The native save dialog: the path the user chose, or null when cancelled.
 * A shell serving the page alone has no window to open it in; the page asks
 * for the path itself then.
 */
export async function saveFileDialog(o: SaveOptions): Promise<string | null> {
  try {
    const chosen = await ipcInvoke("plugin:dialog|save", { options: o });
    return typeof chosen === "string" && chosen ? chosen : null;
  } catch {
    const typed = window.prompt(o.title, o.defaultPath ?? "");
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

/** One folder of the page's own chooser. */
export interface FolderEntry {
  name: string;
  path: string;
}

/**
 * A folder's sub-folders as the shell lists them (`parent` is null at `/`),
 * and its files of the kinds asked for, when some were.
 */
export interface FolderListing {
  path: string;
  parent: string | null;
  home: string;
  folders: FolderEntry[];
  files?: FolderEntry[];
  truncated: boolean;
}

/** Lists `path` (the home folder when null), with its files of the kinds `files` names; rejects with the shell's error. */
export function listFolders(path: string | null, hidden = false, files?: string[]): Promise<FolderListing> {
  return ipcInvoke("plugin:dialog|list_folders", files ? { path, hidden, files } : { path, hidden });
}

/** The informational level of the window facility's attention request. */
const INFORMATIONAL = 2;

/**
 * Asks the desktop to draw the user's attention to the window. A shell
 * serving the page alone has no window to mark, and nothing is asked.
 */
export async function requestUserAttention(): Promise<void> {
  try {
    await ipcInvoke("plugin:window|request_user_attention", { value: INFORMATIONAL });
  } catch {
    // Dropped: the page has no window of its own.
  }
}
