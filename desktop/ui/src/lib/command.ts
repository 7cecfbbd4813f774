// The one way views reach the backend: `invoke`, `Channel`, `serial` and the
// two error helpers. The `api` object (api.ts) is built on these.
import { ipcInvoke, transformCallback, unregisterCallback, type CallOptions } from "../ipc";
import { translate } from "../i18n";
import { saidFromBackend } from "./backendSaid";

export { Resource, listen, transformCallback, unregisterCallback } from "../ipc";
export type { AppEvent } from "../ipc";

export interface CommandError {
  kind: string;
  message: string;
}

/** Calls a command by name; answers its JSON result or rejects with its error. */
export function invoke<T = unknown>(cmd: string, args: unknown = {}, options: CallOptions = {}): Promise<T> {
  return ipcInvoke(cmd, args, options);
}

type Delivery = { index: number; message?: unknown; end?: unknown };

/**
 * The page side of a command channel: hands messages to the handler once each,
 * in index order, whatever order they arrive in, and unregisters itself once
 * the message before the end marker has been handed over.
 */
export class Channel<T = unknown> {
  readonly id: number;
  #handler: (message: T) => void;
  #next = 0;
  #pending = new Map<number, T>();
  #end: number | undefined;

  constructor(handler?: (message: T) => void) {
    this.#handler = handler ?? (() => {});
    this.id = transformCallback((d: Delivery) => this.#deliver(d));
  }

  get onmessage(): (message: T) => void {
    return this.#handler;
  }

  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
  }

  #deliver(d: Delivery): void {
    if ("end" in d) {
      if (d.index === this.#next) unregisterCallback(this.id);
      else this.#end = d.index;
      return;
    }
    if (d.index !== this.#next) {
      this.#pending.set(d.index, d.message as T);
      return;
    }
    this.#handOver(d.message as T);
    while (this.#pending.has(this.#next)) {
      const m = this.#pending.get(this.#next) as T;
      this.#pending.delete(this.#next);
      this.#handOver(m);
    }
    if (this.#next === this.#end) unregisterCallback(this.id);
  }

  #handOver(message: T): void {
    this.#next += 1;
    try {
      this.#handler(message);
    } catch (e) {
      // one bad message must not stop the ones behind it
      console.warn("channel handler failed", e);
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

let tail: Promise<unknown> = Promise.resolve();

/** Runs the task after every earlier queued task has settled; answers its own outcome. */
export function serial<T>(task: () => Promise<T>): Promise<T> {
  const run = tail.then(task, task);
  tail = run.catch(() => {});
  return run;
}

/** The error value of any rejection: `{kind, message}`, kind "unknown" when none. */
export function commandError(e: unknown): CommandError {
  if (typeof e === "object" && e !== null && "message" in e) {
    const r = e as { kind?: unknown; message: unknown };
    return { kind: r.kind == null ? "unknown" : String(r.kind), message: String(r.message) };
  }
  return { kind: "unknown", message: String(e) };
}

/**
 * The backend's answer for a command whose subsystem is not built yet. Views
 * show the answer's own message; this copy is only for recognising it.
 */
export const NOT_BUILT_MESSAGE = "This part of Quorvane is not available in this build yet.";

/** Whether a failure is this build's answer for a command whose subsystem is not built yet. */
export function isNotBuilt(e: unknown): boolean {
  const err = commandError(e);
  return err.kind === "invalid" && err.message === NOT_BUILT_MESSAGE;
}

/**
 * The not-available line inside a text made from a failure (a view's own
 * prefix, such as "Undo failed: ", may come before it), as the text holds
 * it; null for any other text. Such an answer is shown as one calm line,
 * never as an error.
 */
export function notAvailableLine(text: string | null | undefined): string | null {
  if (!text) return null;
  for (const line of [NOT_BUILT_MESSAGE, translate(NOT_BUILT_MESSAGE)]) if (text.includes(line)) return line;
  return null;
}

/** The text a view shows for a failed call, in the active language. */
export function errorText(e: unknown): string {
  return saidFromBackend(commandError(e).message);
}
