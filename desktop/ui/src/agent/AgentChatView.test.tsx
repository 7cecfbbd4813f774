import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { changeset, proposingRun, suggestion, task } from "../test/agentRun";
import { ChatController } from ".";
import { AgentChatView } from "./AgentChatView";
import { Announcer } from "../lib/announce";
import { noPermissions, provider } from "../test/records";
import type { Agent, AgentEvent, ProviderEntry } from "./types";

const project = { id: "p1", name: "Moon Pizza", engine: "rojo", target: "pc" };
const agent: Agent = {
  id: "a1", projectId: "p1", name: "Builder", providerId: "demo", model: "demo-echo", instructions: "", permissions: noPermissions, mode: "plan",
  createdAt: "", updatedAt: "",
};
const demo: ProviderEntry = provider({ id: "demo", displayName: "Offline demo (no AI)", requiresApiKey: false, models: [], connected: false });
const anthropic: ProviderEntry = provider({
  id: "anthropic", displayName: "Anthropic", requiresApiKey: true, connected: false,
  models: [{ id: "claude-opus-5", displayName: "Claude", description: "", isDefault: true }],
});

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  shell = fakeShell();
  replies = {};
  shell.answer((cmd, args) => (replies[cmd] ? replies[cmd](args) : null));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// What a screen reader reads out as it changes.
const LIVE = '[aria-live]:not([aria-live="off"]), [role=status]:not([aria-live="off"]), [role=log]:not([aria-live="off"]), [role=alert]';
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);
const channelOf = (frame: any) => Number(String(frame.args.onEvent).split(":")[1]);
function deliver(frame: any, events: AgentEvent[], order = events.map((_, i) => i)) {
  const ch = channelOf(frame);
  act(() => {
    for (const i of order) shell.push({ t: "channel", channel: ch, index: i, message: events[i] });
  });
}

function mount(extra: Partial<Parameters<typeof AgentChatView>[0]> = {}) {
  const log = vi.fn();
  const view = render(<AgentChatView project={project} agent={agent} providers={[demo, anthropic]} settings={{}} log={log} {...extra} />);
  const box = () => screen.getByRole("textbox", { name: "Prompt" }) as HTMLTextAreaElement;
  const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
  return { ...view, log, box, type };
}

describe("an agent whose provider is not connected", () => {
  const onAnthropic: Agent = { ...agent, providerId: "anthropic", model: "claude-opus-5" };
  const offline = provider({ id: "demo", displayName: "Offline demo (no AI)", connected: true,
    models: [{ id: "demo-echo", displayName: "Demo echo", description: "", isDefault: true }] });
  const account = (id: string, installed: boolean, connected = false) => provider({
    id, displayName: id === "codex" ? "ChatGPT account" : "Claude account", requiresApiKey: true, connected,
    accountLogin: true, toolInstalled: installed, models: [{ id: "sonnet", displayName: "Claude Sonnet", description: "", isDefault: true }],
  });

  it("offers the command-line agents installed here and the offline demo, each kept only once chosen and said", async () => {
    render(<Announcer />);
    const said = () => [...document.querySelectorAll("[data-announcer] p")].map((l) => l.textContent);
    const onProvidersChange = vi.fn();
    replies.update_agent = (args) => ({ ...onAnthropic, providerId: args.input.providerId, model: args.input.model });
    replies.connect_provider_account = () => account("claude-code", true, true);
    replies.list_providers = () => [offline, anthropic, account("claude-code", true, true), account("codex", false)];
    mount({ agent: onAnthropic, providers: [offline, anthropic, account("claude-code", true), account("codex", false)], onProvidersChange });
    expect(screen.getByText("Anthropic is not connected.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Use Codex" })).toBeNull();
    expect(sent("update_agent")).toEqual([]);

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Try the offline demo" }));
      await flush();
    });
    expect(sent("update_agent").map((f) => [f.args.input.providerId, f.args.input.model])).toEqual([["demo", "demo-echo"]]);
    expect(sent("connect_provider_account")).toEqual([]);
    expect(said()).toContain("Builder uses Offline demo (no AI) now.");
    cleanup();

    render(<Announcer />);
    mount({ agent: onAnthropic, providers: [offline, anthropic, account("claude-code", true), account("codex", false)], onProvidersChange });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Use Claude Code" }));
      await flush();
    });
    // Its account is linked first (the tool's own sign-in when it needs one), then the agent uses it.
    await vi.waitFor(() => expect(said()).toContain("Builder uses Claude Code now."), { timeout: 10_000 });
    expect(sent("connect_provider_account").map((f) => f.args.providerId)).toEqual(["claude-code"]);
    expect(sent("update_agent").map((f) => f.args.input.providerId)).toEqual(["demo", "claude-code"]);
    expect(onProvidersChange).toHaveBeenCalledWith(expect.arrayContaining([expect.objectContaining({ id: "claude-code", connected: true })]));
    expect(sent("update_settings")).toEqual([]);
  });
});

