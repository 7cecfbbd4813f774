// Installing the Studio plugin on Linux, where LOCALAPPDATA is not set and
// Studio runs under Wine, against the real backend with no Rojo and no
// network: the plugin goes into the Wine prefix that holds Studio, and where
// none does, into the folder the user chooses in the page's folder dialog;
// the introduction, reloaded, finds the plugin it installed there.
import { mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { MOCK, cannotRun, invokeCli, openProject, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in backend writes no plugin" : cannotRun("create_project", "install_quorvane_studio_plugin");
if (why) console.warn(`Plugin folder flows skipped: ${why}`);

/** A Linux desktop: no LOCALAPPDATA, no Rojo on PATH, and every download going nowhere. */
async function linuxSession(prepare: (home: string) => void): Promise<Session> {
  return startSession({
    prepare: (env) => {
      delete env.LOCALAPPDATA;
      delete env.WINEPREFIX;
      delete env.XDG_DATA_HOME;
      env.PATH = "/usr/bin:/bin";
      for (const name of ["https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"]) env[name] = "http://127.0.0.1:9";
      env.NO_PROXY = "";
      env.no_proxy = "";
      prepare(env.HOME!);
      const root = join(env.HOME!, "Documents", "Quorvane", "Lava Run");
      invokeCli(env, "create_project", { input: { name: "Lava Run", rootPath: root, engine: "roblox_studio", target: "pc" } });
    },
  });
}

async function install(page: Page) {
  await openProject(page, "Lava Run");
  await page.locator(".studio-chip").click();
  const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
  await drawer.getByRole("button", { name: "Install", exact: true }).click();
  return drawer;
}

const mode = (file: string) => statSync(file).mode & 0o777;

/** Studio's Roblox folder in the Wine prefix Vinegar keeps in `home`, made there. */
function studioUnderWine(home: string): string {
  const roblox = join(home, ".local", "share", "vinegar", "prefixes", "studio", "drive_c", "users", "steamuser", "AppData", "Local", "Roblox");
  mkdirSync(roblox, { recursive: true });
  return roblox;
}

describe.skipIf(why !== "")("the plugin under Wine", () => {
  let s: Session;
  let roblox = "";
  beforeAll(async () => {
    s = await linuxSession((home) => {
      roblox = studioUnderWine(home);
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("goes into the Plugins folder of the prefix that holds Studio", async () => {
    const drawer = await install(s.page);
    await drawer.getByText("Restart Roblox Studio to load the plugin.").waitFor({ timeout: 60_000 });
    expect(mode(join(roblox, "Plugins", "QuorvaneBridge.rbxmx"))).toBe(0o600);
    expect(mode(join(roblox, "Plugins"))).toBe(0o700);
    expect(await s.page.getByRole("dialog", { name: /plugins folder/ }).count()).toBe(0);
  }, 120_000);
});

describe.skipIf(why !== "")("the plugin with no Studio folder found", () => {
  let s: Session;
  let chosen = "";
  beforeAll(async () => {
    s = await linuxSession((home) => {
      chosen = join(home, "Studio plugins");
      mkdirSync(chosen, { recursive: true });
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("asks for the folder and installs where the user says", async () => {
    const drawer = await install(s.page);
    const chooser = s.page.getByRole("dialog", { name: "Choose Roblox Studio's plugins folder (Plugins, under drive_c/users/…/AppData/Local/Roblox in the Wine prefix Studio runs in)" });
    await chooser.getByRole("button", { name: "Studio plugins", exact: true }).click();
    await chooser.locator(".folder-path", { hasText: /\/Studio plugins$/ }).waitFor();
    await chooser.getByRole("button", { name: "Choose this folder" }).click();
    await drawer.getByText("Restart Roblox Studio to load the plugin.").waitFor({ timeout: 60_000 });
    expect(mode(join(chosen, "QuorvaneBridge.rbxmx"))).toBe(0o600);
    // The choice is kept: the drawer counts the plugin as installed from now on.
    await expect.poll(() => drawer.getByText("Install the Studio plugin").count(), { timeout: 20_000 }).toBe(0);
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  }, 120_000);
});

describe.skipIf(why !== "")("the introduction's Studio step after a reload", () => {
  let s: Session;
  let roblox = "";
  beforeAll(async () => {
    s = await linuxSession((home) => {
      roblox = studioUnderWine(home);
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("reads the installed plugin from Studio's folder, not from the page's memory", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.getByText("Plugin not installed").waitFor();
    await page.getByRole("button", { name: "Install the plugin in Roblox Studio" }).click();
    await page.getByText("Roblox Studio is not connected yet").waitFor({ timeout: 60_000 });
    expect(mode(join(roblox, "Plugins", "QuorvaneBridge.rbxmx"))).toBe(0o600);

    // The reload clears what the page knew; the plugin is still in Studio's folder.
    await page.reload();
    await page.getByRole("heading", { name: "Connect Roblox Studio.", level: 1 }).waitFor();
    await page.getByText("Roblox Studio is not connected yet").waitFor({ timeout: 20_000 });
    expect(await page.getByText("Plugin not installed").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Install the plugin in Roblox Studio" }).count()).toBe(0);
  }, 120_000);
});
