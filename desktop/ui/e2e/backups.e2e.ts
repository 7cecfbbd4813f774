// The Studio drawer's key and backup rows against the real backend, with a
// fake Quorvane plugin (raw HTTP on the bridge's port) that serves the
// place's snapshot and takes a restore's pieces on its long poll.
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  NO_BACKEND, answerInPage, cannotRun, freeBridgeRange, invokeCli, openProject, pageAnswer, recordSaid, saidSince, sessionEnv, startKeyring,
  startSession, writeInstallKey, type Keyring, type Session,
} from "./harness";
import { PluginLink } from "./pluginLink";

let s: Session;
let base = 0;
let projectId = "";
const missing = cannotRun("create_project", "list_place_backups", "take_place_backup", "restore_place_backup", "roblox_key_status");
if (missing) console.warn(`Place backup flows skipped: ${missing}`);


let installKey = "";

/** Pairs automatically with a place stamped for the project, beats, and serves the plugin calls. */
class FakePlugin {
  private readonly link = new PluginLink();
  private running = true;
  private loops: Promise<void>[];
  restorePieces: number[] = [];
  /** What the plugin says instead of a snapshot, when set. */
  snapshotRefusal: string | null = null;
  constructor(private readonly base: number, private readonly marker: string) {
    this.loops = [this.beat(), this.serve()];
  }
  private async beat(): Promise<void> {
    const studio = { placeName: "Lava Run Place", placeId: 0, gameId: 0, pluginVersion: "0.22.0", projectMarker: this.marker };
    while (this.running) {
      if (!this.link.session) {
        await this.link.pair(this.base, studio, installKey);
      } else if ((await this.link.post("/v1/heartbeat", { mode: "edit" })).status !== 200) {
        this.link.session = "";
      }
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
  private answer(tool: string, args: any): { ok: boolean; text: string } {
    if (tool === "snapshot_place" && this.snapshotRefusal) return { ok: false, text: this.snapshotRefusal };
    if (tool === "snapshot_place" && args.part === undefined)
      return { ok: true, text: JSON.stringify({ id: "s1", chunks: 1, size: 3, roots: [{ name: "Workspace", size: 3, count: 1 }], place: "Lava Run Place", placeId: 0 }) };
    if (tool === "snapshot_place") return { ok: true, text: "YWJj" };
    if (tool === "restore_place") {
      this.restorePieces.push(args.part);
      return { ok: true, text: args.part === args.chunks ? "Restored 1 root." : "Piece received." };
    }
    return { ok: false, text: `unexpected ${tool}` };
  }
  private async serve(): Promise<void> {
    while (this.running) {
      if (!this.link.session) {
        await new Promise((r) => setTimeout(r, 300));
        continue;
      }
      const polled = await this.link.post("/v1/commands/wait", {});
      for (const c of polled.json?.commands ?? []) {
        const { ok, text } = this.answer(c.tool, c.args);
        await this.link.post("/v1/commands/result", { id: c.id, ok, text });
      }
      if (polled.status !== 200) await new Promise((r) => setTimeout(r, 300));
    }
  }
  async stop(): Promise<void> {
    this.running = false;
    await Promise.all(this.loops);
  }
}

/** Roblox's Open Cloud on this machine: every key introspected is a key named "Shop key". */
class FakeOpenCloud {
  readonly seen: { path: string; headers: IncomingHttpHeaders; body: string }[] = [];
  private readonly server: Server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      this.seen.push({ path: `${req.method} ${req.url}`, headers: req.headers, body });
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ name: "Shop key" }));
    });
  });
  async start(): Promise<string> {
    await new Promise<void>((r) => this.server.listen(0, "127.0.0.1", r));
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }
  stop = () => new Promise<void>((r) => this.server.close(() => r()));
}

