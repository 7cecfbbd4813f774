// The Asset Bank on the real backend, signed in to a fake community service
// over TLS (a certificate made for the run, a keyring of our own): the
// debounced search and the category grid, the details dialog's actions and
// the delete impact, imports through the page's own chooser (one that is not
// what it says creates nothing), a failed like
// that puts the card back, the relay serving a banked model's bytes, and the
// French texts.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, cannotRun, dataDir, invokeCli, noPythonSqlite, openProject, pageAnswer, recordSaid, saidSince, showTab, startKeyring,
  startSession, reloadInFrench, type Session,
} from "./harness";

const why = MOCK
  ? "the stand-in backend has no community client"
  : cannotRun("asset_bank_search", "community_list", "account_sign_in") || noPythonSqlite("seed a bank version") ||
    (spawnSync("openssl", ["version"]).status === 0 ? "" : "openssl is needed for the fake community's certificate");
if (why) console.warn(`Asset Bank flows skipped: ${why}`);

// A 1×1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
const MODEL = Buffer.from("glTF-bytes-of-the-barrel");

interface Seen { method: string; url: string; body: Buffer }

// The service runs in a process of its own: the driver's sign-in before the
// program starts blocks this one.
const SERVICE = `
const { createServer } = require("node:https");
const { createHash } = require("node:crypto");
const { appendFileSync, readFileSync } = require("node:fs");
const [key, cert, log, idFile, png, model] = process.argv.slice(1);
const MODEL = Buffer.from(model, "base64");
let polls = 0;
createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const url = req.url || "";
    appendFileSync(log, JSON.stringify({ method: req.method, url, body: Buffer.concat(chunks).toString("base64") }) + "\\n");
    const json = (status, value) => { res.writeHead(status, { "content-type": "application/json" }); res.end(JSON.stringify(value)); };
    if (url === "/api/app/login")
      return json(200, { accessToken: "tok-e2e", tokenType: "bearer", account: { email: "me@example.com", displayName: "Me" } });
    if (url.startsWith("/api/app/community/assets?"))
      return json(200, { items: [
        { id: "d-1", name: "Dragon", creator: "Ann", likeCount: 4, liked: false, mine: false, available: true },
        { id: "m-1", name: "My Crate", creator: "Me", likeCount: 0, liked: false, mine: true, available: true },
      ], hasMore: false });
    if (url.endsWith("/like")) return json(503, { error: "busy" });
    if (url.endsWith("/preview")) { res.writeHead(200, { "content-type": "image/png" }); return res.end(Buffer.from(png, "base64")); }
    if (url.startsWith("/api/app/community/relay?")) {
      polls += 1;
      const clientId = readFileSync(idFile, "utf8").trim();
      const sha256 = createHash("sha256").update(MODEL).digest("hex");
      const size = MODEL.length;
      if (polls === 1)
        return json(200, { requests: [
          { requestId: "r-1", clientId, kind: "model", sha256, size },
          { requestId: "r-2", clientId, kind: "preview", sha256, size },
          { requestId: "r_3", clientId, kind: "model", sha256, size },
        ] });
      return void setTimeout(() => json(200, { requests: [] }), 2000);
    }
    if (url.startsWith("/api/app/community/relay/")) { res.writeHead(204); return res.end(); }
    json(404, { error: "not_found" });
  });
}).listen(0, "127.0.0.1", function () { console.log(String(this.address().port)); });
`;

/** The community service's side of the wire, with a record of what it got. */
function fakeCommunity(folder: string) {
  const key = join(folder, "key.pem");
  const cert = join(folder, "cert.pem");
  spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert], { stdio: "ignore" });
  const log = join(folder, "seen.jsonl");
  writeFileSync(log, "");
  const idFile = join(folder, "client-id");
  writeFileSync(idFile, "");
  const child = spawn(process.execPath, ["-e", SERVICE, key, cert, log, idFile, PNG.toString("base64"), MODEL.toString("base64")],
    { stdio: ["ignore", "pipe", "inherit"] });
  const port = new Promise<number>((resolve) => child.stdout!.once("data", (d: Buffer) => resolve(Number(String(d).trim()))));
  const seen = (): Seen[] => readFileSync(log, "utf8").split("\n").filter(Boolean).map((line) => {
    const r = JSON.parse(line);
    return { method: r.method, url: r.url, body: Buffer.from(r.body, "base64") };
  });
  return { port, seen, cert, idFile, stop: () => child.kill() };
}

// The session's token lives in the credential store: a keyring of the run's own.
const keyring = why ? null : startKeyring();
if (!why && !keyring) console.warn("Community flows skipped: no D-Bus and gnome-keyring here");

