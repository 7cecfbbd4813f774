// The colour themes as Chromium draws them on the real program: in the
// high-contrast theme, the notification count on the bell is read at 4.5:1
// or more against its badge.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_BACKEND, reachHome, startSession, type Session } from "./harness";

/** The contrast ratio of two computed colours ("rgb(…)" or "rgba(…)", opaque). */
function contrast(a: string, b: string): number {
  const luminance = (colour: string) => {
    const [r, g, bl] = (colour.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe.skipIf(NO_BACKEND !== "")("the colour themes", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession();
    await reachHome(s.page);
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("in high contrast, draws the notification count at 4.5:1 or more", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "General" }).click();
    await dialog.getByRole("radiogroup", { name: "Colour theme" }).getByRole("radio", { name: "High contrast" }).check();
    await page.locator('html[data-theme="contrast"]').waitFor({ state: "attached" });
    await dialog.getByRole("button", { name: "Close", exact: true }).click();
    // Two unread notifications, as the page keeps them.
    await page.evaluate(() => {
      const at = Date.now();
      localStorage.setItem("quorvane.notifications", JSON.stringify([
        { id: `${at}-a`, title: "Plugin installed", tone: "success", at, read: false },
        { id: `${at}-b`, title: "Scan done", tone: "info", at, read: false },
      ]));
    });
    await page.reload();
    await reachHome(page);
    await page.locator('html[data-theme="contrast"]').waitFor({ state: "attached" });
    const count = page.locator(".bell-count");
    await expect(count.textContent()).resolves.toBe("2");
    const [colour, background] = await count.evaluate((el) => {
      const style = getComputedStyle(el);
      return [style.color, style.backgroundColor];
    });
    expect(contrast(colour, background), `${colour} on ${background}`).toBeGreaterThanOrEqual(4.5);
    expect(s.problems).toEqual([]);
  });
});
