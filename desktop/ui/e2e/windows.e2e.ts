// The AI windows tab against the real backend, with the fake coding agents
// of the core's tests on the backend's PATH: the tool list (an install
// hint's command without its backquotes), the notice (which holds the
// keyboard, and whose Escape drops its request) and the folder question, a
// terminal that shows the agent's output (read politely), takes typing and a
// paste, leaves Ctrl+K to the palette, follows a resize and shows the exit
// code, and the windows reopened after a crash.
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { MOCK, answerInPage, cannotRun, dataDir, invokeCli, openProject, startSession, type Session } from "./harness";

const FAKE_AGENT = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "support", "fake_agents", "agent");
const why = MOCK ? "the stand-in runs no terminals" : cannotRun("open_agent_window", "list_agent_tools", "create_project");
if (why) console.warn(`AI windows flow skipped: ${why}`);

/** Puts fake claude and codex (not gemini) on the backend's PATH. */
function fakeAgents(env: NodeJS.ProcessEnv): void {
  const bin = join(env.HOME!, "fake-agents");
  mkdirSync(bin, { recursive: true });
  for (const name of ["claude", "codex"]) {
    copyFileSync(FAKE_AGENT, join(bin, name));
    chmodSync(join(bin, name), 0o755);
  }
  env.PATH = `${bin}:/usr/bin:/bin`;
  env.FAKE_AGENT_CODE = "5";
}

const terminalText = (page: Page) => page.locator(".xterm-rows").first().innerText();
const waitForText = async (page: Page, text: string) =>
  expect.poll(() => terminalText(page).then((t) => t.replace(/\u00a0/g, " ")), { timeout: 15_000 }).toContain(text);

describe.skipIf(why !== "")("AI windows", () => {
  let s: Session;
  let root = "";
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        fakeAgents(env);
        root = join(env.HOME!, "Documents", "Quorvane", "Lava Run");
        invokeCli(env, "create_project", { input: { name: "Lava Run", rootPath: root, engine: "roblox_studio", target: "pc" } });
      },
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("opens Codex in a real terminal and talks to it", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    await page.getByRole("heading", { name: "Open an AI in a window" }).waitFor();
    const panel = page.locator(".windows-empty");
    await panel.getByRole("button", { name: "+ Claude Code" }).waitFor();
    const gemini = panel.getByRole("button", { name: /\+ Gemini CLI/ });
    await expect(gemini.textContent()).resolves.toContain("not installed");
    await expect(gemini.getAttribute("title")).resolves.toContain("npm install -g @google/gemini-cli");
    // The command is the hint's code, its backquotes not shown.
    await expect(gemini.getAttribute("title")).resolves.not.toContain("`");

    // The notice holds the keyboard, and Escape drops the request it came with.
    const notice = page.getByRole("dialog", { name: "Before you start an AI" });
    const inNotice = () => page.evaluate(() => document.activeElement?.closest("[role=dialog]")?.getAttribute("aria-label") === "Before you start an AI");
    await panel.getByRole("button", { name: "+ Claude Code" }).click();
    await notice.waitFor();
    expect(await inNotice()).toBe(true);
    for (let i = 0; i < 10; i++) {
      await page.keyboard.press("Tab");
      expect(await inNotice(), `Tab ${i}`).toBe(true);
    }
    await page.keyboard.press("Escape");
    await notice.waitFor({ state: "detached" });
    expect(await page.getByText("Claude Code #1").count()).toBe(0);
    await panel.getByRole("button", { name: "+ Claude Code" }).waitFor();

    // One consent before the first window: the notice asks the folder's
    // trust too, so that no second dialog takes the keys typed as it closes.
    await panel.getByRole("button", { name: "+ Codex" }).click();
    // It names what the window writes in the game's folder, before anything is written.
    await notice.getByText("CLAUDE.md: a new file.").waitFor();
    await notice.getByText("AGENTS.md: a new file.").waitFor();
    expect(existsSync(join(root, "CLAUDE.md")) || existsSync(join(root, "AGENTS.md"))).toBe(false);
    const trusting = notice.getByRole("checkbox", { name: "Trust this project's folder" });
    expect(await trusting.isChecked()).toBe(false);
    await trusting.focus();
    await page.keyboard.press("Space");
    await notice.getByRole("button", { name: "I understand, continue" }).focus();
    await page.keyboard.press("Enter");
    await notice.waitFor({ state: "detached" });
    expect(await page.getByRole("dialog").count()).toBe(0);

    await page.getByText("Codex #1").waitFor();
    await waitForText(page, "READY");
    await waitForText(page, "SPLIT é");
    await waitForText(page, `CWD ${root}`);
    await waitForText(page, "ENV TERM=xterm-256color");
    // What the agent prints is read politely, not cutting off the screen reader at each line.
    expect(await page.locator(".window-card .xterm .live-region").evaluateAll((all) => all.map((r) => r.getAttribute("aria-live")))).toEqual(["polite"]);
    const codexConfig = readFileSync(join(s.home, ".codex", "config.toml"), "utf8");
    // The folder as it is on disk: its case kept outside Windows.
    expect(codexConfig).toBe(`[projects.'${root}']\ntrust_level = "trusted"\n`);
    // The window is remembered once its command returns, which on a busy
    // machine can come after the agent's first output.
    await expect
      .poll(() => JSON.parse(readFileSync(join(s.data, "session.json"), "utf8")).agentWindows, { timeout: 10_000 })
      .toEqual([expect.objectContaining({ toolId: "codex", sessionId: null })]);

    await page.locator(".xterm-helper-textarea").first().focus();
    await page.keyboard.type("hello there");
    await page.keyboard.press("Enter");
    await waitForText(page, "GOT [hello there]");

    // Ctrl+K leaves the terminal for the palette, sending the agent nothing,
    // and Escape there brings the focus back; Tab stays the agent's.
    const palette = page.getByRole("dialog", { name: "Search commands" });
    await page.keyboard.press("Control+k");
    await palette.waitFor();
    expect(await page.evaluate(() => document.activeElement?.closest("[role=dialog]")?.getAttribute("aria-label"))).toBe("Search commands");
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.classList.contains("xterm-helper-textarea"))).toBe(true);
    await page.keyboard.type("x");
    await page.keyboard.press("Tab");
    await page.keyboard.type("y");
    await page.keyboard.press("Enter");
    // A 0x0B before the x would have moved the line down, and a Tab that went elsewhere would leave no gap.
    await expect.poll(() => terminalText(page).then((t) => t.replace(/\u00a0/g, " ")), { timeout: 15_000 }).toMatch(/GOT \[x +y\]/);
    expect(await page.evaluate(() => document.activeElement?.classList.contains("xterm-helper-textarea"))).toBe(true);
    // A jump from the palette is the way out, into the view it shows.
    await page.keyboard.press("Control+k");
    await palette.waitFor();
    await page.keyboard.type("Agent");
    await page.keyboard.press("Enter");
    await palette.waitFor({ state: "detached" });
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest(".ws-view:not([hidden])")?.querySelector(".xterm") === null)).toBe(true);
    await page.getByRole("tab", { name: /AI windows/ }).click();
    await page.locator(".xterm-helper-textarea").first().focus();

    await page.locator(".xterm-helper-textarea").first().evaluate((el) => {
      const data = new DataTransfer();
      data.setData("text/plain", "pasted words");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await page.keyboard.press("Enter");
    await waitForText(page, "GOT [pasted words]");

    const before = /SIZE (\d+ \d+)/.exec(await terminalText(page))![1];
    await page.setViewportSize({ width: 900, height: 600 });
    // The new size reaches the agent once the terminal has been fitted again.
    const sizeNow = async () => {
      await page.keyboard.type("size");
      await page.keyboard.press("Enter");
      await page.waitForTimeout(300);
      const all = [...(await terminalText(page)).matchAll(/NOW (\d+ \d+)/g)];
      return all.at(-1)?.[1];
    };
    await expect.poll(async () => {
      const now = await sizeNow();
      return now !== undefined && now !== before;
    }, { timeout: 15_000, interval: 200 }).toBe(true);

    // What would end the running window asks first and names it; "no" keeps it running.
    await page.locator(".ws-header").getByRole("button", { name: /^Home$/ }).first().click();
    expect(await answerInPage(page, false)).toBe(
      "Go to all projects\nThis AI window is still running and would end:\n• Codex #1\n\nEnding them stops what they are doing now.",
    );
    await page.locator(".ws-header").getByRole("button", { name: "Settings" }).click();
    await page.locator(".settings-nav-item", { hasText: /^General$/ }).click();
    await page.locator('select:has(option[value="fr"])').selectOption("fr");
    expect(await answerInPage(page, false)).toContain("Switch the language\nThis AI window is still running");
    await expect(page.locator('select:has(option[value="fr"])').inputValue()).resolves.not.toBe("fr");
    expect(await page.locator("html").getAttribute("lang")).toBe("en");
    await page.keyboard.press("Escape");
    await page.locator(".settings-nav-item").first().waitFor({ state: "detached" });
    await page.locator(".xterm-helper-textarea").first().focus();
    await page.keyboard.type("still here");
    await page.keyboard.press("Enter");
    await waitForText(page, "GOT [still here]");

    await page.keyboard.type("quit");
    await page.keyboard.press("Enter");
    await page.getByText("Exit code 5").waitFor();
    await page.getByText("This AI has stopped.").waitFor();
    await expect.poll(() => JSON.parse(readFileSync(join(s.data, "session.json"), "utf8")).agentWindows).toEqual([]);
    expect(s.problems).toEqual([]);
  });
});

