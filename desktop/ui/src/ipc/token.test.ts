// The page's secret: taken from the address once, kept in the tab's own
// storage, and offered only in the WebSocket's handshake.
import { afterEach, describe, expect, it, vi } from "vitest";

const SECRET = "0123456789abcdef".repeat(4);

interface Opened {
  url: string;
  protocols: string[];
}

// Loads the transport afresh on `address` with `stored` in the tab's
// storage, and opens its WebSocket once.
async function loadAt(address: string, stored: string | null): Promise<Opened> {
  vi.resetModules();
  sessionStorage.clear();
  if (stored !== null) sessionStorage.setItem("quorvane.token", stored);
  history.replaceState(null, "", address);
  const opened: Opened[] = [];
  vi.stubGlobal(
    "WebSocket",
    class {
      constructor(url: string, protocols: string[] = []) {
        opened.push({ url, protocols });
      }
    },
  );
  const ipc = await import(".");
  void ipc.ipcInvoke("app_info").catch(() => {});
  await Promise.resolve();
  expect(opened).toHaveLength(1);
  return opened[0];
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the page's secret", () => {
  const cases: { name: string; address: string; stored: string | null; offered: string[]; kept: string | null; left: string }[] = [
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
      name: "a fragment that is not a secret is ignored",
      address: "/#token=<script>", stored: null,
      offered: [], kept: null, left: "/#token=%3Cscript%3E",
    },
    { name: "without a secret the handshake offers none", address: "/", stored: null, offered: [], kept: null, left: "/" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await loadAt(c.address, c.stored);
      expect(opened.url).toBe(`ws://${location.host}/ipc`);
      expect(opened.protocols).toEqual(c.offered);
      expect(sessionStorage.getItem("quorvane.token")).toBe(c.kept);
      expect(location.pathname + location.search + location.hash).toBe(c.left);
      expect(document.cookie).toBe("");
    });
  }
});
