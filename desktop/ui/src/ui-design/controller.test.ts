import { beforeEach, describe, expect, it, vi } from "vitest";
import { createElement } from "react";
import { cleanup, render } from "@testing-library/react";
import { Announcer } from "../lib/announce";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { UiDesignController } from "./controller";
import {
  appendLine, componentPath, diffShown, drawnBox, gates, previewScale, resultLine, sectionPath, sectionsWithComponents, type UiDesignView,
} from "./logic";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  shell = fakeShell();
  replies = {};
  shell.answer((cmd, args) => {
    if (!(cmd in replies)) return null;
    return replies[cmd](args);
  });
});
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);
const settle = async () => {
  for (let i = 0; i < 8; i++) await flush();
};

function view(patch: Partial<UiDesignView> = {}): UiDesignView {
  return {
    id: "s1", projectId: "p1", taskId: null, request: "inventory", mode: "guided", stage: "detected",
    profile: { isUiTask: true, screenType: "inventory" } as UiDesignView["profile"], taskClass: 2,
    scope: { allowed: ["StarterGui.InventoryGui"], doNotModify: [] }, spec: null, preview: null, critique: null,
    gate: null, changes: [], changeProblems: [], changesetId: null, recommendations: [], refinementRounds: 0,
    maxRefinementRounds: 0, refinements: [], screenshots: [], previewContainer: null, designApproved: false,
    history: [], memoryUsed: [], createdAt: "", updatedAt: "", identity: {} as UiDesignView["identity"],
    tokens: {} as UiDesignView["tokens"], hasProjectStyle: false, uiDiff: [], vision: null, components: [],
    ...patch,
  };
}
const spec = (sections = 4) =>
  ({ screenName: "Inventory", sections: Array.from({ length: sections }, (_, i) => ({ name: `S${i}`, components: [] })) }) as any;

