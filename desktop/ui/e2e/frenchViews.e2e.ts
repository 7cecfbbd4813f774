// The views whose texts come from the backend, read in French on the real
// backend with the real plugin in the Studio mock and Debian's Blender:
// Read the place's systems, the Doctor's notes of what it did not examine,
// the Test Lab's generated scenarios and a session's step, the team's
// Quality Gate failure, and the 3D Studio's engine status, where a big red
// button is an asset and an inventory screen is refused. None of the
// backend's English phrases is left on the page.
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, SHOTS, cannotRun, freeBridgeRange, invokeCli, openProject, showTab, startSession, write, writeInstallKey, writeServerProject, reloadInFrench, type Session,
} from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

// Without Debian's Blender the engine's status says it is not installed.
const BLENDER = existsSync("/usr/bin/blender");

const why = MOCK
  ? "the stand-in backend has no Studio bridge"
  : cannotRun("open_project_folder", "read_existing_project", "create_feature", "generate_test_plan", "doctor_scan",
    "create_team", "add_team_agent", "add_team_task", "run_team_task", "start_asset_task") || noStudioMock();
if (why) console.warn(`French views flow skipped: ${why}`);

// What the backend writes in English and the page used to show as it came.
const ENGLISH = [
  "It looks like this project already has", "Keeping player progress", "Currency", "Mining", "Pets",
  "known scripts have not been read", "rules that need script source", "No GUI snapshot", "No Asset Bank records", "did not run",
  "the ordinary case", "without anything going wrong", "Buying without enough money", "The server decides",
  "open, use, close", "leaving and rejoining", "A refused purchase", "Spawn into the place", "You are in the world",
  "critical", "No critical features are marked", "first-playable",
  "Quality Gate", "proposal(s)", "path(s)", "outside scope", "inside the task scope", "every lease", "overlapping paths",
  "unresolved static", "not_available", "Luau compile",
  "Blender is licensed", "bundles no Blender", "Cross-platform", "Rendering", "Low-poly, stylized", "Roblox-readable",
  "the job was not started",
];

/** The backend's English phrases the page shows now. */
async function englishLeft(page: Page): Promise<string[]> {
  const text = await page.locator("body").innerText();
  return ENGLISH.filter((phrase) => text.includes(phrase));
}

