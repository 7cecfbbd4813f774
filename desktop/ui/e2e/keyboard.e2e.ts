// The page by keyboard alone, in a 1440x900 window against the real backend:
// the introduction's steps taken by Enter, the Roblox key prompt while
// Roblox's Open Cloud (faked at the wire) holds its answer, a confirmation
// that would delete everything, the header of a narrow window, and the main
// loop (open a real Rojo game, find views in the command search, ask the
// offline demo, review, apply, undo) with where the focus is after each
// step, and the key prompt's "Later" kept across a restart.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, dataDir, invokeCli, layOutTdKit, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no projects or keys"
  : cannotRun("onboarding_state", "save_onboarding_state", "create_project", "roblox_key_status", "list_changesets", "apply_changeset", "undo_last_change");
if (why) console.warn(`keyboard flows skipped: ${why}`);

const WIDTH = 1440;
const HEIGHT = 900;
const HOLD_MS = 3000;

/** A description of what has the focus, "body" when nothing does. */
const focusedThing = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body || a === document.documentElement) return "body";
    const name = a.getAttribute("aria-label") ?? a.getAttribute("placeholder") ?? a.textContent?.trim().slice(0, 60) ?? "";
    return `${a.tagName.toLowerCase()}: ${name}`;
  });

const hasFocus = (target: Locator) => target.evaluate((el) => el === document.activeElement);

/**
 * Waits until `target` has the focus, which can follow the backend's answer
 * seconds later on a busy machine; the message names what has it instead.
 */
async function expectFocus(page: Page, target: Locator, step: string): Promise<void> {
  await expect.poll(() => hasFocus(target), { message: step }).toBe(true).catch(async (e) => {
    throw new Error(`${step}: the focus is on ${await focusedThing(page)}\n${e}`);
  });
}

/** Waits until the page's live region has said `text`. */
const said = (page: Page, text: string) => page.locator("[data-announcer]").getByText(text, { exact: true }).first().waitFor();

/** Starts noting every element that takes the focus, as focusedThing names it. */
const watchFocus = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { focuses: string[]; noting?: boolean };
    w.focuses = [];
    if (w.noting) return;
    w.noting = true;
    document.addEventListener("focusin", (e) => {
      const a = e.target as Element;
      const name = a.getAttribute("aria-label") ?? a.getAttribute("placeholder") ?? a.textContent?.trim().slice(0, 60) ?? "";
      w.focuses.push(`${a.tagName.toLowerCase()}: ${name}`);
    }, true);
  });
/** What took the focus since watchFocus. */
const focusesSince = (page: Page) => page.evaluate(() => (window as unknown as { focuses: string[] }).focuses);

/** Presses `key` until `target` has the focus, at most `max` times. */
async function pressTo(page: Page, target: Locator, key = "Tab", max = 120): Promise<void> {
  await target.waitFor();
  for (let i = 0; i < max; i++) {
    if (await hasFocus(target)) return;
    await page.keyboard.press(key);
  }
  throw new Error(`${key} never reached the control; the focus is on ${await focusedThing(page)}`);
}

/** Roblox's Open Cloud on this machine: it answers a key check only after HOLD_MS, refusing the key. */
class SlowOpenCloud {
  answered = false;
  asked = 0;
  private readonly server: Server = createServer((req, res) => {
    req.resume();
    this.asked++;
    setTimeout(() => {
      this.answered = true;
      res.writeHead(401, { "content-type": "application/json" }).end(JSON.stringify({ message: "Invalid API Key" }));
    }, HOLD_MS);
  });
  async start(): Promise<string> {
    await new Promise<void>((r) => this.server.listen(0, "127.0.0.1", r));
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }
  stop = () => new Promise<void>((r) => {
    this.server.closeAllConnections();
    this.server.close(() => r());
  });
}

/** A project's card on the home page, by its exact name. */
const projectCard = (page: Page, name: string) =>
  page.locator(".project-open").filter({ has: page.locator(".project-name").getByText(name, { exact: true }) });

const LONG_NAME = "Sky Docks, the floating harbour of the cloud pirates";

