// "Review changes" on a chat card against the real backend and the demo
// provider: a first proposal applied and undone in Review, then a new one
// whose card is pressed the moment it shows opens Review on that proposal,
// expanded, its Approve in the window, at each window size; Review reached
// by its tab opens the newest proposal; and the demo's module, outside the
// Rojo tree of a real game, is said on its card and in Review not to reach Studio.
import { cpSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, realProject, showTab, startSession, useDemoProvider, type Session } from "./harness";

const why = MOCK ? "the stand-in backend runs no agent tasks"
  : cannotRun("create_project", "run_agent_task", "apply_changeset", "undo_last_change");
if (why) console.warn(`Review changes flow skipped: ${why}`);

const SIZES = [
  { width: 1440, height: 900 },
  { width: 720, height: 450 },
  { width: 1024, height: 768 },
];

let s: Session;

function seed(env: NodeJS.ProcessEnv): void {
  useDemoProvider(env);
  invokeCli(env, "create_project", {
    input: { name: "Moon Pizza", rootPath: join(env.HOME!, "Documents", "Moon Pizza"), engine: "roblox_studio", target: "pc" },
  });
}

/** Sends a prompt from the chat and waits for its turn's card; answers the card. */
async function propose(page: Page, prompt: string) {
  await showTab(page, "Agent chat");
  const before = await page.locator(".turn").count();
  await page.getByRole("textbox", { name: "Prompt" }).fill(prompt);
  const send = page.getByRole("button", { name: "Send" });
  await expect.poll(() => send.isEnabled()).toBe(true);
  await send.click();
  const card = page.locator(".turn").nth(before).getByRole("region", { name: "Proposed ChangeSet" });
  await card.waitFor({ timeout: 30_000 });
  return card;
}

/** The row of Review that is open, its Approve inside the window. */
async function approveInWindow(page: Page, size: { width: number; height: number }) {
  const open = page.locator(".review-row.open");
  await expect.poll(() => open.count()).toBe(1);
  const approve = open.getByRole("button", { name: "Approve & Apply" });
  await approve.waitFor();
  await expect.poll(async () => {
    const box = await approve.boundingBox();
    // A scrolled edge may fall a fraction of a pixel past the window's.
    return !!box && box.y >= 0 && box.x >= 0 && box.y + box.height <= size.height + 1 && box.x + box.width <= size.width + 1;
  }).toBe(true);
  return { open, approve };
}

describe.skipIf(why !== "")("Review changes after an apply and an undo", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: seed });
    await openProject(s.page, "Moon Pizza");
  }, 60_000);
  afterAll(async () => {
    await s?.stop();
  });

  it.each(SIZES)("opens the pressed card's proposal at $width x $height", async (size) => {
    const { page } = s;
    await page.setViewportSize(size);

    // A first proposal, applied and undone in Review.
    const first = await propose(page, `Add a coin pickup at ${size.width}`);
    await first.getByRole("button", { name: "Review changes" }).click();
    const applied = await approveInWindow(page, size);
    await applied.approve.click();
    await page.getByText(/A snapshot of the previous files was saved\./).waitFor();
    await page.locator(".review-row.open").getByRole("button", { name: "Undo" }).click();
    await page.locator(".review-row.open").getByText(/^Reverted /).waitFor();

    // The new proposal's card, pressed as soon as it is there.
    const prompt = `Add a leaderstats counter at ${size.width}`;
    const card = await propose(page, prompt);
    await card.getByRole("button", { name: "Review changes" }).click();
    expect(await page.getByRole("tab", { name: "Review" }).getAttribute("aria-selected")).toBe("true");
    const { open } = await approveInWindow(page, size);
    expect(await open.locator(".review-row-head").getByText("proposed", { exact: true }).count()).toBe(1);
    expect(await open.getByText(/^Reverted /).count()).toBe(0);
    // The module the demo wrote for this prompt, in the open row's diff.
    await open.getByText(`Prompt: ${prompt}`, { exact: false }).waitFor();

    // Reached by its tab, Review opens the newest proposal, not the card pressed before.
    const third = `Add a shop at ${size.width}`;
    await propose(page, third);
    await showTab(page, "Review");
    const byTab = page.locator(".review-row.open");
    await byTab.getByText(`Prompt: ${third}`, { exact: false }).waitFor();
    expect(await byTab.count()).toBe(1);
    await page.screenshot({ path: join(SHOTS, `review-changes-${size.width}x${size.height}.png`) });
  }, 120_000);

  it("after a reject, opens the proposal still waiting when Review is reached by its tab, and the rejected card says it only shows it", async () => {
    const { page } = s;
    await page.setViewportSize({ width: 1440, height: 900 });
    const rejected = await propose(page, "Add a treasure map");
    await propose(page, "Add a lantern");
    await rejected.getByRole("button", { name: "Review changes" }).click();
    const open = page.locator(".review-row.open");
    await open.getByText("Prompt: Add a treasure map", { exact: false }).waitFor();
    await open.getByRole("button", { name: "Reject" }).click();
    await open.getByText("Rejected. Nothing was written.").waitFor();

    await showTab(page, "Agent chat");
    await showTab(page, "Review");
    await page.locator(".review-row.open").getByText("Prompt: Add a lantern", { exact: false }).waitFor({ timeout: 10_000 });
    expect(await page.locator(".review-row.open").count()).toBe(1);
    await showTab(page, "Agent chat");
    await rejected.getByRole("button", { name: "Show in Review" }).waitFor({ timeout: 10_000 });
    expect(await rejected.getByRole("button", { name: "Review changes" }).count()).toBe(0);
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});

describe.skipIf(why !== "")("a demo change outside a real game's Rojo tree", () => {
  let game = "";
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        seed(env);
        // RbxUtil maps test/, out/ and include/: the demo's src/shared is in none of them.
        const root = join(env.HOME!, "Games", "RbxUtil");
        const real = realProject("rbxutil");
        if (real) cpSync(real, root, { recursive: true });
        else {
          mkdirSync(join(root, "test"), { recursive: true });
          writeFileSync(join(root, "default.project.json"),
            '{"name":"rbx-util","tree":{"$className":"DataModel","ReplicatedStorage":{"$className":"ReplicatedStorage","Test":{"$path":"test"}}}}');
        }
        const opened = invokeCli(env, "open_project_folder", { rootPath: root });
        expect(opened.status).toBe("opened");
        game = opened.project.name;
      },
    });
    await openProject(s.page, game);
  }, 60_000);
  afterAll(async () => {
    await s?.stop();
  });

  it("says on the chat card and in Review, above Approve, that the module will not reach Studio", async () => {
    const { page } = s;
    const card = await propose(page, "Add a coin pickup");
    const row = card.locator("li", { hasText: "src/shared/DemoModule1.luau" });
    await row.getByText("will not reach Roblox Studio").waitFor();
    await card.getByRole("button", { name: "Review changes" }).click();
    const open = page.locator(".review-row.open");
    await open.getByText("This script is outside the folders default.project.json maps, so it will not reach Roblox Studio.").waitFor();
    await open.getByRole("button", { name: "Approve & Apply" }).waitFor();
  }, 60_000);

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
