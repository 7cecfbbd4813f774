// Studio without a download, against the real backend and the real plugin in
// the Studio mock: a plugin without this desktop's install key asks for the
// code the Studio drawer shows, or the introduction's Studio step, and pairs
// with it, and with no Rojo and no network "Install" writes the plugin as a
// Roblox XML model whose scripts the mock loads and pairs with.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { MOCK, cannotRun, freeBridgeRange, invokeCli, openProject, startSession, type Session } from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const LUAU = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "luau");
const why = MOCK
  ? "the stand-in backend has no Studio bridge"
  : cannotRun("create_project", "install_quorvane_studio_plugin") || noStudioMock();
if (why) console.warn(`Studio pairing flows skipped: ${why}`);

const carried = async () => {
  const { loaderSource, coreModules } = await import(pathToFileURL(join(LUAU, "harness.mjs")).href);
  const [core, ...modules] = coreModules() as { name: string; source: string }[];
  return { loader: loaderSource() as string, core: core.source, modules };
};

async function session(prepare?: (env: NodeJS.ProcessEnv) => void): Promise<{ s: Session; base: number }> {
  const base = await freeBridgeRange();
  const s = await startSession({
    prepare: (env) => {
      env.QUORVANE_BRIDGE_PORT = String(base);
      prepare?.(env);
      const root = join(env.HOME!, "Documents", "Quorvane", "Lava Run");
      invokeCli(env, "create_project", { input: { name: "Lava Run", rootPath: root, engine: "roblox_studio", target: "pc" } });
    },
  });
  return { s, base };
}

// A place with nothing of the user's in it.
const EMPTY_PLACE = "local _ = game";

const ports = (base: number) => [0, 1, 2, 3, 4].map((i) => base + i);

async function openDrawer(page: Page) {
  await page.locator(".studio-chip").click();
  const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
  await drawer.waitFor();
  return drawer;
}

const connected = (page: Page) => page.locator(".presence-pill", { hasText: "Roblox Studio • Ready" }).waitFor({ timeout: 30_000 });

describe.skipIf(why !== "")("pairing by the drawer's code", () => {
  let s: Session;
  let base = 0;
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    ({ s, base } = await session());
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("shows the code with a copy button, and a plugin without an install key pairs with it", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    const drawer = await openDrawer(page);
    const section = drawer.getByRole("region", { name: "Pairing code" });
    const code = (await section.getByTestId("pairing-code").textContent({ timeout: 20_000 })) ?? "";
    expect(code).toMatch(/^[0-9a-f]{64}$/);
    await expect(section.textContent()).resolves.toContain("a plugin not installed from this computer");
    await section.getByRole("button", { name: "Copy the pairing code" }).click();
    await section.getByText(/^(Pairing code copied\.|Select the code and copy it\.)$/).waitFor();

    studio = await StudioMock.startPlugin(ports(base), EMPTY_PLACE, { ...(await carried()), installKey: null });
    const content = 'mock.widgets.QuorvaneBridge:FindFirstChild("Content")';
    await expect.poll(() => studio!.value(`${content} ~= nil`), { timeout: 20_000 }).toBe(true);
    // Without the key no Accept could ever pair: the widget opens on the code at once.
    await expect.poll(() => studio!.value(`${content}.Status.Text`), { timeout: 20_000 })
      .toBe("Roblox Studio: Quorvane is open: paste the pairing code it shows, then click Connect");
    expect(await studio.value("mock.widgets.QuorvaneBridge.Enabled")).toBe(true);
    const notice = 'game:GetService("CoreGui"):FindFirstChild("QuorvaneConnectNotice")';
    expect(await studio.value(`${notice} ~= nil and ${notice}.Enabled`)).toBe(false);
    await studio.lua(`local code = ...\n${content}.CodeBox.Text = code\n${content}.ConnectButton.Activated:Fire()`, code);
    await connected(page);
    // Paired, the code is no longer offered.
    await expect.poll(() => section.count(), { timeout: 20_000 }).toBe(0);
    expect(await studio.errors()).toBe("");
  }, 120_000);
});

