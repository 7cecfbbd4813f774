// A newcomer's first hour on the real backend, on a fresh data folder, in
// order: the intro skipped, two projects with empty names, the first one's
// agent switched to the offline demo, a prompt sent and its change applied,
// French and back, a Ctrl+C of the backend with the page open and a start
// again, and the first project brought back through the folder chooser after
// it was removed from the list. At no point an error toast or a red box.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no projects or agents"
  : cannotRun("onboarding_state", "save_onboarding_state", "create_project", "open_project", "begin_session", "list_changesets", "apply_changeset");
if (why) console.warn(`first hour flow skipped: ${why}`);

const PROMPT = "Add a coin pickup that gives the player 10 coins";
// Whatever the page shows as a failure: the error toast, an error banner, a form's error line.
const RED = ".toast-error, .banner-error, .form-error";

let s: Session;

// Notes every red box that ever appears, also one that goes again by itself.
async function watchForRed(page: Page): Promise<void> {
  const install = (selector: string) => {
    const w = window as unknown as { __red?: string[] };
    w.__red = w.__red ?? [];
    const look = () => document.querySelectorAll(selector).forEach((n) => w.__red!.push((n.textContent ?? "").trim()));
    const watch = () => {
      new MutationObserver(look).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
      look();
    };
    // An init script runs before the document has its root element.
    if (document.documentElement) watch();
    else document.addEventListener("DOMContentLoaded", watch, { once: true });
  };
  await page.addInitScript(install, RED);
  await page.evaluate(install, RED);
}
const redSeen = (page: Page) => page.evaluate(() => (window as unknown as { __red?: string[] }).__red ?? []);

const projectCard = (page: Page, name: string) =>
  page.locator(".project-card").filter({ has: page.locator(".project-name", { hasText: new RegExp(`^${name}$`) }) });

async function createUntitled(page: Page): Promise<void> {
  await page.getByRole("button", { name: /^(Create Project|New project)$/ }).click();
  await page.getByRole("button", { name: "Start empty project" }).click();
  await page.locator(".page.workspace").waitFor().catch(async (e) => {
    await page.screenshot({ path: join(SHOTS, "first-hour-create-failed.png") });
    throw new Error(`${e}\n${await page.locator(".page").first().innerText()}`);
  });
}

async function goHome(page: Page): Promise<void> {
  await page.getByRole("button", { name: /^(Home|Accueil)$/ }).first().click();
  await page.locator(".page.home").waitFor();
}

async function switchLanguage(page: Page, to: "fr" | "en"): Promise<void> {
  await page.locator(".ws-header").getByRole("button", { name: /^(Settings|Paramètres)$/ }).click();
  await page.locator(".settings-nav-item", { hasText: /^(General|Général)$/ }).click();
  const reloaded = page.waitForEvent("load");
  await page.locator('select:has(option[value="fr"])').selectOption(to);
  await reloaded;
  await page.locator(`html[lang="${to}"]`).waitFor();
  // The reload opens the settings again where they were, once their code has
  // come, which a busy machine makes later: closed, so that the page behind
  // takes clicks again.
  const reopened = page.getByRole("dialog", { name: to === "fr" ? "Paramètres" : "Settings" });
  await reopened.getByRole("button", { name: to === "fr" ? "Fermer" : "Close", exact: true }).click();
  await reopened.waitFor({ state: "detached" });
}

