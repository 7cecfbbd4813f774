// A start after an unclean end: the real backend reads the session it finds
// in the data folder, and the page shows its recovery offer.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, dataDir, startSession, type Session } from "./harness";

let s: Session;
const why = MOCK ? "the stand-in keeps no session" : cannotRun("begin_session", "clear_composer_draft", "onboarding_state");
if (why) console.warn(`recovery flow skipped: ${why}`);

// What a session that was still running when the program died leaves behind.
const crashed = {
  openProjectId: null, activePage: "home",
  drafts: [{ projectId: "p-gone", text: "A pizza place on the moon\nwith a delivery rover", savedAt: "2025-03-01T14:05:09.042Z" }],
  runningTaskIds: ["t1"], runningBlenderJobIds: [], activePlaytestSessionId: "pt1", pendingChangesetIds: [],
  windowWidth: null, windowHeight: null, windowMaximized: null, agentWindows: [],
  closedCleanly: false, savedAt: "2025-03-01T14:05:09.042Z",
};

describe.skipIf(why !== "")("the start after a crash", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: (env) => {
      const data = dataDir(env);
      mkdirSync(data, { recursive: true });
      writeFileSync(join(data, "session.json"), JSON.stringify(crashed));
      writeFileSync(join(data, "onboarding.json"), JSON.stringify({
        step: "done", completed: true, skippedIntro: true, connectedProvider: false, setUpRoblox: false, completedAt: null,
      }));
    } });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("shows what the backend recovered and discards the drafts through it", async () => {
    const { page } = s;
    const banner = page.locator(".recovery-banner");
    await banner.waitFor();
    await expect(banner.textContent()).resolves.toContain(
      "Quorvane closed unexpectedly last time. Your unsent prompt was kept. Some work was interrupted (below).",
    );
    const items = await banner.locator("li").allTextContents();
    expect(items).toEqual([
      "A pizza place on the moon",
      "An agent task was running — you can run it again",
      "A playtest was in progress — it has no result",
    ]);
    // No project is named, so there is nothing to go back to.
    await expect(banner.getByRole("button", { name: "Go back to it" }).count()).resolves.toBe(0);
    await page.getByRole("heading", { name: "Build your next game." }).waitFor();
    await page.screenshot({ path: join(SHOTS, "recovery.png") });

    expect(readdirSync(join(s.data, "crashes"))).toHaveLength(1);
    await banner.getByRole("button", { name: "Discard drafts" }).click();
    await expect.poll(() => banner.count()).toBe(0);
    const session = JSON.parse(readFileSync(join(s.data, "session.json"), "utf8"));
    expect(session.drafts).toEqual([]);
    expect(session.closedCleanly).toBe(false);
  });

  it("logged no console error and no content-security violation", () => {
    expect(s.problems).toEqual([]);
  });
});
