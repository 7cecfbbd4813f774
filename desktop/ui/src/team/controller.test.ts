import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createElement } from "react";
import { cleanup, render } from "@testing-library/react";
import { Announcer } from "../lib/announce";
import type { AgentEvent, TeamStateView, TeamTask } from "../lib/records";
import { task, changeset, intelligence } from "../test/agentRun";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { TeamController } from "./controller";
import { teamAgent, teamTask, teamView } from "./testFixtures";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  shell = fakeShell();
  replies = {};
  shell.answer((cmd, args) => (cmd in replies ? replies[cmd](args) : null));
});

const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);
const channelOf = (frame: any) => Number(String(frame.args.onEvent).split(":")[1]);
const settle = async () => {
  for (let i = 0; i < 6; i++) await flush();
};
/** What the page's live region has said. */
const said = () => [...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent);

function make() {
  const log = vi.fn();
  const refreshChangesets = vi.fn();
  const c = new TeamController({ projectId: "p1", log, refreshChangesets });
  return { c, log, refreshChangesets };
}

const running = (patch: Partial<TeamStateView> = {}) =>
  teamView({
    agents: [teamAgent("lead", "lead"), teamAgent("gameplay", "gameplay", { status: "working" }), teamAgent("qa", "qa", { status: "planning" })],
    graph: { tasks: [teamTask("t-1", "gameplay", { status: "running", assignedAgentId: "gameplay", title: "Boss health" })] },
    ...patch,
  }, { status: "running" });

const assignment = { taskId: "t-1", agentId: "gameplay", priority: 3, reason: "ready" };

