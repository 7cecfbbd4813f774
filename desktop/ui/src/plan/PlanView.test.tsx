import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GamePlan } from "../lib/records";
import { NO_REPLY, fakeShell, type FakeShell } from "../test/fakeWire";
import { milestoneItems, planningBadge, scopeLanes } from "./logic";
import { Announcer } from "../lib/announce";
import { PlanView } from "./PlanView";
import { testPlan, testWorkPlan } from "./testPlan";

let shell: FakeShell;
let replies: Record<string, (args: any, frame: any) => unknown>;
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd).map((f) => f.args);
const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);

beforeEach(() => {
  shell = fakeShell();
  replies = {
    game_plan: () => testPlan(),
    project_work_plan: () => testWorkPlan(),
    compile_concept_request: () => null,
  };
  shell.answer((cmd, args, frame) => (replies[cmd] ? replies[cmd](args, frame) : null));
});
afterEach(cleanup);

async function open() {
  const props = { onOpenTeam: vi.fn(), onOpenDoctor: vi.fn(), onToast: vi.fn() };
  render(<PlanView project={{ id: "p1" }} {...props} />);
  await screen.findByRole("heading", { name: "Robot Rescue" });
  return props;
}
const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const section = (title: string) => screen.getByRole("heading", { name: title }).closest("section") as HTMLElement;

describe("the plan's small rules", () => {
  it.each([
    [undefined, "Basic planning", "warning", true],
    [null, "Basic planning", "warning", true],
    ["basic", "Basic planning", "warning", true],
    ["semantic", "Read from your idea", "neutral", false],
    ["model_assisted", "Read from your idea, model-assisted", "neutral", false],
  ] as const)("planning mode %s shows %s", (mode, label, tone, tooltip) => {
    const b = planningBadge(mode);
    expect([b.label, b.tone, !!b.tooltip]).toEqual([label, tone, tooltip]);
  });

  it("puts core systems now, important next, and later, optional and the left-out entries later", () => {
    expect(scopeLanes(testPlan())).toEqual({ now: ["Repairing", "Progression"], next: ["Shop"], later: ["Pets", "Trading"] });
  });

  it("lists a milestone's items in its own order", () => {
    const work = testWorkPlan();
    expect(milestoneItems(work, ["w3", "gone", "w1"]).map((i) => i.id)).toEqual(["w3", "w1"]);
  });
});

