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
import { fakeShell } from "../test/fakeWire";
import { AiNoticeDialog, TrustFolderDialog } from "./AgentWindowsGrid";
import { RobloxKeyPrompt } from "./RobloxKey";

beforeEach(() => {
  fakeShell().answer((cmd) => {
    if (cmd === "roblox_key_status") return { linked: false };
    if (cmd === "plugin:event|listen") return 1;
    if (cmd === "voice_status") return { enabled: true, resolvedProvider: null, unavailableReason: "", maxRecordingSecs: 300, warnBeforeCutoffSecs: 30 };
    return null;
  });
});
afterEach(cleanup);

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
  ["a confirmation", "Rollback", ["button", "Rollback"],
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

  it("the Roblox key prompt a project opens with takes the focus on its key field, and Later is Escape", async () => {
    render(<RobloxKeyPrompt projectId="p1" />);
    const dialog = await screen.findByRole("dialog", { name: "No API key is linked to your project" });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByPlaceholderText("Paste your API key here")));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(dialog.isConnected).toBe(false);
  });
});
