import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TeamStateView } from "../lib/records";
import { task } from "../test/agentRun";
import { Announcer } from "../lib/announce";
import { uiDictionary } from "../i18n/fr";
import { NO_REPLY, fakeShell, flush, type FakeShell } from "../test/fakeWire";
import { provider } from "../test/records";
import { TeamController } from "./controller";
import { modeKey, type AgentSummary } from "./logic";
import { AgentPanel } from "./panels";
import TeamView, { roleLabel } from "./TeamView";
import { teamAgent, teamTask, teamView, withBoard } from "./testFixtures";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
let state: TeamStateView | null;
beforeEach(() => {
  shell = fakeShell();
  state = null;
  replies = { get_team_state: () => state };
  shell.answer((cmd, args) => (cmd in replies ? replies[cmd](args) : null));
  localStorage.removeItem(modeKey("p1"));
});
afterEach(cleanup);

const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);
const said = () => [...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent);
const flushAll = () => act(async () => {
  for (let i = 0; i < 6; i++) await flush();
});
const demo = provider({
  id: "demo", displayName: "Demo",
  models: [{ id: "demo-echo", displayName: "Echo", description: "", isDefault: true }, { id: "demo-deep", displayName: "Deep", description: "", isDefault: false }],
});

async function mount() {
  const controller = new TeamController({ projectId: "p1", log: vi.fn() });
  await act(() => controller.refresh());
  const changesets = { apply: vi.fn(), reject: vi.fn(), undo: vi.fn(), applyGui: vi.fn(), undoGui: vi.fn() };
  const view = render(
    <TeamView controller={controller} project={{ id: "p1", name: "Boss" }} providers={[demo]} settings={null}
      presence={null} changesets={changesets} lastAppliedId={null} />,
  );
  return { controller, view };
}

describe("the team made elsewhere", () => {
  it("shows the team the Plan tab queued, not the setup form, though the controller read none before", async () => {
    const controller = new TeamController({ projectId: "p1", log: vi.fn() });
    await act(() => controller.refresh());
    // Start building makes the team after the workspace's first read.
    state = teamView({ graph: { tasks: [teamTask("a", "gameplay"), teamTask("b", "qa")] } }, { status: "running", name: "Tycoon team" });
    const changesets = { apply: vi.fn(), reject: vi.fn(), undo: vi.fn(), applyGui: vi.fn(), undoGui: vi.fn() };
    render(
      <TeamView controller={controller} project={{ id: "p1", name: "Boss" }} providers={[demo]} settings={null}
        presence={null} changesets={changesets} lastAppliedId={null} />,
    );
    await screen.findByRole("heading", { name: "Tycoon team" });
    expect(screen.queryByRole("button", { name: "Create team" })).toBeNull();
    expect(screen.getByRole("tab", { name: "Work (2)" })).toBeTruthy();
  });

  it("says it is reading before it knows whether there is a team", async () => {
    replies.get_team_state = () => NO_REPLY;
    const controller = new TeamController({ projectId: "p1", log: vi.fn() });
    const changesets = { apply: vi.fn(), reject: vi.fn(), undo: vi.fn(), applyGui: vi.fn(), undoGui: vi.fn() };
    render(
      <TeamView controller={controller} project={{ id: "p1", name: "Boss" }} providers={[demo]} settings={null}
        presence={null} changesets={changesets} lastAppliedId={null} />,
    );
    expect(screen.getByRole("status").textContent).toBe("Reading the team…");
    expect(screen.queryByRole("button", { name: "Create team" })).toBeNull();
    await waitFor(() => expect(sent("get_team_state")).toHaveLength(1));
    const read = sent("get_team_state")[0];
    await act(async () => shell.push({ t: "result", id: read.id, ok: true, value: null }));
    await screen.findByRole("button", { name: "Create team" });
  });
});

