import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { fakeShell } from "../test/fakeWire";
import { confirmDialog, setInPageConfirm } from "../ipc/plugins";
import { confirmInPage } from "./ConfirmInPage";

afterEach(() => {
  cleanup();
  setInPageConfirm(null);
});

describe("the confirmation of a page served without a window", () => {
  it.each([
    ["Rollback", true],
    ["Cancel", false],
    ["Escape", false],
  ])("asks in the page when the shell refuses its dialog, and %s answers %s", async (press, yes) => {
    const shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd === "plugin:dialog|message") throw { kind: "invalid", message: "plugin:dialog|message is not available in browser mode" };
      return null;
    });
    setInPageConfirm(confirmInPage);
    const answer = confirmDialog("Restore the project?\nEvery change after it is undone.", {
      title: "Rollback", kind: "warning", okLabel: "Rollback", cancelLabel: "Cancel",
    });
    const dialog = await screen.findByRole("alertdialog", { name: "Rollback" });
    expect(dialog.textContent).toContain("Every change after it is undone.");
    if (press === "Escape") fireEvent.keyDown(document, { key: "Escape" });
    else fireEvent.click(screen.getByRole("button", { name: press }));
    expect(await answer).toBe(yes);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});

describe("a confirmation's keys", () => {
  it("answers an Escape pressed the moment the question is drawn", async () => {
    const drawn = new Promise<void>((resolve) => {
      const watch = new MutationObserver(() => {
        if (!document.querySelector("[role=alertdialog]")) return;
        watch.disconnect();
        fireEvent.keyDown(document, { key: "Escape" });
        resolve();
      });
      watch.observe(document.body, { childList: true, subtree: true });
    });
    const answer = confirmInPage("Every change after it is undone.", {
      title: "Rollback", kind: "warning", okLabel: "Rollback", cancelLabel: "Cancel",
    });
    await drawn;
    const unanswered = new Promise((resolve) => setTimeout(() => resolve("unanswered"), 1000));
    expect(await Promise.race([answer, unanswered])).toBe(false);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});

describe("where a confirmation opens", () => {
  // The questions the page asks, as their callers word them.
  const asked: [title: string, kind: "info" | "warning" | undefined, ok: string, cancel: string, first: "ok" | "cancel"][] = [
    ["Delete all my data", "warning", "Delete everything", "Cancel", "cancel"],
    ["Clear history", "warning", "Clear history", "Cancel", "cancel"],
    ["Go to all projects", "warning", "End and continue", "Keep them running", "cancel"],
    ["Remove project", "warning", "Remove", "Cancel", "cancel"],
    ["Rollback", "warning", "Rollback", "Cancel", "cancel"],
    ["Undo", "warning", "Undo anyway", "Cancel", "cancel"],
    ["Restore this backup", "warning", "Restore", "Cancel", "cancel"],
    ["Allow Studio script writes", "warning", "Enable", "Cancel", "cancel"],
    ["Delete note", undefined, "Delete", "Cancel", "cancel"],
    ["Clear user memory", undefined, "Clear", "Cancel", "cancel"],
    ["A harmless question", "info", "OK", "Cancel", "ok"],
  ];
  it.each(asked)("%s opens on the answer that keeps things as they are, and its question describes it", async (title, kind, ok, cancel, first) => {
    setInPageConfirm(confirmInPage);
    void confirmInPage("What happens when you answer.", { title, kind, okLabel: ok, cancelLabel: cancel });
    const dialog = await screen.findByRole("alertdialog", { name: title });
    expect(within(dialog).getAllByRole("button").indexOf(document.activeElement as HTMLElement)).toBe(first === "ok" ? 1 : 0);
    expect(document.activeElement?.textContent).toBe(first === "ok" ? ok : cancel);
    expect(document.getElementById(dialog.getAttribute("aria-describedby") ?? "")?.textContent).toBe("What happens when you answer.");
  });
});