describe("the UI design rules", () => {
  it("opens each action only when the session and the settings allow it", () => {
    const o = { skipDesignApproval: false, visualCritic: true, busy: false, running: false, refinement: "" };
    const proposed = view({ stage: "spec_proposed", spec: spec() });
    expect(gates(proposed, o)).toMatchObject({ approve: true, implement: false, critique: false, propose: false });
    // quick mode, skipped approval and a low task class need no approval
    for (const s of [view({ spec: spec(), mode: "quick" }), view({ spec: spec(), taskClass: 1 })])
      expect(gates(s, o)).toMatchObject({ approve: false, implement: true });
    expect(gates(proposed, { ...o, skipDesignApproval: true }).implement).toBe(true);
    const built = view({ spec: spec(), designApproved: true, changes: [{} as any], gate: { verdict: "pass" } as any });
    expect(gates(built, o)).toMatchObject({ implement: true, critique: true, propose: true });
    expect(gates(built, { ...o, visualCritic: false }).critique).toBe(false);
    expect(gates(built, { ...o, running: true })).toMatchObject({ implement: false, critique: false, propose: false });
    expect(gates({ ...built, gate: { verdict: "fail" } as any }, o).propose).toBe(false);
    expect(gates({ ...built, changesetId: "cs" }, o).propose).toBe(false);
    expect(gates({ ...built, stage: "cancelled" }, { ...o, refinement: "x" })).toMatchObject({ implement: false, refine: false });
    expect(gates(built, { ...o, refinement: "  " }).refine).toBe(false);
  });

  it("keeps 300 console lines before the new one and joins streams", () => {
    let lines = appendLine([], "stream", "a");
    lines = appendLine(lines, "stream", "b");
    expect(lines.map((l) => l.text)).toEqual(["ab"]);
    for (let i = 0; i < 400; i++) lines = appendLine(lines, "event", `e${i}`);
    expect(lines.length).toBe(301);
    expect(lines[300].text).toBe("e399");
  });

  it("scales the preview to 640 px at most and selects layers by their boxes", () => {
    expect(previewScale(1280)).toBe(0.5);
    expect(previewScale(400)).toBe(1);
    // A column narrower than 640 px gets a frame as wide as it, not one that spills over the critique.
    expect(previewScale(1280, 320)).toBe(0.25);
    expect(previewScale(1280, 900)).toBe(0.5);
    expect(previewScale(1280, 0)).toBe(0.5);
    const box = { path: "StarterGui.Inventory.Top", name: "Top", className: "Frame", x: 10, y: 20, w: 2, h: 100, text: null, textSize: null, fill: null, isControl: false, depth: 1 };
    expect(drawnBox(box, 0.5)).toEqual({ left: 5, top: 10, width: 2, height: 50, fontSize: 8, label: "Top" });
    expect(drawnBox({ ...box, depth: 2, textSize: 24 }, 1)).toMatchObject({ fontSize: 24, label: "" });
    const boxes = [box, { ...box, name: "Close", path: "StarterGui.Inventory.Top.Close", depth: 2 }];
    // A section with a component drawn in it does not draw its own name under the component's text.
    expect([...sectionsWithComponents(boxes)]).toEqual(["StarterGui.Inventory.Top"]);
    expect(sectionsWithComponents([box, { ...boxes[1], w: 0 }]).size).toBe(0);
    expect(drawnBox(box, 0.5, true).label).toBe("");
    expect(sectionPath(boxes, "Top")).toBe("StarterGui.Inventory.Top");
    expect(sectionPath(boxes, "Grid")).toBe("Grid");
    expect(componentPath(boxes, "Top", "Close")).toBe("StarterGui.Inventory.Top.Close");
    expect(componentPath(boxes, "Bottom", "Close")).toBe("Bottom.Close");
    const d = diffShown(Array.from({ length: 45 }, (_, i) => `+ ${i}`));
    expect([d.shown.length, d.more]).toEqual([40, 5]);
  });

  it("words each role's result", () => {
    expect(resultLine("designer", view({ spec: spec(4), designApproved: true }))).toBe("Design proposed: Inventory · 4 section(s) (auto-approved)");
    expect(resultLine("designer", view({ spec: spec(2) }))).toBe("Design proposed: Inventory · 2 section(s) — approval required");
    expect(resultLine("implementer", view({ changes: [{}, {}] as any, gate: { verdict: "pass_with_warnings" } as any, changeProblems: ["x"] })))
      .toBe("Implementation: 2 GUI change(s) · gate pass with warnings · 1 dropped");
    expect(resultLine("implementer", view())).toBe("Implementation: 0 GUI change(s) · gate n/a");
    expect(resultLine("critic", view())).toBe("Critique: n/a · 0 issue(s)");
  });
});

