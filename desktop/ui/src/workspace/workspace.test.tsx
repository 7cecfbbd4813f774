import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { keepFocusInTests } from "../test/focusGuard";
import { uiDictionary } from "../i18n/fr";
import { makeTranslator } from "../i18n";
import { checklistComplete, checklistCount, studioChecklist, syncLeftOutGroups, syncLeftOutLines, versionAtLeast, type BridgeStatus, type RojoStatus } from "./checklist";
import { useConflictSaid } from "./hooks/useConflictSaid";
import { useStudioSaid } from "./hooks/useStudioSaid";
import { SyncLeftOutList } from "./SyncLeftOut";
import type { CodeSyncLeftOut } from "../lib/records";
import { Dialog } from "../components";
import { Announcer } from "../lib/announce";
import { tabStops } from "../lib/focusView";
import { CommandPalette } from "./CommandPalette";
import { usePaletteKey } from "./hooks/usePaletteKey";
import { fileLines, fileMark, fileTree } from "./files";
import { paletteEntries, paletteMatches, type PaletteContext } from "./palette";
import { presenceSaid, presenceToast, type Presence } from "./presence";
import ProjectWorkspace from "./ProjectWorkspace";
import { ProjectSwitcher } from "../shell/ProjectSwitcher";
import { cutNotice, LISTING_CAP } from "./ProjectExplorer";
import { TABS } from "./tabs";
import { STATUS_LABELS } from "../agent";
import { IDEAS } from "./AgentWindowsGrid";
import { changeSet } from "../review/testFixtures";
import { suggestion } from "../test/agentRun";
import * as records from "../test/records";
import { gridShape, restoredWindows } from "./windows";
import { teamAgent, teamView } from "../team/testFixtures";

const noop = () => {};
const context = (over: Partial<PaletteContext> = {}): PaletteContext => ({
  simple: true, panelsHidden: true, canUndo: false, running: false, robloxEngine: true,
  openTab: noop, openAgentSettings: noop, undo: noop, reconnectStudio: noop, syncStudio: noop, openStudioDrawer: noop,
  toggleView: noop, togglePanels: noop, openSettings: noop, newProject: noop, home: noop, ...over,
});
const ids = (c: Partial<PaletteContext>, q: string) => paletteMatches(paletteEntries(context(c)), q).map((e) => e.id);

describe("listing cap", () => {
  it("says a listing at the cap leaves files out, in French too, and says nothing below it", () => {
    expect(cutNotice(LISTING_CAP - 1)).toBeNull();
    expect(cutNotice(LISTING_CAP)).toBe("The list stops at 20,000 files: files past them are not listed or searched.");
    expect(uiDictionary["The list stops at 20,000 files: files past them are not listed or searched."]).toMatch(/20 000 fichiers/);
  });
});

