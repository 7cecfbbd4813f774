// Starts the backend (the real program in --browser mode on a fresh data
// folder, or the stand-in) and Debian's Chromium at 1280x800.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { createHmac, randomBytes } from "node:crypto";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { chromium, type BrowserContext, type Locator, type Page } from "playwright-core";
import { expect, inject } from "vitest";
import { startMockBackend } from "./mockBackend";

export const BIN = process.env.QUORVANE_BIN ?? "";
export const MOCK = process.env.QUORVANE_E2E_MOCK === "1";
export const SHOTS = join(import.meta.dirname, "screenshots");

function noBinary(): string {
  if (MOCK) return "";
  if (BIN === "") return "QUORVANE_BIN is not set";
  return existsSync(BIN) ? "" : `${BIN} does not exist`;
}

/** Why no backend can be started at all, or "". */
export const NO_BACKEND = noBinary();

// The commands a build answers "not available" for, probed once per run
// (see probe.ts); the flows that need one of them are skipped.
const notBuilt = new Set(inject("unbuiltCommands"));

/** Why a flow that needs these commands cannot run here, or "". */
export function cannotRun(...commands: string[]): string {
  if (NO_BACKEND) return NO_BACKEND;
  const missing = commands.filter((c) => notBuilt.has(c));
  return missing.length ? `the backend does not serve ${missing.join(", ")} yet` : "";
}

/** The public projects kept beside the repositories, when this machine has them. */
export function realProject(name: string): string | null {
  for (let at = import.meta.dirname; at !== dirname(at); at = dirname(at)) {
    const folder = join(at, "shared", "real-projects", name);
    if (existsSync(folder)) return folder;
  }
  return null;
}

/** A user's own game at `root`: a copy of the real Rojo kit td-kit, else its shape (one library mapped from src/). */
export function layOutTdKit(root: string): void {
  mkdirSync(root, { recursive: true });
  const real = realProject("td-kit");
  if (real) return cpSync(real, root, { recursive: true });
  writeFileSync(join(root, "default.project.json"), '{"name":"tdkit","tree":{"$path":"src"}}\n');
  mkdirSync(join(root, "src"), { recursive: true });
  writeFileSync(join(root, "src", "init.luau"), "return {}\n");
}

export interface Session {
  page: Page;
  context: BrowserContext;
  home: string;
  /** The application's data folder (session.json, onboarding.json, ...). */
  data: string;
  problems: string[];
  /** Stops the backend and starts it again on the same data folder, then reloads the page. */
  restart(): Promise<void>;
  /**
   * Stops the backend with Ctrl+C (SIGINT) while the page stays open, and
   * starts it again on the same data folder; answers the stopped one's exit
   * status and the new address (the page is left where it is).
   */
  interrupt(): Promise<{ exitCode: number | null; output: string; url: string }>;
  stop(): Promise<void>;
}

async function stopReal(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
  if (child.exitCode === null) child.kill("SIGKILL");
}

/** The environment the real backend runs in for a session's folder. */
function backendEnv(dir: string): NodeJS.ProcessEnv {
  const home = join(dir, "home");
  mkdirSync(join(home, "Documents"), { recursive: true });
  return {
    ...process.env,
    HOME: home,
    APPDATA: join(dir, "appdata"),
    LOCALAPPDATA: join(dir, "localappdata"),
    XDG_DOCUMENTS_DIR: join(home, "Documents"),
    QUORVANE_MULTI_INSTANCE: "1",
    DISPLAY: "",
    WAYLAND_DISPLAY: "",
  };
}

/** Why a seed written with python3's sqlite3 cannot run here, or "" when it can. */
export function noPythonSqlite(purpose: string): string {
  const r = spawnSync("python3", ["-c", "import sqlite3"], { encoding: "utf8" });
  return r.status === 0 ? "" : `python3 with sqlite3 is needed to ${purpose}`;
}

/**
 * Takes back every "Later" said to a project's key dialog, in the data
 * folder `data` (the running backend reads it afresh at each opening), so
 * that a flow run a second time, in another language, sees the dialog come
 * by itself again. Needs python3's sqlite3.
 */
export function forgetKeysPutOff(data: string): void {
  const forget = "import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1], timeout=30)\ndb.execute(\"DELETE FROM settings WHERE key = 'roblox_cloud.put_off_keys'\")\ndb.commit()";
  const r = spawnSync("python3", ["-c", forget, join(data, "zelvador.db")], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`forgetting the keys put off failed: ${r.stderr}`);
}

