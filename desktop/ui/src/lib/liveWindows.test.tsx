import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell } from "../test/fakeWire";
import { setInPageConfirm } from "../ipc/plugins";
import { confirmInPage } from "../shell/ConfirmInPage";
import { GeneralSection } from "../settings/GeneralSection";
import { setLiveWindows } from "./liveWindows";

afterEach(() => {
  cleanup();
  setInPageConfirm(null);
  setLiveWindows([]);
  localStorage.removeItem("quorvane.ui.lang");
  vi.unstubAllGlobals();
});

// Switching the language reloads the page, which would end every AI window.
describe("the language switch with AI windows running", () => {
  const cases: [string, string[], "yes" | "no" | null, boolean][] = [
    ["no window: switches at once", [], null, true],
    ["two running, the user keeps them", ["Claude Code #1", "Codex #1"], "no", false],
    ["one running, the user ends it", ["Codex #1"], "yes", true],
  ];
  it.each(cases)("%s", async (_, running, answer, switched) => {
    const shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd.startsWith("plugin:")) throw { kind: "invalid", message: `${cmd} is not available in browser mode` };
      return null;
    });
    setInPageConfirm(confirmInPage);
    const reload = vi.fn();
    vi.stubGlobal("location", { ...window.location, reload });
    setLiveWindows(running);
    render(<GeneralSection {...({ settings: {}, save: async () => true } as unknown as Parameters<typeof GeneralSection>[0])} />);
    const select = document.querySelector('select:has(option[value="fr"])') as HTMLSelectElement;
    await act(async () => {
      fireEvent.change(select, { target: { value: "fr" } });
    });
    if (answer) {
      const dialog = await screen.findByRole("alertdialog", { name: "Switch the language" });
      for (const name of running) expect(dialog.textContent).toContain(`• ${name}`);
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: answer === "yes" ? "End and continue" : "Keep them running" }));
      });
    }
    await vi.waitFor(() => expect(reload.mock.calls.length > 0).toBe(switched));
    expect(localStorage.getItem("quorvane.ui.lang")).toBe(switched ? "fr" : null);
    if (!switched) expect(select.value).toBe("auto");
  });
});
