// Every place that opens a project, against the real backend and clicked
// with a real mouse (a press at the control's centre, where the window draws
// it): a Home card, "Link existing", the project switcher and the Studio
// banner (a plugin played over raw HTTP has the place of a project open).
// Where the folder now holds another project's manifest, the question is
// drawn whole inside the window, over the header that asked it, with the
// switcher closed behind it, and each answer takes a click. A project whose
// folder was moved is not opened from the banner: its folder is found again
// through the chooser, by its manifest.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, cannotRun, clickByMouse, freeBridgeRange, invokeCli, openProject, reachHome, sessionEnv, settleKeyPrompt, startSession, writeInstallKey,
  type Session,
} from "./harness";
import { PluginLink } from "./pluginLink";

const why = MOCK ? "the stand-in backend keeps no project folders" : cannotRun("create_project", "open_project", "open_project_folder", "studio_detection");
if (why) console.warn(`the project openings skipped: ${why}`);

const ALIEN = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

/** A plugin in a Studio whose place the project `marker` stamped: pairs under the install key and beats. */
class PlacePlugin {
  private readonly link = new PluginLink();
  private running = true;
  private readonly loop: Promise<void>;
  constructor(base: number, installKey: string, marker: string) {
    const studio = { placeName: "Harbour Place", placeId: 0, gameId: 0, pluginVersion: "0.22.0", projectMarker: marker };
    this.loop = (async () => {
      while (this.running) {
        if (!this.link.session) await this.link.pair(base, studio, installKey);
        else if ((await this.link.post("/v1/heartbeat", { mode: "edit" })).status !== 200) this.link.session = "";
        await new Promise((r) => setTimeout(r, 1000));
      }
    })();
  }
  async stop(): Promise<void> {
    this.running = false;
    await this.loop;
  }
}

/** Where the element lies past the window, or "". */
const pastWindow = (target: Locator) =>
  target.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    return inside ? "" : `${Math.round(r.left)}..${Math.round(r.right)} x ${Math.round(r.top)}..${Math.round(r.bottom)} in ${innerWidth} x ${innerHeight}`;
  });