describe("the team loop", () => {
  it("starts one run per assignment, logs it, and heartbeats only agents whose run is in flight here", async () => {
    const { c, log } = make();
    replies.team_tick = () => [[assignment, assignment], running()];
    replies.run_team_task = () => NO_REPLY;
    await c.step();
    await settle();
    expect(sent("run_team_task").map((f) => f.args.taskId)).toEqual(["t-1"]);
    expect(log).toHaveBeenCalledWith("info", 'Team: Gameplay → "Boss health" (ready)');
    // qa is planning in the view but runs nothing in this UI
    expect(sent("team_heartbeat").map((f) => f.args.agentId)).toEqual(["gameplay"]);
    expect(c.snapshot().runningTasks).toEqual(["p1:t-1"]);
  });

  it("ends a run by refreshing the change sets and stepping again, also with the runner off", async () => {
    const { c, refreshChangesets } = make();
    let ticks = 0;
    replies.team_tick = () => (++ticks === 1 ? [[assignment], running()] : [[], running()]);
    replies.run_team_task = () => NO_REPLY;
    await c.step();
    await settle();
    const frame = sent("run_team_task")[0];
    const events: AgentEvent[] = [
      { type: "started", task: task() },
      { type: "intelligence", intelligence },
      { type: "delta", text: "local " },
      { type: "delta", text: "Boss = {}" },
      { type: "notice", message: "reading 2 files" },
      { type: "fallback", record: { primaryProviderId: "x", primaryError: "", fallbackProviderId: "demo", fallbackModel: "m" } },
      { type: "finished", task: task({ status: "awaiting_approval", error: "gate said no" }), changeset: changeset() },
    ];
    events.forEach((message, index) => shell.push({ t: "channel", channel: channelOf(frame), index, message }));
    shell.push({ t: "result", id: frame.id, ok: true, value: task({ status: "no_changes" }) });
    await settle();
    expect(c.snapshot().consoles.gameplay.map((l) => [l.kind, l.text])).toEqual([
      ["event", 'Task "Boss health" started'],
      ["event", "class 2 · demo-echo (auto) · using 1 memory"],
      ["stream", "local Boss = {}"],
      ["event", "reading 2 files"],
      ["event", "fallback provider used: demo"],
      ["event", 'Task "Boss health" awaiting approval · proposed 1 change(s) (held for integration) · gate said no'],
    ]);
    expect(c.snapshot().runningTasks).toEqual([]);
    expect(refreshChangesets).toHaveBeenCalledTimes(1);
    expect(ticks).toBe(2);
    expect(c.snapshot().runnerOn).toBe(false);
  });

  it("writes a failed run to the agent's console", async () => {
    const { c } = make();
    replies.run_team_task = () => {
      throw { kind: "busy", message: "this team worker is already running" };
    };
    replies.team_tick = () => [[], running()];
    await c.runTask("t-1", "gameplay", "Boss health");
    expect(c.snapshot().consoles.gameplay.map((l) => l.text)).toEqual(["worker error: this team worker is already running"]);
  });

  it("turns the runner off once when the team is integrating, and reports deadlocks and failed ticks", async () => {
    vi.useFakeTimers();
    try {
      const { c, log } = make();
      const done = teamTask("a", "gameplay", { status: "done", changesetIds: ["cs-1"] });
      replies.team_tick = () => [[], teamView({ deadlock: ["a", "b"], graph: { tasks: [done] } }, { status: "integrating" })];
      c.setRunner(true);
      await vi.advanceTimersByTimeAsync(10);
      expect(c.snapshot().runnerOn).toBe(false);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(sent("team_tick")).toHaveLength(1);
      expect(log.mock.calls).toEqual([
        ["info", "Team: every task is done. Prepare the integration to review the final Diff."],
        ["warn", "Team: deadlock detected (2 tasks). Escalate to the Lead or cancel a task."],
      ]);
      replies.team_tick = () => {
        throw { kind: "io", message: "disk full" };
      };
      await c.step();
      expect(log).toHaveBeenLastCalledWith("warn", "Team tick failed: disk full");
    } finally {
      vi.useRealTimers();
    }
  });

  it("ticks every 2.5 seconds while the runner is on, and never two steps at once", async () => {
    vi.useFakeTimers();
    try {
      const { c } = make();
      replies.team_tick = () => NO_REPLY;
      c.setRunner(true);
      await vi.advanceTimersByTimeAsync(0);
      await vi.advanceTimersByTimeAsync(5000);
      expect(sent("team_tick")).toHaveLength(1);
      const frame = sent("team_tick")[0];
      shell.push({ t: "result", id: frame.id, ok: true, value: [[], running()] });
      await vi.advanceTimersByTimeAsync(2500);
      expect(sent("team_tick")).toHaveLength(2);
      c.setRunner(false);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(sent("team_tick")).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("what a team run says", () => {
  afterEach(cleanup);
  const gate = "Quality Gate failed \u2014 scope: outside scope: src/client/Hud.luau";

  it("says its plan, each task that stops with why, and its pause, each once", async () => {
    render(createElement(Announcer));
    const { c } = make();
    let planned = false;
    replies.get_team_state = () => (planned ? running() : teamView());
    replies.plan_team = () => {
      planned = true;
      return task();
    };
    await c.plan("a boss fight");
    // The first read of a team is where it stands, not news.
    expect(said()).toEqual(['Team plan accepted: 1 task. Press "Run team" to start.']);

    // Another task still runs, so the team is not stuck behind the one that stops.
    const stopped = (status: "failed" | "blocked", failure: string | null) => running({
      graph: {
        tasks: [
          teamTask("t-1", "gameplay", { status, failure, title: "Boss health", workspaceScope: ["src/server/Boss.luau"] }),
          teamTask("t-2", "qa", { status: "running", title: "Boss tests" }),
        ],
      },
    });
    replies.team_tick = () => [[], stopped("failed", gate)];
    await c.step();
    await c.step();
    replies.team_tick = () => [[], stopped("blocked", null)];
    await c.step();
    // What another task holds is said by the team's names, never its ids.
    replies.team_tick = () => [[], running({
      graph: { tasks: [...stopped("blocked", null).graph.tasks, teamTask("t-3", "ui", { title: "Boss bar" })] },
    })];
    await c.step();
    replies.team_tick = () => [[], running({
      graph: {
        tasks: [...stopped("blocked", null).graph.tasks, teamTask("t-3", "ui", {
          title: "Boss bar", status: "blocked",
          failure: "Cannot start: src/server/Boss.luau is owned by qa (task t-2). Options: WAIT / REQUEST_CHANGE / REQUEST_OWNERSHIP_TRANSFER",
        })],
      },
      leases: { leases: [{ resource: { kind: "file", id: "src/server/Boss.luau" }, agentId: "qa", taskId: "t-2", acquiredAt: 0, expiresAt: 0, heartbeatAt: 0 }] },
    })];
    await c.step();
    c.setRunner(true);
    c.pause();
    c.pause();
    expect(said()).toEqual([
      'Team plan accepted: 1 task. Press "Run team" to start.',
      '"Boss health" failed: Quorvane\'s checks found that it changed src/client/Hud.luau, outside its files (src/server/Boss.luau)',
      '"Boss health" is blocked.',
      '"Boss bar" is blocked: src/server/Boss.luau is in use by Qa for "Boss tests".',
      "Team paused.",
    ]);
    c.dispose();
  });

  it("says once that a team is stuck behind a failed task, with why and what to do, and again only when that changes", async () => {
    render(createElement(Announcer));
    const { c, log } = make();
    const validity = "Quality Gate failed \u2014 changeset_validity: 0 proposal(s), 0 path(s)";
    const view = (tasks: TeamTask[]) => running({ graph: { tasks } });
    const shop = teamTask("shop", "gameplay", { status: "failed", title: "Shop", failure: validity, workspaceScope: ["src/server/Shop.luau"] });
    const ui = teamTask("ui", "ui", { status: "waiting_dependency", title: "Shop UI", dependencies: ["shop"] });
    const review = teamTask("review", "qa", { status: "planned", title: "Review", dependencies: ["ui"] });
    replies.team_tick = () => [[], view([shop, ui, review])];
    await c.step();
    await c.step();
    const stuck = "The team is stuck: the 2 tasks left wait on what failed or is blocked. "
      + '"Shop" failed: Quorvane\'s checks found that it proposed no change to its files (src/server/Shop.luau). '
      + "Retry it, reassign it to another agent, or cancel it.";
    expect(said()).toEqual([stuck]);
    expect(log).toHaveBeenCalledWith("warn", stuck);
    // The review is cancelled: still stuck, now with one task waiting.
    replies.team_tick = () => [[], view([shop, ui, { ...review, status: "cancelled" }])];
    await c.step();
    // Its failure was said: what to do about it is said again, not why.
    expect(said().at(-1)).toBe("The team is stuck: the task left waits on what failed or is blocked. "
      + "Retry \"Shop\", reassign it to another agent, or cancel it.");
    // Retried, it runs again: nothing more is said.
    replies.team_tick = () => [[], view([{ ...shop, status: "running", failure: null }, ui])];
    await c.step();
    expect(said()).toHaveLength(2);
    // It fails again, and the team is stuck at once: that failure is news, said with why.
    replies.team_tick = () => [[], view([shop, ui])];
    await c.step();
    expect(said().at(-1)).toBe(stuck.replace("the 2 tasks left wait", "the task left waits"));
    c.dispose();
  });

  it("says a task's failure once: the team stuck behind it later says what to do about it, not why again", async () => {
    render(createElement(Announcer));
    const { c, log } = make();
    const reason = "compile error near Coins.luau:4";
    const coins = teamTask("coins", "gameplay", { status: "running", title: "Coins" });
    const hud = teamTask("hud", "ui", { status: "waiting_dependency", title: "Coin HUD", dependencies: ["coins"] });
    const boss = teamTask("boss", "gameplay", { status: "running", title: "Boss" });
    const failed = { ...coins, status: "failed" as const, failure: reason };
    for (const tasks of [[coins, hud, boss], [failed, hud, boss], [failed, hud, { ...boss, status: "done" as const }]]) {
      replies.team_tick = () => [[], running({ graph: { tasks } })];
      await c.step();
    }
    expect(said()).toEqual([
      `"Coins" failed: ${reason}`,
      "The team is stuck: the task left waits on what failed or is blocked. Retry \"Coins\", reassign it to another agent, or cancel it.",
    ]);
    // The activity log, read on its own, keeps why.
    expect(log).toHaveBeenLastCalledWith("warn", "The team is stuck: the task left waits on what failed or is blocked. "
      + `"Coins" failed: ${reason}. Retry it, reassign it to another agent, or cancel it.`);
    c.dispose();
  });
});

describe("the team's end", () => {
  afterEach(cleanup);

  it("does not say every task is done once its last blocked task was cancelled", async () => {
    render(createElement(Announcer));
    const { c, log } = make();
    const tasks = [
      ...Array.from({ length: 7 }, (_, i) => teamTask(`d${i}`, "gameplay", { status: "done", changesetIds: [`cs-${i}`] })),
      teamTask("v", "asset_visual_critic", { status: "cancelled", failure: "No agent of this team can take a 3D Visual Critic task." }),
      teamTask("r", "qa", { status: "cancelled", failure: "a dependency was cancelled" }),
    ];
    replies.team_tick = () => [[], teamView({ graph: { tasks } }, { status: "integrating" })];
    c.setRunner(true);
    await settle();
    const end = "Team: 7 tasks done, 2 cancelled. Prepare the integration to review the final Diff.";
    expect(said()).toEqual([end]);
    expect(log).toHaveBeenCalledWith("info", end);
    expect(log.mock.calls.flat().join(" ")).not.toContain("every task is done");
    c.dispose();
  });
});

describe("a task handed to another agent or model", () => {
  afterEach(cleanup);

  it("retries it with the chosen agent or model and says so by name, and says nothing when refused", async () => {
    render(createElement(Announcer));
    const { c, log } = make();
    replies.retry_team_task = () => running();
    const shop = { id: "shop", title: "Shop" };
    await c.reassignTask(shop, { id: "qa", name: "Qa" });
    await c.retryWithModel(shop, "openai", { id: "gpt-4o", name: "GPT-4o" });
    expect(sent("retry_team_task").map((f) => f.args)).toEqual([
      { projectId: "p1", taskId: "shop", providerId: null, model: null, reassignTo: "qa" },
      { projectId: "p1", taskId: "shop", providerId: "openai", model: "gpt-4o", reassignTo: null },
    ]);
    expect(said()).toEqual(['"Shop" reassigned to Qa.', '"Shop" is retried with GPT-4o.']);
    expect(log).toHaveBeenCalledWith("info", '"Shop" reassigned to Qa.');

    replies.retry_team_task = () => {
      throw { kind: "invalid", message: "QA cannot take a Gameplay task" };
    };
    await expect(c.reassignTask(shop, { id: "qa", name: "Qa" })).rejects.toMatchObject({ message: "QA cannot take a Gameplay task" });
    expect(said()).toHaveLength(2);
  });
});

describe("a task handed back to a team whose loop is off", () => {
  it("runs it at once, whichever way it went back, on a running team alone", async () => {
    const stuck = running({ graph: { tasks: [teamTask("shop", "gameplay", { title: "Shop", status: "ready", assignedAgentId: "qa" })] } });
    const cases: [string, (c: TeamController) => Promise<void>, TeamStateView, boolean][] = [
      ["a reassign", (c) => c.reassignTask({ id: "shop", title: "Shop" }, { id: "qa", name: "Qa" }), stuck, true],
      ["a retry", (c) => c.retryTask({ id: "shop", title: "Shop" }), stuck, true],
      ["a retry with another model", (c) => c.retryWithModel({ id: "shop", title: "Shop" }, "openai", { id: "gpt-4o", name: "GPT-4o" }), stuck, true],
      // A team still being set up, or done, has no loop to run.
      ["a retry before the team runs", (c) => c.retryTask({ id: "shop", title: "Shop" }), teamView({}, { status: "setup" }), false],
    ];
    for (const [what, act, after, runs] of cases) {
      const { c } = make();
      shell.sent.length = 0;
      replies.retry_team_task = () => after;
      replies.team_tick = () => [[], after];
      await act(c);
      await settle();
      expect([what, c.snapshot().runnerOn, sent("team_tick").length > 0]).toEqual([what, runs, runs]);
      c.dispose();
    }
  });
});

describe("a retry and a cancel", () => {
  afterEach(cleanup);

  it("are said once each, politely and by the task's name, before what they bring about", async () => {
    render(createElement(Announcer));
    const { c, log } = make();
    const shop = teamTask("shop", "gameplay", { title: "Shop" });
    const ui = teamTask("ui", "ui", { title: "Shop UI", status: "waiting_dependency", dependencies: ["shop"] });
    // Another task runs, so the team is not stuck behind the blocked one.
    const boss = teamTask("boss", "gameplay", { title: "Boss", status: "running" });
    replies.team_tick = () => [[], running({ graph: { tasks: [{ ...shop, status: "failed" }, ui, boss] } })];
    await c.step();
    replies.retry_team_task = () => running({ graph: { tasks: [{ ...shop, status: "ready" }, ui, boss] } });
    // The retry sets the team going again: its next step finds the task ready.
    replies.team_tick = () => [[], replies.retry_team_task({})];
    await c.retryTask(shop);
    await settle();
    c.setRunner(false);
    // The cancel blocks the task that waited on it, which is said after it.
    replies.cancel_team_task = () =>
      running({ graph: { tasks: [{ ...shop, status: "cancelled" }, { ...ui, status: "blocked", failure: "a dependency was cancelled" }, boss] } });
    await c.cancelTask(shop);
    expect(sent("retry_team_task").map((f) => f.args)).toEqual([{ projectId: "p1", taskId: "shop", providerId: null, model: null, reassignTo: null }]);
    expect(said().slice(-3)).toEqual(['"Shop" will run again.', '"Shop" is cancelled.', '"Shop UI" is blocked: a dependency was cancelled']);
    expect(said().filter((t) => t === '"Shop" will run again.' || t === '"Shop" is cancelled.')).toHaveLength(2);
    expect(log).toHaveBeenCalledWith("info", '"Shop" is cancelled.');
    c.dispose();
  });
});

describe("team actions", () => {
  it("creates the team, then adds each agent in order; a second click meanwhile does nothing", async () => {
    const { c, log } = make();
    replies.get_team_state = () => teamView();
    const agents = [
      { name: "Lead", role: "lead" as const, providerId: "demo", model: "demo-echo" },
      { name: "QA", role: "qa" as const, providerId: "demo", model: "demo-echo" },
    ];
    const first = c.create("Boss team", "team", agents);
    void c.create("Boss team", "team", agents);
    await first;
    expect(shell.sent.map((f) => f.cmd)).toEqual(["create_team", "add_team_agent", "add_team_agent", "get_team_state"]);
    expect(sent("add_team_agent").map((f) => f.args.input.name)).toEqual(["Lead", "QA"]);
    expect(log).toHaveBeenCalledWith("info", 'AI team "Boss team" created (TEAM, 2 agents).');
    expect(c.snapshot().view?.team.name).toBe("Boss team");
  });

  it("plans with the Lead and logs whether the plan was taken", async () => {
    const { c, log } = make();
    let planned = false;
    replies.get_team_state = () =>
      planned ? teamView({ graph: { tasks: [teamTask("a", "gameplay"), teamTask("b", "qa")] } }) : teamView();
    replies.plan_team = () => {
      planned = true;
      return task();
    };
    await c.plan("a boss fight");
    expect(sent("plan_team")[0].args.request).toBe("a boss fight");
    expect(c.snapshot().consoles.lead.map((l) => [l.kind, l.text])).toEqual([["user", "a boss fight"]]);
    expect(log).toHaveBeenCalledWith("info", 'Team plan accepted: 2 tasks. Press "Run team" to start.');
    expect(c.snapshot().planning).toBe(false);

    planned = false;
    replies.get_team_state = () => teamView({ planWarnings: ["cycle", "unknown role"] });
    await c.plan("again");
    expect(log).toHaveBeenLastCalledWith("warn", "Team plan rejected: cycle; unknown role");
    replies.get_team_state = () => teamView();
    await c.plan("again");
    expect(log).toHaveBeenLastCalledWith("warn", "Team plan rejected: no valid <team_plan>");
  });

  it("refuses to plan without a Lead", async () => {
    const { c } = make();
    replies.get_team_state = () => teamView({ agents: [teamAgent("qa", "qa")] });
    await expect(c.plan("x")).rejects.toMatchObject({ message: "Add a Lead agent first." });
    expect(sent("plan_team")).toHaveLength(0);
  });

  it("keeps the view when a refresh fails", async () => {
    const { c, log } = make();
    replies.get_team_state = () => teamView();
    await c.refresh();
    replies.get_team_state = () => {
      throw { kind: "io", message: "gone" };
    };
    expect(await c.refresh()).toBeNull();
    expect(c.snapshot().view?.team.id).toBe("t1");
    expect(log).toHaveBeenCalledWith("warn", "Team state unavailable: gone");
  });

  it("logs a prepared or a blocked integration and keeps its change sets", async () => {
    const { c, log } = make();
    replies.get_team_state = () => teamView();
    replies.prepare_team_integration = () => ({ plan: { status: "prepared", summary: "1 change set", conflicts: [] }, changesets: [changeset({ teamId: "t1" })] });
    await c.prepare();
    expect(log).toHaveBeenCalledWith("info", "Integration prepared: 1 change set. Review the Diff and approve.");
    expect(c.snapshot().integrated.map((cs) => cs.id)).toEqual(["cs-1"]);
    replies.prepare_team_integration = () => ({ plan: { status: "blocked", summary: "", conflicts: ["a.luau: both tasks", "stale b"] }, changesets: [] });
    await c.prepare();
    expect(log).toHaveBeenLastCalledWith("warn", "Integration blocked: a.luau: both tasks; stale b");
  });

  it("offers memory suggestions only once an applied change set completes the team", async () => {
    const { c, log } = make();
    replies.team_memory_suggestions = () => [{ id: "s1", title: "Boss" }];
    replies.memory_suggestions_for_changeset = () => [{ id: "s2", title: "HP" }];
    replies.get_team_state = () => teamView({}, { status: "integrating" });
    await c.afterTeamApplied("cs-1");
    expect(sent("team_memory_suggestions")).toHaveLength(0);
    replies.get_team_state = () => teamView({}, { status: "completed" });
    await c.afterTeamApplied("cs-1");
    expect(c.snapshot().suggestions.map((s) => s.id)).toEqual(["s1", "s2"]);
    expect(log).toHaveBeenCalledWith("info", "2 memory suggestion(s) from the team session — review them in the AI Team tab.");
  });

  it("takes back the suggestions of an integrated change set once it is undone, and no others", async () => {
    const { c } = make();
    replies.team_memory_suggestions = () => [{ id: "team", title: "Boss", sourceReference: "cs-1" }, { id: "asked", title: "Rule", sourceReference: "task-9" }];
    replies.memory_suggestions_for_changeset = () => [{ id: "pattern", title: "HP", sourceReference: "cs-1" }];
    replies.get_team_state = () => teamView({}, { status: "completed" });
    await c.afterTeamApplied("cs-1");
    c.withdrawSuggestions(["cs-other"]);
    expect(c.snapshot().suggestions.map((s) => s.id)).toEqual(["team", "asked", "pattern"]);
    c.withdrawSuggestions(["cs-1"]);
    expect(c.snapshot().suggestions.map((s) => s.id)).toEqual(["asked"]);
  });

  it("cancels with the runner off and dissolves to no team", async () => {
    const { c, log } = make();
    replies.team_tick = () => NO_REPLY;
    replies.cancel_team = () => teamView({}, { status: "cancelled" });
    c.setRunner(true);
    await c.cancelTeam();
    expect(c.snapshot().runnerOn).toBe(false);
    expect(c.snapshot().view?.team.status).toBe("cancelled");
    expect(log).toHaveBeenCalledWith("warn", "AI team cancelled: leases released, nothing written.");
    await c.dissolve();
    expect(sent("delete_team")).toHaveLength(1);
    expect(c.snapshot().view).toBeNull();
  });
});
