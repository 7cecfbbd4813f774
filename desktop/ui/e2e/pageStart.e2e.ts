// A page's start on the real program: "Looking for updates…" is the first
// thing every page draws; a second tab of the browser, opened on the printed
// address or on the bare one its address bar shows, starts nothing while the
// first tab works (no session of its own, which would close the first one's
// AI windows), says so and never that the connection was lost, and takes over
// once the first is closed.
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, NO_BACKEND, cannotRun, invokeCli, reachHome, startSession, type Session } from "./harness";

const VIEWPORTS = [
  { width: 1440, height: 900 },
  { width: 720, height: 450 },
  { width: 1024, height: 768 },
];
// A files-only engine: its workspace asks for no Roblox key.
const PROJECT = "Marble Run";
const LOST = "The connection to Quorvane was lost. Restart Quorvane if this keeps happening.";
const ELSEWHERE = "Quorvane is open in another tab";
// What a page may send before it starts: its zoom and the update check.
const BEFORE_START = new Set(["plugin:webview|set_webview_zoom", "plugin:updater|check"]);

const missing = cannotRun("create_project", "open_project");

// Runs in every new document before its own scripts: keeps the text of the
// first thing the page draws into its root, and whether the lost-connection
// text ever shows.
function watchPage(lost: string): void {
  const w = window as unknown as { __firstDrawn: string | null; __lostShown: boolean };
  w.__firstDrawn = null;
  w.__lostShown = false;
  new MutationObserver(() => {
    const root = document.getElementById("root");
    if (w.__firstDrawn === null && root && root.childElementCount > 0) w.__firstDrawn = root.textContent;
    if (document.body?.textContent?.includes(lost)) w.__lostShown = true;
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

const seen = <T>(page: Page, what: "__firstDrawn" | "__lostShown") => page.evaluate((k) => (window as any)[k], what) as Promise<T>;

async function inside(page: Page, box: Locator): Promise<void> {
  const size = page.viewportSize()!;
  const b = (await box.boundingBox())!;
  expect(b.x).toBeGreaterThanOrEqual(0);
  expect(b.y).toBeGreaterThanOrEqual(0);
  expect(b.x + b.width).toBeLessThanOrEqual(size.width);
  expect(b.y + b.height).toBeLessThanOrEqual(size.height);
}

describe.skipIf(MOCK || NO_BACKEND !== "" || missing !== "")("a second tab of Quorvane", () => {
  let s: Session;
  let printed = "";
  let origin = "";
  let first: Page;
  const sent = new Map<Page, string[]>();

  async function tab(address: string, size: { width: number; height: number }): Promise<Page> {
    const page = await s.context.newPage();
    const cmds: string[] = [];
    sent.set(page, cmds);
    page.on("websocket", (ws) =>
      ws.on("framesent", (f) => {
        const cmd = /"cmd":"([^"]+)"/.exec(String(f.payload))?.[1];
        if (cmd) cmds.push(cmd);
      }),
    );
    await page.setViewportSize(size);
    await page.goto(address);
    return page;
  }

  async function openTheProject(page: Page): Promise<void> {
    await page.locator(".project-open", { hasText: PROJECT }).click();
    await page.getByRole("heading", { name: PROJECT }).waitFor();
  }

  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        const root = join(env.HOME!, "Documents", "Quorvane", PROJECT);
        invokeCli(env, "create_project", { input: { name: PROJECT, rootPath: root, engine: "unity", target: "pc" } });
      },
    });
    first = s.page;
    await reachHome(first);
    origin = new URL(first.url()).origin;
    // The address the program printed: the page took its secret out of its own.
    printed = `${origin}/#token=${await first.evaluate(() => sessionStorage.getItem("quorvane.token"))}`;
    await s.context.addInitScript(watchPage, LOST);
  });
  afterAll(async () => {
    await s?.stop();
  });

  it.each(VIEWPORTS)("at $width x $height waits while the first tab works, says so, and takes over when it closes", async (size) => {
    await first.setViewportSize(size);
    const second = await tab(printed, size);
    const bare = await tab(`${origin}/`, size);
    for (const page of [second, bare]) {
      const notice = page.getByRole("status");
      await notice.getByRole("heading", { name: ELSEWHERE }).waitFor();
      await inside(page, notice);
      expect(await seen<string>(page, "__firstDrawn")).toContain("Looking for updates…");
    }

    // The first tab goes on as before, and the waiting ones began nothing.
    await openTheProject(first);
    for (const page of [second, bare]) {
      await expect(page.getByRole("heading", { name: ELSEWHERE }).isVisible()).resolves.toBe(true);
      expect(sent.get(page)!.filter((c) => !BEFORE_START.has(c))).toEqual([]);
    }

    // Once the first is closed the next tab starts, and the last one the
    // next time, with the secret the others handed over.
    await first.close();
    await reachHome(second);
    await openTheProject(second);
    expect(sent.get(second)).toContain("begin_session");
    await expect(bare.getByRole("heading", { name: ELSEWHERE }).isVisible()).resolves.toBe(true);
    expect(await seen<boolean>(second, "__lostShown")).toBe(false);
    await second.close();
    await reachHome(bare);
    expect(await seen<boolean>(bare, "__lostShown")).toBe(false);
    expect(s.problems).toEqual([]);
    first = bare;
  });

  // A busy machine grants the lock late, and no other page holds it: the page
  // waits for its own grant and never says another tab is open.
  it("alone and slowed thirty times, starts without saying it is open in another tab", { timeout: 300_000 }, async () => {
    await first.close();
    const slow = await s.context.newPage();
    // A blank page of the origin, to see the last page's lock let go first.
    await slow.route(`${origin}/lock-probe`, (r) => r.fulfill({ contentType: "text/html", body: "<!doctype html>" }));
    await slow.goto(`${origin}/lock-probe`);
    await expect
      .poll(() => slow.evaluate(async () => (await navigator.locks.query()).held?.length ?? 0), { timeout: 30_000 })
      .toBe(0);
    await slow.addInitScript((elsewhere) => {
      const w = window as unknown as { __elsewhereShown: boolean };
      w.__elsewhereShown = false;
      new MutationObserver(() => {
        if (document.body?.textContent?.includes(elsewhere)) w.__elsewhereShown = true;
      }).observe(document, { childList: true, subtree: true, characterData: true });
    }, ELSEWHERE);
    const cdp = await s.context.newCDPSession(slow);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 30 });
    await slow.goto(printed, { timeout: 240_000 });
    await slow.locator(".page.home").waitFor({ timeout: 240_000 });
    expect(await slow.evaluate(() => (window as any).__elsewhereShown)).toBe(false);
    expect(await seen<boolean>(slow, "__lostShown")).toBe(false);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    first = slow;
  });
});
