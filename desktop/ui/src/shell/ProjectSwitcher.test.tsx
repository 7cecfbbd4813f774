// The project button as a menu button: it says it opens a menu and whether
// it is open, and by the keyboard the focus goes into the menu and back.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell, flush } from "../test/fakeWire";
import type { Project } from "../lib/records";
import { ProjectSwitcher } from "./ProjectSwitcher";

afterEach(cleanup);

const project = (id: string, name: string, available = true): Project =>
  ({ id, name, rootPath: `/p/${id}`, engine: "roblox_studio", target: "pc", lastOpenedAt: "", available }) as Project;
const settle = () => act(async () => {
  for (let i = 0; i < 4; i++) await flush();
});

function open() {
  fakeShell().answer((cmd) => (cmd === "list_recent_projects"
    ? [project("p1", "Lava Run"), project("p2", "Sky Docks"), project("p3", "Gone", false), project("p4", "Mine Cart")]
    : null));
  render(<ProjectSwitcher project={project("p1", "Lava Run")} onSwitch={() => {}} onNew={() => {}} onHome={() => {}} />);
  const button = screen.getByRole("button", { name: "Lava Run" });
  button.focus();
  return button;
}
const item = () => (document.activeElement?.textContent ?? "").replace(/roblox.*$/i, "");

describe("the project switcher", () => {
  it("says it opens a menu and whether it is open", async () => {
    const button = open();
    expect([button.getAttribute("aria-haspopup"), button.getAttribute("aria-expanded")]).toEqual(["menu", "false"]);
    fireEvent.click(button, { detail: 1 });
    await settle();
    expect(screen.getByRole("menu", { name: "Switch project" })).toBeTruthy();
    expect(button.getAttribute("aria-expanded")).toBe("true");
    // Opened by the pointer, the focus stays on the button.
    expect(document.activeElement).toBe(button);
  });

  // [how it opens, keys then pressed in turn, the item focused after them]
  const ways: [string, string[], string][] = [
    ["Enter", [], "Sky Docks"],
    ["ArrowDown", [], "Sky Docks"],
    ["ArrowUp", [], "All projects"],
    // The folder that is missing cannot be opened, and the arrows pass over it.
    ["Enter", ["ArrowDown"], "Mine Cart"],
    ["Enter", ["ArrowUp"], "All projects"],
    ["Enter", ["End", "ArrowDown"], "Sky Docks"],
    ["Enter", ["ArrowDown", "Home"], "Sky Docks"],
  ];
  it.each(ways)("opened by %s then %j, has the focus on %s", async (how, keys, at) => {
    const button = open();
    if (how === "Enter") fireEvent.click(button, { detail: 0 });
    else fireEvent.keyDown(button, { key: how });
    await settle();
    for (const key of keys) fireEvent.keyDown(document.activeElement!, { key });
    expect(document.activeElement?.getAttribute("role")).toBe("menuitem");
    expect(item()).toBe(at);
  });

  it("gives the focus back to its button on Escape, and Tab leaves it closed", async () => {
    const button = open();
    fireEvent.click(button, { detail: 0 });
    await settle();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(button.getAttribute("aria-expanded")).toBe("false");
    fireEvent.keyDown(button, { key: "ArrowDown" });
    await settle();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    await settle();
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
