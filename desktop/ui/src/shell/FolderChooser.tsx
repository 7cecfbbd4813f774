// The folder chooser drawn in the page, for the page served without a
// window: the shell lists the folders (from the home folder down, hidden
// ones only on request) and the user walks them and chooses one.
import { useCallback, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBanner, Icon, Spinner } from "../components";
import { translate } from "../i18n";
import { listFolders, type FolderListing } from "../ipc/plugins";
import { errorText } from "../lib/command";

export interface FolderChooserProps {
  title: string;
  start?: string;
  onChoose: (path: string) => void;
  onCancel: () => void;
}

export function FolderChooser({ title, start, onChoose, onCancel }: FolderChooserProps) {
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [hidden, setHidden] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(true);

  const show = useCallback(async (path: string | null, withHidden: boolean, fallBack: boolean) => {
    setBusy(true);
    try {
      setListing(await listFolders(path, withHidden));
      setError("");
    } catch (e) {
      // A starting folder that cannot be shown opens the home folder instead.
      if (fallBack && path !== null) return show(null, withHidden, false);
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }, []);

  useEffect(() => {
    void show(start ?? null, false, true);
  }, [show, start]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && onCancel();
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [onCancel]);

  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="dialog folder-chooser" role="dialog" aria-modal="true" aria-label={title}>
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
          <span className="mono small folder-path clip-name" title={listing?.path}>{listing?.path ?? ""}</span>
        </div>
        <ErrorBanner message={error} onDismiss={() => setError("")} />
        <ul className="folder-list" aria-label={translate("Folders")} aria-busy={busy}>
          {busy && !listing ? <li><Spinner /></li> : null}
          {listing && listing.folders.length === 0 ? <li className="muted small">{translate("No folders here.")}</li> : null}
          {listing?.folders.map((f) => (
            <li key={f.path}>
              <button type="button" className="folder-row" disabled={busy} onClick={() => void show(f.path, hidden, false)}>
                <Icon as="folder" size={14} />
                <span className="clip-name">{f.name}</span>
              </button>
            </li>
          ))}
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
          {translate("Show hidden folders")}
        </label>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onCancel}>
            {translate("Cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={busy || !listing} onClick={() => listing && onChoose(listing.path)}>
            {translate("Choose this folder")}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Shows the chooser over the page; answers the chosen folder, or null. */
export function chooseFolderInPage(o: { title: string; defaultPath?: string }): Promise<string | null> {
  return new Promise((resolve) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    const done = (v: string | null) => {
      root.unmount();
      host.remove();
      resolve(v);
    };
    root.render(<FolderChooser title={o.title} start={o.defaultPath} onChoose={done} onCancel={() => done(null)} />);
  });
}
