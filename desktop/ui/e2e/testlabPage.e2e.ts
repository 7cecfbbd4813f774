// The Test Lab page and the Doctor's Playtest and Release tabs in Chromium,
// against the real backend on a fresh data folder and the real plugin
// sources in the Studio mock. The place holds a script that requires a
// module that requires another: once Studio has sent their sources, a change
// of the last one reaches the feature two requires away, with its path.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, SHOTS, cannotRun, freeBridgeRange, invokeCli, openProject, invokeInPage as ipc, showTab, startSession, writeInstallKey,
  type Session,
} from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const why = MOCK
  ? "the stand-in backend has no Studio bridge"
  : cannotRun("test_lab", "regression_preview", "playtest_start", "release_report_markdown") || noStudioMock();
if (why) console.warn(`Test Lab page walk skipped: ${why}`);

const PLACE = String.raw`
local rs = game:GetService("ReplicatedStorage")
local shared = Instance.new("ModuleScript")
shared.Name = "Shared"
shared.Source = "return { speed = 24 }\n"
shared.Parent = rs
local middle = Instance.new("ModuleScript")
middle.Name = "Middle"
middle.Source = "local Shared = require(script.Parent.Shared)\nreturn Shared\n"
middle.Parent = rs
local sprint = Instance.new("Script")
sprint.Name = "Sprint"
sprint.Source = "local Middle = require(game:GetService(\"ReplicatedStorage\").Middle)\nprint(Middle.speed)\n"
sprint.Parent = game:GetService("ServerScriptService")
`;
const SPRINT = "ServerScriptService.Sprint";

