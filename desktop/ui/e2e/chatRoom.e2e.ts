// The Agent chat at 200 % on the real backend: in a 720 x 450 window, and at
// the page's own "200 %" text size in a 1440 x 900 one, the conversation
// keeps at least 150 px whether the agent's provider is connected or a notice
// says it is not, and Send is drawn whole inside the window.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, showTab, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in backend keeps no projects" : cannotRun("create_project", "update_settings");
if (why) console.warn(`the chat's room at 200 % skipped: ${why}`);

// One project whose agent uses the offline demo, one whose agent's provider is not connected.
const QUIET = "Quiet Obby";
const NOTICE = "Noticed Obby";

function seed(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  const make = (name: string, providerId: string, model: string) => {
    invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: providerId, defaultModel: model } });
    invokeCli(env, "create_project", { input: { name, rootPath: join(env.HOME!, "Documents", name), engine: "roblox_studio", target: "pc" } });
  };
  make(NOTICE, "openai", "gpt-4.1");
  make(QUIET, "demo", "demo-echo");
}

/**
 * The conversation's height in the px of a 720 x 450 window (which both
 * sizes are, for the page's layout), and whether Send is whole inside the
 * window and not covered.
 */
const room = (page: Page) =>
  page.evaluate(() => {
    // The root fills the window: its box is the window in the rectangles' own units, whatever the zoom.
    const win = document.documentElement.getBoundingClientRect();
    const [w, h] = [win.width, win.height];
    const turns = document.querySelector(".agent-chat-turns")!.getBoundingClientRect();
    const send = [...document.querySelectorAll<HTMLElement>(".composer button")].find((b) => b.textContent?.trim() === "Send")!;
    const r = send.getBoundingClientRect();
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return {
      conversation: Math.round((turns.height * 450) / h),
      sendInside: r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= w + 0.5 && r.bottom <= h + 0.5 && !!hit && send.contains(hit),
      notice: document.querySelector(".composer-notice") !== null,
    };
  });

describe.skipIf(why !== "")("the Agent chat at 200 %", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({ prepare: seed });
  }, 120_000);
  afterAll(async () => {
    await s?.stop();
  });

  it.each([
    { project: QUIET, notice: false, size: "720 x 450" },
    { project: NOTICE, notice: true, size: "720 x 450" },
    { project: QUIET, notice: false, size: "the page's 200 % at 1440 x 900" },
    { project: NOTICE, notice: true, size: "the page's 200 % at 1440 x 900" },
  ])("keeps 150 px for the conversation and Send in the window: $project in $size", async ({ project, notice, size }) => {
    const { page } = s;
    const own = size !== "720 x 450";
    await page.setViewportSize(own ? { width: 1440, height: 900 } : { width: 720, height: 450 });
    await page.evaluate((scale) => {
      localStorage.setItem("quorvane.ui.scale", scale);
      localStorage.setItem("quorvane.ui.simple", "1");
      sessionStorage.removeItem("quorvane.reopen");
    }, own ? "2" : "1");
    await page.reload();
    await openProject(page, project);
    await showTab(page, "Agent chat");
    await page.getByRole("textbox", { name: "Prompt" }).fill("Add a checkpoint every ten stages");
    await expect.poll(async () => (await room(page)).notice).toBe(notice);
    await expect.poll(() => room(page)).toMatchObject({ sendInside: true, notice });
    const { conversation } = await room(page);
    await page.screenshot({ path: join(SHOTS, `chat-room-${notice ? "notice" : "quiet"}-${own ? "scale" : "720"}.png`) });
    expect(conversation).toBeGreaterThanOrEqual(150);
    expect(s.problems).toEqual([]);
  }, 90_000);
});
