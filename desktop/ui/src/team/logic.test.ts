import { describe, expect, it, vi } from "vitest";
import { provider } from "../test/records";
import {
  PRESETS, agentLimit, agentSummaries, appendLine, createBlocker, cut, endSentence, feedEvents, modeKey, pickAgent, presetAgents,
  readMode, readableReply, retriesBlocked, rollUp, shownPanels, gateFailureWords, stuckSentences, stuckTeam, type AgentSummary, type ConsoleLine,
} from "./logic";
import type { TeamStateView, TeamTask, TeamTaskStatus } from "../lib/records";
import { event, teamAgent, teamTask, teamView } from "./testFixtures";

describe("the header's roll-up", () => {
  it("counts blocked and failed tasks apart, each by the word the list says", () => {
    const tasks = ["done", "failed", "failed", "blocked", "running", "ready"].map((status, i) => teamTask(`t${i}`, "gameplay", { status: status as never }));
    expect(rollUp(tasks)).toEqual({ done: 1, total: 6, running: 1, blocked: 1, failed: 2 });
  });
});

describe("a team stuck behind a failed or blocked task", () => {
  const t = (id: string, status: TeamTaskStatus, dependencies: string[] = []) => teamTask(id, "gameplay", { status, dependencies });
  const cases: [string, TeamTask[], string, { on: string[]; waiting: number } | null][] = [
    ["a task waiting on a failed one", [t("a", "failed"), t("b", "planned", ["a"])], "running", { on: ["a"], waiting: 1 }],
    ["a chain behind a blocked one", [t("a", "blocked"), t("b", "waiting_dependency", ["a"]), t("c", "planned", ["b"]), t("d", "done")],
      "running", { on: ["a"], waiting: 2 }],
    ["nothing left but the failed one", [t("a", "done"), t("b", "failed", ["a"]), t("c", "cancelled")], "running", { on: ["b"], waiting: 0 }],
    ["a task that does not wait on it", [t("a", "failed"), t("b", "planned", ["a"]), t("c", "ready")], "running", null],
    ["a task still running", [t("a", "failed"), t("b", "running")], "running", null],
    ["a task whose wait is over", [t("a", "failed"), t("x", "done"), t("b", "planned", ["x"])], "running", null],
    ["a dependency cycle with no failure behind it", [t("a", "failed"), t("b", "planned", ["c"]), t("c", "planned", ["b"])], "running", null],
    ["no failed or blocked task", [t("a", "done"), t("b", "planned", ["a"])], "running", null],
    ["a team that is not running", [t("a", "failed"), t("b", "planned", ["a"])], "cancelled", null],
  ];
  it.each(cases)("%s", (_, tasks, status, want) => {
    const stuck = stuckTeam(teamView({ graph: { tasks } }, { status: status as never }));
    expect(stuck && { on: stuck.on.map((x) => x.id), waiting: stuck.waiting }).toEqual(want);
  });
});

describe("a team whose task waits for the agent chosen for it", () => {
  // The chosen agent works on a task of its own; the one chosen for it waits on that.
  const team = (own: TeamTaskStatus) => teamView({
    agents: [teamAgent("lead", "lead"), teamAgent("gameplay", "gameplay", { status: "working", currentTaskId: "own" })],
    graph: { tasks: [teamTask("own", "gameplay", { status: own }), teamTask("shop", "gameplay", { status: "ready", assignedAgentId: "gameplay" })] },
  }, { status: "running" });
  it.each([["blocked", ["own"]], ["running", null]] as const)("is stuck when that agent's task is %s", (own, on) => {
    const stuck = stuckTeam(team(own));
    expect(stuck && stuck.on.map((t) => t.id)).toEqual(on);
  });
});

