import { describe, expect, it } from "vitest";
import { changeset, proposingRun, suggestion as memorySuggestion, task } from "../test/agentRun";
import { addSuggestions, addTurn, dropSuggestion, contextPlan, MAX_TURNS, newTurn, reduceEvent, turnStatusLabel, type LogEntry } from "./turns";
import type { ChangeSetStatus } from "../lib/records";
import type { AgentEvent, ChatTurn, ContextNeed } from "./types";

const names = (id: string) => ({ demo: "Offline demo (no AI)", anthropic: "Anthropic" })[id] ?? id;
const fresh = () => newTurn("Add a coin pickup", ["src/a.luau"], false, "t1", "2026-01-01T00:00:00.000Z");

function run(events: AgentEvent[], start: ChatTurn = fresh()) {
  let turn = start;
  const logs: LogEntry[] = [];
  const proposed: unknown[] = [];
  for (const e of events) {
    const r = reduceEvent(turn, e, names);
    turn = r.turn;
    logs.push(...r.logs);
    if (r.changeset) proposed.push(r.changeset);
  }
  return { turn, logs, proposed };
}

describe("a run's events reduced into its turn", () => {
  it("follows a proposing run from start to finish, logging as it goes", () => {
    const { turn, logs, proposed } = run(proposingRun());
    expect(turn.status).toBe("awaiting_approval");
    expect(turn.task?.plan).toBe("1. Add a module");
    expect(turn.stream).toBe("<plan>1. Add a module</plan>");
    expect(turn.context?.treeCount).toBe(4);
    expect(turn.intelligence?.profile.classNumber).toBe(2);
    expect(turn.changeset?.id).toBe("cs-1");
    expect(proposed).toHaveLength(1);
    expect(logs).toEqual([
      { level: "info", message: "Context: 1 files, 120 bytes, 4 paths" },
      { level: "warn", message: "Context skipped big.luau: does not fit in the context budget" },
      { level: "info", message: "Roblox Studio selection shared (40 bytes)" },
      { level: "info", message: "Task class 2 (Moderate) · model demo-echo (AUTO) · ~900 tokens" },
      { level: "info", message: "Using 1 memory: Coins are server-side" },
      { level: "info", message: "ChangeSet proposed: 1 file. Review and approve to apply." },
      { level: "warn", message: "src/x.luau looks odd" },
    ]);
  });

  it("keeps the streamed text in event order and empties it on a fallback", () => {
    const { turn, logs } = run([
      { type: "status", status: "generating" },
      { type: "delta", text: "from the primary" },
      { type: "fallback", record: { primaryProviderId: "anthropic", primaryError: "timed out", fallbackProviderId: "demo", fallbackModel: "demo-echo" } },
      { type: "delta", text: "A" },
      { type: "notice", message: "provider says hi" },
      { type: "delta", text: "B" },
    ]);
    expect(turn.stream).toBe("AB");
    expect(turn.notices).toEqual(["provider says hi"]);
    expect(turn.fallback?.fallbackProviderId).toBe("demo");
    expect(logs.map((l) => l.message)).toEqual([
      "Primary provider failed: Anthropic (timed out)",
      "Fallback provider used: Offline demo (no AI) · demo-echo",
      "provider says hi",
    ]);
  });

  const endings: [string, AgentEvent, string, string | null, LogEntry][] = [
    ["no changes", { type: "finished", task: task({ status: "no_changes" }), changeset: null }, "No changes", null,
      { level: "info", message: "The agent finished without proposing changes." }],
    ["a failure", { type: "finished", task: task({ status: "failed", error: "HTTP 500 from the provider" }), changeset: null }, "Failed",
      "HTTP 500 from the provider", { level: "error", message: "Task failed: HTTP 500 from the provider" }],
    ["a failure without text", { type: "finished", task: task({ status: "failed" }), changeset: null }, "Failed", null,
      { level: "error", message: "Task failed: unknown error" }],
    ["a cancellation", { type: "finished", task: task({ status: "cancelled" }), changeset: null }, "Cancelled", null,
      { level: "warn", message: "Task cancelled." }],
    ["a request for context",
      { type: "finished", task: task({ status: "needs_context", contextRequests: [{ kind: "file", value: "a", reason: null, allowed: true, resolvedPaths: ["a"], note: null }] }), changeset: null },
      "Needs more context", null, { level: "info", message: "The agent asked for more context (1 request). Review it in the chat." }],
  ];
  it.each(endings)("finishes on %s", (_, finished, label, error, log) => {
    const { turn, logs } = run([{ type: "started", task: task() }, finished]);
    expect(turnStatusLabel(turn)).toBe(label);
    expect(turn.error).toBe(error);
    expect(turn.changeset).toBeNull();
    expect(logs).toEqual([log]);
  });

  it("shows a decided change set's state instead of Awaiting approval", () => {
    const { turn } = run(proposingRun());
    const cases: [ChangeSetStatus, string][] = [["proposed", "Awaiting approval"], ["applied", "Applied"], ["reverted", "Undone"], ["failed", "Apply failed"]];
    for (const [status, label] of cases) expect(turnStatusLabel({ ...turn, changeset: changeset({ status }) })).toBe(label);
  });

  it("says a run's outcome in plain words, with a real plural", () => {
    const file = changeset().changes[0];
    const need = { kind: "file", path: "src/a.luau", reason: "" } as unknown as ContextNeed;
    const cases: [string, AgentEvent, string][] = [
      ["one change", { type: "finished", task: task({ status: "awaiting_approval" }), changeset: changeset({ changes: [file] }) }, "Ready for review: 1 change."],
      ["three changes", { type: "finished", task: task({ status: "awaiting_approval" }), changeset: changeset({ changes: [file, file, file] }) },
        "Ready for review: 3 changes."],
      ["one request", { type: "finished", task: task({ status: "needs_context", contextRequests: [need] }), changeset: null },
        "The agent asks for one more file or piece of context. Review its request in the chat."],
      ["two requests", { type: "finished", task: task({ status: "needs_context", contextRequests: [need, need] }), changeset: null },
        "The agent asks for more context: 2 requests. Review them in the chat."],
    ];
    for (const [what, event, said] of cases) expect(reduceEvent(fresh(), event, names).said, what).toBe(said);
  });

  it("keeps the task's memory suggestion and ignores usage", () => {
    const suggestion = memorySuggestion({ id: "s1", title: "Coins", sourceReference: null });
    const before = fresh();
    expect(reduceEvent(before, { type: "usage", usage: { inputTokens: 1, outputTokens: 1, cacheReadInputTokens: 1 } }, names).turn).toBe(before);
    const { turn } = run([{ type: "finished", task: task({ status: "no_changes", memorySuggestion: suggestion }), changeset: null }]);
    expect(turn.suggestions).toEqual([suggestion]);
  });
});

