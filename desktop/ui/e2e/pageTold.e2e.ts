// What a screen reader hears of the main loop, against the real backend,
// in English and then in French: Studio asking to be accepted and coming
// through during the introduction, a place's reading, a Doctor finding
// judged, a saved agent, a search of an empty bank and an empty palette,
// each said once in the page's one polite region; the dialogs that have
// text beyond their title read with it (the Roblox key prompt, opening by
// itself, on its box); and the header's
// "More" as a menu by the keyboard, inside the window at 1440x900 and at
// 720x450 (1440x900 at 200 % zoom), a tab chosen from it said and focused.
import { chmodSync, copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sourceFinding, storeFindings } from "./doctorFindings";
import {
  MOCK, cannotRun, closeFolderChooser, forgetKeysPutOff, freeBridgeRange, invokeCli, invokeInPage, layOutTdKit, noPythonSqlite, recordSaid, saidSince, startSession,
  writeInstallKey, type Session,
} from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const FAKE_AGENT = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "support", "fake_agents", "agent");
const why = MOCK
  ? "the stand-in backend keeps no projects, findings or Studio"
  : cannotRun("create_project", "plugin_setup_state", "read_existing_project", "doctor_scan", "doctor_ignore_finding", "update_agent") ||
    noPythonSqlite("seed the findings") || noStudioMock();
if (why) console.warn(`what the page tells skipped: ${why}`);

const GAME = "Tower Kit";
const PLACE = String.raw`
local sss = game:GetService("ServerScriptService")
local s = Instance.new("Script")
s.Name = "Main"
s.Source = "print('tower')\n"
s.Parent = sss
`;

const hasFocus = (target: Locator) => target.evaluate((el) => el === document.activeElement);

const focusedName = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return a ? `${a.tagName.toLowerCase()} "${(a.getAttribute("aria-label") ?? a.textContent ?? "").trim().slice(0, 50)}"` : "nothing";
  });

/** Waits until `target` has the focus; a failure names where it is instead, and the flow goes on. */
async function expectFocus(page: Page, target: Locator, step: string): Promise<void> {
  await expect.poll(() => hasFocus(target), { message: step }).toBe(true).catch(async () =>
    expect.soft(`${step}: the focus is on ${await focusedName(page)}`).toBe(`${step}: the focus is where it belongs`));
}

/** Presses `key` until `target` has the focus. */
async function pressTo(page: Page, target: Locator, key = "Tab", max = 200): Promise<void> {
  await target.waitFor();
  for (let i = 0; i < max; i++) {
    if (await hasFocus(target)) return;
    await page.keyboard.press(key);
  }
  throw new Error(`${key} never reached the control; the focus is on ${await focusedName(page)}`);
}

// ---- what the page's region said ---------------------------------------------------

/** Waits until the page's polite region has said `text`, whole; a failure names what it said instead, and the flow goes on. */
async function expectSaid(page: Page, text: string | RegExp, timeout = 30_000): Promise<void> {
  const region = page.locator('[data-announcer][role=status][aria-live="polite"]');
  expect(await region.count()).toBe(1);
  const matches = (t: string) => (typeof text === "string" ? t === text : text.test(t));
  let said: string[] = [];
  await expect
    .poll(async () => (said = await saidSince(page)).some(matches), { timeout, message: `the region says ${text}` })
    .toBe(true)
    .catch(() => expect.soft(`the region said ${JSON.stringify(said)}`).toBe(`the region said ${text}`));
}

/** The dialog's description as a screen reader reads it: the text of its `aria-describedby` elements. */
const description = (dialog: Locator) =>
  dialog.evaluate((el) =>
    (el.getAttribute("aria-describedby") ?? "").split(/\s+/).filter(Boolean)
      .map((id) => document.getElementById(id)?.textContent ?? "").filter(Boolean).join(" "));

/** Whether the element's box lies wholly inside the window. */
const inWindow = (target: Locator) =>
  target.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  });

/** Runs a palette entry by keyboard. */
async function goTo(page: Page, entry: string): Promise<void> {
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog").filter({ has: page.getByRole("combobox") });
  await palette.waitFor();
  await page.keyboard.type(entry);
  await palette.getByRole("option", { name: new RegExp(`^${entry}`) }).first().waitFor();
  await page.keyboard.press("Enter");
  await palette.waitFor({ state: "detached" });
}

