import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { NO_REPLY, fakeShell, type FakeShell } from "../test/fakeWire";
import { NewProjectPage } from "./NewProjectPage";

let shell: FakeShell;
let preview: any;
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd).map((f) => f.args);

beforeEach(() => {
  shell = fakeShell();
  preview = { intent: { projectName: "Moon Pizza", coreFantasy: "Run a pizza place", unknowns: [] }, questions: [] };
  shell.answer((cmd, args) => {
    if (cmd === "plugin:path|resolve_directory") return "/home/me/Documents";
    if (cmd === "preview_game_idea") return preview;
    if (cmd === "create_project") return { id: "p1", ...args.input };
    if (cmd === "generate_game_plan") throw { kind: "invalid", message: "The planner is busy." };
    return null;
  });
});
afterEach(cleanup);

const mount = (props: Partial<Parameters<typeof NewProjectPage>[0]> = {}) => {
  const onCreated = vi.fn();
  render(<NewProjectPage onCancel={() => {}} onCreated={onCreated} {...props} />);
  return onCreated;
};
const ideaBox = () => screen.getByPlaceholderText("Describe your game idea…");

describe("NewProjectPage", () => {
  it("keeps Create game plan disabled for a blank idea, even from Ctrl+Enter", async () => {
    mount();
    fireEvent.change(ideaBox(), { target: { value: "   " } });
    expect((screen.getByText("Create game plan").closest("button") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(ideaBox(), { key: "Enter", ctrlKey: true });
    await new Promise((r) => setTimeout(r, 10));
    expect(sent("preview_game_idea")).toEqual([]);
  });

  it("goes from the idea straight to confirm without questions, with two stage dots", async () => {
    mount();
    fireEvent.change(ideaBox(), { target: { value: " pizza on the moon " } });
    fireEvent.click(screen.getByText("Tycoon"));
    fireEvent.click(screen.getByText("Create game plan"));
    await screen.findByText("Here is your game");
    expect(sent("preview_game_idea")).toEqual([{ idea: "pizza on the moon (Tycoon)", targetPlatform: "mobile", mode: "guided" }]);
    expect(document.querySelectorAll(".stage-dot")).toHaveLength(2);
    expect((screen.getByLabelText("Project name") as HTMLInputElement).value).toBe("Moon Pizza");
  });

  it("returns to confirm with the message when the plan fails after the project was made, and plans into it on a retry", async () => {
    const onCreated = mount();
    fireEvent.change(ideaBox(), { target: { value: "pizza" } });
    fireEvent.click(screen.getByText("Create game plan"));
    fireEvent.click(await screen.findByText("Looks good — build the plan"));
    await screen.findByText("The planner is busy.");
    expect(screen.getByText("Here is your game")).toBeTruthy();
    expect(sent("create_project")[0].input).toEqual({
      name: "Moon Pizza", rootPath: "/home/me/Documents/Quorvane/MoonPizza", engine: "roblox_studio", target: "mobile",
    });
    shell.answer((cmd, args) => (cmd === "create_project" ? { id: "p2", ...args.input } : null));
    fireEvent.click(screen.getByText("Looks good — build the plan"));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith(expect.objectContaining({ id: "p1" }), true));
    expect(sent("create_project")).toHaveLength(1);
    expect(sent("generate_game_plan").map((a) => a.projectId)).toEqual(["p1", "p1"]);
  });

  it("starts an empty project named Untitled game under the location", async () => {
    const onCreated = mount();
    await waitFor(() => expect(shell.sent.some((f) => f.cmd === "plugin:path|resolve_directory")).toBe(true));
    await new Promise((r) => setTimeout(r, 0));
    fireEvent.click(screen.getByText("Start empty project"));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith(expect.objectContaining({ id: "p1" }), false));
    expect(sent("create_project")[0].input.rootPath).toBe("/home/me/Documents/Quorvane/Untitledgame");
    expect(sent("create_project")[0].input.name).toBe("Untitled game");
  });

  it("creates a linked folder where it is, whatever the name", async () => {
    const onCreated = mount({ initialRootPath: "/work/old-game", initialName: "Old game" });
    fireEvent.click(screen.getByText("Advanced"));
    expect(screen.queryByText("Browse…")).toBeNull();
    fireEvent.click(screen.getByText("Start empty project"));
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    expect(sent("create_project")[0].input).toMatchObject({ name: "Old game", rootPath: "/work/old-game" });
  });

  it("numbers a second untitled project and its folder, and gives a name that cleans to nothing a folder", async () => {
    const there = ["Untitledgame", "Notes"];
    shell.answer((cmd, args) => {
      if (cmd === "plugin:path|resolve_directory") return "/home/me/Documents";
      if (cmd === "plugin:dialog|list_folders") {
        return { path: args.path, parent: null, home: "/home/me", truncated: false, folders: there.map((name) => ({ name, path: `${args.path}/${name}` })) };
      }
      if (cmd === "create_project") return { id: "p1", ...args.input };
      return null;
    });
    let onCreated = mount();
    fireEvent.click(screen.getByText("Start empty project"));
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    expect(sent("create_project")[0].input).toMatchObject({ name: "Untitled game 2", rootPath: "/home/me/Documents/Quorvane/Untitledgame 2" });
    cleanup();
    shell.sent.length = 0;
    onCreated = mount();
    fireEvent.click(screen.getByText("Advanced"));
    fireEvent.change(screen.getByLabelText("Project name"), { target: { value: "???" } });
    fireEvent.click(screen.getByText("Start empty project"));
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    expect(sent("create_project")[0].input).toMatchObject({ name: "???", rootPath: "/home/me/Documents/Quorvane/Untitledgame 2" });
  });

  it("applies quick answers one after another, each on the intent the last one returned", async () => {
    preview = {
      intent: { projectName: "Run", constraints: [], unknowns: [] },
      questions: [
        { id: "persistence", question: "Keep progress?", options: [{ id: "yes", label: "Keep it" }], impact: "architecture", because: "" },
        { id: "combat", question: "Danger?", options: [{ id: "none", label: "Peaceful" }], impact: "scope", because: "" },
      ],
    };
    shell.answer((cmd, args, frame) => {
      if (cmd === "plugin:path|resolve_directory") return "/home/me/Documents";
      if (cmd === "preview_game_idea") return preview;
      if (cmd === "answer_plan_question") {
        // A slow answer: the second click comes before the first reply.
        const value = { ...args.intent, constraints: [...args.intent.constraints, `${args.questionId}:${args.optionId}`] };
        setTimeout(() => shell.push({ t: "result", id: frame.id, ok: true, value }), 20);
        return NO_REPLY;
      }
      if (cmd === "create_project") return { id: "p1", ...args.input };
      return null;
    });
    const onCreated = mount();
    fireEvent.change(ideaBox(), { target: { value: "run about" } });
    fireEvent.click(screen.getByText("Create game plan"));
    fireEvent.click(await screen.findByText("Keep it"));
    fireEvent.click(screen.getByText("Peaceful"));
    fireEvent.click(screen.getByText("Continue"));
    fireEvent.click(await screen.findByText("Looks good — build the plan"));
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    expect(sent("answer_plan_question").map((a) => a.intent.constraints)).toEqual([[], ["persistence:yes"]]);
    expect(sent("generate_game_plan")[0].intent.constraints).toEqual(["persistence:yes", "combat:none"]);
  });
});