describe.skipIf(why !== "")("the Test Lab page and the Doctor's playtest and release tabs", () => {
  let s: Session;
  let studio: StudioMock | null = null;
  let installKey = "";
  let base = 0;
  let projectId = "";

  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        const root = `${env.HOME}/Documents/Quorvane/Sprint Lab`;
        projectId = invokeCli(env, "create_project", {
          input: { name: "Sprint Lab", rootPath: root, engine: "roblox_studio", target: "pc" },
        }).id;
        invokeCli(env, "create_feature", { projectId, input: { name: "Coins", featureType: "economy" } });
      },
    });
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  const lab = () => s.page.locator(".testlab-view");
  /** Passes every step the session panel offers until the scenarios show again. */
  async function decideAll(status: "Pass" | "Fail") {
    const done = lab().getByRole("button", { name: "Run all" });
    for (let i = 0; i < 60 && !(await done.isVisible()); i++) {
      const button = lab().getByRole("button", { name: status, exact: true });
      await button.or(done).first().waitFor();
      // The last decision ends the session, which may take its button away
      // between the look and the click: that is done, not a failure.
      if (await button.isVisible())
        await button.click({ timeout: 10_000 }).catch(async (e: unknown) => {
          if (!(await done.isVisible())) throw e;
        });
      await lab().locator("button:disabled", { hasText: status }).waitFor({ state: "detached" }).catch(() => {});
    }
    await done.waitFor();
  }

  it("adds a feature, writes its plan, and lists what cannot start without Studio and what nothing checks", async () => {
    const { page } = s;
    await openProject(page, "Sprint Lab");
    await showTab(page, "Test Lab");
    await lab().getByText("Roblox Studio · not connected").waitFor();
    await lab().locator("header").getByRole("button", { name: "Add a feature" }).click();
    await lab().getByRole("textbox", { name: "Feature name, e.g. Sprint" }).fill("Sprint");
    await lab().getByRole("combobox", { name: "Kind" }).selectOption({ label: "Movement" });
    await lab().getByRole("textbox", { name: "Scripts this feature is made of, one per line" }).fill(`${SPRINT}\n\n`);
    await lab().getByRole("button", { name: "Add", exact: true }).click();
    await lab().getByText("Sprint has no test plan yet").waitFor();
    await lab().getByRole("button", { name: "Generate a test plan" }).click();
    await lab().getByRole("button", { name: "Regenerate plan" }).waitFor();
    const features = await ipc(page, "features", { projectId });
    expect(features.find((f: any) => f.name === "Sprint").affectedScripts).toEqual([SPRINT]);

    await lab().getByRole("button", { name: "Run all" }).click();
    await lab().getByText("This session cannot start yet").waitFor();
    await lab().getByText(/Roblox Studio — Connect Roblox Studio to run this playtest\./).waitFor();
    await lab().getByRole("button", { name: "Dismiss" }).click();
    await lab().getByRole("button", { name: "Run all" }).waitFor();

    const gaps = lab().locator(".testlab-card", { hasText: "Nothing checks this" });
    await gaps.getByText("Nothing currently tests Coins.").waitFor();
  }, 120_000);

  it("runs the scenarios against Studio, shows its output, and passes the feature", async () => {
    const { page } = s;
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), PLACE, installKey);
    const notice = 'game:GetService("CoreGui"):FindFirstChild("QuorvaneConnectNotice")';
    await expect.poll(() => studio!.value(`${notice} ~= nil and ${notice}.Enabled`), { timeout: 30_000 }).toBe(true);
    await studio.lua(`${notice}.Card.Accept.Activated:Fire()`);
    await page.getByRole("button", { name: "Link it to Sprint Lab" }).click({ timeout: 30_000 });
    await studio.lua(`game:GetService("RunService"):Run()`);
    await expect.poll(async () => (await ipc(page, "runtime_capture_status", {})).playState, { timeout: 30_000 }).toBe("run");
    await lab().getByRole("button", { name: "Reload" }).click();
    await lab().getByText("Roblox Studio · playing").waitFor();

    await lab().getByRole("button", { name: "Run all" }).click();
    await lab().getByText(/^Scenario 1 of \d+$/).waitFor();
    await lab().getByText("Session running").waitFor();
    // The game prints while the session captures; reading Studio's output brings it in.
    const card = lab().locator(".testlab-card", { hasText: "Studio output" });
    await expect
      .poll(
        async () => {
          await studio!.lua(`print("[QUORVANE_TEST] Humanoid.WalkSpeed = 24")`);
          await lab().getByRole("button", { name: "Read Studio output" }).click();
          await lab().getByRole("button", { name: "Read Studio output" }).isEnabled();
          return card.isVisible();
        },
        { timeout: 60_000, interval: 1_000 },
      )
      .toBe(true);
    expect(await card.textContent()).toContain("[QUORVANE_TEST] Humanoid.WalkSpeed = 24");
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "testlab-session.png") });

    // The first scenario settled counts at once in the feature's line, before the session ends.
    const sprintLine = lab().locator(".testlab-feature", { hasText: "Sprint" });
    const total = (await ipc(page, "test_scenarios", { projectId })).filter((x: any) => x.featureName === "Sprint").length;
    const second = lab().getByText(`Scenario 2 of ${total}`);
    for (let i = 0; i < 20 && total > 1 && !(await second.isVisible()); i++) {
      await lab().getByRole("button", { name: "Pass", exact: true }).click();
      await lab().locator("button:disabled", { hasText: "Pass" }).waitFor({ state: "detached" }).catch(() => {});
    }
    if (total > 1) await sprintLine.getByText(`${total} scenarios · 1 passed · ${total - 1} not run`).waitFor();

    await decideAll("Pass");
    await sprintLine.getByText("Working", { exact: true }).waitFor();
    await lab().locator(".testlab-card", { hasText: "Release confidence" }).waitFor();
    // Every step was the user's Pass: no scenario reads as decided by Studio or by Quorvane.
    const levels = (await ipc(page, "test_scenarios", { projectId }))
      .filter((x: any) => x.featureName === "Sprint").map((x: any) => x.automationLevel);
    const rows = lab().locator(".testlab-scenario");
    expect(await rows.filter({ hasText: "Studio assisted" }).count()).toBe(0);
    expect(await rows.filter({ hasText: "Automatic" }).count()).toBe(0);
    expect(await rows.filter({ hasText: "Your judgement" }).count()).toBe(levels.filter((l: string) => l !== "user_confirmed").length);
    expect(await studio.errors()).toBe("");
  }, 180_000);

  it("reaches the feature two requires away once Studio sent the sources, and marks it stale with the path", async () => {
    const { page } = s;
    await studio!.lua(`
      local rs = game:GetService("ReplicatedStorage")
      mock.select({ rs.Shared, rs.Middle, game:GetService("ServerScriptService").Sprint })
    `);
    const changed = ["ReplicatedStorage.Shared"];
    const path = ["ReplicatedStorage.Shared", "ReplicatedStorage.Middle", SPRINT];
    await expect
      .poll(
        async () => {
          await ipc(page, "request_studio_script_source", {}).catch(() => null);
          const preview = await ipc(page, "regression_preview", { projectId, changed });
          return preview.impact.features.find((f: any) => f.featureName === "Sprint")?.reasons[0]?.path ?? null;
        },
        { timeout: 60_000, interval: 1_000 },
      )
      .toEqual(path);
    const preview = await ipc(page, "regression_preview", { projectId, changed });
    expect(preview.impact.features[0].reasons[0].direct).toBe(false);
    expect(preview.headline).toMatch(/^This change may affect Sprint\. Recommended: \d+ tests?\.$/);

    expect(await ipc(page, "mark_stale_after_change", { projectId, changed })).toEqual(["Sprint"]);
    await lab().getByRole("button", { name: "Reload" }).click();
    const sprint = lab().locator(".testlab-feature", { hasText: "Sprint" });
    await sprint.getByText("Needs rechecking", { exact: true }).waitFor();
    await sprint.getByText(`ReplicatedStorage.Shared changed (${path.join(" → ")})`).waitFor();
  }, 120_000);

  it("shows the regression of a feature that passed and fails now, and hands the failure to the agent", async () => {
    const { page } = s;
    await lab().getByRole("button", { name: "Run all" }).click();
    await lab().getByText(/^Scenario 1 of \d+$/).waitFor();
    await decideAll("Fail");
    await lab().getByText("Regression: Sprint was passing and is now failing").waitFor();
    await page.screenshot({ path: join(SHOTS, "testlab-page.png") });
    await lab().locator(".testlab-feature", { hasText: "Sprint" }).getByText("Failing", { exact: true }).waitFor();
    await lab().getByRole("button", { name: /^Retest the \d+ failing scenarios?$/ }).waitFor();

    await lab().getByRole("button", { name: "Create bug and open the agent" }).first().click();
    await expect(page.getByRole("tab", { name: "Agent chat" }).getAttribute("aria-selected")).resolves.toBe("true");
    const input = page.getByRole("textbox").last();
    await expect.poll(() => input.inputValue(), { timeout: 10_000 }).toMatch(
      /^Fix this failing scenario\. Keep the change as small as it can be\.\nFeature: Sprint\nScenario: .+\nStep: .+\nExpected: .+\nObserved: not recorded\n\nScripts: ServerScriptService\.Sprint$/,
    );
    expect((await ipc(page, "bugs", { projectId }))[0].title).toMatch(/^Sprint: /);

    // The affected tests of the feature's own script: the preview chooses them and a session starts.
    await showTab(page, "Test Lab");
    await lab().locator(".testlab-feature", { hasText: "Sprint" }).click();
    await lab().getByRole("button", { name: "Run affected tests" }).click();
    await lab().getByText("Session running").waitFor();
    await lab().getByRole("button", { name: "Cancel", exact: true }).click();
    await lab().getByRole("button", { name: "Run all" }).waitFor();
  }, 180_000);

  it("plays a manual session on the Playtest tab, files its bug and sends the brief to the agent chat", async () => {
    const { page } = s;
    await showTab(page, "Doctor");
    await page.getByRole("tab", { name: "Playtest" }).click();
    await page.getByRole("textbox", { name: "Feature to test, e.g. Boss" }).fill("Boss Fight");
    await page.getByRole("button", { name: "Start playtest session" }).click();
    await page.getByRole("heading", { name: "Boss Fight" }).waitFor();
    const deal = page.locator(".doctor-case", { hasText: "Boss Fight: Deal damage" });
    page.once("dialog", (d) => void d.accept("no health lost"));
    await deal.getByRole("button", { name: "Fail" }).click();
    await deal.getByText("Seen: no health lost").waitFor();
    await deal.getByRole("button", { name: "Create bug" }).click();
    const bug = page.locator(".doctor-bugs li", { hasText: "Boss Fight: Deal damage" });
    await bug.waitFor();
    await bug.getByRole("button", { name: "Send to agent" }).click();
    await expect(page.getByRole("tab", { name: "Agent chat" }).getAttribute("aria-selected")).resolves.toBe("true");
    await expect
      .poll(() => page.getByRole("textbox").last().inputValue(), { timeout: 10_000 })
      .toMatch(/^Diagnose and fix one reported bug\.[^]*\nBug: Boss Fight: Deal damage\nExpected: The target loses the expected health\.\nActual: no health lost\n/);

    await showTab(page, "Doctor");
    await page.getByRole("tab", { name: "Playtest" }).click();
    await page.getByRole("button", { name: "Finish session" }).click();
    await page.getByText("No session in progress.").waitFor();
    await page.getByText(/^Boss Fight — failures · /).waitFor();
  }, 120_000);

  it("prepares the release report on the Release tab and copies its Markdown", async () => {
    const { page, context } = s;
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
    await page.getByRole("tab", { name: "Release" }).click();
    await page.getByRole("button", { name: "Prepare for release" }).click();
    const release = page.locator(".doctor-release");
    await release.locator(".doctor-checks li").first().waitFor();
    const report = await ipc(page, "release_report", { projectId, changed: [] });
    for (const c of report.checks) await release.getByText(c.detail, { exact: true }).waitFor();
    await release.getByText(report.recommendation, { exact: true }).waitFor();
    await page.getByRole("button", { name: "Copy report" }).click();
    // The copy is built when asked, so only its time may differ from this one.
    const untimed = (text: string) => text.replace(/\d{4}-\d\d-\d\dT[\d:.]+Z/g, "<time>");
    const markdown = await ipc(page, "release_report_markdown", { projectId, changed: [] });
    await expect
      .poll(async () => untimed(await page.evaluate(() => navigator.clipboard.readText())), { timeout: 10_000 })
      .toBe(untimed(markdown));
    expect(markdown.endsWith("\n")).toBe(true);
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  }, 120_000);
});
