// The simple view's "More" as a menu by the keyboard: where the focus goes
// as it opens, moves and closes, and the tab chosen from it handed on.
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { TabRow } from "./WorkspaceHeader";
import type { TabId } from "./tabs";

afterEach(cleanup);

function Row() {
  const [tab, setTab] = useState<TabId>("windows");
  return (
    <>
      <TabRow simple tab={tab} openFile={null} alerts={{}} tools={[]} running={false} agentStrip={null}
        onTab={setTab} onLaunch={() => {}} onStop={() => {}} />
    </>
  );
}

const more = () => screen.getByRole("button", { name: "More" });
// A click a key makes (Enter, Space) has no pointer behind it: its detail is 0.
const pressOpen = () => fireEvent.click(more(), { detail: 0 });

describe("the More menu", () => {
  it("opened by a key, is a menu with the focus on its first item", () => {
    render(<Row />);
    more().focus();
    pressOpen();
    const menu = screen.getByRole("menu", { name: "More tools" });
    expect(more().getAttribute("aria-expanded")).toBe("true");
    expect(more().getAttribute("aria-controls")).toBe(menu.id);
    const items = screen.getAllByRole("menuitem");
    expect(items.length).toBeGreaterThan(3);
    expect(document.activeElement).toBe(items[0]);
    // One Tab stop for the menu: the arrows move in it.
    expect(items.every((i) => i.tabIndex === -1)).toBe(true);
  });

  // [keys pressed in turn, the item focused after them (from 0, -1 the last)]
  const moves: [string[], number][] = [
    [["ArrowDown"], 1],
    [["ArrowDown", "ArrowDown", "ArrowUp"], 1],
    [["ArrowUp"], -1],
    [["End", "ArrowDown"], 0],
    [["End"], -1],
    [["ArrowDown", "ArrowDown", "Home"], 0],
  ];
  it.each(moves)("moves on %j to item %i", (keys, at) => {
    render(<Row />);
    more().focus();
    pressOpen();
    const items = screen.getAllByRole("menuitem");
    for (const key of keys) fireEvent.keyDown(document.activeElement!, { key });
    expect(document.activeElement).toBe(items.at(at));
  });

  it("gives the focus back to its button on Escape", () => {
    render(<Row />);
    more().focus();
    pressOpen();
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(more());
    expect(more().getAttribute("aria-expanded")).toBe("false");
  });

  it("opened by the pointer, keeps the focus on its button until an arrow goes in", () => {
    render(<Row />);
    more().focus();
    fireEvent.click(more(), { detail: 1 });
    expect(document.activeElement).toBe(more());
    fireEvent.keyDown(more(), { key: "ArrowDown" });
    expect(document.activeElement).toBe(screen.getAllByRole("menuitem")[0]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.keyDown(more(), { key: "ArrowUp" });
    expect(document.activeElement).toBe(screen.getAllByRole("menuitem").at(-1));
  });

  it("hands the tab chosen from it to the workspace, which opens it; with no view to take the focus, its button keeps it", () => {
    render(<Row />);
    more().focus();
    pressOpen();
    const doctor = screen.getByRole("menuitem", { name: "Doctor" });
    doctor.focus();
    fireEvent.click(doctor);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.getByRole("tab", { name: "Doctor" }).getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(more());
    // The menu now lists what the row leaves out, the chosen tab no longer.
    pressOpen();
    expect(screen.queryByRole("menuitem", { name: "Doctor" })).toBeNull();
  });
});