/** Runs one command through the headless driver; its reply, or a throw with its error. */
export function invokeCli(env: NodeJS.ProcessEnv, cmd: string, args: unknown): any {
  const r = spawnSync(BIN, ["invoke", cmd, JSON.stringify(args)], { env, encoding: "utf8", timeout: 20_000 });
  if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stdout}${r.stderr}`);
  return JSON.parse(r.stdout);
}

/** The demo provider by default, and no memory suggestions after an apply: what is said is the apply's own words. */
export function useDemoProvider(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  invokeCli(env, "update_settings", {
    settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo", memory: { ...settings.memory, autoSuggestions: false } },
  });
}

/** The page reloaded in French. */
export async function reloadInFrench(page: Page): Promise<void> {
  await page.evaluate(() => localStorage.setItem("quorvane.ui.lang", "fr"));
  await page.reload();
  await page.locator('html[lang="fr"]').waitFor({ state: "attached" });
}

/** The environment of a command run on the same folders as the session's backend. */
export function sessionEnv(s: Session): NodeJS.ProcessEnv {
  const dir = dirname(s.home);
  return {
    ...process.env, HOME: s.home, APPDATA: join(dir, "appdata"), LOCALAPPDATA: join(dir, "localappdata"),
    QUORVANE_MULTI_INSTANCE: "1", DISPLAY: "", WAYLAND_DISPLAY: "",
  };
}

/** The data folder of a backend run in `env`. */
export const dataDir = (env: NodeJS.ProcessEnv) => join(env.APPDATA!, "app.zelvador.desktop");

/**
 * Gives the data folder a Studio plugin install key, as installing the plugin
 * makes one; the key, which the plugin proves an automatic pairing with.
 */
export function writeInstallKey(env: NodeJS.ProcessEnv): string {
  const key = randomBytes(32).toString("hex");
  mkdirSync(dataDir(env), { recursive: true, mode: 0o700 });
  const file = join(dataDir(env), "studio-plugin-key");
  writeFileSync(file, key);
  chmodSync(file, 0o600);
  return key;
}

/** The plugin's answer to the bridge's pairing challenge, under the install key. */
export const pairingProof = (key: string, challenge: string) =>
  createHmac("sha256", key).update(`quorvane-pairing\0${challenge}`).digest("hex");

async function startReal(env: NodeJS.ProcessEnv): Promise<{ url: string; child: ChildProcess; output: () => string }> {
  const child = spawn(BIN, ["--browser"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL printed by ${BIN}:\n${out}`)), 20_000);
    const look = (chunk: Buffer) => {
      out += chunk.toString();
      const m = /http:\/\/(127\.0\.0\.1|localhost):\d+\/#token=[0-9a-f]+/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    };
    child.stdout!.on("data", look);
    child.stderr!.on("data", look);
    child.on("exit", (code) => reject(new Error(`${BIN} exited with ${code}:\n${out}`)));
  });
  return { url, child, output: () => out };
}

export interface SessionOptions {
  /** Runs on the fresh data folder before the real backend starts (seeding a fixture). */
  prepare?: (env: NodeJS.ProcessEnv) => void;
  /** Leaves the Roblox key dialog to the flow instead of closing it whenever it opens. */
  keepKeyPrompt?: boolean;
  /** More Chromium switches (a fake microphone, ...). */
  chromiumArgs?: string[];
}

/** The pages whose flows handle the Roblox key dialog themselves. */
const keyPromptKept = new WeakSet<Page>();

/**
 * Which opening of a project each page is at (a load, or an openProject, with
 * the project shown), and the last one whose key dialog was answered or
 * waited out: the dialog comes once per opening, so a second wait for it
 * within one opening would only wait out its whole time.
 */
const keyPromptOpenings = new WeakMap<Page, { opening: number; settled: string | null; putOff: Set<string> }>();
const keyOpening = (page: Page) => {
  let o = keyPromptOpenings.get(page);
  if (!o) keyPromptOpenings.set(page, (o = { opening: 0, settled: null, putOff: new Set() }));
  return o;
};
const shownProject = async (page: Page) =>
  (await page.locator(".ws-title").first().textContent({ timeout: 1000 }).catch(() => null)) ?? "";
