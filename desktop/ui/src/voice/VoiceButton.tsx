// The microphone button of a prompt box: click to speak, click again to
// write. The recording goes to `transcribe_voice` as a WAV; the answer's
// merged text replaces the box's text, with one undo.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { Icon } from "../components";
import { translate } from "../i18n";
import { api } from "../lib/api";
import { errorText, invoke } from "../lib/command";
import { useRegainFocus } from "../lib/focusView";
import { MicrophoneMenu } from "../prefs/MicrophoneMenu";
import type { Log } from "../workspace/activity";
import { ENGINE_INSTALLED_EVENT, offerVoiceEngine } from "./EngineOffer";
import {
  DEFAULT_MAX_SECS, buttonTitle, cleanedDictation, followLevel, logLine, resultLine, timerText,
  type ButtonState, type TranscriptionView, type VoiceStatusView,
} from "./logic";
import { CaptureError, startCapture, type Capture } from "./recorder";
import { WAV_HEADER_BYTES } from "./wav";
import "./voice.css";

export interface VoiceButtonProps {
  /** The prompt box's text. */
  value: string;
  onChange: (text: string) => void;
  projectId?: string | null;
  /** Names the box in the title when a view has several. */
  label?: string;
  disabled?: boolean;
  /** The microphone alone, for a caller with no box: nothing to replace, and nothing to take back. */
  compact?: boolean;
  /** Passes the dictated words through it before they reach the box (the words typed before stay as they are). */
  clean?: (text: string) => string;
  log?: Log;
}

interface Failure {
  message: string;
  denied: boolean;
}

interface Done {
  result: TranscriptionView;
  previous: string;
}

const readStatus = () => invoke<VoiceStatusView>("voice_status");

