import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FeatureHistoryEntry, FeatureSpec, TestLabView as Lab, TestScenario, TestSession } from "../lib/records";
import { fakeShell, type FakeShell } from "../test/fakeWire";
import { Announcer } from "../lib/announce";
import { fixPrompt, labText, planRationale, scriptLines } from "./logic";
import { TestLabView } from "./TestLabView";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;

const feature = (name: string, patch: Partial<FeatureSpec> = {}): FeatureSpec => ({
  id: `f-${name}`, projectId: "p1", name, description: `${name} described`, featureType: "other", playerGoal: "",
  entryConditions: [], expectedBehavior: "", successConditions: [], failureConditions: [], affectedSystems: [],
  affectedScripts: [], affectedUi: [], affectedAssets: [], contracts: [], dependencies: [], protected: false,
  importance: "normal", state: "unvalidated", definitionOfDone: { items: [] }, lastValidatedAt: null,
  lastValidatedChangeset: null, staleReason: null, createdAt: "", updatedAt: "", ...patch,
});

const scenario = (id: string, f: FeatureSpec, patch: Partial<TestScenario> = {}): TestScenario => ({
  id, featureId: f.id, featureName: f.name, title: `Scenario ${id}`, description: "", kind: "happy_path",
  preconditions: [], steps: [{ id: `${id}-1`, action: "Press Shift", expected: "The player runs", assertions: [] }],
  expectedResult: `Result of ${id}`, targetPlatform: "pc", priority: "normal", automationLevel: "user_confirmed",
  requiredContext: [], proves: [], status: "not_run", results: [], lastRunAt: null, createdAt: "", ...patch,
});

const session = (scenarios: TestScenario[], patch: Partial<TestSession> = {}): TestSession => ({
  id: "t1", projectId: "p1", featureId: null, featureName: null, state: "running", target: "pc", scenarios,
  currentScenario: 0, prechecks: [], observations: { observations: [], rejected: 0 },
  baseline: { observations: [], rejected: 0 }, logs: [], changesetId: null, studioSession: null,
  instrumentationActive: false, startedAt: "", endedAt: null, notes: null, interruptionReason: null, ...patch,
});

const lab = (features: FeatureSpec[], patch: Partial<Lab> = {}): Lab => ({
  features,
  coverage: {
    features: features.map((f) => ({
      featureId: f.id, featureName: f.name, state: f.state, total: 0, passed: 0, failed: 0, notRun: 0,
      outstandingDoneItems: [], line: "No scenarios yet",
    })),
    mvpFeatures: [], mvpValidated: [], mvpLine: "No first-playable features are marked.",
  },
  gaps: [], session: null, studioConnected: false, playState: null, lastValidated: null, regressions: [], ...patch,
});

const capture = (s: TestSession) => ({ session: s, capture: "leave" });
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);

beforeEach(() => {
  shell = fakeShell();
  replies = { test_lab: () => lab([]), test_scenarios: () => [] };
  shell.answer((cmd, args) => {
    if (!replies[cmd]) throw { kind: "invalid", message: `unexpected ${cmd}` };
    return replies[cmd](args);
  });
});
afterEach(cleanup);

function open() {
  const props = { log: vi.fn(), onAlerts: vi.fn(), onOpenAgent: vi.fn() };
  render(<TestLabView project={{ id: "p1" }} {...props} />);
  return props;
}

