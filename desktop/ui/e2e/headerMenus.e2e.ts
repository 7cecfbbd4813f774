// The header's menus and panels over a running AI window, against the real
// backend with the stand-in Claude Code: each opens above the terminal, so
// what it shows is what a click reaches.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { MOCK, cannotRun, invokeCli, openProject, startSession, type Session } from "./harness";
import { openStandInWindow, writeStandInClaude } from "./standInClaude";

const why = MOCK ? "the stand-in runs no terminals" : cannotRun("open_agent_window", "list_agent_tools", "create_project");
if (why) console.warn(`header menus over an AI window skipped: ${why}`);

/**
 * What the page draws on top at the element's centre (or just above its
 * bottom edge, where a panel reaches down over the panes), when it is not
 * the element or inside it.
 */
function coveredBy(target: Locator, at: "centre" | "bottom" = "centre"): Promise<string> {
  return target.evaluate((el, at) => {
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.x + r.width / 2, at === "centre" ? r.y + r.height / 2 : r.bottom - 6);
    if (top && el.contains(top)) return "";
    return top ? `${top.tagName.toLowerCase()}.${String(top.className)}` : "nothing";
  }, at);
}

/** Every item of the open More menu with what covers its centre ("" when nothing does). */
async function moreMenuCover(page: Page): Promise<[string, string][]> {
  const items = page.getByRole("menu", { name: "More tools" }).getByRole("menuitem");
  const out: [string, string][] = [];
  for (const item of await items.all()) out.push([(await item.textContent()) ?? "", await coveredBy(item)]);
  return out;
}

describe.skipIf(why !== "")("the header's menus over an AI window", () => {
  let s: Session;
  let agentHome = "";
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        const claude = writeStandInClaude(env.HOME!);
        agentHome = claude.agentHome;
        env.PATH = `${claude.bin}:${env.PATH}`;
        invokeCli(env, "update_settings", { settings: { ...invokeCli(env, "get_settings", {}), aiNoticeAccepted: true } });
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

  it("draws every item of More above the terminal, and Doctor opens from it", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    await openStandInWindow(page, agentHome);
    await expect.poll(() => page.locator(".xterm-rows").first().innerText(), { timeout: 15_000 }).toContain("READY");

    await page.getByRole("button", { name: "More", exact: true }).click();
    const cover = await moreMenuCover(page);
    expect(cover.map(([label]) => label)).toEqual(
      expect.arrayContaining(["Doctor", "Systems", "Test Lab", "AI Team", "UI Design", "Blueprint", "Notebook"]),
    );
    expect(cover.filter(([, by]) => by !== "")).toEqual([]);

    await page.getByRole("menu", { name: "More tools" }).getByRole("menuitem", { name: "Doctor" }).click();
    await expect(page.getByRole("tab", { name: "Doctor" }).getAttribute("aria-selected")).resolves.toBe("true");
    await page.getByRole("heading", { name: "Doctor", level: 2 }).waitFor();
  });

  it("draws the header's panels that reach down over the terminal above it too", async () => {
    const { page } = s;
    await page.getByRole("tab", { name: /AI windows/ }).click();
    const terminal = page.locator(".xterm-screen").first();
    await terminal.waitFor();
    // Each panel with what it shows once it holds all it shows: the switcher's list comes with its own answer.
    const panels: [string, () => Promise<unknown>, Locator, Locator][] = [
      ["the project switcher", () => page.locator(".switcher-button").click(), page.locator(".switcher-menu"),
        page.locator(".switcher-menu :is(.menu-note, .menu-item.column)").first()],
      ["the project status", () => page.locator(".presence-pill").first().click(), page.getByRole("dialog", { name: "Project status" }),
        page.getByRole("dialog", { name: "Project status" })],
    ];
    const covered: string[] = [];
    for (const [name, open, panel, filled] of panels) {
      await open();
      await filled.waitFor();
      // Only a panel whose foot lies over the terminal tells anything.
      expect((await panel.boundingBox())!.y + (await panel.boundingBox())!.height).toBeGreaterThan((await terminal.boundingBox())!.y + 6);
      const by = await coveredBy(panel, "bottom");
      if (by) covered.push(`${name}: ${by}`);
      await page.keyboard.press("Escape");
      // A panel that Escape leaves open closes with a click on its own opener.
      if (await panel.isVisible()) await open();
      await panel.waitFor({ state: "hidden" });
    }
    expect(covered).toEqual([]);
    expect(s.problems).toEqual([]);
  });
});
