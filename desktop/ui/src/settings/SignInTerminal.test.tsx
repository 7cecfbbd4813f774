import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { ProviderCard } from "./ProviderCard";

const { terms, FakeTerminal } = vi.hoisted(() => {
  const terms: any[] = [];
  class FakeTerminal {
    written = "";
    disposed = false;
    dataHandlers: ((d: string) => void)[] = [];
    constructor(readonly options: any) {
      terms.push(this);
    }
    open() {}
    focus() {}
    write(d: string) {
      this.written += d;
    }
    onData(h: (d: string) => void) {
      this.dataHandlers.push(h);
      return { dispose: () => (this.dataHandlers = []) };
    }
    type(d: string) {
      for (const h of this.dataHandlers) h(d);
    }
    dispose() {
      this.disposed = true;
    }
  }
  return { terms, FakeTerminal };
});
vi.mock("@xterm/xterm", () => ({ Terminal: FakeTerminal }));
vi.mock("@xterm/addon-fit", () => ({ FitAddon: class { fit() {} } }));
vi.mock("@xterm/xterm/css/xterm.css", () => ({}));

const claude = {
  id: "claude-code", displayName: "Claude Code", requiresApiKey: true, connected: false, accountLogin: true,
  toolInstalled: true, models: [],
};

describe("an account sign-in", () => {
  let shell: FakeShell;
  let connectFrame: any;
  beforeEach(() => {
    terms.length = 0;
    shell = fakeShell();
    shell.answer((cmd, _args, frame) => {
      if (cmd === "connect_provider_account") {
        connectFrame = frame;
        return NO_REPLY;
      }
      return null;
    });
  });
  afterEach(cleanup);

  it("shows the tool's own terminal, types into it and closes it when the sign-in ends", async () => {
    const onChanged = vi.fn();
    render(<ProviderCard provider={claude} onChanged={onChanged} onError={() => {}} recommended />);
    fireEvent.click(screen.getByRole("button", { name: "Connect Claude Code" }));
    await act(flush);
    expect(connectFrame.args).toMatchObject({ providerId: "claude-code", cols: 90, rows: 14 });
    screen.getByText("Finish signing in: a sign-in window opened and your browser will ask you to log in.");
    const channel = Number(String(connectFrame.args.onEvent).split(":")[1]);
    // Output before the terminal is drawn is kept for it.
    act(() => shell.push({ t: "channel", channel, index: 0, message: { type: "opened", windowId: "w9" } }));
    act(() => shell.push({ t: "channel", channel, index: 1, message: { type: "output", data: "Paste code here if prompted > " } }));
    const term = terms[0];
    expect(term.options).toMatchObject({ cols: 90, rows: 14 });
    expect(term.written).toBe("Paste code here if prompted > ");
    term.type("1234\r");
    await act(flush);
    expect(shell.sent.filter((f) => f.cmd === "write_agent_window").map((f) => f.args)).toEqual([{ windowId: "w9", data: "1234\r" }]);
    act(() => shell.push({ t: "result", id: connectFrame.id, ok: true, value: { ...claude, connected: true } }));
    await act(flush);
    expect(onChanged).toHaveBeenCalled();
    expect(term.disposed).toBe(true);
    expect(screen.queryByTestId("sign-in-terminal")).toBeNull();
  });
});
