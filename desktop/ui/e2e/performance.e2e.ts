// The resource indicator and the Performance panel against the real backend:
// a registry file left by an earlier run holds an open job, which the panel
// lists as interrupted until Dismiss removes it.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, NO_BACKEND, cannotRun, dataDir, invokeCli, invokeInPage, openProject, startSession, type Session } from "./harness";

let s: Session;
const missing = cannotRun("create_project", "get_resource_snapshot", "get_resource_overview", "resource_job_action");
if (missing) console.warn(`Performance flows skipped: ${missing}`);

const leftOpen = {
  id: "7d0f3c1e-2b4a-4c6d-8e9f-0a1b2c3d4e5f", jobType: "blender_render", owner: "3d", title: "Render the lava arena",
  priority: "background", estimatedCpu: "high", estimatedMemoryMb: 2048, isHeavy: true, isRemote: false, canPause: true,
  canCancel: true, createdAt: "2026-01-02T10:00:00.000Z", startedAt: "2026-01-02T10:00:01.000Z", finishedAt: null,
  status: "running", statusReason: null, overridden: false, pausedBy: null, acknowledged: false,
};

describe.skipIf(MOCK || NO_BACKEND !== "" || missing !== "")("the Performance panel", () => {
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        const root = join(env.HOME!, "Documents", "Quorvane", "Lava Run");
        invokeCli(env, "create_project", { input: { name: "Lava Run", rootPath: root, engine: "roblox_studio", target: "pc" } });
        const folder = join(dataDir(env), "resources");
        mkdirSync(folder, { recursive: true });
        writeFileSync(join(folder, "jobs.json"), JSON.stringify({ jobs: [leftOpen], overrides: [] }));
      },
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("shows the indicator, the pressure, both runtimes and dismisses an interrupted job", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    if ((await page.getByRole("button", { name: "Performance" }).count()) === 0)
      await page.getByRole("button", { name: /Simple/ }).click();
    const indicator = page.getByRole("button", { name: "Performance" });
    await indicator.waitFor();
    await page.locator(".resource-indicator", { hasText: "agents" }).waitFor();

    await indicator.click();
    const panel = page.getByRole("dialog", { name: "Performance" });
    await panel.getByText(/^(Low|Medium|High|Critical) pressure$/).waitFor();
    await panel.getByText("Blender", { exact: true }).waitFor();
    await panel.getByText("Local AI model").waitFor();
    await expect(panel.getByText("Not installed").count()).resolves.toBe(2);

    await panel.getByText("Render the lava arena").waitFor();
    await panel.getByText(/Quorvane closed while this job was open/).waitFor();
    await panel.getByRole("button", { name: "Dismiss" }).click();
    await panel.getByText("Render the lava arena").waitFor({ state: "detached" });

    // Through the page: the overview starts waiting jobs, which the driver may not do beside the program.
    const overview = await invokeInPage(page, "get_resource_overview", {});
    expect(overview.interruptedJobs).toEqual([]);
    expect(s.problems).toEqual([]);
  });
});