describe.skipIf(why !== "")("a newcomer's first hour", () => {
  beforeAll(async () => {
    s = await startSession();
    await watchForRed(s.page);
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("goes from a fresh start to an applied demo change, through a language switch and a Ctrl+C", async () => {
    const { page } = s;
    const quorvane = join(s.home, "Documents", "Quorvane");

    await page.getByRole("button", { name: "I already know Quorvane" }).click();
    await page.locator(".page.home").waitFor();

    // Two projects with empty names, each in a folder of its own.
    await createUntitled(page);
    await page.getByRole("heading", { name: "Untitled game" }).waitFor();
    await goHome(page);
    await createUntitled(page);
    await page.getByRole("heading", { name: "Untitled game 2" }).waitFor();
    expect(existsSync(join(quorvane, "Untitledgame", ".zelvador"))).toBe(true);
    expect(existsSync(join(quorvane, "Untitledgame 2", ".zelvador"))).toBe(true);
    await goHome(page);
    await projectCard(page, "Untitled game").locator(".project-open").click();
    await page.getByRole("heading", { name: "Untitled game" }).waitFor();

    // The agent of a project made before any provider was chosen: switched to the demo.
    await page.getByRole("button", { name: "Agent settings" }).click();
    const drawer = page.getByRole("dialog", { name: "Agent settings" });
    await drawer.getByLabel("Provider").selectOption("demo");
    await drawer.getByRole("button", { name: "Save agent" }).click();
    await drawer.getByText("Saved.").waitFor();
    await drawer.getByRole("button", { name: "Close" }).click();

    await showTab(page, "Agent chat");
    await page.getByRole("textbox", { name: "Prompt" }).fill(PROMPT);
    const send = page.getByRole("button", { name: "Send" });
    await expect.poll(() => send.isEnabled()).toBe(true);
    await send.click();
    await expect.poll(() => page.locator(".turn-status-label").textContent(), { timeout: 30_000 }).toBe("Awaiting approval");
    const card = page.locator(".changeset-card");
    const file = (await card.locator(".changeset-files .mono").first().textContent())!;
    await card.getByRole("button", { name: "Review changes" }).click();
    await page.getByRole("button", { name: "Approve & Apply" }).click();
    await expect.poll(() => existsSync(join(quorvane, "Untitledgame", file))).toBe(true);
    // A feature applied brings its memory suggestions, which wait in the chat: Review stays.
    await page.locator("[data-announcer]", { hasText: "review them in the chat." }).waitFor();
    expect(await page.getByRole("tab", { name: "Review" }).getAttribute("aria-selected")).toBe("true");
    await page.getByText(/A snapshot of the previous files was saved\./).waitFor();
    await page.screenshot({ path: join(SHOTS, "first-hour-applied.png") });

    // The language switch reloads the page; the workspace and its tab come back.
    await switchLanguage(page, "fr");
    await page.getByRole("heading", { name: "Untitled game" }).waitFor();
    await expect.poll(() => page.getByRole("tab", { name: "Revue" }).getAttribute("aria-selected")).toBe("true");
    await switchLanguage(page, "en");
    await page.getByRole("heading", { name: "Untitled game" }).waitFor();
    await expect.poll(() => page.getByRole("tab", { name: "Review" }).getAttribute("aria-selected")).toBe("true");
    // Two plain reloads of the workspace, one right after the other: the same
    // project and tab come back, and neither reads as a crash.
    for (let i = 0; i < 2; i++) {
      await page.reload();
      await page.getByRole("heading", { name: "Untitled game" }).waitFor();
      await expect.poll(() => page.getByRole("tab", { name: "Review" }).getAttribute("aria-selected")).toBe("true");
    }
    expect(await page.locator(".recovery-banner").count()).toBe(0);
    expect(existsSync(join(s.data, "crashes"))).toBe(false);

    // Ctrl+C with the page open, a start again, the new address and a reload: no crash notice.
    const before = s.problems.length;
    const { exitCode, output, url } = await s.interrupt();
    expect(exitCode, output).toBe(0);
    // The new start serves on another port, a new origin for the browser: the page begins at home.
    await page.goto(url);
    await page.locator(".page.home").waitFor();
    await page.reload();
    await page.locator(".page.home").waitFor();
    await projectCard(page, "Untitled game").waitFor();
    expect(await page.locator(".recovery-banner").count()).toBe(0);
    expect(JSON.parse(readFileSync(join(s.data, "session.json"), "utf8")).closedCleanly).toBe(false);
    expect(existsSync(join(s.data, "crashes"))).toBe(false);
    // While the backend was away the page could not reach it; only that is forgiven.
    const during = s.problems.splice(before);
    expect(during.filter((p) => !/WebSocket|ERR_CONNECTION_REFUSED|Failed to load resource/.test(p))).toEqual([]);

    // Removed from the list, then opened again through the chooser drawn in the page.
    await projectCard(page, "Untitled game").getByRole("button", { name: "Remove Untitled game from Quorvane" }).click();
    await page.getByRole("alertdialog", { name: "Remove project" }).getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => projectCard(page, "Untitled game").count()).toBe(0);
    await page.getByRole("button", { name: "Link existing" }).click();
    const chooser = page.getByRole("dialog", { name: "Link an existing project folder" });
    for (const folder of ["Documents", "Quorvane", "Untitledgame"]) {
      await chooser.getByRole("button", { name: folder, exact: true }).click();
      await chooser.locator(".folder-path", { hasText: new RegExp(`/${folder}$`) }).waitFor();
    }
    await page.screenshot({ path: join(SHOTS, "first-hour-chooser.png") });
    await chooser.getByRole("button", { name: "Choose this folder" }).click();
    await page.getByRole("heading", { name: "Untitled game" }).waitFor();
  }, 240_000);

  it("showed no error toast and no red box, and logged no console error", async () => {
    expect(await redSeen(s.page)).toEqual([]);
    expect(s.problems).toEqual([]);
  });
});