describe("command palette", () => {
  it("orders a query by where it matches, and leaves disabled entries out", () => {
    expect(ids({ canUndo: true }, "undo")).toEqual(["agent-undo", "go-history"]);
    expect(ids({ canUndo: true, running: true }, "undo")).toEqual(["go-history"]);
    expect(ids({ canUndo: false }, "undo")).toEqual(["go-history"]);
    expect(ids({ running: true }, "")).not.toContain("all-projects");
    expect(ids({ robloxEngine: false }, "studio")).toEqual(["go-threed"]);
  });

  it("finds the AI windows and the open file by the names their tabs show", () => {
    const fr = makeTranslator("fr", uiDictionary).translate;
    const cases: [query: string, tr?: (s: string) => string][] = [["AI windows"], ["windows"], ["AI win"], ["fenêtres ia", fr], ["Fenêtres", fr]];
    for (const [query, tr] of cases) {
      expect([query, paletteMatches(paletteEntries(context()), query, tr)[0]?.id]).toEqual([query, "go-windows"]);
    }
    expect(ids({ openFile: "src/server/Shop.server.luau" }, "shop.server")).toEqual(["go-file"]);
    expect(ids({ openFile: null }, "")).not.toContain("go-file");
  });

  it("finds the chat by every name the page shows for it, in English and French", () => {
    const fr = makeTranslator("fr", uiDictionary).translate;
    const cases: [query: string, tr?: (s: string) => string][] = [
      ["chat"], ["console"], ["Agent console"], ["Agent chat"], ["  agent   CHAT "],
      ["Discussion agent", fr], ["discussion", fr], ["Agent console", fr], ["chat", fr],
    ];
    for (const [query, tr] of cases) {
      expect([query, paletteMatches(paletteEntries(context()), query, tr)[0]?.id]).toEqual([query, "go-agent"]);
    }
  });

  it("finds each entry by each text it shows: its label, its row, its hint, its group and its tab's name", () => {
    const languages: [string, (s: string) => string][] = [["en", (s) => s], ["fr", makeTranslator("fr", uiDictionary).translate]];
    const every = [
      ...paletteEntries(context({ canUndo: true })),
      ...paletteEntries(context({ simple: false, panelsHidden: false, openFile: "src/Shop.server.luau" })),
    ];
    const missed: string[] = [];
    for (const [lang, tr] of languages) {
      for (const e of every) {
        const shown = [e.label, e.group, ...(e.hint ? [e.hint, `${tr(e.label)} ${tr(e.hint)}`] : []), ...(e.names ?? [])];
        for (const text of shown) {
          const typed = tr(text);
          if (!paletteMatches(every, typed, tr).some((m) => m.id === e.id)) missed.push(`${lang} ${e.id}: ${typed}`);
        }
      }
    }
    expect(missed).toEqual([]);
    // The tab a "Go to" entry opens is named as the tab row names it.
    expect(every.find((e) => e.id === "go-agent")?.names).toEqual(["Agent chat"]);
    expect(every.find((e) => e.id === "go-history")?.names).toEqual(["Review"]);
  });

  it("wraps the selection with the arrow keys and runs the chosen entry", async () => {
    const ran: string[] = [];
    const entries = paletteEntries(context({ openTab: (t) => ran.push(t) }));
    const onClose = vi.fn();
    // As the workspace does: the palette goes as it closes, and its entry runs then.
    function Host() {
      const [open, setOpen] = useState(true);
      return open ? <CommandPalette entries={entries} onClose={() => (onClose(), setOpen(false))} /> : null;
    }
    render(<Host />);
    const input = screen.getByPlaceholderText("Search commands…");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    const options = screen.getAllByRole("option");
    expect(options[options.length - 1].getAttribute("aria-selected")).toBe("true");
    fireEvent.change(input, { target: { value: "blueprint" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onClose).toHaveBeenCalled();
    expect(ran).toEqual(["blueprint"]);
    cleanup();
    render(<><CommandPalette entries={entries} onClose={noop} /><Announcer /></>);
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    const field = screen.getByPlaceholderText("Search commands…");
    fireEvent.change(field, { target: { value: "zz" } });
    expect(screen.getByText("No command matches “zz”.", { selector: ".palette-empty" })).toBeTruthy();
    // Said once typing pauses, for what was typed then, not at each key that keeps it empty.
    fireEvent.change(field, { target: { value: "zzz" } });
    await waitFor(() => expect(said()).toEqual(["No command matches “zzz”."]));
    fireEvent.change(field, { target: { value: "blue" } });
    expect(screen.queryByText("No command matches “blue”.", { selector: ".palette-empty" })).toBeNull();
    fireEvent.change(field, { target: { value: "blueq" } });
    await waitFor(() => expect(said()).toEqual(["No command matches “zzz”.", "No command matches “blueq”."]));
  });
});

describe("the palette's keyboard", () => {
  beforeEach(cleanup);
  afterEach(cleanup);
  const input = () => screen.getByPlaceholderText("Search commands…");

  it("names the chosen row from its input, in a list of options grouped under their headings", () => {
    render(<CommandPalette entries={paletteEntries(context())} onClose={noop} />);
    const chosen = () => document.getElementById(input().getAttribute("aria-activedescendant") ?? "");
    const list = screen.getByRole("listbox");
    expect(input().getAttribute("aria-controls")).toBe(list.id);
    expect(chosen()?.textContent).toBe("Agentconsole");
    expect(chosen()?.getAttribute("role")).toBe("option");
    fireEvent.keyDown(input(), { key: "ArrowDown" });
    expect(chosen()?.textContent).toBe("3D Studio");
    expect(chosen()?.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(input(), { key: "ArrowUp" });
    fireEvent.keyDown(input(), { key: "ArrowUp" });
    expect(chosen()?.textContent).toBe("All projects");
    expect(within(list).getByRole("group", { name: "Go to" })).toBeTruthy();
    expect(chosen()?.closest("[role=group]")?.getAttribute("aria-labelledby")).toBe(
      within(list).getByRole("group", { name: "Workspace" }).getAttribute("aria-labelledby"),
    );
    fireEvent.change(input(), { target: { value: "zzz" } });
    expect(input().hasAttribute("aria-activedescendant")).toBe(false);
  });

  it("closes on Escape with the focus anywhere in it", () => {
    const onClose = vi.fn();
    render(<CommandPalette entries={paletteEntries(context())} onClose={onClose} />);
    const box = screen.getByRole("dialog", { name: "Search commands" });
    expect(box.getAttribute("aria-modal")).toBe("true");
    box.focus();
    fireEvent.keyDown(box, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("opens over a dialog holding the keys, and Escape closes it alone", () => {
    function Host() {
      const [palette, setPalette] = usePaletteKey();
      return (
        <>
          <Dialog label="Roblox key" onEscape={noop}>
            <input aria-label="API key" />
          </Dialog>
          {palette ? <CommandPalette entries={paletteEntries(context())} onClose={() => setPalette(false)} /> : null}
        </>
      );
    }
    render(<Host />);
    const key = screen.getByRole("textbox", { name: "API key" });
    expect(document.activeElement).toBe(key);
    fireEvent.keyDown(key, { key: "k", ctrlKey: true });
    expect(document.activeElement).toBe(input());
    expect(key.closest("[inert]")).not.toBeNull();
    fireEvent.keyDown(input(), { key: "Tab" });
    expect(document.activeElement).toBe(input());
    fireEvent.keyDown(input(), { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Search commands" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Roblox key" }).closest("[inert]")).toBeNull();
    expect(document.activeElement).toBe(key);
  });
});

describe("Studio checklist", () => {
  it.each([
    ["0.12", "0.12.0", true], ["0.11.9", "0.12.0", false], ["1.0.x", "0.12.0", true], ["", "0.12.0", false], ["0.12.1", "0.12", true],
  ])("%s is at least %s: %s", (a, b, r) => expect(versionAtLeast(a, b)).toBe(r));

  const bridge = (pluginVersion: string, sync: BridgeStatus["sync"] = { linked: true, upToDate: true, scripts: 3 }): BridgeStatus => ({
    state: "connected", pluginCompatible: true, studio: { placeName: "Obby", pluginVersion, mode: "edit" }, sync,
  });
  it("needs the new plugin for the built-in sync below 0.12.0", () => {
    const [, studio, sync] = studioChecklist(bridge("0.11.9"), null, true);
    expect(studio.status).toBe("done");
    expect(sync.title).toBe("Code sync needs the new plugin");
    const steps = studioChecklist(bridge("0.12"), null, true);
    expect(steps.map((s) => s.status)).toEqual(["done", "done", "done"]);
    expect(steps[2].detail).toBe("3 scripts mirrored into Studio. Changes follow by themselves.");
  });

  it("reports the sync step's states in order", () => {
    const errors = studioChecklist(bridge("0.22.0", { linked: true, upToDate: false, lastReport: { errors: ["a", "b", "c"] } }), null, true)[2];
    expect([errors.status, errors.detail]).toEqual(["problem", "a (and 2 more)"]);
    // The bridge keeps 20 errors: a full list may stand for more.
    const kept = Array.from({ length: 20 }, (_, i) => `e${i}`);
    const full = studioChecklist(bridge("0.22.0", { linked: true, upToDate: false, lastReport: { errors: kept } }), null, true)[2];
    expect(full.detail).toBe("e0 (and at least 19 more)");
    const nineteen = studioChecklist(bridge("0.22.0", { linked: true, upToDate: false, lastReport: { errors: kept.slice(1) } }), null, true)[2];
    expect(nineteen.detail).toBe("e1 (and 18 more)");
    // Nothing is said to be on its way while there is nothing to send.
    const sending = studioChecklist(bridge("0.22.0", { linked: true, upToDate: false, scripts: 418 }), null, true)[2];
    expect([sending.status, sending.detail]).toEqual(["working", "418 scripts on the way."]);
    const none = studioChecklist(bridge("0.22.0", { linked: true, upToDate: false, scripts: 0 }), null, true)[2];
    expect([none.status, none.title]).toEqual(["todo", "No scripts to send"]);
    // Scripts edited in Studio are named, with the user's two ways out.
    const edited = studioChecklist(bridge("0.22.0", {
      linked: true, upToDate: false,
      lastReport: { errors: ["ServerScriptService.Main: edited in Studio since the last sync"], studioEdited: ["ServerScriptService.Main"] },
    }), null, true)[2];
    expect([edited.status, edited.title, edited.detail]).toEqual(["problem", "A script was edited in Studio",
      "Not overwritten: ServerScriptService.Main. Keep the Studio text by copying it into the file, or undo the edit in Studio to take the file's."]);
    expect(studioChecklist(bridge("0.22.0", { linked: false }), null, true)[2].title).toBe("Link this place to the project");
    expect(studioChecklist(null, null, true)[2].status).toBe("todo");
    const rojo = studioChecklist(null, { state: "external", servesThisProject: false, servedProjectName: "Other", port: 34872 }, false)[2];
    expect(rojo.detail).toBe("It is syncing “Other” on port 34872. Close it, then start the sync.");
    const waiting = studioChecklist({ state: "connecting" }, { state: "stopped", quorvanePluginInstalled: true, rojoPluginInstalled: true }, false);
    expect(waiting.map((s) => s.status)).toEqual(["working", "working", "todo"]);
  });

  it("says a code sync's conflict once, again only when it names other scripts", () => {
    render(<Announcer />);
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    const edited = (...scripts: string[]) => bridge("0.22.0", scripts.length
      ? { linked: true, upToDate: false, lastReport: { errors: [], studioEdited: scripts } }
      : { linked: true, upToDate: true, scripts: 3 });
    function Drawer({ b }: { b: BridgeStatus }) {
      useConflictSaid(studioChecklist(b, null, true));
      return null;
    }
    const view = render(<Drawer b={edited("ServerScriptService.Main")} />);
    // Polled again and again, the same conflict is said once.
    view.rerender(<Drawer b={edited("ServerScriptService.Main")} />);
    view.rerender(<Drawer b={edited("ServerScriptService.Main", "ServerScriptService.Shop")} />);
    view.rerender(<Drawer b={edited()} />);
    view.rerender(<Drawer b={edited("ServerScriptService.Main")} />);
    const one = "A script was edited in Studio. Not overwritten: ServerScriptService.Main. "
      + "Keep the Studio text by copying it into the file, or undo the edit in Studio to take the file's.";
    expect(said()).toEqual([
      one,
      "2 scripts were edited in Studio. Not overwritten: ServerScriptService.Main, ServerScriptService.Shop. "
        + "Keep the Studio text by copying it into the file, or undo the edit in Studio to take the file's.",
      one,
    ]);
  });

  it("counts the files left out from the skipped list", () => {
    const skipped = ["Big: the file is larger than Roblox allows for one script", "Bin: the file is not readable text"];
    expect(studioChecklist(bridge("0.12", { linked: true, upToDate: true, scripts: 3, skipped }), null, true)[2].detail)
      .toBe("3 scripts mirrored into Studio. Changes follow by themselves. 2 files left out.");
    // The status names the first few and counts them all.
    expect(studioChecklist(bridge("0.12", { linked: true, upToDate: true, scripts: 3, skipped, skippedCount: 4000 }), null, true)[2].detail)
      .toBe("3 scripts mirrored into Studio. Changes follow by themselves. 4000 files left out.");
  });

  it("does not wait for code sync in a model, whatever Studio's state", () => {
    const model = { enabled: true, model: true, scripts: 0, linked: true, upToDate: false };
    for (const b of [bridge("0.12", model), { state: "connecting", sync: model } as BridgeStatus]) {
      const steps = studioChecklist(b, null, true);
      expect([steps[2].status, steps[2].title]).toEqual(["na", "Code sync does not apply"]);
    }
    const steps = studioChecklist(bridge("0.12", model), null, true);
    expect([checklistComplete(steps), checklistCount(steps)]).toEqual([true, { done: 2, total: 2 }]);
    const waiting = studioChecklist({ state: "connecting", sync: model }, null, true);
    expect([checklistComplete(waiting), checklistCount(waiting)]).toEqual([false, { done: 0, total: 2 }]);
  });

  type LeftOut = CodeSyncLeftOut;
  const entry = (path: string, kind: LeftOut["kind"], more: Partial<LeftOut> = {}): LeftOut => ({
    path, className: "", kind, file: null, scripts: 0, names: 1, atLeast: false, properties: [], ...more,
  });
  const count = (kind: LeftOut["kind"], n: number, atLeast = false) => ({ kind, count: n, atLeast });
  it("names the first few of what code sync leaves out, and counts the rest", () => {
    const nodes = (n: number) => Array.from({ length: n }, (_, i) => entry(`ReplicatedStorage.R${i}`, "not_script", { className: i ? "Folder" : "" }));
    const lines = (sync: BridgeStatus["sync"]) => syncLeftOutLines(bridge("0.12", sync));
    expect(lines({ enabled: true, leftOut: nodes(2), leftOutCounts: [count("not_script", 2)] }))
      .toEqual(["Left out, as they are not scripts: ReplicatedStorage.R0, ReplicatedStorage.R1 (Folder). Rojo serve creates these."]);
    // The bridge sends five of each kind and how many there are.
    expect(lines({ enabled: true, leftOut: nodes(5), leftOutCounts: [count("not_script", 50000)] })[0])
      .toMatch(/R4 \(Folder\) and 49995 more\. Rojo serve creates these\.$/);
    expect(lines({ enabled: true, leftOut: nodes(2) })[0]).toMatch(/R1 \(Folder\)\. Rojo serve creates these\.$/);
    expect(lines({ enabled: true, leftOut: [] })).toEqual([]);
    // The bridge ran out of work before it had counted them all.
    expect(lines({ enabled: true, leftOut: nodes(5), leftOutCounts: [count("not_script", 9, true)] })[0])
      .toMatch(/R4 \(Folder\) and at least 4 more\. Rojo serve creates these\.$/);
    expect(lines({ enabled: true, leftOut: nodes(2), leftOutCounts: [count("not_script", 2, true)] })[0])
      .toMatch(/R1 \(Folder\) and perhaps more\. Rojo serve creates these\.$/);
    const cut = entry("ReplicatedStorage.Packages._Index.owner_p@1.0.0", "dot_name", {
      file: "Packages/_Index/owner_p@1.0.0", scripts: 40, names: 3, atLeast: true,
    });
    expect(lines({ enabled: true, leftOut: [cut], leftOutCounts: [count("dot_name", 1)] })).toEqual([
      "names with a dot, which code sync cannot send: ReplicatedStorage.Packages._Index (3 folders, at least 40 scripts). "
        + "Rojo serve syncs these.",
    ]);
    expect(lines({ enabled: false, leftOut: nodes(1) })).toEqual([]);
  });

  it("gives each reason its own line, packages by the folder that holds them", () => {
    const file = (n: string) => entry(`ReplicatedStorage.Shared.${n}`, "instance_file", { file: `src/shared/${n}.model.json` });
    const sync: BridgeStatus["sync"] = {
      enabled: true,
      leftOut: [
        entry("ReplicatedStorage.Remotes", "not_script", { className: "Folder" }),
        entry("ServerScriptService.Bootup", "inline_script", { className: "Script" }),
        entry("ReplicatedStorage.Packages", "not_on_disk", { file: "Packages" }),
        // The bridge gathers one folder's versioned package folders in one entry.
        entry("ReplicatedStorage.Packages._Index.owner_p0@1.0.0", "dot_name", {
          file: "Packages/_Index/owner_p0@1.0.0", scripts: 569, names: 12,
        }),
        entry("ReplicatedStorage.Shared.a.b", "dot_name", { file: "src/shared/a.b", scripts: 1 }),
        ...["A", "B", "C", "D", "E"].map(file),
        entry("StarterPack.Sword", "meta_class", { className: "Tool", file: "src/tools/Sword/init.meta.json" }),
        entry("StarterGui.Hud", "meta_class", { className: "ScreenGui", file: "src/gui/Hud/init.meta.json" }),
      ],
      leftOutCounts: [
        count("not_script", 1), count("instance_file", 6), count("dot_name", 2),
        count("not_on_disk", 1), count("inline_script", 1), count("meta_class", 2),
      ],
    };
    expect(syncLeftOutLines(bridge("0.12", sync))).toEqual([
      "nothing is at the $path of ReplicatedStorage.Packages (Packages).",
      "names with a dot, which code sync cannot send: ReplicatedStorage.Packages._Index (12 folders, 569 scripts), "
        + "ReplicatedStorage.Shared.a.b (1 script). Rojo serve syncs these.",
      "files that Rojo turns into instances, which code sync cannot send: ReplicatedStorage.Shared.A (src/shared/A.model.json), "
        + "ReplicatedStorage.Shared.B (src/shared/B.model.json), ReplicatedStorage.Shared.C (src/shared/C.model.json), "
        + "ReplicatedStorage.Shared.D (src/shared/D.model.json), ReplicatedStorage.Shared.E (src/shared/E.model.json) and 1 more. "
        + "Rojo serve creates these.",
      "made as Folders, though Rojo makes another class: StarterPack.Sword (Tool), StarterGui.Hud (ScreenGui).",
      "Left out, as they are not scripts: ReplicatedStorage.Remotes (Folder). Rojo serve creates these.",
      "scripts written inside the project file, which code sync cannot send: ServerScriptService.Bootup (Script). "
        + "Rojo serve creates these.",
    ]);
  });

  it("says when no Rojo can make what the lines leave to Rojo serve, and how to get one", () => {
    const leftToRojo: BridgeStatus["sync"] = {
      enabled: true, leftOut: [entry("ReplicatedStorage.Remotes", "not_script", { className: "Folder" })], leftOutCounts: [count("not_script", 1)],
    };
    const notToRojo: BridgeStatus["sync"] = {
      enabled: true, leftOut: [entry("ReplicatedStorage.Packages", "not_on_disk", { file: "Packages" })], leftOutCounts: [count("not_on_disk", 1)],
    };
    const missing = "Rojo is not on this computer, so nothing makes these in Studio yet. Install it from https://rojo.space, "
      + "or with Aftman, Foreman or Rokit: Quorvane finds it by itself.";
    const cases: [string, BridgeStatus["sync"], RojoStatus | null, string | null][] = [
      ["no Rojo", leftToRojo, { state: "not_installed", executable: null }, missing],
      ["a Rojo that failed", leftToRojo, { state: "error", executable: "/usr/bin/rojo", error: "rojo exited with status 1" },
        "Rojo could not start, so nothing makes these in Studio yet: rojo exited with status 1"],
      ["a Rojo", leftToRojo, { state: "stopped", executable: "/usr/bin/rojo" }, null],
      ["nothing known of Rojo yet", leftToRojo, null, null],
      ["nothing left to Rojo", notToRojo, { state: "not_installed", executable: null }, null],
    ];
    for (const [name, sync, rojo, said] of cases) {
      const lines = syncLeftOutLines(bridge("0.12", sync), rojo);
      expect([name, lines.length, lines.at(-1)]).toEqual([name, said ? 2 : 1, said ?? lines[0]]);
    }
  });

  it("names the links code sync does not follow and the names it never sends, their controls as escapes", () => {
    const sync: BridgeStatus["sync"] = {
      enabled: true,
      leftOut: [
        entry("ReplicatedStorage.Shared.Common", "link", { file: "src/shared/Common" }),
        entry("ReplicatedStorage.Shared.a", "link", { file: "src/shared/a" }),
        entry("ReplicatedStorage.Shared.Be\u0007ll", "control_name", { file: "src/shared/Be\u0007ll.lua" }),
        entry("ReplicatedStorage.Shared.Ev\u202eil", "control_name", { file: "src/shared/Ev\u202eil" }),
        entry("ReplicatedStorage.Shared.Tag\u{e0041}", "control_name", { file: "src/shared/Tag\u{e0041}" }),
      ],
      leftOutCounts: [count("link", 2), count("control_name", 4)],
    };
    expect(syncLeftOutLines(bridge("0.12", sync))).toEqual([
      "links and folders code sync does not follow, as they lead out of the project, too deep, or to a folder it already sends: "
        + "ReplicatedStorage.Shared.Common (src/shared/Common), ReplicatedStorage.Shared.a (src/shared/a).",
      "names with control or invisible characters, which code sync never sends: "
        + "ReplicatedStorage.Shared.Be\\x07ll (src/shared/Be\\x07ll.lua), ReplicatedStorage.Shared.Ev\\u202eil (src/shared/Ev\\u202eil), "
        + "ReplicatedStorage.Shared.Tag\\u{e0041} (src/shared/Tag\\u{e0041}) and 1 more.",
    ]);
  });
});

describe("what code sync leaves out, in the drawer", () => {
  const entry = (path: string, kind: CodeSyncLeftOut["kind"], more: Partial<CodeSyncLeftOut> = {}): CodeSyncLeftOut => ({
    path, className: "", kind, file: null, scripts: 0, names: 1, atLeast: false, properties: [], ...more,
  });
  const connected = (sync: BridgeStatus["sync"]): BridgeStatus => ({
    state: "connected", pluginCompatible: true, studio: { placeName: "Obby", pluginVersion: "0.22.0", mode: "edit" }, sync,
  });
  const files = (n: number) => Array.from({ length: n }, (_, i) => entry(`ReplicatedStorage.Ui.G${i}`, "instance_file", { file: `ui/G${i}.rbxmx` }));

  it("names each service's properties the project file sets as not sent, as Rojo serve's to set", () => {
    const sync: BridgeStatus["sync"] = {
      enabled: true,
      leftOut: [
        entry("Lighting", "properties", { className: "Lighting", file: "default.project.json", properties: ["Ambient", "Brightness"] }),
        entry("Workspace", "properties", { className: "Workspace", file: "default.project.json", properties: ["Gravity"] }),
      ],
      leftOutCounts: [{ kind: "properties", count: 2, atLeast: false }],
    };
    expect(syncLeftOutLines(connected(sync), { state: "stopped", executable: "/usr/bin/rojo" })).toEqual([
      "properties the project file sets, which code sync does not send: Lighting (Ambient, Brightness), Workspace (Gravity). "
        + "Rojo serve sets these.",
    ]);
    // Like the rest Rojo serve makes, they need a Rojo that runs.
    expect(syncLeftOutLines(connected(sync), { state: "not_installed", executable: null })).toHaveLength(2);
  });

  it("keeps the entries a line does not show, and counts those the bridge did not name", () => {
    const table: [string, number, number, boolean, number, number][] = [
      // what, named, counted, at least: the entries kept aside, the ones not listed
      ["a few", 3, 3, false, 0, 0],
      ["more than a line shows", 28, 28, false, 23, 0],
      ["more than the bridge names", 100, 140, false, 95, 40],
      ["more than could be counted", 100, 120, true, 95, 20],
    ];
    for (const [what, named, counted, atLeast, rest, unlisted] of table) {
      const [g] = syncLeftOutGroups(connected({
        enabled: true, leftOut: files(named), leftOutCounts: [{ kind: "instance_file", count: counted, atLeast }],
      }));
      expect([what, g.rest.length, g.rest[0], g.unlisted, g.unlistedAtLeast]).toEqual(
        [what, rest, rest ? "ReplicatedStorage.Ui.G5 (ui/G5.rbxmx)" : undefined, unlisted, unlisted ? atLeast : atLeast],
      );
    }
  });

  it("opens the rest of a line below it, after a lead-in, and closes it again", () => {
    const groups = syncLeftOutGroups(connected({
      enabled: true, leftOut: files(28), leftOutCounts: [{ kind: "instance_file", count: 30, atLeast: false }],
    }));
    render(<SyncLeftOutList groups={groups} />);
    const list = screen.getByRole("list", { name: "Code sync leaves out part of what Rojo makes:" });
    expect(within(list).getAllByRole("listitem")).toHaveLength(1);
    const more = screen.getByRole("button", { name: "Show the other 23" });
    expect(more.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByText("ReplicatedStorage.Ui.G27 (ui/G27.rbxmx)")).toBeNull();
    fireEvent.click(more);
    expect(more.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("ReplicatedStorage.Ui.G5 (ui/G5.rbxmx)")).toBeTruthy();
    expect(screen.getByText("ReplicatedStorage.Ui.G27 (ui/G27.rbxmx)")).toBeTruthy();
    expect(screen.getByText("and 2 more, not listed here")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show fewer" }));
    expect(screen.queryByText("ReplicatedStorage.Ui.G27 (ui/G27.rbxmx)")).toBeNull();
    expect(document.activeElement === more || document.activeElement === document.body).toBe(true);
    cleanup();
    render(<SyncLeftOutList groups={[]} />);
    expect(screen.queryByText("Code sync leaves out part of what Rojo makes:")).toBeNull();
  });

  it("names a left-out folder with what it holds, which does not reach Studio either", () => {
    const remotes = entry("ReplicatedStorage.RemoteEvents", "not_script", {
      className: "Folder", holds: [{ className: "RemoteEvent", count: 41 }, { className: "Folder", count: 1 }, { className: "RemoteFunction", count: 1 }],
    });
    const cases: [string, CodeSyncLeftOut, string][] = [
      ["the remotes a game's scripts wait for", remotes, "ReplicatedStorage.RemoteEvents (Folder with 41 RemoteEvents, 1 Folder, 1 RemoteFunction)"],
      ["nothing below it", entry("StarterPack.Sword", "not_script", { className: "Tool" }), "StarterPack.Sword (Tool)"],
      ["a class named as a plural", entry("Workspace.Fx", "not_script", { className: "Model", holds: [{ className: "Sparkles", count: 3 }] }),
        "Workspace.Fx (Model with 3 Sparkles)"],
      ["more classes than it names", entry("ReplicatedStorage.Config", "not_script", {
        className: "Configuration", holds: [{ className: "IntValue", count: 9 }, { className: "", count: 4 }],
      }), "ReplicatedStorage.Config (Configuration with 9 IntValues, 4 other instances)"],
      ["counted only in part", entry("ReplicatedStorage.Big", "not_script", {
        className: "Folder", atLeast: true, holds: [{ className: "RemoteEvent", count: 7000 }],
      }), "ReplicatedStorage.Big (Folder with at least 7000 RemoteEvents)"],
    ];
    for (const [what, left, named] of cases) {
      const [line] = syncLeftOutLines(connected({ enabled: true, leftOut: [left], leftOutCounts: [{ kind: "not_script", count: 1, atLeast: false }] }));
      expect([what, line]).toEqual([what, `Left out, as they are not scripts: ${named}. Rojo serve creates these.`]);
    }
  });

  it("says a $path that leads to nothing Rojo builds as what makes Rojo refuse the project file, apart from what Rojo makes", () => {
    const groups = syncLeftOutGroups(connected({
      enabled: true,
      leftOut: [
        entry("ServerStorage.ServerPackages", "not_on_disk", { file: "ServerPackages" }),
        entry("ReplicatedStorage.Readme", "not_script", { file: "docs/readme.md" }),
        entry("ReplicatedStorage.Remotes", "not_script", { className: "Folder", holds: [{ className: "RemoteEvent", count: 2 }] }),
      ],
      leftOutCounts: [{ kind: "not_on_disk", count: 1, atLeast: false }, { kind: "not_script", count: 2, atLeast: false }],
    }), { state: "not_installed", executable: null });
    expect(groups.map((g) => [g.refused ?? false, g.text])).toEqual([
      [true, "nothing is at the $path of ServerStorage.ServerPackages (ServerPackages)."],
      [true, "Rojo makes nothing of the file at the $path of ReplicatedStorage.Readme (docs/readme.md)."],
      [false, "Left out, as they are not scripts: ReplicatedStorage.Remotes (Folder with 2 RemoteEvents). Rojo serve creates these."],
      [false, "Rojo is not on this computer, so nothing makes these in Studio yet. Install it from https://rojo.space, "
        + "or with Aftman, Foreman or Rokit: Quorvane finds it by itself."],
    ]);
    render(<SyncLeftOutList groups={groups} />);
    const refused = screen.getByRole("list", { name: "Rojo refuses to build this project file; code sync still sends the rest of it:" });
    expect(within(refused).getAllByRole("listitem").map((li) => li.textContent)).toEqual([groups[0].text, groups[1].text]);
    const left = screen.getByRole("list", { name: "Code sync leaves out part of what Rojo makes:" });
    expect(within(left).getAllByRole("listitem")).toHaveLength(2);
    cleanup();
    // A project file Rojo builds says no refusal.
    render(<SyncLeftOutList groups={groups.slice(2)} />);
    expect(screen.queryByText("Rojo refuses to build this project file; code sync still sends the rest of it:")).toBeNull();
    cleanup();
  });

  it("has French for what it says", () => {
    for (const text of [
      "Rojo refuses to build this project file; code sync still sends the rest of it:",
      "nothing is at the $path of {items}.", "Rojo makes nothing of the file at the $path of {items}.",
      "{className} with {holds}", "{className} with at least {holds}", "{n} {className}", "{n} {className}s",
      "{n} other instance", "{n} other instances",
      "Code sync leaves out part of what Rojo makes:", "Show fewer", "Show the other one", "Show the other {n}",
      "and {n} more, not listed here", "and at least {n} more, not listed here",
      "properties the project file sets, which code sync does not send: {items}. Rojo serve sets these.",
    ]) expect([text, text in uiDictionary]).toEqual([text, true]);
  });
});

describe("what the Studio drawer comes to show, said", () => {
  const said = () => [...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent);
  function Saying({ bridge }: { bridge: BridgeStatus }) {
    useStudioSaid(studioChecklist(bridge, null, true), bridge);
    return null;
  }
  const at = (bridge: BridgeStatus) => <><Announcer /><Saying bridge={bridge} /></>;
  const session = (since: string, upToDate: boolean): BridgeStatus => ({
    state: "connected", connectedSince: since, pluginCompatible: true,
    studio: { placeName: "Obby", pluginVersion: "0.22.0", mode: "edit" },
    sync: { enabled: true, linked: true, upToDate, scripts: 129 },
  });
  afterEach(cleanup);

  it("says code sync's end once for each Studio session", () => {
    const view = render(at(session("t1", false)));
    expect(said()).toEqual([]);
    view.rerender(at(session("t1", true)));
    view.rerender(at(session("t1", false)));
    view.rerender(at(session("t1", true)));
    const end = "Code in sync. 129 scripts mirrored into Studio. Changes follow by themselves.";
    expect(said()).toEqual([end]);
    view.rerender(at({ state: "connecting" }));
    view.rerender(at(session("t2", true)));
    expect(said()).toEqual([end, end]);
  });

  it("says each pairing code Studio sent that does not match, not one from before the page asked", () => {
    const waiting = (codeRefusals: number): BridgeStatus => ({ state: "connecting", studioAsks: "code", codeRefusals });
    const view = render(at(waiting(2)));
    view.rerender(at(waiting(2)));
    expect(said()).toEqual([]);
    view.rerender(at(waiting(3)));
    view.rerender(at(waiting(3)));
    view.rerender(at(waiting(0)));
    view.rerender(at(waiting(1)));
    const refused = "Roblox Studio sent a pairing code that does not match: copy it again.";
    expect(said()).toEqual([refused, refused]);
    expect(uiDictionary[refused]).toBeTruthy();
  });

  it("tells code sync's next step before Studio connects: the place's link, then it starts by itself", () => {
    const sync = studioChecklist({ state: "connecting", sync: { enabled: true } }, null, true)[2];
    expect([sync.status, sync.detail]).toEqual(["todo",
      "When Roblox Studio connects, link its place to this project here (once for each place): code sync then starts by itself."]);
    expect(uiDictionary[sync.detail]).toBeTruthy();
  });
});

describe("files", () => {
  it("builds a tree with folders first, in locale order", () => {
    const f = (path: string) => ({ path, size: 1, kind: { label: "Text" } });
    const tree = fileTree([f("src/b.luau"), f("README.md"), f("src/a/x.json"), f("assets/z.png"), f("src/A.luau")]);
    expect(tree.map((n) => n.name)).toEqual(["assets", "src", "README.md"]);
    expect(tree[1].children.map((n) => n.name)).toEqual(["a", "A.luau", "b.luau"]);
  });

  it("keeps a folder and a file of one name apart, drops empty parts and lists a repeated path once", () => {
    const shape = (nodes: ReturnType<typeof fileTree>): unknown[] =>
      nodes.map((n) => (n.folder ? { [n.path]: shape(n.children) } : `${n.path}=${n.file!.size}`));
    const sized = (path: string, size: number) => ({ path, size, kind: { label: "Text" } });
    const tree = fileTree([
      sized("src/a", 1), sized("src/a/b.luau", 2), sized("/lib//c.luau/", 3), sized("lib/c.luau", 4), sized("", 5),
      sized("src/a/d/e.luau", 6), sized("top.md", 7),
    ]);
    expect(shape(tree)).toEqual([
      { lib: ["lib/c.luau=3"] },
      { src: [{ "src/a": [{ "src/a/d": ["src/a/d/e.luau=6"] }, "src/a/b.luau=2"] }, "src/a=1"] },
      "top.md=7",
    ]);
  });

  it.each([
    ["a\r\nb\n", ["a", "b"]], ["a\n\n", ["a", ""]], ["", [""]], ["one", ["one"]],
  ])("draws %j as %j", (text, lines) => expect(fileLines(text)).toEqual(lines));

  it.each([
    [{ label: "Server Script", language: "luau" }, "S"], [{ label: "LocalScript", language: "luau" }, "L"],
    [{ label: "ModuleScript (shared)", language: "luau" }, "M"], [{ label: "Luau", language: "luau" }, "L"],
    [{ label: "JSON", language: "json" }, "{}"], [{ label: "Text" }, "·"],
  ])("marks %j with %s", (kind, mark) => expect(fileMark(kind).mark).toBe(mark));
});

describe("windows and presence", () => {
  it.each([[1, 1, 1, false], [3, 3, 1, false], [4, 2, 2, false], [5, 3, 2, false], [8, 3, 3, true]])(
    "%i windows take %i columns and %i rows", (n, columns, rows, scrolls) => expect(gridShape(n)).toEqual({ columns, rows, scrolls }),
  );

  it("resumes at most one Codex window without a session", () => {
    const tools = [{ id: "codex", name: "Codex", installed: true, installHint: "", canResume: true }, { id: "gemini", name: "Gemini", installed: false, installHint: "", canResume: false }];
    const resumed = (saved: any[]) => restoredWindows(saved, "p", tools).map((w) => w.resume);
    expect(resumed([{ toolId: "codex" }, { toolId: "codex" }])).toEqual([true, false]);
    expect(resumed([{ toolId: "codex", sessionId: "s" }, { toolId: "codex" }, { toolId: "codex" }])).toEqual([true, false, false]);
    expect(resumed([{ toolId: "gemini" }, { toolId: "codex", projectId: "other" }])).toEqual([]);
  });

  it("toasts a presence change but not the first poll or connecting to disconnected", () => {
    const p = (state: string): Presence => ({ target: "roblox_studio", state, headline: `Roblox Studio • ${state}`, detail: "" });
    expect(presenceToast(undefined, p("ready"))).toBeNull();
    expect(presenceToast(p("connecting"), p("disconnected"))).toBeNull();
    expect(presenceToast(p("connecting"), p("ready"))?.tone).toBe("success");
    expect(presenceToast(p("ready"), p("error"))?.tone).toBe("error");
    // A Studio exchange is said by what it brought, not by the bridge going busy and free again.
    expect(presenceToast(p("ready"), p("syncing"))).toBeNull();
    expect(presenceToast(p("syncing"), p("ready"))).toBeNull();
    expect(presenceToast(p("syncing"), p("error"))?.tone).toBe("error");
    expect(presenceToast(p("disconnected"), p("connecting"))?.tone).toBe("info");
    // A paired Studio that stopped answering, and another's ask in its place.
    const asks = { ...p("connecting"), detail: "Waiting for you to accept Quorvane's request in Roblox Studio." };
    expect(presenceToast(p("ready"), asks)?.body)
      .toBe("Roblox Studio stopped answering: it was closed, or it is busy. Waiting for you to accept Quorvane's request in Roblox Studio.");
    expect(presenceToast(p("disconnected"), asks)?.body).toBe(asks.detail);
  });

  it("says in the live region what Studio's ask becomes when no toast says it", () => {
    const p = (state: string, detail: string): Presence => ({ target: "roblox_studio", state, headline: `Roblox Studio • ${state}`, detail });
    const accept = p("connecting", "Waiting for you to accept Quorvane's request in Roblox Studio.");
    const code = p("connecting", "Waiting for the pairing code: paste it into the Quorvane Bridge widget in Roblox Studio.");
    const gone = p("disconnected", "Waiting for the Quorvane plugin in Roblox Studio to pair.");
    const refused = p("disconnected", "Roblox Studio refused the connection. To pair, reopen the place in Studio or use the pairing code.");
    const cases: [string, Presence | undefined, Presence, string | null][] = [
      ["the ask changes", accept, code, `Roblox Studio • connecting. ${code.detail}`],
      ["the asker went silent", accept, gone, `Roblox Studio • disconnected. ${gone.detail}`],
      ["the same ask", accept, accept, null],
      ["first poll", undefined, accept, null],
      ["a hello (the toast says it)", gone, accept, null],
      ["paired (the toast says it)", accept, p("ready", "Studio is paired."), null],
      // Its user refused in Studio: the ask ends in what is left to do.
      ["refused", accept, refused, `Roblox Studio • disconnected. ${refused.detail}`],
    ];
    for (const [what, before, now, line] of cases) expect([what, presenceSaid(before, now)]).toEqual([what, line]);
  });
});

it("has French for every tabled workspace text", () => {
  const texts = [
    ...TABS.map((t) => t.label), ...Object.values(STATUS_LABELS), ...IDEAS.flat(),
    ...paletteEntries(context()).flatMap((e) => [e.label, e.group, ...(e.hint ? [e.hint] : [])]),
    ...paletteEntries(context({ simple: false, panelsHidden: false })).map((e) => e.label),
  ];
  expect(texts.filter((t) => !(t in uiDictionary))).toEqual([]);
});

// Whole-page renders: generous time on a loaded machine.
describe("ProjectWorkspace", { timeout: 20_000 }, () => {
  keepFocusInTests();
  let shell: FakeShell;
  const files = [
    { path: "src/server/Main.server.luau", size: 42, kind: { label: "Server Script", language: "luau" } },
    { path: "default.project.json", size: 120, kind: { label: "JSON", language: "json" } },
  ];
  const project = records.project({ id: "p1", name: "Moon Pizza", rootPath: "/games/moon", engine: "unity", target: "pc" });
  beforeEach(() => {
    localStorage.clear();
    shell = fakeShell();
    shell.answer((cmd, args) => {
      if (cmd === "list_project_files") return files;
      if (cmd === "read_project_file") return `-- ${args.path}\r\nprint("hi")\n`;
      if (cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_agent_tools") return [];
      if (cmd === "get_agent") return { name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
  });
  afterEach(cleanup);

  const open = async () => {
    render(
      <ProjectWorkspace project={project} settingsVersion={0} onHome={noop} onNewProject={noop} onSwitch={noop} onSettings={noop} ProjectSwitcher={ProjectSwitcher} />,
    );
    await act(flush);
    await act(flush);
  };

  it("opens in the simple view on AI windows with the side panels hidden", async () => {
    await open();
    expect(screen.getByRole("tab", { name: /AI windows/ }).getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByLabelText("Project Explorer")).toBeNull();
    expect(screen.getByRole("button", { name: /Simple/ })).toBeTruthy();
    expect(shell.sent.find((f) => f.cmd === "set_open_project")?.args).toEqual({ projectId: "p1" });
    // The 3D view's code is fetched only now: an empty placeholder stands in meanwhile.
    fireEvent.click(screen.getByRole("tab", { name: /3D Studio/ }));
    expect(document.querySelector(".ws-centre .lazy-loading")).not.toBeNull();
    expect(await screen.findByRole("heading", { name: "Quorvane 3D Engine" }, { timeout: 10_000 })).toBeTruthy();
    expect(document.querySelector(".lazy-loading")).toBeNull();
    // The history and the 3D session this build cannot load yet are log lines, not error toasts.
    expect(document.querySelector(".toast")).toBeNull();
  });

  it("puts the focus where a chosen view begins and says its name, from the command search, More or its tab", async () => {
    render(<Announcer />);
    await open();
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    const panel = () => document.querySelector<HTMLElement>(".ws-view:not([hidden])")!;
    const landed = async (heading: string, view: string) => {
      await waitFor(() => expect(document.activeElement?.textContent).toBe(heading), { timeout: 10_000 });
      expect(panel().contains(document.activeElement)).toBe(true);
      expect(said()).toContain(`${view} opened.`);
    };
    // The command search, opened from the header's button, which must not get the focus back.
    const search = screen.getByTitle("Search commands (Ctrl+K)");
    search.focus();
    fireEvent.click(search);
    const field = screen.getByPlaceholderText("Search commands…");
    fireEvent.change(field, { target: { value: "Doctor" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await landed("Doctor", "Doctor");
    // More, by its keys.
    const more = screen.getByRole("button", { name: /More/ });
    more.focus();
    fireEvent.click(more, { detail: 0 });
    fireEvent.click(screen.getByRole("menuitem", { name: /Agent chat/ }));
    await landed("What should Builder build?", "Agent chat");
    // A tab of the row.
    fireEvent.click(screen.getByRole("tab", { name: /Review/ }));
    await landed("ChangeSets & snapshots", "Review");
  });

  it("draws a tab afresh when it is shown again before another tab's code came", async () => {
    localStorage.setItem("quorvane.ui.simple", "0");
    await open();
    const reads = () => shell.sent.filter((f) => f.cmd === "get_blueprint").length;
    fireEvent.click(screen.getByRole("tab", { name: "Blueprint" }));
    await vi.waitFor(() => expect(reads()).toBe(1), { timeout: 10_000 });
    fireEvent.click(screen.getByRole("tab", { name: "Notebook" }));
    expect(document.querySelector(".ws-centre .lazy-loading")).not.toBeNull();
    // Back before the notebook's code arrived: the blueprint reads the project again.
    fireEvent.click(screen.getByRole("tab", { name: "Blueprint" }));
    await vi.waitFor(() => expect(reads()).toBe(2), { timeout: 10_000 });
  });

  it("marks the AI Team tab, shows its agents in the strip and watches the machine closely while the team runs", async () => {
    localStorage.setItem("quorvane.ui.simple", "0");
    let status = "running";
    const team = () =>
      teamView({
        agents: [
          teamAgent("lead", "lead", { status: "working" }),
          teamAgent("qa", "qa", { status: "blocked" }),
          ...["a", "b", "c", "d", "e"].map((id) => teamAgent(id, "gameplay")),
        ],
      }, { status: status as any });
    shell.answer((cmd) => {
      if (cmd === "get_team_state") return team();
      if (cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_agent_tools") return [];
      if (cmd === "get_agent") return { name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd === "get_resource_snapshot") return null;
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await open();
      expect(screen.getByRole("tab", { name: "AI Team" }).querySelector(".alert-dot")).toBeTruthy();
      // The project's agent and five of the team's: six pills at most.
      const pills = [...document.querySelectorAll(".agent-pill")];
      expect(pills.map((p) => p.getAttribute("title"))).toEqual([
        "Builder · demo-1", "Lead · demo · Working", "Qa · demo · Blocked", "A · demo · Idle", "B · demo · Idle", "C · demo · Idle",
      ]);
      expect(pills[1].className).toContain("pulse");
      expect(pills[2].className).toContain("problem");
      fireEvent.click(pills[2]);
      expect(screen.getByRole("tab", { name: "AI Team" }).getAttribute("aria-selected")).toBe("true");
      // Not the runner: the team's own status makes the dot, the runner the fast poll.
      const polls = () => shell.sent.filter((f) => f.cmd === "get_resource_snapshot").length;
      const before = polls();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(9000);
      });
      expect(polls() - before).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("mounts the chat and the Review on their tabs, the Review marked while a proposal waits", async () => {
    const proposal = changeSet({ summary: "Add coins" });
    shell.answer((cmd) => {
      if (cmd === "list_changesets") return [proposal];
      if (cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_agent_tools" || cmd === "feature_history") return [];
      if (cmd === "get_agent") return { name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    await open();
    const review = screen.getByRole("tab", { name: /Review/ });
    expect(review.querySelector(".alert-dot")).toBeTruthy();
    fireEvent.click(review);
    await act(flush);
    expect(screen.getByRole("heading", { name: "ChangeSets & snapshots" })).toBeTruthy();
    expect(screen.getByTitle("Add coins")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /More/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: /Agent chat/ }));
    await act(flush);
    expect(screen.getByRole("heading", { name: "What should Builder build?" })).toBeTruthy();
  });

  it("stays in Review after an approval with memory suggestions, saying there that they wait in the chat", async () => {
    let listed = [changeSet({ id: "cs", summary: "Add coins" })];
    shell.answer((cmd) => {
      if (cmd === "list_changesets") return listed;
      if (cmd === "apply_changeset") return (listed = [{ ...listed[0], status: "applied", snapshotId: "s", appliedAt: "2026-12-16T11:00:00.000Z" }])[0];
      if (cmd === "memory_suggestions_for_changeset") return [suggestion()];
      if (cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_agent_tools" || cmd === "feature_history" || cmd === "get_changeset_diff") return [];
      if (cmd === "get_agent") return { name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    render(<Announcer />);
    await open();
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    fireEvent.click(screen.getByRole("tab", { name: /Review/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Approve & Apply" }));
    await waitFor(() => expect(said()).toContain("1 memory suggestion — review it in the chat."));
    expect(screen.getByRole("tab", { name: /Review/ }).getAttribute("aria-selected")).toBe("true");
    expect(said().filter((l) => l?.includes("opened."))).toEqual(["Project Moon Pizza opened.", "Review opened."]);
    // They are there when the user goes to the chat.
    fireEvent.click(screen.getByRole("button", { name: /More/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: /Agent chat/ }));
    await act(flush);
    expect(await screen.findByText("We never use wait()")).toBeTruthy();
  });

  it("gives the suggestions of a change no turn holds a turn of their own, and takes them back when it is undone", async () => {
    const proposed = changeSet({ id: "cs", summary: "Add coins" });
    let listed = [proposed];
    const found = [
      suggestion({ id: "pattern", kind: "successful_pattern", category: "successful_pattern", title: "Coins", sourceReference: "cs" }),
      suggestion({
        id: "blueprint", kind: "blueprint_update", category: "architecture_pattern", title: "Blueprint: Systems → Coins", sourceReference: "cs",
        blueprint: { section: "systems", key: "Coins", text: "Add coins.", roadmapCompleted: true },
      }),
      suggestion({ id: "asked", title: "We never use wait()", sourceReference: "other" }),
    ];
    shell.answer((cmd) => {
      if (cmd === "list_changesets") return listed;
      if (cmd === "apply_changeset") return (listed = [{ ...proposed, status: "applied", snapshotId: "s", appliedAt: "2026-12-16T11:00:00.000Z" }])[0];
      if (cmd === "undo_last_change") return (listed = [{ ...listed[0], status: "reverted", revertedAt: "2026-12-16T11:05:00.000Z" }])[0];
      if (cmd === "memory_suggestions_for_changeset") return found;
      if (cmd === "list_tasks") return [{ id: "other", prompt: "Something else" }, { id: "t", prompt: "Add coins to the shop" }];
      if (cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_agent_tools" || cmd === "feature_history" || cmd === "get_changeset_diff") return [];
      if (cmd === "get_agent") return { name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    await open();
    fireEvent.click(screen.getByRole("tab", { name: /Review/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Approve & Apply" }));
    await waitFor(() => expect(shell.sent.some((f) => f.cmd === "memory_suggestions_for_changeset")).toBe(true));
    // Review stays; the suggestions wait in the chat.
    fireEvent.click(screen.getByRole("button", { name: /More/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: /Agent chat/ }));
    const turn = await waitFor(() => {
      const t = document.querySelector<HTMLElement>("article.turn");
      expect(t?.querySelectorAll(".turn-suggestion-card").length ?? 0).toBeGreaterThan(0);
      return t!;
    });
    expect(turn.dataset.changeset).toBe("cs");
    expect(turn.querySelector(".turn-prompt")?.textContent).toBe("Add coins to the shop");
    expect(within(turn).getByText("UPDATE THE BLUEPRINT?")).toBeTruthy();
    expect(within(turn).getAllByText("SAVE TO PROJECT MEMORY?")).toHaveLength(2);

    fireEvent.click(screen.getByRole("tab", { name: /Review/ }));
    fireEvent.click(await screen.findByTitle("Add coins"));
    fireEvent.click(await screen.findByRole("button", { name: "Undo" }));
    await waitFor(() => expect(shell.sent.some((f) => f.cmd === "undo_last_change")).toBe(true));
    fireEvent.click(screen.getByRole("button", { name: /More/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: /Agent chat/ }));
    // The undone change's pattern and Blueprint update go; a suggestion of something else stays.
    await waitFor(() => expect(screen.queryByText("UPDATE THE BLUEPRINT?")).toBeNull());
    expect(screen.getAllByText("SAVE TO PROJECT MEMORY?")).toHaveLength(1);
    expect(screen.getByText("We never use wait()")).toBeTruthy();
  });

  it("goes from the tab shown straight to its view's heading by the link that follows the tabs", async () => {
    for (const simple of ["1", "0"]) {
      localStorage.setItem("quorvane.ui.simple", simple);
      await open();
      fireEvent.click(screen.getByRole("tab", { name: /Review/ }));
      const heading = await screen.findByRole("heading", { name: "ChangeSets & snapshots" });
      const stops = tabStops();
      const skip = stops[stops.indexOf(screen.getByRole("tab", { name: /Review/ })) + 1];
      expect([skip.tagName, skip.textContent], simple).toEqual(["A", "Skip to Review"]);
      skip.focus();
      fireEvent.click(skip);
      expect(document.activeElement).toBe(heading);
      cleanup();
    }
  });

  it("ties the tab shown to its view, and moves along the tabs by the arrows without opening one", async () => {
    await open();
    const panelOf = (tab: HTMLElement) => document.getElementById(tab.getAttribute("aria-controls") ?? "");
    const windows = screen.getByRole("tab", { name: /AI windows/ });
    expect(panelOf(windows)?.getAttribute("role")).toBe("tabpanel");
    expect(panelOf(windows)?.getAttribute("aria-labelledby")).toBe(windows.id);

    windows.focus();
    fireEvent.keyDown(windows, { key: "ArrowRight" });
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: /3D Studio/ }));
    expect(windows.getAttribute("aria-selected")).toBe("true");
    expect(document.querySelector(".lazy-loading")).toBeNull();

    const review = screen.getByRole("tab", { name: /Review/ });
    fireEvent.click(review);
    await act(flush);
    const panel = panelOf(review)!;
    expect(panel.getAttribute("role")).toBe("tabpanel");
    expect(panel.getAttribute("aria-labelledby")).toBe(review.id);
    expect(within(panel).getByRole("heading", { name: "ChangeSets & snapshots" })).toBeTruthy();
    expect(panelOf(windows)?.hidden).toBe(true);
    expect([review, windows].map((t) => t.tabIndex)).toEqual([0, -1]);
  });

  it("opens Review on the card pressed until a newer proposal comes, then on that one", async () => {
    localStorage.setItem("quorvane.ui.simple", "0");
    const first = changeSet({ id: "first", summary: "Earlier" });
    const second = changeSet({ id: "second", summary: "Newer", createdAt: "2026-12-16T10:06:00.000Z" });
    let listed: ReturnType<typeof changeSet>[] = [];
    shell.answer((cmd) => {
      if (cmd === "list_changesets") return listed;
      if (cmd === "get_changeset_diff") return [];
      if (cmd === "run_agent_task") return NO_REPLY;
      if (cmd === "list_providers") return [records.provider({ id: "demo", displayName: "Demo", requiresApiKey: false, models: [], connected: false })];
      if (cmd === "list_snapshots" || cmd === "list_agent_tools" || cmd === "feature_history") return [];
      if (cmd === "get_agent") return { id: "a1", projectId: "p1", name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd.startsWith("plugin:")) throw "no";
      if (cmd === "analyze_agent_task" || cmd === "save_composer_draft" || cmd === "clear_composer_draft") return null;
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    await open();
    const propose = async (cs: ReturnType<typeof changeSet>) => {
      fireEvent.click(screen.getByRole("tab", { name: "Agent chat" }));
      await act(flush);
      listed = [cs, ...listed];
      fireEvent.change(await screen.findByRole("textbox", { name: "Prompt" }), { target: { value: `Make ${cs.summary}` } });
      fireEvent.click(screen.getByRole("button", { name: "Send" }));
      await act(flush);
      const run = shell.sent.filter((f) => f.cmd === "run_agent_task").at(-1);
      const channel = Number(String(run.args.onEvent).split(":")[1]);
      act(() => shell.push({ t: "channel", channel, index: 0, message: { type: "finished", task: { id: cs.taskId, status: "awaiting_approval", problems: [] }, changeset: cs } }));
      act(() => shell.push({ t: "result", id: run.id, ok: true, value: null }));
      await act(flush);
    };
    const opened = () => screen.queryAllByRole("button", { expanded: true }).map((r) => r.textContent);

    await propose(first);
    fireEvent.click(screen.getAllByRole("button", { name: "Review changes" }).at(-1)!);
    await act(flush);
    expect(opened()).toEqual([expect.stringContaining("Earlier")]);
    // Applied meanwhile, the chat shown, and back by the tab: the same card, to undo it.
    listed = [{ ...first, status: "applied", appliedAt: "2026-12-16T10:04:00.000Z", snapshotId: "s1" }];
    fireEvent.click(screen.getByRole("tab", { name: "Agent chat" }));
    await act(flush);
    fireEvent.click(screen.getByRole("tab", { name: /Review/ }));
    await act(flush);
    expect(opened()).toEqual([expect.stringContaining("Earlier")]);
    // Undone, then a new proposal.
    listed = [{ ...first, status: "reverted", revertedAt: "2026-12-16T10:05:00.000Z" }];

    await propose(second);
    fireEvent.click(screen.getByRole("tab", { name: /Review/ }));
    await act(flush);
    expect(opened()).toEqual([expect.stringContaining("Newer")]);
    expect(screen.getByRole("button", { name: "Approve & Apply" })).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: "Agent chat" }));
    await act(flush);
    const cards = screen.getAllByRole("region", { name: "Proposed ChangeSet" });
    fireEvent.click(within(cards[cards.length - 1]).getByRole("button", { name: "Review changes" }));
    await act(flush);
    expect(opened()).toEqual([expect.stringContaining("Newer")]);
  });

  it("browses the explorer, opens a file with line numbers and pins it", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Show side panels" }));
    expect(localStorage.getItem("quorvane.sidebar.collapsed")).toBe("0");
    const explorer = screen.getByLabelText("Project Explorer");
    expect(within(explorer).getByText("2 files · 0 pinned for context")).toBeTruthy();
    fireEvent.click(within(explorer).getByText("Main.server.luau"));
    await act(flush);
    expect(screen.getByRole("tab", { name: /Main\.server\.luau/ }).getAttribute("aria-selected")).toBe("true");
    const view = screen.getByRole("region", { name: "File content" });
    expect(view.textContent).toContain('-- src/server/Main.server.luau\nprint("hi")\n');
    expect(view.querySelector(".code-gutter")?.textContent).toBe("1\n2\n");
    fireEvent.click(screen.getByRole("button", { name: /Pin for agent context/ }));
    expect(within(explorer).getByText("2 files · 1 pinned for context")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close file" }));
    expect(screen.queryByRole("tab", { name: /Main\.server\.luau/ })).toBeNull();
  });

  /** The answers of a workspace whose agent and tools the drawers and the AI windows tab draw. */
  const full = () =>
    shell.answer((cmd) => {
      if (cmd === "list_agent_tools") return [{ id: "codex", name: "Codex", installed: false, installHint: "npm i -g @openai/codex", canResume: false }];
      if (cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_project_files") return [];
      if (cmd === "get_agent") {
        return {
          id: "a1", projectId: "p1", name: "Builder", providerId: "demo", model: "demo-1", instructions: "", mode: "build", createdAt: "", updatedAt: "",
          permissions: { readScope: [], writeScope: [], allowCreate: true, allowModify: true, allowDelete: false },
        };
      }
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });

  it("holds the keys in a drawer, and the palette over it closes alone", async () => {
    full();
    await open();
    const opener = screen.getByRole("button", { name: /^Agent settings/ });
    opener.focus();
    fireEvent.click(opener);
    const drawer = screen.getByRole("dialog", { name: "Agent settings" });
    expect(drawer.getAttribute("aria-modal")).toBe("true");
    expect(drawer.contains(document.activeElement)).toBe(true);
    expect(opener.closest("[inert]")).not.toBeNull();
    const inDrawer = document.activeElement;

    fireEvent.keyDown(document.activeElement!, { key: "k", ctrlKey: true });
    const palette = screen.getByRole("dialog", { name: "Search commands" });
    expect(palette.contains(document.activeElement)).toBe(true);
    expect(drawer.closest("[inert]")).not.toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Search commands" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Agent settings" })).toBe(drawer);
    expect(document.activeElement).toBe(inDrawer);

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Agent settings" })).toBeNull();
    expect(document.querySelectorAll("[inert]").length).toBe(0);
    expect(document.activeElement).toBe(opener);
  });

  it("puts the focus on the new view's heading after a jump from the palette hid the control it came from", async () => {
    full();
    await open();
    const codex = await within(document.querySelector<HTMLElement>(".windows-empty")!).findByRole("button", { name: /\+ Codex/ });
    codex.focus();
    fireEvent.keyDown(codex, { key: "k", ctrlKey: true });
    fireEvent.change(screen.getByPlaceholderText("Search commands…"), { target: { value: "agent" } });
    fireEvent.keyDown(screen.getByPlaceholderText("Search commands…"), { key: "Enter" });
    await act(flush);
    expect(codex.closest("[hidden]")).not.toBeNull();
    await vi.waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "What should Builder build?" })), { timeout: 10_000 });
  });

  it("leaves the engine entries out for a project without Studio and logs the opening", async () => {
    localStorage.setItem("quorvane.ui.simple", "0");
    await open();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    fireEvent.change(screen.getByPlaceholderText("Search commands…"), { target: { value: "sync the studio" } });
    expect(screen.queryAllByRole("option")).toHaveLength(0);
    fireEvent.keyDown(screen.getByPlaceholderText("Search commands…"), { key: "Escape" });
    fireEvent.click(screen.getByRole("tab", { name: "Logs" }));
    expect(screen.getByText(/Opened Moon Pizza \(\/games\/moon\)/)).toBeTruthy();
    expect(screen.getByText(/Could not load history: This part of Quorvane/).closest(".log-line")?.className).toContain("log-info");
  });
});

describe("the Roblox Studio drawer", { timeout: 20_000 }, () => {
  keepFocusInTests();
  afterEach(cleanup);
  const project = records.project({ id: "p1", name: "Lava Run", rootPath: "/games/lava", engine: "roblox_studio", target: "pc" });
  const bridge = (linked: boolean) => ({
    state: "connected", port: 34880, projectId: "p1", pluginCompatible: true, writesEnabled: false,
    studio: { placeName: "Lava Place", pluginVersion: "0.22.0", mode: "edit" },
    sync: { enabled: true, linked, upToDate: false, scripts: 3 },
  });

  it("opens on its title, not on the writes switch, and links the place from its own step", async () => {
    localStorage.clear();
    const shell = fakeShell();
    let linked = false;
    shell.answer((cmd) => {
      if (cmd === "start_roblox_bridge" || cmd === "get_roblox_bridge_status") return bridge(linked);
      if (cmd === "link_studio_to_project") {
        linked = true;
        return { attached: true, studioRunning: true, placeName: "Lava Place", placeKey: "place:1", linkedProject: project };
      }
      if (cmd === "rojo_status") return { state: "stopped", quorvanePluginInstalled: true, quorvanePluginCurrent: true, rojoPluginInstalled: true };
      if (cmd === "get_settings") return { studioCodeSync: true, rojoAutoServe: false };
      if (cmd === "list_project_files" || cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_agent_tools") return [];
      if (cmd === "get_agent") return { name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    render(<><Announcer /><ProjectWorkspace project={project} settingsVersion={0} onHome={noop} onNewProject={noop} onSwitch={noop} onSettings={noop} ProjectSwitcher={ProjectSwitcher} /></>);
    await act(flush);
    await act(flush);
    fireEvent.click(await screen.findByRole("button", { name: /Connect Studio/ }));
    const drawer = screen.getByRole("dialog", { name: "Roblox Studio" });
    expect(document.activeElement).toBe(within(drawer).getByRole("heading", { name: "Roblox Studio" }));
    expect(within(drawer).getByRole("checkbox", { name: "Allow Studio script writes" })).not.toBe(document.activeElement);

    const step = within(drawer).getByText("Link this place to the project").closest("li")!;
    const link = within(step).getByRole("button", { name: "Link it to Lava Run" });
    fireEvent.click(link);
    await act(flush);
    await act(flush);
    expect(shell.sent.filter((f) => f.cmd === "link_studio_to_project").map((f) => f.args)).toEqual([{ projectId: "p1" }]);
    expect([...document.querySelectorAll("[data-announcer] p")].map((l) => l.textContent)).toContain("“Lava Place” is linked to Lava Run.");
    // Linked, the step moves on and its button goes; the focus stays in the drawer, on its title.
    expect(within(drawer).queryByText("Link this place to the project")).toBeNull();
    await vi.waitFor(() => expect(document.activeElement).toBe(within(drawer).getByRole("heading", { name: "Roblox Studio" })));
  });
});

describe("what Studio does, said as it happens", { timeout: 20_000 }, () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("says a paired Studio that stopped answering before another's ask, and a Studio paired in place of one still there", async () => {
    localStorage.clear();
    const shell = fakeShell();
    const paired = (since: string, place: string, more: Partial<BridgeStatus> = {}): BridgeStatus => ({
      state: "connected", port: 34880, pluginCompatible: true, connectedSince: since,
      studio: { placeName: place, pluginVersion: "0.22.6", mode: "edit" }, ...more,
    });
    const ready = { state: "ready", detail: "Studio is paired. Quorvane can read the place and your selection." };
    const asks = { state: "connecting", detail: "Waiting for you to accept Quorvane's request in Roblox Studio." };
    const phases: [BridgeStatus, { state: string; detail: string }][] = [
      [paired("t1", "Lava Place"), ready],
      [paired("t1", "Lava Place", { studioGone: true, studioAsks: "accept" }), asks],
      [paired("t2", "Lava Place"), ready],
      // Another pairing in place of a Studio still answering: the presence stays ready.
      [paired("t3", "Ice Place"), ready],
    ];
    let phase = 0;
    shell.answer((cmd) => {
      const [bridge, presence] = phases[phase];
      if (cmd === "engine_presence") {
        const headline = presence.state === "ready" ? "Roblox Studio • Ready" : "Roblox Studio • Connecting…";
        return [{ target: "roblox_studio", ...presence, headline, supported: true, actions: { canReconnect: true } }];
      }
      if (cmd === "start_roblox_bridge" || cmd === "get_roblox_bridge_status") return { ...bridge, projectId: "p1" };
      if (cmd === "list_project_files" || cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_agent_tools") return [];
      if (cmd === "get_agent") return { name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const project = records.project({ id: "p1", name: "Lava Run", rootPath: "/games/lava", engine: "roblox_studio", target: "pc" });
    render(<><Announcer /><ProjectWorkspace project={project} settingsVersion={0} onHome={noop} onNewProject={noop} onSwitch={noop} onSettings={noop} ProjectSwitcher={ProjectSwitcher} /></>);
    await act(flush);
    await act(flush);
    const said = () => [...document.querySelectorAll("[data-announcer] p")].map((l) => l.textContent);
    const next = async () => {
      phase++;
      await act(async () => {
        await vi.advanceTimersByTimeAsync(5000);
      });
    };
    await next();
    expect(said()).toContain("Roblox Studio • Connecting… Roblox Studio stopped answering: it was closed, or it is busy. "
      + "Waiting for you to accept Quorvane's request in Roblox Studio.");
    await next();
    expect(said()).toContain("Roblox Studio • Ready. Studio is paired. Quorvane can read the place and your selection.");
    expect(said().filter((l) => l?.startsWith("Roblox Studio connected again"))).toEqual([]);
    await next();
    expect(said().filter((l) => l?.startsWith("Roblox Studio connected again"))).toEqual(["Roblox Studio connected again (Ice Place)."]);
  });
});

describe("what is said of Studio, of the project open", { timeout: 20_000 }, () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("says nothing of the code sync and pairing of the project the bridge served before this one", async () => {
    localStorage.clear();
    const shell = fakeShell();
    // The bridge still serves Market, whose place Studio holds, in sync.
    const market: BridgeStatus = {
      state: "connected", projectId: "p0", port: 34880, pluginCompatible: true, connectedSince: "t1",
      studio: { placeName: "Market Place", pluginVersion: "0.22.7", mode: "edit", projectMarker: "p0" },
      sync: { enabled: true, linked: true, upToDate: true, scripts: 97 },
    };
    const released: BridgeStatus = { ...market, projectId: "", sync: { enabled: false } };
    const puzzle: BridgeStatus = { ...market, projectId: "p1", sync: { enabled: true, linked: false, upToDate: false, scripts: 44 } };
    let bridge = market;
    let start: { id: number } | null = null;
    const whose = "Roblox Studio has “Market Place” open, which belongs to your project Market, not to this one.";
    shell.answer((cmd, _args, frame) => {
      if (cmd === "engine_presence") {
        const [state, headline, detail] = bridge === puzzle ? ["connected", "Roblox Studio • Connected", whose]
          : ["disconnected", "Roblox Studio • Disconnected", "The Studio bridge is paired to another Quorvane project."];
        return [{ target: "roblox_studio", state, headline, detail, supported: true, actions: { canReconnect: true } }];
      }
      if (cmd === "start_roblox_bridge") {
        start = frame;
        return NO_REPLY;
      }
      if (cmd === "get_roblox_bridge_status") return bridge;
      if (cmd === "get_settings") return { studioCodeSync: true, rojoAutoServe: false };
      if (cmd === "list_project_files" || cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_agent_tools") return [];
      if (cmd === "get_agent") return { name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const project = records.project({ id: "p1", name: "Puzzle", rootPath: "/games/puzzle", engine: "roblox_studio", target: "pc" });
    render(<><Announcer /><ProjectWorkspace project={project} settingsVersion={0} onHome={noop} onNewProject={noop} onSwitch={noop} onSettings={noop} ProjectSwitcher={ProjectSwitcher} /></>);
    const said = () => [...document.querySelectorAll("[data-announcer] p")].map((l) => l.textContent ?? "");
    const wait = async () => {
      await act(flush);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(5000);
      });
    };
    await wait();
    bridge = released;
    await wait();
    expect(start).not.toBeNull();
    bridge = puzzle;
    shell.push({ t: "result", id: start!.id, ok: true, value: puzzle });
    await wait();
    await wait();
    expect(said().filter((l) => /scripts? mirrored|Code in sync|Studio is paired|connected again/.test(l))).toEqual([]);
    expect(said()).toContain(`Roblox Studio • Connected. ${whose}`);
  });
});

describe("the engine status panel", { timeout: 20_000 }, () => {
  afterEach(cleanup);

  it("opens from a pill that says it opens a dialog, takes the focus and gives it back, stays open for its own clicks, and Reconnect starts the bridge again", async () => {
    localStorage.clear();
    const shell = fakeShell();
    const presence = (state: string) => [
      { target: "roblox_studio", state, headline: `Roblox Studio • ${state}`, detail: "The Studio bridge is not running.", sessionName: null,
        lastHeartbeat: null, lastSync: null, error: null, supported: true, actions: { canReconnect: true, canFocus: false, canSync: false } },
    ];
    shell.answer((cmd) => {
      if (cmd === "engine_presence") return presence("Disconnected");
      if (cmd === "start_roblox_bridge" || cmd === "get_roblox_bridge_status") return { state: "connecting", projectId: "p1" };
      if (cmd === "list_project_files" || cmd === "list_snapshots" || cmd === "list_providers" || cmd === "list_agent_tools") return [];
      if (cmd === "get_agent") return { name: "Builder", providerId: "demo", model: "demo-1" };
      if (cmd.startsWith("plugin:")) throw "no";
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    const project = records.project({ id: "p1", name: "Lava Run", rootPath: "/games/lava", engine: "roblox_studio", target: "pc" });
    render(<ProjectWorkspace project={project} settingsVersion={0} onHome={noop} onNewProject={noop} onSwitch={noop} onSettings={noop} ProjectSwitcher={ProjectSwitcher} />);
    await act(flush);
    await act(flush);
    const starts = () => shell.sent.filter((f) => f.cmd === "start_roblox_bridge").length;
    const before = starts();

    const pill = screen.getByRole("button", { name: /Roblox Studio • Disconnected/ });
    expect([pill.getAttribute("aria-haspopup"), pill.getAttribute("aria-expanded")]).toEqual(["dialog", "false"]);
    pill.focus();
    fireEvent.click(pill);
    const panel = screen.getByRole("dialog", { name: "Project status" });
    // The panel takes the focus from the pill, which says it is open.
    expect(document.activeElement).toBe(panel);
    expect(pill.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(within(panel).getByRole("button", { name: "Reconnect" }));
    await act(flush);
    expect(starts()).toBe(before + 1);
    expect(shell.sent.filter((f) => f.cmd === "start_roblox_bridge").at(-1)?.args).toEqual({ projectId: "p1" });
    // A click inside the panel leaves it open: a toggle that heard it would
    // unmount the button mid-click in a real browser.
    expect(screen.getByRole("dialog", { name: "Project status" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: /Roblox Studio • Disconnected/ }));
    expect(screen.queryByRole("dialog", { name: "Project status" })).toBeNull();

    // Closed by Escape from inside, it gives the focus back to its pill.
    fireEvent.click(pill);
    expect(document.activeElement).toBe(screen.getByRole("dialog", { name: "Project status" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Project status" })).toBeNull();
    expect(document.activeElement).toBe(pill);
    expect(pill.getAttribute("aria-expanded")).toBe("false");
  });
});