describe.skipIf(why !== "")("the page by keyboard in a 1440x900 window", () => {
  let s: Session;
  const cloud = new SlowOpenCloud();
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    const origin = await cloud.start();
    s = await startSession({
      keepKeyPrompt: true,
      prepare: (env) => {
        env.QUORVANE_TEST_ROBLOX_ORIGIN = origin;
        for (const [name, folder] of [["Sky Docks", "Sky Docks"], [LONG_NAME, "Harbour"]]) {
          invokeCli(env, "create_project", {
            input: { name, rootPath: join(env.HOME!, "Documents", folder), engine: "roblox_studio", target: "pc" },
          });
        }
      },
    });
    await s.page.setViewportSize({ width: WIDTH, height: HEIGHT });
  });
  afterAll(async () => {
    await s?.stop();
    await cloud.stop();
  });

  it("takes each step of the introduction by Enter with the focus on the new step's title", async () => {
    const { page } = s;
    const steps: [press: string, heading: string][] = [
      ["Get started", "Choose your AI."],
      ["Skip for now", "Connect Roblox Studio."],
      ["Skip for now", "What do you want to build?"],
    ];
    for (const [press, heading] of steps) {
      await pressTo(page, page.getByRole("button", { name: press }));
      await page.keyboard.press("Enter");
      await expectFocus(page, page.getByRole("heading", { name: heading, level: 1 }), `after "${press}"`);
    }
    // "Open existing project" asks for its folder; put off, Home begins at its heading.
    await pressTo(page, page.getByRole("button", { name: "Open existing project" }));
    await page.keyboard.press("Enter");
    const chooser = page.getByRole("dialog", { name: "Link an existing project folder" });
    await chooser.waitFor();
    expect(await chooser.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await page.keyboard.press("Escape");
    await chooser.waitFor({ state: "detached" });
    await expectFocus(page, page.getByRole("heading", { name: "Projects", level: 1 }), "after the folder chooser closed");
    await page.locator(".page.home").waitFor();
  });

  it("opens the project on the key prompt as it is written, and holds it while the key is checked", async () => {
    const { page } = s;
    await pressTo(page, projectCard(page, "Sky Docks"));
    await page.keyboard.press("Enter");
    const prompt = page.getByRole("dialog", { name: "Roblox API key" });
    await prompt.waitFor({ timeout: 20_000 });
    await prompt.getByRole("heading", { name: "No API key is linked to your project" }).waitFor();
    const field = prompt.getByTestId("roblox-key-input");
    expect(await field.evaluate((el) => [el.getAttribute("type"), el.getAttribute("autocomplete"), el.getAttribute("spellcheck")]))
      .toEqual(["password", "off", "false"]);
    // It came by itself: the focus is on its box, read with its text, and the field is a Tab away.
    await expectFocus(page, prompt, "the prompt as it opens");
    await pressTo(page, field);
    await page.keyboard.type(`rbx-e2e-${"k".repeat(40)}`);
    await pressTo(page, prompt.getByTestId("roblox-key-link"));
    await page.keyboard.press("Enter");

    // Roblox holds its answer: Later waits, and Escape does nothing meanwhile.
    await prompt.getByRole("button", { name: "Checking the key…" }).waitFor();
    await expect.poll(() => cloud.asked).toBe(1);
    expect(await prompt.getByRole("button", { name: "Later" }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await new Promise((r) => setTimeout(r, 500));
    expect(cloud.answered).toBe(false);
    expect(await prompt.isVisible()).toBe(true);

    // Refused, the prompt says so and can be put off: the focus goes on to the view behind.
    await prompt.getByRole("alert").waitFor({ timeout: HOLD_MS + 10_000 });
    expect(await prompt.getByRole("button", { name: "Later" }).isEnabled()).toBe(true);
    await page.keyboard.press("Escape");
    await prompt.waitFor({ state: "detached" });
    await expectFocus(page, page.getByRole("heading", { name: "Open an AI in a window" }), "after the prompt closed");
  }, 60_000);

  it("asks \"Delete all my data\" with the focus on Cancel and the question as its description", async () => {
    const { page } = s;
    await page.locator(".ws-header").getByRole("button", { name: "Settings", exact: true }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Privacy and data" }).click();
    const wipe = settings.getByRole("button", { name: "Delete all my data" });
    await wipe.focus();
    await page.keyboard.press("Enter");
    const question = page.getByRole("alertdialog", { name: "Delete all my data" });
    await question.waitFor();
    await expectFocus(page, question.getByRole("button", { name: "Cancel" }), "the question as it opens");
    const described = await question.evaluate((el) => document.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent ?? "");
    expect(described).toContain("Quorvane closes, and starts afresh next time.");
    await page.keyboard.press("Enter");
    await question.waitFor({ state: "detached" });
    await expectFocus(page, wipe, "after Cancel");
    expect(existsSync(join(s.data, ".delete-all-data"))).toBe(false);
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
  });

  it("cuts a long project name at 1024 px instead of drawing it over the engine", async () => {
    const { page } = s;
    await page.setViewportSize({ width: 1024, height: 768 });
    try {
      await page.locator(".ws-header").getByRole("button", { name: "Home" }).click();
      await projectCard(page, LONG_NAME).click();
      const prompt = page.getByRole("dialog", { name: "Roblox API key" });
      await prompt.waitFor({ timeout: 20_000 });
      await prompt.getByRole("button", { name: "Later" }).click();
      const name = page.locator(".ws-header .switcher-button");
      const engine = page.locator(".ws-header .ws-engine");
      await expect.poll(() => engine.textContent()).toBe("Roblox Studio · PC");
      const nameBox = (await name.boundingBox())!;
      const engineBox = (await engine.boundingBox())!;
      expect(nameBox.x + nameBox.width).toBeLessThanOrEqual(engineBox.x);
      // Cut, with its first letters kept, and the row still inside the window.
      expect(await name.locator(".clip-name").evaluate((el) => [el.scrollWidth > el.clientWidth, el.clientWidth >= 64])).toEqual([true, true]);
      const settings = (await page.locator(".ws-top").getByRole("button", { name: "Settings", exact: true }).boundingBox())!;
      expect(settings.x + settings.width).toBeLessThanOrEqual(1024);
      await page.locator(".ws-header").screenshot({ path: join(SHOTS, "header-1024.png") });
    } finally {
      await page.setViewportSize({ width: WIDTH, height: HEIGHT });
    }
  });

  it("logged no console error", () => {
    expect(s.problems.filter((p) => !/Failed to load resource/.test(p))).toEqual([]);
  });
});

const PROMPT = "Add a coin pickup that gives the player 10 coins";

describe.skipIf(why !== "")("the main loop by keyboard alone", () => {
  let s: Session;
  let root = "";
  beforeAll(async () => {
    s = await startSession({
      keepKeyPrompt: true,
      prepare: (env) => {
        const data = dataDir(env);
        mkdirSync(data, { recursive: true });
        writeFileSync(join(data, "onboarding.json"), JSON.stringify({
          step: "done", completed: true, skippedIntro: true, connectedProvider: false, setUpRoblox: false, completedAt: null,
        }));
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
        // A user's own game: a copy of a real Rojo kit, else its shape.
        root = join(env.HOME!, "Games", "td-kit");
        layOutTdKit(root);
        invokeCli(env, "create_project", { input: { name: "Tower Kit", rootPath: root, engine: "roblox_studio", target: "pc" } });
      },
    });
    await s.page.setViewportSize({ width: WIDTH, height: HEIGHT });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("opens, asks, reviews, applies and undoes with the focus where the next step starts", async () => {
    const { page } = s;
    await page.locator(".page.home").waitFor();

    // Open: the key prompt a project without a key opens with takes the focus on its box; Escape hands it to the view.
    await pressTo(page, projectCard(page, "Tower Kit"));
    await page.keyboard.press("Enter");
    const prompt = page.getByRole("dialog", { name: "Roblox API key" });
    await prompt.waitFor({ timeout: 20_000 });
    await expectFocus(page, prompt, "open");
    await page.keyboard.press("Escape");
    await prompt.waitFor({ state: "detached" });
    await expectFocus(page, page.getByRole("heading", { name: "Open an AI in a window" }), "the key prompt put off");

    // The command search finds the chat by each name the page shows for it; Doctor chosen there puts the focus in its view and says it.
    const search = page.getByRole("dialog", { name: "Search commands" });
    const field = search.getByRole("combobox");
    await page.keyboard.press("Control+k");
    for (const name of ["chat", "console", "Agent console", "Agent chat"]) {
      await field.fill(name);
      await expect.poll(() => search.getByRole("option").first().textContent(), { message: name }).toBe("Agentconsole");
    }
    await field.fill("Doctor");
    await page.keyboard.press("Enter");
    await search.waitFor({ state: "detached" });
    await expectFocus(page, page.getByRole("tabpanel", { name: "Doctor" }).getByRole("heading", { name: "Doctor" }), "Doctor chosen from the command search");
    await said(page, "Doctor opened.");

    // Ask: the chat from the simple view's More menu, whose arrows reach it; the focus is where the chat begins, and the chat is said; its prompt box, Ctrl+Enter.
    const more = page.getByRole("button", { name: "More" });
    await pressTo(page, more);
    await page.keyboard.press("Enter");
    await pressTo(page, page.getByRole("menu", { name: "More tools" }).getByRole("menuitem", { name: "Agent chat" }), "ArrowDown", 20);
    await page.keyboard.press("Enter");
    const chatTab = page.getByRole("tab", { name: "Agent chat" });
    await expect.poll(() => chatTab.getAttribute("aria-selected")).toBe("true");
    await expectFocus(page, page.getByRole("tabpanel", { name: "Agent chat" }).getByRole("heading", { name: "What should Builder build?" }), "the chat chosen from More");
    await said(page, "Agent chat opened.");
    const box = page.getByRole("textbox", { name: "Prompt" });
    await pressTo(page, box);
    await page.keyboard.type(PROMPT);
    await page.keyboard.press("Control+Enter");
    await expect.poll(() => page.locator(".turn-status-label").textContent(), { timeout: 30_000 }).toBe("Awaiting approval");
    await expectFocus(page, box, "the prompt sent");
    const file = (await page.locator(".changeset-card .changeset-files .mono").first().textContent())!;

    // Review: the run's card opens the Review view, whose heading takes the focus.
    await pressTo(page, page.getByRole("button", { name: "Review changes" }), "Shift+Tab");
    await page.keyboard.press("Enter");
    const reviewHeading = page.getByRole("heading", { name: "ChangeSets & snapshots" });
    await expectFocus(page, reviewHeading, "Review changes");

    // Apply: the files are written and Review stays, the card's Undo taking the focus the gone button had,
    // never the heading on the way; the memory it suggests waits in the chat, as it says.
    const reviewTab = page.getByRole("tab", { name: "Review" });
    const card = page.locator(".review-view .changeset-card");
    await pressTo(page, page.getByRole("button", { name: "Approve & Apply" }));
    await watchFocus(page);
    await page.keyboard.press("Enter");
    await expect.poll(() => existsSync(join(root, file))).toBe(true);
    await page.locator("[data-announcer]", { hasText: "review them in the chat." }).waitFor();
    expect(await reviewTab.getAttribute("aria-selected")).toBe("true");
    const undo = card.getByRole("button", { name: "Undo", exact: true });
    await expectFocus(page, undo, "Approve & Apply");
    expect(await focusesSince(page), "Approve & Apply").not.toContain("h2: ChangeSets & snapshots");

    // Undo, in Review: the files go back, and the control after it in the card, its file, has the focus.
    await watchFocus(page);
    await page.keyboard.press("Enter");
    await expect.poll(() => existsSync(join(root, file))).toBe(false);
    await expectFocus(page, card.getByRole("tab").first(), "Undo");
    expect(await focusesSince(page), "Undo").not.toContain("h2: ChangeSets & snapshots");
  }, 120_000);

  it("keeps \"Later\" for the project across a restart: it opens without the key dialog", async () => {
    const { page } = s;
    await s.restart();
    // The page may come back on the project it had open, else on the home page.
    const home = page.locator(".page.home");
    await home.or(page.getByRole("heading", { name: "Tower Kit" })).first().waitFor({ timeout: 20_000 });
    if (await home.isVisible()) await projectCard(page, "Tower Kit").click();
    await page.getByRole("heading", { name: "Open an AI in a window" }).waitFor({ timeout: 20_000 });
    // The Studio drawer's key row reads the same status as the dialog did as the project opened.
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Search commands" }).getByRole("combobox").fill("Connect Roblox Studio");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Roblox Studio" }).getByTestId("roblox-key-row").getByText("not linked").waitFor();
    expect(await page.getByTestId("roblox-key-prompt").count()).toBe(0);
  }, 60_000);

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
