// The Systems and Foundation tabs in Chromium against the real backend on a
// fresh data folder. The library is seeded through the commands, with one
// system marked proven in the database (a save never makes one proven); the
// Foundation's game comes from the planner itself, and its place from the
// real plugin sources in the Studio mock.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, SHOTS, cannotRun, dataDir, freeBridgeRange, invokeCli, invokeInPage, noPythonSqlite, openProject, showTab, startSession,
  writeInstallKey, type Session,
} from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const why = MOCK
  ? "the stand-in backend keeps no system library"
  : cannotRun("save_reusable_system", "system_library", "bootstrap_plan", "override_bootstrap") ||
    noPythonSqlite("mark a system proven") || noStudioMock();
if (why) console.warn(`System library pages skipped: ${why}`);

const now = "2025-06-01T08:00:00.000Z";
function system(id: string, name: string, systemType: string, patch: Record<string, unknown> = {}) {
  return {
    id, name, description: `${name} as it was built`, engine: "roblox_studio", systemType, sourceProjectId: null,
    sourceFeatureId: null, version: 1, forkedFrom: null, status: "draft", tags: [], capabilities: ["server_authoritative"],
    dependencies: [], contracts: [], requiredAssets: [], requiredRemotes: [],
    recipe: {
      responsibilities: [`Owns the ${name.toLowerCase()}`], authority: "Server", required: [], optional: [],
      integrationPoints: [], configuration: [], knownLimitations: [], performanceNotes: [], uiRequirements: [],
      supportedTargets: [],
    },
    templates: [], validation: { items: [] }, favorite: false, supersededBy: null, createdAt: now, updatedAt: now,
    lastUsedAt: null, usageCount: 0, ...patch,
  };
}

/** Marks the stored system proven, as passing its scenarios in a project would. */
function prove(env: NodeJS.ProcessEnv, id: string): void {
  const script = [
    "import sqlite3, sys",
    "db = sqlite3.connect(sys.argv[1])",
    "db.execute(\"UPDATE reusable_systems SET status = '\\\"validated\\\"', data = json_set(data, '$.status', 'validated') WHERE id = ?\", (sys.argv[2],))",
    "db.commit()",
  ].join("\n");
  const r = spawnSync("python3", ["-c", script, join(dataDir(env), "zelvador.db"), id], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`proving failed: ${r.stderr}`);
}

function seedLibrary(env: NodeJS.ProcessEnv): void {
  invokeCli(env, "save_reusable_system", {
    system: system("bag", "Bag", "inventory", {
      validation: { items: [{ title: "Picks up", expected: "it is held", critical: true }] },
    }),
  });
  invokeCli(env, "save_reusable_system", {
    system: system("vault", "Vault", "saving", {
      contracts: ["VaultRemote"], requiredAssets: ["Gold coin"],
      templates: [{
        id: "t1", language: "luau", role: "VaultService", content: "return {}", parameters: [], requiredContracts: [],
        knownDependencies: [], validationState: "draft",
      }],
    }),
  });
  prove(env, "bag");
}

/** Opens the project from wherever the page is: its workspace, another one's, or home. */
async function openAnywhere(page: Page, project: string): Promise<void> {
  const home = page.locator(".page.home");
  const button = page.getByRole("button", { name: /^(Home|Accueil)$/ }).first();
  await home.or(button).first().waitFor();
  if (!(await home.isVisible())) {
    await button.click();
    await home.waitFor();
  }
  await openProject(page, project);
}

async function french(page: Page, project: string): Promise<void> {
  await page.evaluate(() => localStorage.setItem("quorvane.ui.lang", "fr"));
  await page.reload();
  await page.locator('html[lang="fr"]').waitFor();
  await openAnywhere(page, project);
}

