// The chosen audio input, kept in local storage; absent means the computer's default.
import { readKey, writeKey } from "./storage";
import { translate } from "../i18n";

const KEY = "quorvane.microphone";

export function readMicrophone(): string {
  return readKey(KEY) ?? "";
}

export function writeMicrophone(id: string): void {
  writeKey(KEY, id === "" ? null : id);
  window.dispatchEvent(new CustomEvent("quorvane:microphone", { detail: id }));
}

export interface Microphone {
  id: string;
  label: string;
}

async function audioInputs(): Promise<MediaDeviceInfo[]> {
  const all = await navigator.mediaDevices.enumerateDevices();
  return all.filter((d) => d.kind === "audioinput" && d.deviceId !== "default" && d.deviceId !== "communications");
}

export async function listMicrophones(): Promise<Microphone[]> {
  if (!navigator.mediaDevices?.enumerateDevices) return [];
  let inputs = await audioInputs();
  if (inputs.length > 0 && inputs.every((d) => !d.label) && navigator.mediaDevices.getUserMedia) {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.getTracks().forEach((t) => t.stop());
      inputs = await audioInputs();
    } catch {
      // refused: the generated labels will do
    }
  }
  return inputs.map((d, i) => ({ id: d.deviceId, label: d.label || translate("Microphone {n}", { n: i + 1 }) }));
}

export function watchDevices(callback: () => void): () => void {
  const md = navigator.mediaDevices;
  if (!md?.addEventListener) return () => {};
  md.addEventListener("devicechange", callback);
  return () => md.removeEventListener("devicechange", callback);
}
