import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { FakeContext } from "../test/microphone";
import { withoutControls } from "../lib/controls";
import { AgentTerminal, droppedText, leftOutNote } from "./AgentTerminal";
import { TERMINAL_OPTIONS } from "../lib/terminal";
import { AgentWindowsGrid } from "./AgentWindowsGrid";
import { SignInFeed, SignInTerminal } from "../providers/SignInTerminal";
import type { AgentWindow, AgentWindows } from "./windows";

// A stand-in for xterm.js: records what the component does with it.
const { terms, FakeTerminal } = vi.hoisted(() => {
const terms: any[] = [];
class FakeTerminal {
  cols = 90;
  rows = 25;
  written = "";
  pasted = "";
  disposed = false;
  selection = "";
  keyHandler: (e: KeyboardEvent) => boolean = () => true;
  dataHandlers: ((d: string) => void)[] = [];
  constructor(readonly options: unknown) {
    terms.push(this);
  }
  loadAddon() {}
  // As xterm's screen-reader mode does: a live region in the terminal, assertive.
  open(el: HTMLElement) {
    const region = document.createElement("div");
    region.className = "live-region";
    region.setAttribute("aria-live", "assertive");
    el.append(region);
  }
  focus() {}
  write(d: string) {
    this.written += d;
  }
  paste(d: string) {
    this.pasted += d;
  }
  hasSelection() {
    return this.selection !== "";
  }
  getSelection() {
    return this.selection;
  }
  clearSelection() {
    this.selection = "";
  }
  attachCustomKeyEventHandler(h: (e: KeyboardEvent) => boolean) {
    this.keyHandler = h;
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
type FakeTerminal = InstanceType<typeof FakeTerminal>;

vi.mock("@xterm/xterm", () => ({ Terminal: FakeTerminal }));
vi.mock("@xterm/addon-fit", () => ({ FitAddon: class { fit() {} } }));
vi.mock("@xterm/xterm/css/xterm.css", () => ({}));

class FakeResizeObserver {
  static last: FakeResizeObserver | null = null;
  constructor(readonly cb: () => void) {
    FakeResizeObserver.last = this;
  }
  observe() {}
  disconnect() {}
}

const win = (over: Partial<AgentWindow> = {}): AgentWindow => ({
  key: "k1", toolId: "codex", name: "Codex", number: 1, status: "starting",
  resume: false, firstMessage: "hello", sessionId: null, trustProject: true, ...over,
});
const channelOf = (frame: any) => Number(String(frame.args.onEvent).split(":")[1]);
const sent = (shell: FakeShell, cmd: string) => shell.sent.filter((f) => f.cmd === cmd).map((f) => f.args);

describe("AgentTerminal", () => {
  let shell: FakeShell;
  let openReply: unknown;
  const handlers = () => ({
    onStarted: vi.fn(), onActivity: vi.fn(), onExit: vi.fn(), onError: vi.fn(), onTaskFinished: vi.fn(),
  });
  beforeEach(() => {
    terms.length = 0;
    (globalThis as any).ResizeObserver = FakeResizeObserver;
    openReply = "w1";
    shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd === "open_agent_window") {
        if (openReply instanceof Error) throw { kind: "invalid", message: openReply.message };
        return openReply;
      }
      if (cmd === "save_pasted_image") throw { kind: "invalid", message: "The clipboard does not hold an image Quorvane can paste (PNG, JPEG, GIF or WebP)." };
      return null;
    });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("opens a window of the terminal's size, shows its output, sends keys and resizes", async () => {
    const h = handlers();
    render(<AgentTerminal projectId="p1" window={win()} {...h} />);
    const term = terms[0];
    expect(term.options).toEqual(TERMINAL_OPTIONS);
    term.type("early");  // before the id: dropped
    await act(flush);
    const open = shell.sent.find((f) => f.cmd === "open_agent_window");
    expect(open.args).toMatchObject({ projectId: "p1", toolId: "codex", cols: 90, rows: 25, resume: false, firstMessage: "hello", sessionId: null, trustProject: true });
    expect(h.onStarted).toHaveBeenCalled();
    act(() => shell.push({ t: "channel", channel: channelOf(open), index: 0, message: { type: "output", data: "héllo\r\n" } }));
    expect(term.written).toBe("héllo\r\n");
    term.type("ls\r");
    term.cols = 120;
    act(() => FakeResizeObserver.last!.cb());
    await act(flush);
    expect(sent(shell, "write_agent_window")).toEqual([{ windowId: "w1", data: "ls\r" }]);
    expect(sent(shell, "resize_agent_window")).toEqual([{ windowId: "w1", cols: 120, rows: 25 }]);
    act(() => shell.push({ t: "channel", channel: channelOf(open), index: 1, message: { type: "exit", code: 3 } }));
    expect(h.onExit).toHaveBeenCalledWith(3);
    cleanup();
    await act(flush);
    expect(sent(shell, "close_agent_window")).toEqual([{ windowId: "w1" }]);
    expect(term.disposed).toBe(true);
  });

  it("opens the window only once the page has said what its opening writes", async () => {
    let said!: () => void;
    const before = new Promise<void>((resolve) => (said = resolve));
    render(<AgentTerminal projectId="p1" window={win({ before })} {...handlers()} />);
    await act(flush);
    expect(sent(shell, "open_agent_window")).toEqual([]);
    said();
    await act(flush);
    expect(sent(shell, "open_agent_window")).toHaveLength(1);
  });

  it("turns on xterm's screen-reader mode, in an AI window's terminal and a sign-in's, its output read politely", async () => {
    render(<AgentTerminal projectId="p1" window={win()} {...handlers()} />);
    render(<SignInTerminal feed={new SignInFeed()} cols={80} rows={20} />);
    await act(flush);
    expect(terms.map((t) => (t.options as { screenReaderMode?: boolean }).screenReaderMode)).toEqual([true, true]);
    expect([...document.querySelectorAll(".live-region")].map((r) => r.getAttribute("aria-live"))).toEqual(["polite", "polite"]);
  });

  it("keeps one write in flight and sends what was typed meanwhile after it, in order", async () => {
    render(<AgentTerminal projectId="p1" window={win()} {...handlers()} />);
    await act(flush);
    const term = terms[0];
    term.type("hello ther");
    term.type("e");
    term.type("\r");
    await act(flush);
    expect(sent(shell, "write_agent_window").map((a) => a.data)).toEqual(["hello ther", "e\r"]);
  });

  it("closes a window whose card went before the open answered", async () => {
    let answer: (v: string) => void = () => {};
    shell.answer((cmd, _args, frame) => {
      if (cmd === "open_agent_window") {
        answer = (v) => shell.push({ t: "result", id: frame.id, ok: true, value: v });
        return NO_REPLY;
      }
      return null;
    });
    const h = handlers();
    render(<AgentTerminal projectId="p1" window={win()} {...h} />);
    await act(flush);
    cleanup();
    act(() => answer("late"));
    await act(flush);
    expect(sent(shell, "close_agent_window")).toEqual([{ windowId: "late" }]);
    expect(h.onStarted).not.toHaveBeenCalled();
  });

  it("reports a failed open with the backend's text", async () => {
    openReply = new Error("Codex is not installed on this computer.");
    const h = handlers();
    render(<AgentTerminal projectId="p1" window={win()} {...h} />);
    await act(flush);
    expect(h.onError).toHaveBeenCalledWith("Codex is not installed on this computer.");
  });

  it("leaves Ctrl+V to the browser and copies a selection on Ctrl+C", async () => {
    render(<AgentTerminal projectId="p1" window={win()} {...handlers()} />);
    const term = terms[0];
    const key = (k: string, ctrl = true) => term.keyHandler(new KeyboardEvent("keydown", { key: k, ctrlKey: ctrl }));
    expect(key("v")).toBe(false);
    expect(key("c")).toBe(true);  // nothing selected: the agent is interrupted
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    term.selection = "some text";
    expect(key("C")).toBe(false);
    expect(writeText).toHaveBeenCalledWith("some text");
    expect(term.hasSelection()).toBe(false);
    expect(key("a", false)).toBe(true);
  });

  it("leaves the palette's Ctrl+K and Cmd+K and the ways out to the page, and gives every other key to the agent", async () => {
    render(<AgentTerminal projectId="p1" window={win()} {...handlers()} />);
    const term = terms[0];
    const cases: [KeyboardEventInit, boolean][] = [
      [{ key: "k", ctrlKey: true }, false],
      [{ key: "K", ctrlKey: true, shiftKey: true }, false],
      [{ key: "k", metaKey: true }, false],
      [{ key: "k" }, true],
      [{ key: "k", ctrlKey: true, altKey: true }, true],
      [{ key: "Tab" }, true],
      // Out of the terminal, typing nothing: back by Shift+Tab, on by Ctrl+Shift+L.
      [{ key: "Tab", shiftKey: true }, false],
      [{ key: "L", ctrlKey: true, shiftKey: true }, false],
      [{ key: "Tab", shiftKey: true, ctrlKey: true }, true],
      [{ key: "Escape" }, true],
      [{ key: "l", ctrlKey: true }, true],
    ];
    for (const [init, toAgent] of cases) {
      expect(term.keyHandler(new KeyboardEvent("keydown", init)), JSON.stringify(init)).toBe(toAgent);
    }
  });

  it("types a pasted picture's path, or says why it could not", async () => {
    shell.answer((cmd) => {
      if (cmd === "open_agent_window") return "w1";
      if (cmd === "save_pasted_image") return '"/tmp/my pics/pasted-0123456789ab.png"';
      return null;
    });
    render(<AgentTerminal projectId="p1" window={win()} {...handlers()} />);
    await act(flush);
    const file = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "shot.png", { type: "image/png" });
    const host = screen.getByTestId("agent-terminal");
    const paste = () => {
      const e = new Event("paste", { bubbles: true, cancelable: true }) as any;
      e.clipboardData = { files: [file] };
      host.dispatchEvent(e);
    };
    paste();
    await act(async () => {
      await flush();
      await flush();
    });
    expect(terms[0].pasted).toBe('"/tmp/my pics/pasted-0123456789ab.png" ');
    shell.answer((cmd) => {
      if (cmd === "save_pasted_image") return "/tmp/pasted\x1b[201~\r\u200B\u{E0041}\uFE0Fx.png";
      return null;
    });
    terms[0].pasted = "";
    paste();
    await act(async () => {
      await flush();
      await flush();
    });
    expect(terms[0].pasted).toBe("/tmp/pasted[201~x.png ");
    shell.answer((cmd) => {
      if (cmd === "save_pasted_image") throw { kind: "invalid", message: "This image is too large to paste (25 MB at most)." };
      return null;
    });
    paste();
    await act(async () => {
      await flush();
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toBe("Could not paste this image: This image is too large to paste (25 MB at most).");
  });

  it("tells working from waiting, and a long task's end", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const h = handlers();
    render(<AgentTerminal projectId="p1" window={win()} {...h} />);
    await act(async () => {
      await Promise.resolve();
      await new Promise((r) => queueMicrotask(() => r(null)));
    });
    await act(flush);
    const open = shell.sent.find((f) => f.cmd === "open_agent_window");
    let i = 0;
    const output = () => act(() => shell.push({ t: "channel", channel: channelOf(open), index: i++, message: { type: "output", data: "." } }));
    // An echo of typing is not work.
    terms[0].type("x");
    output();
    act(() => vi.advanceTimersByTime(500));
    expect(h.onActivity).not.toHaveBeenCalled();
    // Output for 9 s after the last keystroke, then quiet.
    for (let t = 0; t < 18; t++) {
      act(() => vi.advanceTimersByTime(500));
      output();
    }
    expect(h.onActivity).toHaveBeenLastCalledWith("working");
    act(() => vi.advanceTimersByTime(2000));
    expect(h.onActivity).toHaveBeenLastCalledWith("waiting");
    expect(h.onTaskFinished).toHaveBeenCalledTimes(1);
  });

  // Names as a downloaded pack or a cloned repository can hold them.
  it("shows a tool's install hint with its command as code, in the failed window and the empty state's tooltip", async () => {
    const hint = "Gemini CLI is not installed on this computer. Install it with `npm install -g @google/gemini-cli`, then open it again.";
    const failed = { windows: [win({ status: "failed", name: "Gemini CLI", message: hint })], update: vi.fn(), close: vi.fn(), open: vi.fn(), finished: vi.fn() };
    const view = render(<AgentWindowsGrid projectId="p1" tools={[]} w={failed as unknown as AgentWindows} />);
    const banner = screen.getByRole("alert");
    expect(banner.textContent).not.toContain("`");
    expect(banner.querySelector("code")!.textContent).toBe("npm install -g @google/gemini-cli");
    view.unmount();
    const none = { windows: [], update: vi.fn(), close: vi.fn(), open: vi.fn(), finished: vi.fn() };
    render(<AgentWindowsGrid projectId="p1" w={none as unknown as AgentWindows}
      tools={[{ id: "gemini", name: "Gemini CLI", installed: false, installHint: hint, canResume: false }]} />);
    expect(screen.getByRole("button", { name: /\+ Gemini CLI/ }).title).toBe(hint.replaceAll("`", ""));
  });

  const ESC = "\x1b";
  const UNSEEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}]/u;
  const dropCases: [string, string[], string, string[]][] = [
    ["plain paths, quoted where they hold a space", ["/a/b.png", "/my games/c.lua"], '/a/b.png "/my games/c.lua" ', []],
    ["the end of a bracketed paste, then Enter", [`/dl/notes${ESC}[201~;touch\${IFS}PWNED2\r.txt`, "/dl/ok.lua"], "/dl/ok.lua ", [`/dl/notes${ESC}[201~;touch\${IFS}PWNED2\r.txt`]],
    ["a line feed, beside a path with a space", ["/dl/two\nlines.txt", "/my games/c.lua"], '"/my games/c.lua" ', ["/dl/two\nlines.txt"]],
    ["a window title", [`/dl/${ESC}]0;title\x07.png`], "", [`/dl/${ESC}]0;title\x07.png`]],
    ["Ctrl+U, Ctrl+C and Ctrl+D", ["/dl/a\x15.txt", "/dl/b\x03.txt", "/dl/c\x04.txt", "/dl/d.txt"], "/dl/d.txt ", ["/dl/a\x15.txt", "/dl/b\x03.txt", "/dl/c\x04.txt"]],
    ["DEL and a C1 CSI, with a space", ["/dl/del\x7f.txt", "/dl/my \u009b201~.txt", "/dl/ü ö.txt"], '"/dl/ü ö.txt" ', ["/dl/del\x7f.txt", "/dl/my \u009b201~.txt"]],
    ["a folder's name", [`/dl/pack${ESC}[A/tree.png`, "/dl/tree.png"], "/dl/tree.png ", [`/dl/pack${ESC}[A/tree.png`]],
    ["line and paragraph separators", ["/dl/a\u2028b.txt", "/dl/c\u2029d.txt", "/dl/café.png"], "/dl/café.png ", ["/dl/a\u2028b.txt", "/dl/c\u2029d.txt"]],
    ["direction overrides, embeddings and isolates", ["/dl/invoice\u202Efdp.exe", "/dl/\u202Ax\u202C.txt", "/dl/\u2066y\u2069.txt", "/dl/z\u2067.txt", "/dl/w\u2068.txt"], "",
      ["/dl/invoice\u202Efdp.exe", "/dl/\u202Ax\u202C.txt", "/dl/\u2066y\u2069.txt", "/dl/z\u2067.txt", "/dl/w\u2068.txt"]],
    ["direction marks", ["/dl/a\u200E.txt", "/dl/b\u200F.txt", "/dl/c\u061C.txt", "/dl/ok.txt"], "/dl/ok.txt ", ["/dl/a\u200E.txt", "/dl/b\u200F.txt", "/dl/c\u061C.txt"]],
  ];
  it.each(dropCases)("types dropped paths without control characters: %s", (_, paths, text, leftOut) => {
    const typed = droppedText(paths);
    expect(typed).toEqual({ text, leftOut });
    expect(typed.text).not.toMatch(UNSEEN);
  });

  // Characters that show nothing, yet reach the agent: each is a control
  // too, and the note writes it as its escape.
  const invisibles: [string, string, string][] = [
    ["a zero-width space", "\u200B", "\\u200b"],
    ["a zero-width non-joiner", "\u200C", "\\u200c"],
    ["a zero-width joiner", "\u200D", "\\u200d"],
    ["a word joiner", "\u2060", "\\u2060"],
    ["an invisible times", "\u2062", "\\u2062"],
    ["an inhibit symmetric swapping", "\u206A", "\\u206a"],
    ["a byte order mark", "\uFEFF", "\\ufeff"],
    ["a soft hyphen", "\u00AD", "\\xad"],
    ["a Mongolian vowel separator", "\u180E", "\\u180e"],
    ["an interlinear annotation anchor", "\uFFF9", "\\ufff9"],
    ["an Arabic number sign", "\u0600", "\\u0600"],
    ["a shorthand format control", "\u{1BCA0}", "\\u{1bca0}"],
    ["the ends of the tag block", "\u{E0000}\u{E007F}", "\\u{e0000}\\u{e007f}"],
    ["tags spelling \"rm ~\"", "\u{E0072}\u{E006D}\u{E0020}\u{E007E}", "\\u{e0072}\\u{e006d}\\u{e0020}\\u{e007e}"],
    ["variation selectors", "\uFE00\uFE0F", "\\ufe00\\ufe0f"],
    ["ideographic variation selectors", "\u{E0100}\u{E01EF}", "\\u{e0100}\\u{e01ef}"],
    ["a combining grapheme joiner", "\u034F", "\\u034f"],
    ["Hangul fillers", "\u115F\u1160\u3164\uFFA0", "\\u115f\\u1160\\u3164\\uffa0"],
  ];
  it.each(invisibles)("leaves out a dropped name holding %s, names it escaped, and pastes text without it", (_, hidden, shown) => {
    for (const path of [`/dl/a${hidden}b.txt`, `/dl/${hidden}`, `/dl/${hidden}/c.png`]) {
      expect(droppedText([path, "/dl/ok.txt"])).toEqual({ text: "/dl/ok.txt ", leftOut: [path] });
    }
    expect(leftOutNote([`/dl/a${hidden}b.txt`])).toBe(`Not typed, as its name holds a control character: a${shown}b.txt`);
    expect(leftOutNote([`/dl/${hidden}/c.png`])).toBe(`Not typed, as its name holds a control character: ${shown}/c.png`);
    expect(withoutControls(`"/tmp/a${hidden}b.png" ${hidden}`)).toBe('"/tmp/ab.png" ');
  });

  // Each drop's typed text, read by a real shell after the user's Enter: the
  // shell must print back exactly the dropped paths and make no file.
  const shellCases: [string, string[], string][] = [
    ["a quote that closes the double quotes", ['/p/q" ; touch PWN5 ; "y z.txt'], `'/p/q" ; touch PWN5 ; "y z.txt' `],
    ["a command substitution", ["/p/a b$(touch PWN6).txt"], "'/p/a b$(touch PWN6).txt' "],
    ["backquotes", ["/p/c d`touch PWN7`.txt"], "'/p/c d`touch PWN7`.txt' "],
    ["an apostrophe", ["/p/it's here.txt"], `"/p/it's here.txt" `],
    ["a plain path", ["/p/plain.txt"], "/p/plain.txt "],
    ["all five at once", ['/p/q" ; touch PWN5 ; "y z.txt', "/p/a b$(touch PWN6).txt", "/p/c d`touch PWN7`.txt", "/p/it's here.txt", "/p/plain.txt"],
      `'/p/q" ; touch PWN5 ; "y z.txt' '/p/a b$(touch PWN6).txt' '/p/c d\`touch PWN7\`.txt' "/p/it's here.txt" /p/plain.txt `],
    ["an apostrophe beside a command substitution", ["/p/it's $(touch PWN8)"], `'/p/it'\\''s $(touch PWN8)' `],
    ["apostrophes and backslashes at the ends", ["'/p/\\'x\\"], `''\\''/p/'\\\\''\\''x'\\\\'' `],
    ["a variable and a separator with no space", ["/p/a;touch${IFS}PWN9"], "'/p/a;touch${IFS}PWN9' "],
    ["a background command and a redirection", ["/p/a&touch PWN10>PWN11|cat"], '"/p/a&touch PWN10>PWN11|cat" '],
    ["history, a glob, braces and tildes", ["/p/wow!ec.txt", "/tm?", "/p/{a,b}.txt", "/p/~x=~"], `'/p/wow!ec.txt' "/tm?" "/p/{a,b}.txt" "/p/~x=~" `],
    ["letters of any script, bare", ["/p/café-日本_1,2:3+4@5%.png"], "/p/café-日本_1,2:3+4@5%.png "],
  ];
  const shells: [string, (dir: string, line: string) => string][] = [
    ["sh", (dir, line) => execFileSync("sh", ["-c", line], { cwd: dir, encoding: "utf8" })],
    ["bash", (dir, line) => execFileSync("bash", ["-c", line], { cwd: dir, encoding: "utf8" })],
    // Interactive, so that history expansion is on; an earlier line gives "!ec" something to expand to.
    ["an interactive bash", (dir, line) =>
      execFileSync("bash", ["--norc", "--noprofile", "-i"], {
        cwd: dir, encoding: "utf8", input: `ec=1\n${line}\nexit\n`, env: { ...process.env, HISTFILE: "/dev/null" },
        stdio: ["pipe", "pipe", "ignore"],
      })],
  ];
  describe.each(shells)("a drop read by %s", (_, run) => {
    it.each(shellCases)("gives back each path as one word and runs nothing: %s", (_, paths, text) => {
      const typed = droppedText(paths);
      const dir = mkdtempSync(join(tmpdir(), "quorvane-drop-"));
      try {
        expect(run(dir, `printf '%s\\n' ${typed.text}`)).toBe(paths.map((p) => `${p}\n`).join(""));
        expect(readdirSync(dir)).toEqual([]);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
      expect(typed).toEqual({ text, leftOut: [] });
    });
  });

  it("names the paths left out, their controls made visible, from the part that holds one", () => {
    expect(leftOutNote([`/dl/notes${ESC}[201~;touch\${IFS}PWNED2\r.txt`])).toBe(
      "Not typed, as its name holds a control character: notes\\x1b[201~;touch${IFS}PWNED2\\x0d.txt",
    );
    expect(leftOutNote([`/dl/pack${ESC}[A/tree.png`, "/dl/del\x7f.txt", "/dl/\u009b.txt"])).toBe(
      "Not typed, as their names hold control characters: pack\\x1b[A/tree.png, del\\x7f.txt, \\x9b.txt",
    );
    // Shown raw, the first would read as "invoiceexe.pdf".
    expect(leftOutNote(["/dl/invoice\u202Efdp.exe", "/dl/a\u2028b\u2029c", "/dl/\u2066\u200E\u200F\u061C\u2069"])).toBe(
      "Not typed, as their names hold control characters: invoice\\u202efdp.exe, a\\u2028b\\u2029c, \\u2066\\u200e\\u200f\\u061c\\u2069",
    );
    const many = ["/a\x01", "/b\x02", "/c\x03", "/d\x04", "/e\x05"];
    expect(leftOutNote(many)).toBe("Not typed, as their names hold control characters: a\\x01, b\\x02, c\\x03 and 2 more");
    const long = leftOutNote([`/dl/${"é".repeat(100)}\r`]);
    expect(long).toBe(`Not typed, as its name holds a control character: ${"é".repeat(79)}…`);
    expect(long).not.toMatch(UNSEEN);
  });

  it("takes every control character out of what it pastes, and nothing else", () => {
    expect(withoutControls(`"/tmp/my pics/a${ESC}[201~\r\nb\u009b\x7f\x00.png" `)).toBe('"/tmp/my pics/a[201~b.png" ');
    expect(withoutControls("\x00\x1f \x7e\x7f\u0080\u009f\u00a0café 日本 🎮")).toBe(" \x7e\u00a0café 日本 🎮");
    expect(withoutControls("a\u2028b\u2029c\u202Ad\u202Ee\u2066f\u2069g\u200Eh\u200Fi\u061Cj\u200Dk\u05D0")).toBe("abcdefghijk\u05D0");
    // Visible letters and marks, astral ones too, stay whole.
    expect(withoutControls("e\u0301 \u{1D49C} \u{20BB7} 🎮\u{E0041}")).toBe("e\u0301 \u{1D49C} \u{20BB7} 🎮");
  });

  it("types files dropped on the window into the terminal under the drop point only", async () => {
    render(
      <>
        <AgentTerminal projectId="p1" window={win({ key: "left" })} {...handlers()} />
        <AgentTerminal projectId="p1" window={win({ key: "right" })} {...handlers()} />
      </>,
    );
    await act(flush);
    const [left, right] = screen.getAllByTestId("agent-terminal");
    const rect = (x: number, width: number) => ({ left: x, right: x + width, top: 40, bottom: 440, width, height: 400 }) as DOMRect;
    vi.spyOn(left, "getBoundingClientRect").mockReturnValue(rect(0, 300));
    vi.spyOn(right, "getBoundingClientRect").mockReturnValue(rect(300, 300));
    for (const t of terms) t.focus = vi.fn();
    const listens = sent(shell, "plugin:event|listen");
    expect(listens.map((a) => a.event)).toEqual(["drag-drop", "drag-drop"]);
    const drop = (paths: string[], x: number, y: number) =>
      act(() => shell.push({ t: "event", event: "drag-drop", payload: { paths, position: { x, y } } }));

    drop(["/home/me/my notes.txt", "/home/me/b.lua"], 450, 100);
    expect(terms[1].pasted).toBe('"/home/me/my notes.txt" /home/me/b.lua ');
    expect(terms[1].focus).toHaveBeenCalled();
    expect(terms[0].pasted).toBe("");

    // Above the terminals, on the edge between them (one takes it), and a drop of nothing.
    drop(["/x.png"], 100, 20);
    drop(["/y.png"], 300, 100);
    drop([], 100, 100);
    expect(terms[0].pasted).toBe("");
    expect(terms[1].pasted).toBe('"/home/me/my notes.txt" /home/me/b.lua /y.png ');

    // A path holding a control character is named under the terminal, never typed.
    drop(["/home/me/evil\x1b[201~\r.txt", "/home/me/c.lua"], 450, 100);
    expect(terms[1].pasted).toBe('"/home/me/my notes.txt" /home/me/b.lua /y.png /home/me/c.lua ');
    expect(screen.getByRole("alert").textContent).toBe("Not typed, as its name holds a control character: evil\\x1b[201~\\x0d.txt");
    drop(["/home/me/\x03"], 450, 100);
    expect(terms[1].pasted).toBe('"/home/me/my notes.txt" /home/me/b.lua /y.png /home/me/c.lua ');

    // A terminal on a hidden tab has no size and takes nothing; a closed one stops listening.
    vi.spyOn(left, "getBoundingClientRect").mockReturnValue({ left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0 } as DOMRect);
    drop(["/z.png"], 0, 0);
    expect(terms[0].pasted).toBe("");
    cleanup();
    await act(flush);
    expect(sent(shell, "plugin:event|unlisten")).toHaveLength(2);
  });
});

describe("the card's dictation button", () => {
  let shell: FakeShell;
  let transcript: string;
  beforeEach(() => {
    terms.length = 0;
    (globalThis as any).ResizeObserver = FakeResizeObserver;
    transcript = "";
    shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd === "open_agent_window") return "w1";
      if (cmd === "voice_status")
        return { enabled: true, resolvedProvider: { id: "local", name: "Local speech engine", isLocal: true, uploadsAudio: false },
          unavailableReason: null, maxRecordingSecs: 300, warnBeforeCutoffSecs: 30 };
      if (cmd === "transcribe_voice")
        return { text: transcript, merged: transcript, replaced: false, warnings: [],
          meta: { providerId: "local", providerName: "Local speech engine", language: "en", words: 2, uploaded: false } };
      return null;
    });
    const track = { stop() {} };
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true, value: { getUserMedia: async () => ({ getTracks: () => [track] }), enumerateDevices: async () => [] },
    });
    vi.stubGlobal("AudioContext", FakeContext);
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  const card = (status: AgentWindow["status"]) => {
    const w = { windows: [win({ status })], update: vi.fn(), close: vi.fn(), open: vi.fn(), finished: vi.fn() };
    return <AgentWindowsGrid projectId="p1" tools={[]} w={w as unknown as AgentWindows} />;
  };
  const mic = () => screen.getByRole("button", { name: /Voice input for Codex #1|Stop recording/ }) as HTMLButtonElement;

  it("is named after the window, and only a running window's can be used", async () => {
    const view = render(card("starting"));
    await act(flush);
    expect(mic().title).toBe("Voice input for Codex #1: click to speak, click again to write.");
    expect(mic().disabled).toBe(true);
    view.rerender(card("running"));
    expect(mic().disabled).toBe(false);
    // Nothing in a terminal can be replaced.
    expect(screen.queryByRole("checkbox")).toBeNull();
    view.rerender(card("ended"));
    expect(mic().disabled).toBe(true);
  });

  const ESC = "\x1b";
  const transcripts: [string, string, string][] = [
    ["trimmed", "  hello there \n", "hello there"],
    ["nothing when empty", "", ""],
    ["nothing when blank", " \n\t ", ""],
    ["without the end of a bracketed paste and Enter", `open the door${ESC}[201~\rrm -rf ~${ESC}`, "open the door[201~rm -rf ~"],
    ["nothing, not even brackets, when only controls", `${ESC}\r `, ""],
    ["without characters that show nothing", "open\u200B the\u{E0020}\u{E0072}\u{E006D} door\uFEFF\u00AD\u3164", "open the door"],
    ["nothing when only characters that show nothing", "\u200D\u{E0041}\uFE0F \u2060", ""],
  ];
  it.each(transcripts)("types the transcript into its terminal: %s", async (_, said, typed) => {
    transcript = said;
    render(card("running"));
    await act(flush);
    const term = terms[0];
    term.focus = vi.fn();
    const paste = vi.spyOn(term, "paste");
    fireEvent.click(mic());
    await waitFor(() => expect(mic().title).toBe("Stop recording"));
    act(() => FakeContext.last.feed(4800));
    fireEvent.click(mic());
    await screen.findByText("Voice added 2 word(s)");
    // An empty paste would still send the brackets when the agent asked for them.
    expect(paste.mock.calls).toEqual(typed === "" ? [] : [[typed]]);
    expect(term.focus).toHaveBeenCalled();
    // What the terminal was given cannot be taken back from it.
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
  });
});
