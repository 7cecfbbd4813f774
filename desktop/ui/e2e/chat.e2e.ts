// The agent chat end to end: a demo task runs on the real backend with the
// offline demo provider, streams into the chat and proposes a change set.
// The chat is mounted by the test-only page of e2e/chat, put into the shell's
// page, until the workspace shows it in its tab.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BIN, MOCK, NO_BACKEND, SHOTS, startSession, type Session } from "./harness";

const PAGE = join(import.meta.dirname, "chat");
const DIST = join(PAGE, "dist");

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

describe.skipIf(why !== "")("the agent chat on the real backend", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    const built = spawnSync("npx", ["vite", "build", "--config", join(PAGE, "vite.config.ts")], { encoding: "utf8", cwd: join(PAGE, "..", "..") });
    if (built.status !== 0) throw new Error(`the chat page did not build:\n${built.stdout}\n${built.stderr}`);
    s = await startSession();
    // The chat goes into the shell's own page, so that it talks to the shell
    // from the shell's origin exactly as the application does.
    await s.page.locator("#root > *").first().waitFor();
    await s.page.addStyleTag({ content: readFileSync(join(DIST, "chat.css"), "utf8") });
    await s.page.evaluate((root) => ((window as unknown as { chatProjectRoot: string }).chatProjectRoot = root), join(s.home, "Documents", "Moon Pizza"));
    await s.page.evaluate(readFileSync(join(DIST, "chat.js"), "utf8"));
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("runs a demo task and shows its streamed answer and the proposed change set", async () => {
    const { page } = s;
    // the page shows why it could not set up the project instead of the empty chat
    await page.locator(".agent-chat-empty h2, [role=alert]").first().waitFor();
    expect(await page.locator("[role=alert]").allTextContents()).toEqual([]);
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
    await page.getByText(/^Shared with the provider: \d+ file\(s\)/).waitFor();
    await page.screenshot({ path: join(SHOTS, "agent-chat.png") });

    await page.getByRole("button", { name: "Show raw response" }).click();
    const raw = await page.locator(".turn-raw .turn-stream").textContent();
    expect(raw).toContain("<plan>");
    expect(raw).toContain("<file path=\"src/shared/");

    await card.getByRole("button", { name: "Review changes" }).click();
    await page.getByTestId("opened").waitFor();
    expect(await page.getByRole("button", { name: "Send" }).isDisabled()).toBe(true);
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
