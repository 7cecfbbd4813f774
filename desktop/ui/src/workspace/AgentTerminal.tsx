// The terminal of one AI window: an xterm.js terminal fitted to its card,
// wired to an agent window of the backend. Keystrokes go to the agent,
// output comes back on the window's channel, pictures pasted are saved as
// files whose path is typed, files dropped on it have their paths typed, the
// card's dictation is typed too, and the card learns when the agent works.
// Every key but the palette's, the ways out, paste and a copy goes to the agent.
import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { api, type AgentWindowEvent } from "../lib/api";
import { errorText, listen } from "../lib/command";
import { CONTROLS, withEscapes, withoutControls } from "../lib/controls";
import { translate, translateCount } from "../i18n";
import { TERMINAL_OPTIONS, nameTerminalParts, readOutputPolitely } from "../lib/terminal";
import { tabStops } from "../lib/focusView";
import { isPaletteKey } from "./hooks/usePaletteKey";
import type { AgentWindow } from "./windows";

/** Output later than this after a keystroke is the agent's own work, not an echo. */
const ECHO_MS = 400;
const BUSY_MS = 1500;
const TASK_MS = 8000;
const TICK_MS = 500;

export interface AgentTerminalProps {
  projectId: string;
  window: AgentWindow;
  onStarted: () => void;
  onActivity: (activity: string) => void;
  onExit: (code: number | null) => void;
  onError: (message: string) => void;
  onTaskFinished: () => void;
  /** The element that names the terminal's ways out, which its input is described by. */
  keysHintId?: string;
  ref?: Ref<AgentTerminalHandle>;
}

/** What the card does to its terminal from outside it. */
export interface AgentTerminalHandle {
  /** Types a transcript, trimmed, when anything is left of it, then focuses the terminal. */
  dictate: (transcript: string) => void;
}

function imageOf(data: DataTransfer | null): File | null {
  for (const f of Array.from(data?.files ?? [])) if (f.type.startsWith("image/")) return f;
  return null;
}

/**
 * Files dropped on the native window, as its shell tells the page: their
 * local paths and the drop point in the page's CSS pixels.
 */
export interface FilesDropped {
  paths: string[];
  position: { x: number; y: number };
}

/** The shell's event for files dropped on the window. */
export const FILES_DROPPED = "drag-drop";

const inside = (el: HTMLElement, p: { x: number; y: number }) => {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
};

const holdsControl = (s: string) => s.search(CONTROLS) >= 0;