// The words of each language the flow presses and hears.
const WORDS = {
  en: {
    keyPrompt: "Roblox API key", keyText: "No API key is linked to your project", more: "More", moreTools: "More tools",
    palette: "Search commands", noMatch: "No command matches “zzqx”.", opened: (tab: string) => `${tab} opened.`,
    quickScan: /^(Run a Quick scan|Quick scan)$/, scanned: /^Quick scan: \d+ open finding\(s\)\.$/, notAnIssue: "Not an issue", ignored: "Finding ignored. It stays in history.",
    agentSettings: "Agent settings", instructions: "Instructions", saveAgent: "Save agent", saved: "Saved.",
  },
  fr: {
    keyPrompt: "Clé API Roblox", keyText: "Aucune clé API n'est liée à ton projet", more: "Plus", moreTools: "Plus d'outils",
    palette: "Rechercher une commande", noMatch: "Aucune commande ne correspond à « zzqx ».", opened: (tab: string) => `Onglet ${tab} ouvert.`,
    quickScan: /^(Lancer une analyse rapide|Analyse rapide)$/, scanned: /^Analyse rapide : \d+ constat\(s\) ouvert\(s\)\.$/, notAnIssue: "Pas un problème", ignored: "Constat ignoré. Il reste dans l'historique.",
    agentSettings: "Réglages de l'agent", instructions: "Instructions", saveAgent: "Enregistrer l'agent", saved: "Enregistré.",
  },
};

