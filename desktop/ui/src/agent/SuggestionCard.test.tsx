import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { changeset, suggestion, task } from "../test/agentRun";
import { noPermissions, provider } from "../test/records";
import { AgentChatView } from "./AgentChatView";
import { editedSuggestion } from "./SuggestionCard";
import type { Agent, MemorySuggestion } from "./types";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  shell = fakeShell();
  replies = { run_agent_task: () => NO_REPLY };
  shell.answer((cmd, args) => (replies[cmd] ? replies[cmd](args) : null));
});
afterEach(cleanup);

const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);
const agent: Agent = {
  id: "a1", projectId: "p1", name: "Builder", providerId: "demo", model: "demo-echo", instructions: "",
  permissions: noPermissions, mode: "plan", createdAt: "", updatedAt: "",
};
const demo = provider({ id: "demo", displayName: "Offline demo (no AI)", requiresApiKey: false, models: [], connected: false });
const blueprintUpdate = suggestion({
  id: "sug-2", kind: "blueprint_update", category: "architecture_pattern", title: "Blueprint: Systems → Inventory System",
  summary: "Added the inventory", sourceReference: "cs-1",
  reason: "A validated feature can be recorded in the Blueprint (Systems and Roadmap → Completed).",
  blueprint: { section: "systems", key: "Inventory System", text: "Added the inventory Scripts: a.luau.", roadmapCompleted: true },
});

/** A finished run whose task carries the suggestion. */
async function chatWith(s: MemorySuggestion) {
  const log = vi.fn();
  render(<AgentChatView project={{ id: "p1", name: "Moon Pizza" }} agent={agent} providers={[demo]} settings={{}} log={log} />);
  fireEvent.change(screen.getByRole("textbox", { name: "Prompt" }), { target: { value: "Please remember that we never use wait()" } });
  fireEvent.keyDown(screen.getByRole("textbox", { name: "Prompt" }), { key: "Enter", ctrlKey: true });
  await act(flush);
  const ch = Number(String(sent("run_agent_task").at(-1)!.args.onEvent).split(":")[1]);
  const events = [
    { type: "started", task: task() },
    { type: "finished", task: task({ status: "no_changes", memorySuggestion: s }), changeset: s.blueprint ? changeset() : null },
  ];
  act(() => events.forEach((message, index) => shell.push({ t: "channel", channel: ch, index, message })));
  return log;
}

describe("memory suggestion cards", () => {
  it("shows a remember request, saves it as edited and logs where it went", async () => {
    replies.accept_memory_suggestion = (args) => ({ id: "m1", title: args.suggestion.title });
    const log = await chatWith(suggestion());
    expect(screen.getByText("SAVE TO PROJECT MEMORY?")).toBeTruthy();
    expect(screen.getByText("Project rule")).toBeTruthy();
    expect(screen.getByText("Remember request")).toBeTruthy();
    expect(screen.getByText("You asked Quorvane to remember this.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    const title = screen.getByLabelText("Title") as HTMLInputElement;
    expect(title.maxLength).toBe(120);
    fireEvent.change(title, { target: { value: "No wait()" } });
    fireEvent.change(screen.getByLabelText("Text"), { target: { value: " " } });
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Text"), { target: { value: "Use task.wait() instead" } });
    fireEvent.click(save);
    await act(flush);
    expect(sent("accept_memory_suggestion")[0].args.suggestion).toMatchObject({ title: "No wait()", summary: "Use task.wait() instead" });
    expect(log).toHaveBeenCalledWith("info", "Saved to project memory: No wait()");
    expect(screen.queryByText("SAVE TO PROJECT MEMORY?")).toBeNull();
  });

  it("shows a blueprint update under its section and key, and a failed save keeps the card", async () => {
    replies.accept_memory_suggestion = () => {
      throw { kind: "invalid", message: "nope" };
    };
    const log = await chatWith(blueprintUpdate);
    expect(screen.getByText("UPDATE THE BLUEPRINT?")).toBeTruthy();
    expect(screen.getByText("systems → Inventory System")).toBeTruthy();
    expect(screen.getByText("Added the inventory Scripts: a.luau.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(flush);
    expect(log).toHaveBeenCalledWith("error", "Could not save: nope");
    expect(screen.getByText("UPDATE THE BLUEPRINT?")).toBeTruthy();
  });

  it("mutes the kind, takes the saved settings and says so; ignoring only removes the card", async () => {
    replies.mute_memory_suggestion = () => ({ memory: { mutedSuggestions: ["explicit_remember"] } });
    const log = await chatWith(suggestion());
    const mute = screen.getByRole("button", { name: "Don't suggest this type again" });
    // The kind by its label, never its stored name.
    expect(mute.title).toBe("Stop suggesting: Remember request");
    fireEvent.click(mute);
    await act(flush);
    expect(sent("mute_memory_suggestion")[0].args).toEqual({ kind: "explicit_remember" });
    expect(log).toHaveBeenCalledWith(
      "info", "Quorvane will not suggest \"explicit remember\" memories again (Settings → AI → Advanced options).",
    );
    expect(screen.queryByText("SAVE TO PROJECT MEMORY?")).toBeNull();
    cleanup();
    await chatWith(suggestion());
    fireEvent.click(screen.getByRole("button", { name: "Ignore" }));
    expect(screen.queryByText("SAVE TO PROJECT MEMORY?")).toBeNull();
    expect(sent("accept_memory_suggestion")).toEqual([]);
  });

  it("puts the edited text back where it came from", () => {
    expect(editedSuggestion(suggestion(), "T", "S")).toMatchObject({ title: "T", summary: "S" });
    expect(editedSuggestion(blueprintUpdate, "T", "S")).toMatchObject({ title: "T", summary: "Added the inventory", blueprint: { text: "S" } });
  });
});