// Characters every shell reads as themselves outside quotes, less the
// invisible letters and marks (fillers, variation selectors).
const PLAIN = /^(?:(?!\p{Default_Ignorable_Code_Point})[\p{L}\p{M}\p{N}_./,:+@%-])+$/u;
// Inside double quotes these still act: expansions, escapes, the closing
// quote, and history in an interactive bash or zsh.
const LIVE_IN_DOUBLE_QUOTES = /["$`\\!]/;

/**
 * A path as one shell word that reads back as the path: bare when plain, in
 * double quotes when they hold it, else in single quotes. A quote or a
 * backslash steps out of the single quotes, so fish, where a backslash
 * escapes inside them, reads the same word as sh.
 */
function shellWord(path: string): string {
  if (PLAIN.test(path)) return path;
  if (!LIVE_IN_DOUBLE_QUOTES.test(path)) return `"${path}"`;
  return `'${path.replace(/['\\]/g, (c) => `'\\${c}'`)}'`;
}

/** What a drop types, and the paths it leaves out because they hold a control character. */
export interface DroppedText {
  text: string;
  leftOut: string[];
}

/**
 * Dropped paths as one line to type: each one shell word, joined by spaces,
 * then a space; empty when every path is left out.
 */
export function droppedText(paths: string[]): DroppedText {
  const typed = paths.filter((p) => !holdsControl(p));
  return {
    text: typed.length === 0 ? "" : typed.map(shellWord).join(" ") + " ",
    leftOut: paths.filter(holdsControl),
  };
}

const NAMES_SHOWN = 3;
const NAME_CHARS = 80;

// From the first part of the path that holds a control, each control written
// as an escape, so that the note shows the name without acting on it.
function shownName(path: string): string {
  const parts = path.split("/");
  const name = Array.from(withEscapes(parts.slice(parts.findIndex(holdsControl)).join("/")));
  return name.length > NAME_CHARS ? `${name.slice(0, NAME_CHARS - 1).join("")}…` : name.join("");
}

/** The note naming the dropped paths that were not typed. */
export function leftOutNote(leftOut: string[]): string {
  let names = leftOut.slice(0, NAMES_SHOWN).map(shownName).join(", ");
  const more = leftOut.length - NAMES_SHOWN;
  if (more > 0) names = translateCount("{items} and {n} more", more, { items: names, n: more });
  return leftOut.length === 1
    ? translate("Not typed, as its name holds a control character: {name}", { name: names })
    : translate("Not typed, as their names hold control characters: {names}", { names });
}

/** The key that leaves a terminal for the next control, typing nothing: Ctrl+Shift+L. */
export const isLeaveKey = (e: KeyboardEvent) =>
  e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && e.key.toLowerCase() === "l";

// The page's own menus and panels that close on Escape (not a modal box,
// which holds the keys before the terminal hears them).
const ESCAPE_CLOSES = ".popover, .bell-panel, [role=menu]";
const pageTakesEscape = () => [...document.querySelectorAll<HTMLElement>(ESCAPE_CLOSES)].some((el) => el.closest("[hidden]") === null);

// The Tab stop after the terminal's input, round to the page's first.
function leaveForward(from: EventTarget | null): void {
  const stops = tabStops();
  if (stops.length === 0) return;
  const at = from instanceof HTMLElement ? stops.indexOf(from) : -1;
  const after = at >= 0 ? stops.slice(at + 1) : stops.filter((s) => from instanceof Node && !!(from.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING));
  // Past the terminal's own parts (its input is its only stop today).
  const next = after.find((s) => s.closest(".xterm") === null) ?? stops.find((s) => s.closest(".xterm") === null);
  next?.focus();
}

export function AgentTerminal(props: AgentTerminalProps) {
  const host = useRef<HTMLDivElement>(null);
  const live = useRef(props);
  live.current = props;
  const [note, setNote] = useState<string | null>(null);
  const dictate = useRef<(transcript: string) => void>(() => {});
  useImperativeHandle(props.ref, () => ({ dictate: (transcript) => dictate.current(transcript) }), []);
  const { window: win } = props;

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    nameTerminalParts();
    const term = new Terminal(TERMINAL_OPTIONS);
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(el);
    readOutputPolitely(el);
    const refit = () => {
      try {
        fit.fit();
      } catch {
        // not laid out yet
      }
    };
    refit();
    term.focus();

    let id: string | null = null;
    let gone = false;
    let lastKey = 0;
    let lastWork = 0;
    let workingSince = 0;
    let working = false;

    const onEvent = (m: AgentWindowEvent) => {
      if (gone) return;
      if (m.type === "output") {
        term.write(m.data);
        if (Date.now() - lastKey > ECHO_MS) lastWork = Date.now();
      } else if (m.type === "exit") {
        live.current.onExit(m.code ?? null);
      }
    };
    const start = () => {
      if (gone) return;
      api
        .openAgentWindow(props.projectId, win.toolId, term.cols, term.rows, onEvent, win.resume, win.firstMessage, win.sessionId, win.trustProject ?? null)
        .then(
          (windowId) => {
            if (gone) {
              api.closeAgentWindow(windowId).catch(() => {});
              return;
            }
            id = windowId;
            live.current.onStarted();
          },
          (e: unknown) => !gone && live.current.onError(errorText(e)),
        );
    };
    // The opening writes in the project's folder only once the page has said what it writes.
    if (win.before) void win.before.catch(() => {}).then(start);
    else start();

    // The terminal's input names its way out, which a screen reader says as it takes the focus.
    const input = el.querySelector<HTMLTextAreaElement>("textarea");
    if (input && props.keysHintId) {
      input.setAttribute("aria-describedby", props.keysHintId);
      input.setAttribute("aria-keyshortcuts", "Control+Shift+L Shift+Tab");
    }

    term.attachCustomKeyEventHandler((ev) => {
      if (ev.type !== "keydown") return true;
      const key = ev.key.toLowerCase();
      const plain = !ev.ctrlKey && !ev.altKey && !ev.metaKey;
      // The ways out that type nothing: Shift+Tab to the control before (the
      // browser's own move, the back-tab never sent), the leave key to the one after.
      if (plain && ev.shiftKey && ev.key === "Tab") return false;
      if (isLeaveKey(ev)) {
        ev.preventDefault();
        leaveForward(ev.target);
        return false;
      }
      // A menu or panel of the page open beside the terminal closes on Escape, as it says.
      if (plain && ev.key === "Escape" && pageTakesEscape()) return false;
      // The browser's own paste brings pictures as well as text.
      if (ev.ctrlKey && !ev.altKey && !ev.metaKey && key === "v") return false;
      // The workspace's palette key leaves the terminal for the page, which opens
      // the palette: it is the way out of the terminal by keyboard.
      if (isPaletteKey(ev)) return false;
      if (ev.ctrlKey && key === "c" && term.hasSelection()) {
        navigator.clipboard?.writeText(term.getSelection()).catch(() => {});
        term.clearSelection();
        return false;
      }
      return true;
    });
    // The backend runs each write as a task of its own, so two in flight can
    // land out of order: one at a time, with what is typed meanwhile sent
    // together after it.
    let unsent = "";
    let sending = false;
    const sendTyped = () => {
      if (sending || unsent === "" || !id || gone) return;
      const data = unsent;
      unsent = "";
      sending = true;
      api
        .writeAgentWindow(id, data)
        .catch(() => {})
        .finally(() => {
          sending = false;
          sendTyped();
        });
    };
    const typed = term.onData((data) => {
      lastKey = Date.now();
      if (!id) return;
      unsent += data;
      sendTyped();
    });

    const resized = new ResizeObserver(() => {
      refit();
      if (id) api.resizeAgentWindow(id, term.cols, term.rows).catch(() => {});
    });
    resized.observe(el);

    const paste = (text: string) => term.paste(withoutControls(text));
    let noteTimer: ReturnType<typeof setTimeout> | undefined;
    const showNote = (text: string) => {
      setNote(text);
      clearTimeout(noteTimer);
      noteTimer = setTimeout(() => setNote(null), 5000);
    };
    const onPaste = (e: ClipboardEvent) => {
      const image = imageOf(e.clipboardData);
      if (!image) return;
      e.preventDefault();
      e.stopPropagation();
      image
        .arrayBuffer()
        .then((bytes) => api.savePastedImage(bytes))
        .then(
          (path) => !gone && paste(`${path} `),
          (err: unknown) => !gone && showNote(translate("Could not paste this image: {reason}", { reason: errorText(err) })),
        );
    };
    el.addEventListener("paste", onPaste, true);

    // Every terminal hears every drop; only the one under the drop point
    // takes it (a hidden one has no size, so never).
    let stopDrops: (() => void) | null = null;
    listen<FilesDropped>(FILES_DROPPED, ({ payload }) => {
      if (gone || !Array.isArray(payload?.paths) || payload.paths.length === 0 || !payload.position) return;
      if (!inside(el, payload.position)) return;
      const { text, leftOut } = droppedText(payload.paths);
      if (text !== "") paste(text);
      if (leftOut.length > 0) showNote(leftOutNote(leftOut));
      term.focus();
    })
      .then((stop) => (gone ? stop() : (stopDrops = stop)))
      .catch(() => {});

    // An empty paste would still send the brackets, so the text is checked
    // once its controls are gone.
    dictate.current = (transcript) => {
      if (gone) return;
      const text = withoutControls(transcript).trim();
      if (text !== "") term.paste(text);
      term.focus();
    };

    const tick = setInterval(() => {
      if (!id) return;
      const now = Date.now();
      if (now - lastWork < BUSY_MS) {
        if (!working) {
          working = true;
          workingSince = now;
          live.current.onActivity("working");
        }
      } else if (working) {
        working = false;
        live.current.onActivity("waiting");
        if (now - workingSince > TASK_MS) live.current.onTaskFinished();
      }
    }, TICK_MS);

    return () => {
      gone = true;
      clearInterval(tick);
      clearTimeout(noteTimer);
      resized.disconnect();
      typed.dispose();
      el.removeEventListener("paste", onPaste, true);
      stopDrops?.();
      if (id) api.closeAgentWindow(id).catch(() => {});
      term.dispose();
    };
    // A new key is a new terminal; the other fields are read once per key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [win.key]);

  return (
    <div className="agent-terminal">
      <div className="agent-terminal-host" ref={host} data-testid="agent-terminal" />
      {note ? <div className="banner banner-error small" role="alert">{note}</div> : null}
    </div>
  );
}