describe("a blocked task in a stuck team", () => {
  const blocked = (role: string, failure: string | null) =>
    teamTask("r", role as never, { title: "Review", status: "blocked", failure });
  // What blocks it, then one thing the user can do about it; a record stored
  // with the old way out joined on reads as a new one.
  const cases: [string, string | null, boolean, string][] = [
    ["asset_visual_critic", "No agent of this team can take a 3D Visual Critic task.", true,
      "\"Review\" is blocked: No agent of this team can take a 3D Visual Critic task. Add a 3D Visual Critic agent."],
    ["asset_visual_critic", "No agent of this team can take a 3D Visual Critic task. Add a 3D Visual Critic agent or cancel the task.", true,
      "\"Review\" is blocked: No agent of this team can take a 3D Visual Critic task. Add a 3D Visual Critic agent."],
    ["animation_agent", "No agent of this team can take a Animation Agent task: none that may take it has 5000 tokens of its budget "
      + "left. Raise an agent's token budget, add a Animation Agent agent or cancel the task.", true,
      "\"Review\" is blocked: No agent of this team can take an Animation Agent task: none that may take it has 5000 tokens of its "
      + "budget left. Add an Animation Agent."],
    ["qa", "No agent of this team can take a QA task: it needs an advanced model or better.", false,
      "\"Review\" is blocked: No agent of this team can take a QA task: it needs an advanced model or better. "
      + "Give a stronger model to an agent that may take it."],
    ["qa", "No agent of this team can take a QA task.", false, "\"Review\" is blocked: No agent of this team can take a QA task. Cancel it: the team is full."],
    ["qa", "a dependency was cancelled", true, "\"Review\" is blocked: a dependency was cancelled. Cancel it too."],
    ["qa", "waiting for the art pass", true, "\"Review\" is blocked: waiting for the art pass. Clear what blocks it."],
  ];
  it.each(cases)("%s: %s", (role, failure, room, said) => {
    expect(stuckSentences({ on: [blocked(role, failure)], waiting: 0, room })[1]).toBe(said);
  });

  // The team's names stand for the ids the coordinator wrote, and the way
  // out follows what holds the task now.
  const lease = "Cannot start: src/shop.lua is owned by gameplay (task coins). Options: WAIT / REQUEST_CHANGE / REQUEST_OWNERSHIP_TRANSFER";
  const named: [string, string, Partial<TeamStateView>, string][] = [
    ["a file another task holds", lease, { leases: { leases: [{ resource: { kind: "file", id: "src/shop.lua" }, agentId: "gameplay", taskId: "coins", acquiredAt: 0, expiresAt: 0, heartbeatAt: 0 }] } },
      "\"Review\" is blocked: src/shop.lua is in use by Gameplay for \"Coins\". Transfer ownership to this task."],
    ["a file let go since", lease, {},
      "\"Review\" is blocked: src/shop.lua was in use by Gameplay for \"Coins\" and is free now. Retry it."],
    ["a chosen agent that failed", "The agent chosen for it failed on another task.", {},
      "\"Review\" is blocked: Qa, chosen for it, failed on another task. Retry it, so that any agent may take it."],
    ["a chosen agent that failed on it", "The agent chosen for it failed on it.", {},
      "\"Review\" is blocked: Qa, chosen for it, failed on it. Retry it, so that any agent may take it."],
    ["a chosen agent's budget", "The agent chosen for it has not 40000 tokens of its budget left.", {},
      "\"Review\" is blocked: Qa, chosen for it, has not 40000 tokens of its budget left. Retry it, so that any agent may take it."],
    ["a chosen agent's model", "The agent chosen for it needs an advanced model or better.", {},
      "\"Review\" is blocked: Qa, chosen for it, needs an advanced model or better. Retry it, so that any agent may take it."],
  ];
  it.each(named)("by the team's names: %s", (_, failure, patch, said) => {
    const task = teamTask("r", "qa", { title: "Review", status: "blocked", failure, assignedAgentId: "qa" });
    const view = teamView({ graph: { tasks: [task, teamTask("coins", "gameplay", { title: "Coins", status: "running" })] }, ...patch });
    expect(stuckSentences({ on: [task], waiting: 0, room: true, view })[1]).toBe(said);
    expect(retriesBlocked(task, view)).toBe(!said.endsWith("Transfer ownership to this task."));
  });

  it("counts the tasks left in words that agree with how many", () => {
    expect([1, 2].map((waiting) => stuckSentences({ on: [], waiting, room: true })[0])).toEqual([
      "The team is stuck: the task left waits on what failed or is blocked.",
      "The team is stuck: the 2 tasks left wait on what failed or is blocked.",
    ]);
  });
});