describe("a task no agent of the team can take", () => {
  const noTaker = "No agent of this team can take a 3D Visual Critic task.";
  const blocked = (agents = [teamAgent("lead", "lead"), teamAgent("gameplay", "gameplay")]) => teamView({
    agents,
    graph: { tasks: [teamTask("v", "asset_visual_critic", { title: "Visual review", status: "blocked", failure: noTaker })] },
  }, { status: "running", mode: "studio", maxAgents: 6 });

  it("offers to add the role, with the role chosen, or to cancel the task", async () => {
    state = blocked();
    replies.add_team_agent = () => state;
    replies.cancel_team_task = () => state;
    await mount();
    const row = screen.getByText("Visual review").closest("li")!;
    // Why it is blocked, said once, then the ways out.
    expect(within(row).getAllByText(/No agent of this team can take/).map((e) => e.textContent)).toEqual([noTaker]);
    fireEvent.click(within(row).getByRole("button", { name: "Add a 3D Visual Critic agent" }));
    const form = within(row).getByRole("group", { name: "Add agent" });
    expect((within(form).getByRole("combobox", { name: "Role" }) as HTMLSelectElement).value).toBe("asset_visual_critic");
    fireEvent.change(within(form).getByPlaceholderText("Claude Gameplay"), { target: { value: "Critic" } });
    fireEvent.click(within(form).getByRole("button", { name: "Add" }));
    await waitFor(() => expect(sent("add_team_agent")).toHaveLength(1));
    expect(sent("add_team_agent")[0].args.input).toMatchObject({ name: "Critic", role: "asset_visual_critic" });
    fireEvent.click(within(row).getByRole("button", { name: "Cancel \"Visual review\"" }));
    await waitFor(() => expect(sent("cancel_team_task")).toHaveLength(1));
    expect(sent("cancel_team_task")[0].args).toEqual({ projectId: "p1", taskId: "v" });
  });

  it("says the team is full instead of offering an agent it would refuse", async () => {
    state = blocked(["lead", "a", "b", "c", "d", "e"].map((id) => teamAgent(id, id === "lead" ? "lead" : "gameplay")));
    await mount();
    const row = screen.getByText("Visual review").closest("li")!;
    expect(within(row).queryByRole("button", { name: "Add a 3D Visual Critic agent" })).toBeNull();
    expect(within(row).getByText(/The team is full/)).toBeTruthy();
    expect(within(row).getByRole("button", { name: "Cancel \"Visual review\"" })).toBeTruthy();
  });
});