describe("the test lab page", () => {
  it("selects the first feature, counts the failing and stale ones, and shows the regressions and cards", async () => {
    const sprint = feature("Sprint", { state: "stale", staleReason: "ServerScriptService.Sprint changed" });
    const coins = feature("Coins", { state: "fail" });
    const shop = feature("Shop", { state: "pass", importance: "critical" });
    const view = lab([coins, shop, sprint], {
      studioConnected: true, playState: "run",
      regressions: [{
        featureId: coins.id, featureName: "Coins", lastPassedAt: "x", lastPassingChangeset: null, suspectedChangeset: null,
        changedResources: ["A", "B"], failingScenarios: ["Buy", "Sell"],
      }],
      lastValidated: {
        at: "now", changesetId: null, criticalFeatures: { Shop: "pass" }, scenariosPassed: 1, scenariosFailed: 0,
        allCriticalPassing: true, summary: "Every critical feature was passing as of now (1 scenarios).",
      },
      gaps: [{ severity: "critical", what: "Nothing currently tests Coins.", featureName: "Coins", suggestion: "Generate a plan." }],
      session: session([scenario("s1", coins)], { state: "cancelled", logs: Array.from({ length: 15 }, (_, i) => `log ${i + 1}`) }),
    });
    view.coverage.features[0].line = "";
    // The line is written from the counts, in the page's language; the backend's English line only says there is one.
    Object.assign(view.coverage.features[1], { line: "2 scenarios · 2 passed", total: 3, passed: 2, failed: 0, notRun: 1 });
    replies.test_lab = () => view;
    const props = open();

    expect(await screen.findByText("Coins has no test plan yet")).toBeTruthy();
    expect(props.onAlerts).toHaveBeenCalledWith(2);
    expect(screen.getByText("Roblox Studio · playing")).toBeTruthy();
    expect(screen.queryByText("Session running")).toBeNull();
    const list = screen.getAllByRole("button", { pressed: false }).concat(screen.getAllByRole("button", { pressed: true }));
    const line = (name: string) => list.find((b) => within(b).queryByText(name))!.textContent;
    expect(line("Coins")).toBe("CoinsFailingAt least one scenario is failing");
    expect(line("Shop")).toBe("ShopWorkingCritical3 scenarios · 2 passed · 1 not run");
    expect(line("Sprint")).toBe("SprintNeeds rechecking" + "ServerScriptService.Sprint changed");
    expect(screen.getByText("Regression: Coins was passing and is now failing")).toBeTruthy();
    expect(screen.getByText("Buy, Sell · after A, B changed")).toBeTruthy();
    expect(screen.getByText("Every critical feature was passing as of now (1 scenario).")).toBeTruthy();
    expect(screen.getByText("Nothing currently tests Coins.")).toBeTruthy();
    const output = screen.getAllByText(/^log \d+$/).map((li) => li.textContent);
    expect(output).toEqual(Array.from({ length: 12 }, (_, i) => `log ${i + 4}`));
  });

  it("lists the features Review names from applied changes, and adds one with its kind and the scripts they changed", async () => {
    const entry = (changesetId: string, title: string, status: "applied" | "reverted" = "applied"): FeatureHistoryEntry => ({
      changesetId, taskId: `task-${changesetId}`, title, createdAt: "", providerId: "demo", model: "demo-echo", taskClass: null,
      scriptsModified: 1, status, undoAvailable: false, memoriesCreated: [], blueprintUpdated: [],
    });
    const changes = (id: string, files: string[], studio: string[] = []) =>
      ({ id, changes: files.map((path) => ({ path })), studioChanges: studio.map((path) => ({ path })) });
    // Newest first, as Review shows them: Sprinting twice, one change undone, one already a feature here.
    replies.feature_history = () => [
      entry("c4", "Sprinting"), entry("c3", "Coin Pickup System"), entry("c2", "Sprinting"), entry("c1", "Jump Pad", "reverted"),
      entry("c0", "shop"),
    ];
    replies.test_lab = () => lab([feature("Shop")]);
    replies.list_changesets = () => [
      changes("c4", ["src/client/Sprint.client.luau"], ["StarterPlayer.StarterPlayerScripts.SprintUi"]),
      changes("c3", ["src/server/Coins.server.luau"]), changes("c2", ["src/client/Sprint.client.luau", "src/shared/Stamina.luau"]),
    ];
    const props = open();
    const offered = await screen.findByRole("region", { name: "From your changes" });
    expect(within(offered).getAllByRole("listitem").map((li) => li.querySelector("strong")!.textContent)).toEqual(["Sprinting", "Coin Pickup System"]);

    const sprinting = feature("Sprinting", { featureType: "movement" });
    replies.create_feature = () => sprinting;
    replies.test_lab = () => lab([feature("Shop"), sprinting]);
    fireEvent.change(within(offered).getByRole("combobox", { name: "Kind of \"Sprinting\"" }), { target: { value: "movement" } });
    fireEvent.click(within(offered).getByRole("button", { name: "Add \"Sprinting\" to the Test Lab" }));
    expect(await screen.findByText("Sprinting has no test plan yet")).toBeTruthy();
    expect(sent("create_feature").map((f) => f.args)).toEqual([{
      projectId: "p1",
      input: {
        name: "Sprinting", featureType: "movement",
        affectedScripts: ["src/client/Sprint.client.luau", "StarterPlayer.StarterPlayerScripts.SprintUi", "src/shared/Stamina.luau"],
      },
    }]);
    expect(props.log).toHaveBeenCalledWith("info", "Feature added: Sprinting. Generate a test plan to get scenarios.");
    // It is one of the lab's now, where the focus went; the other is still offered.
    expect(document.activeElement?.textContent).toContain("Sprinting");
    expect(within(screen.getByRole("region", { name: "From your changes" })).getAllByRole("listitem").map((li) => li.querySelector("strong")!.textContent))
      .toEqual(["Coin Pickup System"]);
  });

  it("says where its features can come from when Review names some and the lab has none", async () => {
    replies.feature_history = () => [{
      changesetId: "c1", taskId: "t", title: "Coin Pickup System", createdAt: "", providerId: "demo", model: "m", taskClass: null,
      scriptsModified: 1, status: "applied", undoAvailable: true, memoriesCreated: [], blueprintUpdated: [],
    }];
    open();
    await screen.findByText("Review lists these features from the changes you applied. Add one to test it.");
    expect(screen.queryByText("No features yet")).toBeNull();
    expect(screen.getByRole("button", { name: "Add \"Coin Pickup System\" to the Test Lab" })).toBeTruthy();
  });

  it("adds a feature with its trimmed name and its non-empty script lines, then selects it", async () => {
    const props = open();
    expect(await screen.findByText("No features yet")).toBeTruthy();
    // The header's button and the empty list's open one form, under one name.
    const [header, empty] = screen.getAllByRole("button", { name: "Add a feature" });
    expect(header.closest("header")).toBeTruthy();
    fireEvent.click(empty);
    const name = screen.getByRole("textbox", { name: "Feature name, e.g. Sprint" });
    fireEvent.change(name, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Add" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: "  Sprint " } });
    fireEvent.change(screen.getByRole("combobox", { name: "Kind" }), { target: { value: "movement" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Scripts this feature is made of, one per line" }), {
      target: { value: "A\n\n B \n" },
    });
    const sprint = feature("Sprint");
    replies.create_feature = () => sprint;
    replies.test_lab = () => lab([sprint]);
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(await screen.findByText("Sprint has no test plan yet")).toBeTruthy();
    expect(sent("create_feature")[0].args).toEqual({
      projectId: "p1", input: { name: "Sprint", featureType: "movement", affectedScripts: ["A", "B"] },
    });
    expect(props.log).toHaveBeenCalledWith("info", "Feature added: Sprint. Generate a test plan to get scenarios.");
    expect(screen.queryByRole("textbox", { name: "Feature name, e.g. Sprint" })).toBeNull();
    expect(scriptLines("x\r\n y\r\n\r\n")).toEqual(["x", "y"]);
  });

  it("traces affected tests from the feature's scripts, and runs only what the preview selects", async () => {
    const bare = feature("Bare");
    const sprint = feature("Sprint", { affectedScripts: ["ServerScriptService.Sprint"] });
    replies.test_lab = () => lab([bare, sprint]);
    const props = open();
    fireEvent.click(await screen.findByRole("button", { name: "Run affected tests" }));
    expect(await screen.findByText("This feature does not name any scripts, so there is nothing to trace from.")).toBeTruthy();
    expect(sent("regression_preview")).toHaveLength(0);
    expect(props.log).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText("Sprint"));
    const headline = "Nothing already validated depends on what this changes.";
    replies.regression_preview = () => ({ headline, selection: { selected: [], skipped: [], rationale: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Run affected tests" }));
    await waitFor(() => expect(props.log).toHaveBeenCalledWith("info", headline));
    expect(sent("regression_preview")[0].args).toEqual({ projectId: "p1", changed: ["ServerScriptService.Sprint"] });
    expect(sent("start_test_session")).toHaveLength(0);

    const s = session([scenario("s9", sprint)]);
    replies.regression_preview = () => ({ headline: "This change may affect Sprint. Recommended: 1 test.", selection: { selected: [{ scenarioId: "s9" }] } });
    replies.start_test_session = () => capture(s);
    fireEvent.click(screen.getByRole("button", { name: "Run affected tests" }));
    expect(await screen.findByText("Scenario s9")).toBeTruthy();
    expect(sent("start_test_session")[0].args).toEqual({ projectId: "p1", scenarioIds: ["s9"], changesetId: null });
    expect(screen.getByText("Session running")).toBeTruthy();
  });

  it("lists the failing prechecks of a session that cannot start, and dismisses it", async () => {
    const sprint = feature("Sprint");
    const s1 = scenario("s1", sprint);
    replies.test_lab = () => lab([sprint]);
    replies.test_scenarios = () => [s1];
    const props = open();
    const blocked = session([s1], {
      state: "not_started",
      prechecks: [
        { what: "Roblox Studio", ok: false, detail: "Connect Roblox Studio to run this playtest.", blocking: true },
        { what: "Place", ok: true, detail: "Fine.", blocking: false },
      ],
    });
    replies.start_test_session = () => capture(blocked);
    fireEvent.click(await screen.findByRole("button", { name: "Run all" }));
    expect(await screen.findByText("This session cannot start yet")).toBeTruthy();
    expect(screen.getByText(/Roblox Studio — Connect Roblox Studio to run this playtest\./)).toBeTruthy();
    expect(screen.queryByText(/Place — Fine\./)).toBeNull();
    expect(props.log).toHaveBeenCalledWith("warn", "The session could not start — see what is missing above.");
    replies.cancel_test_session = () => capture({ ...blocked, state: "cancelled" });
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(await screen.findByText("Scenario s1")).toBeTruthy();
    expect(props.log).toHaveBeenCalledWith("info", "Session cancelled. Output capture is off.");
  });

  it("decides steps, checks one from Studio, and after the last one reads the lab again", async () => {
    const sprint = feature("Sprint");
    const point = { key: "Humanoid.WalkSpeed", label: "How fast the player moves", how: "" };
    const s1 = scenario("s1", sprint, {
      automationLevel: "studio_assisted",
      steps: [
        { id: "a", action: "Press Shift", expected: "The player runs", assertions: [{ point, kind: "greater_than", expected: "16" }] },
        { id: "b", action: "Let go", expected: "The player walks", assertions: [] },
      ],
    });
    const running = session([s1]);
    replies.test_lab = () => lab([sprint], { session: running, studioConnected: true, playState: "edit" });
    replies.test_scenarios = () => [s1];
    open();
    expect(await screen.findByText("Step 1 of 2")).toBeTruthy();
    expect(screen.getByText("Scenario 1 of 1")).toBeTruthy();
    expect(screen.getByText("Roblox Studio · ready")).toBeTruthy();
    expect(screen.getByText("How fast the player moves greater than 16")).toBeTruthy();

    const after = session([{ ...s1, results: [] }]);
    replies.mark_step_baseline = () => running;
    replies.refresh_test_session = () => running;
    replies.evaluate_test_step = () => [capture(after), [{ claim: "It is more than 16", result: "pass", observed: "32", baseline: null, note: "Reported: 32" }]];
    fireEvent.click(screen.getByRole("button", { name: "Check from Studio" }));
    expect(await screen.findByText(/It is more than 16/)).toBeTruthy();
    expect(shell.sent.slice(-3).map((f) => f.cmd)).toEqual(["mark_step_baseline", "refresh_test_session", "evaluate_test_step"]);
    expect(sent("evaluate_test_step")[0].args).toEqual({ sessionId: "t1", stepId: "a" });

    const result = (stepId: string, status: "pass" | "fail") => ({
      stepId, status, decidedBy: "user" as const, observed: null, notes: null, assertionOutcomes: [], at: "",
    });
    replies.record_test_step = () => capture(session([{ ...s1, results: [result("a", "pass")] }]));
    fireEvent.click(screen.getByRole("button", { name: "Pass" }));
    expect(await screen.findByText("Step 2 of 2")).toBeTruthy();
    expect(sent("record_test_step")[0].args).toEqual({ sessionId: "t1", stepId: "a", status: "pass", observed: null, notes: null });
    const labReads = sent("test_lab").length;

    const failed = { ...s1, status: "fail" as const, results: [result("a", "pass"), result("b", "fail")] };
    replies.record_test_step = () => capture(session([failed], { state: "fail" }));
    replies.test_scenarios = () => [failed];
    fireEvent.click(screen.getByRole("button", { name: "Fail" }));
    expect(await screen.findByRole("button", { name: "Create bug and open the agent" })).toBeTruthy();
    expect(sent("test_lab").length).toBe(labReads + 1);
    expect(screen.getByRole("button", { name: "Retest the 1 failing scenario" })).toBeTruthy();
  });

  it("counts each scenario as the session settles it, and shows the user's Pass as the user's", async () => {
    const sprint = feature("Sprint");
    const assisted = { automationLevel: "studio_assisted" as const };
    const s1 = scenario("s1", sprint, assisted);
    const s2 = scenario("s2", sprint, assisted);
    const result = (stepId: string, decidedBy: "user" | "evidence") => ({
      stepId, status: "pass" as const, decidedBy, observed: null, notes: null, assertionOutcomes: [], at: "",
    });
    const view = lab([sprint], { session: session([s1, s2]) });
    Object.assign(view.coverage.features[0], { total: 2, notRun: 2, line: "2 scenarios · 2 not run" });
    replies.test_lab = () => view;
    replies.test_scenarios = () => [s1, s2];
    open();
    const line = () => screen.getByRole("button", { name: /^Sprint/ }).textContent;
    expect(await screen.findByText("Scenario 1 of 2")).toBeTruthy();
    expect(line()).toBe("SprintNot checked2 scenarios · 2 not run");

    const passed = { ...s1, status: "pass" as const, results: [result("s1-1", "user")] };
    replies.record_test_step = () => capture(session([passed, s2], { currentScenario: 1 }));
    fireEvent.click(screen.getByRole("button", { name: "Pass" }));
    expect(await screen.findByText("Scenario 2 of 2")).toBeTruthy();
    // Without reading the lab again: the first scenario counts as soon as it is settled.
    expect(line()).toBe("SprintNot checked2 scenarios · 1 passed · 1 not run");

    const checked = { ...s2, status: "pass" as const, results: [result("s2-1", "evidence")] };
    const done = session([passed, checked], { state: "pass", currentScenario: 1 });
    replies.record_test_step = () => capture(done);
    replies.test_lab = () => ({ ...view, session: done });
    replies.test_scenarios = () => [passed, checked, scenario("s3", sprint, { ...assisted, status: "pass",
      steps: [{ id: "x", action: "", expected: "", assertions: [] }, { id: "y", action: "", expected: "", assertions: [] }],
      results: [result("x", "evidence"), result("y", "user")] })];
    fireEvent.click(screen.getByRole("button", { name: "Pass" }));
    expect(await screen.findByText("Scenario s1")).toBeTruthy();
    const shownAs = (title: string) => {
      const row = screen.getByText(title).closest("li")!;
      const label = within(row).getByTitle(/./);
      return [label.textContent, label.getAttribute("title")];
    };
    expect(shownAs("Scenario s1")).toEqual(["Your judgement", "You decided this with Pass, Fail or Blocked. Quorvane did not check it."]);
    expect(shownAs("Scenario s2")).toEqual(["Studio assisted", "Decided from evidence Roblox Studio sent while you played."]);
    expect(shownAs("Scenario s3")).toEqual(["Partly your judgement", "You decided some steps with Pass, Fail or Blocked; Quorvane checked the others."]);
  });

  it("offers resume on an interrupted session and marks nothing failed", async () => {
    const sprint = feature("Sprint");
    const s1 = scenario("s1", sprint);
    replies.test_lab = () => lab([sprint], { session: session([s1], { state: "interrupted", interruptionReason: "Roblox Studio disconnected" }) });
    open();
    expect(await screen.findByText("Session interrupted")).toBeTruthy();
    expect(screen.getByText("Roblox Studio disconnected")).toBeTruthy();
    expect(screen.getByText("Interrupted")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Cancel the session" })).toBeTruthy();
    replies.resume_test_session = () => capture(session([s1]));
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    expect(await screen.findByText("Step 1 of 1")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Read Studio output" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("files a bug for a failing scenario and hands the agent the fix prompt; a failure goes to the banner and the log", async () => {
    const sprint = feature("Sprint");
    const s1 = scenario("s1", sprint, { status: "fail" });
    replies.test_lab = () => lab([sprint], { session: session([s1], { state: "fail" }) });
    replies.test_scenarios = () => [s1];
    const props = open();
    replies.bug_from_failure = () => ({ title: "Sprint: Scenario s1" });
    const pkg = {
      scenarioTitle: "Scenario s1", featureName: "Sprint", stepAction: "Press Shift", expected: "The player runs",
      observed: null, assertions: [], relatedScripts: [], contracts: [], suspectedChangeset: null, logs: [], approxTokens: 3,
    };
    replies.failure_package = () => pkg;
    fireEvent.click(await screen.findByRole("button", { name: "Create bug and open the agent" }));
    await waitFor(() => expect(props.onOpenAgent).toHaveBeenCalledTimes(1));
    expect(props.log).toHaveBeenCalledWith("info", "Bug created: Sprint: Scenario s1");
    expect(props.onOpenAgent.mock.calls[0][0]).toBe(
      "Fix this failing scenario. Keep the change as small as it can be.\nFeature: Sprint\nScenario: Scenario s1\n" +
        "Step: Press Shift\nExpected: The player runs\nObserved: not recorded",
    );
    expect(fixPrompt({ ...pkg, observed: "7", relatedScripts: ["A", "B"] }).split("\n").slice(-3)).toEqual(["Observed: 7", "", "Scripts: A, B"]);

    replies.retest_scenario = () => {
      throw { kind: "not_found", message: "not found: that scenario does not exist" };
    };
    fireEvent.click(screen.getByRole("button", { name: "Retest" }));
    expect((await screen.findByRole("alert")).textContent).toBe("not found: that scenario does not exist");
    expect(props.log).toHaveBeenCalledWith("error", "Re-running the scenario: not found: that scenario does not exist");
  });

  it("shows the failure text when the first load fails", async () => {
    replies.test_lab = () => {
      throw { kind: "db", message: "database is locked" };
    };
    open();
    expect(await screen.findByText("The test lab could not be loaded")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("database is locked");
  });
});

describe("the backend's plan and release lines", () => {
  it("say one scenario or feature in the singular and the article its kind takes", () => {
    const cases: [string, string][] = [
      [planRationale("Low risk — 1 scenario for an other feature."), "Low risk — 1 scenario for an other feature."],
      [planRationale("Medium risk — 4 scenarios for an economy feature."), "Medium risk — 4 scenarios for an economy feature."],
      [planRationale("Low risk — 3 scenarios for a movement feature, which changed recently."),
        "Low risk — 3 scenarios for a movement feature, which changed recently."],
      // Said before the article was the kind's own.
      [planRationale("Low risk — 1 scenario for a interaction feature."), "Low risk — 1 scenario for an interaction feature."],
      [labText("1 of 1 first-playable feature validated"), "1 of 1 first-playable feature validated"],
      [labText("0 of 2 first-playable features validated"), "0 of 2 first-playable features validated"],
      // The backend says "scenarios" whatever the count.
      [labText("Every critical feature was passing as of now (1 scenarios)."), "Every critical feature was passing as of now (1 scenario)."],
      [labText("Every critical feature was passing as of now (3 scenarios)."), "Every critical feature was passing as of now (3 scenarios)."],
    ];
    expect(cases.map(([got]) => got)).toEqual(cases.map(([, want]) => want));
  });
});

describe("the test lab by keyboard", () => {
  const said = () => [...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent);
  const focused = () => document.activeElement as HTMLElement;

  it("says each step from adding a feature to its session's result, and keeps the focus where the user acted", async () => {
    render(<Announcer />);
    open();
    const add = (await screen.findAllByRole("button", { name: "Add a feature" }))[1];
    add.focus();
    fireEvent.click(add);
    // The form opens after its button, on its first field.
    const name = screen.getByRole("textbox", { name: "Feature name, e.g. Sprint" });
    expect(focused()).toBe(name);
    expect(add.compareDocumentPosition(name) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    const sprint = feature("Sprint");
    replies.create_feature = () => sprint;
    replies.test_lab = () => lab([sprint]);
    fireEvent.change(name, { target: { value: "Sprint" } });
    const addButton = screen.getByRole("button", { name: "Add" });
    addButton.focus();
    fireEvent.click(addButton);
    await waitFor(() => expect(focused()).toBe(screen.getByRole("button", { name: /^Sprint/ })));
    expect(said()).toEqual(["Feature added: Sprint. Generate a test plan to get scenarios."]);

    const twoSteps = scenario("s1", sprint, {
      steps: [
        { id: "s1-1", action: "Press Shift", expected: "The player runs", assertions: [] },
        { id: "s1-2", action: "Let go of Shift", expected: "The player walks", assertions: [] },
      ],
    });
    replies.generate_test_plan = () => ({
      featureId: sprint.id, rationale: "Low risk — 1 scenario for an other feature.", scenarios: [twoSteps], riskLevel: "low",
    });
    replies.test_scenarios = () => [twoSteps];
    const generate = await screen.findByRole("button", { name: "Generate a test plan" });
    generate.focus();
    fireEvent.click(generate);
    // While it works the button keeps the focus; then the plan's own button stands in its place.
    expect(focused()).toBe(generate);
    await waitFor(() => expect(focused()).toBe(screen.getByRole("button", { name: "Regenerate plan" })));
    expect(said().at(-1)).toBe("Low risk — 1 scenario for an other feature. 1 scenario.");

    const running = session([twoSteps]);
    replies.start_test_session = () => capture(running);
    fireEvent.click(screen.getByRole("button", { name: "Run all" }));
    await waitFor(() => expect(focused()).toBe(screen.getByRole("heading", { name: "Scenario s1" })));
    expect(said().at(-1)).toBe("Session started with 1 scenario. Scenario 1 of 1, step 1 of 2: Press Shift");

    const firstDone = session([{ ...twoSteps, results: [{ stepId: "s1-1", status: "pass", decidedBy: "user" } as never] }]);
    replies.record_test_step = () => capture(firstDone);
    const pass = screen.getByRole("button", { name: "Pass" });
    pass.focus();
    fireEvent.click(pass);
    await waitFor(() => expect(said().at(-1)).toBe("Step 1 of 2 passed. Scenario 1 of 1, step 2 of 2: Let go of Shift"));
    expect(focused()).toBe(screen.getByRole("button", { name: "Pass" }));

    const over = session([{ ...firstDone.scenarios[0], status: "pass" }], { state: "pass" });
    replies.record_test_step = () => capture(over);
    replies.test_scenarios = () => [{ ...twoSteps, status: "pass" }];
    fireEvent.click(screen.getByRole("button", { name: "Pass" }));
    await waitFor(() => expect(said().at(-1)).toBe("Step 2 of 2 passed. Session finished: 1 scenario · 1 passed."));
    await waitFor(() => expect(focused()).toBe(screen.getByRole("button", { name: "Run all" })));
  });
});
