// The folder chooser drawn in the page, for the page served without a
// window, in place of the desktop's own: the shell lists the folders (any
// the user can read, hidden ones only on request); the user walks them from
// the home folder, or types a folder, and chooses one. Asked for a file, it
// lists the files of the kinds asked for too, and one of them is chosen.
// While it is open the page behind is out of reach and the keyboard stays
// in the chooser.
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { Dialog, ErrorBanner, Icon, Spinner } from "../components";
import { translate } from "../i18n";
import { listFolders, type FolderListing } from "../ipc/plugins";
import { announce } from "../lib/announce";
import { errorText } from "../lib/command";
import { focusAdrift } from "../lib/focusView";

export interface FolderChooserProps {
  title: string;
  start?: string;
  /** Choosing a file: the extensions of the kinds it may be (lower-case, no dot). */
  files?: string[];
  onChoose: (path: string) => void;
  onCancel: () => void;
}

export function FolderChooser({ title, start, files, onChoose, onCancel }: FolderChooserProps) {
  const [listing, setListing] = useState<FolderListing | null>(null);
  // The file picked in the folder shown, when choosing a file.
  const [picked, setPicked] = useState<string | null>(null);
  const [hidden, setHidden] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(true);
  const [typed, setTyped] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const where = useId();
  // A control pressed while it loads is disabled until the listing comes
  // back, which drops the focus to the page (or the page's rule puts it on
  // the box's title meanwhile): it comes back to that control, or to the
  // field where the control is gone (a folder's row).
  const last = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const dialog = box.current;
    if (busy || !dialog || (dialog.contains(document.activeElement) && !focusAdrift())) return;
    const back = last.current;
    (back?.isConnected && !back.matches(":disabled") ? back : (field.current ?? dialog)).focus();
  }, [busy]);

  // `said`: a listing the user moved to is said; the first one is the dialog's description.
  const show = useCallback(async (path: string | null, withHidden: boolean, fallBack: boolean, said = true): Promise<boolean> => {
    setBusy(true);
    try {
      const shown = await listFolders(path, withHidden, files);
      setListing(shown);
      setPicked(null);
      setError("");
      if (said) announce(listingSaid(shown, files !== undefined));
      return true;
    } catch (e) {
      // A starting folder that cannot be shown opens the home folder instead.
      if (fallBack && path !== null) return show(null, withHidden, false, said);
      setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  }, [files]);

  useEffect(() => {
    void show(start ?? null, false, true, false);
  }, [show, start]);

  const goTyped = async () => {
    const path = typed.trim();
    if (path && (await show(path, hidden, false))) setTyped("");
  };

  return (
    <Dialog
      ref={box}
      className="dialog folder-chooser"
      label={title}
      aria-describedby={where}
      onEscape={onCancel}
      onBackdrop={onCancel}
      onFocus={(e) => {
        if (!focusAdrift()) last.current = e.target;
      }}
    >
      <h2>{title}</h2>
      <div className="row gap-sm folder-where">
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          disabled={busy || !listing?.parent}
          title={translate("Up one folder")}
          onClick={() => listing?.parent && void show(listing.parent, hidden, false)}
        >
          <Icon as="arrow-up" size={13} />
          {translate("Up")}
        </button>
        <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => void show(null, hidden, false)}>
          <Icon as="house" size={13} />
          {translate("Home")}
        </button>
        <span className="mono small folder-path clip-name" id={where} title={listing?.path}>{listing?.path ?? ""}</span>
      </div>
      <div className="row gap-sm">
        <input
          ref={field}
          className="input mono folder-typed"
          value={typed}
          spellCheck={false}
          aria-label={translate("Go to a folder")}
          placeholder={translate("Type or paste a folder")}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            void goTyped();
          }}
        />
        <button type="button" className="btn btn-sm" disabled={busy || !typed.trim()} onClick={() => void goTyped()}>
          {translate("Go")}
        </button>
      </div>
      <ErrorBanner message={error} onDismiss={() => setError("")} />
      {files ? <div className="muted small">{translate("Files shown: {kinds}", { kinds: files.map((k) => `.${k}`).join(", ") })}</div> : null}
      <ul className="folder-list" aria-label={translate(files ? "Folders and files" : "Folders")} aria-busy={busy}>
        {busy && !listing ? <li><Spinner /></li> : null}
        {listing && listing.folders.length === 0 && !listing.files?.length ? (
          <li className="muted small">{translate(files ? "No folder or matching file here." : "No folders here.")}</li>
        ) : null}
        {listing?.folders.map((f) => (
          <li key={f.path}>
            <button type="button" className="folder-row" disabled={busy} onClick={() => void show(f.path, hidden, false)}>
              <Icon as="folder" size={14} />
              <span className="clip-name">{f.name}</span>
            </button>
          </li>
        ))}
        {files
          ? listing?.files?.map((f) => (
            <li key={f.path}>
              <button
                type="button"
                className="folder-row file-row"
                aria-pressed={picked === f.path}
                disabled={busy}
                onClick={() => setPicked(f.path)}
                onDoubleClick={() => onChoose(f.path)}
              >
                <Icon as="file" size={14} />
                <span className="clip-name">{f.name}</span>
              </button>
            </li>
          ))
          : null}
        {listing?.truncated ? <li className="muted small">{translate("Only the first folders are shown.")}</li> : null}
      </ul>
      <label className="row gap-sm small">
        <input
          type="checkbox"
          checked={hidden}
          onChange={(e) => {
            setHidden(e.target.checked);
            void show(listing?.path ?? null, e.target.checked, false);
          }}
        />
        {translate(files ? "Show hidden files and folders" : "Show hidden folders")}
      </label>
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={onCancel}>
          {translate("Cancel")}
        </button>
        {files ? (
          <button type="button" className="btn btn-primary" disabled={busy || !picked} onClick={() => picked && onChoose(picked)}>
            {translate("Choose this file")}
          </button>
        ) : (
          <button type="button" className="btn btn-primary" disabled={busy || !listing} onClick={() => listing && onChoose(listing.path)}>
            {translate("Choose this folder")}
          </button>
        )}
      </div>
    </Dialog>
  );
}

/** What a listing moved to says: its folder, what it holds, and whether it was cut. */
export function listingSaid(l: FolderListing, withFiles: boolean): string {
  const n = l.folders.length + (withFiles ? l.files?.length ?? 0 : 0);
  const what = withFiles
    ? translate(n === 0 ? "{path}: no folder or matching file." : n === 1 ? "{path}: 1 folder or file." : "{path}: {n} folders and files.", { path: l.path, n })
    : translate(n === 0 ? "{path}: no folders." : n === 1 ? "{path}: 1 folder." : "{path}: {n} folders.", { path: l.path, n });
  return l.truncated ? `${what} ${translate("Only the first folders are shown.")}` : what;
}

/** Shows the chooser over the page; answers the chosen folder (or file, when `files` names its kinds), or null. */
export function chooseFolderInPage(o: { title: string; defaultPath?: string; files?: string[] }): Promise<string | null> {
  return new Promise((resolve) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    const done = (v: string | null) => {
      root.unmount();
      host.remove();
      resolve(v);
    };
    root.render(<FolderChooser title={o.title} start={o.defaultPath} files={o.files} onChoose={done} onCancel={() => done(null)} />);
  });
}
