// The ways out of an AI window's terminal, against the real backend with the
// fake coding agent of the core's tests on its PATH: the key the window names
// (said as the terminal takes the focus) leaves it for the next control,
// Shift+Tab for the one before, neither typing anything into the agent; and
// Escape closes a panel of the page open beside it instead of reaching the agent.
import { chmodSync, copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, invokeCli, openProject, startSession, type Session } from "./harness";

const FAKE_AGENT = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "support", "fake_agents", "agent");
const why = MOCK ? "the stand-in runs no terminals" : cannotRun("open_agent_window", "list_agent_tools", "create_project");
if (why) console.warn(`terminal keys skipped: ${why}`);

const HINT = "Ctrl+Shift+L leaves the terminal for the next control, Shift+Tab for the one before; every other key goes to the AI.";

const terminalText = (page: Page) => page.locator(".xterm-rows").first().innerText().then((t) => t.replace(/\u00a0/g, " "));
const inTerminal = (page: Page) => page.evaluate(() => document.activeElement?.closest(".xterm") !== null);
const input = (page: Page) => page.locator(".xterm-helper-textarea").first();

/** Types `text` and Enter into the terminal. */
async function sendLine(page: Page, text: string): Promise<void> {
  await input(page).focus();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

describe.skipIf(why !== "")("an AI window's terminal by keyboard", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        const bin = join(env.HOME!, "fake-agents");
        mkdirSync(bin, { recursive: true });
        copyFileSync(FAKE_AGENT, join(bin, "codex"));
        chmodSync(join(bin, "codex"), 0o755);
        env.PATH = `${bin}:/usr/bin:/bin`;
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, aiNoticeAccepted: true } });
        invokeCli(env, "create_project", {
          input: { name: "Lava Run", rootPath: join(env.HOME!, "Documents", "Lava Run"), engine: "roblox_studio", target: "pc" },
        });
      },
    });
    await s.page.setViewportSize({ width: 1440, height: 900 });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("names its way out, and leaves by it or by Shift+Tab without typing into the agent", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    await page.locator(".windows-empty").getByRole("button", { name: "+ Codex" }).click();
    const trust = page.getByRole("dialog", { name: "Trust this project's folder?" });
    await trust.or(page.getByText("Codex #1")).first().waitFor();
    if (await trust.isVisible()) await trust.getByRole("button", { name: "Trust this folder" }).click();
    await expect.poll(() => terminalText(page), { timeout: 20_000 }).toContain("READY");

    // Shown under the terminal, and what its input is described by.
    const card = page.locator(".window-card").first();
    await card.getByText(HINT).waitFor();
    const described = await input(page).evaluate((el) =>
      (el.getAttribute("aria-describedby") ?? "").split(" ").map((id) => document.getElementById(id)?.textContent).join(" "));
    expect(described).toBe(HINT);

    // On: to the control after the terminal, typing nothing.
    await input(page).focus();
    await page.keyboard.type("ab");
    await page.keyboard.press("Control+Shift+L");
    expect(await inTerminal(page)).toBe(false);
    expect(await page.evaluate(() => document.activeElement !== document.body && document.activeElement?.matches("button, a, input, textarea, select, [tabindex]"))).toBe(true);
    await sendLine(page, "c");
    await expect.poll(() => terminalText(page), { timeout: 15_000 }).toContain("GOT [abc]");

    // Back: to the control before it, the card's own, and no back-tab typed.
    await input(page).focus();
    await page.keyboard.type("de");
    await page.keyboard.press("Shift+Tab");
    expect(await inTerminal(page)).toBe(false);
    expect(await page.evaluate(() => document.activeElement?.closest(".window-card") !== null)).toBe(true);
    await sendLine(page, "f");
    await expect.poll(() => terminalText(page), { timeout: 15_000 }).toContain("GOT [def]");

    // A panel of the page open beside the terminal closes on Escape, which the agent never gets.
    await page.getByRole("button", { name: /^Notifications$|new notification/ }).click();
    const panel = page.getByRole("dialog", { name: "Notifications" });
    await panel.waitFor();
    await input(page).evaluate((el: HTMLElement) => el.focus());
    await page.keyboard.type("g");
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    expect(await inTerminal(page)).toBe(true);
    await page.keyboard.type("h");
    await page.keyboard.press("Enter");
    await expect.poll(() => terminalText(page), { timeout: 15_000 }).toContain("GOT [gh]");
    expect(s.problems).toEqual([]);
  });
});
