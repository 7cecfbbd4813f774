// Controls named for what they do, on the real backend in Chromium: Settings'
// AI section has no two buttons of one name, saving "Default for new agents"
// is said and leaves the focus on its Save (which, with nothing to save,
// answers no hover), Settings' navigation marks the section chosen as current
// and takes the focus to its heading, the Doctor's categories say which one
// is chosen, the new team's remove buttons name their agents, and Tab from
// the page's last control goes on to its first, the header's, as Shift+Tab
// from the first goes to the last.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sourceFinding, storeFindings } from "./doctorFindings";
import { MOCK, cannotRun, invokeCli, noPythonSqlite, openProject, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no projects or findings"
  : cannotRun("create_project", "doctor_findings", "update_settings") || noPythonSqlite("seed the finding");
if (why) console.warn(`the named controls skipped: ${why}`);

const GAME = "Named Heist";

function seed(env: NodeJS.ProcessEnv): void {
  const projectId = invokeCli(env, "create_project", {
    input: { name: GAME, rootPath: join(env.HOME!, "Documents", GAME), engine: "roblox_studio", target: "pc" },
  }).id;
  storeFindings(env, [sourceFinding(projectId), sourceFinding(projectId, { id: "finding-2", category: "mobile", fingerprint: "m" })]);
}

/** What has the focus: its accessible name as the page gives it, and whether it sits in the header. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return { name: (el?.getAttribute("aria-label") ?? el?.textContent ?? "").trim(), inHeader: !!el?.closest(".ws-header") };
  });

describe.skipIf(why !== "")("controls named for what they do", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({ prepare: seed });
    await openProject(s.page, GAME);
  }, 120_000);
  afterAll(async () => {
    await s?.stop();
  });

  it("names every button of Settings' AI section apart, and says a saved default while keeping the focus on Save", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.locator(".provider-card").first().waitFor();
    await dialog.locator("details.advanced-options").evaluateAll((all) => all.forEach((d) => ((d as HTMLDetailsElement).open = true)));
    const names = await dialog.locator(".settings-body button").evaluateAll((all) =>
      all.filter((b) => (b as HTMLElement).checkVisibility()).map((b) => b.getAttribute("aria-label") ?? b.textContent?.trim() ?? ""));
    expect(names.filter((n, i) => names.indexOf(n) !== i)).toEqual([]);
    expect(names.filter((n) => n === "Connect")).toEqual([]);

    // Another provider, with its first model or one typed, saved from the keyboard.
    const card = dialog.locator(".set-card", { hasText: "Default for new agents" });
    const provider = card.getByRole("combobox", { name: "Provider" });
    const other = await provider.locator("option").evaluateAll((all, current) =>
      all.map((o) => (o as HTMLOptionElement).value).find((v) => v !== current), await provider.inputValue());
    await provider.selectOption(other!);
    const typed = card.getByRole("combobox", { name: "Model" }).or(card.getByRole("textbox", { name: "Model" }));
    if ((await typed.evaluate((el) => el.tagName)) === "INPUT" && (await typed.inputValue()) === "") await typed.fill("a-model");
    const save = card.getByRole("button", { name: "Save the default for new agents" });
    await save.focus();
    await page.keyboard.press("Enter");
    await page.locator("[data-announcer]", { hasText: "Default for new agents saved." }).waitFor();
    await expect.poll(() => save.getAttribute("aria-disabled")).toBe("true");
    // A frame or two for the page's focus rule to have looked.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
    expect((await focused(page)).name).toBe("Save the default for new agents");
    // With nothing to save it does not answer the pointer as a button that can be pressed.
    const face = () => save.evaluate((b) => getComputedStyle(b).backgroundColor);
    const resting = await face();
    await save.hover();
    // Past the buttons' 0.12 s fade.
    await page.waitForTimeout(300);
    expect(await face()).toBe(resting);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(s.problems).toEqual([]);
  }, 60_000);

  it("marks the Settings section chosen as current, and reaches its heading", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    const nav = dialog.getByRole("navigation", { name: "Settings" });
    const current = () => nav.locator("[aria-current]").allTextContents();
    await expect.poll(current).toEqual(["AI"]);
    await nav.getByRole("button", { name: "General" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(current).toEqual(["General"]);
    await expect.poll(async () => (await focused(page)).name).toBe("General");
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("H2");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(s.problems).toEqual([]);
  });

  it("names each remove button of the new team's form with its agent", async () => {
    const { page } = s;
    await showTab(page, "AI Team");
    await page.getByRole("button", { name: "Lead + Gameplay + QA" }).click();
    const agents = page.getByRole("list", { name: "Agents" });
    await expect.poll(() => agents.getByRole("button").evaluateAll((all) => all.map((b) => b.getAttribute("aria-label"))))
      .toEqual(["Remove Lead", "Remove Gameplay", "Remove QA"]);
    await agents.getByRole("button", { name: "Remove Gameplay" }).click();
    await expect.poll(() => agents.locator("strong").allTextContents()).toEqual(["Lead", "QA"]);
    expect(s.problems).toEqual([]);
  });

  it("says which Doctor category is chosen", async () => {
    const { page } = s;
    await showTab(page, "Doctor");
    const scan = page.getByRole("button", { name: "Run a Quick scan" });
    const column = page.getByRole("navigation", { name: "Categories" });
    await column.or(scan).first().waitFor();
    if (await scan.isVisible()) await scan.click();
    await column.getByRole("button").first().waitFor();
    const pressed = () => column.getByRole("button", { pressed: true }).allTextContents();
    await expect.poll(pressed).toEqual(["All2"]);
    await column.getByRole("button", { name: /Mobile/ }).click();
    await expect.poll(pressed).toEqual(["Mobile1"]);
  });

  it("goes round the whole page with Tab, the header after the view's last control", async () => {
    const { page } = s;
    await showTab(page, "Review");
    const last = await page.evaluate(() => {
      const stops = [...document.querySelectorAll<HTMLElement>("a[href], button, input, select, textarea, summary, [tabindex]")]
        .filter((el) => el.tabIndex >= 0 && !el.matches(":disabled") && el.checkVisibility() && !el.closest("[inert]"));
      const at = stops[stops.length - 1];
      at.focus();
      return (at.getAttribute("aria-label") ?? at.textContent ?? "").trim();
    });
    expect((await focused(page)).name).toBe(last);
    await page.keyboard.press("Tab");
    await expect.poll(async () => (await focused(page)).inHeader).toBe(true);
    await page.keyboard.press("Shift+Tab");
    await expect.poll(async () => (await focused(page)).name).toBe(last);
    expect(s.problems).toEqual([]);
  });
});