describe.skipIf(why !== "")("the Systems tab", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        invokeCli(env, "create_project", {
          input: { name: "Shelf", rootPath: `${env.HOME}/Documents/Quorvane/Shelf`, engine: "roblox_studio", target: "pc" },
        });
        seedLibrary(env);
      },
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("searches, filters, favourites, opens, forks and deprecates systems, and speaks French", async () => {
    const { page } = s;
    await openProject(page, "Shelf");
    await showTab(page, "Systems");
    const grid = page.getByTestId("library-grid");
    const cards = () => grid.locator("[data-testid^=system-card-]");
    await page.getByText("2 systems you have built, 1 validated. Stored on this machine only.").waitFor();
    await expect.poll(() => cards().count()).toBe(2);

    await page.getByTestId("library-search").fill("vau");
    await expect.poll(() => cards().count()).toBe(1);
    await page.getByTestId("system-card-vault").waitFor();
    await page.getByTestId("clear-filters").click();
    await expect.poll(() => cards().count()).toBe(2);
    await page.getByTestId("library-search").fill("nothing like it");
    await page.getByText("Nothing matches that.").waitFor();
    await page.getByRole("button", { name: "Clear search" }).click();

    await page.getByTestId("filter-validated").click();
    await expect.poll(() => cards().count()).toBe(1);
    await page.getByTestId("system-card-bag").getByText("Validated").waitFor();
    await page.getByTestId("filter-validated").click();

    // A category alone is no filter: no Clear button; its chip counts stay.
    await page.getByTestId("category-Data").click();
    await expect.poll(() => cards().count()).toBe(1);
    expect(await page.getByTestId("clear-filters").count()).toBe(0);
    expect(await page.getByTestId("category-Gameplay").textContent()).toBe("Gameplay 1");
    await page.getByTestId("category-all").click();
    await expect.poll(() => cards().count()).toBe(2);

    // Favourites come first once the star is on.
    await page.getByRole("button", { name: "Favourite Vault" }).click();
    await page.getByRole("button", { name: "Unfavourite Vault" }).waitFor();
    await expect.poll(() => cards().first().getAttribute("data-testid")).toBe("system-card-vault");
    await page.getByTestId("filter-favorites").click();
    await expect.poll(() => cards().count()).toBe(1);
    await page.getByTestId("filter-favorites").click();

    await page.getByTestId("system-card-vault").getByRole("button", { name: "Vault", exact: true }).click();
    const detail = page.getByTestId("system-detail");
    await detail.getByRole("heading", { name: "Vault" }).waitFor();
    await detail.getByTestId("withheld-templates").getByText(/^VaultService \(t1\) — not validated where it came from/).waitFor();
    await detail.getByTestId("asset-gaps").getByText("Gold coin").waitFor();
    await detail.getByText("Contracts: VaultRemote").waitFor();
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "systems-detail.png") });

    await detail.getByTestId("fork-system").click();
    await detail.getByRole("heading", { name: "Vault (variant)" }).waitFor();
    await detail.getByText("Forked from another system. It starts unproven on its own.").waitFor();
    await expect.poll(() => cards().count()).toBe(3);

    await page.getByTestId("system-card-bag").getByRole("button", { name: "Bag", exact: true }).click();
    await detail.getByText("How it gets checked here").waitFor();
    await detail.getByTestId("deprecate-system").click();
    await detail.getByText("Deprecated", { exact: true }).waitFor();
    expect(await detail.getByTestId("deprecate-system").count()).toBe(0);
    await detail.getByRole("button", { name: "Close" }).click();
    expect(await detail.count()).toBe(0);

    await french(page, "Shelf");
    await showTab(page, "Systèmes");
    await page.getByRole("heading", { name: "Bibliothèque de systèmes" }).waitFor();
    await page.getByText("3 systèmes que tu as construits, 0 validés. Stockés uniquement sur cet ordinateur.").waitFor();
    await page.getByTestId("filter-validated").getByText("Validés seulement").waitFor();
    await page.getByRole("button", { name: "Retirer Vault des favoris" }).waitFor();
    await page.getByTestId("system-card-bag").getByText("Obsolète").waitFor();
    await page.getByTestId("system-card-bag").getByText("INVENTAIRE").waitFor();
    expect(s.problems).toEqual([]);
  }, 180_000);
});