describe.skipIf(why !== "")("what the page tells a screen reader", () => {
  let s: Session;
  let studio: StudioMock | null = null;
  let installKey = "";
  let base = 0;

  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      keepKeyPrompt: true,
      prepare: (env) => {
        const bin = join(env.HOME!, "fake-agents");
        mkdirSync(bin, { recursive: true });
        copyFileSync(FAKE_AGENT, join(bin, "codex"));
        chmodSync(join(bin, "codex"), 0o755);
        env.PATH = `${bin}:/usr/bin:/bin`;
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
        const root = join(env.HOME!, "Games", "td-kit");
        layOutTdKit(root);
        const project = invokeCli(env, "create_project", { input: { name: GAME, rootPath: root, engine: "roblox_studio", target: "pc" } });
        storeFindings(env, [0, 1].map((i) => sourceFinding(project.id, {
          id: `finding-${i}`, title: `Unchecked amount in Shop${i}`, fingerprint: `ROBLOX_REMOTE_001::ServerScriptService.Shop${i}`,
          affectedResources: [`ServerScriptService.Shop${i}`],
        })));
      },
    });
    await recordSaid(s.page);
    await s.page.setViewportSize({ width: 1440, height: 900 });
    await s.page.reload();
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("says Roblox Studio coming through during the introduction", async () => {
    const { page } = s;
    await pressTo(page, page.getByRole("button", { name: "Get started" }));
    await page.keyboard.press("Enter");
    await pressTo(page, page.getByRole("button", { name: "Skip for now" }));
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Connect Roblox Studio.", level: 1 }).waitFor();
    await page.getByText("Plugin not installed").waitFor();
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), PLACE, installKey);
    // Studio asks, in its corner, to accept the link: the step says so, not to open Studio.
    await page.locator(".plugin-label", { hasText: "Waiting for you to accept" }).waitFor({ timeout: 30_000 });
    await expectSaid(page, "Roblox Studio: Waiting for you to accept. Accept Quorvane's request in the corner of Studio's 3D view.");
    await studio.acceptConnectNotice();
    await expectSaid(page, /^Roblox Studio: (Connected|Ready)$/, 60_000);

    await pressTo(page, page.getByRole("button", { name: "Continue" }));
    await page.keyboard.press("Enter");
    await pressTo(page, page.getByRole("button", { name: "Open existing project" }));
    await page.keyboard.press("Enter");
    await closeFolderChooser(page);
    await page.locator(".page.home").waitFor();
  }, 120_000);

  for (const lang of ["en", "fr"] as const) {
    const w = WORDS[lang];

    describe(`in ${lang === "en" ? "English" : "French"}`, () => {
      beforeAll(async () => {
        if (lang === "en") return;
        const { page } = s;
        // The English pass put the key off; the French one reads the dialog come by itself again.
        forgetKeysPutOff(s.data);
        await page.evaluate(() => {
          localStorage.setItem("quorvane.ui.lang", "fr");
          sessionStorage.removeItem("quorvane.reopen");
        });
        await page.reload();
        await page.locator('html[lang="fr"]').waitFor({ state: "attached" });
        await page.locator(".page.home .project-open").first().waitFor();
      });

      it("opens the project on the key prompt's box, read with its text", async () => {
        const { page } = s;
        await pressTo(page, page.locator(".project-open", { hasText: GAME }));
        await page.keyboard.press("Enter");
        const prompt = page.getByRole("dialog", { name: w.keyPrompt });
        await prompt.waitFor({ timeout: 30_000 });
        try {
          await expectFocus(page, prompt, "the prompt come by itself");
          expect(await description(prompt)).toContain(w.keyText);
        } finally {
          await page.keyboard.press("Escape");
          await prompt.waitFor({ state: "detached" });
        }
      }, 60_000);

      it("says the palette's empty list once", async () => {
        const { page } = s;
        await page.keyboard.press("Control+k");
        const palette = page.getByRole("dialog", { name: w.palette });
        await palette.waitFor();
        try {
          expect(await description(palette)).not.toBe("");
          await page.keyboard.type("zzqx");
          await expectSaid(page, w.noMatch);
        } finally {
          await page.keyboard.press("Escape");
          await palette.waitFor({ state: "detached" });
        }
      });

      for (const [width, height] of [[1440, 900], [720, 450]]) {
        it(`moves in the More menu by keys at ${width}x${height}, inside the window`, async () => {
          const { page } = s;
          await page.setViewportSize({ width, height });
          const more = page.getByRole("button", { name: w.more, exact: true });
          const menu = page.getByRole("menu", { name: w.moreTools });
          const items = menu.getByRole("menuitem");
          try {
            await pressTo(page, more);
            await page.keyboard.press("Enter");
            await menu.waitFor();
            // The menu's box ends inside the window; taller than the room, it scrolls.
            expect.soft(await inWindow(page.locator(".more-wrap .popover")), "the menu lies inside the window").toBe(true);
            await expectFocus(page, items.first(), "the menu opened by Enter");
            expect(await more.getAttribute("aria-expanded")).toBe("true");
            await page.keyboard.press("ArrowDown");
            await expectFocus(page, items.nth(1), "ArrowDown");
            await page.keyboard.press("End");
            await expectFocus(page, items.last(), "End");
            expect.soft(await inWindow(items.last()), "its last item is shown when it has the focus").toBe(true);
            await page.keyboard.press("ArrowDown");
            await expectFocus(page, items.first(), "ArrowDown from the last");
            await page.keyboard.press("ArrowUp");
            await expectFocus(page, items.last(), "ArrowUp from the first");
            await page.keyboard.press("Home");
            await expectFocus(page, items.first(), "Home");
            await page.keyboard.press("Escape");
            await menu.waitFor({ state: "detached" });
            await expectFocus(page, more, "Escape");
          } finally {
            if (await menu.isVisible()) await more.click();
            await page.setViewportSize({ width: 1440, height: 900 });
          }
        });
      }

      it("says a tab chosen from More, whose view takes the focus where it begins", async () => {
        const { page } = s;
        const more = page.getByRole("button", { name: w.more, exact: true });
        await pressTo(page, more);
        await page.keyboard.press("Enter");
        const first = page.getByRole("menu", { name: w.moreTools }).getByRole("menuitem").first();
        await expectFocus(page, first, "the menu opened by Enter");
        const label = ((await first.textContent()) ?? "").trim();
        await page.keyboard.press("Enter");
        const tab = page.getByRole("tab", { name: label, exact: true });
        await expect.poll(() => tab.getAttribute("aria-selected")).toBe("true");
        const view = page.getByRole("tabpanel", { name: label, exact: true });
        await expect.poll(() => view.evaluate((el) => el.contains(document.activeElement)), { message: "the view chosen from More" }).toBe(true);
        await expectSaid(page, w.opened(label));
      });

      it("says a finding judged \"Not an issue\"", async () => {
        const { page } = s;
        await goTo(page, lang === "en" ? "Doctor" : "Docteur");
        const scan = page.getByRole("button", { name: w.quickScan }).first();
        await pressTo(page, scan);
        await page.keyboard.press("Enter");
        // A scan's result closes the finding shown: the card is opened once it is in.
        await expectSaid(page, w.scanned);
        const card = page.locator(".doctor-card:not(.closed)").first();
        await card.waitFor({ timeout: 30_000 });
        await card.focus();
        await page.keyboard.press("Enter");
        await pressTo(page, page.getByRole("button", { name: w.notAnIssue }));
        await page.keyboard.press("Enter");
        await expectSaid(page, w.ignored);
      }, 60_000);

      it("says \"Saved.\" in Agent settings", async () => {
        const { page } = s;
        await pressTo(page, page.getByRole("button", { name: w.agentSettings, exact: true }));
        await page.keyboard.press("Enter");
        const drawer = page.getByRole("dialog", { name: w.agentSettings });
        await pressTo(page, drawer.getByRole("textbox", { name: w.instructions }));
        await page.keyboard.type(` Keep the ${lang} words short.`);
        await pressTo(page, drawer.getByRole("button", { name: w.saveAgent }));
        await page.keyboard.press("Enter");
        await expectSaid(page, w.saved);
        await page.keyboard.press("Escape");
        await drawer.waitFor({ state: "detached" });
      });

      it("keeps a provider chosen in Agent settings when Escape closes them, and says so", async () => {
        const { page } = s;
        const saves = async () => (await saidSince(page)).filter((l) => l === w.saved).length;
        const withModels = ((await invokeInPage(page, "list_providers", {})) as { id: string; models: unknown[] }[])
          .filter((p) => p.models.length > 0).map((p) => p.id);
        // Another provider chosen, then the one it had, each kept as Escape closes the drawer.
        let was = "";
        for (const step of ["other", "back"]) {
          const before = await saves();
          await pressTo(page, page.getByRole("button", { name: w.agentSettings, exact: true }));
          await page.keyboard.press("Enter");
          const drawer = page.getByRole("dialog", { name: w.agentSettings });
          const provider = drawer.getByRole("combobox").first();
          await pressTo(page, provider);
          if (step === "other") was = await provider.inputValue();
          await provider.selectOption(step === "other" ? withModels.find((id) => id !== was)! : was);
          await page.keyboard.press("Escape");
          await drawer.waitFor({ state: "detached" });
          await expect.poll(saves).toBe(before + 1);
        }
      });

      if (lang === "en") {
        it("says the reading of the place and a search's results", async () => {
          const { page } = s;
          await goTo(page, "Game plan");
          await pressTo(page, page.getByRole("button", { name: "Read the place in Studio" }));
          await page.keyboard.press("Enter");
          const reading = page.getByTestId("plan-scan").locator("p").first();
          await reading.waitFor({ timeout: 60_000 });
          await expectSaid(page, (await reading.textContent())!);

          await goTo(page, "Asset Bank");
          const search = page.getByRole("searchbox", { name: "Search assets…" });
          await pressTo(page, search);
          await page.keyboard.type("lantern");
          // Nothing is banked in this data folder: the search says what the page shows.
          await page.getByRole("heading", { name: "Your Asset Bank is empty" }).waitFor();
          await expectSaid(page, "Your Asset Bank is empty");
          expect(await saidSince(page)).not.toContain("Nothing matches those filters");
        }, 120_000);

        it("reads the notice before an AI starts, which asks the folder's trust too, with its text", async () => {
          const { page } = s;
          await page.getByRole("tab", { name: "AI windows" }).click();
          await pressTo(page, page.locator(".windows-empty").getByRole("button", { name: "+ Codex" }));
          await page.keyboard.press("Enter");
          const notice = page.getByRole("dialog", { name: "Before you start an AI" });
          await notice.waitFor();
          expect(await description(notice)).toContain("What you write to it and your project's code are sent to the AI's own service");
          expect(await description(notice)).toContain("each ask once whether they may work in a folder");
          expect(await description(notice)).toContain("If you say no, the AI asks you itself");
          await page.keyboard.press("Escape");
          await notice.waitFor({ state: "detached" });
        }, 60_000);
      }
    });
  }

  it("said each outcome once", async () => {
    const said = await saidSince(s.page);
    // Saved thrice in each language: by its button, then by each of the two closes that kept a provider.
    const times: [string, number][] = [
      [WORDS.en.noMatch, 1], [WORDS.fr.noMatch, 1], [WORDS.en.ignored, 1], [WORDS.fr.ignored, 1], [WORDS.en.saved, 3], [WORDS.fr.saved, 3],
    ];
    expect(times.map(([t]) => [t, said.filter((x) => x === t).length])).toEqual(times);
    expect(said.filter((t) => /^Roblox Studio: Connected$/.test(t)).length).toBeLessThanOrEqual(1);
    expect(await studio?.errors()).toBe("");
    expect(s.problems.filter((p) => !/Failed to load resource|WebSocket/.test(p))).toEqual([]);
  });
});
