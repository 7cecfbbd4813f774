// The workspace's own modal boxes by keyboard alone, in a real window of
// 1440x900 against the real backend: the command palette opened over the
// Roblox key prompt, over the Roblox Studio drawer and over a confirmation
// raised from it, each of them holding the keys until it closes and giving
// them back to what opened it, the palette's input naming its chosen row,
// and the focus after a jump.
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, invokeCli, reachHome, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in backend has no Roblox key status" : cannotRun("create_project", "roblox_key_status");
if (why) console.warn(`workspace keys flow skipped: ${why}`);

/** The name of the dialog that has the focus, or null when the focus is outside every dialog. */
const focusedDialog = (page: Page) =>
  page.evaluate(() => document.activeElement?.closest("[role=dialog], [role=alertdialog]")?.getAttribute("aria-label") ?? null);
const focusedIs = (page: Page, selector: string) => page.locator(selector).evaluate((el) => el === document.activeElement);

/**
 * Whether the box is drawn above everything at its centre. The page behind a
 * modal box is inert, which hit-testing passes through, so it is looked at
 * for a moment without it.
 */
const drawnOnTop = (box: Locator) =>
  box.evaluate((el) => {
    const inert = [...document.querySelectorAll("[inert]")];
    inert.forEach((e) => e.removeAttribute("inert"));
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    inert.forEach((e) => e.setAttribute("inert", ""));
    return hit !== null && el.contains(hit);
  });

/** Presses a key `times` times, the focus staying in the dialog named `name` after each. */
async function keepsFocus(page: Page, key: string, times: number, name: string): Promise<void> {
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    expect(await focusedDialog(page), `${key} ${i + 1}`).toBe(name);
  }
}