describe.skipIf(why !== "")("the Foundation tab", () => {
  let s: Session;
  let studio: StudioMock | null = null;
  let installKey = "";
  let base = 0;

  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        for (const name of ["Dungeon", "Blank"]) {
          invokeCli(env, "create_project", {
            input: { name, rootPath: `${env.HOME}/Documents/Quorvane/${name}`, engine: "roblox_studio", target: "pc" },
          });
        }
        const dungeon = invokeCli(env, "list_recent_projects", {}).find((p: any) => p.name === "Dungeon");
        const { intent } = invokeCli(env, "preview_game_idea", {
          idea: "An rpg where you collect loot, fill your inventory and equip gear to fight monsters",
          targetPlatform: "pc", mode: "quick",
        });
        invokeCli(env, "generate_game_plan", { projectId: dungeon.id, intent });
        seedLibrary(env);
      },
    });
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("says a project has no plan yet instead of showing the error", async () => {
    await openProject(s.page, "Blank");
    await showTab(s.page, "Foundation");
    await s.page.getByTestId("foundation-empty").getByText("No game plan yet").waitFor();
    await s.page.getByText("A foundation is built from the plan. Describe the game first and this fills itself in.").waitFor();
  }, 120_000);

  it("counts the decisions, reads the place, changes one and speaks French", async () => {
    const { page } = s;
    await openAnywhere(page, "Dungeon");
    // Studio opens this project's place, already holding a server script and a screen.
    const place = `
      local main = Instance.new("Script")
      main.Name = "Main"
      main.Parent = game:GetService("ServerScriptService")
      local menu = Instance.new("LocalScript")
      menu.Name = "Menu"
      menu.Parent = game:GetService("StarterGui")
    `;
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), place, installKey);
    await studio.link(page, "Dungeon");

    await showTab(page, "Foundation");
    const shape = page.getByTestId("project-shape");
    await expect
      .poll(async () => {
        await invokeInPage(page, "request_studio_hierarchy", {}).catch(() => {});
        await page.getByRole("button", { name: "Refresh" }).click();
        await page.getByTestId("foundation-headline").waitFor();
        return shape.getByText("This place is already organised. Nothing to move.").isVisible();
      }, { timeout: 60_000, interval: 1_000 })
      .toBe(true);
    await shape.getByText("RPG foundation").waitFor();
    await page.getByTestId("foundation-headline").getByText("1 system(s) from your library, 2 to build.").waitFor();
    const counter = (key: string) => page.getByTestId(`counter-${key}`).locator("strong").textContent();
    expect(await counter("reused")).toBe("1");
    expect(await counter("created")).toBe("2");

    // The drawer of the reused inventory asks for no adaptation plan and tells where it came from.
    await page.getByTestId("map-tile-inventory").click();
    const drawer = page.getByTestId("foundation-drawer");
    await drawer.getByText("From your library").waitFor();
    await drawer.getByText("Bag v1").waitFor();
    await drawer.getByText("Compatibility").waitFor();
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "foundation-drawer.png") });
    await drawer.getByRole("button", { name: "Close" }).click();

    await page.getByTestId("toggle-systems").click();
    const row = page.getByTestId("foundation-row-inventory");
    await row.getByText(/^Bag is validated, server-authoritative like this project, supports pc\. Nothing conflicts\.$/).waitFor();
    await page.getByTestId("build-fresh-inventory").click();
    await row.getByText("your choice").waitFor();
    await row.getByText("You chose to build this rather than reuse.").waitFor();
    expect(await counter("reused")).toBe("0");
    expect(await counter("created")).toBe("3");
    await page.getByTestId("foundation-headline")
      .getByText("Nothing in your library fits this game yet — 3 system(s) to build.").waitFor();

    // Nothing is kept: a refresh brings the recommendation back.
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByTestId("foundation-headline").getByText("1 system(s) from your library, 2 to build.").waitFor();
    await page.getByTestId("map-tile-combat").click();
    await drawer.getByTestId("drawer-later").click();
    await page.getByTestId("map-tile-combat").getByText("LATER").waitFor();

    // Accepting hands over to building in the agent chat.
    await page.getByTestId("use-recommended").click();
    await page.getByTestId("use-recommended").waitFor({ state: "detached" });

    await french(page, "Dungeon");
    await showTab(page, "Fondations");
    await page.getByRole("heading", { name: "Construisons tes fondations" }).waitFor();
    await page.getByTestId("counter-reused").getByText("prêts à réutiliser").waitFor();
    await page.getByTestId("map-tile-inventory").getByText("PRÊT").waitFor();
    await page.getByText("Structure du projet").waitFor();
    expect(await studio.errors()).toBe("");
    expect(s.problems).toEqual([]);
  }, 240_000);
});