describe.skipIf(why !== "")("the Asset Bank on the real backend", () => {
  let s: Session;
  let tls = "";
  let community: ReturnType<typeof fakeCommunity>;
  let barrelId = "";

  beforeAll(async () => {
    tls = mkdtempSync(join(tmpdir(), "quorvane-community-"));
    community = fakeCommunity(tls);
    const port = await community.port;
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_ACCOUNT_URL = `https://127.0.0.1:${port}`;
        env.SSL_CERT_FILE = community.cert;
        if (keyring) env.DBUS_SESSION_BUS_ADDRESS = keyring.address;
        const root = join(env.HOME!, "Documents", "Quorvane", "Barrel Run");
        const projectId = invokeCli(env, "create_project", { input: { name: "Barrel Run", rootPath: root, engine: "roblox_studio", target: "pc" } }).id;
        const made = (input: object) => invokeCli(env, "asset_bank_create", { input: { projectId, ...input } });
        barrelId = made({ name: "Barrel", assetType: "three_d_model", tags: ["wood"] }).id;
        writeFileSync(community.idFile, barrelId);
        made({ name: "Red Barrel Icon", assetType: "icon" });
        const used = made({ name: "Crate", assetType: "three_d_model" }).id;
        invokeCli(env, "asset_bank_use_in_project", { assetId: used, projectId, projectPath: null, replaceExisting: false });
        // The barrel's version holds its model file, which the relay serves.
        const folder = join(dataDir(env), "asset-bank", barrelId, "v1");
        mkdirSync(folder, { recursive: true });
        writeFileSync(join(folder, "model.glb"), MODEL);
        const version = { id: `${barrelId}-v1`, assetId: barrelId, version: 1, status: "ready", createdAt: new Date().toISOString(),
          sourceTask: null, sourceVersion: null, previewPath: null, files: [join(folder, "model.glb")], metadata: {}, contentHash: null };
        const insert = [
          "import json, sqlite3, sys",
          "v = json.loads(sys.stdin.read())",
          "db = sqlite3.connect(sys.argv[1])",
          "db.execute('INSERT INTO asset_versions (id, asset_id, version, status, created_at, content_hash, data) VALUES (?, ?, ?, ?, ?, NULL, ?)',",
          "           (v['id'], v['assetId'], v['version'], v['status'], v['createdAt'], json.dumps(v, separators=(',', ':'))))",
          "db.commit()",
        ].join("\n");
        const r = spawnSync("python3", ["-c", insert, join(dataDir(env), "zelvador.db")], { input: JSON.stringify(version), encoding: "utf8" });
        if (r.status !== 0) throw new Error(`seeding failed: ${r.stderr}`);
        if (keyring) {
          const signed = invokeCli(env, "account_sign_in", { email: "me@example.com", password: "pw" });
          if (signed?.state !== "complete") throw new Error(`the sign-in failed: ${JSON.stringify(signed)}`);
        }
      },
    });
  }, 120_000);
  afterAll(async () => {
    await s?.stop();
    community?.stop();
    keyring?.stop();
    if (tls) rmSync(tls, { recursive: true, force: true });
  });

  it("searches after a pause, opens an asset's actions and asks before deleting a used one", async () => {
    const { page } = s;
    // What the page asks for, from its next connection on.
    const searches: (string | null)[] = [];
    page.on("websocket", (ws) => ws.on("framesent", (f) => {
      const text = String(f.payload);
      if (text.includes('"asset_bank_search"')) searches.push(JSON.parse(text).args.query.text);
    }));
    await openProject(page, "Barrel Run");
    await recordSaid(page);
    await page.reload();
    await showTab(page, "Asset Bank");
    const view = page.locator(".assetbank");
    await view.getByTestId("category-three_d_model").waitFor();
    await expect(view.getByTestId("category-three_d_model").textContent()).resolves.toContain("2");

    // When the page saw each letter: a busy machine can hold the typing back longer than the view's pause.
    const field = view.getByPlaceholder("Search assets…");
    await field.evaluate((el: HTMLInputElement) => {
      const typed: [string, number][] = [];
      (window as unknown as { typed: typeof typed }).typed = typed;
      el.addEventListener("input", () => typed.push([el.value, performance.now()]));
    });
    await field.pressSequentially("barrel", { delay: 30 });
    await view.getByTestId("bank-summary").waitFor();
    await expect.poll(() => view.getByTestId("asset-card").count()).toBe(2);
    // Typed a letter at a time, and searched once the typing paused: for the
    // whole text, and for no text the next letter followed within the pause (150 ms).
    const typed = await page.evaluate(() => (window as unknown as { typed: [string, number][] }).typed);
    const paused = typed.filter(([, at], i) => i === typed.length - 1 || typed[i + 1][1] - at >= 150).map(([text]) => text);
    const sent = searches.filter((t) => t !== null);
    expect(sent.at(-1)).toBe("barrel");
    expect(sent.filter((t) => !paused.includes(t!))).toEqual([]);

    await view.getByTestId("asset-card").filter({ hasText: "Barrel" }).first().click();
    const details = page.getByTestId("asset-details");
    // Its facts in words a user reads, and "Use in" says what it did.
    const type = details.locator(".assetbank-facts > div", { hasText: /^Type/ }).locator("dd");
    await expect(type.textContent()).resolves.toBe("3D model");
    expect(await details.locator(".assetbank-facts").textContent()).not.toMatch(/three d|quorvane generated|user created/);
    const from = (await saidSince(page)).length;
    await details.getByRole("button", { name: "Use in Barrel Run" }).click();
    await expect.poll(async () => (await saidSince(page)).slice(from)).toContain("Barrel is now used by Barrel Run.");
    await details.getByRole("button", { name: "Favorite", exact: true }).click();
    await details.getByRole("button", { name: "Unfavorite" }).waitFor();
    await details.getByRole("button", { name: "Create variant" }).click();
    await expect.poll(() => view.getByTestId("asset-card").count()).toBe(3);
    await details.getByRole("button", { name: "Close" }).click();

    await view.getByPlaceholder("Search assets…").fill("crate");
    await expect.poll(() => view.getByTestId("asset-card").count()).toBe(1);
    await view.getByTestId("asset-card").click();
    await details.getByRole("button", { name: "Delete", exact: true }).click();
    const impact = details.getByTestId("delete-impact");
    await expect(impact.textContent()).resolves.toContain("“Crate” is used by 1 project. Their copies are kept; only the library entry is removed.");
    await impact.getByRole("button", { name: "Cancel" }).click();
    await expect(impact.count()).resolves.toBe(0);
    await page.keyboard.press("Escape");
    await expect(details.count()).resolves.toBe(0);
  }, 120_000);

  // Served without a window, the page draws its own chooser, which lists the
  // kinds the bank takes; the backend still checks what it is given.
  it("imports a file chosen in the page's own chooser, and creates nothing from one that is not what it says", async () => {
    const { page } = s;
    const view = page.locator(".assetbank");
    const folder = join(tls, "imports");
    mkdirSync(folder);
    writeFileSync(join(folder, "tool.png"), "MZ");
    writeFileSync(join(folder, "coin.png"), PNG);
    writeFileSync(join(folder, "notes.txt"), "not an asset");
    let prompted = false;
    page.on("dialog", (d) => {
      prompted = true;
      void d.dismiss();
    });
    const pick = async (file: string) => {
      await view.getByRole("button", { name: "Import", exact: true }).click();
      const chooser = page.getByRole("dialog", { name: "Import an asset" });
      const field = chooser.getByRole("textbox", { name: "Go to a folder" });
      await field.fill(folder);
      await field.press("Enter");
      await chooser.locator(".folder-path", { hasText: folder }).waitFor();
      expect(await chooser.locator(".file-row").allTextContents()).toEqual(["coin.png", "tool.png"]);
      const choose = chooser.getByRole("button", { name: "Choose this file" });
      expect(await choose.isDisabled()).toBe(true);
      await chooser.getByRole("button", { name: file, exact: true }).click();
      await choose.click();
      await chooser.waitFor({ state: "detached" });
    };

    await pick("tool.png");
    await expect.poll(() => view.getByRole("alert").textContent()).toContain("Cannot import tool.png:");
    const projects = (await pageAnswer(page, "list_recent_projects", {})).value;
    const projectId = projects.find((p: any) => p.name === "Barrel Run").id;
    expect((await pageAnswer(page, "asset_bank_search", { query: { text: "tool", projectId, includeArchived: true } })).value).toEqual([]);

    await pick("coin.png");
    // What the bank holds from the import (an asset of the open project), and what the view said of it.
    const imported = async () => ({
      from: (await pageAnswer(page, "asset_bank_search", { query: { text: "coin", projectId, includeArchived: true } })).value
        ?.map((h: any) => h.asset.metadata.importedFrom),
      said: await view.getByRole("alert").allTextContents(),
    });
    await expect.poll(imported).toEqual({ from: [join(folder, "coin.png")], said: [] });
    expect(prompted).toBe(false);

    // The picture shows itself, on its card and in its details, from the bank's own copy.
    await view.getByPlaceholder("Search assets…").fill("coin");
    const card = view.getByTestId("asset-card").filter({ hasText: "coin" });
    const drawn = (img: ReturnType<typeof card.locator>) => img.evaluate((el: HTMLImageElement) => el.complete && el.naturalWidth);
    await expect.poll(() => drawn(card.locator("img")), { timeout: 10_000 }).toBe(1);
    await card.click();
    const details = page.getByTestId("asset-details");
    await expect.poll(() => drawn(details.locator(".assetbank-picture img")), { timeout: 10_000 }).toBe(1);
    expect(await details.getByText("No preview render").count()).toBe(0);
    await page.keyboard.press("Escape");
    await details.waitFor({ state: "detached" });
  }, 60_000);

  it.skipIf(!keyring)("lists the community, puts a failed like back and serves a shared model through the relay", async () => {
    const { page } = s;
    const view = page.locator(".assetbank");
    await view.getByRole("tab", { name: "Community" }).click();
    const dragon = view.getByTestId("community-card").filter({ hasText: "Dragon" });
    await dragon.or(view.getByRole("alert")).first().waitFor();
    expect(await view.getByRole("alert").count(), await view.textContent() ?? "").toBe(0);
    await expect(dragon.getByRole("button", { name: "Report" }).count()).resolves.toBe(1);
    await expect(dragon.getByRole("button", { name: "Remove" }).count()).resolves.toBe(0);
    const mine = view.getByTestId("community-card").filter({ hasText: "My Crate" });
    await expect(mine.getByRole("button", { name: "Remove" }).count()).resolves.toBe(1);
    await dragon.getByRole("button", { name: "Like" }).click();
    await expect.poll(() => view.getByRole("alert").textContent()).toBe("The Quorvane community answered 503.");
    await expect(dragon.getByTestId("like-count").textContent()).resolves.toBe("4");
    const list = community.seen().find((r) => r.url.startsWith("/api/app/community/assets?"));
    expect(list?.url).toBe("/api/app/community/assets?sort=recent&q=&page=1");

    // The running app answered the relay's first poll: the model's bytes, a refusal for the preview, nothing for "r_3".
    await expect.poll(() => community.seen().filter((r) => r.url.startsWith("/api/app/community/relay/")).length, { timeout: 30_000 }).toBe(2);
    const answers = community.seen().filter((r) => r.url.startsWith("/api/app/community/relay/"));
    expect(answers.map((r) => `${r.method} ${r.url}`)).toEqual(["PUT /api/app/community/relay/r-1", "DELETE /api/app/community/relay/r-2"]);
    expect(answers[0].body.equals(MODEL)).toBe(true);
    expect((await pageAnswer(page, "community_list", { sort: "likes", query: "", page: 2 })).ok).toBe(true);
  }, 90_000);

  it("speaks French", async () => {
    const { page } = s;
    await reloadInFrench(page);
    const home = page.locator(".page.home");
    const tab = page.getByRole("tablist", { name: "Banque d'assets" });
    await tab.or(home).first().waitFor({ timeout: 30_000 });
    if (await home.isVisible()) await page.locator(".project-open", { hasText: "Barrel Run" }).click();
    if (!(await tab.isVisible())) await showTab(page, "Banque d'assets");
    const view = page.locator(".assetbank");
    await view.getByRole("tab", { name: "Mes assets" }).click();
    await view.getByPlaceholder("Chercher des assets…").waitFor();
    await view.getByRole("button", { name: "Importer", exact: true }).waitFor();
    await view.getByText("Modèles 3D").waitFor();
    // The page's own chooser in French, whole inside a 1440 x 900 window at 200 % zoom.
    await page.setViewportSize({ width: 720, height: 450 });
    await view.getByRole("button", { name: "Importer", exact: true }).click();
    const chooser = page.getByRole("dialog", { name: "Importer un asset" });
    await chooser.getByText(/^Fichiers affichés : \.glb, /).waitFor();
    const past = await chooser.locator("button, input").evaluateAll((els) => els.filter((e) => {
      const r = e.getBoundingClientRect();
      return r.left < 0 || r.right > innerWidth || e.scrollWidth > e.clientWidth + 1;
    }).map((e) => e.textContent || e.getAttribute("aria-label")));
    expect(past).toEqual([]);
    await chooser.getByRole("button", { name: "Choisir ce fichier" }).waitFor();
    await page.keyboard.press("Escape");
    await chooser.waitFor({ state: "detached" });
    await page.setViewportSize({ width: 1280, height: 800 });
    await view.getByRole("tab", { name: "Communauté" }).click();
    await view.getByRole("button", { name: "Plus aimés" }).waitFor();
    await page.evaluate(() => localStorage.removeItem("quorvane.ui.lang"));
  }, 90_000);
});
