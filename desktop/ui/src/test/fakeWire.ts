// A wire that records what the page sends and lets a test answer as the shell.
import { useWire, type Wire } from "../ipc";

/** A reply that never comes back. */
export const NO_REPLY = Symbol("no reply");

export interface FakeShell {
  sent: any[];
  push(frame: object): void;
  /** Answers every invoke with the reply the function gives (or its thrown error). */
  answer(reply: (cmd: string, args: any, frame: any) => unknown): void;
}

export function fakeShell(): FakeShell {
  let frameHandler: (f: string) => void = () => {};
  let replier: ((cmd: string, args: any, frame: any) => unknown) | null = () => null;
  const shell: FakeShell = {
    sent: [],
    push: (frame) => frameHandler(JSON.stringify(frame)),
    answer: (r) => {
      replier = r;
    },
  };
  const wire: Wire = {
    send(text) {
      const frame = JSON.parse(text);
      shell.sent.push(frame);
      if (!replier) return;
      queueMicrotask(() => {
        try {
          const value = replier!(frame.cmd, frame.args, frame);
          if (value === NO_REPLY) return;
          shell.push({ t: "result", id: frame.id, ok: true, value: value ?? null });
        } catch (error) {
          shell.push({ t: "result", id: frame.id, ok: false, error });
        }
      });
    },
    onFrame: (h) => {
      frameHandler = h;
    },
    onClose: () => {},
  };
  useWire(() => Promise.resolve(wire));
  return shell;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
