// What the dictation button says: its title, the timer, the result line and
// the activity line of a transcription.
import { isOne, translate } from "../i18n";

export interface VoiceProviderInfo {
  id: string;
  name: string;
  isLocal: boolean;
  uploadsAudio: boolean;
}

export interface VoiceStatusView {
  enabled: boolean;
  resolvedProvider: VoiceProviderInfo | null;
  unavailableReason: string | null;
  maxRecordingSecs: number;
  warnBeforeCutoffSecs: number;
}

export interface VoiceMetaView {
  providerId: string;
  providerName: string;
  language: string | null;
  words: number;
  uploaded: boolean;
}

export interface TranscriptionView {
  text: string;
  merged: string;
  replaced: boolean;
  meta: VoiceMetaView;
  warnings: string[];
}

export type ButtonState = "idle" | "listening" | "processing" | "error";

export const DEFAULT_MAX_SECS = 300;
export const DEFAULT_WARN_SECS = 30;

export function buttonTitle(state: ButtonState, denied: boolean, label?: string): string {
  if (state === "listening") return translate("Stop recording");
  if (state === "processing") return translate("Transcribing…");
  if (denied) return translate("Microphone access is disabled");
  return label
    ? translate("Voice input for {label}: click to speak, click again to write.", { label })
    : translate("Voice input: click to speak, click again to write.");
}

/** The timer while listening: minutes and two-digit seconds, and the cut-off warning near the end. */
export function timerText(elapsedMs: number, status: VoiceStatusView | null): { text: string; warning: boolean } {
  const max = status?.maxRecordingSecs ?? DEFAULT_MAX_SECS;
  const warn = status?.warnBeforeCutoffSecs ?? DEFAULT_WARN_SECS;
  const secs = Math.floor(Math.max(0, elapsedMs) / 1000);
  const clock = `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, "0")}`;
  const remaining = max - elapsedMs / 1000;
  if (remaining > warn) return { text: clock, warning: false };
  const n = Math.max(0, Math.ceil(remaining));
  return { text: `${clock} · ${translate("stops in {n}s", { n })}`, warning: true };
}

/** The idle button's line after a result. */
export function resultLine(r: TranscriptionView): string {
  const n = r.meta.words;
  const one = isOne(n);
  const head = r.replaced
    ? translate(one ? "Voice replaced {n} word" : "Voice replaced {n} word(s)", { n })
    : translate(one ? "Voice added {n} word" : "Voice added {n} word(s)", { n });
  // The demo hears nothing: the words it typed are its sample, and the line says so.
  if (r.meta.providerId === "demo") return `${head} · ${translate("offline demo: a sample sentence, not what you said")}`;
  return r.meta.uploaded ? `${head} · ${translate("uploaded to {name}", { name: r.meta.providerName })}` : head;
}

/** The activity line of a result; `previous` is the prompt text before it. */
export function logLine(r: TranscriptionView, previous: string): string {
  const n = r.meta.words;
  const one = isOne(n);
  const head = r.replaced
    ? translate(one ? "Voice: {n} word replaced the prompt" : "Voice: {n} word(s) replaced the prompt", { n })
    : previous.trim() !== ""
      ? translate(one ? "Voice: {n} word appended" : "Voice: {n} word(s) appended", { n })
      : translate(one ? "Voice: {n} word inserted" : "Voice: {n} word(s) inserted", { n });
  const parts = [head, r.meta.providerName];
  if (r.meta.language) parts.push(r.meta.language);
  parts.push(r.meta.uploaded ? translate("audio uploaded for transcription") : translate("local"));
  if (r.warnings.length) parts.push(r.warnings.join(" "));
  return parts.join(" · ");
}

/**
 * The result with its dictated words passed through `clean`. The text that
 * was in the box before (`previous`) stays as it was typed: the backend puts
 * it first, without its trailing white space, unless the dictation replaced it.
 */
export function cleanedDictation(r: TranscriptionView, previous: string, clean: (text: string) => string): TranscriptionView {
  const typed = previous.trimEnd();
  const kept = !r.replaced && typed.trim() !== "" && r.merged.startsWith(typed) ? typed : "";
  return { ...r, text: clean(r.text), merged: kept + clean(r.merged.slice(kept.length)) };
}

/** The meter's next level: quick to rise, slow to fall. */
export function followLevel(shown: number, input: number): number {
  return shown + (input - shown) * (input > shown ? 0.5 : 0.15);
}