const openingNow = async (page: Page) => `${keyOpening(page).opening}:${await shownProject(page)}`;

/**
 * A Roblox project without an Open Cloud key asks for one as its view opens:
 * flows about something else answer "Later", before any click it would cover.
 */
async function closeKeyPromptWhenShown(page: Page): Promise<void> {
  // "Later" by its place, so that the page's language does not matter.
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) keyOpening(page).opening++;
  });
  await page.addLocatorHandler(page.getByTestId("roblox-key-prompt"), async (prompt) => {
    // The prompt may close by itself meanwhile (it waits while Settings is
    // open): the click is waited for until then, as long as a busy page needs.
    const gone = prompt.waitFor({ state: "hidden", timeout: 30_000 });
    let putOff = false;
    const later = prompt.locator(".dialog-actions .btn").first().click({ timeout: 30_000 }).then(() => void (putOff = true));
    await Promise.race([gone.catch(() => {}), later.catch(() => {})]);
    keyOpening(page).settled = await openingNow(page);
    // "Later" holds for the project: its dialog comes by itself no more.
    if (putOff) keyOpening(page).putOff.add(await shownProject(page));
  });
}

export async function startSession(options: SessionOptions = {}): Promise<Session> {
  const dir = mkdtempSync(join(tmpdir(), "quorvane-e2e-"));
  const mock = MOCK ? await startMockBackend() : null;
  const env = backendEnv(dir);
  // Its Studio bridge on ports of its own (a flow may choose others): the five
  // it would take by default are every backend's on this machine.
  if (!mock) env.QUORVANE_BRIDGE_PORT = String(await freeBridgeRange());
  if (!mock) options.prepare?.(env);
  let real = mock ? null : await startReal(env);
  const context = await chromium.launchPersistentContext(join(dir, "chromium"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 800 },
    locale: "en-US",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      ...(options.chromiumArgs ?? []),
    ],
  });
  if (mock) await mock.attach(context);
  const page = context.pages()[0] ?? (await context.newPage());
  const problems: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page: ${e.message}`));
  if (options.keepKeyPrompt) keyPromptKept.add(page);
  else await closeKeyPromptWhenShown(page);
  await page.goto(mock ? mock.url : real!.url);
  return {
    page,
    context,
    home: join(dir, "home"),
    data: dataDir(env),
    problems,
    async restart() {
      if (!real) return page.reload().then(() => {});
      // Leave the page first, so that it does not try to reach the stopped backend.
      await page.goto("about:blank");
      await stopReal(real.child);
      real = await startReal(env);
      await page.goto(real.url);
    },
    async interrupt() {
      if (!real) return { exitCode: 0, output: "", url: mock!.url };
      const child = real.child;
      const exited = new Promise<number | null>((r) => child.once("exit", (code) => r(code)));
      child.kill("SIGINT");
      const exitCode = await Promise.race([exited, new Promise<null>((r) => setTimeout(() => r(null), 10_000))]);
      const output = real.output();
      real = await startReal(env);
      return { exitCode, output, url: real.url };
    },
    async stop() {
      await context.close().catch(() => {});
      if (real) {
        real.child.kill("SIGTERM");
        await new Promise((r) => setTimeout(r, 200));
        real.child.kill("SIGKILL");
      }
      await mock?.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The home page, walking past the first-run introduction when this build shows it. */
export async function reachHome(page: Page): Promise<void> {
  const home = page.locator(".page.home");
  const intro = page.getByRole("button", { name: "Get started" });
  await home.or(intro).first().waitFor();
  if (await home.isVisible()) return;
  await intro.click();
  await page.getByRole("button", { name: "Skip for now" }).click();
  await page.getByRole("button", { name: "Skip for now" }).click();
  await page.getByRole("button", { name: "Open existing project" }).click();
  await closeFolderChooser(page);
  await home.waitFor();
}

/**
 * The folder chooser the introduction's "Open existing project" opens on
 * Home, closed by Escape (`name` is its title in the page's language).
 */
export async function closeFolderChooser(page: Page, name = "Link an existing project folder"): Promise<void> {
  const chooser = page.getByRole("dialog", { name });
  await chooser.waitFor();
  await page.keyboard.press("Escape");
  await chooser.waitFor({ state: "detached" });
}

/**
 * Presses the mouse at the control's centre, once the window is seen to draw
 * the control there (not something over it, nor nothing for a control cut off).
 */
export async function clickByMouse(page: Page, target: Locator): Promise<void> {
  await target.waitFor();
  const box = (await target.boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const drawn = await target.evaluate((el, [px, py]) => {
    const hit = document.elementFromPoint(px, py);
    return hit !== null && el.contains(hit) ? "" : `${hit?.tagName ?? "nothing"}.${hit?.className ?? ""} is drawn at its centre`;
  }, [x, y]);
  expect(drawn, (await target.textContent()) ?? "").toBe("");
  await page.mouse.click(x, y);
}

/** Opens a listed project from the home page. */
export async function openProject(page: Page, project: string): Promise<void> {
  await reachHome(page);
  keyOpening(page).opening++;
  await page.locator(".project-open", { hasText: project }).click();
  await page.getByRole("heading", { name: project }).waitFor();
  await settleKeyPrompt(page);
}

/**
 * Waits for the key dialog a Roblox project without a key opens with its
 * view, and answers "Later", so that no later click lands on it as it opens;
 * a project put off so once asks no more.
 */
export async function settleKeyPrompt(page: Page): Promise<void> {
  if (MOCK || keyPromptKept.has(page)) return;
  const opening = await openingNow(page);
  if (keyOpening(page).settled === opening || keyOpening(page).putOff.has(await shownProject(page))) return;
  // Counting is no action, so the handler does not close the dialog before it is seen.
  const prompt = page.getByTestId("roblox-key-prompt");
  const until = Date.now() + 10_000;
  while ((await prompt.count()) === 0) {
    if (Date.now() > until) {
      keyOpening(page).settled = opening;
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  // Any wait for something shown runs the handler, which answers "Later".
  await page.locator("body").waitFor();
  await prompt.waitFor({ state: "detached" });
}

/**
 * Answers the question the page asks in itself (served without a window, the
 * page draws its confirmations): OK, or Cancel when `accept` is false; its title
 * and question.
 */
export async function answerInPage(page: Page, accept = true): Promise<string> {
  const question = page.getByRole("alertdialog");
  await question.waitFor();
  const title = (await question.locator("h2").textContent()) ?? "";
  const asked = (await question.locator(".confirm-message").textContent()) ?? "";
  await question.locator(".dialog-actions .btn").nth(accept ? 1 : 0).click();
  return `${title}\n${asked}`;
}

/** Shows a workspace tab, from under "More" when the simple view hides it (in English or French). */
export async function showTab(page: Page, tab: string): Promise<void> {
  const direct = page.getByRole("tab", { name: tab });
  if ((await direct.count()) === 0) {
    const more = page.getByRole("button", { name: /^(More|Plus)$/ });
    const item = page.getByRole("menuitem", { name: tab });
    // The key prompt a project opens with may come while the menu is open,
    // and closes it: the menu is opened again once it was answered.
    for (let tries = 1; ; tries++) {
      if ((await item.count()) === 0) await more.click();
      try {
        await item.click({ timeout: 10_000 });
        break;
      } catch (e) {
        if (tries === 3) throw e;
      }
    }
  } else {
    await direct.click();
  }
  await expect(page.getByRole("tab", { name: tab }).getAttribute("aria-selected")).resolves.toBe("true");
}

const portFree = (port: number) =>
  new Promise<boolean>((resolve) => {
    const server = createNetServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });

/**
 * A base port whose five Studio bridge ports are free now, below the
 * system's range of outgoing ports, which a busy machine may fill.
 */
export async function freeBridgeRange(): Promise<number> {
  for (let tries = 0; tries < 50; ++tries) {
    const start = 20000 + Math.floor(Math.random() * 12000);
    let all = true;
    for (let p = start; p < start + 5 && all; ++p) all = await portFree(p);
    if (all) return start;
  }
  throw new Error("no free port range");
}

/** A private session bus with an unlocked keyring, as the system credential store. */
export interface Keyring {
  /** DBUS_SESSION_BUS_ADDRESS of the bus the keyring answers on. */
  address: string;
  stop(): void;
}

/**
 * A keyring of the flow's own, so that no user's keyring is touched and the
 * account entries one flow stores (they are not kept per data folder) never
 * reach a flow running beside it; the test run's keyring (scripts/test.sh
 * starts one) only where no private one starts; null where neither is there.
 */
export function startKeyring(): Keyring | null {
  const own = startOwnKeyring();
  if (own) return own;
  if (process.env.QUORVANE_SECRET_SERVICE === "required" && process.env.DBUS_SESSION_BUS_ADDRESS)
    return { address: process.env.DBUS_SESSION_BUS_ADDRESS, stop: () => {} };
  return null;
}

function startOwnKeyring(): Keyring | null {
  const found = spawnSync("sh", ["-c", "command -v dbus-daemon && command -v gnome-keyring-daemon"], { stdio: "ignore" });
  if (found.status !== 0) return null;
  const dir = mkdtempSync(join(tmpdir(), "quorvane-keyring-"));
  const run = join(dir, "run");
  mkdirSync(run, { mode: 0o700 });
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: run };
  const bus = spawnSync("dbus-daemon", ["--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"], {
    env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 10_000,
  });
  const [address, pid] = (bus.stdout ?? "").trim().split("\n");
  const stop = () => {
    if (pid) try { process.kill(Number(pid)); } catch { /* gone already */ }
    rmSync(dir, { recursive: true, force: true });
  };
  if (bus.status !== 0 || !address || !pid) {
    stop();
    return null;
  }
  const unlocked = spawnSync("gnome-keyring-daemon", ["--daemonize", "--unlock", "--components=secrets"], {
    env: { ...env, DBUS_SESSION_BUS_ADDRESS: address }, input: "quorvane-tests", stdio: ["pipe", "ignore", "ignore"],
    timeout: 10_000,
  });
  if (unlocked.status !== 0) {
    stop();
    return null;
  }
  return { address, stop };
}

/** One command through a channel of the page's own: the answer frame as it came ({ok, value} or {ok, error}). */
export async function pageAnswer(page: Page, cmd: string, args: unknown): Promise<any> {
  return JSON.parse(await page.evaluate(
    async ([cmd, args]: readonly [string, unknown]) => {
      const token = sessionStorage.getItem("quorvane.token") ?? "";
      return await new Promise<string>((done) => {
        const ws = new WebSocket(`ws://${location.host}/ipc`, ["quorvane", `token.${token}`]);
        ws.onopen = () => ws.send(JSON.stringify({ t: "invoke", id: 1, cmd, args }));
        ws.onmessage = (e) => {
          done(String(e.data));
          ws.close();
        };
        ws.onerror = () => done(JSON.stringify({ ok: false, error: "refused" }));
      });
    },
    [cmd, args] as const,
  ));
}

