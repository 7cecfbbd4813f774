// The folder chooser drawn in the page, over the first-run screens, against
// the real backend: it walks the whole disk up to /, goes to a typed folder
// and says the listing it shows, and while it is open the keyboard never
// reaches the screen behind it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { MOCK, cannotRun, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in backend lists no folders" : cannotRun("install_studio_plugins");
if (why) console.warn(`Folder chooser flow skipped: ${why}`);

const TITLE = "Choose Roblox Studio's plugins folder (Plugins, under drive_c/users/…/AppData/Local/Roblox in the Wine prefix Studio runs in)";

const focusInDialog = (page: Page) =>
  page.evaluate(() => document.activeElement?.closest("[role=dialog]") != null);

describe.skipIf(why !== "")("the page's folder chooser", () => {
  let s: Session;
  beforeAll(async () => {
    // A Linux desktop with no Studio folder anywhere: the plugin install asks for one.
    s = await startSession({
      prepare: (env) => {
        delete env.LOCALAPPDATA;
        delete env.WINEPREFIX;
        delete env.XDG_DATA_HOME;
        env.PATH = "/usr/bin:/bin";
        for (const name of ["https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"]) env[name] = "http://127.0.0.1:9";
      },
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("holds the keyboard over the first-run screen, walks up to / and goes to a typed folder", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("button", { name: "Skip for now" }).click();
    const install = page.getByRole("button", { name: "Install the plugin in Roblox Studio" });
    await install.click();
    const chooser = page.getByRole("dialog", { name: TITLE });
    await chooser.locator(".folder-path", { hasText: s.home }).waitFor();
    expect(await focusInDialog(page)).toBe(true);

    // Round and round the chooser's controls, both ways, and Enter on each
    // one that leaves the chooser as it is: never the screen behind.
    for (const key of ["Tab", "Shift+Tab"]) {
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press(key);
        expect(await focusInDialog(page), `${key} ${i}`).toBe(true);
      }
    }
    await chooser.getByRole("checkbox", { name: "Show hidden folders" }).focus();
    await page.keyboard.press("Enter");
    await chooser.getByRole("button", { name: "Home" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Back" }).focus().catch(() => {});
    // Home is disabled while its folder loads, then takes the focus back.
    await expect.poll(() => focusInDialog(page), { timeout: 10_000 }).toBe(true);
    await page.keyboard.press("Enter");
    expect(await page.getByRole("dialog", { name: TITLE }).count()).toBe(1);
    expect(await page.locator(".plugin-status").count(), "still on the Studio step").toBe(1);

    // Up from the home folder to /, where Up stops.
    const up = chooser.getByRole("button", { name: "Up", exact: true });
    const where = chooser.locator(".folder-path");
    const depth = s.home.split("/").length - 1;
    for (let i = 0; i < depth; i++) {
      const before = await where.textContent();
      await expect.poll(() => up.isEnabled(), { message: `Up from ${before}` }).toBe(true);
      await up.click();
      await expect.poll(() => where.textContent()).not.toBe(before);
    }
    expect(await where.textContent()).toBe("/");
    await expect.poll(() => chooser.getByRole("button", { name: "tmp", exact: true }).count()).toBe(1);
    expect(await up.isDisabled(), "nothing above /").toBe(true);

    const field = chooser.getByRole("textbox", { name: "Go to a folder" });
    await field.fill(`${s.home}/nowhere`);
    await field.press("Enter");
    await chooser.getByRole("alert").waitFor();
    await field.fill(s.home);
    await chooser.getByRole("button", { name: "Go", exact: true }).click();
    await chooser.locator(".folder-path", { hasText: s.home }).waitFor();
    await chooser.getByRole("button", { name: "Documents", exact: true }).waitFor();
    // The new listing is said, its folder and how many it holds.
    const folders = await chooser.locator(".folder-row").count();
    await expect.poll(() => page.locator("[data-announcer] p").last().textContent()).toBe(`${s.home}: ${folders} folder${folders === 1 ? "" : "s"}.`);

    // Closed, the screen behind is back and has the focus where it was.
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog", { name: TITLE }).count()).toBe(0);
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent ?? "")).toContain("Install");
    expect(await page.locator("[inert]").count()).toBe(0);
  }, 120_000);
});