describe.skipIf(NO_BACKEND !== "" || missing !== "")("the place backups and the Roblox key", () => {
  let plugin: FakePlugin | null = null;
  const cloud = new FakeOpenCloud();
  let keyring: Keyring | null = null;
  beforeAll(async () => {
    base = await freeBridgeRange();
    const origin = await cloud.start();
    keyring = startKeyring();
    s = await startSession({
      keepKeyPrompt: true,
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        env.QUORVANE_TEST_ROBLOX_ORIGIN = origin;
        if (keyring) env.DBUS_SESSION_BUS_ADDRESS = keyring.address;
        const root = join(env.HOME!, "Documents", "Quorvane", "Lava Run");
        projectId = invokeCli(env, "create_project", { input: { name: "Lava Run", rootPath: root, engine: "roblox_studio", target: "pc" } }).id;
        installKey = writeInstallKey(env);
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  });
  afterAll(async () => {
    await plugin?.stop();
    await s?.stop();
    await cloud.stop();
    keyring?.stop();
  });

  it("backs the place up, restores it after the warning and tells a failed automatic backup", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    // No key yet: the dialog asks for one by itself as the project opens.
    const prompt = page.getByTestId("roblox-key-prompt");
    await prompt.getByText("A Roblox API key lets your AIs create what Studio cannot, such as your shop's developer products and game passes.").waitFor();
    // A press beside the dialog leaves the focus in it, not on the page's body.
    await page.mouse.click(4, 4);
    await expect.poll(() => prompt.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await prompt.getByRole("button", { name: "Later" }).click();
    await expect(prompt.count()).resolves.toBe(0);
    plugin = new FakePlugin(base, projectId);
    await page.locator(".presence-pill", { hasText: "Roblox Studio • Ready" }).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: /Connect Studio|Studio connected/ }).click();
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    const row = drawer.getByTestId("place-backup-row");
    await row.getByText("none yet").waitFor();
    await expect(drawer.getByTestId("roblox-key-row").textContent()).resolves.toContain("not linked");

    const manage = row.getByRole("button", { name: "Manage" });
    await manage.click();
    const dialog = page.getByRole("dialog", { name: "Place backups" });
    await dialog.getByText("No backup yet: one is taken the first time an AI changes the place.").waitFor();
    // Closed by a press on its backdrop as by Escape, the focus back on Manage each time.
    await page.mouse.click(4, 4);
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => manage.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    expect(await dialog.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => manage.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await drawer.isVisible()).toBe(true);
    await manage.click();

    // Why a backup could not be made is shown and said, and nothing is left on disk.
    plugin.snapshotRefusal = "Stop the playtest first: Studio cannot copy a place while it runs.";
    const refusedFrom = (await saidSince(page)).length;
    await dialog.getByRole("button", { name: "Back up now" }).click();
    await dialog.getByText("Stop the playtest first: Studio cannot copy a place while it runs.").waitFor({ timeout: 20_000 });
    await expect.poll(async () => (await saidSince(page)).slice(refusedFrom))
      .toContain("Stop the playtest first: Studio cannot copy a place while it runs.");
    expect(existsSync(join(s.data, "place-backups", projectId))).toBe(false);
    await dialog.getByText("No backup yet: one is taken the first time an AI changes the place.").waitFor();
    plugin.snapshotRefusal = null;

    const from = (await saidSince(page)).length;
    await dialog.getByRole("button", { name: "Back up now" }).click();
    await dialog.getByText("Place backed up.").waitFor({ timeout: 20_000 });
    await expect.poll(async () => (await saidSince(page)).slice(from)).toContain("Place backed up.");
    await dialog.getByText("Lava Run Place · by you · 0.1 MB").waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await row.getByText(/^1, latest /).waitFor();
    await row.getByRole("button", { name: "Manage" }).click();

    await dialog.getByRole("button", { name: "Restore" }).click();
    const asked = await answerInPage(page);
    await dialog.getByText("Restored 1 root.").waitFor({ timeout: 20_000 });
    expect(asked).toContain("Restore this backup");
    expect(asked).toMatch(/Put the place back as it was on .+\? Objects and scripts changed since then are replaced\. Your place as it is now is backed up first, and Ctrl\+Z in Studio undoes the restore\./);
    expect(plugin.restorePieces).toEqual([1]);
    await dialog.getByText("Lava Run Place · before a restore · 0.1 MB").waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await row.getByText(/^2, latest /).waitFor();

    // An automatic backup that failed, as the backend announces it.
    await pageAnswer(page, "plugin:event|emit", {
      event: "place-backup", payload: { projectId, error: "Studio took too long to copy the place." },
    });
    await row.getByText("last one failed").waitFor();
    await expect(row.getByTitle("Studio took too long to copy the place.").count()).resolves.toBe(1);
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  });

  it("opens the key dialog from the row and refuses a key of the wrong shape", async () => {
    const { page } = s;
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    const keyRow = drawer.getByTestId("roblox-key-row");
    await keyRow.getByRole("button", { name: "Link an API key" }).click();
    const prompt = page.getByTestId("roblox-key-prompt");
    await prompt.getByText("A Roblox API key lets your AIs create what Studio cannot, such as your shop's developer products and game passes.").waitFor();
    await expect(prompt.getByTestId("roblox-key-link").isDisabled()).resolves.toBe(true);
    await prompt.getByTestId("roblox-key-input").fill("too short");
    await prompt.getByTestId("roblox-key-link").click();
    await prompt.getByText("This does not look like a Roblox API key. Copy the whole key from the Creator Dashboard, right after creating it.").waitFor();
    await prompt.getByRole("button", { name: "Later" }).click();
    await expect(page.getByTestId("roblox-key-prompt").count()).resolves.toBe(0);
  });

  it("links a pasted key that Roblox names and shows the name in the row", async (ctx) => {
    if (!keyring) ctx.skip("no dbus-daemon and gnome-keyring-daemon for the credential store");
    const { page } = s;
    const keyRow = page.getByRole("dialog", { name: "Roblox Studio" }).getByTestId("roblox-key-row");
    await keyRow.getByRole("button", { name: "Link an API key" }).click();
    const prompt = page.getByTestId("roblox-key-prompt");
    const key = "rbx-e2e-" + "k".repeat(40);
    await prompt.getByTestId("roblox-key-input").fill(key);
    await prompt.getByTestId("roblox-key-link").click();
    await prompt.waitFor({ state: "detached", timeout: 20_000 });
    // The notice first: it goes by itself after a few seconds, while the row
    // asks the credential store again, which a busy machine can make slower.
    await page.getByText("Key: Shop key", { exact: true }).waitFor();
    await keyRow.getByText("linked (Shop key)").waitFor();
    await keyRow.getByRole("button", { name: "Change" }).waitFor();
    // Checked once by the fake Open Cloud, the key in the body alone.
    expect(cloud.seen.map((r) => r.path)).toEqual(["POST /api-keys/v1/introspect"]);
    expect(JSON.parse(cloud.seen[0].body)).toEqual({ apiKey: key });
    expect(cloud.seen[0].headers["x-api-key"]).toBeUndefined();
    expect(cloud.seen[0].headers["user-agent"]).toBe("Quorvane/0.5.8");
    // What the row shows is what the credential store holds, read beside the running program.
    const status = invokeCli({ ...sessionEnv(s), DBUS_SESSION_BUS_ADDRESS: keyring!.address }, "roblox_key_status", { projectId });
    expect(status).toEqual({ linked: true, name: "Shop key", putOff: false });
  });
});