describe.skipIf(why !== "")("every place that opens a project", () => {
  let s: Session;
  let base = 0;
  let installKey = "";
  let documents = "";
  const ids: Record<string, string> = {};
  let plugin: PlacePlugin | null = null;

  const manifest = (name: string) => join(documents, name, ".zelvador", "project.json");
  /** The folder of `name` now holds another project's manifest, as a branch switch leaves it. */
  const holdAnother = (name: string) => writeFileSync(manifest(name), readFileSync(manifest(name), "utf8").replace(ids[name], ALIEN));
  const question = () => s.page.getByRole("dialog", { name: "This folder holds another project" });

  /** The question is whole in the window and takes a click on "Keep this folder as {name}", after which the project opens. */
  async function keepByMouse(name: string): Promise<void> {
    const { page } = s;
    const dialog = question();
    await dialog.waitFor();
    expect(await pastWindow(dialog)).toBe("");
    for (const button of await dialog.getByRole("button").all()) expect(await pastWindow(button)).toBe("");
    await clickByMouse(page, dialog.getByRole("button", { name: `Keep this folder as ${name}` }));
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("heading", { name }).waitFor();
    await settleKeyPrompt(page);
    expect(readFileSync(manifest(name), "utf8")).toContain(ids[name]);
  }

  const goHome = async () => {
    if (await s.page.locator(".page.home").isVisible()) return;
    await clickByMouse(s.page, s.page.getByRole("button", { name: "Home", exact: true }));
    await s.page.locator(".page.home").waitFor();
  };

  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        documents = join(env.HOME!, "Documents");
        for (const name of ["Harbour", "Lighthouse", "Tide"]) {
          ids[name] = invokeCli(env, "create_project", {
            input: { name, rootPath: join(documents, name), engine: "roblox_studio", target: "pc" },
          }).id;
        }
      },
    });
    await reachHome(s.page);
  }, 120_000);
  afterAll(async () => {
    await plugin?.stop();
    await s?.stop();
  });

  it("asks over the whole window from a Home card, Link existing, the switcher and the Studio banner, each answered by a click", async () => {
    const { page } = s;
    await page.setViewportSize({ width: 1440, height: 900 });

    // A Home card.
    holdAnother("Lighthouse");
    await clickByMouse(page, page.locator(".project-open", { hasText: "Lighthouse" }));
    await keepByMouse("Lighthouse");
    await goHome();

    // "Link existing", choosing the folder in the page's own chooser.
    holdAnother("Lighthouse");
    await clickByMouse(page, page.getByRole("button", { name: "Link existing" }));
    const chooser = page.getByRole("dialog", { name: "Link an existing project folder" });
    const field = chooser.getByRole("textbox", { name: "Go to a folder" });
    await field.fill(join(documents, "Lighthouse"));
    await field.press("Enter");
    await chooser.locator(".folder-path", { hasText: join(documents, "Lighthouse") }).waitFor();
    await clickByMouse(page, chooser.getByRole("button", { name: "Choose this folder" }));
    await keepByMouse("Lighthouse");

    // The project switcher in the workspace's header: closed behind the question.
    await goHome();
    await openProject(page, "Harbour");
    holdAnother("Lighthouse");
    await clickByMouse(page, page.locator(".switcher-button"));
    await clickByMouse(page, page.getByRole("menuitem", { name: /^Lighthouse/ }));
    await question().waitFor();
    expect(await page.getByRole("menu").count()).toBe(0);
    expect(await page.locator(".ws-header").evaluate((el) => el.closest("[inert]") !== null)).toBe(true);
    await keepByMouse("Lighthouse");

    // The Studio banner, while Studio has Lighthouse's place open and Harbour is shown.
    await goHome();
    await openProject(page, "Harbour");
    plugin = new PlacePlugin(base, installKey, ids.Lighthouse);
    const banner = page.getByRole("region", { name: "Roblox Studio" });
    const open = banner.getByRole("button", { name: "Open Lighthouse" });
    await open.waitFor({ timeout: 60_000 });
    holdAnother("Lighthouse");
    await clickByMouse(page, open);
    await keepByMouse("Lighthouse");
    expect(s.problems).toEqual([]);
  }, 240_000);

  it("finds the folder of a moved project from the Studio banner, and never opens it where it was", async () => {
    const { page } = s;
    await plugin?.stop();
    await goHome();
    const moved = join(documents, "Moved", "Tide");
    mkdirSync(join(documents, "Moved"));
    renameSync(join(documents, "Tide"), moved);
    // The folder moves away: Home's card is disabled and marked.
    await page.reload();
    const card = page.locator(".project-card", { hasText: "Tide" });
    await card.getByText("folder missing").waitFor();
    expect(await card.locator(".project-open").isDisabled()).toBe(true);

    plugin = new PlacePlugin(base, installKey, ids.Tide);
    const banner = page.getByRole("region", { name: "Roblox Studio" });
    const find = banner.getByRole("button", { name: "Find Tide's folder" });
    await find.waitFor({ timeout: 60_000 });
    expect(await banner.getByRole("button", { name: "Open Tide" }).count()).toBe(0);

    await clickByMouse(page, find);
    const chooser = page.getByRole("dialog", { name: "Find Tide's folder" });
    const field = chooser.getByRole("textbox", { name: "Go to a folder" });
    await field.fill(moved);
    await field.press("Enter");
    await chooser.locator(".folder-path", { hasText: moved }).waitFor();
    await clickByMouse(page, chooser.getByRole("button", { name: "Choose this folder" }));
    await page.getByRole("heading", { name: "Tide" }).waitFor({ timeout: 30_000 });
    await settleKeyPrompt(page);
    const listed = invokeCli(sessionEnv(s), "list_recent_projects", {});
    expect(listed.find((p: { id: string }) => p.id === ids.Tide)).toMatchObject({ rootPath: moved, available: true });
    expect(s.problems).toEqual([]);
  }, 180_000);
});