describe("the team's end", () => {
  // The task at `changed` proposed a change set (-1: none did).
  const tasks = (changed: number, ...statuses: TeamTaskStatus[]) =>
    statuses.map((status, i) => teamTask(`t${i}`, "gameplay", { status, changesetIds: i === changed ? ["cs-1"] : [] }));
  const cases: [number, TeamTaskStatus[], string][] = [
    [1, ["done", "done"], "Team: every task is done. Prepare the integration to review the final Diff."],
    [0, ["done", "done", "done", "cancelled", "cancelled"], "Team: 3 tasks done, 2 cancelled. Prepare the integration to review the final Diff."],
    [0, ["done", "cancelled"], "Team: 1 task done, 1 cancelled. Prepare the integration to review the final Diff."],
    [0, ["cancelled", "cancelled"], "Team: every task was cancelled, so there is nothing to integrate."],
    [-1, ["done", "done"], "Team: every task is done. No task produced a change, so there is nothing to integrate."],
    [-1, ["done", "cancelled", "cancelled", "cancelled", "cancelled"],
      "Team: 1 task done, 4 cancelled. No task produced a change, so there is nothing to integrate."],
    // What a cancelled task proposed is not integrated.
    [1, ["done", "cancelled"], "Team: 1 task done, 1 cancelled. No task produced a change, so there is nothing to integrate."],
  ];
  it.each(cases)("%i %j", (changed, statuses, said) => expect(endSentence(tasks(changed, ...statuses))).toBe(said));
});

describe("a Quality Gate failure in a user's words", () => {
  const failed = (failure: string | null) => teamTask("a", "gameplay", { status: "failed", failure, workspaceScope: ["src/Shop.luau", "src/Ui.luau"] });
  const g = (checks: string) => `Quality Gate failed \u2014 ${checks}`;
  const cases: [string | null, string | null][] = [
    [g("changeset_validity: 0 proposal(s), 0 path(s)"),
      "Quorvane's checks found that it proposed no change to its files (src/Shop.luau, src/Ui.luau)"],
    [g("changeset_validity: syntax error near end; unbalanced end"),
      "Quorvane's checks found that its proposal has errors: syntax error near end; unbalanced end"],
    [g("scope: outside scope: src/Other.luau; ownership: no lease for: src/Other.luau"),
      "Quorvane's checks found that it changed src/Other.luau, outside its files (src/Shop.luau, src/Ui.luau); it changed src/Other.luau, which it had not reserved"],
    [g("contract_active:Coins: contract is Draft; contract_provides:Shop: missing symbols: Buy, Sell"),
      "Quorvane's checks found that it uses the contract Coins, which is not active yet (draft); its code lacks Buy, Sell, which the contract Shop promises"],
    [g("contract_active:Bank: unknown contract; review_verdict: reviewer reported a failure or gave no verdict"),
      "Quorvane's checks found that it uses the contract Bank, which the team does not have; the reviewer did not pass it"],
    [g("duplicate_systems: also changed by: src/Shop.luau (task b)"),
      "Quorvane's checks found that another task changed the same files: src/Shop.luau (task b)"],
    ["compile error", null],
    [null, null],
  ];
  it.each(cases)("%s", (failure, said) => expect(gateFailureWords(failed(failure))).toBe(said));
});

