// The Remember dialog end to end: after a demo task on the real backend, a
// memory is saved from the finished turn and lands in the project's memory;
// a summary holding a token is refused in the dialog's banner.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, showTab, sessionEnv, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in backend keeps no memories" : cannotRun("run_agent_task", "save_memory", "list_memories");
if (why) console.warn(`Remember dialog flow skipped: ${why}`);

let s: Session;
let project = "";

function seed(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
  project = invokeCli(env, "create_project", {
    input: { name: "Moon Pizza", rootPath: join(env.HOME!, "Documents", "Moon Pizza"), engine: "roblox_studio", target: "pc" },
  }).id;
}

describe.skipIf(why !== "")("the Remember dialog on the real backend", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: seed });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("saves a memory from a chat turn and shows a refusal in its banner", async () => {
    const { page } = s;
    await openProject(page, "Moon Pizza");
    await showTab(page, "Agent chat");
    await page.getByRole("button", { name: "Add a coin pickup system with a leaderstats counter" }).click();
    const send = page.getByRole("button", { name: "Send" });
    await expect.poll(() => send.isEnabled()).toBe(true);
    await send.click();
    await expect.poll(() => page.locator(".turn-status-label").textContent(), { timeout: 30_000 }).toBe("Awaiting approval");

    await page.getByRole("button", { name: "Remember…" }).click();
    const dialog = page.getByRole("dialog", { name: "Remember" });
    expect(await dialog.getByLabel("Title").inputValue()).toBe("Coin Pickup System");
    expect(await dialog.getByRole("radio").nth(1).isDisabled()).toBe(true);
    await dialog.getByLabel("Summary").fill("Keep the coin count on the server. Bearer abcdefghij0123456789");
    await dialog.getByRole("button", { name: "Save to project memory" }).click();
    await expect.poll(() => dialog.getByRole("alert").textContent()).toContain(
      "this text looks like it contains an API key or token; memory never stores credentials",
    );
    await page.screenshot({ path: join(SHOTS, "remember-refused.png") });

    await dialog.getByLabel("Summary").fill("Keep the coin count on the server.");
    await dialog.getByLabel("Tags (comma separated)").fill("Coins, #Server");
    await dialog.getByRole("button", { name: "Save to project memory" }).click();
    await expect.poll(() => page.getByRole("dialog", { name: "Remember" }).count()).toBe(0);

    const memories = invokeCli(sessionEnv(s), "list_memories", { projectId: project });
    expect(memories).toHaveLength(1);
    expect(memories[0]).toMatchObject({
      scope: "project", projectId: project, category: "decision", title: "Coin Pickup System",
      summary: "Keep the coin count on the server.", tags: ["coins", "server"], sourceType: "user", useCount: 0,
    });
    expect(memories[0].sourceReference).toBeTruthy();
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
