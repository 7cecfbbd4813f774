import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeWire";
import { FakeContext } from "../test/microphone";
import { Announcer } from "../lib/announce";
import { withoutControls } from "../lib/controls";
import { PromptDialog } from "../team/PromptDialog";
import { teamView } from "../team/testFixtures";
import { cleanedDictation, logLine, resultLine, timerText, type TranscriptionView, type VoiceStatusView } from "./logic";
import { VoiceButton } from "./VoiceButton";
import { encodeWav, resample } from "./wav";

describe("the WAV the button sends", () => {
  it("writes a 16 kHz mono 16-bit PCM header and clamps the samples", () => {
    const wav = encodeWav(new Float32Array([0, 0.5, -0.5, 1.5, -1.5]));
    const v = new DataView(wav.buffer);
    const text = (at: number) => String.fromCharCode(...wav.slice(at, at + 4));
    expect([text(0), text(8), text(12), text(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    const fields: [number, number, number][] = [
      [4, 4, 36 + 10], [16, 4, 16], [20, 2, 1], [22, 2, 1], [24, 4, 16000], [28, 4, 32000], [32, 2, 2], [34, 2, 16], [40, 4, 10],
    ];
    for (const [at, size, value] of fields) expect(size === 4 ? v.getUint32(at, true) : v.getUint16(at, true)).toBe(value);
    expect([0, 1, 2, 3, 4].map((i) => v.getInt16(44 + 2 * i, true))).toEqual([0, 16383, -16384, 32767, -32768]);
  });

  it("averages consecutive blocks down to 16 kHz", () => {
    expect([...resample(new Float32Array([1, 2, 3, 4, 5, 6, 7]), 48000)]).toEqual([2, 5]);
    expect([...resample(new Float32Array([0, 1, 0, 1]), 32000)]).toEqual([0.5, 0.5]);
    expect([...resample(new Float32Array([0.25, 0.5]), 16000)]).toEqual([0.25, 0.5]);
    expect(resample(new Float32Array(44100), 44100).length).toBe(16000);
  });
});

describe("the button's texts", () => {
  const status = (max: number, warn: number) => ({ maxRecordingSecs: max, warnBeforeCutoffSecs: warn }) as VoiceStatusView;
  const timers: [number, VoiceStatusView | null, string, boolean][] = [
    [0, null, "0:00", false],
    [65_400, null, "1:05", false],
    [269_999, null, "4:29", false],
    [270_000, null, "4:30 · stops in 30s", true],
    [295_500, null, "4:55 · stops in 5s", true],
    [50_200, status(60, 10), "0:50 · stops in 10s", true],
    [49_000, status(60, 10), "0:49", false],
  ];
  it.each(timers)("timer at %i ms", (ms, s, text, warning) => {
    expect(timerText(ms, s)).toEqual({ text, warning });
  });

  const result = (over: Partial<TranscriptionView>, meta: Partial<TranscriptionView["meta"]> = {}): TranscriptionView => ({
    text: "Add a door", merged: "Add a door", replaced: false, warnings: [],
    meta: { providerId: "demo", providerName: "Offline demo (no AI)", language: "en", words: 3, uploaded: false, ...meta },
    ...over,
  });
  const lines: [string, TranscriptionView, string, string, string][] = [
    ["appended by the demo", result({}), "Make a door", "Voice added 3 word(s) · offline demo: a sample sentence, not what you said",
      "Voice: 3 word(s) appended · Offline demo (no AI) · en · local"],
    ["inserted by the demo into a blank box", result({}, { language: null }), "  ",
      "Voice added 3 word(s) · offline demo: a sample sentence, not what you said", "Voice: 3 word(s) inserted · Offline demo (no AI) · local"],
    ["appended by the local engine", result({}, { providerId: "local", providerName: "Local speech engine" }), "Make a door",
      "Voice added 3 word(s)", "Voice: 3 word(s) appended · Local speech engine · en · local"],
    ["replaced, uploaded, warned", result({ replaced: true, warnings: ["A.", "B."] }, { providerId: "openai", providerName: "OpenAI transcription", uploaded: true }),
      "old", "Voice replaced 3 word(s) · uploaded to OpenAI transcription",
      "Voice: 3 word(s) replaced the prompt · OpenAI transcription · en · audio uploaded for transcription · A. B."],
    // One word is said in the singular.
    ["one word appended", result({}, { providerId: "local", providerName: "Local speech engine", words: 1 }), "Make a door",
      "Voice added 1 word", "Voice: 1 word appended · Local speech engine · en · local"],
    ["one word replacing the prompt", result({ replaced: true }, { providerId: "local", providerName: "Local speech engine", words: 1 }), "old",
      "Voice replaced 1 word", "Voice: 1 word replaced the prompt · Local speech engine · en · local"],
  ];
  it.each(lines)("%s", (_, r, previous, shown, logged) => {
    expect(resultLine(r)).toBe(shown);
    expect(logLine(r, previous)).toBe(logged);
  });
});

const SENTENCE = "Add a sprint system with a mobile stamina bar and keep the current visual style of the HUD.";
const readyStatus = {
  enabled: true, resolvedProvider: { id: "demo", name: "Offline demo (no AI)", isLocal: true, uploadsAudio: false },
  unavailableReason: null, maxRecordingSecs: 300, warnBeforeCutoffSecs: 30,
};

let shell: FakeShell;
let status: unknown;
let getUserMedia: ReturnType<typeof vi.fn>;
let stopped: number;
beforeEach(() => {
  shell = fakeShell();
  status = readyStatus;
  stopped = 0;
  shell.answer((cmd, _args, frame) => {
    if (cmd === "voice_status") return status;
    if (cmd === "voice_engine_status") return { recommendedBytes: 200 * 1024 * 1024 };
    if (cmd === "transcribe_voice") {
      const existing = decodeURIComponent(frame.headers["x-existing"]);
      const merged = existing.trim() ? `${existing}. ${SENTENCE}` : SENTENCE;
      return { text: SENTENCE, merged, replaced: false, warnings: [],
        meta: { providerId: "demo", providerName: "Offline demo (no AI)", language: "en", words: 18, uploaded: false } };
    }
    return null;
  });
  getUserMedia = vi.fn(async () => ({ getTracks: () => [{ stop: () => (stopped += 1) }] }));
  Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: { getUserMedia, enumerateDevices: async () => [] } });
  vi.stubGlobal("AudioContext", FakeContext);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function Box({ initial = "" }: { initial?: string }) {
  const [text, setText] = useState(initial);
  return (
    <>
      <textarea aria-label="Prompt" value={text} onChange={(e) => setText(e.target.value)} />
      <VoiceButton value={text} onChange={setText} projectId="p1" />
    </>
  );
}

const mic = () => screen.getByRole("button", { name: /Voice input|Stop recording|Transcribing|Microphone access/ });
const prompt = () => (screen.getByLabelText("Prompt") as HTMLTextAreaElement).value;

describe("the microphone button", () => {
  it("records, sends a WAV with its headers and puts the merged text in the box, with one undo", async () => {
    render(<Box initial="Make a door" />);
    await waitFor(() => expect(shell.sent.some((f) => f.cmd === "voice_status")).toBe(true));
    fireEvent.click(mic());
    await waitFor(() => expect(mic().title).toBe("Stop recording"));
    expect(getUserMedia.mock.calls[0][0]).toEqual({
      audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
    act(() => FakeContext.last.feed(4800));
    fireEvent.click(mic());
    await waitFor(() => expect(prompt()).toBe(`Make a door. ${SENTENCE}`));
    const frame = shell.sent.find((f) => f.cmd === "transcribe_voice");
    expect(frame.headers).toMatchObject({ "x-mime": "audio/wav", "x-existing": "Make%20a%20door", "x-replace": "0", "x-project": "p1" });
    expect(Number(frame.headers["x-duration-ms"])).toBeGreaterThanOrEqual(0);
    expect(stopped).toBe(1);
    expect(FakeContext.last.closed).toBe(true);
    screen.getByText("Voice added 18 word(s) · offline demo: a sample sentence, not what you said");
    fireEvent.click(screen.getByRole("button", { name: "Replace instead" }));
    expect(prompt()).toBe(SENTENCE);
    expect(screen.queryByText("Voice added 18 word(s) · offline demo: a sample sentence, not what you said")).toBeNull();
  });

  it("undoes a dictation back to the text before it", async () => {
    render(<Box initial="Make a door" />);
    fireEvent.click(mic());
    await waitFor(() => expect(mic().title).toBe("Stop recording"));
    act(() => FakeContext.last.feed(4800));
    fireEvent.click(mic());
    await screen.findByText("Voice added 18 word(s) · offline demo: a sample sentence, not what you said");
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(prompt()).toBe("Make a door");
  });

  it("sends nothing when no sample was captured, and discards on ✕", async () => {
    render(<Box />);
    fireEvent.click(mic());
    await waitFor(() => expect(mic().title).toBe("Stop recording"));
    fireEvent.click(mic());
    await screen.findByText("No audio was captured.");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(mic().title).toBe("Stop recording"));
    fireEvent.click(screen.getByRole("button", { name: "Discard the recording" }));
    await waitFor(() => expect(mic().title).toMatch(/^Voice input/));
    expect(shell.sent.filter((f) => f.cmd === "transcribe_voice")).toEqual([]);
  });

  const refusals: [string, string, string, boolean][] = [
    ["NotAllowedError", "Microphone access is disabled.", "Microphone access is disabled", true],
    ["NotFoundError", "No microphone was found.", "Voice input: click to speak, click again to write.", false],
    ["OverconstrainedError", "No microphone was found.", "Voice input: click to speak, click again to write.", false],
  ];
  it.each(refusals)("tells a %s apart", async (name, message, title, settingsLink) => {
    getUserMedia.mockRejectedValueOnce(Object.assign(new Error("x"), { name }));
    render(<Box />);
    fireEvent.click(mic());
    await screen.findByText(message);
    expect(mic().title).toBe(title);
    expect(screen.queryByRole("button", { name: "Open system settings" }) !== null).toBe(settingsLink);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(message)).toBeNull();
  });

  it("names its replace box by what it does", () => {
    render(<Box />);
    expect(screen.getByRole("checkbox", { name: "Replace the text with the transcript" })).toBeTruthy();
  });

  it("offers the microphone choice to the keyboard: it opens on its first item, the arrows move, a choice is said", async () => {
    const devices = [{ kind: "audioinput", deviceId: "usb", label: "USB Mic" }, { kind: "videoinput", deviceId: "cam", label: "Camera" }];
    Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: { getUserMedia, enumerateDevices: async () => devices } });
    localStorage.removeItem("quorvane.microphone");
    render(<><Announcer /><Box /></>);
    const choose = screen.getByRole("button", { name: "Choose the microphone" });
    expect([choose.getAttribute("aria-haspopup"), choose.getAttribute("aria-expanded")]).toEqual(["menu", "false"]);
    choose.focus();
    fireEvent.click(choose);
    const menu = screen.getByRole("menu", { name: "Microphone" });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: /Computer's default microphone/ }));
    expect(choose.getAttribute("aria-expanded")).toBe("true");
    // Escape closes it and gives the focus back to its button.
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(choose);

    fireEvent.click(choose);
    const usb = await screen.findByRole("menuitem", { name: "USB Mic" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(usb);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toMatch(/^Computer's default microphone/);
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    fireEvent.click(document.activeElement!);
    expect(localStorage.getItem("quorvane.microphone")).toBe("usb");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(choose);
    expect([...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent)).toEqual(["Microphone chosen: USB Mic."]);
    // The microphone's own name sends no one to a right-click.
    expect(mic().getAttribute("aria-label")).toBe("Voice input: click to speak, click again to write.");
  });

  it("says when the browser has no capture at all", async () => {
    Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: undefined });
    render(<Box />);
    fireEvent.click(mic());
    await screen.findByText("Microphone capture is not available in this environment.");
  });

  it("is disabled when dictation is off, and offers the engine when no provider can run", async () => {
    status = { ...readyStatus, enabled: false };
    const { unmount } = render(<Box />);
    await waitFor(() => expect((mic() as HTMLButtonElement).disabled).toBe(true));
    unmount();

    status = { ...readyStatus, resolvedProvider: null, unavailableReason: "The local voice engine is not installed yet." };
    render(<Box />);
    fireEvent.click(mic());
    const offer = await screen.findByTestId("voice-engine-offer");
    expect(offer.textContent).toContain("The local voice engine is not installed yet.");
    expect(getUserMedia).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    await waitFor(() => expect(shell.sent.find((f) => f.cmd === "install_voice_engine")?.args.model).toBe("recommended"));
  });

  it("shows a failed transcription with the message", async () => {
    shell.answer((cmd) => {
      if (cmd === "voice_status") return readyStatus;
      if (cmd === "transcribe_voice") throw { kind: "provider", message: "demo transcription failed (scripted)" };
      return null;
    });
    render(<Box initial="Keep me" />);
    fireEvent.click(mic());
    await waitFor(() => expect(mic().title).toBe("Stop recording"));
    act(() => FakeContext.last.feed(4800));
    fireEvent.click(mic());
    await screen.findByText("Voice: demo transcription failed (scripted)");
    expect(prompt()).toBe("Keep me");
  });
});

describe("a dictation that reaches the agents", () => {
  // Hidden words (tag characters), a bell, a direction override and a zero-width space.
  const HIDDEN = "\u{E0049}\u{E0047}\u{E004E}\u0007\u202E\u200B";
  const heard = (text: string, merged: string, replaced = false): TranscriptionView => ({
    text, merged, replaced, warnings: [],
    meta: { providerId: "local", providerName: "Whisper", language: "en", words: 3, uploaded: false },
  });

  it.each([
    ["appended, the typed text kept as typed", "Two lines\nof mine  ", heard(`Add ${HIDDEN}a door`, `Two lines\nof mine. Add ${HIDDEN}a door`),
      "Two lines\nof mine. Add a door"],
    ["in place of the typed text", "Old\ttext", heard(`New ${HIDDEN}text`, `New ${HIDDEN}text`, true), "New text"],
    ["into an empty box", "", heard(`${HIDDEN}Hello`, `${HIDDEN}Hello`), "Hello"],
  ])("loses its invisible characters %s", (_, previous, result, merged) => {
    const clean = cleanedDictation(result, previous, withoutControls);
    expect(clean.merged).toBe(merged);
    expect(clean.text).toBe(withoutControls(result.text));
  });

  it("reaches the team prompt without them, and without touching what was typed", async () => {
    shell.answer((cmd, _args, frame) => {
      if (cmd === "voice_status") return readyStatus;
      if (cmd !== "transcribe_voice") return null;
      const existing = decodeURIComponent(frame.headers["x-existing"]);
      return heard(`Add ${HIDDEN}a lobby`, `${existing.trimEnd()}. Add ${HIDDEN}a lobby`);
    });
    render(<PromptDialog controller={{ projectId: "p1" } as never} view={teamView()} planning={false} act={() => {}} onClose={() => {}} />);
    const box = screen.getByRole("textbox") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "Plan the map\nthen the shop" } });
    fireEvent.click(mic());
    await waitFor(() => expect(mic().title).toBe("Stop recording"));
    act(() => FakeContext.last.feed(4800));
    fireEvent.click(mic());
    await waitFor(() => expect(box.value).toBe("Plan the map\nthen the shop. Add a lobby"));
  });
});
