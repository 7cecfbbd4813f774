// The agent chat end to end: a project whose agent uses the offline demo
// provider is opened in the app, a demo task runs on the real backend from
// the chat tab, streams into it and proposes a change set, which opens in
// the Review tab.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BIN, MOCK, NO_BACKEND, SHOTS, invokeCli, openProject, showTab, startSession, type Session } from "./harness";

/** Why the backend cannot run an agent task yet, or "". */
function noAgentRuns(): string {
  if (NO_BACKEND) return NO_BACKEND;
  if (MOCK) return "the stand-in backend runs no agent tasks";
  const dir = mkdtempSync(join(tmpdir(), "quorvane-probe-"));
  try {
    const r = spawnSync(BIN, ["invoke", "run_agent_task", "{}"], {
      env: { ...process.env, APPDATA: join(dir, "a"), LOCALAPPDATA: join(dir, "l"), HOME: dir, QUORVANE_MULTI_INSTANCE: "1" },
      encoding: "utf8",
      timeout: 20_000,
    });
    return /not available in this build yet/.test(r.stdout ?? "") ? "the backend does not run agent tasks yet" : "";
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const why = noAgentRuns();
if (why) console.warn(`agent chat flow skipped: ${why}`);

let s: Session;

// A new project's agent takes the default provider and model of the settings.
function seed(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
  invokeCli(env, "create_project", {
    input: { name: "Moon Pizza", rootPath: join(env.HOME!, "Documents", "Moon Pizza"), engine: "roblox_studio", target: "pc" },
  });
}

describe.skipIf(why !== "")("the agent chat on the real backend", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: seed });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("runs a demo task and shows its streamed answer and the proposed change set", async () => {
    const { page } = s;
    await openProject(page, "Moon Pizza");
    await showTab(page, "Agent chat");
    await page.getByRole("heading", { name: /What should .+ build\?/ }).waitFor();
    await page.getByRole("button", { name: "Add a coin pickup system with a leaderstats counter" }).click();
    const send = page.getByRole("button", { name: "Send" });
    await expect.poll(() => send.isEnabled()).toBe(true);
    await send.click();

    const status = page.locator(".turn-status-label");
    await expect.poll(() => status.textContent(), { timeout: 30_000 }).toBe("Awaiting approval");
    expect(await page.locator(".turn-plan-text").textContent()).toContain("1. This is the offline demo provider: it does not call an AI model.");
    const card = page.locator(".changeset-card");
    await expect.poll(() => card.locator(".changeset-files li").count()).toBe(1);
    expect(await card.locator(".changeset-files .mono").textContent()).toMatch(/^src\/shared\/\w+\.luau$/);
    expect(await card.locator(".changeset-files .badge").textContent()).toBe("create");
    // The offline demo runs here: what its prompt holds goes nowhere, and the turn says so.
    await page.getByText(/^Given to the offline demo, which sends nothing anywhere: \d+ files?\b/).waitFor();
    expect(await page.getByText(/Shared with the provider/).count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, "agent-chat.png") });

    // The raw response is for the full view.
    await page.getByRole("button", { name: /Simple/ }).click();
    await page.getByRole("button", { name: "Show raw response" }).click();
    const raw = await page.locator(".turn-raw .turn-stream").textContent();
    expect(raw).toContain("<plan>");
    expect(raw).toContain("<file path=\"src/shared/");

    // The Review tab carries the alert mark of the waiting proposal, and opens on it.
    const reviewTab = page.getByRole("tab", { name: "Review" });
    await reviewTab.locator(".alert-dot").waitFor();
    const file = (await card.locator(".changeset-files .mono").textContent())!;
    await card.getByRole("button", { name: "Review changes" }).click();
    await expect.poll(() => reviewTab.getAttribute("aria-selected")).toBe("true");
    const open = page.locator(".review-row.open");
    await open.getByText("proposed", { exact: true }).first().waitFor();
    await open.getByText(file).first().waitFor();
    await page.screenshot({ path: join(SHOTS, "agent-chat-review.png") });

    // The run lives in the workspace: back on the chat tab, the turn is still there.
    await page.getByRole("tab", { name: "Agent chat" }).click();
    await expect.poll(() => page.locator(".turn-status-label").textContent()).toBe("Awaiting approval");
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
