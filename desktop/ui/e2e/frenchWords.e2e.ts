// Quorvane's own words in French on the real backend: the introduction calls
// a game's place a "place", never an "emplacement"; a French request's
// feature gets a real title; the undo of a change of one file is said with
// its count in French; the blueprint's starting entries and the notebook's
// sections are French too, while the stored records keep their English.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { uiDictionary } from "../src/i18n/fr";
import { MOCK, cannotRun, closeFolderChooser, invokeCli, invokeInPage, recordSaid, saidSince, settleKeyPrompt, showTab, startSession, reloadInFrench, useDemoProvider, type Session } from "./harness";

const why = MOCK ? "the stand-in backend runs no agent tasks" : cannotRun("create_project", "run_agent_task", "feature_history", "get_blueprint");
if (why) console.warn(`French words flow skipped: ${why}`);

const fr = (english: string) => uiDictionary[english] ?? english;
const GAME = "Boss Rush";

const bodyText = (page: Page) => page.locator("body").innerText();

describe.skipIf(why !== "")("Quorvane's own words on a page in French", () => {
  let s: Session;
  let project = "";
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        useDemoProvider(env);
        project = invokeCli(env, "create_project", {
          input: { name: GAME, rootPath: join(env.HOME!, "Documents", GAME), engine: "roblox_studio", target: "pc" },
        }).id;
      },
    });
    await recordSaid(s.page);
    await reloadInFrench(s.page);
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("calls the game's place a place in every step of the introduction", async () => {
    const { page } = s;
    const seen: string[] = [];
    await page.getByRole("button", { name: fr("Get started") }).waitFor({ timeout: 30_000 });
    seen.push(await bodyText(page));
    await page.getByRole("button", { name: fr("Get started") }).click();
    await page.getByRole("button", { name: fr("Skip for now") }).click();
    await page.getByRole("heading", { name: fr("Connect Roblox Studio."), level: 1 }).waitFor();
    seen.push(await bodyText(page));
    await page.getByRole("button", { name: fr("Skip for now") }).click();
    seen.push(await bodyText(page));
    expect(seen.filter((t) => /emplacement/i.test(t))).toEqual([]);
    expect(seen[0]).toContain("Quorvane garde une sauvegarde de ta place avant que les IA ne la modifient.");
    await page.getByRole("button", { name: fr("Open existing project") }).click();
    await closeFolderChooser(page, fr("Link an existing project folder"));
    await page.locator(".page.home").waitFor();
  }, 60_000);

  it("titles a French request's feature, and says its undo's file count in French", async () => {
    const { page } = s;
    await page.locator(".project-open", { hasText: GAME }).click();
    await page.getByRole("heading", { name: GAME }).waitFor();
    await settleKeyPrompt(page);
    await showTab(page, fr("Agent chat"));
    const prompt = page.locator(".composer-input");
    await prompt.fill("Ajoute un module de combat pour les boss");
    const send = page.getByRole("button", { name: fr("Send"), exact: true });
    await expect.poll(() => send.isEnabled()).toBe(true);
    await send.click();
    const card = page.getByRole("region", { name: fr("Proposed ChangeSet") });
    await card.getByRole("button", { name: fr("Review changes") }).click({ timeout: 60_000 });
    await page.locator(".review-row.open").getByRole("button", { name: fr("Approve & Apply") }).click();
    await expect.poll(() => saidSince(page), { timeout: 30_000 })
      .toContain(fr("Applied ChangeSet ({n} file). Snapshot saved for undo.").replace("{n}", "1"));
    const features = page.locator(".review-features");
    await features.getByText("Module de combat", { exact: true }).waitFor({ timeout: 30_000 });

    // Undone from the palette, as a keyboard user would.
    await page.keyboard.press("Control+k");
    await page.keyboard.type(fr("Undo the last applied change"));
    await page.getByRole("option", { name: fr("Undo the last applied change") }).waitFor();
    await page.keyboard.press("Enter");
    await expect.poll(() => saidSince(page), { timeout: 30_000 }).toContainEqual(expect.stringMatching(/ \(1 fichier\)$/));
    expect((await saidSince(page)).filter((t) => /\(1 file\)/.test(t))).toEqual([]);
  }, 120_000);

  it("says the blueprint's starting entries and the notebook's sections in French, and keeps the stored English", async () => {
    const { page } = s;
    await showTab(page, fr("Blueprint"));
    const entries = page.locator(".blueprint-entries");
    await entries.getByText(fr("Project name"), { exact: true }).waitFor({ timeout: 30_000 });
    await entries.getByText(fr("Engine"), { exact: true }).waitFor();
    const stored = await invokeInPage(page, "get_blueprint", { projectId: project });
    expect(stored.sections.overview.map((e: { key: string }) => e.key)).toContain("Engine");

    await showTab(page, fr("Notebook"));
    await page.getByText(fr("Game Design"), { exact: true }).first().waitFor({ timeout: 30_000 });
    expect(fr("Game Design")).not.toBe("Game design");
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  }, 60_000);
});
