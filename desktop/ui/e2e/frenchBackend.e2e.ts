// What the real backend writes, read on a page loaded in French: Home's card
// for the offline demo, About's health report and data folder, a Doctor
// finding as its rule wrote it, the team's feed, UI Design's history and a
// demo run in the chat (its context, plan and change set). None of the
// backend's English sentences is left on the page.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { uiDictionary } from "../src/i18n/fr";
import { MOCK, cannotRun, closeFolderChooser, invokeCli, noPythonSqlite, openProject, showTab, startSession, reloadInFrench, useDemoProvider, type Session } from "./harness";
import { sourceFinding, storeFindings } from "./doctorFindings";

const why = MOCK
  ? "the stand-in backend writes none of these"
  : cannotRun("create_project", "quorvane_health", "create_team", "start_ui_design", "run_agent_task") || noPythonSqlite("store the finding");
if (why) console.warn(`French backend texts flow skipped: ${why}`);

const fr = (english: string) => uiDictionary[english] ?? english;

// The backend's English, as it writes it, that the page used to show as it came.
const ENGLISH = [
  "Your own account or API key", "Everything is working", "Working.", "not set up yet", "to look at.", "Writable", "Readable",
  "Watching CPU and memory", "No update service", "Your project list and settings", "Change history and snapshots",
  "Your game files stay wherever", "Potential trust boundary", "arrives from the client", "Clients are not trusted",
  "Validate `amount`", "created (Team mode)", "joined as", "Task \"", "run_prepared", "mode, class", "This is the offline demo provider",
  "Shared with the provider", "Sample module generated",
];
const englishLeft = async (page: Page) => {
  const text = await page.locator("body").innerText();
  return ENGLISH.filter((phrase) => text.includes(phrase));
};