describe("agent summaries", () => {
  it("counts an agent's tasks by assignment, last agent or role, without a board row", () => {
    const view = teamView({
      graph: {
        tasks: [
          teamTask("a", "gameplay", { status: "done", lastAgentId: "gameplay" }),
          teamTask("b", "qa", { assignedAgentId: "gameplay" }),
          teamTask("c", "gameplay"),
          teamTask("d", "qa", { assignedAgentId: "qa", lastAgentId: "gameplay" }),
        ],
      },
      timeline: [event("task_created", { agentId: "gameplay", at: "2026-01-01T00:00:01Z" }), event("x", { agentId: "gameplay", at: "2026-01-01T00:00:09Z" })],
    });
    const s = agentSummaries(view, [provider({ id: "demo", displayName: "Demo" })]).find((x) => x.id === "gameplay")!;
    expect(s.tasks.map((t) => t.id)).toEqual(["a", "b", "c"]);
    expect([s.doneCount, s.totalCount, s.currentTask, s.remaining, s.provider, s.lastUpdate]).toEqual([1, 3, null, [], "Demo", "2026-01-01T00:00:09Z"]);
    expect(s.taskPreview).toBe("1/3 done");
  });

  it("takes the board row's counts and current task, and marks paused, busy and problem agents", () => {
    const view = teamView({
      agents: [
        teamAgent("lead", "lead", { status: "working" }),
        teamAgent("gameplay", "gameplay", { status: "working", paused: true }),
        teamAgent("qa", "qa", { status: "idle", failure: "model refused" }),
      ],
      board: [{
        agentId: "lead", name: "Lead", role: "lead", providerId: "demo", model: "m", status: "working", currentTask: "Plan the boss fight arena and its phases",
        currentTaskId: "a", doneCount: 4, remaining: ["x"], failure: null, paused: false, tokensUsed: 0, tokenBudget: 0, mayTake: ["lead"],
      }],
    });
    const [lead, gameplay, qa] = agentSummaries(view, []);
    expect([lead.doneCount, lead.totalCount, lead.busy, lead.taskPreview]).toEqual([4, 4, true, "Plan the boss fight arena and its pha… 4/4"]);
    expect([gameplay.statusLabel, gameplay.tone, gameplay.busy, gameplay.taskPreview]).toEqual(["Paused", "neutral", false, "Paused"]);
    expect([qa.problem, qa.taskPreview, qa.provider]).toEqual([true, "model refused", "demo"]);
  });

  it("says an agent's failure in the words of its task's failure", () => {
    const validity = "Quality Gate failed \u2014 changeset_validity: 0 proposal(s), 0 path(s)";
    const view = teamView({
      agents: [teamAgent("gameplay", "gameplay", { status: "failed", failure: validity })],
      graph: { tasks: [teamTask("shop", "gameplay", { status: "failed", lastAgentId: "gameplay", failure: validity, workspaceScope: ["src/Shop.luau"] })] },
    });
    expect(agentSummaries(view, [])[0].failure).toBe("Quorvane's checks found that it proposed no change to its files (src/Shop.luau)");
  });

  it.each([
    [{ status: "done" as const }, [], "Done"],
    [{ status: "done" as const }, [teamTask("a", "qa", { status: "done" })], "All 1 done"],
    [{ status: "blocked" as const }, [], "Blocked"],
    [{ status: "waiting" as const }, [], "Waiting on a dependency"],
    [{ status: "idle" as const }, [], "Idle"],
  ])("previews %j with tasks %j as %s", (patch, tasks, preview) => {
    const view = teamView({ agents: [teamAgent("qa", "qa", patch)], graph: { tasks } });
    expect(agentSummaries(view, [])[0].taskPreview).toBe(preview);
  });

  it("cuts trimmed text to n - 1 characters and an ellipsis", () => {
    expect(cut("  abc  ", 3)).toBe("abc");
    expect(cut("abcd", 3)).toBe("ab…");
  });
});

describe("the feed", () => {
  it("keeps the newest 40 known kinds, newest first, with the gate's verdict as its tone", () => {
    const timeline = [
      event("agent_assigned"),
      event("quality_gate", { message: "Quality Gate Fail (3 check(s))" }),
      event("quality_gate", { message: "Quality Gate PassWithWarnings (3 check(s))" }),
      event("quality_gate", { message: "Quality Gate Pass (3 check(s))" }),
      event("task_stopped"), event("lease_conflict"), event("merge_prepared"), event("budget_exhausted"),
    ];
    expect(feedEvents(timeline).map((e) => [e.kind, e.tone])).toEqual([
      ["budget_exhausted", "warning"], ["merge_prepared", "success"], ["lease_conflict", "warning"], ["task_stopped", "warning"],
      ["quality_gate", "success"], ["quality_gate", "warning"], ["quality_gate", "error"],
    ]);
    const many = Array.from({ length: 50 }, (_, i) => event("task_created", { message: String(i) }));
    const feed = feedEvents(many);
    expect(feed).toHaveLength(40);
    expect([feed[0].message, feed[39].message]).toEqual(["49", "10"]);
  });
});

