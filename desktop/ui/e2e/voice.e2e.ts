// Dictation end to end: Chromium's fake microphone plays espeak-ng's speech
// through the real capture path, the button sends the WAV to the real
// backend, and the text lands in the Agent composer (and in an AI window's
// terminal); first with the offline demo, then with the stand-in whisper-cli
// in the data folder's engine.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, showTab, startSession, type Session } from "./harness";
import { openStandInWindow, writeStandInClaude } from "./standInClaude";

const FAKE_WHISPER = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "support", "fake_tools", "whisper-cli");
const SPOKEN = "add a remote event to the starter gui";

/** Speech as a WAV: espeak-ng's voice, or a vowel-like tone where it is missing. */
function speech(dir: string): string {
  const file = join(dir, "speech.wav");
  const said = spawnSync("espeak-ng", ["-v", "en", "-w", file, SPOKEN], { encoding: "utf8" });
  if (said.status === 0) return file;
  console.warn(`espeak-ng could not speak (${said.error?.message ?? said.stderr}); a tone stands in`);
  const rate = 16000, samples = rate * 2;
  const wav = Buffer.alloc(44 + 2 * samples);
  wav.write("RIFF", 0); wav.writeUInt32LE(36 + 2 * samples, 4); wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22); wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(2 * rate, 28); wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34); wav.write("data", 36);
  wav.writeUInt32LE(2 * samples, 40);
  for (let i = 0; i < samples; i++) wav.writeInt16LE(Math.round(9000 * Math.sin((2 * Math.PI * 220 * i) / rate) * Math.sin((Math.PI * i) / samples)), 44 + 2 * i);
  writeFileSync(file, wav);
  return file;
}

const why = MOCK ? "the stand-in backend transcribes nothing" : cannotRun("transcribe_voice", "voice_status");
if (why) console.warn(`dictation flow skipped: ${why}`);

let s: Session;
let work: string;
let runs: string;
let agentHome: string;

function seed(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  invokeCli(env, "update_settings", {
    settings: {
      ...settings, defaultProviderId: "demo", defaultModel: "demo-echo", aiNoticeAccepted: true,
      voice: { ...settings.voice, language: "english" },
    },
  });
  const claude = writeStandInClaude(env.HOME!);
  agentHome = claude.agentHome;
  env.PATH = `${claude.bin}:${env.PATH}`;
  invokeCli(env, "create_project", {
    input: { name: "Moon Pizza", rootPath: join(env.HOME!, "Documents", "Moon Pizza"), engine: "roblox_studio", target: "pc" },
  });
  env.FAKE_WHISPER_LOG = runs;
}

describe.skipIf(why !== "")("dictation into the Agent composer", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    work = mkdtempSync(join(tmpdir(), "quorvane-voice-"));
    runs = join(work, "runs.jsonl");
    const wav = speech(work);
    s = await startSession({
      prepare: seed,
      chromiumArgs: ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${wav}`],
    });
    await s.context.grantPermissions(["microphone"]);
  });
  afterAll(async () => {
    await s?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const dictate = async (where = ".composer", speakMs = 2500) => {
    const { page } = s;
    const mic = page.locator(`${where} .voice-mic`);
    await expect.poll(() => mic.isEnabled()).toBe(true);
    await mic.click();
    await expect.poll(() => mic.getAttribute("title")).toBe("Stop recording");
    await page.waitForTimeout(speakMs);
    await mic.click();
  };
  const prompt = () => s.page.getByRole("textbox", { name: "Prompt" });

  it("writes the demo's sentence into the composer, and Undo takes it back", async () => {
    const { page } = s;
    await openProject(page, "Moon Pizza");
    await showTab(page, "Agent chat");
    await prompt().fill("");
    await dictate();
    await expect.poll(() => prompt().inputValue(), { timeout: 30_000 })
      .toBe("Add a sprint system with a mobile stamina bar and keep the current visual style of the HUD.");
    await page.getByText("Voice added 18 word(s)").waitFor();
    await page.screenshot({ path: join(SHOTS, "voice-dictation.png") });
    await page.locator(".composer .voice-result").getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => prompt().inputValue()).toBe("");
  });

  it("types the demo's sentence into an AI window's terminal, which then has the focus", async () => {
    const { page } = s;
    await showTab(page, "AI windows");
    await openStandInWindow(page, agentHome);
    // The demo's sentence does not depend on what was heard.
    await dictate(".window-card", 500);
    await page.locator(".window-card").getByText("Voice added 18 word(s)").waitFor();
    await page.keyboard.press("Enter");
    const typed = join(agentHome, "typed.log");
    await expect.poll(() => (existsSync(typed) ? readFileSync(typed, "utf8") : ""), { timeout: 15_000 })
      .toBe("Add a sprint system with a mobile stamina bar and keep the current visual style of the HUD.\n");
    await page.screenshot({ path: join(SHOTS, "voice-terminal.png") });
    await showTab(page, "Agent chat");
  });

  it("takes the local engine once it is in the data folder, and writes its transcript the same way", async () => {
    const engine = join(s.data, "whisper");
    mkdirSync(join(engine, "bin"), { recursive: true });
    mkdirSync(join(engine, "models"), { recursive: true });
    copyFileSync(FAKE_WHISPER, join(engine, "bin", "whisper-cli"));
    writeFileSync(join(engine, "models", "ggml-small-q5_1.bin"), "ggml");
    await dictate();
    await expect.poll(() => prompt().inputValue(), { timeout: 30_000 }).toBe("Add a RemoteEvent to the StarterGui.");
    await s.page.getByText("Voice added 6 word(s)").waitFor();
    const args: string[] = JSON.parse(readFileSync(runs, "utf8").trim().split("\n").pop()!);
    expect(args[args.indexOf("-l") + 1]).toBe("en");
    expect(args[args.indexOf("-f") + 1]).toMatch(/\.wav$/);
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