describe("the setup form", () => {
  it("keeps Create team disabled without a Lead, and the preset creates the team", async () => {
    await mount();
    const create = screen.getByRole("button", { name: "Create team" });
    expect((create as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("A team needs a Lead agent")).toBeTruthy();
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("Boss team");

    fireEvent.click(screen.getByRole("button", { name: "+ Add agent (0/3)" }));
    fireEvent.change(screen.getByPlaceholderText("Claude Gameplay"), { target: { value: "  Solo  " } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect((create as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Lead + Gameplay + QA" }));
    expect(within(screen.getByRole("list", { name: "Agents" })).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "Lead Lead demo demo-echo remove", "Gameplay Gameplay demo demo-echo remove", "QA QA demo demo-echo remove",
    ]);
    // Each remove is named with its agent, and takes that one away.
    const agents = screen.getByRole("list", { name: "Agents" });
    expect(within(agents).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["Remove Lead", "Remove Gameplay", "Remove QA"]);
    fireEvent.click(within(agents).getByRole("button", { name: "Remove Gameplay" }));
    expect(within(agents).getAllByRole("listitem").map((li) => li.querySelector("strong")!.textContent)).toEqual(["Lead", "QA"]);
    fireEvent.click(screen.getByRole("button", { name: "Lead + Gameplay + QA" }));
    expect(screen.queryByRole("button", { name: /Add agent/ })).toBeNull();
    state = teamView();
    fireEvent.click(create);
    await screen.findByRole("heading", { name: "Boss team" });
    expect(sent("create_team")[0].args).toMatchObject({ name: "Boss team", mode: "team" });
    expect(sent("add_team_agent").map((f) => [f.args.input.name, f.args.input.role])).toEqual([["Lead", "lead"], ["Gameplay", "gameplay"], ["QA", "qa"]]);
  });

  it("shows a failed creation in the banner and stays on the form", async () => {
    replies.create_team = () => {
      throw { kind: "invalid", message: "a team already exists" };
    };
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Lead + Gameplay + QA" }));
    fireEvent.click(screen.getByRole("button", { name: "Create team" }));
    expect((await screen.findByRole("alert")).textContent).toContain("a team already exists");
    expect(screen.getByRole("button", { name: "Create team" })).toBeTruthy();
  });
});

describe("a team on the offline demo", () => {
  const NOTE = "The offline demo gives a fixed example: it does not read your request.";
  const notes = () => screen.queryAllByText(NOTE).length;
  it("says once, with the plan, that the demo gives a fixed example, and only where an agent is the demo and there is a plan", async () => {
    const cases: [string, TeamStateView, number][] = [
      ["the demo's plan", teamView({ graph: { tasks: [teamTask("a", "gameplay"), teamTask("b", "qa")] } }, { status: "running" }), 1],
      ["one agent of the demo", teamView({
        agents: [teamAgent("lead", "lead", { providerId: "anthropic" }), teamAgent("qa", "qa")], graph: { tasks: [teamTask("a", "qa")] },
      }, { status: "running" }), 1],
      ["no demo", teamView({
        agents: [teamAgent("lead", "lead", { providerId: "anthropic" })], graph: { tasks: [teamTask("a", "gameplay")] },
      }, { status: "running" }), 0],
      ["no plan yet", teamView(), 0],
    ];
    for (const [what, view, count] of cases) {
      state = view;
      await mount();
      await flushAll();
      expect([what, notes()]).toEqual([what, count]);
      cleanup();
    }
    expect(uiDictionary[NOTE]).toBe("La démo hors ligne donne un exemple fixe : elle ne lit pas ta demande.");
  });
});

describe("the team workspace", () => {
  it("offers Plan with the Lead only while there are no tasks, and sends the plan", async () => {
    state = teamView();
    replies.plan_team = () => task();
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Team prompt" }));
    const dialog = screen.getByRole("dialog", { name: "Team prompt" });
    expect((within(dialog).getByRole("radio", { name: "Plan with the Lead" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "  a boss fight  " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Send" }));
    await waitFor(() => expect(sent("plan_team")).toHaveLength(1));
    expect(sent("plan_team")[0].args.request).toBe("a boss fight");
    cleanup();

    state = teamView({ graph: { tasks: [teamTask("a", "gameplay")] } }, { status: "running" });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Team prompt" }));
    expect(screen.queryByRole("radio", { name: "Plan with the Lead" })).toBeNull();
    expect((screen.getByRole("radio", { name: "All agents" }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole("button", { name: "Run team" })).toBeTruthy();
  });

  it("lets a failed agent retry its last task without a stopped entry", async () => {
    state = teamView({
      agents: [teamAgent("lead", "lead"), teamAgent("gameplay", "gameplay", { status: "failed", failure: "compile error" })],
      graph: { tasks: [teamTask("t-9", "gameplay", { status: "failed", lastAgentId: "gameplay", failure: "compile error" })] },
    }, { status: "running" });
    replies.retry_team_task = () => state;
    await mount();
    const panel = screen.getByRole("region", { name: "Gameplay" });
    expect(panel.querySelector(".team-failed")!.textContent).toBe("FAILED compile errorRetry");
    expect(within(panel).queryByRole("button", { name: /Cancel/ })).toBeNull();
    fireEvent.click(within(panel).getByRole("button", { name: "Retry \"Task t-9\"" }));
    await waitFor(() => expect(sent("retry_team_task")).toHaveLength(1));
    expect(sent("retry_team_task")[0].args).toEqual({ projectId: "p1", taskId: "t-9", providerId: null, model: null, reassignTo: null });
  });

  it("shows a team stuck behind a failed task, and offers to retry, reassign or cancel it from there", async () => {
    state = withBoard(teamView({
      graph: {
        tasks: [
          teamTask("shop", "gameplay", { status: "failed", title: "Shop", lastAgentId: "gameplay", workspaceScope: ["src/Shop.luau"],
            failure: "Quality Gate failed \u2014 changeset_validity: 0 proposal(s), 0 path(s)" }),
          teamTask("ui", "qa", { status: "waiting_dependency", title: "Shop UI", dependencies: ["shop"] }),
        ],
      },
    }, { status: "running" }), { lead: ["lead", "gameplay"] });
    replies.retry_team_task = () => state;
    replies.cancel_team_task = () => state;
    let yes = false;
    replies["plugin:dialog|message"] = () => (yes ? "Ok" : "Cancel");
    render(<Announcer />);
    await mount();
    expect(screen.getByText("stuck")).toBeTruthy();
    const banner = screen.getByText("The team is stuck: the task left waits on what failed or is blocked.").closest(".team-stuck") as HTMLElement;
    expect(banner.textContent).toContain(
      "\"Shop\" failed: Quorvane's checks found that it proposed no change to its files (src/Shop.luau). Retry it, reassign it to another agent, or cancel it.");
    fireEvent.click(within(banner).getByRole("button", { name: "Retry \"Shop\"" }));
    await waitFor(() => expect(sent("retry_team_task")).toHaveLength(1));
    // Choosing an agent hands nothing over; the button, or Enter on the choice, asks, and the answer does.
    const choice = within(banner).getByRole("combobox", { name: "Reassign \"Shop\" to…" });
    const reassign = within(banner).getByRole("button", { name: "Reassign \"Shop\"" });
    expect(reassign.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(reassign);
    fireEvent.change(choice, { target: { value: "lead" } });
    await flushAll();
    expect(sent("retry_team_task")).toHaveLength(1);
    expect(reassign.getAttribute("aria-disabled")).toBe("false");
    fireEvent.click(reassign);
    await waitFor(() => expect(sent("plugin:dialog|message")).toHaveLength(1));
    await flushAll();
    expect(sent("retry_team_task")).toHaveLength(1);
    yes = true;
    fireEvent.change(choice, { target: { value: "lead" } });
    fireEvent.keyDown(choice, { key: "Enter" });
    await waitFor(() => expect(sent("retry_team_task")).toHaveLength(2));
    expect(sent("retry_team_task").map((f) => f.args.reassignTo)).toEqual([null, "lead"]);
    expect(said().filter((t) => t?.includes("reassigned"))).toEqual(['"Shop" reassigned to Lead.']);
    fireEvent.click(within(banner).getByRole("button", { name: "Cancel \"Shop\"" }));
    await waitFor(() => expect(sent("cancel_team_task")[0]?.args.taskId).toBe("shop"));
  });

  it("says a rejected plan once, in the page's live region, its warnings shown in a banner that is none", async () => {
    state = teamView({ planWarnings: ["the Lead answered without a valid <team_plan>"] });
    replies.plan_team = () => task();
    render(<Announcer />);
    const { controller } = await mount();
    await act(() => controller.plan("a boss fight"));
    await flushAll();
    const banner = screen.getByText("the Lead answered without a valid <team_plan>");
    expect(banner.closest("[role=status], [role=alert], [aria-live]")).toBeNull();
    expect(said()).toEqual(["Team plan rejected: the Lead answered without a valid <team_plan>"]);
  });

  it("offers a task blocked for the agent chosen for it to any agent or another one, and says why it waits by name", async () => {
    state = withBoard(teamView({
      agents: [teamAgent("lead", "lead"), teamAgent("gameplay", "gameplay", { status: "failed" }), teamAgent("qa", "qa", { paused: true })],
      graph: {
        tasks: [
          teamTask("shop", "gameplay", { status: "blocked", title: "Shop", assignedAgentId: "gameplay",
            failure: "The agent chosen for it failed on another task." }),
          teamTask("check", "qa", { status: "ready", title: "Check", assignedAgentId: "qa" }),
        ],
      },
      lastSchedule: { assignments: [], deferred: [["check", "waiting for Qa, who is paused"]], slotsAvailable: 2 },
    }, { status: "running" }), { lead: ["lead", "gameplay"] });
    replies.retry_team_task = () => state;
    replies["plugin:dialog|message"] = () => "Ok";
    render(<Announcer />);
    await mount();
    const row = screen.getByText("Shop", { selector: "strong" }).closest("li") as HTMLElement;
    expect(row.querySelector(".form-error")!.textContent).toBe("Gameplay, chosen for it, failed on another task.");
    expect(row.textContent).toContain("→ Gameplay");
    fireEvent.click(within(row).getByRole("button", { name: "Retry \"Shop\"" }));
    await waitFor(() => expect(sent("retry_team_task")).toHaveLength(1));
    // The agent it waited for is not offered again, nor one that may not take it.
    const choice = within(row).getByRole("combobox", { name: "Reassign \"Shop\" to…" });
    expect(within(choice).getAllByRole("option").map((o) => o.getAttribute("value"))).toEqual(["", "lead"]);
    fireEvent.change(choice, { target: { value: "lead" } });
    fireEvent.click(within(row).getByRole("button", { name: "Reassign \"Shop\"" }));
    await waitFor(() => expect(sent("retry_team_task")).toHaveLength(2));
    expect(sent("retry_team_task").map((f) => f.args.reassignTo)).toEqual([null, "lead"]);
    expect(said()).toEqual(['"Shop" will run again.', '"Shop" reassigned to Lead.']);
    expect(screen.getByText(/^Deferred:/).textContent).toBe("Deferred: Check (waiting for Qa, who is paused)");
  });

  it("offers the integration only once a done task proposed a change", async () => {
    for (const changesetIds of [[], ["cs-1"]]) {
      state = teamView({
        graph: { tasks: [teamTask("a", "gameplay", { status: "done", changesetIds }), teamTask("b", "qa", { status: "cancelled" })] },
      }, { status: "integrating" });
      const { view } = await mount();
      expect(screen.queryAllByRole("button", { name: "Prepare integration" })).toHaveLength(changesetIds.length);
      view.unmount();
    }
  });

  it("offers a stopped task only to the agents that may take it, and asks before handing it over", async () => {
    state = withBoard(teamView({
      agents: [teamAgent("lead", "lead"), teamAgent("gameplay", "gameplay", { status: "failed" }), teamAgent("qa", "qa"),
        teamAgent("scout", "gameplay", { name: "Scout" })],
      graph: { tasks: [teamTask("shop", "gameplay", { status: "failed", title: "Shop", lastAgentId: "gameplay", failure: "compile error" })] },
      stopped: [{ taskId: "shop", agentId: "gameplay", reason: "compile error", options: [] }],
    }, { status: "running" }), { lead: ["lead", "gameplay", "ui"], qa: ["qa", "integration"] });
    replies.retry_team_task = () => state;
    let yes = false;
    replies["plugin:dialog|message"] = () => (yes ? "Ok" : "Cancel");
    render(<Announcer />);
    await mount();
    const row = screen.getAllByText("Shop").map((e) => e.closest("li.team-task")).find(Boolean) as HTMLElement;
    const choice = within(row).getByRole("combobox", { name: "Reassign \"Shop\" to…" });
    // Not Gameplay, which it stopped with, and not QA, which may not take a Gameplay task.
    expect(within(choice).getAllByRole("option").map((o) => o.textContent)).toEqual(["Reassign to…", "Lead (Lead)", "Scout (Gameplay)"]);
    fireEvent.change(choice, { target: { value: "lead" } });
    fireEvent.click(within(row).getByRole("button", { name: "Reassign \"Shop\"" }));
    await waitFor(() => expect(sent("plugin:dialog|message")).toHaveLength(1));
    expect(sent("plugin:dialog|message")[0].args).toMatchObject({
      title: "Reassign \"Shop\" to Lead?", okButtonLabel: "Reassign", cancelButtonLabel: "Cancel",
      message: "Lead runs \"Shop\" from now on, its automatic retries too; no other agent takes it until you choose again.",
    });
    await flushAll();
    // Cancelled: nothing is handed over, nothing said.
    expect(sent("retry_team_task")).toHaveLength(0);
    const reassigned = () => said().filter((t) => t?.includes("reassigned"));
    expect(reassigned()).toEqual([]);
    yes = true;
    fireEvent.change(choice, { target: { value: "lead" } });
    fireEvent.click(within(row).getByRole("button", { name: "Reassign \"Shop\"" }));
    await waitFor(() => expect(sent("retry_team_task")).toHaveLength(1));
    expect(sent("retry_team_task")[0].args).toEqual({ projectId: "p1", taskId: "shop", providerId: null, model: null, reassignTo: "lead" });
    await waitFor(() => expect(reassigned()).toEqual(['"Shop" reassigned to Lead.']));
  });

  it("retries a stopped task with a stronger model only once the model is chosen and confirmed", async () => {
    state = teamView({
      agents: [teamAgent("lead", "lead"), teamAgent("gameplay", "gameplay", { status: "failed" })],
      graph: { tasks: [teamTask("shop", "gameplay", { status: "failed", title: "Shop", lastAgentId: "gameplay", failure: "compile error" })] },
      stopped: [{ taskId: "shop", agentId: "gameplay", reason: "compile error", options: [] }],
    }, { status: "running" });
    replies.retry_team_task = () => state;
    await mount();
    const row = screen.getAllByText("Shop").map((e) => e.closest("li.team-task")).find(Boolean) as HTMLElement;
    fireEvent.change(within(row).getByRole("combobox", { name: "Stronger model for \"Shop\"" }), { target: { value: "demo-deep" } });
    await flushAll();
    expect(sent("retry_team_task")).toHaveLength(0);
    fireEvent.click(within(row).getByRole("button", { name: "Retry \"Shop\" with this model" }));
    await waitFor(() => expect(sent("retry_team_task")).toHaveLength(1));
    expect(sent("retry_team_task")[0].args).toMatchObject({ taskId: "shop", providerId: "demo", model: "demo-deep", reassignTo: null });
  });

  it("remembers the workspace mode per project", async () => {
    state = teamView();
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Split" }));
    expect(localStorage.getItem(modeKey("p1"))).toBe("split");
    cleanup();
    await mount();
    expect(screen.getByRole("button", { name: "Split" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"))).toEqual(["Lead", "Gameplay"]);
  });

  it("sends Auto as no maximum with the team's performance mode", async () => {
    state = teamView({ performanceMode: "eco" }, { maxConcurrentAgents: 2 });
    replies.set_team_concurrency = () => state;
    await mount();
    fireEvent.click(screen.getByRole("tab", { name: "Usage" }));
    fireEvent.change(screen.getByRole("combobox", { name: "Max concurrent agents:" }), { target: { value: "auto" } });
    await waitFor(() => expect(sent("set_team_concurrency")).toHaveLength(1));
    expect(sent("set_team_concurrency")[0].args).toEqual({ projectId: "p1", maxConcurrent: null, performanceMode: "eco" });
  });

  it("labels the eleven roles and no others", () => {
    expect(Object.keys(roleLabel)).toHaveLength(11);
    expect(roleLabel.asset_qa).toBeUndefined();
  });
});

describe("an agent's console", () => {
  it("holds the streamed reply for a screen reader to read at will, never out loud as it comes", () => {
    const s: AgentSummary = {
      id: "a1", name: "Gameplay", role: "gameplay", model: "m", providerId: "demo", provider: "Demo", tasks: [], doneCount: 0, totalCount: 1,
      status: "working", statusLabel: "Working", tone: "active", paused: false, busy: true, problem: false, failure: null,
      currentTask: "Coins", currentTaskId: "t1", remaining: [], lastUpdate: null, taskPreview: "Coins",
    };
    render(
      <AgentPanel controller={new TeamController({ projectId: "p1", log: vi.fn() })} view={teamView()} act={() => {}} providers={[demo]}
        summary={s} lines={[{ kind: "stream", text: "Adding the coin pickup module now", id: "l1", at: "" }]} onClose={() => {}} />,
    );
    const log = screen.getByRole("log", { name: "Console" });
    expect(log.textContent).toContain("Adding the coin pickup module now");
    const live = [...document.querySelectorAll('[aria-live]:not([aria-live="off"]), [role=status], [role=log]:not([aria-live="off"]), [role=alert]')];
    expect(live.filter((r) => r.textContent?.includes("coin pickup"))).toEqual([]);
  });
});

describe("the team on a page loaded in French", () => {
  it("says its tasks' statuses, counts, blocks and waits and its agents' run endings in French", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const [rtl, wire, view, control, logic] = await Promise.all([
        import("@testing-library/react"), import("../test/fakeWire"), import("./TeamView"), import("./controller"),
        import("./logic"),
      ]);
      const french = wire.fakeShell();
      const shownState = teamView({
        graph: {
          tasks: [
            teamTask("a", "gameplay", { title: "Boss health", status: "ready" }),
            teamTask("b", "qa", { title: "Boss test", status: "waiting_dependency" }),
            teamTask("c", "gameplay", { title: "Boss loot", status: "failed" }),
            teamTask("d", "ui", {
              title: "Boss bar", status: "blocked",
              failure: "Cannot start: src/ui/Bar.luau is owned by gameplay (task a). Options: WAIT / REQUEST_CHANGE / REQUEST_OWNERSHIP_TRANSFER",
            }),
          ],
        },
        leases: { leases: [{ resource: { kind: "file", id: "src/ui/Bar.luau" }, agentId: "gameplay", taskId: "a", acquiredAt: 0, expiresAt: 0, heartbeatAt: 0 }] },
        lastSchedule: { assignments: [], deferred: [["b", "waiting for Gameplay to finish its task"]], slotsAvailable: 1 },
      }, { status: "running" });
      french.answer((cmd) => (cmd === "get_team_state" ? shownState : null));
      const controller = new control.TeamController({ projectId: "p1", log: vi.fn() });
      await rtl.act(() => controller.refresh());
      const changesets = { apply: vi.fn(), reject: vi.fn(), undo: vi.fn(), applyGui: vi.fn(), undoGui: vi.fn() };
      rtl.render(
        <view.default controller={controller} project={{ id: "p1", name: "Boss" }} providers={[demo]} settings={null}
          presence={null} changesets={changesets} lastAppliedId={null} />,
      );
      const row = async (title: string) => (await rtl.screen.findByText(title)).closest("li")!.querySelector(".badge")?.textContent;
      expect([await row("Boss health"), await row("Boss test"), await row("Boss loot")])
        .toEqual(["prête", "attend une dépendance", "échouée"]);
      expect(rtl.screen.getByText("ÉQUIPE").classList.contains("badge")).toBe(true);
      expect(document.querySelector(".team-roll")!.textContent).toBe("0/4 tâches · 0 en cours · 1 bloquée · 1 échouée");
      expect((await rtl.screen.findByText("Boss bar")).closest("li")!.querySelector(".form-error")!.textContent)
        .toBe("src/ui/Bar.luau est utilisé par Gameplay pour «\u00a0Boss health\u00a0».");
      expect(rtl.screen.getByText(/^Reportées/).textContent).toBe("Reportées : Boss test (attend que Gameplay finisse sa tâche)");
      const ended = logic.eventLine('Tâche « Boss health »', {
        type: "finished", task: task({ status: "awaiting_approval", error: null }), changeset: null,
      } as any);
      expect(ended).toEqual(["event", "Tâche « Boss health » attend l'approbation"]);
      rtl.cleanup();
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
      vi.resetModules();
    }
  });
});
