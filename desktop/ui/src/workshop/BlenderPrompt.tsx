// Shown when an agent of the open project needs Blender and none is there:
// installs the managed runtime with its progress, or waits for "Later".
// Where Quorvane has no trusted checksum to check a download by (the engine
// status says why), it installs nothing and says how Blender is installed
// there; "Check again" then looks for it.
import { useEffect, useId, useState } from "react";
import { Dialog } from "../components";
import { translate } from "../i18n";
import { api } from "../lib/api";
import { errorText, listen } from "../lib/command";
import type { BlenderStatus } from "../threed/studio";
import type { Notify } from "./ModelProposal";

interface Needed {
  projectId: string;
  windowId?: string | null;
}
type Progress = { type: "unpacking" } | { type: "progress"; received: number; total: number };

const MB = 1048576;

/** The bar's percentage and its line for one progress message. */
export function progressLine(p: Progress | null): { percent: number; text: string } | null {
  if (!p) return null;
  if (p.type === "unpacking") return { percent: 100, text: translate("Installing…") };
  if (!p.total) return { percent: 0, text: translate("Starting the download…") };
  return {
    percent: Math.round((p.received / p.total) * 100),
    text: translate("Downloading… {got} / {total} MB", { got: Math.round(p.received / MB), total: Math.round(p.total / MB) }),
  };
}

export function BlenderPrompt({ projectId, notify }: { projectId: string; notify: Notify }) {
  const [shown, setShown] = useState<{ windowId: string | null } | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Why Quorvane cannot install it here; null while unknown or when it can.
  const [refusal, setRefusal] = useState<string | null>(null);
  const text = useId();

  useEffect(() => {
    if (!shown) return;
    let gone = false;
    api.getBlenderStatus().then(
      (s) => !gone && setRefusal((s as BlenderStatus | null)?.installRefusal ?? null),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [shown]);

  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    void listen<Needed>("blender-needed", (e) => {
      if (e.payload?.projectId === projectId) setShown({ windowId: e.payload.windowId ?? null });
    })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [projectId]);

  if (!shown) return null;
  const install = async () => {
    setInstalling(true);
    setError(null);
    setProgress(null);
    try {
      await api.installBlender(shown.windowId, (m) => setProgress(m as Progress));
      setShown(null);
      notify(translate("Blender is installed"), translate("The AI can make your 3D model now."), "success");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setInstalling(false);
    }
  };
  const check = async () => {
    setInstalling(true);
    setError(null);
    try {
      const s = ((await api.getBlenderStatus()) ?? {}) as Partial<BlenderStatus>;
      if (s.state === "ready" || s.state === "running") {
        setShown(null);
        notify(translate("Blender is installed"), translate("The AI can make your 3D model now."), "success");
      } else {
        setError(translate(s.message ?? "The Quorvane 3D Engine is not installed yet."));
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setInstalling(false);
    }
  };
  const line = installing ? progressLine(progress) : null;
  return (
    // Raised while the user may be typing to an agent: the box takes the keys, not "Later".
    <Dialog className="dialog blender-prompt" label={translate("Install Blender")} data-testid="blender-prompt" focusBox
      aria-describedby={`${text}-head ${text}-why ${text}-how`} onEscape={() => !installing && setShown(null)}>
      <h2 id={`${text}-head`}>{translate("Install the 3D engine")}</h2>
      {refusal ? (
        <>
          <p id={`${text}-why`}>{translate("To make 3D models, Quorvane needs Blender, the free 3D software.")}</p>
          <p data-testid="blender-package" id={`${text}-how`}>{translate(refusal)}</p>
        </>
      ) : (
        <p id={`${text}-why`}>{translate("To make 3D models, Quorvane needs Blender, the free 3D software. Quorvane installs it for you (about 400 MB, once).")}</p>
      )}
      {line ? (
        <div className="install-progress">
          <progress max={100} value={line.percent} />
          <span className="muted small">{line.text}</span>
        </div>
      ) : null}
      {error ? <div className="error small" role="alert">{error}</div> : null}
      <div className="row gap-sm dialog-actions">
        <button type="button" className="btn" disabled={installing} onClick={() => setShown(null)}>{translate("Later")}</button>
        {refusal ? (
          <button type="button" className="btn btn-primary" disabled={installing} onClick={() => void check()}>
            {translate("Check again")}
          </button>
        ) : (
          <button type="button" className="btn btn-primary" disabled={installing} onClick={() => void install()}>
            {installing ? translate("Installing…") : translate("Install Blender")}
          </button>
        )}
      </div>
    </Dialog>
  );
}
