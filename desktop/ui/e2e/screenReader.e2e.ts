// The page for a user of the keyboard and a screen reader, against the real
// backend in windows of 1440x900, 720x450 (1440x900 at 200 % zoom) and
// 1024x768: after each step that takes away or disables the control that
// had the focus (the introduction's folder chooser, "Read the place in
// Studio", "Create game plan", the Doctor's scans and "Show more", the
// Studio banner's links) the focus is on something one can go on from; the
// streamed reply never reaches a live region and the page's one polite region
// says what a run and an apply did; an AI window's terminal has xterm's rows
// for a screen reader.
import { chmodSync, copyFileSync, existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, cannotRun, closeFolderChooser, freeBridgeRange, invokeCli, layOutTdKit, noPythonSqlite, startSession, writeInstallKey, type Session,
} from "./harness";
import { sourceFinding, storeFindings } from "./doctorFindings";
import { StudioMock, noStudioMock } from "./studioMock";

const FAKE_AGENT = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "support", "fake_agents", "agent");
const why = MOCK
  ? "the stand-in backend keeps no projects, findings or terminals"
  : cannotRun("create_project", "install_quorvane_studio_plugin", "read_existing_project", "doctor_scan", "open_agent_window", "apply_changeset") ||
    noPythonSqlite("seed the findings") || noStudioMock();
if (why) console.warn(`screen-reader flows skipped: ${why}`);

const VIEWPORTS: [number, number][] = [[1440, 900], [720, 450], [1024, 768]];
const GAME = "Tower Kit";
const FINDINGS = 132;
const PROMPT = "Add a coin pickup that gives the player 10 coins";
const PLACE = String.raw`
local sss = game:GetService("ServerScriptService")
local s = Instance.new("Script")
s.Name = "Main"
s.Source = "print('tower')\n"
s.Parent = sss
`;

// ---- where the focus is ------------------------------------------------------

/** "held" when the focus is on something shown and enabled; else what it is on instead. */
const focusState = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    const name = (el: Element) => `${el.tagName.toLowerCase()} "${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 50)}"`;
    if (!a || a === document.body || a === document.documentElement) return "the body";
    if (!a.isConnected) return "an element gone";
    if (a.matches(":disabled")) return `disabled ${name(a)}`;
    if (a.closest("[hidden], [inert]") || !a.checkVisibility()) return `hidden ${name(a)}`;
    return "held";
  });

const focusedName = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return a ? `${a.tagName.toLowerCase()} "${(a.getAttribute("aria-label") ?? a.textContent ?? "").trim().slice(0, 50)}"` : "nothing";
  });

/**
 * Waits until the focus is held; a failure names where it is instead, and
 * the flow goes on, so that one run tells every step that lost it.
 */
async function expectHeld(page: Page, step: string): Promise<void> {
  let last = "";
  await expect
    .poll(async () => (last = await focusState(page)))
    .toBe("held")
    .catch(() => expect.soft(`after ${step} the focus is on ${last}`).toBe(`after ${step} the focus is held`));
}

const hasFocus = (target: Locator) =>
  target.count().then((n) => n > 0 && target.first().evaluate((el) => el === document.activeElement || el.contains(document.activeElement)));

/** Waits until `target` holds the focus; a failure lets the flow go on. */
async function expectFocusIn(page: Page, target: Locator, step: string): Promise<void> {
  await expect
    .poll(() => hasFocus(target))
    .toBe(true)
    .catch(async () => expect.soft(`after ${step} the focus is on ${await focusedName(page)}`).toBe(`after ${step} the focus is where it belongs`));
}