describe.skipIf(why !== "")("the backend's sentences on a page in French", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        useDemoProvider(env);
        const project = invokeCli(env, "create_project", {
          input: { name: "Castle", rootPath: join(env.HOME!, "Documents", "Castle"), engine: "roblox_studio", target: "pc" },
        }).id;
        // A finding in the words the rule writes.
        storeFindings(env, [sourceFinding(project, {
          title: "Potential trust boundary issue in ServerScriptService.Shop",
          summary: "`amount` arrives from the client through BuyItem and is used without a visible check.",
          whyItMatters: "Clients are not trusted. A value that arrives from a client and is used directly can be replaced with any other value.",
          evidence: [{ resource: "ServerScriptService.Shop", detail: "BuyItem handler: OnServerEvent:Connect(function(player, amount)", line: 3 }],
          suggestedAction: "Validate `amount` on the server before using it: check its type and clamp it to a range the server decides.",
        })]);
        invokeCli(env, "create_team", { projectId: project, name: "Castle team", mode: "team" });
        invokeCli(env, "add_team_agent", { projectId: project, input: { name: "Lead", providerId: "demo", model: "demo-echo", role: "lead" } });
        invokeCli(env, "add_team_task", { projectId: project, input: { title: "Coin pickup", roleRequired: "gameplay" } });
      },
    });
    await reloadInFrench(s.page);
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("says Home's demo card, About's health and data folder in French", async () => {
    const { page } = s;
    const home = page.locator(".page.home");
    const intro = page.getByRole("button", { name: fr("Get started") });
    await home.or(intro).first().waitFor({ timeout: 30_000 });
    if (await intro.isVisible()) {
      await intro.click();
      await page.getByRole("button", { name: fr("Skip for now") }).click();
      await page.getByRole("button", { name: fr("Skip for now") }).click();
      await page.getByRole("button", { name: fr("Open existing project") }).click();
      await closeFolderChooser(page, fr("Link an existing project folder"));
    }
    await home.getByText(/^La démo hors ligne propose un module d'exemple fixe/).waitFor();

    await page.getByRole("button", { name: fr("Settings"), exact: true }).click();
    const dialog = page.getByRole("dialog", { name: fr("Settings") });
    await dialog.getByRole("button", { name: fr("About"), exact: true }).click();
    // The health block may be folded away: its text is read, shown or not.
    const about = () => dialog.evaluate((d) => d.textContent ?? "");
    await expect.poll(about, { timeout: 30_000 })
      .toMatch(/Santé de Quorvane · (Tout fonctionne\.|Ça fonctionne\. \d+ éléments? (n'est|ne sont) pas encore configurés?\.|\d+ problèmes? à examiner\.)/);
    expect(await about()).toContain("Ta liste de projets et tes paramètres");
    expect(await about()).toContain("pont Roblox");
    expect(await about()).toContain("Accessible en écriture");

    const text = await about();
    expect(ENGLISH.filter((phrase) => text.includes(phrase))).toEqual([]);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }, 60_000);

  it("says a Doctor finding, the team's feed and UI Design's history in French", async () => {
    const { page } = s;
    await openProject(page, "Castle");
    await showTab(page, fr("Doctor"));
    // A Quick scan reads no source: the stored finding stays open and is listed.
    await page.getByRole("button", { name: fr("Run a Quick scan") }).click();
    await page.getByRole("button", { name: /Problème possible de frontière de confiance dans ServerScriptService\.Shop/ }).click({ timeout: 30_000 });
    const detail = page.locator(".doctor-detail");
    await detail.getByText("`amount` arrive du client par BuyItem et est utilisé sans vérification visible.").waitFor();
    await detail.getByText(/^Les clients ne sont pas fiables\./).waitFor();
    await detail.getByText("Gestionnaire de BuyItem : OnServerEvent:Connect(function(player, amount)").waitFor();
    expect(await englishLeft(page)).toEqual([]);

    await showTab(page, fr("AI Team"));
    const feed = page.locator(".team-feed");
    await feed.locator("li", { hasText: /Tâche «\s?Coin pickup\s?» ajoutée/ }).waitFor({ timeout: 30_000 });
    expect(await englishLeft(page)).toEqual([]);

    await showTab(page, fr("UI Design"));
    const tab = page.locator(".ui-design");
    await tab.getByRole("textbox", { name: fr("UI request") }).fill("Crée un écran d'inventaire mobile");
    await tab.getByRole("button", { name: "Design d'abord" }).click();
    const history = tab.locator("details", { has: page.locator("summary", { hasText: /^Historique/ }) });
    await history.locator("summary").click({ timeout: 60_000 });
    await history.getByText(/ · exécution préparée — Exécution du designer$/).waitFor({ timeout: 60_000 });
    await history.getByText(/ · détectée — mode \S+, classe \d+$/).waitFor();
    expect(await englishLeft(page)).toEqual([]);
  }, 180_000);

  it("says a demo run's context, plan and change set in French", async () => {
    const { page } = s;
    await showTab(page, fr("Agent chat"));
    await page.locator(".composer-input").fill("Ajoute un compteur de pièces");
    const send = page.getByRole("button", { name: fr("Send"), exact: true });
    await expect.poll(() => send.isEnabled()).toBe(true);
    await send.click();
    const card = page.getByRole("region", { name: fr("Proposed ChangeSet") });
    await card.waitFor({ timeout: 60_000 });
    await page.getByText(/^Donné à la démo hors ligne, qui n'envoie rien nulle part : /).first().waitFor();
    await page.getByText(/1\. Ceci est le fournisseur de démo hors ligne : il n'appelle aucun modèle d'IA\./).first().waitFor();
    await page.getByText("Module d'exemple créé par le fournisseur de démo").first().waitFor();
    expect(await englishLeft(page)).toEqual([]);
    await showTab(page, fr("Review"));
    await page.getByText("Ceci est le fournisseur de démo hors ligne : il n'appelle aucun modèle d'IA. (1 fichier)").first().waitFor();
    expect(await englishLeft(page)).toEqual([]);
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  }, 120_000);
});
