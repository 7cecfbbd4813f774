// The terminal of a coding tool's account sign-in, under its provider card:
// the tool's own screen, so that a sign-in that asks something (a code to
// paste, a choice) can be answered here. Events come from the sign-in's
// channel; what is typed goes to its window once the backend has named it.
import { useEffect, useRef } from "react";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { api, type AgentWindowEvent } from "../lib/api";
import { TERMINAL_OPTIONS, nameTerminalParts, readOutputPolitely } from "../lib/terminal";

/** The sign-in's events, kept until the terminal shows them. */
export class SignInFeed {
  private seen: AgentWindowEvent[] = [];
  private listener: ((e: AgentWindowEvent) => void) | null = null;
  readonly handle = (e: AgentWindowEvent) => {
    this.seen.push(e);
    this.listener?.(e);
  };
  listen(f: ((e: AgentWindowEvent) => void) | null): void {
    this.listener = f;
    if (f) for (const e of this.seen) f(e);
  }
}

export function SignInTerminal({ feed, cols, rows }: { feed: SignInFeed; cols: number; rows: number }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    nameTerminalParts();
    const term = new Terminal({ ...TERMINAL_OPTIONS, cols, rows, scrollback: 500 });
    term.open(el);
    readOutputPolitely(el);
    term.focus();
    let id: string | null = null;
    let unsent = "";
    let sending = false;
    // One write at a time, so that keys arrive in the order typed.
    const send = () => {
      if (sending || unsent === "" || !id) return;
      const data = unsent;
      unsent = "";
      sending = true;
      api.writeAgentWindow(id, data).catch(() => {}).finally(() => {
        sending = false;
        send();
      });
    };
    feed.listen((e) => {
      if (e.type === "opened") {
        id = e.windowId;
        send();
      } else if (e.type === "output") term.write(e.data);
    });
    const typed = term.onData((data) => {
      unsent += data;
      send();
    });
    return () => {
      feed.listen(null);
      typed.dispose();
      term.dispose();
    };
  }, [feed, cols, rows]);
  return <div className="sign-in-terminal" ref={host} data-testid="sign-in-terminal" />;
}