it("keeps the newest 100 turns", () => {
  let turns: ChatTurn[] = [];
  for (let i = 0; i < MAX_TURNS + 1; i++) turns = addTurn(turns, newTurn(`p${i}`, [], false, `t${i}`, ""));
  expect(turns).toHaveLength(100);
  expect(turns[0].prompt).toBe("p1");
});

describe("the context request button", () => {
  const need = (kind: ContextNeed["kind"], value: string, allowed = true, resolvedPaths: string[] = []): ContextNeed =>
    ({ kind, value, reason: null, allowed, resolvedPaths, note: null });
  const cases: [string, ContextNeed[], boolean, string, boolean][] = [
    ["one file", [need("file", "a.luau", true, ["a.luau"])], false, "Share 1 file and rerun", false],
    ["a search and the same file twice", [need("search", "coins", true, ["a.luau", "b.luau"]), need("file", "a.luau", true, ["a.luau"])], false, "Share 2 files and rerun", false],
    ["refused requests only", [need("file", "secret.env", false)], false, "Nothing to share", false],
    ["hierarchy and selection", [need("studio", "hierarchy"), need("studio", "selection")], false, "Inspect hierarchy, Share selection and rerun", true],
    ["related scripts, known", [need("studio", "related_scripts")], true, "Read & share related scripts and rerun", true],
    ["related scripts, unknown", [need("studio", "related_scripts"), need("file", "a", true, ["a"])], false, "Read selected sources, Share 1 file and rerun", true],
  ];
  it.each(cases)("%s", (_, requests, related, label, studio) => {
    const plan = contextPlan(requests, related);
    expect(plan.label).toBe(label);
    expect(plan.studio).toBe(studio);
  });
});

describe("memory suggestions after an apply", () => {
  const s1 = memorySuggestion({ id: "s1", kind: "successful_pattern", sourceReference: "cs1" });
  const remember = memorySuggestion({ id: "r1", sourceReference: "t1" });

  it("replace the ones the turn holding the change set had for it, and keep the others", () => {
    const held = { ...fresh(), changeset: { id: "cs1" } as ChatTurn["changeset"], suggestions: [remember] };
    const other = { ...fresh(), localId: "t2" };
    const once = addSuggestions([held, other], "cs1", [s1]);
    const twice = addSuggestions(once, "cs1", [{ ...s1, id: "s2" }, { ...s1, id: "s3" }]);
    expect(twice.map((t) => t.suggestions.map((s) => s.id))).toEqual([["r1", "s2", "s3"], []]);
    expect(addSuggestions(twice, "cs1", [])).toBe(twice);
  });

  it("go to no turn about something else, and leave one by one", () => {
    const unrelated = [fresh(), { ...fresh(), localId: "t2" }];
    expect(addSuggestions(unrelated, "elsewhere", [s1])).toBe(unrelated);
    const turns = addSuggestions([fresh(), { ...fresh(), localId: "t2", changeset: { id: "cs1" } as ChatTurn["changeset"] }], "cs1", [s1]);
    expect(turns.map((t) => t.suggestions.length)).toEqual([0, 1]);
    expect(dropSuggestion(turns, "t2", "s1")[1].suggestions).toEqual([]);
  });
});
