// Where the focus lands and what is said as the page opens a view, against
// the real backend at 1280x800: the command search finds the AI windows by
// the name their tab shows; every way of opening a view (Ctrl+K, the
// header's "Search commands" by mouse and by Enter, "More", a tab) lands
// where it begins; "Create team" lands on the team it made; a toast leaves
// the chat's Send where a click finds it; each project opened is said; and
// Ctrl+K on Home says where the search is.
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  MOCK, cannotRun, clickByMouse, invokeCli, invokeInPage, openProject, recordSaid, reachHome, saidSince, settleKeyPrompt, showTab, startSession,
  useDemoProvider, type Session,
} from "./harness";

const why = MOCK ? "the stand-in backend keeps no team" : cannotRun("create_project", "create_team", "run_agent_task");
if (why) console.warn(`view landings skipped: ${why}`);

const PROJECT = "Harbour Run";
const OTHER = "Tide Pool";

/** What has the focus: its tag, its text, and whether it lies in the view shown. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    return { tag: a?.tagName ?? "", text: a?.textContent ?? "", inView: a?.closest(".ws-view:not([hidden])") !== null };
  });

const palette = (page: Page) => page.getByRole("dialog", { name: "Search commands" });

/** Runs the command search's first row for `query`, the search opened by `open`. */
async function search(page: Page, open: () => Promise<void>, query: string): Promise<void> {
  await open();
  await palette(page).waitFor();
  await page.keyboard.type(query);
  await page.keyboard.press("Enter");
  await palette(page).waitFor({ state: "detached" });
}

/** Waits until the page has said `text` since the count of sentences was `from`. */
const saidAfter = (page: Page, from: number, text: string) =>
  expect.poll(async () => (await saidSince(page)).slice(from)).toContain(text);

/** The project's workspace, from wherever the page is. */
async function inProject(page: Page): Promise<void> {
  // Whatever a failed step left open goes first.
  for (let i = 0; i < 3 && (await page.locator("[aria-modal=true]").count()) > 0; i++) await page.keyboard.press("Escape");
  if (await page.getByRole("heading", { name: PROJECT, exact: true }).isVisible()) return;
  const home = page.locator(".ws-header").getByRole("button", { name: /^Home$/ }).first();
  if (await home.isVisible()) await home.click();
  await openProject(page, PROJECT);
}

