import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, screen } from "@testing-library/react";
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