export function VoiceButton({ value, onChange, projectId, label, disabled, compact, clean, log }: VoiceButtonProps) {
  const [state, setState] = useState<ButtonState>("idle");
  const [status, setStatus] = useState<VoiceStatusView | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [denied, setDenied] = useState(false);
  const [replace, setReplace] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [level, setLevel] = useState(0);
  const [done, setDone] = useState<Done | null>(null);
  // The microphone menu, where it opens and which button opened it.
  const [menu, setMenu] = useState<{ x: number; y: number; from: "mic" | "choice" } | null>(null);
  const capture = useRef<Capture | null>(null);
  const mic = useRef<HTMLButtonElement>(null);
  const choice = useRef<HTMLButtonElement>(null);
  const latest = useRef({ value, status, replace });
  latest.current = { value, status, replace };

  const refresh = useCallback(async () => {
    try {
      const s = await readStatus();
      setStatus(s);
      return s;
    } catch {
      return null;
    }
  }, []);

  useEffect(() => {
    void refresh();
    const installed = () => void refresh();
    window.addEventListener(ENGINE_INSTALLED_EVENT, installed);
    return () => {
      window.removeEventListener(ENGINE_INSTALLED_EVENT, installed);
      capture.current?.cancel();
    };
  }, [refresh]);

  const fail = useCallback((message: string, isDenied = false) => {
    setFailure({ message, denied: isDenied });
    setState("error");
    log?.("error", message);
  }, [log]);

  const send = useCallback(async () => {
    const c = capture.current;
    if (!c) return;
    capture.current = null;
    setState("processing");
    const { wav, durationMs } = await c.stop();
    if (wav.length <= WAV_HEADER_BYTES) {
      fail(translate("No audio was captured."));
      return;
    }
    const previous = latest.current.value;
    try {
      const heard = await api.transcribeVoice(wav, {
        mimeType: "audio/wav", durationMs, existingPrompt: previous, replace: latest.current.replace, projectId: projectId ?? null,
      }) as TranscriptionView;
      const result = clean ? cleanedDictation(heard, previous, clean) : heard;
      onChange(result.merged);
      setDone({ result, previous });
      setState("idle");
      log?.("info", logLine(result, previous));
    } catch (e) {
      fail(translate("Voice: {message}", { message: errorText(e) }));
    }
  }, [clean, fail, log, onChange, projectId]);

  const start = useCallback(async () => {
    setFailure(null);
    setDone(null);
    const known = latest.current.status;
    let s = known;
    if (known?.enabled && known.resolvedProvider) void refresh();
    else s = await refresh();
    if (s && !s.enabled) {
      fail(translate("Voice input is disabled in Settings → General."));
      return;
    }
    if (s && !s.resolvedProvider) {
      offerVoiceEngine(s.unavailableReason ?? "");
      return;
    }
    try {
      capture.current = await startCapture();
      setDenied(false);
      setElapsed(0);
      setState("listening");
    } catch (e) {
      const err = e instanceof CaptureError ? e : null;
      if (err?.reason === "denied") setDenied(true);
      fail(err ? err.message : errorText(e), err?.reason === "denied");
    }
  }, [fail, refresh]);

  const cancel = () => {
    capture.current?.cancel();
    capture.current = null;
    setState("idle");
    log?.("info", translate("Voice: recording cancelled, nothing transcribed."));
  };

  // The timer, the automatic stop and the level meter while listening.
  useEffect(() => {
    if (state !== "listening") return;
    const began = performance.now();
    const max = (latest.current.status?.maxRecordingSecs ?? DEFAULT_MAX_SECS) * 1000;
    const tick = setInterval(() => {
      const ms = performance.now() - began;
      setElapsed(ms);
      if (ms >= max) void send();
    }, 250);
    let frame = 0;
    const follow = () => {
      const input = capture.current?.level() ?? 0;
      setLevel((shown) => followLevel(shown, input));
      frame = requestAnimationFrame(follow);
    };
    frame = requestAnimationFrame(follow);
    return () => {
      clearInterval(tick);
      cancelAnimationFrame(frame);
      setLevel(0);
    };
  }, [state, send]);

  const click = () => {
    if (state === "listening") void send();
    else if (state !== "processing") void start();
  };
  const openMenu = (e: MouseEvent) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, from: "mic" });
  };
  // The keyboard's way to the same menu, opened under its button.
  const toggleChoice = () => {
    if (menu) return setMenu(null);
    const at = choice.current?.getBoundingClientRect();
    setMenu({ x: at?.left ?? 0, y: at?.bottom ?? 0, from: "choice" });
  };
  const closeMenu = useCallback(() => setMenu(null), []);
  // A closed menu gives the focus it had back to the button that opened it.
  const openedFrom = useRef<"mic" | "choice">("mic");
  if (menu) openedFrom.current = menu.from;
  useRegainFocus(menu !== null, () => (openedFrom.current === "choice" ? choice : mic).current?.focus());
  const off = status !== null && !status.enabled;
  const timer = timerText(elapsed, status);

  return (
    <div className={`voice voice-${state}${compact ? " voice-compact" : ""}`}>
      <div className="voice-row">
        <button type="button" ref={mic} className={`btn-icon voice-mic${state === "listening" ? " active" : ""}`}
          title={buttonTitle(state, denied, label)} aria-label={buttonTitle(state, denied, label)}
          aria-pressed={state === "listening"} disabled={state === "processing" || disabled || off}
          onClick={click} onContextMenu={openMenu}>
          <Icon as="mic" />
        </button>
        <button type="button" ref={choice} className="btn-icon voice-choice" title={translate("Choose the microphone")}
          aria-label={translate("Choose the microphone")} aria-haspopup="menu" aria-expanded={menu !== null}
          disabled={disabled || off} onClick={toggleChoice}>
          <Icon as="chevron-down" size={12} />
        </button>
        {state === "listening" ? (
          <>
            <span className="voice-meter" aria-hidden="true"><span style={{ width: `${Math.round(level * 100)}%` }} /></span>
            <span className={`voice-timer small mono${timer.warning ? " warning" : ""}`}>{timer.text}</span>
            <button type="button" className="btn-icon voice-discard" title={translate("Discard the recording")}
              aria-label={translate("Discard the recording")} onClick={cancel}>✕</button>
          </>
        ) : null}
        {state === "processing" ? <span className="voice-note small muted">{translate("Transcribing…")}</span> : null}
        {state === "idle" && !compact ? (
          <label className="voice-replace small" title={translate("Append the transcript to the current text, or replace it")}>
            <input type="checkbox" aria-label={translate("Replace the text with the transcript")} checked={replace}
              onChange={(e) => setReplace(e.target.checked)} />
            <span>{translate("replace")}</span>
          </label>
        ) : null}
      </div>
      {state === "error" && failure ? (
        <div className="voice-line voice-error small" role="alert">
          <span>{failure.message}</span>
          {failure.denied ? (
            <button type="button" className="link" onClick={() => void invoke("open_microphone_settings").catch(() => {})}>
              {translate("Open system settings")}
            </button>
          ) : null}
          <button type="button" className="link" onClick={() => void start()}>{translate("Retry")}</button>
          <button type="button" className="link" onClick={() => { setFailure(null); setState("idle"); }}>{translate("Dismiss")}</button>
        </div>
      ) : null}
      {state === "idle" && done ? (
        <div className="voice-line voice-result small" role="status">
          <span>{resultLine(done.result)}</span>
          {compact ? null : (
            <button type="button" className="link" onClick={() => { onChange(done.previous); setDone(null); }}>{translate("Undo")}</button>
          )}
          {!compact && !done.result.replaced && done.previous.trim() !== "" ? (
            <button type="button" className="link" onClick={() => { onChange(done.result.text); setDone(null); }}>
              {translate("Replace instead")}
            </button>
          ) : null}
        </div>
      ) : null}
      {menu ? <MicrophoneMenu x={menu.x} y={menu.y} onClose={closeMenu} opener={menu.from === "choice" ? choice.current : null} /> : null}
    </div>
  );
}