describe.skipIf(why !== "")("views opened every way", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        useDemoProvider(env);
        for (const name of [PROJECT, OTHER])
          invokeCli(env, "create_project", { input: { name, rootPath: join(env.HOME!, "Documents", name), engine: "roblox_studio", target: "pc" } });
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  });
  afterAll(async () => {
    await s?.stop();
  });
  beforeEach(async (ctx) => {
    if (!ctx.task.name.startsWith("says each project") && !ctx.task.name.startsWith("logged")) await inProject(s.page);
  });

  it("says each project it opens, from a card, the switcher and Link existing", async () => {
    const { page } = s;
    const from = (await saidSince(page)).length;
    await openProject(page, PROJECT);
    await saidAfter(page, from, `Project ${PROJECT} opened.`);

    const next = (await saidSince(page)).length;
    await page.locator(".switcher-button").click();
    await page.getByRole("menuitem", { name: new RegExp(OTHER) }).click();
    await page.getByRole("heading", { name: OTHER }).waitFor();
    await settleKeyPrompt(page);
    await saidAfter(page, next, `Project ${OTHER} opened.`);

    // "Link existing" on Home, of a folder that is a project already.
    await page.locator(".ws-header").getByRole("button", { name: /^Home$/ }).first().click();
    await reachHome(page);
    const linked = (await saidSince(page)).length;
    await page.getByRole("button", { name: "Link existing" }).click();
    const chooser = page.getByRole("dialog", { name: "Link an existing project folder" });
    const field = chooser.getByRole("textbox", { name: "Go to a folder" });
    await field.fill(join(s.home, "Documents", OTHER));
    await field.press("Enter");
    await chooser.locator(".folder-path", { hasText: OTHER }).waitFor();
    await chooser.getByRole("button", { name: "Choose this folder" }).click();
    await page.getByRole("heading", { name: OTHER, exact: true }).waitFor();
    await settleKeyPrompt(page);
    await saidAfter(page, linked, `Project ${OTHER} opened.`);
  });

  it("finds the AI windows by the name their tab shows, and opens them at their start", async () => {
    const { page } = s;
    for (const query of ["AI windows", "windows", "AI win"]) {
      await showTab(page, "Doctor");
      await page.keyboard.press("Control+k");
      await palette(page).waitFor();
      await page.keyboard.type(query);
      const first = palette(page).getByRole("option").first();
      await expect.poll(async () => [query, await first.textContent({ timeout: 1000 }).catch(() => null)]).toEqual([query, "AI windows"]);
      const from = (await saidSince(page)).length;
      await page.keyboard.press("Enter");
      await palette(page).waitFor({ state: "detached" });
      await expect.poll(() => page.getByRole("tab", { name: "AI windows" }).getAttribute("aria-selected")).toBe("true");
      await expect.poll(() => focused(page)).toEqual({ tag: "H2", text: "Open an AI in a window", inView: true });
      await saidAfter(page, from, "AI windows opened.");
    }
  });

  // Each way of opening a view, and the view it opens; every one lands on the view's heading.
  const WAYS: [way: string, view: string, heading: string, open: (page: Page) => Promise<void>][] = [
    ["Ctrl+K", "Doctor", "Doctor", (page) => search(page, () => page.keyboard.press("Control+k"), "Doctor")],
    ["the header's Search commands clicked", "Test Lab", "Test lab",
      (page) => search(page, () => clickByMouse(page, page.locator(".search-button")), "Test Lab")],
    ["the header's Search commands and Enter", "Notebook", "All notes", (page) => search(page, async () => {
      await page.locator(".search-button").focus();
      await page.keyboard.press("Enter");
    }, "Notebook")],
    ["More", "AI Team", "AI Team", (page) => showTab(page, "AI Team")],
    ["a tab", "AI windows", "Open an AI in a window", (page) => page.getByRole("tab", { name: "AI windows" }).click()],
  ];

  it.each(WAYS)("lands where the view begins, opened by %s", async (_way, view, heading, open) => {
    const { page } = s;
    await showTab(page, view === "Doctor" ? "Plan" : "Doctor");
    const from = (await saidSince(page)).length;
    await open(page);
    await expect.poll(() => page.locator(".ws-view-title").textContent()).toBe(view);
    await expect.poll(() => focused(page)).toMatchObject({ text: heading, inView: true });
    expect(["H1", "H2", "H3"]).toContain((await focused(page)).tag);
    await saidAfter(page, from, `${view} opened.`);
  });

  it("lands on the team that Create team made, not on its first control", async () => {
    const { page } = s;
    await showTab(page, "AI Team");
    await page.getByRole("button", { name: "Lead + Gameplay + QA" }).click();
    const create = page.getByRole("button", { name: "Create team" });
    await expect.poll(() => create.isEnabled()).toBe(true);
    await create.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: `${PROJECT} team` }).waitFor();
    await expect.poll(() => focused(page)).toEqual({ tag: "H2", text: `${PROJECT} team`, inView: true });
  });

  it("calls a team whose tasks are over with nothing to integrate done, not integrating", async () => {
    const { page } = s;
    const projects: { id: string; name: string }[] = await invokeInPage(page, "list_recent_projects", {});
    const projectId = projects.find((p) => p.name === PROJECT)!.id;
    await invokeInPage(page, "add_team_task", { projectId, input: { title: "Sound pass", roleRequired: "gameplay" } });
    const added = await invokeInPage(page, "get_team_state", { projectId });
    const task = added.graph.tasks.find((t: { title: string }) => t.title === "Sound pass");
    await invokeInPage(page, "cancel_team_task", { projectId, taskId: task.id });
    await invokeInPage(page, "team_tick", { projectId });
    const team = await invokeInPage(page, "get_team_state", { projectId });
    expect(team.team.status).toBe("integrating");
    await showTab(page, "Plan");
    await showTab(page, "AI Team");
    const badges = page.locator(".team-header .badge");
    await expect.poll(() => badges.allTextContents()).toContain("done");
    expect(await badges.allTextContents()).not.toContain("integrating");
  });

  it("leaves the chat's Send where a click finds it while a toast is shown", async () => {
    const { page } = s;
    await showTab(page, "Agent chat");
    // Studio is not connected: the request fails, which a toast says.
    await search(page, () => page.keyboard.press("Control+k"), "Sync the Studio hierarchy");
    const toast = page.locator(".toast");
    await toast.first().waitFor();
    await page.getByRole("textbox", { name: "Prompt" }).fill("Add a coin pickup");
    const send: Locator = page.getByRole("button", { name: "Send" });
    expect(await toast.count()).toBeGreaterThan(0);
    // The toasts lie over nothing one presses: not the prompt, nor Send, nor any control of the view.
    const covered = await page.evaluate(() => {
      const toasts = [...document.querySelectorAll(".toast")].map((t) => t.getBoundingClientRect());
      return [...document.querySelectorAll<HTMLElement>(".ws-view:not([hidden]) button, .ws-view:not([hidden]) textarea")]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && toasts.some((t) => r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom);
        })
        .map((el) => el.textContent || el.getAttribute("aria-label"));
    });
    expect(covered).toEqual([]);
    await clickByMouse(page, send);
    await page.locator(".turn").first().waitFor();
    // The one notice is counted as one.
    await expect(page.locator(".bell-button").getAttribute("aria-label")).resolves.toBe("1 new notification");
  });

  it("says where the command search is when Ctrl+K is pressed on Home", async () => {
    const { page } = s;
    await page.locator(".ws-header").getByRole("button", { name: /^Home$/ }).first().click();
    await reachHome(page);
    const from = (await saidSince(page)).length;
    await page.keyboard.press("Control+k");
    await saidAfter(page, from, "The command search opens inside a project: open one, then press Ctrl+K.");
    expect(await palette(page).count()).toBe(0);
  });

  it("logged no console error", () => {
    expect(s.problems.filter((p) => !/Failed to load resource/.test(p))).toEqual([]);
  });
});
