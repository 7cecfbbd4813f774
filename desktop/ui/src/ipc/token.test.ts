// The page's secret: taken from the address once, kept in the tab's own
// storage, handed over to a tab of the same page that has none, and offered
// only in the WebSocket's handshake.
import { afterEach, describe, expect, it, vi } from "vitest";

const SECRET = "0123456789abcdef".repeat(4);
const NO_SECRET = "This tab cannot reach Quorvane: open the address Quorvane printed when it started.";

interface Opened {
  url: string;
  protocols: string[];
}

// The browser's channel between the tabs of one origin: every channel of a
// name hears what the others post.
const tabs = new Set<FakeChannel>();
class FakeChannel {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(readonly name: string) {
    tabs.add(this);
  }
  postMessage(data: unknown) {
    for (const c of tabs) if (c !== this && c.name === this.name) queueMicrotask(() => c.onmessage?.({ data }));
  }
  close() {
    tabs.delete(this);
  }
}

const opened: Opened[] = [];

// Loads the transport afresh, as a new document on `address` with `stored`
// in the tab's storage, and makes one call.
async function loadAt(address: string, stored: string | null): Promise<{ call: Promise<unknown> }> {
  vi.resetModules();
  sessionStorage.clear();
  if (stored !== null) sessionStorage.setItem("quorvane.token", stored);
  history.replaceState(null, "", address);
  vi.stubGlobal("BroadcastChannel", FakeChannel);
  vi.stubGlobal(
    "WebSocket",
    class {
      constructor(url: string, protocols: string[] = []) {
        opened.push({ url, protocols });
      }
    },
  );
  const ipc = await import(".");
  const call = ipc.ipcInvoke("app_info");
  call.catch(() => {});
  return { call };
}

/** What the call's document offered in its handshake, or how its call failed. */
async function outcome(call: Promise<unknown>, before: number): Promise<string[] | string> {
  const failed = call.then(() => "answered", (e) => String(e));
  await vi.waitFor(async () => {
    if (opened.length === before && (await Promise.race([failed, Promise.resolve(null)])) === null) throw new Error("not yet");
  }, { timeout: 2000 });
  return opened.length > before ? opened[before].protocols : await failed;
}

afterEach(() => {
  tabs.clear();
  opened.length = 0;
  vi.unstubAllGlobals();
});

describe("the page's secret", () => {
  const cases: { name: string; address: string; stored: string | null; offered: string[] | string; kept: string | null; left: string }[] = [
    {
      name: "the fragment hands it over and leaves the address",
      address: `/#token=${SECRET}`, stored: null,
      offered: ["quorvane", `token.${SECRET}`], kept: SECRET, left: "/",
    },
    {
      name: "a reload finds it in the tab's storage",
      address: "/", stored: SECRET,
      offered: ["quorvane", `token.${SECRET}`], kept: SECRET, left: "/",
    },
    {
      name: "a new fragment replaces an older secret",
      address: `/settings?x=1#token=${"f".repeat(64)}`, stored: SECRET,
      offered: ["quorvane", `token.${"f".repeat(64)}`], kept: "f".repeat(64), left: "/settings?x=1",
    },
    {
      name: "a fragment that is not a secret is ignored, and the page says what to open",
      address: "/#token=<script>", stored: null,
      offered: NO_SECRET, kept: null, left: "/#token=%3Cscript%3E",
    },
    { name: "without a secret no connection is tried, and the page says what to open", address: "/", stored: null, offered: NO_SECRET, kept: null, left: "/" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { call } = await loadAt(c.address, c.stored);
      expect(await outcome(call, 0)).toEqual(c.offered);
      if (opened.length) expect(opened[0].url).toBe(`ws://${location.host}/ipc`);
      expect(sessionStorage.getItem("quorvane.token")).toBe(c.kept);
      expect(location.pathname + location.search + location.hash).toBe(c.left);
      expect(document.cookie).toBe("");
    });
  }

  it("a tab opened on the bare address takes it from an open tab of the page, and keeps it for a reload", async () => {
    const first = await loadAt(`/#token=${SECRET}`, null);
    expect(await outcome(first.call, 0)).toEqual(["quorvane", `token.${SECRET}`]);
    const second = await loadAt("/", null);
    expect(await outcome(second.call, 1)).toEqual(["quorvane", `token.${SECRET}`]);
    expect(sessionStorage.getItem("quorvane.token")).toBe(SECRET);
  });
});
