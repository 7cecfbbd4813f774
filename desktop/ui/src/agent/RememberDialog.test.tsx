import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { changeset, proposingRun, task } from "../test/agentRun";
import { noPermissions, provider } from "../test/records";
import { AgentChatView } from "./AgentChatView";
import { RememberDialog, rememberFromTurn, summaryFromPlan, titleFromPrompt, type RememberInitial } from "./RememberDialog";
import type { Agent, ChatTurn } from "./types";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  shell = fakeShell();
  replies = {};
  shell.answer((cmd, args) => (replies[cmd] ? replies[cmd](args) : null));
});
afterEach(cleanup);

const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);
const initial: RememberInitial = {
  title: "Coin Pickup", summary: "Add a module", category: "decision", scope: "project", tags: ["mobile", "npc"],
  sourceReference: "cs-1",
};
const saved = (patch: object = {}) => ({ id: "m1", scope: "project", title: "Coin Pickup", ...patch });

function open(settings: unknown = { memory: { crossProjectMemory: false } }) {
  const onSaved = vi.fn();
  const onClose = vi.fn();
  render(<RememberDialog projectId="p1" settings={settings as any} initial={initial} onSaved={onSaved} onClose={onClose} />);
  const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
  const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
  return { onSaved, onClose, field, button };
}

describe("initial values from a turn", () => {
  it.each([
    ["Add a coin pickup system with a leaderstats counter", "Coin Pickup System"],
    ["please make the new double-jump power for mobile", "Double-jump Power"],
    ["Create sprint stamina bar meter now", "Sprint Stamina Bar Meter"],
    ["add the", "Feature"],
    ["  ", "Feature"],
    ["Build écran d'accueil", "Écran D Accueil"],
    ["implement NPC patrol using waypoints", "NPC Patrol"],
  ])("titles %j as %j", (prompt, title) => {
    expect(titleFromPrompt(prompt)).toBe(title);
  });

  it.each([
    ["1. Add a module\n2. Wire it", "Add a module"],
    ["\n  \n2) Keep coins on the server  ", "Keep coins on the server"],
    ["3.\n- Then this", "- Then this"],
    [null, ""],
  ])("summarises plan %j as %j", (plan, summary) => {
    expect(summaryFromPlan(plan)).toBe(summary);
  });

  it("cuts the summary to 600 characters and takes the change set, else the task, as the source", () => {
    expect(Array.from(summaryFromPlan("é".repeat(700)))).toHaveLength(600);
    const turn = { prompt: "Add coins", task: task({ plan: "1. Coins" }), changeset: changeset() } as ChatTurn;
    expect(rememberFromTurn(turn)).toEqual({
      title: "Coins", summary: "Coins", category: "decision", scope: "project", tags: [], sourceReference: "cs-1",
    });
    expect(rememberFromTurn({ ...turn, changeset: null }).sourceReference).toBe("task-1");
    expect(rememberFromTurn({ ...turn, changeset: null, task: null }).sourceReference).toBeNull();
  });
});

