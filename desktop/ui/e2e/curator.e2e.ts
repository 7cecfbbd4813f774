// The memory curator end to end with the offline demo provider: a prompt that
// asks to remember something gets a card that is edited and saved; muting a
// kind shows in Settings until "Unmute all"; an applied feature shows in the
// Review tab's history with the memory and blueprint entries made from it.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, showTab, sessionEnv, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend has no curator"
  : cannotRun("run_agent_task", "accept_memory_suggestion", "mute_memory_suggestion", "feature_history");
if (why) console.warn(`memory curator flow skipped: ${why}`);

let s: Session;
let project = "";

function seed(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
  project = invokeCli(env, "create_project", {
    input: { name: "Moon Pizza", rootPath: join(env.HOME!, "Documents", "Moon Pizza"), engine: "roblox_studio", target: "pc" },
  }).id;
}

async function ask(page: Page, prompt: string): Promise<void> {
  const box = page.getByRole("textbox", { name: "Prompt" });
  await box.fill(prompt);
  const send = page.getByRole("button", { name: "Send" });
  await expect.poll(() => send.isEnabled()).toBe(true);
  await send.click();
}

const card = (page: Page) => page.locator(".turn-suggestion-card");

describe.skipIf(why !== "")("the memory curator on the real backend", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: seed });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("saves an edited card from a remember prompt", async () => {
    const { page } = s;
    await openProject(page, "Moon Pizza");
    await showTab(page, "Agent chat");
    await ask(page, "Please remember that we never use wait()");
    await card(page).getByText("SAVE TO PROJECT MEMORY?").waitFor({ timeout: 30_000 });
    expect(await card(page).getByText("Project rule").count()).toBe(1);
    await page.screenshot({ path: join(SHOTS, "curator-card.png") });
    await card(page).getByRole("button", { name: "Edit" }).click();
    await card(page).getByLabel("Title").fill("Never wait()");
    await card(page).getByLabel("Text").fill("Use task.wait() instead of wait().");
    await card(page).getByRole("button", { name: "Save" }).click();
    await expect.poll(() => card(page).count()).toBe(0);
    const memories = invokeCli(sessionEnv(s), "list_memories", { projectId: project });
    expect(memories).toHaveLength(1);
    expect(memories[0]).toMatchObject({
      category: "project_rule", title: "Never wait()", summary: "Use task.wait() instead of wait().", sourceType: "curator",
    });
  });

  it("mutes a kind, shows it in Settings and unmutes all", async () => {
    const { page } = s;
    await ask(page, "Remember that the shop opens at noon");
    await card(page).getByText("Remember request").waitFor({ timeout: 30_000 });
    await card(page).getByRole("button", { name: "Don't suggest this type again" }).click();
    await expect.poll(() => card(page).count()).toBe(0);
    expect(invokeCli(sessionEnv(s), "get_settings", {}).memory.mutedSuggestions).toEqual(["explicit_remember"]);

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "AI", exact: true }).click();
    await dialog.getByText("Advanced options").click();
    await dialog.getByText("Muted suggestion types: explicit remember").waitFor();
    await page.screenshot({ path: join(SHOTS, "curator-muted.png") });
    await dialog.getByRole("button", { name: "Unmute all" }).click();
    await expect.poll(() => invokeCli(sessionEnv(s), "get_settings", {}).memory.mutedSuggestions).toEqual([]);
    await expect.poll(() => dialog.getByText("Muted suggestion types: explicit remember").count()).toBe(0);
    await page.keyboard.press("Escape");
  });

  it("shows an applied feature in the Review tab's history", async () => {
    const { page } = s;
    await showTab(page, "Agent chat");
    await ask(page, "Add a new inventory system with slots");
    await expect.poll(() => page.locator(".turn-status-label").last().textContent(), { timeout: 30_000 }).toBe("Awaiting approval");
    await showTab(page, "Review");
    // The newest proposal is the one shown open.
    await page.getByRole("button", { name: "Approve & Apply" }).first().click();
    // The suggestions of the applied change set wait in the chat, as Review says.
    await page.locator("[data-announcer]", { hasText: "review them in the chat." }).waitFor({ timeout: 15_000 });
    await showTab(page, "Agent chat");
    await page.getByText("UPDATE THE BLUEPRINT?").waitFor({ timeout: 15_000 });
    expect(await card(page).count()).toBe(2);
    await page.screenshot({ path: join(SHOTS, "curator-changeset-cards.png") });
    for (let left = 2; left > 0; left--) {
      await card(page).first().getByRole("button", { name: "Save" }).click();
      await expect.poll(() => card(page).count()).toBe(left - 1);
    }
    await showTab(page, "Review");
    const features = page.locator(".review-features");
    await features.getByText("Inventory System", { exact: true }).waitFor({ timeout: 15_000 });
    const text = await features.textContent();
    expect(text).toContain("Undo available");
    expect(text).toContain("Memories created: 1 (Inventory System)");
    expect(text).toContain("Blueprint updated: systems → Inventory System, roadmap → Completed");
    await page.screenshot({ path: join(SHOTS, "curator-features.png") });
    const history = invokeCli(sessionEnv(s), "feature_history", { projectId: project });
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({ title: "Inventory System", status: "applied", undoAvailable: true });
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