describe("sending a prompt", () => {
  it("is possible only with a prompt, a loaded agent and a usable provider", async () => {
    const cases: [string, Partial<Parameters<typeof AgentChatView>[0]>, string, boolean][] = [
      ["a blank prompt", {}, "   ", false],
      ["no agent yet", { agent: null }, "Add coins", false],
      ["a provider without its key", { agent: { ...agent, providerId: "anthropic" } }, "Add coins", false],
      ["everything in place", {}, "Add coins", true],
    ];
    for (const [, props, text, enabled] of cases) {
      const v = mount(props);
      v.type(text);
      expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(!enabled);
      v.unmount();
    }
  });

  it("streams the run into a turn, in index order, and opens the proposed change set", async () => {
    replies.run_agent_task = () => NO_REPLY;
    const opened = vi.fn();
    const onChangeset = vi.fn();
    const v = mount({ pinned: ["src/a.luau"], onOpenChangeset: opened, onChangeset });
    v.type("  Add a coin pickup  ");
    fireEvent.keyDown(v.box(), { key: "Enter", ctrlKey: true });
    await act(flush);
    const [frame] = sent("run_agent_task");
    expect(frame.args).toMatchObject({
      projectId: "p1", prompt: "Add a coin pickup", pinnedPaths: ["src/a.luau"], continueFromTaskId: null,
      shareStudioSelection: false, shareStudioHierarchy: false, shareStudioSource: false, modelOverride: null, excludedMemoryIds: [],
    });
    expect(v.box().value).toBe("");
    expect(sent("clear_composer_draft")).toHaveLength(1);
    expect(v.log).toHaveBeenCalledWith("info", "Prompt sent to Builder (demo-echo)");

    const events = proposingRun();
    // the shell may deliver out of order; the turn sees them in index order
    deliver(frame, events.slice(0, 7), [0, 2, 1, 3, 6, 4, 5]);
    expect(screen.getByText("Planning")).toBeTruthy();
    expect(screen.getByText(/<plan>1\. Add a module<\/plan>/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    // The offline demo runs here: what its prompt holds is shared with no one.
    expect(screen.getByText("Given to the offline demo, which sends nothing anywhere: 1 file, 120 B + 4 file paths + Roblox Studio selection")).toBeTruthy();

    deliver(frame, events, [7, 8]);
    expect(document.querySelector(".turn-status-label")?.textContent).toBe("Awaiting approval");
    expect(screen.getByText("1. Add a module")).toBeTruthy();
    expect(screen.getByText("src/shared/CoinPickup.luau")).toBeTruthy();
    expect(onChangeset).toHaveBeenCalledWith(changeset());
    fireEvent.click(screen.getByRole("button", { name: "Review changes" }));
    expect(opened).toHaveBeenCalledWith(changeset());
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();
  });

  it("reads none of the streamed reply out, and says the proposal once the run ends", async () => {
    replies.run_agent_task = () => NO_REPLY;
    const v = mount();
    render(<Announcer />);
    v.type("Add a coin pickup");
    fireEvent.keyDown(v.box(), { key: "Enter", ctrlKey: true });
    await act(flush);
    const [frame] = sent("run_agent_task");
    const events = proposingRun();
    const live = () => [...document.querySelectorAll(LIVE)].map((r) => r.textContent ?? "");
    deliver(frame, events.slice(0, 7));
    expect(screen.getByText(/<plan>1\. Add a module<\/plan>/)).toBeTruthy();
    expect(live().filter((t) => t.includes("<plan>"))).toEqual([]);
    expect(live().join("")).not.toContain("Ready for review");

    deliver(frame, events, [7, 8]);
    expect(document.querySelector("[data-announcer]")?.textContent).toBe("Ready for review: 1 change.");
    expect(live().filter((t) => t.includes("<plan>"))).toEqual([]);
  });

  it("marks the turn failed with the command's error, translated through the error helpers", async () => {
    const cases: [unknown, string][] = [
      [{ kind: "busy", message: "The agent is already working on a task for this project." }, "The agent is already working on a task for this project."],
      ["socket closed", "socket closed"],
    ];
    for (const [error, text] of cases) {
      replies.run_agent_task = () => {
        throw error;
      };
      const v = mount();
      v.type("Add coins");
      fireEvent.click(screen.getByRole("button", { name: "Send" }));
      await act(flush);
      await act(flush);
      expect(screen.getByText("Failed")).toBeTruthy();
      expect(screen.getByRole("alert").textContent).toBe(text);
      expect(v.log).toHaveBeenCalledWith("error", text);
      v.unmount();
    }
  });

  it("stops through cancel_agent_task and lets the run's own finish end the turn", async () => {
    replies.run_agent_task = () => NO_REPLY;
    replies.cancel_agent_task = () => {
      throw { kind: "internal", message: "ignored" };
    };
    const v = mount();
    v.type("Add coins");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await act(flush);
    const [frame] = sent("run_agent_task");
    deliver(frame, [{ type: "started", task: task() }, { type: "status", status: "generating" }]);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await act(flush);
    expect(sent("cancel_agent_task")[0].args).toEqual({ projectId: "p1" });
    expect(screen.getByText("Planning")).toBeTruthy();
    act(() => shell.push({ t: "channel", channel: channelOf(frame), index: 2, message: { type: "finished", task: task({ status: "cancelled" }), changeset: null } }));
    expect(screen.getByText("Cancelled")).toBeTruthy();
    expect(v.log).toHaveBeenCalledWith("warn", "Task cancelled.");
  });
});

describe("the composer", () => {
  it("sends on Ctrl+Enter, and on Enter alone only in simple mode and not while composing", async () => {
    replies.run_agent_task = () => NO_REPLY;
    const cases: [boolean, object, boolean][] = [
      [false, { ctrlKey: true }, true],
      [false, { metaKey: true }, true],
      [false, {}, false],
      [true, {}, true],
      [true, { shiftKey: true }, false],
      [true, { isComposing: true }, false],
    ];
    for (const [simple, keys, sends] of cases) {
      shell.sent.length = 0;
      const v = mount({ simple });
      v.type("Add coins");
      fireEvent.keyDown(v.box(), { key: "Enter", ...keys });
      await act(flush);
      expect([simple, keys, sent("run_agent_task").length]).toEqual([simple, keys, sends ? 1 : 0]);
      v.unmount();
    }
  });

  it("keeps the unsent prompt as the project's draft, once typing pauses", async () => {
    vi.useFakeTimers();
    const v = mount({ initialDraft: "Kept from last time" });
    expect(v.box().value).toBe("Kept from last time");
    v.type("Add co");
    v.type("Add coins");
    await act(() => vi.advanceTimersByTimeAsync(800));
    expect(sent("save_composer_draft").map((f) => f.args)).toEqual([{ projectId: "p1", text: "Add coins" }]);
  });

  it("marks the model used now as more or weaker than the task needs, beside that model only", async () => {
    vi.useFakeTimers();
    const opus = { providerId: "anthropic", modelId: "claude-opus-5" };
    const haiku = { providerId: "anthropic", modelId: "claude-haiku-5" };
    const cases: [string, object, string][] = [
      ["more than needed", { overkill: true }, "claude-opus-5 (more than needed) · Opus is more than this needs."],
      ["weaker than needed", { underpowered: true }, "claude-opus-5 (weaker than needed) · Opus is more than this needs."],
      ["a fit", {}, "Opus is more than this needs."],
      ["the named candidate", { overkill: true, candidates: [{ model: opus, displayName: "Claude Opus", isCurrent: true }] },
        "Claude Opus (more than needed) · Opus is more than this needs."],
      ["auto on the same model", { overkill: true, selection: "auto", effective: opus }, "AUTO will use claude-opus-5 (more than needed)"],
      ["auto on another model", { overkill: true, selection: "auto", effective: haiku }, "AUTO will use claude-haiku-5"],
    ];
    for (const [name, c, shown] of cases) {
      const { selection = "default", effective = opus, ...flags } = c as { selection?: string; effective?: object };
      replies.analyze_agent_task = () => ({
        profile: { classNumber: 1, classLabel: "Quick edit" }, budget: {}, memoriesUsed: [], intentUsed: [], rulesUsed: [],
        selection, effectiveModel: effective,
        recommendation: {
          current: opus, overkill: false, underpowered: false, reason: "Opus is more than this needs.", candidates: [], ...flags,
        },
      });
      const v = mount();
      v.type("Rename the shop");
      await act(() => vi.advanceTimersByTimeAsync(600));
      const line = document.querySelector(".analysis-line")?.textContent ?? "";
      expect([name, line.replace(/^Class 1Quick edit/, "")]).toEqual([name, shown]);
      v.unmount();
    }
  });

  it("turns a pasted image into its saved path at the caret, or logs why it could not", async () => {
    const paste = (box: HTMLTextAreaElement) =>
      fireEvent.paste(box, {
        clipboardData: { items: [{ kind: "file", type: "image/png", getAsFile: () => new File([new Uint8Array([137, 80, 78, 71])], "a.png") }] },
      });
    replies.save_pasted_image = () => "/tmp/quorvane-pasted/pasted-0123456789ab.png";
    const v = mount();
    v.type("Look at  please");
    v.box().setSelectionRange(8, 8);
    paste(v.box());
    await act(flush);
    await act(flush);
    expect(sent("save_pasted_image")[0].body).toBe("iVBORw==");
    expect(v.box().value).toBe("Look at /tmp/quorvane-pasted/pasted-0123456789ab.png  please");

    replies.save_pasted_image = () => {
      throw { kind: "invalid", message: "This image is too large to paste (25 MB at most)." };
    };
    paste(v.box());
    await act(flush);
    await act(flush);
    expect(v.log).toHaveBeenCalledWith("error", "Could not paste this image: This image is too large to paste (25 MB at most).");
  });
});

describe("the controller", () => {
  function controller() {
    const log = vi.fn();
    const c = new ChatController({ projectId: "p1", log, wait: () => Promise.resolve() });
    c.configure({ agent, providers: [demo], settings: {} });
    return { c, log };
  }

  it("switches the share flags off and hands over the model override for one run only", async () => {
    replies.run_agent_task = () => task({ status: "no_changes" });
    const { c } = controller();
    c.setShare("source", true);
    c.setModelOverride({ providerId: "demo", modelId: "demo-echo" });
    c.setPrompt("Add coins");
    await c.sendComposer();
    expect(sent("run_agent_task")[0].args).toMatchObject({ shareStudioSource: true, modelOverride: { providerId: "demo", modelId: "demo-echo" } });
    expect(c.snapshot().share).toEqual({ selection: false, hierarchy: false, source: false });
    expect(c.snapshot().modelOverride).toBeNull();
    c.dispose();
  });

  it("analyses after 500 ms of quiet, never under 3 characters, and keeps only the latest answer", async () => {
    vi.useFakeTimers();
    replies.analyze_agent_task = () => NO_REPLY;
    const { c } = controller();
    c.setPrompt("Ad");
    await vi.advanceTimersByTimeAsync(600);
    expect(sent("analyze_agent_task")).toHaveLength(0);
    c.setPrompt("Add");
    await vi.advanceTimersByTimeAsync(400);
    c.setPrompt("Add coins");
    await vi.advanceTimersByTimeAsync(499);
    expect(sent("analyze_agent_task")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    c.setPrompt("Add coins now");
    await vi.advanceTimersByTimeAsync(500);
    const frames = sent("analyze_agent_task");
    expect(frames.map((f) => f.args.prompt)).toEqual(["Add coins", "Add coins now"]);
    const answer = (frame: any, classNumber: number) =>
      shell.push({ t: "result", id: frame.id, ok: true, value: { profile: { classNumber }, recommendation: {}, budget: {}, memoriesUsed: [], intentUsed: [], rulesUsed: [] } });
    answer(frames[1], 3);
    answer(frames[0], 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(c.snapshot().analysis?.profile.classNumber).toBe(3);
    c.dispose();
  });

  it("ends a turn from the command's reply when its finished event never came", async () => {
    replies.run_agent_task = () => task({ status: "no_changes" });
    const { c, log } = controller();
    c.setPrompt("Add coins");
    await c.sendComposer();
    expect(c.snapshot().turns[0].status).toBe("no_changes");
    expect(c.snapshot().running).toBe(false);
    expect(log).toHaveBeenCalledWith("info", "The agent finished without proposing changes.");
    c.dispose();
  });

  it("gives the suggestions of a change set no turn holds a turn of their own, after a conversation about something else", async () => {
    replies.run_agent_task = () => task({ status: "no_changes" });
    replies.list_tasks = () => [{ id: "t-9", prompt: "Add coins to the shop" }];
    const { c } = controller();
    c.setPrompt("Tell me about the map");
    await c.sendComposer();
    await c.addSuggestions(changeset({ id: "cs-9", taskId: "t-9", status: "applied" }), [suggestion({ id: "s-9", sourceReference: "cs-9" })]);
    const turns = c.snapshot().turns;
    expect(turns.map((t) => [t.prompt, t.changeset?.id ?? null, t.suggestions.map((s) => s.id)])).toEqual([
      ["Tell me about the map", null, []],
      ["Add coins to the shop", "cs-9", ["s-9"]],
    ]);
    expect(c.snapshot().reveal).toBe("cs-9");
    c.dispose();
  });

  it("asks for Studio before sharing what the agent wanted from it", async () => {
    replies.run_agent_task = () => NO_REPLY;
    const { c, log } = controller();
    c.setPrompt("Fix the shop");
    void c.sendComposer();
    await flush();
    const [frame] = sent("run_agent_task");
    const needs = task({
      status: "needs_context",
      contextRequests: [{ kind: "studio", value: "related_scripts", reason: null, allowed: true, resolvedPaths: [], note: null }],
    });
    shell.push({ t: "channel", channel: channelOf(frame), index: 0, message: { type: "finished", task: needs, changeset: null } });
    const turn = c.snapshot().turns[0];

    await c.approveContext(turn.localId);
    expect(log).toHaveBeenCalledWith("error", "Connect Roblox Studio to share the requested Studio context.");

    const item = (i: number) => ({ name: `S${i}`, className: "Script", path: `game.S${i}` });
    c.configure({
      bridge: {
        state: "connected", selection: { items: [item(1), item(2)], total: 2 }, hierarchyNodeCount: null, hierarchyCapturedAt: null,
        source: [], related: [3, 4, 5, 6].map(item),
      },
    });
    await c.approveContext(turn.localId);
    expect(log).toHaveBeenCalledWith("error", "At most 5 scripts can be read per task. Untick some related scripts.");
    expect(sent("request_studio_select")).toHaveLength(0);
    expect(sent("run_agent_task")).toHaveLength(1);
    c.dispose();
  });

  it("continues a turn that asked for files as a follow-up of its task", async () => {
    replies.run_agent_task = () => NO_REPLY;
    const { c, log } = controller();
    c.setPrompt("Fix the shop");
    void c.sendComposer();
    await flush();
    const needs = task({
      status: "needs_context",
      contextRequests: [{ kind: "file", value: "src/Shop.luau", reason: "the shop", allowed: true, resolvedPaths: ["src/Shop.luau"], note: null }],
    });
    shell.push({ t: "channel", channel: channelOf(sent("run_agent_task")[0]), index: 0, message: { type: "finished", task: needs, changeset: null } });
    void c.approveContext(c.snapshot().turns[0].localId);
    await flush();
    expect(log).toHaveBeenCalledWith("info", "Extra context approved. Running the follow-up round.");
    expect(sent("run_agent_task")[1].args).toMatchObject({ prompt: "Fix the shop", continueFromTaskId: "task-1" });
    const [first, second] = c.snapshot().turns;
    expect(first.status).toBe("context_provided");
    expect(second.followUp).toBe(true);
    c.dispose();
  });
});

describe("a decision on a turn's change set", () => {
  // Where each call of scrollIntoView was made, as "the card's head" or the element's class.
  function watchScrolls() {
    const seen: string[] = [];
    // jsdom draws nothing and has no scrollIntoView of its own.
    Element.prototype.scrollIntoView ??= () => {};
    const spy = vi.spyOn(Element.prototype, "scrollIntoView").mockImplementation(function (this: Element, o?: boolean | ScrollIntoViewOptions) {
      const block = typeof o === "object" ? o.block : o;
      seen.push(`${this.closest(".turn") && this.matches(".changeset-head") ? "the card's head" : this.className} (${block})`);
    });
    return { seen, restore: () => spy.mockRestore() };
  }

  it("brings the card's status into view where the chat is, and only there", async () => {
    replies.run_agent_task = () => NO_REPLY;
    const c = new ChatController({ projectId: "p1", wait: () => Promise.resolve() });
    c.configure({ agent, providers: [demo], settings: {} });
    c.setPrompt("Add a coin pickup");
    void c.sendComposer();
    await flush();
    const events = proposingRun();
    deliver(sent("run_agent_task")[0], events);
    const scrolls = watchScrolls();
    try {
      // Applied and undone while the chat is shown (the palette's undo): each time, the card's head.
      const v = mount({ controller: c });
      for (const status of ["applied", "reverted"] as const) {
        act(() => c.mergeChangeset(changeset({ status })));
        expect(scrolls.seen.splice(0), status).toEqual(["the card's head (nearest)"]);
      }
      expect(document.querySelector(".changeset-head .badge")?.textContent).toBe("Undone");
      // The same state again moves nothing.
      act(() => c.mergeChangeset(changeset({ status: "reverted" })));
      expect(scrolls.seen).toEqual([]);
      v.unmount();

      // Decided in Review while the chat is not shown: the chat opened later follows the conversation.
      act(() => c.mergeChangeset(changeset({ status: "rejected" })));
      mount({ controller: c }).unmount();
      expect(scrolls.seen).toEqual([]);

      // An apply whose memory suggestions bring the chat: its card's head, once.
      void c.addSuggestions(changeset({ status: "applied" }), [suggestion({ sourceReference: "cs-1" })]);
      mount({ controller: c });
      expect(scrolls.seen).toEqual(["the card's head (nearest)"]);
      expect(c.snapshot().reveal).toBeNull();
    } finally {
      scrolls.restore();
      c.dispose();
    }
  });
});
