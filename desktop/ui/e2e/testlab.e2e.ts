// A test session against Roblox Studio, end to end: the real backend's bridge
// and the real plugin sources in the Studio mock. A game script pastes the
// feature's instrumentation snippet and prints the coins while the place
// runs; the plugin posts Studio's Output, and the session reads and judges it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, freeBridgeRange, invokeCli, invokeInPage, openProject, startSession, writeInstallKey, type Session } from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const why = MOCK
  ? "the stand-in backend has no Studio bridge"
  : cannotRun("create_feature", "generate_test_plan", "start_test_session", "evaluate_test_step") || noStudioMock();
if (why) console.warn(`Test lab road skipped: ${why}`);

describe.skipIf(why !== "")("the test lab road", () => {
  let s: Session;
  let studio: StudioMock | null = null;
  let installKey = "";
  let base = 0;
  let feature: any;
  let plan: any;
  let snippet = "";

  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        const root = `${env.HOME}/Documents/Quorvane/Coin Shop`;
        const project = invokeCli(env, "create_project", {
          input: { name: "Coin Shop", rootPath: root, engine: "roblox_studio", target: "pc" },
        });
        feature = invokeCli(env, "create_feature", { projectId: project.id, input: { name: "Shop", featureType: "economy" } });
        plan = invokeCli(env, "generate_test_plan", { featureId: feature.id });
        snippet = invokeCli(env, "instrumentation_snippet", { featureId: feature.id });
      },
    });
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("reads the coins the game prints and judges the step from them", async () => {
    const { page } = s;
    await openProject(page, "Coin Shop");
    // The game carries the snippet as a module, its report handed to the game's code.
    const place = `
      local game_script = Instance.new("ModuleScript")
      game_script.Name = "Instrumentation"
      game_script.Source = ${JSON.stringify(snippet.replace('report("PlayerData.Coins", <value>)', "") + "return report\n")}
      game_script.Parent = game:GetService("ServerScriptService")
    `;
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), place, installKey);
    const notice = 'game:GetService("CoreGui"):FindFirstChild("QuorvaneConnectNotice")';
    await expect.poll(() => studio!.value(`${notice} ~= nil and ${notice}.Enabled`), { timeout: 30_000 }).toBe(true);
    await studio.lua(`${notice}.Card.Accept.Activated:Fire()`);
    await page.getByRole("button", { name: "Link it to Coin Shop" }).click({ timeout: 30_000 });

    // The user presses Play.
    await studio.lua(`
      game:GetService("RunService"):Run()
      mock.report = require(game:GetService("ServerScriptService").Instrumentation)
    `);
    await expect
      .poll(async () => (await invokeInPage(page, "runtime_capture_status", {})).playState, { timeout: 30_000 })
      .toBe("run");

    const ordinary = plan.scenarios[0];
    const started = await invokeInPage(page, "start_test_session", {
      projectId: feature.projectId, scenarioIds: [ordinary.id], changesetId: null,
    });
    expect(started.capture).toBe("start");
    expect(started.session.prechecks.map((p: any) => p.detail).slice(0, 2)).toEqual([
      "Connected, currently in run.", "Studio is playing, so the game can report what it sees.",
    ]);
    const id = started.session.id;
    // The next heartbeat tells the plugin to send its Output.
    await expect
      .poll(
        () => studio!.value(`(function()
          for _, r in mock.requests do
            if string.find(r.url, "heartbeat", 1, true) and r.reply and string.find(r.reply, '"captureLogs":true', 1, true) then return true end
          end
          return false
        end)()`),
        { timeout: 30_000 },
      )
      .toBe(true);

    const coins = async () => {
      const session = await invokeInPage(page, "refresh_test_session", { sessionId: id });
      return session.observations.observations.find((o: any) => o.key === "PlayerData.Coins")?.value ?? null;
    };
    await studio.lua(`mock.report("PlayerData.Coins", 10)`);
    await expect.poll(coins, { timeout: 30_000 }).toBe("10");
    await invokeInPage(page, "mark_step_baseline", { sessionId: id });
    await studio.lua(`mock.report("PlayerData.Coins", 25)`);
    await expect.poll(coins, { timeout: 30_000 }).toBe("25");
    const [after, outcomes] = await invokeInPage(page, "evaluate_test_step", { sessionId: id, stepId: ordinary.steps[1].id });
    expect(outcomes).toEqual([{
      claim: "How much money the player has changed", result: "pass", observed: "25", baseline: "10", note: "Reported: 25",
    }]);
    expect(after.capture).toBe("leave");
    expect(after.session.logs).toContain("[info] [QUORVANE_TEST] PlayerData.Coins = 10");
    expect(await studio.errors()).toBe("");

    // A step nothing has been reported for yet is left to the user.
    const broke = plan.scenarios[1];
    const other = await invokeInPage(page, "start_test_session", {
      projectId: feature.projectId, scenarioIds: [broke.id], changesetId: null,
    });
    const [waiting, unknown] = await invokeInPage(page, "evaluate_test_step", {
      sessionId: other.session.id, stepId: broke.steps[1].id,
    });
    expect(unknown[0].result).toBe("unknown");
    expect(waiting.session.state).toBe("waiting_for_user");

    // Studio goes away: the next refresh interrupts the session.
    await studio.stop();
    studio = null;
    await expect
      .poll(async () => (await invokeInPage(page, "refresh_test_session", { sessionId: id })).state, { timeout: 60_000 })
      .toBe("interrupted");
    const interrupted = await invokeInPage(page, "refresh_test_session", { sessionId: id });
    expect(interrupted.interruptionReason).toBe("Roblox Studio disconnected");
  }, 180_000);
});
