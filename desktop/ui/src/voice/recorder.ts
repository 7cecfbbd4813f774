// Microphone capture for the dictation button: one channel from the chosen
// input (the computer's default when none is chosen or it has gone), with
// the browser's echo cancellation, noise suppression and gain control, kept
// as raw samples so that the WAV is made here rather than by a codec.
import { translate } from "../i18n";
import { readMicrophone } from "../prefs/microphone";
import { encodeWav, joinChunks, resample } from "./wav";

export type CaptureFailure = "unavailable" | "denied" | "no-device" | "other";

export class CaptureError extends Error {
  constructor(readonly reason: CaptureFailure, message: string) {
    super(message);
  }
}

/** The failure a `getUserMedia` rejection stands for, with the text the button shows. */
export function captureError(e: unknown): CaptureError {
  const name = (e as { name?: string } | null)?.name ?? "";
  if (name === "NotAllowedError" || name === "SecurityError" || name === "PermissionDeniedError")
    return new CaptureError("denied", translate("Microphone access is disabled."));
  if (name === "NotFoundError" || name === "OverconstrainedError" || name === "DevicesNotFoundError")
    return new CaptureError("no-device", translate("No microphone was found."));
  return new CaptureError("other", e instanceof Error ? e.message : String(e));
}

export interface Recording {
  wav: Uint8Array;
  durationMs: number;
}

export interface Capture {
  /** The input's current level, 0 to 1 (root mean square of the last block). */
  level(): number;
  stop(): Promise<Recording>;
  cancel(): void;
}

async function chosenDevice(): Promise<string | null> {
  const id = readMicrophone();
  if (!id || !navigator.mediaDevices?.enumerateDevices) return null;
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.some((d) => d.kind === "audioinput" && d.deviceId === id) ? id : null;
  } catch {
    return null;
  }
}

export async function startCapture(): Promise<Capture> {
  const md = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  const Context = typeof window === "undefined" ? undefined : window.AudioContext;
  if (!md?.getUserMedia || !Context)
    throw new CaptureError("unavailable", translate("Microphone capture is not available in this environment."));
  const device = await chosenDevice();
  let stream: MediaStream;
  try {
    stream = await md.getUserMedia({
      audio: {
        ...(device ? { deviceId: { exact: device } } : {}),
        channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true,
      },
    });
  } catch (e) {
    throw captureError(e);
  }
  const context = new Context();
  const source = context.createMediaStreamSource(stream);
  // A script processor runs in every webview we ship on; its blocks are copied out.
  const node = context.createScriptProcessor(4096, 1, 1);
  const chunks: Float32Array[] = [];
  let level = 0;
  node.onaudioprocess = (e) => {
    const block = e.inputBuffer.getChannelData(0);
    chunks.push(new Float32Array(block));
    let sum = 0;
    for (const s of block) sum += s * s;
    level = Math.min(1, Math.sqrt(sum / Math.max(1, block.length)) * 4);
  };
  source.connect(node);
  node.connect(context.destination);
  const started = performance.now();
  const release = () => {
    node.onaudioprocess = null;
    source.disconnect();
    node.disconnect();
    stream.getTracks().forEach((t) => t.stop());
    void context.close().catch(() => {});
  };
  return {
    level: () => level,
    async stop() {
      const durationMs = performance.now() - started;
      const rate = context.sampleRate;
      release();
      return { wav: encodeWav(resample(joinChunks(chunks), rate)), durationMs };
    },
    cancel: release,
  };
}
