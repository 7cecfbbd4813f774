import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { fakeShell, flush, type FakeShell } from "../test/fakeWire";
import type { GuideFileChange } from "./guideChanges";
import { projectTrust, useAgentWindows } from "./windows";

const tools = [
  { id: "claude-code", name: "Claude Code", installed: true, installHint: "", canResume: true },
  { id: "codex", name: "Codex", installed: true, installHint: "", canResume: true },
  { id: "gemini", name: "Gemini CLI", installed: false, installHint: "Install Gemini CLI first.", canResume: false },
];

describe("the AI windows of a workspace", () => {
  let shell: FakeShell;
  let settings: any;
  let writes: GuideFileChange[];
  const toast = vi.fn();
  beforeEach(() => {
    localStorage.clear();
    toast.mockReset();
    settings = { aiNoticeAccepted: false, aiAutonomous: false };
    writes = [];
    shell = fakeShell();
    shell.answer((cmd, args) => {
      if (cmd === "agent_guide_changes") return writes;
      if (cmd === "get_settings") return settings;
      if (cmd === "update_settings") return args.settings;
      if (cmd === "update_agent_tools")
        return [
          { toolId: "claude-code", before: "2.0.1", after: "2.0.2", updated: true, error: null },
          { toolId: "codex", before: "0.46.0", after: "0.46.0", updated: false, error: "exit 1" },
        ];
      return null;
    });
  });
  afterEach(cleanup);

  const hook = (tab: any = "windows") =>
    renderHook((p: { settings: any; tab: any }) =>
      useAgentWindows({
        projectId: "p1", tools, settings: p.settings, setSettings: (s) => (settings = s),
        tab: p.tab, setTab: () => {}, toast,
      }), { initialProps: { settings, tab } });

  it.each([
    [[{ toolId: "codex", sessionId: "s1" }], "1 AI window reopened on its conversation."],
    [[{ toolId: "codex", sessionId: "s1" }, { toolId: "claude-code", sessionId: "s2" }], "2 AI window(s) reopened on their conversations."],
  ])("reopens %j after a crash and says how many", (restore, said) => {
    renderHook(() => useAgentWindows({
      projectId: "p1", tools, settings, setSettings: () => {}, restore: restore as never, tab: "windows", setTab: () => {}, toast,
    }));
    expect(toast).toHaveBeenCalledWith("Picked up where you left off", said, "success");
  });

  it("asks for the notice, then once per project about the folder, and remembers the answer", async () => {
    const h = hook();
    act(() => h.result.current.open({ toolId: "codex", firstMessage: "hi" }));
    expect(h.result.current.waiting).toEqual({ toolId: "codex", firstMessage: "hi" });
    await act(() => h.result.current.acceptNotice(true));
    expect(shell.sent.find((f) => f.cmd === "update_settings").args.settings).toMatchObject({ aiNoticeAccepted: true, aiAutonomous: true });
    expect(h.result.current.trustAsked).toEqual({ toolId: "codex", firstMessage: "hi" });
    expect(h.result.current.windows).toEqual([]);
    act(() => h.result.current.answerTrust(false));
    expect(projectTrust("p1")).toBe(false);
    expect(h.result.current.windows).toMatchObject([{ toolId: "codex", firstMessage: "hi", trustProject: false, status: "starting" }]);
    h.rerender({ settings, tab: "windows" });
    act(() => h.result.current.open({ toolId: "claude-code" }));
    expect(h.result.current.trustAsked).toBeNull();
    expect(h.result.current.windows[1]).toMatchObject({ toolId: "claude-code", trustProject: false });
    expect(h.result.current.windows[1].sessionId).toMatch(/^[0-9a-f-]{36}$/);
    // A tool that is not installed fails at once, without a question.
    localStorage.clear();
    act(() => h.result.current.open({ toolId: "gemini" }));
    expect(h.result.current.trustAsked).toBeNull();
    expect(h.result.current.windows[2]).toMatchObject({ status: "failed", message: "Install Gemini CLI first." });
  });

  it("asks the folder's trust inside the first notice, so that one answer opens the first window", async () => {
    const h = hook();
    act(() => h.result.current.open({ toolId: "codex" }));
    expect(h.result.current.noticeAsksTrust).toBe(true);
    await act(() => h.result.current.acceptNotice(false, true));
    expect(h.result.current.trustAsked).toBeNull();
    expect(projectTrust("p1")).toBe(true);
    expect(h.result.current.windows).toMatchObject([{ toolId: "codex", trustProject: true }]);
    // A project already answered, or a tool not installed, asks nothing of the folder.
    h.rerender({ settings: { aiNoticeAccepted: false }, tab: "windows" });
    act(() => h.result.current.open({ toolId: "claude-code" }));
    expect(h.result.current.noticeAsksTrust).toBe(false);
    localStorage.clear();
    act(() => h.result.current.open({ toolId: "gemini" }));
    expect(h.result.current.noticeAsksTrust).toBe(false);
  });

  it("names what the first window writes before it opens, and says once a later change to a file git tracks", async () => {
    const claude: GuideFileChange = { path: "CLAUDE.md", change: "block_added", tracked: true };
    writes = [claude, { path: "AGENTS.md", change: "created", tracked: false }];
    const h = hook();
    act(() => h.result.current.open({ toolId: "codex" }));
    // The notice waits for the list, so that it opens naming every file.
    expect(h.result.current.guide).toBeUndefined();
    await act(flush);
    expect(h.result.current.guide).toEqual(writes);
    await act(() => h.result.current.acceptNotice(false, false));
    await act(() => h.result.current.windows[0].before!);
    expect(toast).not.toHaveBeenCalled();

    // A later window changing CLAUDE.md again says nothing: the notice named it.
    h.rerender({ settings, tab: "windows" });
    writes = [{ ...claude, change: "block_updated" }, { path: "GEMINI.md", change: "block_updated", tracked: true }];
    act(() => h.result.current.open({ toolId: "claude-code" }));
    await act(() => h.result.current.windows[1].before!);
    expect(toast.mock.calls).toEqual([
      ["Quorvane changes a file git tracks", "GEMINI.md: its guide block is brought up to date, and the rest stays as it is.", "info"],
    ]);
    act(() => h.result.current.open({ toolId: "claude-code" }));
    await act(() => h.result.current.windows[2].before!);
    expect(toast).toHaveBeenCalledTimes(1);
    // A tool that is not installed writes nothing, so says nothing.
    localStorage.removeItem("quorvane.guideTold.p1");
    act(() => h.result.current.open({ toolId: "gemini" }));
    expect(h.result.current.windows[3].before).toBeUndefined();
  });

  it("updates the tools only when asked, and marks the updated tool's windows", async () => {
    localStorage.setItem("quorvane.agentTrust.p1", "yes");
    settings = { aiNoticeAccepted: true };
    const h = hook();
    await act(flush);
    expect(shell.sent.some((f) => f.cmd === "update_agent_tools")).toBe(false);
    act(() => h.result.current.open({ toolId: "claude-code" }));
    act(() => h.result.current.open({ toolId: "codex" }));
    expect(h.result.current.windows.map((w) => w.trustProject)).toEqual([true, true]);
    await act(() => h.result.current.updateTools());
    expect(h.result.current.windows.map((w) => !!w.refreshPending)).toEqual([true, false]);
    expect(toast).toHaveBeenCalledWith("Claude Code updated to 2.0.2", "Its windows switch to the new version when their current task ends.", "info");
    expect(toast).toHaveBeenCalledWith("Codex could not be updated", "exit 1", "error");
  });

  it("asks the desktop for attention when a window finishes out of sight, and only then", async () => {
    localStorage.setItem("quorvane.agentTrust.p1", "yes");
    settings = { aiNoticeAccepted: true };
    const attention = () => shell.sent.filter((f) => f.cmd === "plugin:window|request_user_attention");
    const h = hook("windows");
    act(() => h.result.current.open({ toolId: "codex" }));
    const key = h.result.current.windows[0].key;
    act(() => h.result.current.finished(key));
    await act(flush);
    expect(attention()).toEqual([]);
    expect(toast).not.toHaveBeenCalled();

    h.rerender({ settings, tab: "chat" });
    act(() => h.result.current.finished(key));
    await act(flush);
    expect(toast).toHaveBeenCalledWith("Codex #1 has finished", "Its answer is waiting in AI windows.", "info");
    expect(attention().map((f) => f.args)).toEqual([{ value: 2 }]);
  });
});