/** Presses `key` until `target` has the focus. */
async function pressTo(page: Page, target: Locator, key = "Tab", max = 260): Promise<void> {
  await target.waitFor();
  for (let i = 0; i < max; i++) {
    if (await target.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press(key);
  }
  throw new Error(`${key} never reached the control; the focus is on ${await focusState(page)}`);
}

/** Runs a palette entry by keyboard. */
async function goTo(page: Page, entry: string): Promise<void> {
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Search commands" });
  await palette.waitFor();
  await page.keyboard.type(entry);
  await palette.getByRole("option", { name: new RegExp(`^${entry}`) }).first().waitFor();
  await page.keyboard.press("Enter");
  await palette.waitFor({ state: "detached" });
}

// ---- the backend's answers, held on the wire ------------------------------------

/**
 * Sits on the page's command socket and can hold back the answers to named
 * commands, so that a step stays busy while the test looks at the focus.
 */
class Answers {
  private held = new Set<string>();
  private asked = new Map<number, string>();
  private waiting: { cmd: string; send: () => void }[] = [];

  async route(page: Page): Promise<void> {
    await page.routeWebSocket(/\/ipc$/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => {
        try {
          const f = JSON.parse(String(m));
          if (f?.t === "invoke") this.asked.set(f.id, f.cmd);
        } catch {
          // not ours to read
        }
        server.send(m);
      });
      server.onMessage((m) => {
        let cmd = "";
        try {
          const f = JSON.parse(String(m));
          if (f?.t === "result") cmd = this.asked.get(f.id) ?? "";
        } catch {
          // passed on as it came
        }
        if (this.held.has(cmd)) this.waiting.push({ cmd, send: () => ws.send(m) });
        else ws.send(m);
      });
    });
  }

  hold(cmd: string): void {
    this.held.add(cmd);
  }

  /** Waits for a held answer to `cmd`, then lets it and any later one through. */
  async release(cmd: string): Promise<void> {
    await expect.poll(() => this.waiting.some((w) => w.cmd === cmd), { timeout: 30_000 }).toBe(true);
    this.held.delete(cmd);
    const go = this.waiting.filter((w) => w.cmd === cmd);
    this.waiting = this.waiting.filter((w) => w.cmd !== cmd);
    for (const w of go) w.send();
  }
}

// ---- what the live regions said ------------------------------------------------

const LIVE = '[aria-live]:not([aria-live="off"]), [role=status]:not([aria-live="off"]), [role=log]:not([aria-live="off"]), [role=alert]:not([aria-live="off"])';

