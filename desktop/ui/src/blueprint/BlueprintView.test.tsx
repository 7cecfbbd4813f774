import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeWire";
import type { Blueprint } from "../lib/records";
import { BlueprintView } from "./BlueprintView";
import { SECTIONS, boxLines, openSuggestions } from "./sections";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  shell = fakeShell();
  replies = {};
  shell.answer((cmd, args) => (replies[cmd] ? replies[cmd](args) : null));
});
afterEach(cleanup);

const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);
const entry = (key: string, text: string, source: "user" | "auto" = "user", sourceReference: string | null = null) => ({
  key, text, source, sourceReference, updatedAt: "2025-03-01T09:30:00.000Z",
});
const blueprint = (patch: Partial<Blueprint> = {}): Blueprint => ({
  projectId: "p1",
  sections: { overview: [entry("Project name", "Obby", "auto")] } as Blueprint["sections"],
  intent: ["Mobile-first", "Fast"],
  rules: [],
  visualIdentity: {} as Blueprint["visualIdentity"],
  styleTokens: null,
  threeD: {} as Blueprint["threeD"],
  updatedAt: "2025-03-01T09:30:00.000Z",
  ...patch,
});

function open() {
  const log = vi.fn();
  render(<BlueprintView project={{ id: "p1", name: "Obby" }} log={log} />);
  return log;
}

describe("the blueprint's list rules", () => {
  it("splits a box into trimmed lines and offers only the names not taken", () => {
    expect(boxLines(" Mobile-first \n\n  \r\nFast gameplay")).toEqual(["Mobile-first", "Fast gameplay"]);
    const systems = SECTIONS.find((s) => s.id === "systems")!;
    expect(openSuggestions(systems, ["combat", "INVENTORY"])).not.toContain("Combat");
    expect(openSuggestions(systems, ["combat", "INVENTORY"])).not.toContain("Inventory");
    expect(openSuggestions(SECTIONS[7], [])).toEqual([]);
  });
});

describe("the Blueprint view", () => {
  it("shows the sections with their counts, the empty state and the suggestions", async () => {
    replies.get_blueprint = () => blueprint();
    open();
    await screen.findByRole("tab", { name: "Overview (1)" });
    expect(screen.getByText("1/8 sections")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Known issues" }));
    expect(screen.getByText("Known issues is empty.")).toBeTruthy();
    expect(screen.getByText("Add meaningful unresolved issues here.")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Roadmap" }));
    expect(screen.getByText("Suggested entries: Completed, Active, Planned.")).toBeTruthy();
  });

  it("marks as from a validated task only the entries a task wrote", async () => {
    replies.get_blueprint = () => blueprint({
      sections: {
        overview: [entry("Project name", "Obby", "auto"), entry("Engine", "Roblox Studio", "auto")],
        systems: [entry("Coins", "Earned per stage", "auto", "cs-7"), entry("Shop", "Sells trails")],
      } as Blueprint["sections"],
    });
    open();
    await screen.findByRole("tab", { name: "Overview (2)" });
    expect(screen.queryByText("from a validated task")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "Systems (2)" }));
    const badges = screen.getAllByText("from a validated task");
    expect(badges.map((b) => b.closest("li")?.querySelector("strong")?.textContent)).toEqual(["Coins"]);
  });

  it("adds an entry from a chip, logs it, and removes an entry at once", async () => {
    replies.get_blueprint = () => blueprint();
    replies.update_blueprint_entry = (a) =>
      blueprint({ sections: { overview: [], systems: a.text ? [entry(a.key, a.text)] : [] } as any });
    const log = open();
    await screen.findByRole("tab", { name: "Overview (1)" });
    fireEvent.click(screen.getByRole("tab", { name: "Systems" }));
    fireEvent.click(screen.getByRole("button", { name: "+ Combat" }));
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Text"), { target: { value: "Swords and shields" } });
    fireEvent.click(save);
    await waitFor(() => expect(log).toHaveBeenCalledWith("info", "Blueprint updated: Systems → Combat"));
    expect(screen.getByText("Swords and shields").tagName).toBe("P");
    expect(sent("update_blueprint_entry")[0].args).toEqual({
      projectId: "p1", section: "systems", key: "Combat", text: "Swords and shields",
    });
    expect(screen.queryByRole("button", { name: "+ Combat" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(sent("update_blueprint_entry")).toHaveLength(2));
    expect(sent("update_blueprint_entry")[1].args).toMatchObject({ key: "Combat", text: "" });
    expect(log).toHaveBeenCalledTimes(1);
  });

  it("saves intent lines, keeps the box as typed and shows a refusal", async () => {
    replies.get_blueprint = () => blueprint();
    replies.set_blueprint_intent = (a) => blueprint({ intent: a.items });
    const log = open();
    await screen.findByRole("tab", { name: "Overview (1)" });
    fireEvent.click(screen.getByRole("tab", { name: "Intent & Rules" }));
    const box = screen.getByLabelText("Project Intent") as HTMLTextAreaElement;
    expect(box.value).toBe("Mobile-first\nFast");
    fireEvent.change(box, { target: { value: " Simple controls \n\n Fast " } });
    fireEvent.click(screen.getByRole("button", { name: "Save intent" }));
    await waitFor(() => expect(log).toHaveBeenCalledWith("info", "Project Intent saved."));
    expect(sent("set_blueprint_intent")[0].args).toEqual({ projectId: "p1", items: ["Simple controls", "Fast"] });
    expect(box.value).toBe(" Simple controls \n\n Fast ");

    replies.set_blueprint_rules = () => {
      throw { kind: "invalid", message: "this text looks like it contains an API key or token; the blueprint never stores credentials" };
    };
    fireEvent.click(screen.getByRole("button", { name: "Save rules" }));
    expect((await screen.findByRole("alert")).textContent).toContain("the blueprint never stores credentials");
  });
});
