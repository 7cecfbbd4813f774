// The page side of the shell's WebSocket transport: command calls, callbacks
// for channel deliveries and application events, and resource handles.
// One connection per page, opened on first use at ws://HOST/ipc of the page's
// own origin; the secret the page was opened with is what lets it in.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface CallOptions {
  headers?: Record<string, string>;
}

/** What the transport needs to talk to the shell; tests swap in a fake. */
export interface Wire {
  send(frame: string): void;
  onFrame(handler: (frame: string) => void): void;
  onClose(handler: () => void): void;
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

const LOST = "The connection to Quorvane was lost. Restart Quorvane if this keeps happening.";
const NO_SECRET = "This tab cannot reach Quorvane: open the address Quorvane printed when it started.";

// The shell opens the page at /#token=SECRET. The fragment reaches no server;
// the page moves the secret into its own tab's storage at once (a reload
// still finds it there, no other origin ever does) and out of the address.
// A cookie would not do: the browser sends one to every port of the host.
const TOKEN_KEY = "quorvane.token";
let token: string | null = null;

const isSecret = (v: unknown): v is string => typeof v === "string" && /^[0-9a-f]+$/.test(v);

function keepToken(secret: string): void {
  token = secret;
  try {
    sessionStorage.setItem(TOKEN_KEY, secret);
  } catch {
    // storage refused: the secret lives as long as this document
  }
}

/** Takes the secret from the address, once; answers the one this page holds. */
export function takeToken(): string | null {
  if (typeof location === "undefined") return token;
  const given = new URLSearchParams(location.hash.replace(/^#/, "")).get("token");
  if (isSecret(given)) {
    keepToken(given);
    history.replaceState(history.state, "", location.pathname + location.search);
  } else if (token === null) {
    try {
      token = sessionStorage.getItem(TOKEN_KEY);
    } catch {
      token = null;
    }
  }
  return token;
}

takeToken();

// A tab opened on the page's bare address (its history entry, a bookmark,
// the address bar) has no secret: it asks the open tabs of this origin, which
// only Quorvane's own pages share, and one that holds it answers.
const HANDOVER = "quorvane.secret";
const HANDOVER_WAIT_MS = 300;
const handedOver = new Set<(secret: string) => void>();
const handover = typeof BroadcastChannel === "undefined" ? null : new BroadcastChannel(HANDOVER);
if (handover) {
  handover.onmessage = (e: MessageEvent) => {
    const m = e.data;
    if (m?.t === "ask" && token !== null) handover.postMessage({ t: "secret", secret: token });
    else if (m?.t === "secret" && token === null && isSecret(m.secret)) {
      keepToken(m.secret);
      handedOver.forEach((done) => done(m.secret));
      handedOver.clear();
    }
  };
}

/** The page's secret, or the one an open tab hands over in a moment; null when neither comes. */
function secretToOffer(): Promise<string | null> {
  const have = takeToken();
  if (have !== null || !handover) return Promise.resolve(have);
  return new Promise((resolve) => {
    const done = (secret: string | null) => {
      clearTimeout(timer);
      handedOver.delete(done);
      resolve(secret);
    };
    const timer = setTimeout(() => done(token), HANDOVER_WAIT_MS);
    handedOver.add(done);
    handover.postMessage({ t: "ask" });
  });
}

let wireFactory: (() => Promise<Wire>) | null = null;
let wire: Promise<Wire> | null = null;
let nextCallId = 1;
let nextCallbackId = 1;
const pending = new Map<number, Pending>();
const callbacks = new Map<number, (payload: unknown) => void>();
const eventListeners = new Map<string, Set<number>>();

async function socketWire(): Promise<Wire> {
  const secret = await secretToOffer();
  // The shell lets no page in without it: nothing was ever connected, so nothing was lost.
  if (secret === null) throw NO_SECRET;
  return new Promise((resolve, reject) => {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    // The secret travels in the handshake, as the second subprotocol; the
    // shell answers with the first.
    const ws = new WebSocket(`${scheme}//${location.host}/ipc`, ["quorvane", `token.${secret}`]);
    const frameHandlers: ((f: string) => void)[] = [];
    const closeHandlers: (() => void)[] = [];
    ws.onopen = () =>
      resolve({
        send: (f) => ws.send(f),
        onFrame: (h) => frameHandlers.push(h),
        onClose: (h) => closeHandlers.push(h),
      });
    ws.onmessage = (e) => {
      if (typeof e.data === "string") frameHandlers.forEach((h) => h(e.data));
    };
    ws.onerror = () => reject(LOST);
    ws.onclose = () => {
      reject(LOST);
      closeHandlers.forEach((h) => h());
    };
  });
}

/** Replaces the WebSocket with another wire (tests); resets the connection. */
export function useWire(factory: (() => Promise<Wire>) | null): void {
  wireFactory = factory;
  wire = null;
}

function connect(): Promise<Wire> {
  if (!wire) {
    const opening = (wireFactory ?? socketWire)();
    wire = opening.then((w) => {
      w.onFrame(receive);
      w.onClose(() => {
        wire = null;
        for (const p of pending.values()) p.reject(LOST);
        pending.clear();
      });
      return w;
    });
    opening.catch(() => {
      wire = null;
    });
  }
  return wire;
}

function receive(frame: string): void {
  let msg: any;
  try {
    msg = JSON.parse(frame);
  } catch {
    return;
  }
  if (msg?.t === "result") {
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    if (msg.ok) p.resolve(msg.value ?? null);
    else p.reject(msg.error);
  } else if (msg?.t === "channel") {
    const cb = callbacks.get(msg.channel);
    if (!cb) return;
    cb(msg.end ? { index: msg.index, end: true } : { index: msg.index, message: msg.message });
  } else if (msg?.t === "event") {
    for (const id of eventListeners.get(msg.event) ?? []) {
      callbacks.get(id)?.({ event: msg.event, id, payload: msg.payload });
    }
  }
}

function base64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

/**
 * Calls one command. Fulfils with its JSON result; rejects with the
 * `{kind, message}` error value, or a plain text when the transport refused.
 */
export async function ipcInvoke(
  cmd: string,
  args: unknown = {},
  options: CallOptions = {},
): Promise<any> {
  const id = nextCallId++;
  const frame: Record<string, unknown> = { t: "invoke", id, cmd };
  if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
    frame.body = base64(args instanceof Uint8Array ? args : new Uint8Array(args));
  } else {
    frame.args = args ?? {};
  }
  if (options.headers) frame.headers = options.headers;
  const text = JSON.stringify(frame);
  const w = await connect();
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      w.send(text);
    } catch {
      pending.delete(id);
      reject(LOST);
    }
  });
}

/** Registers a callback for repeated use; answers its numeric id. */
export function transformCallback(callback: (payload: any) => void): number {
  const id = nextCallbackId++;
  callbacks.set(id, callback);
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
  for (const set of eventListeners.values()) set.delete(id);
}

export function hasCallback(id: number): boolean {
  return callbacks.has(id);
}

export interface AppEvent<T> {
  event: string;
  id: number;
  payload: T;
}

/** Subscribes to an application event; answers the function that unsubscribes. */
export async function listen<T>(event: string, handler: (e: AppEvent<T>) => void): Promise<() => void> {
  const id = transformCallback(handler);
  if (!eventListeners.has(event)) eventListeners.set(event, new Set());
  eventListeners.get(event)!.add(id);
  try {
    await ipcInvoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
  } catch (e) {
    unregisterCallback(id);
    throw e;
  }
  return () => {
    unregisterCallback(id);
    ipcInvoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  };
}

/** A handle on something the shell holds for the page (downloaded bytes). */
export class Resource {
  constructor(readonly rid: number) {}
  close(): Promise<void> {
    return ipcInvoke("plugin:resources|close", { rid: this.rid });
  }
}