/**
 * One command as the running program answers it (beside it, the headless
 * driver runs only the commands that write nothing); its value, or a throw
 * with its error.
 */
export async function invokeInPage(page: Page, cmd: string, args: unknown): Promise<any> {
  const answer = await pageAnswer(page, cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error ?? answer)}`);
  return answer.value;
}

/** A file of a game on disk, its folders made as needed. */
export function write(root: string, rel: string, text: string): void {
  mkdirSync(dirname(join(root, rel)), { recursive: true });
  writeFileSync(join(root, rel), text);
}

/** A Rojo game's project file, named `name`, that maps ServerScriptService to src/server. */
export function writeServerProject(root: string, name: string): void {
  write(root, "default.project.json", JSON.stringify({
    name,
    tree: { $className: "DataModel", ServerScriptService: { $className: "ServerScriptService", $path: "src/server" } },
  }));
}

/** Keeps every sentence added to the page's one polite region, in order, across reloads of the tab. */
export const recordSaid = (page: Page) =>
  page.addInitScript(() => {
    const said: string[] = JSON.parse(sessionStorage.getItem("e2e.said") ?? "[]");
    new MutationObserver((changes) => {
      const before = said.length;
      // By the mutation's target: a line may be gone again before this runs.
      for (const c of changes)
        if (c.target instanceof Element && c.target.hasAttribute("data-announcer"))
          for (const n of c.addedNodes) said.push(n.textContent ?? "");
      if (said.length > before) sessionStorage.setItem("e2e.said", JSON.stringify(said));
    }).observe(document, { subtree: true, childList: true });
  });

/** What the page's region has said since `recordSaid`. */
export const saidSince = (page: Page) => page.evaluate(() => JSON.parse(sessionStorage.getItem("e2e.said") ?? "[]") as string[]);
