import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { changeset, task } from "../test/agentRun";
import type { ChangeSet, ChatTurn } from "./types";
import { ChangesetCard, OUTSIDE_TREE, TurnView } from "./TurnView";

afterEach(cleanup);

describe("a turn's change set card", () => {
  // An applied change was said to be unwritten until approved; each state says what happened to the file.
  const cases: [string, string][] = [
    ["proposed", "1 file · nothing is written until you approve the diff."],
    ["applied", "1 file · written to the project."],
    ["rejected", "1 file · rejected, nothing was written."],
    ["reverted", "1 file · undone, the file is back as it was."],
    ["failed", "1 file · the apply failed."],
  ];
  it.each(cases)("%s says what happened to the files", (status, line) => {
    render(<ChangesetCard cs={changeset({ status: status as never })} />);
    expect(screen.getByText(line)).toBeTruthy();
  });

  // A Studio change set wrote nothing to the project, yet its card said "0 file(s) · written to the project".
  const file = (path: string) => ({ ...changeset().changes[0], path });
  const script = (path: string) => ({
    name: path.split(".").pop()!, className: "Script", path, originalSource: "", proposedSource: "print(1)",
    originalSha256: "", proposedSha256: "", appliedSha256: null, reason: null,
  });
  const gui = (path: string) => ({
    id: path, kind: "create_instance" as const, path, className: "Frame", expectedParent: "StarterGui", property: null,
    oldValue: null, newValue: null, properties: [], taskId: null, reason: null, applied: false,
  });
  const studio = { changes: [], studioChanges: [script("ServerScriptService.Shop"), script("ServerScriptService.Boss")] };
  const hud = { changes: [], uiChanges: [gui("StarterGui.Hud")] };
  const held: [string, string, Partial<ChangeSet>, string][] = [
    ["scripts", "applied", studio, "2 script(s) · written in Roblox Studio."],
    ["scripts", "reverted", studio, "2 script(s) · undone in Roblox Studio."],
    ["scripts", "proposed", studio, "2 script(s) in Roblox Studio · nothing is written until you approve the diff."],
    ["scripts", "rejected", studio, "2 script(s) · rejected, nothing was written."],
    ["GUI changes", "applied", hud, "1 GUI change · written in Roblox Studio."],
    ["GUI changes", "reverted", hud, "1 GUI change · undone in Roblox Studio."],
    // Studio's apply leaves the rest of a mixed set where it was.
    ["GUI changes and files", "applied", { changes: [file("a.luau"), file("b.luau")], uiChanges: [gui("StarterGui.Hud")] },
      "1 GUI change · written in Roblox Studio. 2 file(s) · not written to the project."],
    ["all three", "applied",
      { changes: [file("a.luau")], studioChanges: [script("ServerScriptService.Shop")], uiChanges: [gui("StarterGui.Hud")] },
      "1 script · written in Roblox Studio. 1 file · not written to the project. 1 GUI change · not written to Roblox Studio."],
    ["two of each", "reverted",
      { changes: [file("a.luau"), file("b.luau")], uiChanges: [gui("StarterGui.Hud"), gui("StarterGui.Shop")] },
      "2 GUI change(s) · undone in Roblox Studio. 2 file(s) · not written to the project."],
  ];
  it.each(held)("%s, %s, says where they were written", (_what, status, patch, line) => {
    render(<ChangesetCard cs={changeset({ status: status as never, ...patch })} />);
    expect(document.querySelector(".changeset-actions")!.textContent).toBe(line);
  });

  it("says of a script outside the project's Rojo tree, on its own row, that it will not reach Studio", () => {
    render(<ChangesetCard cs={changeset({
      changes: [file("src/shared/DemoModule1.luau"), file("src/server/Main.server.luau")],
      problems: [
        { severity: "warning", path: "src/shared/DemoModule1.luau", message: OUTSIDE_TREE },
        { severity: "warning", path: "src/server/Main.server.luau", message: "Use the .luau extension for Luau source files." },
      ],
    })} />);
    const row = (path: string) => screen.getByText(path).closest("li")!;
    const note = row("src/shared/DemoModule1.luau").querySelector(".tone-warning");
    expect([note?.textContent, note?.getAttribute("title")]).toEqual(["will not reach Roblox Studio", OUTSIDE_TREE]);
    expect(row("src/server/Main.server.luau").querySelector(".tone-warning")).toBeNull();
  });
});

describe("a turn that asks for context", () => {
  const request = (value: string) => ({ kind: "file" as const, value, reason: null, allowed: true, resolvedPaths: [value], note: null });
  const turn = (values: string[]): ChatTurn => ({
    localId: "t", prompt: "Fix the shop", pinned: [], status: "needs_context", task: task({ status: "needs_context", contextRequests: values.map(request) }),
    stream: "", context: null, notices: [], changeset: null, error: null, startedAt: "", fallback: null, followUp: false,
    contextDismissed: false, intelligence: null, suggestions: [],
  });
  const actions = {
    providerName: () => "Demo", simple: false, running: false, studioConnected: true, relatedKnown: true,
    onApproveContext: () => {}, onDismissContext: () => {},
  };
  it.each([[["src/Shop.luau"], "1 request"], [["src/Shop.luau", "src/Coins.luau"], "2 request(s)"]])(
    "counts %j as %s", (values, count) => {
      render(<TurnView turn={turn(values)} a={actions} />);
      expect(screen.getByRole("region", { name: "Missing context" }).querySelector(".context-panel-head")!.textContent).toBe(`Missing context${count}`);
    });
});

describe("what a turn says it shared", () => {
  const context = { type: "context", files: [{ path: "src/a.luau", bytes: 120, reason: "pinned" }], totalBytes: 120, treeCount: 0, studio: [], skipped: [] };
  const turn = (providerId: string, fallback: ChatTurn["fallback"] = null): ChatTurn => ({
    localId: "t", prompt: "Add coins", pinned: [], status: "awaiting_approval", task: task({ status: "awaiting_approval", providerId }),
    stream: "", context: context as never, notices: [], changeset: null, error: null, startedAt: "", fallback, followUp: false,
    contextDismissed: false, intelligence: null, suggestions: [],
  });
  const actions = {
    providerName: () => "Demo", simple: false, running: false, studioConnected: true, relatedKnown: true,
    onApproveContext: () => {}, onDismissContext: () => {},
  };
  // The offline demo runs on this computer: nothing it is given leaves it.
  it.each([
    ["the offline demo", turn("demo"), "Given to the offline demo, which sends nothing anywhere: 1 file, 120 B"],
    ["a provider", turn("openai"), "Shared with the provider: 1 file, 120 B"],
    ["the demo after a provider failed", turn("demo", { primaryProviderId: "openai", primaryError: "x", fallbackProviderId: "demo", fallbackModel: "demo-echo" }),
      "Shared with the provider: 1 file, 120 B"],
  ])("for %s", (_, t, said) => {
    render(<TurnView turn={t} a={actions} />);
    expect(document.querySelector(".turn-context summary")!.textContent).toBe(said);
  });
});