describe("consoles", () => {
  it("joins consecutive stream text and keeps at most 401 lines", () => {
    let lines: ConsoleLine[] = [];
    lines = appendLine(lines, "stream", "a");
    lines = appendLine(lines, "stream", "b");
    lines = appendLine(lines, "event", "e");
    lines = appendLine(lines, "stream", "c");
    expect(lines.map((l) => l.text)).toEqual(["ab", "e", "c"]);
    for (let i = 0; i < 500; i++) lines = appendLine(lines, "event", String(i));
    expect(lines).toHaveLength(401);
    expect(lines[400].text).toBe("499");
  });
});

describe("workspace mode and panels", () => {
  it.each([["split", "split"], ["overview", "overview"], ["grid", "focus"], [null, "focus"]])("stored %s reads as %s", (stored, mode) => {
    if (stored === null) localStorage.removeItem(modeKey("p9"));
    else localStorage.setItem(modeKey("p9"), stored);
    expect(readMode("p9")).toBe(mode);
  });

  const s = (id: string, patch: Partial<AgentSummary> = {}) => ({ id, problem: false, busy: false, ...patch }) as AgentSummary;
  it("fills free panels with problem agents, then busy ones, then the rest", () => {
    const all = [s("a"), s("b", { busy: true }), s("c", { problem: true })];
    expect(shownPanels("split", [], all)).toEqual(["c", "b"]);
    expect(shownPanels("split", ["a", "gone"], all)).toEqual(["a", "c"]);
    expect(shownPanels("focus", ["b", "a"], all)).toEqual(["b"]);
  });

  it("picks an agent: first in split mode, the only one otherwise, and overview switches to focus", () => {
    expect(pickAgent("split", ["a", "b"], "c")).toEqual({ mode: "split", picked: ["c", "a"] });
    expect(pickAgent("split", ["a", "b"], "b")).toEqual({ mode: "split", picked: ["a", "b"] });
    expect(pickAgent("overview", ["a"], "c")).toEqual({ mode: "focus", picked: ["c"] });
  });
});

describe("setup", () => {
  it("gives preset agents the first connected provider that needs a key, else demo", () => {
    const demo = provider({ id: "demo", displayName: "Demo", models: [{ id: "demo-echo", displayName: "", description: "", isDefault: false }] });
    const off = provider({ id: "openai", displayName: "OpenAI", requiresApiKey: true, connected: false });
    const on = provider({
      id: "anthropic", displayName: "Anthropic", requiresApiKey: true, connected: true,
      models: [{ id: "a", displayName: "", description: "", isDefault: false }, { id: "b", displayName: "", description: "", isDefault: true }],
    });
    expect(presetAgents(PRESETS[0], [demo, off]).map((a) => [a.name, a.role, a.providerId, a.model])).toEqual([
      ["Lead", "lead", "demo", "demo-echo"], ["Gameplay", "gameplay", "demo", "demo-echo"], ["QA", "qa", "demo", "demo-echo"],
    ]);
    expect(presetAgents(PRESETS[1], [demo, off, on]).map((a) => `${a.providerId}/${a.model}`)).toEqual(Array(6).fill("anthropic/b"));
  });

  it("needs two agents with a Lead, and limits the list by mode and settings", () => {
    const a = (role: "lead" | "qa") => ({ name: role, role, providerId: "demo", model: "m" });
    expect(createBlocker([a("lead")])).toBe("A team needs a Lead agent");
    expect(createBlocker([a("qa"), a("qa")])).toBe("A team needs a Lead agent");
    expect(createBlocker([a("lead"), a("qa")])).toBeNull();
    expect([agentLimit("team", null), agentLimit("studio", undefined), agentLimit("studio", 4), agentLimit("team", 8)]).toEqual([3, 6, 4, 3]);
  });
});

