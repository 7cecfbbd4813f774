// The application-wide offer to install the local speech engine, raised by a
// microphone button when dictation has no provider. One dialog for the whole
// page, mounted on first use.
import { useEffect, useId, useState } from "react";
import { createRoot } from "react-dom/client";
import { Dialog, FailureText } from "../components";
import { translate } from "../i18n";
import { Channel, errorText, invoke } from "../lib/command";
import { formatDownloadSize } from "../settings/format";

export const OFFER_EVENT = "quorvane:offer-voice-engine";
export const ENGINE_INSTALLED_EVENT = "quorvane:voice-engine-installed";

let mounted = false;
// An offer raised before the dialog has mounted, taken when it does.
let pending: string | null = null;

/** Opens the offer; `reason` is why dictation cannot run now. */
export function offerVoiceEngine(reason: string): void {
  pending = reason;
  window.dispatchEvent(new CustomEvent(OFFER_EVENT, { detail: reason }));
  if (!mounted && typeof document !== "undefined") {
    mounted = true;
    const host = document.createElement("div");
    document.body.appendChild(host);
    createRoot(host).render(<EngineOffer />);
  }
}

/** What the offer reads of `voice_engine_status`. */
interface OfferStatus {
  recommendedBytes?: number;
  installable?: boolean;
  notInstallableReason?: string;
}

export function EngineOffer() {
  const [reason, setReason] = useState<string | null>(null);
  const [status, setStatus] = useState<OfferStatus | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState("");
  const text = useId();

  useEffect(() => {
    const show = (why: string) => {
      pending = null;
      setReason(why);
      setError("");
      setStatus(null);
      invoke<OfferStatus>("voice_engine_status").then(setStatus, () => setStatus(null));
    };
    const open = (e: Event) => show(String((e as CustomEvent).detail ?? ""));
    window.addEventListener(OFFER_EVENT, open);
    if (pending !== null) show(pending);
    return () => window.removeEventListener(OFFER_EVENT, open);
  }, []);

  if (reason === null) return null;
  // A build that cannot install says why, in place of an Install that would only refuse.
  const refusal = status?.installable === false ? status.notInstallableReason ?? "" : null;
  const refused = refusal !== null;
  const bytes = status?.recommendedBytes ?? null;
  const close = () => progress === null && setReason(null);
  const install = async () => {
    setError("");
    setProgress(0);
    try {
      const onProgress = new Channel<[number, number]>(([received, total]) => setProgress(Math.round((received * 100) / Math.max(total, 1))));
      await invoke("install_voice_engine", { model: "recommended", onProgress });
      setProgress(null);
      setReason(null);
      window.dispatchEvent(new Event(ENGINE_INSTALLED_EVENT));
    } catch (e) {
      setProgress(null);
      setError(errorText(e));
    }
  };
  return (
    <Dialog label={translate("Install the local speech engine")} data-testid="voice-engine-offer" onEscape={close}
      aria-describedby={refused ? `${text}-why` : `${text}-why ${text}-what ${text}-size`}>
      <h2>{translate("Install the local speech engine")}</h2>
      {/* The reason and the Whisper line lead to an installation: a build that cannot install says only why. */}
      {refused ? (
        <p role="status" id={`${text}-why`}>{translate(refusal)}</p>
      ) : (
        <>
          {reason ? <p id={`${text}-why`}>{reason}</p> : null}
          <p className="muted" id={`${text}-what`}>{translate("Dictation then runs on this computer with Whisper: free, offline, your voice never leaves your PC.")}</p>
          {bytes ? <p className="muted small" id={`${text}-size`}>{translate("Download: {size}", { size: formatDownloadSize(bytes) })}</p> : null}
        </>
      )}
      <FailureText text={error} />
      <div className="dialog-actions">
        <button type="button" className="btn" disabled={progress !== null} onClick={close}>
          {refused ? translate("Close") : translate("Not now")}
        </button>
        {refused ? null : (
          <button type="button" className="btn btn-primary" disabled={progress !== null} onClick={() => void install()}>
            {progress !== null ? translate("Installing… {percent} %", { percent: progress }) : translate("Install")}
          </button>
        )}
      </div>
    </Dialog>
  );
}