describe("the Plan tab", () => {
  it("says when the project has no plan, and shows a failure of the plan in the banner", async () => {
    replies.game_plan = () => null;
    render(<PlanView project={{ id: "p1" }} onOpenTeam={vi.fn()} onOpenDoctor={vi.fn()} onToast={vi.fn()} />);
    expect(screen.getByText("Loading the plan…")).toBeTruthy();
    await screen.findByText("This project has no game plan");
    expect(sent("project_work_plan")).toEqual([]);
    cleanup();
    replies.game_plan = () => {
      throw { kind: "io", message: "The plan could not be read." };
    };
    render(<PlanView project={{ id: "p1" }} onOpenTeam={vi.fn()} onOpenDoctor={vi.fn()} onToast={vi.fn()} />);
    expect((await screen.findByRole("alert")).textContent).toContain("The plan could not be read.");
  });

  // A linked game has no plan: the tab reads its place and plans from an idea instead of stopping there.
  it("offers a project without a plan a reading of its place and a plan from an idea", async () => {
    let stored: GamePlan | null = null;
    replies.game_plan = () => stored;
    replies.read_existing_project = () => ({
      observedSystems: ["Currency", "Shop"], scriptCount: 4, summary: "4 scripts. It looks like this project already has: Currency, Shop.",
      gaps: ["1 of 4 scripts have not been read, so this is based on their names."],
    });
    const intent = { ...testPlan().intent, projectName: "Tower Rush" };
    replies.start_game_plan = () => ({ intent, questions: [], mode: "quick" });
    replies.generate_game_plan = () => (stored = { ...testPlan(), intent });
    render(<><PlanView project={{ id: "p1" }} onOpenTeam={vi.fn()} onOpenDoctor={vi.fn()} onToast={vi.fn()} /><Announcer /></>);
    await screen.findByText("This project has no game plan");

    fireEvent.click(screen.getByRole("button", { name: "Read the place in Studio" }));
    const scan = await screen.findByTestId("plan-scan");
    expect(scan.textContent).toContain("4 scripts. It looks like this project already has: Currency, Shop.");
    expect(scan.textContent).toContain("1 of 4 scripts have not been read");
    expect(sent("read_existing_project")).toEqual([{}]);
    // It arrives whole: said in the page's region, not a region of its own that would stay silent.
    expect(scan.closest("[role=status], [aria-live]")).toBeNull();
    expect(said()).toEqual(["4 scripts. It looks like this project already has: Currency, Shop."]);

    const create = screen.getByRole("button", { name: "Create game plan" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Describe your game idea…"), { target: { value: "  towers that defend a castle " } });
    fireEvent.click(create);
    await screen.findByRole("heading", { name: "Tower Rush" });
    expect(sent("start_game_plan")).toEqual([{ projectId: "p1", idea: "towers that defend a castle", mode: "quick" }]);
    expect(sent("generate_game_plan")).toEqual([{ projectId: "p1", intent }]);
    expect(sent("apply_plan_to_blueprint")).toEqual([{ projectId: "p1" }]);
    expect(screen.queryByText("This project has no game plan")).toBeNull();
    expect(said()).toEqual(["4 scripts. It looks like this project already has: Currency, Shop.", "Game plan made for Tower Rush."]);
  });

  // Code sync feeds no graph: only a hierarchy Studio has sent gives the reading its scripts.
  it("asks a connected Studio for its hierarchy and waits for it before reading the place", async () => {
    replies.game_plan = () => null;
    let polls = 0;
    replies.get_roblox_bridge_status = () =>
      polls++ === 0
        ? { state: "connected", hierarchyCapturedAt: "t0" }
        : { state: "connected", hierarchyPending: false, hierarchyCapturedAt: "t1", hierarchyNodeCount: 310 };
    replies.request_studio_hierarchy = () => ({ state: "connected", hierarchyPending: true, hierarchyCapturedAt: "t0" });
    replies.read_existing_project = () => ({ observedSystems: [], scriptCount: 144, summary: "144 scripts, none of which name a system Quorvane recognises.", gaps: [] });
    render(<PlanView project={{ id: "p1" }} onOpenTeam={vi.fn()} onOpenDoctor={vi.fn()} onToast={vi.fn()} />);
    await screen.findByText("This project has no game plan");
    fireEvent.click(screen.getByRole("button", { name: "Read the place in Studio" }));
    expect((await screen.findByTestId("plan-scan")).textContent).toContain("144 scripts");
    const studio = ["get_roblox_bridge_status", "request_studio_hierarchy", "read_existing_project"];
    expect(shell.sent.map((f) => f.cmd).filter((c) => studio.includes(c))).toEqual([
      "get_roblox_bridge_status", "request_studio_hierarchy", "get_roblox_bridge_status", "read_existing_project",
    ]);
  });

  it.each([
    ["the request is refused", () => {
      throw { kind: "invalid", message: "Roblox Studio is not connected" };
    }, "Roblox Studio is not connected"],
    ["Studio sends nothing new", () => ({ state: "connected", hierarchyPending: true, hierarchyCapturedAt: "t0" }),
      "Roblox Studio could not send the hierarchy (limits exceeded or plugin error)."],
  ])("says why the place cannot be read when %s, and reads nothing", async (_, request, why) => {
    replies.game_plan = () => null;
    replies.get_roblox_bridge_status = () => ({ state: "connected", hierarchyPending: false, hierarchyCapturedAt: "t0" });
    replies.request_studio_hierarchy = request;
    render(<PlanView project={{ id: "p1" }} onOpenTeam={vi.fn()} onOpenDoctor={vi.fn()} onToast={vi.fn()} />);
    await screen.findByText("This project has no game plan");
    fireEvent.click(screen.getByRole("button", { name: "Read the place in Studio" }));
    expect((await screen.findByRole("alert", {}, { timeout: 3000 })).textContent).toContain(why);
    expect(sent("read_existing_project")).toEqual([]);
    expect(screen.queryByTestId("plan-scan")).toBeNull();
    await waitFor(() => expect((screen.getByRole("button", { name: "Read the place in Studio" }) as HTMLButtonElement).disabled).toBe(false));
  });

  it("shows the summary: name, badge, pitch, loop with its details, facts and the critique", async () => {
    await open();
    const summary = screen.getByRole("heading", { name: "Robot Rescue" }).closest("section") as HTMLElement;
    expect(within(summary).getByText("Read from your idea")).toBeTruthy();
    expect(within(summary).getByText("Keep the station running.")).toBeTruthy();
    const loop = within(summary).getByRole("list", { name: "Core loop" });
    expect(loop.textContent).toBe("Diagnose→Repair→Upgrade tools");
    expect(within(loop).getByText("Repair").closest("li")!.title).toBe("Fix it.");
    expect(summary.textContent).toContain("2 core systems");
    expect(summary.textContent).toContain("Mobile + PC");
    expect(summary.textContent).toContain("Short shifts");
    expect(summary.textContent).toContain("Clean sci-fi");
    expect(screen.getByText("Next: Repair one broken robot and upgrade a tool")).toBeTruthy();
    // Concerns first, then strengths, each with its weight.
    const cards = [...document.querySelectorAll(".plan-note")];
    expect(cards.map((c) => [c.className, c.querySelector("strong")!.textContent])).toEqual([
      ["plan-note major", "No reason to return"], ["plan-note good", "Clear first action"],
    ]);
    expect(screen.getByText("A reading of the plan, not of the game.")).toBeTruthy();
  });

  it("shows Basic planning with its tooltip for a plan that does not say, PC and the intent's session length", async () => {
    const plan = testPlan({ session: null, critique: { notes: [], strengths: [], disclaimer: "Only a reading." } });
    delete (plan as Partial<GamePlan>).planningMode;
    plan.intent.targetPlatform = "pc";
    replies.game_plan = () => plan;
    await open();
    expect(screen.getByText("Basic planning").title).toMatch(/^Quorvane did not recognise an action in your idea/);
    const summary = screen.getByRole("heading", { name: "Robot Rescue" }).closest("section") as HTMLElement;
    expect(summary.textContent).toContain("PC");
    expect(summary.textContent).not.toContain("Mobile + PC");
    expect(summary.textContent).toContain("10–20 minutes");
    expect(document.querySelector(".plan-critique")).toBeNull();
  });

  it("opens on the overview: first playable, loop checks, first minutes, what is yours and what is still open", async () => {
    await open();
    expect(section("The first playable").textContent).toContain("Walk to a robot");
    expect(within(section("The first playable")).getByText("A robot can be repaired")).toBeTruthy();
    const checks = section("Does the loop hold up?");
    expect(within(checks).getByText("workable")).toBeTruthy();
    expect(within(checks).getByText("A reason to return — Nothing carries over").closest("li")!.className).toBe("missing");
    expect(section("The first few minutes").textContent).toContain("A robot sparks");
    // The model's novelty has no implication of its own: the next one is shown.
    const yours = section("What is yours about this");
    expect(within(yours).getByText("Robots that talk back")).toBeTruthy();
    expect(within(yours).getByText("Every fault needs a solution")).toBeTruthy();
    expect(section("Still open").textContent).toContain("How the station grows");
  });

  it("opens one system's reason at a time, with who asked for it and what it needs first", async () => {
    await open();
    tab("Systems");
    const shop = screen.getByText("Shop").closest("li") as HTMLElement;
    expect(within(shop).getByText("important").className).toBe("badge badge-success");
    fireEvent.click(within(shop).getByRole("button", { name: "Why?" }));
    expect(within(shop).getByText("Parts buy tools.")).toBeTruthy();
    expect(within(shop).getByText("Asked for by: buy")).toBeTruthy();
    expect(within(shop).getByText("Needs first: core mechanic, player movement")).toBeTruthy();
    const core = screen.getByText("Repairing").closest("li") as HTMLElement;
    fireEvent.click(within(core).getByRole("button", { name: "Why?" }));
    expect(within(core).getByText("Repairing is what the player does.")).toBeTruthy();
    expect(within(core).queryByText(/^Needs first/)).toBeNull();
    expect(within(shop).queryByText("Parts buy tools.")).toBeNull();
    fireEvent.click(within(core).getByRole("button", { name: "Hide" }));
    expect(within(core).queryByText("Repairing is what the player does.")).toBeNull();
    const fits = section("How it fits together");
    expect(fits.textContent).toContain("Diagnosing tells the player what to repair.");
    expect(fits.textContent).toContain("Nothing uses what the loop produces: currency.");
  });

  it("shows the scope lanes, the pressure, the content and the first version", async () => {
    replies.game_plan = () => testPlan({ systems: { systems: testPlan().systems.systems.filter((s) => s.priority !== "important") } });
    await open();
    tab("Scope");
    const lanes = [...document.querySelectorAll(".plan-lane")].map((l) => l.textContent);
    expect(lanes).toEqual(["NowRepairingProgression", "NextNothing yet", "LaterPetsTrading"]);
    const big = section("How big is this?");
    expect(within(big).getByText("medium").className).toBe("badge badge-neutral");
    expect(big.textContent).toContain("Decks — each is built by hand");
    expect(big.textContent).toContain("Pets — nothing depends on them");
    const line = section("Things to make, not build").querySelector(".plan-content li")!;
    expect(line.textContent).toBe("1–3decksmediumEach deck is built by hand.");
    expect(section("In the first version").textContent).toContain("Enough to feel the loop.");
  });

  it("shows the work by role and milestone, and says so when the work plan cannot be had", async () => {
    await open();
    tab("The work");
    const roles = section("Who would be assembled");
    expect(roles.textContent).toContain("Gameplay");
    expect(roles.textContent).toContain("1 task");
    expect(roles.textContent).toContain("qa");
    expect(roles.textContent).toContain("2 tasks");
    const items = [...section("First repair").querySelectorAll(".plan-items > li")];
    expect(items.map((i) => i.querySelector(".badge")!.textContent)).toEqual(["qa", "gameplay", "You (in Studio)"]);
    expect(items[0].textContent).toContain("Done when: Check the loop works");
    cleanup();
    replies.project_work_plan = () => {
      throw { kind: "invalid", message: "no plan" };
    };
    await open();
    expect(screen.queryByRole("alert")).toBeNull();
    tab("The work");
    expect(screen.getByText("The work could not be derived from this plan.")).toBeTruthy();
  });

  it("shows the architecture and the plan's facts in Advanced, and resolving the last suggestion removes Worth knowing", async () => {
    replies.resolve_plan_suggestion = (args) =>
      testPlan({ suggestions: testPlan().suggestions.map((s) => (s.id === args.suggestionId ? { ...s, status: args.status } : s)) });
    await open();
    tab("Advanced");
    expect(section("Who owns what").textContent).toContain("RepairService whether a repair counts");
    expect(section("Who owns what").textContent).toContain("Two systems write the tool level");
    expect(section("Where the values go").textContent).toContain("Client asks → Server checks → Parts granted");
    expect(section("What the server must check").textContent).toContain("the robot is broken; the player is near");
    expect(section("Roadmap").querySelector("[aria-current]")!.textContent).toContain("First repair");
    const facts = section("This plan").textContent;
    expect(facts).toContain("v2");
    expect(facts).toContain("Locally, no model");
    expect(facts).toContain("station engineer");
    const worth = section("Worth knowing");
    expect(within(worth).queryByText("Already settled")).toBeNull();
    fireEvent.click(within(worth).getByRole("button", { name: "Noted" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Worth knowing" })).toBeNull());
    expect(sent("resolve_plan_suggestion")).toEqual([{ projectId: "p1", suggestionId: "s1", status: "applied" }]);
  });

  it("checks a change only when there is text, as a warning when it is major, and shows a failure in the banner", async () => {
    const verdicts = [
      { request: "pets", isMajor: false, affects: ["Scope: this is a system, not a setting"], recommendation: "Fits the current plan", reason: "It does not change how the loop works or who owns what." },
      { request: "trading", isMajor: true, affects: ["Networking: a", "Saved data: b"], recommendation: "After the first version", reason: "Later." },
    ];
    replies.assess_scope_change = () => {
      const v = verdicts.shift();
      if (!v) throw { kind: "invalid", message: "this project has no game plan yet" };
      return v;
    };
    await open();
    tab("Advanced");
    const box = screen.getByPlaceholderText("e.g. pets that follow the player");
    const checkButton = screen.getByRole("button", { name: "Check" }) as HTMLButtonElement;
    fireEvent.change(box, { target: { value: "   " } });
    expect(checkButton.disabled).toBe(true);
    fireEvent.keyDown(box, { key: "Enter" });
    fireEvent.change(box, { target: { value: "  pets  " } });
    fireEvent.click(checkButton);
    const info = await screen.findByText("Fits the current plan");
    expect(info.closest(".plan-verdict")!.className).toBe("plan-verdict info");
    expect(screen.getByText("Touches: Scope: this is a system, not a setting.")).toBeTruthy();
    fireEvent.click(checkButton);
    const warn = await screen.findByText("After the first version");
    expect(warn.closest(".plan-verdict")!.className).toBe("plan-verdict warning");
    expect(screen.getByText("Touches: Networking: a, Saved data: b.")).toBeTruthy();
    fireEvent.click(checkButton);
    expect((await screen.findByRole("alert")).textContent).toContain("this project has no game plan yet");
    expect(sent("assess_scope_change").map((a) => a.request)).toEqual(["pets", "pets", "pets"]);
  });

  it("says a team assembled for one task in the singular", async () => {
    replies.start_building = () => ({
      teamName: "Robot Rescue team", milestone: "First repair", tasks: ["Build the repair"],
      roles: [{ role: "gameplay", reason: "Builds the repair.", tasks: ["Build the repair"] }],
    });
    const props = await open();
    fireEvent.click(screen.getByRole("button", { name: "Start building" }));
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("Team assembled: gameplay. 1 task queued."));
    expect(screen.getByText("1 agent, 1 task queued")).toBeTruthy();
  });

  it("starts building: the team's roles and tasks, a toast, and the ways on; a failure stays in the banner", async () => {
    let fail = true;
    replies.start_building = () => {
      if (fail) {
        fail = false;
        throw { kind: "invalid", message: "Choose a default model before starting a team." };
      }
      return {
        teamName: "Robot Rescue team", milestone: "First repair", tasks: ["Build the repair", "Check the loop", "Lay out"],
        roles: [
          { role: "gameplay", reason: "Builds the repair.", tasks: ["Build the repair"] },
          { role: "qa", reason: "Checks it.", tasks: ["Check the loop", "Lay out"] },
        ],
      };
    };
    const props = await open();
    const start = screen.getByRole("button", { name: "Start building" });
    fireEvent.click(start);
    expect((await screen.findByRole("alert")).textContent).toContain("Choose a default model before starting a team.");
    expect((start as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(start);
    await screen.findByText("2 agents, 3 tasks queued");
    expect(screen.getByText("qa — Checks it.")).toBeTruthy();
    expect(screen.getByText("Check the loop · Lay out")).toBeTruthy();
    expect(props.onToast).toHaveBeenCalledWith("Team assembled: gameplay, qa. 3 task(s) queued.");
    fireEvent.click(screen.getByRole("button", { name: "Open the team" }));
    fireEvent.click(screen.getByRole("button", { name: "Check the project" }));
    expect([props.onOpenTeam.mock.calls.length, props.onOpenDoctor.mock.calls.length]).toEqual([1, 1]);
  });

  it("asks a model to read the idea only when a request is worth making, then shows the model-assisted plan", async () => {
    const basic = testPlan({ planningMode: "basic" });
    const read = testPlan({ version: 3, planningMode: "model_assisted", modelAssisted: true });
    replies.game_plan = () => basic;
    replies.compile_concept_request = () => (sent("refine_game_concept").length ? null : {
      addendum: "…", context: { block: "", approxTokens: 1, usedMemory: false, usedAssetReuse: false }, approxTokens: 1,
      why: "Quorvane could not find a clear action in your idea.",
    });
    let finish: () => void = () => {};
    replies.refine_game_concept = (_args, frame) => {
      finish = () => shell.push({ t: "result", id: frame.id, ok: true, value: [read, { rejected: [] }] });
      return NO_REPLY;
    };
    await open();
    const ask = await screen.findByRole("button", { name: "Ask a model to read your idea" });
    expect(ask.title).toBe("Quorvane could not find a clear action in your idea.");
    fireEvent.click(ask);
    await waitFor(() => expect((ask as HTMLButtonElement).disabled).toBe(true));
    finish();
    await screen.findByText("Read from your idea, model-assisted");
    expect(screen.queryByText("Basic planning")).toBeNull();
    expect(screen.queryByRole("button", { name: "Ask a model to read your idea" })).toBeNull();
    expect(sent("refine_game_concept")).toEqual([{ projectId: "p1", captured: null }]);
    expect(sent("project_work_plan")).toHaveLength(2);
  });

  it("improves the plan with a model from Advanced, listing what the model's answer could not change", async () => {
    replies.refine_game_plan = () => [testPlan({ modelAssisted: true }), { name: null, rejected: ["colour: not a field of the plan"] }];
    await open();
    tab("Advanced");
    fireEvent.click(screen.getByRole("button", { name: "Improve with a model" }));
    await screen.findByText("With a model's help");
    expect(screen.getByRole("list", { name: "Left out of the model's answer" }).textContent).toBe("colour: not a field of the plan");
    expect(sent("refine_game_plan")).toEqual([{ projectId: "p1", captured: null }]);
    replies.refine_game_plan = () => {
      throw { kind: "invalid", message: "No default model is set." };
    };
    fireEvent.click(screen.getByRole("button", { name: "Improve with a model" }));
    expect((await screen.findByRole("alert")).textContent).toContain("No default model is set.");
    expect(screen.queryByRole("list", { name: "Left out of the model's answer" })).toBeNull();
  });
});