describe.skipIf(why !== "")("AI windows after a crash", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        fakeAgents(env);
        const root = join(env.HOME!, "Documents", "Quorvane", "Moon Base");
        const project = invokeCli(env, "create_project", { input: { name: "Moon Base", rootPath: root, engine: "roblox_studio", target: "pc" } });
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, aiNoticeAccepted: true } });
        const data = dataDir(env);
        writeFileSync(join(data, "onboarding.json"), JSON.stringify({
          step: "done", completed: true, skippedIntro: true, connectedProvider: false, setUpRoblox: false, completedAt: null,
        }));
        writeFileSync(join(data, "session.json"), JSON.stringify({
          openProjectId: project.id, activePage: "workspace", drafts: [], runningTaskIds: [], runningBlenderJobIds: [],
          activePlaytestSessionId: null, pendingChangesetIds: [], windowWidth: null, windowHeight: null, windowMaximized: null,
          agentWindows: [{ windowId: "w-before", projectId: project.id, toolId: "codex", sessionId: null }],
          closedCleanly: false, savedAt: "2025-03-01T14:05:09.042Z",
        }));
      },
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("reopens the saved window on its conversation", async () => {
    const { page } = s;
    await page.getByText("Picked up where you left off", { exact: true }).waitFor({ timeout: 20_000 });
    await page.getByText("Codex #1").waitFor();
    await waitForText(page, "ARG [resume]");
    await waitForText(page, "ARG [--last]");
    await waitForText(page, "READY");
    // The reopened window is remembered once its command returns, which on a
    // busy machine can come after the agent's first output.
    await expect
      .poll(() => JSON.parse(readFileSync(join(s.data, "session.json"), "utf8")).agentWindows
        .map((w: { windowId: string }) => (w.windowId === "w-before" ? "the one before" : "a new one")))
      .toEqual(["a new one"]);
  });
});