describe("a reply in the console", () => {
  const lead = [
    "<plan>", "1. Define the BossState contract first.", "2. Build against it.", "</plan>",
    "<team_plan>",
    '<task id="1" title="Define BossState Contract" role="architecture" deps="" complexity="2" contract="BossState">Public API.</task>',
    '<task id="2" title="QA validation" role="qa" deps="1" complexity="1"></task>',
    "</team_plan>", "",
  ].join("\n");
  const cases: [string, string, string][] = [
    ["the Lead's plan and team plan", lead, [
      "1. Define the BossState contract first.", "2. Build against it.", "Team plan:",
      "1. Define BossState Contract (Architecture): Public API.", "2. QA validation (QA)",
    ].join("\n")],
    ["a handoff", "Done.\n<handoff>\nsummary: UI built.\n  - risk: none\n</handoff>", "Done.\nHandoff:\nsummary: UI built.\n- risk: none"],
    ["a message to the team", '<team_message type="request_api" to="team" priority="3">Which event fires?</team_message>', "Message to the team (REQUEST_API): Which event fires?"],
    ["a message to an agent", '<team_message type="BLOCKED_BY" to="ui">Waiting for the contract.</team_message>', "Message to ui (BLOCKED_BY): Waiting for the contract."],
    ["a block still streaming", "<plan>\n1. Add a", "<plan>\n1. Add a"],
    ["plain text", "Nothing tagged here.", "Nothing tagged here."],
  ];
  it.each(cases)("reads %s as the chat shows it", (_name, text, shown) => {
    expect(readableReply(text)).toBe(shown);
  });
});

describe("the feed's messages in English", () => {
  it("come out as the backend wrote them", async () => {
    const { feedText } = await import("./logic");
    for (const m of [
      "Task \"Coin pickup\" added", "\"Shop\" done · handoff created · 2 dependent task(s) notified",
      "\"Shop\" stopped after 2 retries: compile error", "Quality Gate pass (12 check(s))", "Started \"Shop\" · owns src/a.lua",
      "Contract BossState v1 proposed", "BossState blocks 3 tasks: scheduled first", "PREPARE: 3 task(s) · ready for your review",
      "Quality Gate Fail (7 check(s))",
      "\"Shop\" failed (Quality Gate failed \u2014 scope: outside scope: src/a.lua; contract_provides:BossState: missing symbols: x); automatic retry 1/2",
    ]) expect(feedText(m)).toBe(m);
  });

  it("keep the Quality Gate's failure and check names as the coordinator wrote them", async () => {
    const { failureText, gateCheckLabel } = await import("./logic");
    const failure = "Quality Gate failed \u2014 changeset_validity: a; b; protected_feature:Coins: touches protected feature Coins; contracts  re-checked";
    expect(failureText(failure)).toBe(failure);
    expect(["changeset_validity", "contract_active:BossState", "someday_check"].map(gateCheckLabel)).toEqual(
      ["changeset_validity", "contract_active:BossState", "someday_check"]);
  });
});

describe("a run a kill interrupted", () => {
  const taskRun = "The run of \"Shop\" was interrupted when Quorvane closed";
  const plan = "The Lead's plan was interrupted when Quorvane closed: plan again.";
  it("is on the feed as a warning", async () => {
    const { feedTone, feedText } = await import("./logic");
    const at = "2026-01-01T10:00:00.000Z";
    expect(feedTone({ id: "e1", at, kind: "run_interrupted", agentId: "a1", taskId: "t1", message: taskRun })).toBe("warning");
    expect(feedText(taskRun)).toBe(taskRun);
  });

  it("is said in French", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const { feedText } = await import("./logic");
      expect(feedText(taskRun)).toBe("L'exécution de « Shop » a été interrompue à la fermeture de Quorvane");
      expect(feedText(plan)).toBe("Le plan du Lead a été interrompu à la fermeture de Quorvane : relance la planification.");
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
      vi.resetModules();
    }
  });
});