describe.skipIf(why !== "")("pairing by the code during the introduction", () => {
  let s: Session;
  let base = 0;
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    ({ s, base } = await session());
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("shows a plugin without an install key the code it asks for, not the accept hint, and it pairs with it", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.getByRole("heading", { name: "Connect Roblox Studio.", level: 1 }).waitFor();
    await page.getByText("Plugin not installed").waitFor();

    studio = await StudioMock.startPlugin(ports(base), EMPTY_PLACE, { ...(await carried()), installKey: null });
    await page.locator(".plugin-label", { hasText: "Waiting for the pairing code" }).waitFor({ timeout: 30_000 });
    expect(await page.getByText("Accept Quorvane's request in the corner of Studio's 3D view.").count()).toBe(0);
    const section = page.getByRole("region", { name: "Pairing code" });
    const code = (await section.getByTestId("pairing-code").textContent({ timeout: 20_000 })) ?? "";
    expect(code).toMatch(/^[0-9a-f]{64}$/);
    await expect(section.textContent()).resolves.toContain("paste it into the Quorvane Bridge widget in Studio, then click Connect.");

    const content = 'mock.widgets.QuorvaneBridge:FindFirstChild("Content")';
    await expect.poll(() => studio!.value(`${content}.Status.Text`), { timeout: 20_000 })
      .toBe("Roblox Studio: Quorvane is open: paste the pairing code it shows, then click Connect");
    await studio.lua(`local code = ...\n${content}.CodeBox.Text = code\n${content}.ConnectButton.Activated:Fire()`, code);
    await page.locator(".plugin-label", { hasText: /^(Connected|Ready)$/ }).waitFor({ timeout: 30_000 });
    await expect.poll(() => section.count(), { timeout: 20_000 }).toBe(0);
    expect(await studio.errors()).toBe("");
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  }, 120_000);
});

describe.skipIf(why !== "")("installing the plugin with no Rojo and no network", () => {
  let s: Session;
  let base = 0;
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    ({ s, base } = await session((env) => {
      // No rojo on PATH, and every download goes to a port nothing listens on.
      env.PATH = "/usr/bin:/bin";
      for (const name of ["https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"]) env[name] = "http://127.0.0.1:9";
      env.NO_PROXY = "";
      env.no_proxy = "";
    }));
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("writes a model file whose scripts are the carried ones, and Studio pairs with it", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    const drawer = await openDrawer(page);
    await drawer.getByRole("button", { name: "Install", exact: true }).click();
    await drawer.getByText("Restart Roblox Studio to load the plugin.").waitFor({ timeout: 60_000 });

    const file = join(dirname(s.home), "localappdata", "Roblox", "Plugins", "QuorvaneBridge.rbxmx");
    // Read back with the browser's own XML parser.
    type Item = { cls: string | null; name: string | null; source: string | null; children: Item[] };
    const tree = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, "application/xml");
      if (doc.getElementsByTagName("parsererror").length > 0) return null;
      const walk = (item: Element): Item => {
        const props = [...item.children].find((c) => c.tagName === "Properties");
        const value = (tag: string, name: string) =>
          [...(props?.children ?? [])].find((c) => c.tagName === tag && c.getAttribute("name") === name)?.textContent ?? null;
        return {
          cls: item.getAttribute("class"), name: value("string", "Name"), source: value("ProtectedString", "Source"),
          children: [...item.children].filter((c) => c.tagName === "Item").map(walk),
        };
      };
      return [...doc.documentElement.children].filter((c) => c.tagName === "Item").map(walk);
    }, readFileSync(file, "utf8"));
    const want = await carried();
    const installKey = readFileSync(join(s.data, "studio-plugin-key"), "utf8");
    expect(tree).toEqual([{
      cls: "Script", name: "QuorvaneBridge", source: want.loader, children: [
        {
          cls: "ModuleScript", name: "Core", source: want.core,
          children: want.modules.map((m) => ({ cls: "ModuleScript", name: m.name, source: m.source, children: [] })),
        },
        { cls: "ModuleScript", name: "InstallKey", source: `return "${installKey}"\n`, children: [] },
      ],
    }]);
    const [main] = tree!;
    const [core] = main.children;

    // Studio loads the scripts from the file and pairs by itself with the key.
    const modules = core.children.map((m) => ({ name: m.name!, source: m.source! }));
    studio = await StudioMock.startPlugin(ports(base), EMPTY_PLACE, { loader: main.source!, core: core.source!, modules, installKey });
    const notice = 'game:GetService("CoreGui"):FindFirstChild("QuorvaneConnectNotice")';
    await expect.poll(() => studio!.value(`${notice} ~= nil and ${notice}.Enabled`), { timeout: 30_000 }).toBe(true);
    await studio.lua(`${notice}.Card.Accept.Activated:Fire()`);
    await connected(page);
    expect(await studio.errors()).toBe("");
  }, 150_000);
});