describe.skipIf(why !== "")("the workspace's modal boxes by keyboard", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({
      keepKeyPrompt: true,
      prepare: (env) => {
        invokeCli(env, "create_project", {
          input: { name: "Harbour Run", rootPath: join(env.HOME!, "Documents", "Harbour Run"), engine: "roblox_studio", target: "pc" },
        });
      },
    });
    await s.page.setViewportSize({ width: 1440, height: 900 });
  });
  afterAll(async () => {
    await s?.stop();
  });

  const palette = () => s.page.getByRole("dialog", { name: "Search commands" });
  const chip = () => s.page.locator(".studio-chip");

  it("opens the palette over the key prompt, holding the keys, and Escape closes the palette alone", async () => {
    const { page } = s;
    await reachHome(page);
    await page.locator(".project-open", { hasText: "Harbour Run" }).click();
    const prompt = page.getByTestId("roblox-key-prompt");
    await prompt.waitFor();
    // Come by itself, it holds the focus on its box.
    const field = prompt.getByPlaceholder("Paste your API key here");
    await expect.poll(() => prompt.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);

    await page.keyboard.press("Control+k");
    await palette().waitFor();
    expect(await focusedDialog(page)).toBe("Search commands");
    expect(await palette().getAttribute("aria-modal")).toBe("true");
    // Drawn above the prompt, which is out of reach beneath it.
    expect(await drawnOnTop(palette())).toBe(true);
    expect(await prompt.evaluate((el) => el.closest("[inert]") !== null)).toBe(true);
    await keepsFocus(page, "Tab", 5, "Search commands");
    await keepsFocus(page, "Shift+Tab", 5, "Search commands");

    await page.keyboard.press("Escape");
    await palette().waitFor({ state: "detached" });
    expect(await prompt.isVisible()).toBe(true);
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    // "Later", as the prompt's own Escape.
    await page.keyboard.press("Escape");
    await prompt.waitFor({ state: "detached" });
    expect(await page.locator("[inert]").count()).toBe(0);
  });

  it("holds the keys in the Roblox Studio drawer opened by Enter, and gives them back to its opener", async () => {
    const { page } = s;
    await chip().focus();
    await page.keyboard.press("Enter");
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    await drawer.waitFor();
    expect(await drawer.getAttribute("aria-modal")).toBe("true");
    await expect.poll(() => focusedDialog(page)).toBe("Roblox Studio");
    expect(await chip().evaluate((el) => el.closest("[inert]") !== null)).toBe(true);
    await keepsFocus(page, "Tab", 12, "Roblox Studio");
    await keepsFocus(page, "Shift+Tab", 12, "Roblox Studio");

    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    expect(await focusedIs(page, ".studio-chip")).toBe(true);
    expect(await page.locator("[inert]").count()).toBe(0);
  });

  it("closes the palette alone on one Escape over the drawer", async () => {
    const { page } = s;
    await chip().focus();
    await page.keyboard.press("Enter");
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    await drawer.waitFor();
    await expect.poll(() => focusedDialog(page)).toBe("Roblox Studio");
    const before = await page.evaluate(() => document.activeElement?.outerHTML);

    await page.keyboard.press("Control+k");
    await palette().waitFor();
    expect(await focusedDialog(page)).toBe("Search commands");
    expect(await drawer.evaluate((el) => el.closest("[inert]") !== null)).toBe(true);
    await keepsFocus(page, "Tab", 5, "Search commands");
    await page.keyboard.press("Escape");
    await palette().waitFor({ state: "detached" });
    expect(await drawer.isVisible()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.outerHTML)).toBe(before);

    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    expect(await focusedIs(page, ".studio-chip")).toBe(true);
  });

  it("opens the palette above a confirmation raised from the drawer, and each Escape closes the top one only", async () => {
    const { page } = s;
    await chip().focus();
    await page.keyboard.press("Enter");
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    await drawer.waitFor();
    const writes = drawer.getByRole("checkbox", { name: "Allow Studio script writes" });
    await expect.poll(() => writes.isEnabled()).toBe(true);
    await writes.focus();
    await page.keyboard.press("Space");
    const question = page.getByRole("alertdialog", { name: "Allow Studio script writes" });
    await question.waitFor();
    await expect.poll(() => focusedDialog(page)).toBe("Allow Studio script writes");
    const answer = await page.evaluate(() => document.activeElement?.outerHTML);

    await page.keyboard.press("Control+k");
    await palette().waitFor();
    expect(await focusedDialog(page)).toBe("Search commands");
    expect(await drawnOnTop(palette())).toBe(true);
    await keepsFocus(page, "Tab", 5, "Search commands");
    await page.keyboard.press("Escape");
    await palette().waitFor({ state: "detached" });
    expect(await question.isVisible()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.outerHTML)).toBe(answer);

    await page.keyboard.press("Escape");
    await question.waitFor({ state: "detached" });
    expect(await writes.isChecked()).toBe(false);
    expect(await writes.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    expect(await focusedIs(page, ".studio-chip")).toBe(true);
  });

  it("names the chosen row from the palette's input, and closes on Escape with the focus out of it", async () => {
    const { page } = s;
    await chip().focus();
    await page.keyboard.press("Control+k");
    await palette().waitFor();
    const input = palette().getByRole("combobox");
    const chosen = async () => {
      const id = await input.getAttribute("aria-activedescendant");
      return page.locator(`[id="${id}"]`);
    };
    expect(await (await chosen()).textContent()).toContain("Agent");
    await page.keyboard.press("ArrowDown");
    const second = await chosen();
    expect(await second.getAttribute("role")).toBe("option");
    expect(await second.getAttribute("aria-selected")).toBe("true");
    expect(await second.textContent()).toBe("3D Studio");

    // A click beside the input puts the focus on the palette's box.
    await palette().locator(".palette-foot").click();
    expect(await input.evaluate((el) => el === document.activeElement)).toBe(false);
    expect(await focusedDialog(page)).toBe("Search commands");
    await page.keyboard.press("Escape");
    await palette().waitFor({ state: "detached" });
    expect(await focusedIs(page, ".studio-chip")).toBe(true);
  });

  it("after a jump from the palette puts the focus in the new view, not on the page's body", async () => {
    const { page } = s;
    // A control of the AI windows view, which the jump hides.
    const opener = page.locator(".windows-empty button").first();
    await opener.focus();
    await page.keyboard.press("Control+k");
    await palette().waitFor();
    await page.keyboard.type("Doctor");
    await page.keyboard.press("Enter");
    await palette().waitFor({ state: "detached" });
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe("H2");
    const where = await page.evaluate(() => ({
      text: document.activeElement?.textContent,
      inView: document.activeElement?.closest(".ws-view:not([hidden])") !== null,
    }));
    expect(where).toEqual({ text: "Doctor", inView: true });

    // From the header too, though its opener stays in sight: a view opened is where the focus goes.
    const search = page.locator(".search-button");
    await search.focus();
    await page.keyboard.press("Enter");
    await palette().waitFor();
    await page.keyboard.type("Test Lab");
    await page.keyboard.press("Enter");
    await palette().waitFor({ state: "detached" });
    await expect.poll(() => page.locator(".ws-view-title").textContent()).toBe("Test Lab");
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest(".ws-view:not([hidden])") !== null && document.activeElement?.tagName)).toBe("H2");
    // An entry that opens no view gives the focus back to the palette's opener.
    await search.focus();
    await page.keyboard.press("Enter");
    await palette().waitFor();
    await page.keyboard.type("side panels");
    await page.keyboard.press("Enter");
    await palette().waitFor({ state: "detached" });
    expect(await focusedIs(page, ".search-button")).toBe(true);
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