describe("the UI design controller", () => {
  function make() {
    const log = vi.fn();
    const c = new UiDesignController("p1");
    c.setOptions({ log });
    return { c, log };
  }

  it("streams a run into the role's console, takes the view and runs one agent at a time", async () => {
    const { c, log } = make();
    replies.run_ui_agent = () => NO_REPLY;
    const first = c.run("designer", "less blue");
    await settle();
    expect(await c.run("critic")).toBe(false);
    const frame = sent("run_ui_agent")[0];
    expect(sent("run_ui_agent").length).toBe(1);
    expect(frame.args).toMatchObject({ projectId: "p1", role: "designer", instruction: "less blue" });
    const channel = Number(String(frame.args.onEvent).split(":")[1]);
    const events = [
      { type: "started", task: {} },
      { type: "delta", text: "<ui_spec>\n" },
      { type: "delta", text: "screen: Inventory" },
      { type: "usage", usage: {} },
      { type: "finished", task: { status: "no_changes", error: null } },
    ];
    events.forEach((message, index) => shell.push({ t: "channel", channel, index, message }));
    shell.push({ t: "result", id: frame.id, ok: true, value: view({ spec: spec(4), designApproved: true, stage: "spec_approved" }) });
    expect(await first).toBe(true);
    expect(c.snapshot().consoles.designer.map((l) => [l.kind, l.text])).toEqual([
      ["user", "less blue"], ["event", "UI Designer started"], ["stream", "<ui_spec>\nscreen: Inventory"],
      ["event", "UI Designer no changes"],
    ]);
    expect(c.snapshot().session?.stage).toBe("spec_approved");
    expect(c.snapshot().running).toBeNull();
    expect(log).toHaveBeenCalledWith("info", "Design proposed: Inventory · 4 section(s) (auto-approved)");

    // a critique that went on with automatic rounds says how many it used
    replies.run_ui_agent = () => view({ refinementRounds: 2, maxRefinementRounds: 2 });
    expect(await c.run("critic")).toBe(true);
    expect(log).toHaveBeenCalledWith("info", "Automatic refinement: 2 of 2 round(s) used.");
  });

  it("says what each agent made in the page's live region, once", async () => {
    render(createElement(Announcer));
    try {
      const { c } = make();
      const results: [Parameters<UiDesignController["run"]>[0], UiDesignView][] = [
        ["designer", view({ spec: spec(3), stage: "spec_proposed" })],
        ["implementer", view({ spec: spec(3), changes: [{} as never, {} as never], gate: { verdict: "pass_with_warnings" } as never })],
        ["critic", view({ critique: { overallStatus: "good", issues: [{} as never] } as never })],
      ];
      for (const [role, answer] of results) {
        replies.run_ui_agent = () => answer;
        expect(await c.run(role)).toBe(true);
      }
      expect([...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent)).toEqual([
        "Design proposed: Inventory · 3 section(s) — approval required.",
        "Implementation: 2 GUI change(s) · gate pass with warnings.",
        "Critique: good · 1 issue(s).",
      ]);
    } finally {
      cleanup();
    }
  });

  it("logs a failed run and a failed action with their labels, then reads the session again", async () => {
    const { c, log } = make();
    replies.run_ui_agent = () => {
      throw { kind: "busy", message: "this team worker is already running" };
    };
    replies.get_ui_session = () => view({ stage: "spec_proposed" });
    expect(await c.run("implementer")).toBe(false);
    expect(log).toHaveBeenCalledWith("error", "UI Implementer failed: this team worker is already running");
    expect(c.snapshot().session?.stage).toBe("spec_proposed");

    replies.note_ui_refinement = () => {
      throw { kind: "conflict", message: "nope" };
    };
    expect(await c.refine("cleaner")).toBe(false);
    expect(log).toHaveBeenCalledWith("error", "Refinement: nope");
    // a refused refinement starts no designer
    expect(sent("run_ui_agent").length).toBe(1);
  });

  it("lets the team record the Studio apply of its own change set only", async () => {
    const { c } = make();
    const teamApplied = vi.fn();
    c.setOptions({ teamApplied });
    replies.apply_ui_changeset = () => ({});
    replies.get_ui_session = () => view({ stage: "applied" });
    const cs = (patch: object) => ({ id: "cs1", uiChanges: [{}], teamId: null, ...patch }) as any;
    await c.applyChangeset(cs({}));
    expect(teamApplied).not.toHaveBeenCalled();
    await c.applyChangeset(cs({ id: "cs2", teamId: "t1" }));
    expect(teamApplied).toHaveBeenCalledWith("cs2");
    replies.apply_ui_changeset = () => {
      throw { kind: "conflict", message: "refused" };
    };
    await expect(c.applyChangeset(cs({ id: "cs3", teamId: "t1" }))).rejects.toBeTruthy();
    expect(teamApplied).toHaveBeenCalledTimes(1);
  });

  it("starts a session with its log line and hands the chat's request over once", async () => {
    const { c, log } = make();
    replies.start_ui_design = () => view();
    c.handOver("make a shop");
    expect(c.takeHandedRequest()).toBe("make a shop");
    expect(c.takeHandedRequest()).toBeNull();
    expect(await c.start("inventory", null)).toBe(true);
    expect(sent("start_ui_design")[0].args).toMatchObject({ projectId: "p1", request: "inventory", mode: null });
    expect(log).toHaveBeenCalledWith("info", 'UI design session started for "inventory" (scope StarterGui.InventoryGui).');
  });
});
