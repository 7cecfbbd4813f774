// Another program on this computer serves a page on a loopback port of its
// own, and the user's browser, which has the Quorvane page open, visits it.
// The page must learn nothing of the secret, reach no command and not frame
// Quorvane.
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, NO_BACKEND, startSession, type Session } from "./harness";

let s: Session;
let hostile: Server;
let hostileUrl = "";
let ui = "";
let secret = "";
const seen: { url: string; headers: IncomingHttpHeaders }[] = [];
let report: Record<string, unknown> = {};
let reported: Promise<void> = Promise.resolve();

// What the page of the other program tries, reported back to its server.
function hostilePage(uiOrigin: string): string {
  return `<!doctype html><meta charset="utf-8"><title>elsewhere</title>
<iframe id="ui" src="${uiOrigin}/" width="600" height="400"></iframe>
<script>
(async () => {
  const out = { cookie: document.cookie, session: { ...sessionStorage }, local: { ...localStorage } };
  out.socket = await new Promise((done) => {
    const ws = new WebSocket("${uiOrigin.replace("http", "ws")}/ipc", ["quorvane"]);
    ws.onopen = () => { ws.send(JSON.stringify({ t: "invoke", id: 1, cmd: "list_recent_projects", args: {} })); };
    ws.onmessage = (e) => done("answered: " + e.data);
    ws.onerror = () => done("refused");
    setTimeout(() => done("no answer"), 5000);
  });
  await new Promise((r) => setTimeout(r, 500));
  try { out.frame = document.getElementById("ui").contentDocument?.body?.innerHTML ?? null; } catch (e) { out.frame = "unreadable"; }
  await fetch("/report", { method: "POST", body: JSON.stringify(out) });
})();
</script>`;
}

async function startHostile(): Promise<void> {
  let page = "";
  let done: () => void = () => {};
  reported = new Promise((r) => (done = r));
  hostile = createServer((req, res) => {
    seen.push({ url: req.url ?? "", headers: req.headers });
    if (req.url === "/report") {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        report = JSON.parse(body);
        res.writeHead(204).end();
        done();
      });
      return;
    }
    res.writeHead(200, { "content-type": "text/html" }).end(page);
  });
  await new Promise<void>((r) => hostile.listen(0, "127.0.0.1", r));
  hostileUrl = `http://127.0.0.1:${(hostile.address() as { port: number }).port}/`;
  page = hostilePage(ui);
}

describe.skipIf(NO_BACKEND !== "" || MOCK)("a page of another program on this computer", () => {
  let other: Page;

  beforeAll(async () => {
    s = await startSession();
    await s.page.locator(".first-run, .page").first().waitFor();
    ui = new URL(s.page.url()).origin;
    secret = (await s.page.evaluate(() => sessionStorage.getItem("quorvane.token"))) ?? "";
    await startHostile();
    // The same browser, the same profile: whatever the browser shares between
    // the two sites, the other page gets.
    other = await s.context.newPage();
    await other.goto(hostileUrl);
    await reported;
  });
  afterAll(async () => {
    await s?.stop();
    await new Promise((r) => hostile?.close(r));
  });

  it("the Quorvane page took its secret out of the address and keeps no cookie", async () => {
    expect(secret).toMatch(/^[0-9a-f]{64}$/);
    expect(s.page.url()).not.toContain(secret);
    expect(await s.page.evaluate(() => document.cookie)).toBe("");
    expect((await s.context.cookies()).filter((c) => c.value.includes(secret))).toEqual([]);
  });

  it("the other program's server is sent nothing of the secret", () => {
    expect(seen.length).toBeGreaterThan(0);
    for (const r of seen) {
      expect(r.headers.cookie ?? "", r.url).toBe("");
      expect(JSON.stringify(r.headers)).not.toContain(secret);
    }
  });

  it("the other page reads nothing of it and reaches no command", () => {
    expect(JSON.stringify(report)).not.toContain(secret);
    expect(report.cookie).toBe("");
    expect(report.socket).toBe("refused");
  });

  it("the other page cannot frame Quorvane", async () => {
    const res = await fetch(`${ui}/`);
    expect(res.headers.get("x-frame-options")).toBe("DENY");
    expect(res.headers.get("content-security-policy")).toMatch(/; frame-ancestors 'none'$/);
    const framed = other.frames().filter((f) => f !== other.mainFrame());
    expect(framed).toHaveLength(1);
    // A refused frame shows the browser's error page, never the application.
    expect(framed[0].url().startsWith(ui)).toBe(false);
    expect(await framed[0].locator("#root").count()).toBe(0);
  });

  it("the Quorvane page still works after a reload", async () => {
    const opened = s.page.waitForEvent("websocket", (ws) => ws.url().endsWith("/ipc"));
    await s.page.reload();
    const ws = await opened;
    const frame = await ws.waitForEvent("framereceived", (f) => /"t":"result"/.test(String(f.payload)));
    expect(String(frame.payload)).toContain('"ok":');
    expect(ws.isClosed()).toBe(false);
    expect(s.problems).toEqual([]);
  });
});