describe.skipIf(why !== "")("the backend's texts on a page in French", () => {
  let s: Session;
  let base = 0;
  let installKey = "";
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        env.QUORVANE_PREVIEW_ENGINE = "BLENDER_WORKBENCH";
        installKey = writeInstallKey(env);
        const root = join(env.HOME!, "Games", "Coins");
        writeServerProject(root, "Coins");
        for (const name of ["CoinShop", "PetFollow", "DataStoreHandler", "MiningService"])
          write(root, `src/server/${name}.server.luau`, `print("${name}")\n`);
        const project = invokeCli(env, "open_project_folder", { rootPath: root }).project.id;
        for (const input of [
          { name: "Shop", featureType: "economy", affectedUi: ["ShopGui"], playerGoal: "buy a sword" },
          { name: "Sprint", featureType: "movement" },
        ]) invokeCli(env, "generate_test_plan", { featureId: invokeCli(env, "create_feature", { projectId: project, input }).id });
        // A task the demo agent cannot pass the gate with: it proposes nothing inside the task's scope.
        invokeCli(env, "create_team", { projectId: project, name: "Coins team", mode: "team" });
        for (const [name, role] of [["Lead", "lead"], ["Builder", "gameplay"]])
          invokeCli(env, "add_team_agent", { projectId: project, input: { name, providerId: "demo", model: "demo-echo", role } });
        invokeCli(env, "add_team_task", {
          projectId: project, input: { title: "Coin pickup", roleRequired: "gameplay", workspaceScope: ["src/server/**"] },
        });
      },
    });
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("says them in French in each view", async () => {
    const { page } = s;
    await openProject(page, "Coins");
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), "local _ = game", installKey);
    await studio.link(page, "Coins");
    await expect.poll(() => page.locator(".studio-chip").textContent(), { timeout: 60_000 }).toBe("Studio connected");
    await reloadInFrench(page);
    const workspace = page.getByRole("heading", { name: "Coins", exact: true });
    await workspace.or(page.locator(".page.home")).first().waitFor({ timeout: 30_000 });
    if (!(await workspace.isVisible())) await page.locator(".project-open", { hasText: "Coins" }).click();
    await workspace.waitFor();
    await expect.poll(() => page.locator(".studio-chip").textContent(), { timeout: 60_000 }).toBe("Studio connecté");

    // Read the place: the systems the scripts' names give.
    await showTab(page, "Plan");
    await page.getByRole("button", { name: "Lire la place dans Studio" }).click();
    const scan = page.getByTestId("plan-scan");
    await scan.getByText(/^4 scripts\. Ce projet semble déjà avoir : .*Sauvegarde de la progression/).waitFor({ timeout: 30_000 });
    expect(await scan.locator(".badge").allTextContents()).toEqual(
      expect.arrayContaining(["Monnaie", "Sauvegarde de la progression", "Minage", "Animaux de compagnie", "Boutique"]));
    expect(await englishLeft(page)).toEqual([]);

    // The Doctor: what a quick scan did not examine.
    await showTab(page, "Docteur");
    await page.getByRole("button", { name: "Lancer une analyse rapide" }).click();
    const unexamined = page.locator(".banner", { hasText: "Non examiné" });
    await unexamined.getByText(/^Analyse rapide : \d+ règles qui lisent le code des scripts ne se sont pas appliquées\./).waitFor();
    await unexamined.getByText("4 scripts connus sur 4 n'ont pas été lus.").waitFor();
    expect(await englishLeft(page)).toEqual([]);

    // The Test Lab: the planner's scenarios, then a session's first step.
    await showTab(page, "Labo de test");
    await page.getByText("Shop", { exact: true }).first().click();
    await page.getByText("Shop : le cas ordinaire").waitFor();
    await page.getByText("Un joueur peut buy a sword sans que rien ne tourne mal").waitFor();
    await page.getByText("ShopGui : ouvrir, utiliser, fermer").waitFor();
    expect(await englishLeft(page)).toEqual([]);
    await page.getByRole("button", { name: "Tout lancer" }).click();
    // Exact: the page's region says them too, inside the sentence of the session's start.
    await page.getByText("Scénario 1 sur 5", { exact: true }).waitFor();
    await page.getByText("Apparais dans la place", { exact: true }).waitFor();
    expect(await englishLeft(page)).toEqual([]);
    await page.locator(".testlab-session").getByRole("button", { name: "Annuler", exact: true }).click();

    // The team: the Quality Gate's failure, in the task, the agent, the feed and the evidence.
    await showTab(page, "Équipe IA");
    await page.getByRole("button", { name: "Lancer l'équipe" }).click();
    await page.getByRole("tab", { name: /^Travail/ }).click();
    const task = page.locator(".team-dag > li", { hasText: "Coin pickup" });
    // The task says it in a user's words; the gate's evidence names the check.
    await task.locator(".form-error").getByText(/^Quorvane a relevé ceci : elle n'a proposé aucune modification de ses fichiers \(src\/server\/\*\*\)$/)
      .waitFor({ timeout: 60_000 });
    await page.locator(".team-gate").getByText(/^✗ proposition /).waitFor();
    await page.locator(".team-feed").getByText(/Contrôle qualité échoué/).first().waitFor();
    expect(await englishLeft(page)).toEqual([]);
    await page.screenshot({ path: join(SHOTS, "team-gate-french.png"), fullPage: true });

    // The 3D Studio: its engine's status, a big red button taken, an inventory screen refused.
    await showTab(page, "Studio 3D");
    await page.getByTestId("engine-panel")
      .getByText(BLENDER ? /Blender est sous licence GNU GPL/ : "Le moteur 3D de Quorvane n'est pas encore installé.").first().waitFor();
    expect(await englishLeft(page)).toEqual([]);
    const field = page.getByPlaceholder("ex. Crée un dragon low-poly en tissu de chaussette pour mon jeu Roblox");
    const generate = page.getByRole("button", { name: "Générer l'asset 3D" });
    await field.fill("Conçois l'écran d'inventaire avec trois boutons");
    await generate.click();
    await page.locator(".form-error").getByText(/^Cela ne ressemble pas à une demande d'asset 3D\./).waitFor();
    await field.fill("un gros bouton rouge");
    await generate.click();
    await page.locator(".threed-head").getByText("un gros bouton rouge").waitFor({ timeout: 30_000 });
    await page.locator(".threed-head .badge", { hasText: "Roblox multiplateforme" }).waitFor();
    await page.getByText("Low-poly, stylisé, lisible dans Roblox").waitFor();
    await page.getByRole("heading", { name: "Bouton rouge", exact: true }).waitFor();
    expect(await englishLeft(page)).toEqual([]);
    await page.screenshot({ path: join(SHOTS, "threed-french.png"), fullPage: true });
    expect(s.problems).toEqual([]);
  }, 240_000);
});
