// The explorer's counts: one file and one search hit are said in the singular.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell, flush } from "../test/fakeWire";
import { ProjectExplorer } from "./ProjectExplorer";

afterEach(cleanup);

const file = (path: string) => ({ path, size: 10, kind: { label: "Script", language: "luau" } }) as never;

describe("the project explorer's counts", () => {
  const cases: [string[], string[], string, string][] = [
    [["src/a.luau"], [], "1 file · 0 pinned for context", "1 result"],
    [["src/a.luau", "src/b.luau"], ["src/a.luau"], "2 files · 1 pinned for context", "2 result(s)"],
  ];
  it.each(cases)("with %j listed and %j pinned, read %s and %s", async (paths, pinned, foot, found) => {
    fakeShell().answer((cmd) => (cmd === "search_project_files" ? paths.map((path) => ({ path, line: 1, preview: "x" })) : null));
    render(<ProjectExplorer projectId="p1" files={paths.map(file)} loading={false} pinned={pinned}
      onOpen={() => {}} onTogglePin={() => {}} onRefresh={() => {}} />);
    expect(screen.getByText(foot)).toBeTruthy();
    const filter = screen.getByPlaceholderText("Filter files…");
    fireEvent.change(filter, { target: { value: "x" } });
    fireEvent.keyDown(filter, { key: "Enter" });
    await act(flush);
    expect(screen.getByText(found)).toBeTruthy();
  });
});
