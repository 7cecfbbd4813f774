// The page's own dialogs hold the keyboard: opened from a control, each
// takes the focus, keeps Tab inside, closes on Escape with what its cancel,
// close or "Later" does, and gives the focus back to that control.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { RememberDialog } from "../agent/RememberDialog";
import { ReportProblemDialog } from "../prefs/ReportProblem";
import { ConfirmInPage } from "../shell/ConfirmInPage";
import { PromptDialog } from "../team/PromptDialog";
import { teamView } from "../team/testFixtures";
import { fakeShell, NO_REPLY } from "../test/fakeWire";
import { keepFocusInTests } from "../test/focusGuard";
import { AiNoticeDialog, TrustFolderDialog } from "./AgentWindowsGrid";
import type { GuideFileChange } from "./guideChanges";
import { CommandPalette } from "./CommandPalette";
import { PlaceBackupsDialog } from "./PlaceBackups";
import { RobloxKeyPrompt, RobloxKeyRow } from "./RobloxKey";

beforeEach(() => {
  fakeShell().answer((cmd) => {
    if (cmd === "roblox_key_status") return { linked: false };
    if (cmd === "plugin:event|listen") return 1;
    if (cmd === "voice_status") return { enabled: true, resolvedProvider: null, unavailableReason: "", maxRecordingSecs: 300, warnBeforeCutoffSecs: 30 };
    return null;
  });
});
afterEach(cleanup);
keepFocusInTests();

type Draw = (cancel: () => void) => ReactNode;

type Control = [role: "radio" | "button" | "textbox", name: string | RegExp];

// The dialog, its name and the control it opens on.
const dialogs: [string, string, Control, Draw][] = [
  ["the AI notice", "Before you start an AI", ["radio", /^Careful: it asks first/],
    (cancel) => <AiNoticeDialog autonomous={false} onAccept={() => {}} onCancel={cancel} />],
  ["the folder question", "Trust this project's folder?", ["button", "Not now"],
    (cancel) => <TrustFolderDialog onAnswer={(yes) => !yes && cancel()} />],
  ["the team prompt", "Team prompt", ["textbox", "Describe the feature. The Lead decomposes it into tasks with dependencies and contracts…"],
    (cancel) => <PromptDialog controller={{ projectId: "p1" } as never} view={teamView()} planning={false} act={() => {}} onClose={cancel} />],
  ["Report a problem", "Report a problem", ["textbox", "What happened?"], (cancel) => <ReportProblemDialog onClose={cancel} />],
  ["Remember", "Remember", ["textbox", "Title"],
    (cancel) => (
      <RememberDialog projectId="p1" settings={null} onSaved={() => {}} onClose={cancel}
        initial={{ title: "", summary: "", category: "decision", scope: "project", tags: [], sourceReference: null }} />
    )],
  ["a confirmation", "Rollback", ["button", "Cancel"],
    (cancel) => (
      <ConfirmInPage message="Restore the project?" onAnswer={(yes) => !yes && cancel()}
        options={{ title: "Rollback", kind: "warning", okLabel: "Rollback", cancelLabel: "Cancel" }} />
    )],
];

function Host({ draw, cancelled }: { draw: Draw; cancelled: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>Open</button>
      <button type="button">Behind</button>
      {open ? draw(() => (cancelled(), setOpen(false))) : null}
    </>
  );
}