/** Records, from now on, the text of every shown live region that something was added to. */
const recordLiveRegions = (page: Page) =>
  page.evaluate((live) => {
    const said: string[] = [];
    (window as unknown as { saidInLiveRegions: string[] }).saidInLiveRegions = said;
    const note = (el: Element | null) => {
      if (!el) return;
      for (const region of [el.closest(live), ...el.querySelectorAll(live)]) {
        if (region && !region.closest("[hidden]")) said.push(region.textContent ?? "");
      }
    };
    new MutationObserver((changes) => {
      for (const c of changes) {
        if (c.type === "characterData") note(c.target.parentElement);
        else for (const n of c.addedNodes) note(n instanceof Element ? n : n.parentElement);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, LIVE);

const saidInLiveRegions = (page: Page) =>
  page.evaluate(() => (window as unknown as { saidInLiveRegions: string[] }).saidInLiveRegions);

/** Waits until a polite status region says `text`; a failure lets the flow go on. */
async function expectSaid(page: Page, text: RegExp, timeout = 15_000): Promise<void> {
  const saying = page.locator('[role=status][aria-live="polite"]').filter({ hasText: text });
  await expect
    .poll(() => saying.count(), { timeout })
    .toBeGreaterThan(0)
    .catch(() => expect.soft(`no polite live region says ${text}`).toBe(`a polite live region says ${text}`));
}

// ---- the fixture ---------------------------------------------------------------------

/** FINDINGS source-rule findings of the project: a Quick scan reads no source, so they stay open. */
function seedFindings(env: NodeJS.ProcessEnv, projectId: string): void {
  storeFindings(env, Array.from({ length: FINDINGS }, (_, i) => sourceFinding(projectId, {
    id: `finding-${i}`, severity: "warning", title: `Potential trust boundary issue in ServerScriptService.Shop${i}`,
    evidence: [{ resource: `ServerScriptService.Shop${i}`, detail: "coins -= amount", line: 4 }],
    affectedResources: [`ServerScriptService.Shop${i}`], fingerprint: `ROBLOX_REMOTE_001::ServerScriptService.Shop${i}`,
  })));
}

for (const [width, height] of VIEWPORTS) {
  describe.skipIf(why !== "")(`by keyboard and screen reader at ${width}x${height}`, () => {
    let s: Session;
    let studio: StudioMock | null = null;
    let installKey = "";
    let base = 0;
    let root = "";
    let pluginsFolder = "";
    const answers = new Answers();

    beforeAll(async () => {
      base = await freeBridgeRange();
      s = await startSession({
        keepKeyPrompt: true,
        prepare: (env) => {
          // A Linux desktop where no Studio plugins folder is found and nothing downloads.
          delete env.LOCALAPPDATA;
          delete env.WINEPREFIX;
          delete env.XDG_DATA_HOME;
          for (const name of ["https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"]) env[name] = "http://127.0.0.1:9";
          env.NO_PROXY = "";
          env.no_proxy = "";
          const bin = join(env.HOME!, "fake-agents");
          mkdirSync(bin, { recursive: true });
          copyFileSync(FAKE_AGENT, join(bin, "codex"));
          chmodSync(join(bin, "codex"), 0o755);
          env.PATH = `${bin}:/usr/bin:/bin`;
          env.QUORVANE_BRIDGE_PORT = String(base);
          installKey = writeInstallKey(env);
          pluginsFolder = join(env.HOME!, "Studio plugins");
          mkdirSync(pluginsFolder, { recursive: true });
          const settings = invokeCli(env, "get_settings", {});
          invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
          root = join(env.HOME!, "Games", "td-kit");
          layOutTdKit(root);
          const project = invokeCli(env, "create_project", { input: { name: GAME, rootPath: root, engine: "roblox_studio", target: "pc" } });
          seedFindings(env, project.id);
        },
      });
      await s.page.setViewportSize({ width, height });
      await answers.route(s.page);
      await s.page.reload();
    });
    afterAll(async () => {
      await studio?.stop();
      await s?.stop();
    });

    it("keeps the focus as the introduction's folder chooser closes", async () => {
      const { page } = s;
      await pressTo(page, page.getByRole("button", { name: "Get started" }));
      await page.keyboard.press("Enter");
      await pressTo(page, page.getByRole("button", { name: "Skip for now" }));
      await page.keyboard.press("Enter");
      await pressTo(page, page.getByRole("button", { name: "Install the plugin in Roblox Studio" }));
      await page.keyboard.press("Enter");
      const chooser = page.getByRole("dialog", { name: "Choose Roblox Studio's plugins folder (Plugins, under drive_c/users/…/AppData/Local/Roblox in the Wine prefix Studio runs in)" });
      await chooser.waitFor({ timeout: 30_000 });
      await pressTo(page, chooser.getByRole("button", { name: "Studio plugins", exact: true }));
      await page.keyboard.press("Enter");
      await chooser.locator(".folder-path", { hasText: /\/Studio plugins$/ }).waitFor();
      await pressTo(page, chooser.getByRole("button", { name: "Choose this folder" }));
      await page.keyboard.press("Enter");
      await chooser.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Continue" }).waitFor({ timeout: 60_000 });
      expect(existsSync(join(pluginsFolder, "QuorvaneBridge.rbxmx"))).toBe(true);
      await expectHeld(page, "the folder chooser closed");
      await expectSaid(page, /Plugin installed\./);

      await pressTo(page, page.getByRole("button", { name: "Continue" }));
      await page.keyboard.press("Enter");
      await pressTo(page, page.getByRole("button", { name: "Open existing project" }));
      await page.keyboard.press("Enter");
      await closeFolderChooser(page);
      await page.locator(".page.home").waitFor();
      await expectHeld(page, "the introduction's last step");
    }, 120_000);

    it("keeps the focus through \"Read the place in Studio\" and \"Create game plan\"", async () => {
      const { page } = s;
      await pressTo(page, page.locator(".project-open", { hasText: GAME }));
      await page.keyboard.press("Enter");
      const prompt = page.getByRole("dialog", { name: "Roblox API key" });
      await prompt.waitFor({ timeout: 20_000 });
      await page.keyboard.press("Escape");
      await prompt.waitFor({ state: "detached" });
      await expectHeld(page, "the key prompt put off");

      await goTo(page, "Game plan");
      await expectHeld(page, "the palette's jump to the plan");
      answers.hold("read_existing_project");
      await pressTo(page, page.getByRole("button", { name: "Read the place in Studio" }));
      await page.keyboard.press("Enter");
      await expectHeld(page, "\"Read the place in Studio\" while it reads");
      await answers.release("read_existing_project");
      await page.getByTestId("plan-scan").waitFor();
      await expectHeld(page, "\"Read the place in Studio\"");

      await pressTo(page, page.getByRole("textbox", { name: "Describe your game idea…" }));
      await page.keyboard.type("A tower defence game where coins buy turrets");
      await pressTo(page, page.getByRole("button", { name: "Create game plan" }));
      await page.keyboard.press("Enter");
      await page.locator(".plan-summary h2").waitFor({ timeout: 30_000 });
      await expectHeld(page, "\"Create game plan\"");
      await expectSaid(page, /Game plan made for /);
    }, 120_000);

    it("keeps the focus through the Doctor's scans and \"Show more\", and says what a scan found", async () => {
      const { page } = s;
      await goTo(page, "Doctor");
      const heading = page.getByRole("heading", { name: "Doctor", exact: true });
      await heading.waitFor();
      for (const scan of ["Quick scan", "Full scan"]) {
        answers.hold("doctor_scan");
        await pressTo(page, page.getByRole("button", { name: scan, exact: true }));
        await page.keyboard.press("Enter");
        await expectHeld(page, `"${scan}" while it scans`);
        await answers.release("doctor_scan");
        await expect.poll(() => page.getByRole("button", { name: scan, exact: true }).isEnabled(), { timeout: 30_000 }).toBe(true);
        await expectHeld(page, `"${scan}"`);
        await expectSaid(page, new RegExp(`${scan}: \\d+ open finding\\(s\\)\\.`));

        if (scan === "Quick scan") {
          const more = page.getByRole("button", { name: /^Show \d+ more$/ });
          await pressTo(page, more);
          await page.keyboard.press("Enter");
          await more.waitFor({ state: "detached" });
          expect(await page.locator(".doctor-card").count()).toBeGreaterThanOrEqual(FINDINGS);
          await expectHeld(page, "\"Show more\"");
        }
      }
    }, 120_000);

    it("reads no streamed reply out, and says when a proposal is ready and when it is applied", async () => {
      const { page } = s;
      await goTo(page, "Agent");
      const box = page.getByRole("textbox", { name: "Prompt" });
      await pressTo(page, box);
      await recordLiveRegions(page);
      await page.keyboard.type(PROMPT);
      await page.keyboard.press("Control+Enter");
      await expect.poll(() => page.locator(".turn-status-label").last().textContent(), { timeout: 30_000 }).toBe("Awaiting approval");
      const said = await saidInLiveRegions(page);
      expect.soft(said.filter((t) => /<plan>|<changes>|<file/.test(t))).toEqual([]);
      await expectSaid(page, /Ready for review: (1 change|\d+ changes)\./);

      await pressTo(page, page.getByRole("button", { name: "Review changes" }), "Shift+Tab");
      await page.keyboard.press("Enter");
      await pressTo(page, page.getByRole("button", { name: "Approve & Apply" }));
      await page.keyboard.press("Enter");
      await expectSaid(page, /Applied ChangeSet \(\d+ file(\(s\))?\)\. Snapshot saved for undo\./, 30_000);
      await expectHeld(page, "\"Approve & Apply\"");
    }, 120_000);

    it("keeps the focus through the Studio banner's \"Link to an existing project\" and \"Link it to\"", async () => {
      const { page } = s;
      studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), PLACE, installKey);
      await studio.acceptConnectNotice();
      const pick = page.getByRole("button", { name: "Link to an existing project" });
      await pressTo(page, pick, "Shift+Tab");
      await page.keyboard.press("Enter");
      const picks = page.locator(".studio-picks");
      await expectFocusIn(page, picks.getByRole("button", { name: new RegExp(GAME) }), "\"Link to an existing project\"");
      await pressTo(page, picks.getByRole("button", { name: "Back" }));
      await page.keyboard.press("Enter");
      await expectFocusIn(page, pick, "the list's \"Back\"");

      await pressTo(page, page.getByRole("button", { name: `Link it to ${GAME}` }), "Shift+Tab");
      await page.keyboard.press("Enter");
      await pick.waitFor({ state: "detached", timeout: 30_000 });
      await expectHeld(page, `"Link it to ${GAME}"`);
      await expectSaid(page, new RegExp(`is linked to ${GAME}\\.`));
      expect(await studio.errors()).toBe("");
    }, 120_000);

    it("gives an AI window's terminal xterm's rows and live region", async () => {
      const { page } = s;
      await page.getByRole("tab", { name: /AI windows/ }).click();
      await page.locator(".windows-empty").getByRole("button", { name: "+ Codex" }).click();
      // By keyboard: at 720x450 the notice's buttons lie below the window.
      const notice = page.getByRole("dialog", { name: "Before you start an AI" });
      await pressTo(page, notice.getByRole("checkbox", { name: "Trust this project's folder" }));
      await page.keyboard.press("Space");
      await pressTo(page, notice.getByRole("button", { name: "I understand, continue" }));
      await page.keyboard.press("Enter");
      await page.locator(".xterm-rows").getByText("READY").waitFor({ timeout: 20_000 });
      const reader = page.locator(".xterm-accessibility");
      expect(await reader.count()).toBe(1);
      await expect.poll(() => reader.locator(".xterm-accessibility-tree").innerText()).toContain("READY");
      expect(await reader.locator("[aria-live]").count()).toBeGreaterThan(0);
      expect(await page.locator(".xterm-helper-textarea").getAttribute("aria-label")).toBe("Terminal input");
      expect(s.problems.filter((p) => !/Failed to load resource|WebSocket/.test(p))).toEqual([]);
    }, 60_000);
  });
}