describe("the dialog", () => {
  it("keeps the cross-project choice off until the setting is on", () => {
    const cases: [unknown, boolean][] = [
      [{ memory: { crossProjectMemory: false } }, true],
      [null, true],
      [{ memory: { crossProjectMemory: true } }, false],
    ];
    for (const [settings, disabled] of cases) {
      open(settings);
      const across = screen.getAllByRole("radio")[1] as HTMLInputElement;
      expect(across.disabled).toBe(disabled);
      expect(screen.queryByText(/Enable Cross-Project Memory in Settings → AI → Advanced options first\./) !== null).toBe(disabled);
      cleanup();
    }
  });

  it("saves the trimmed fields with the fixed source and hands the memory back", async () => {
    replies.save_memory = () => saved({ scope: "user" });
    const d = open({ memory: { crossProjectMemory: true } });
    expect(d.field("Tags (comma separated)").value).toBe("mobile, npc");
    fireEvent.change(d.field("Title"), { target: { value: "  Coins  " } });
    fireEvent.change(d.field("Tags (comma separated)"), { target: { value: " UI, , boss ," } });
    fireEvent.change(d.field("Category"), { target: { value: "known_issue" } });
    expect(d.button("Save to project memory")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("radio")[1]);
    fireEvent.click(d.button("Save across projects"));
    await act(flush);
    expect(sent("save_memory")[0].args).toEqual({
      input: {
        scope: "user", projectId: "p1", category: "known_issue", title: "Coins", summary: "Add a module", details: null,
        tags: ["UI", "boss"], sourceType: "user", sourceReference: "cs-1", userPinned: false, eligibleForAiContext: true,
        reusable: null,
      },
    });
    expect(d.onSaved).toHaveBeenCalledWith(saved({ scope: "user" }));
  });

  it("disables saving while a field is blank or a save runs, and cancels from the backdrop", async () => {
    replies.save_memory = () => NO_REPLY;
    const d = open();
    fireEvent.change(d.field("Summary"), { target: { value: "   " } });
    expect(d.button("Save to project memory").disabled).toBe(true);
    fireEvent.change(d.field("Summary"), { target: { value: "Kept" } });
    fireEvent.click(d.button("Save to project memory"));
    await act(flush);
    expect(d.button("Save to project memory").disabled).toBe(true);
    expect(d.button("Cancel").disabled).toBe(true);
    fireEvent.mouseDown(document.querySelector(".backdrop")!);
    expect(d.onClose).not.toHaveBeenCalled();
    cleanup();

    const again = open();
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(again.onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector(".backdrop")!);
    expect(again.onClose).toHaveBeenCalledTimes(1);
  });

  it("shows a refusal in its banner and stays open", async () => {
    replies.save_memory = () => {
      throw { kind: "invalid", message: "this text looks like it contains an API key or token; memory never stores credentials" };
    };
    const d = open();
    fireEvent.click(d.button("Save to project memory"));
    await act(flush);
    expect(screen.getByRole("alert").textContent).toContain("memory never stores credentials");
    expect(d.onSaved).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("from the agent chat", () => {
  const agent: Agent = {
    id: "a1", projectId: "p1", name: "Builder", providerId: "demo", model: "demo-echo", instructions: "",
    permissions: noPermissions, mode: "plan", createdAt: "", updatedAt: "",
  };
  const demo = provider({ id: "demo", displayName: "Offline demo (no AI)", requiresApiKey: false, models: [], connected: false });

  it("opens from a finished turn, saves and logs where the memory went", async () => {
    replies.run_agent_task = () => NO_REPLY;
    replies.save_memory = (args) => saved({ title: args.input.title });
    const log = vi.fn();
    render(<AgentChatView project={{ id: "p1", name: "Moon Pizza" }} agent={agent} providers={[demo]} settings={{}} log={log} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Prompt" }), { target: { value: "Add a coin pickup" } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Prompt" }), { key: "Enter", ctrlKey: true });
    await act(flush);
    const ch = Number(String(sent("run_agent_task")[0].args.onEvent).split(":")[1]);
    act(() => proposingRun().forEach((message, index) => shell.push({ t: "channel", channel: ch, index, message })));

    const link = screen.getByRole("button", { name: "Remember…" });
    expect(link.title).toBe("Save a concise memory from this answer");
    fireEvent.click(link);
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("Coin Pickup");
    expect((screen.getByLabelText("Summary") as HTMLInputElement).value).toBe("Add a module");
    fireEvent.click(screen.getByRole("button", { name: "Save to project memory" }));
    await act(flush);
    expect(sent("save_memory")[0].args.input.sourceReference).toBe("cs-1");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(log).toHaveBeenCalledWith("info", "Saved to project memory: Coin Pickup");
  });
});