describe("the page's dialogs", () => {
  it.each(dialogs)("%s holds the keyboard and gives it back", async (_, name, first, draw) => {
    const cancelled = vi.fn();
    render(<Host draw={draw} cancelled={cancelled} />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = await screen.findByRole(name === "Rollback" ? "alertdialog" : "dialog", { name });
    expect(document.activeElement).toBe(within(dialog).getByRole(first[0], { name: first[1] }));
    expect(screen.getByRole("button", { name: "Behind", hidden: true }).closest("[inert]")).not.toBeNull();

    // Round the corners both ways, from the last control and from the first.
    const stops = [...dialog.querySelectorAll<HTMLElement>("button, input, textarea, select")].filter(
      (el) => !el.matches(":disabled") && !(el instanceof HTMLInputElement && el.type === "radio" && !el.checked && el.name),
    );
    stops[stops.length - 1].focus();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(stops[0]);
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(stops[stops.length - 1]);

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(cancelled).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("the Roblox key prompt a project opens with takes the focus on its box, and Later is Escape", async () => {
    render(<main><h2>Open an AI in a window</h2><RobloxKeyPrompt projectId="p1" /></main>);
    const dialog = await screen.findByRole("dialog", { name: "Roblox API key" });
    expect(within(dialog).getByRole("heading").textContent).toBe("No API key is linked to your project");
    // It came by itself: what the user was typing elsewhere never lands in its field.
    await waitFor(() => expect(document.activeElement).toBe(dialog));
    const field = screen.getByPlaceholderText("Paste your API key here");
    expect([field.getAttribute("type"), field.getAttribute("autocomplete"), field.getAttribute("spellcheck")]).toEqual(["password", "off", "false"]);
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Link an API key" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(dialog.isConnected).toBe(false);
    // It opened by itself: the view behind takes the focus, not the page's body.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Open an AI in a window" })));
  });

  it("the Roblox key prompt the user opens takes the focus in its key field", async () => {
    fakeShell().answer((cmd) => {
      if (cmd === "roblox_key_status") return { linked: true, name: "Shop key" };
      return cmd === "plugin:event|listen" ? 1 : null;
    });
    render(<><RobloxKeyRow projectId="p1" /><RobloxKeyPrompt projectId="p1" /></>);
    const change = await screen.findByRole("button", { name: "Change" });
    change.focus();
    fireEvent.click(change);
    await screen.findByRole("dialog", { name: "Roblox API key" });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByPlaceholderText("Paste your API key here")));
  });

  it("the Roblox key prompt cannot be put off while the key is being checked", async () => {
    fakeShell().answer((cmd) => {
      if (cmd === "roblox_key_status") return { linked: false };
      if (cmd === "link_roblox_key") return NO_REPLY;
      return cmd === "plugin:event|listen" ? 1 : null;
    });
    render(<RobloxKeyPrompt projectId="p1" />);
    const dialog = await screen.findByRole("dialog", { name: "Roblox API key" });
    fireEvent.change(screen.getByPlaceholderText("Paste your API key here"), { target: { value: "rbx-" + "k".repeat(40) } });
    fireEvent.click(screen.getByRole("button", { name: "Link the API key" }));
    await screen.findByRole("button", { name: "Checking the key…" });
    expect((screen.getByRole("button", { name: "Later" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(dialog.isConnected).toBe(true);
  });

  it("asks the folder's trust in the first notice, unticked, and answers it with the notice", () => {
    const onAccept = vi.fn();
    render(<AiNoticeDialog autonomous={false} asksTrust onAccept={onAccept} onCancel={() => {}} />);
    const box = screen.getByRole("checkbox", { name: "Trust this project's folder" }) as HTMLInputElement;
    expect(box.checked).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "I understand, continue" }));
    fireEvent.click(box);
    fireEvent.click(screen.getByRole("button", { name: "I understand, continue" }));
    expect(onAccept.mock.calls).toEqual([[false, false], [false, true]]);
    cleanup();
    // Without the question the notice answers the notice alone.
    render(<AiNoticeDialog autonomous onAccept={onAccept} onCancel={() => {}} />);
    expect(screen.queryByRole("checkbox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "I understand, continue" }));
    expect(onAccept).toHaveBeenLastCalledWith(true, undefined);
  });

  it("names the AI notice's choice, and gives the team prompt's three choices one group", () => {
    render(<AiNoticeDialog autonomous={false} onAccept={() => {}} onCancel={() => {}} />);
    expect(screen.getByRole("radiogroup", { name: "How much may the AI do on its own?" })).toBeTruthy();
    cleanup();
    render(<PromptDialog controller={{ projectId: "p1" } as never} view={teamView()} planning={false} act={() => {}} onClose={() => {}} />);
    const names = screen.getAllByRole("radio").map((r) => (r as HTMLInputElement).name);
    expect(names.length).toBe(3);
    expect(names[0]).not.toBe("");
    expect(new Set(names).size).toBe(1);
  });
});

// What a first window's opening writes in a game's own folder.
const WRITES: GuideFileChange[] = [
  { path: "CLAUDE.md", change: "block_added", tracked: true },
  { path: "AGENTS.md", change: "created", tracked: false },
  { path: ".claude/agents/quorvane-scout.md", change: "removed", tracked: false },
];

/** The text a screen reader reads as the dialog's description: its `aria-describedby` elements' text. */
function description(dialog: HTMLElement): string {
  const ids = (dialog.getAttribute("aria-describedby") ?? "").split(/\s+/).filter(Boolean);
  return ids.map((id) => document.getElementById(id)?.textContent ?? "").filter(Boolean).join(" ");
}

describe("the page's dialogs read with their text", () => {
  // [dialog, its name, what its description says, drawing it]
  const read: [string, string, string[], () => ReactNode][] = [
    ["the Roblox key prompt", "Roblox API key", [
      "No API key is linked to your project",
      "A Roblox API key lets your AIs create what Studio cannot",
      "On the page that opens: Create API Key",
    ], () => <RobloxKeyPrompt projectId="p1" />],
    ["the AI notice", "Before you start an AI", [
      "What you write to it and your project's code are sent to the AI's own service",
      "You can stop an AI at any time",
    ], () => <AiNoticeDialog autonomous={false} onAccept={() => {}} onCancel={() => {}} />],
    ["the first AI notice, which asks the folder's trust too", "Before you start an AI", [
      "You can stop an AI at any time", "each ask once whether they may work in a folder", "If you say no, the AI asks you itself",
    ], () => <AiNoticeDialog autonomous={false} asksTrust onAccept={() => {}} onCancel={() => {}} />],
    ["the folder question", "Trust this project's folder?", [
      "each ask once whether they may work in a folder", "If you say no, the AI asks you itself",
    ], () => <TrustFolderDialog onAnswer={() => {}} />],
    ["the first AI notice, naming what the window writes", "Before you start an AI", [
      "Quorvane writes a guide for it in this project's folder:",
      "CLAUDE.md: a guide block is added at the top, and the text already in it stays below. Git tracks this file.",
      "AGENTS.md: a new file.", ".claude/agents/quorvane-scout.md: an older file of Quorvane's is removed.",
    ], () => <AiNoticeDialog autonomous={false} asksTrust changes={WRITES} onAccept={() => {}} onCancel={() => {}} />],
    ["the folder question, naming what the window writes", "Trust this project's folder?", [
      "If you say no, the AI asks you itself", "Quorvane writes a guide for it in this project's folder:",
      "CLAUDE.md: its guide block is brought up to date, and the rest stays as it is.",
      ".claude/agents/quorvane-batch.md: Quorvane's own file is brought up to date.",
    ], () => (
      <TrustFolderDialog onAnswer={() => {}} changes={[
        { path: "CLAUDE.md", change: "block_updated", tracked: false },
        { path: ".claude/agents/quorvane-batch.md", change: "updated", tracked: false },
      ]} />
    )],
    ["the team prompt", "Team prompt", ["Nothing is written until you approve the final diff.", "Ctrl+Enter to send"],
      () => <PromptDialog controller={{ projectId: "p1" } as never} view={teamView()} planning={false} act={() => {}} onClose={() => {}} />],
    ["Report a problem", "Report a problem", ["Quorvane adds a technical report"], () => <ReportProblemDialog onClose={() => {}} />],
    ["Remember", "Remember", ["A concise summary is stored, not the raw text."],
      () => (
        <RememberDialog projectId="p1" settings={null} onSaved={() => {}} onClose={() => {}}
          initial={{ title: "", summary: "", category: "decision", scope: "project", tags: [], sourceReference: null }} />
      )],
    ["the place backups", "Place backups", ["Quorvane copies its objects, scripts and terrain here", "No backup yet"],
      () => <PlaceBackupsDialog projectId="p1" onClose={() => {}} />],
    ["the palette", "Search commands", ["navigate", "run", "esc close"], () => <CommandPalette entries={[]} onClose={() => {}} />],
  ];
  it.each(read)("%s names its text as its description", async (_, name, says, draw) => {
    render(<>{draw()}</>);
    const dialog = await screen.findByRole("dialog", { name });
    await waitFor(() => {
      const text = description(dialog);
      for (const part of says) expect(text).toContain(part);
    });
  });
});
