import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { TabRow, TopRow, WorkBar } from "./WorkspaceHeader";
import { ProjectSwitcher } from "../shell/ProjectSwitcher";
import type { Project } from "../lib/records";
import type { TabId } from "./tabs";

afterEach(cleanup);

const row = (simple: boolean, tab: TabId, onTab = vi.fn()) => {
  render(
    <TabRow simple={simple} tab={tab} openFile={null} alerts={{}} tools={[{ id: "codex", name: "Codex", installed: true, installHint: "", canResume: false }]}
      running={false} agentStrip={<button type="button">Builder</button>} onTab={onTab} onLaunch={() => {}} onStop={() => {}} />,
  );
  return within(screen.getByRole("tablist", { name: "Workspace tabs" }));
};
const name = (el: Element | null) => el?.getAttribute("aria-label") ?? el?.textContent ?? "";

describe("the workspace tabs", () => {
  it("hold only the tabs, with one Tab stop: the tab shown", () => {
    for (const simple of [true, false]) {
      const list = row(simple, "plan");
      const tabs = list.getAllByRole("tab");
      expect(tabs.filter((t) => t.tabIndex === 0).map(name)).toEqual(["Plan"]);
      expect(tabs.every((t) => t.tabIndex === 0 || t.tabIndex === -1)).toBe(true);
      // The menu, the agents and the launch pills sit beside the list, not in it.
      expect(list.queryByRole("button", { name: /More|Builder|Codex/ })).toBeNull();
      cleanup();
    }
  });

  // [view, shown tab, focused tab, key, focused after]
  const moves: [string, TabId, string, string, string][] = [
    ["simple", "windows", "AI windows", "ArrowRight", "3D Studio"],
    ["simple", "windows", "Review", "ArrowRight", "AI windows"],
    ["simple", "windows", "AI windows", "ArrowLeft", "Review"],
    ["simple", "windows", "Plan", "Home", "AI windows"],
    ["simple", "windows", "3D Studio", "End", "Review"],
    // A tab opened from "More" joins the row in its place, and the arrows pass over it.
    ["simple", "doctor", "Plan", "ArrowRight", "Doctor"],
    ["advanced", "windows", "3D Studio", "ArrowRight", "Asset Bank"],
    ["advanced", "windows", "AI windows", "ArrowLeft", "Notebook"],
    ["advanced", "windows", "Notebook", "ArrowRight", "AI windows"],
    ["advanced", "windows", "Plan", "End", "Notebook"],
  ];
  it.each(moves)("in the %s view showing %s, moves the focus from %s on %s to %s without opening it", (view, shown, from, key, to) => {
    const onTab = vi.fn();
    const list = row(view === "simple", shown, onTab);
    list.getByRole("tab", { name: from }).focus();
    fireEvent.keyDown(document.activeElement!, { key });
    expect(name(document.activeElement)).toBe(to);
    expect(document.activeElement?.getAttribute("role")).toBe("tab");
    expect(onTab).not.toHaveBeenCalled();
    // With a modifier the key is the page's or the browser's.
    expect(fireEvent.keyDown(document.activeElement!, { key, altKey: true })).toBe(true);
    expect(name(document.activeElement)).toBe(to);
  });
});

describe("the team's tasks in the work bar", () => {
  it("say a stuck team stuck, beside its counts", async () => {
    const { WorkBar } = await import("./WorkspaceHeader");
    const task = (id: string, status: string) => ({ id, title: `Task ${id}`, status }) as never;
    const line = (stuck: boolean) => {
      render(<WorkBar teamTasks={[task("a", "done"), task("b", "blocked"), task("c", "planned")]} teamStuck={stuck} roblox={false}
        checklistDone={0} checklistTotal={0} checklistComplete={false} simple onStudio={() => {}} onPalette={() => {}} onAgentSettings={() => {}} />);
      const said = [...document.querySelectorAll(".team-task-line .badge")].map((b) => b.textContent);
      cleanup();
      return said;
    };
    expect([line(true), line(false)]).toEqual([["1 blocked", "stuck"], ["1 blocked"]]);
  });
});

describe("the header's view toggle and search key", () => {
  const project = { id: "p1", name: "Lava Run", rootPath: "/p/p1", engine: "roblox_studio", target: "pc" } as Project;
  const top = (simple: boolean) => render(
    <TopRow project={project} ProjectSwitcher={ProjectSwitcher} running={false} runChip={null} simple={simple} presence={() => null} statusPanel={null} resource={null}
      onHome={() => {}} onSwitch={() => {}} onNewProject={() => {}} onToggleView={() => {}} onPalette={() => {}} onSettings={() => {}} />,
  );

  // The toggle reads the view it shows and is named for what it does.
  const views: [boolean, string, string][] = [
    [true, "Simple", "Simple: show every tool and panel"],
    [false, "Advanced", "Advanced: show only the essentials"],
  ];
  it.each(views)("in the simple view %s, reads %s and is named %s", (simple, reads, named) => {
    top(simple);
    const toggle = screen.getByRole("button", { name: named });
    expect(toggle.textContent).toBe(reads);
  });

  it("names the work bar's Ctrl K for the commands it searches", () => {
    render(<WorkBar roblox={false} checklistDone={0} checklistTotal={3} checklistComplete={false} simple={false}
      onStudio={() => {}} onPalette={() => {}} onAgentSettings={() => {}} />);
    const key = screen.getByRole("button", { name: "Search commands (Ctrl+K)" });
    expect([key.textContent, key.getAttribute("aria-keyshortcuts")]).toEqual(["CtrlK", "Control+K"]);
  });
});

describe("the team's tasks in the work bar on a page loaded in French", () => {
  it("say each task's status as a task's, feminine where the word is", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const { WorkBar } = await import("./WorkspaceHeader");
      const task = (id: string, status: string) => ({ id, title: `Task ${id}`, status }) as never;
      render(<WorkBar teamTasks={[task("a", "ready"), task("b", "waiting_dependency"), task("c", "done")]} roblox={false}
        checklistDone={0} checklistTotal={0} checklistComplete={false} simple onStudio={() => {}} onPalette={() => {}} onAgentSettings={() => {}} />);
      fireEvent.click(document.querySelector(".team-task-line")!);
      const panel = within(screen.getByRole("dialog"));
      expect(panel.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
        "Task aprête", "Task battend une dépendance", "Task cterminée",
      ]);
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
      vi.resetModules();
    }
  });
});
