// The built-in code sync from the Roblox Studio drawer, against the real
// backend and the real plugin in the Studio mock: a script mapped on its own
// reaches the place, what sync passes over (nodes that are no scripts, a
// script written inside the project file, Wally's versioned package folders
// counted as their project files map them, models beside the scripts, a
// folder its meta file makes a Tool, a folder not installed) is named with
// why it is not there, StarterPlayer's own script folders named by their
// classes get their scripts with no class change named, what is left to Rojo
// serve is said to be made by no one without a Rojo, a script edited in
// Studio and in its file is kept as Studio has it and said once, and a
// library (a model, not a place) is told so without the chip waiting.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  MOCK, cannotRun, freeBridgeRange, invokeCli, invokeInPage, layOutTdKit, openProject, startSession, write, writeInstallKey, type Session,
} from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const why = MOCK ? "the stand-in backend has no Studio bridge" : cannotRun("open_project_folder", "link_studio_to_project") || noStudioMock();
if (why) console.warn(`Code sync flows skipped: ${why}`);

const ports = (base: number) => [0, 1, 2, 3, 4].map((i) => base + i);
/** A folder name without a space, longer than the drawer is wide. */
const LONG = "HeavyRocketLauncherWithScopeAndExtendedMagazineAndAShoulderStrapForCarryingItAround";

/** A session whose backend has the project folder `fill` makes under ~/Games/`name` linked. */
async function session(name: string, fill: (root: string) => void): Promise<{ s: Session; base: number; installKey: string }> {
  const base = await freeBridgeRange();
  let installKey = "";
  const s = await startSession({
    prepare: (env) => {
      env.QUORVANE_BRIDGE_PORT = String(base);
      installKey = writeInstallKey(env);
      const root = join(env.HOME!, "Games", name);
      mkdirSync(root, { recursive: true });
      fill(root);
      expect(invokeCli(env, "open_project_folder", { rootPath: root }).status).toBe("opened");
    },
  });
  return { s, base, installKey };
}

async function openDrawer(page: Page) {
  await page.locator(".studio-chip").click();
  const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
  await drawer.waitFor();
  return drawer;
}

describe.skipIf(why !== "")("code sync of a game with a single mapped file, remotes and Wally packages", () => {
  let s: Session;
  let base = 0;
  let installKey = "";
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    ({ s, base, installKey } = await session("Shop", (root) => {
      write(root, "default.project.json", JSON.stringify({
        name: "Shop",
        tree: {
          $className: "DataModel",
          ReplicatedStorage: {
            $className: "ReplicatedStorage",
            Shared: { $path: "src/replicated/Shared" },
            ModelRegistry: { $path: "src/replicated/Shared/ModelRegistry.luau" },
            Remotes: { $className: "Folder", Buy: { $className: "RemoteEvent" }, Price: { $className: "RemoteFunction" } },
            Packages: { $path: "Packages" },
          },
          ServerStorage: { $className: "ServerStorage", ServerPackages: { $path: "ServerPackages" } },
          ServerScriptService: {
            $className: "ServerScriptService",
            Bootup: { $className: "Script", $properties: { Source: "print('booted')" } },
          },
          StarterPack: { $className: "StarterPack", Sword: { $className: "Tool" } },
          StarterPlayer: {
            $className: "StarterPlayer",
            StarterPlayerScripts: { $className: "StarterPlayerScripts", $path: "src/client" },
            StarterCharacterScripts: { $className: "StarterCharacterScripts", $path: "src/character" },
          },
        },
      }));
      write(root, "src/replicated/Shared/Util.luau", "return 1\n");
      write(root, "src/client/Main.client.luau", "print('client')\n");
      write(root, "src/client/Camera.client.luau", "print('camera')\n");
      write(root, "src/character/Sprint.client.luau", "print('sprint')\n");
      write(root, "src/replicated/Shared/ModelRegistry.luau", "return { crate = 1 }\n");
      write(root, "src/replicated/Shared/init.meta.json", '{"properties":{}}');
      write(root, "src/replicated/Shared/Remotes.model.json", '{"className":"Folder"}');
      write(root, "src/replicated/Shared/Crate.rbxm", "<roblox!");
      // Wally's layout, committed: a link module beside the versioned package folders.
      write(root, "Packages/Blaster.lua", 'return require(script.Parent._Index["owner_blaster@1.2.3"]["blaster"])\n');
      write(root, "Packages/_Index/owner_blaster@1.2.3/blaster/init.lua", "return {}\n");
      write(root, "Packages/_Index/owner_blaster@1.2.3/blaster/Ballistics.lua", "return 1\n");
      write(root, "Packages/_Index/owner_signal@0.4.0/signal/init.luau", "return {}\n");
      // A package built from its own project file, which maps only lib/.
      write(root, "Packages/_Index/owner_signal@0.4.0/signal/default.project.json", '{"name":"signal","tree":{"$path":"lib"}}');
      write(root, "Packages/_Index/owner_signal@0.4.0/signal/lib/init.luau", "return {}\n");
      write(root, "Packages/_Index/owner_signal@0.4.0/signal/lib/Connection.luau", "return {}\n");
      for (const n of ["A", "B", "C"]) write(root, `Packages/_Index/owner_signal@0.4.0/signal/tests/${n}.spec.luau`, "return nil\n");
      // A Tool made of a folder and its meta file, which code sync makes a Folder.
      write(root, "src/replicated/Shared/Launcher/init.meta.json", '{"className":"Tool"}');
      write(root, "src/replicated/Shared/Launcher/Fire.luau", "return 2\n");
      write(root, `src/replicated/Shared/${LONG}/init.meta.json`, '{"className":"Tool"}');
    }));
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("puts the mapped file and the package links in the place and names what it leaves to Rojo", async () => {
    const { page } = s;
    await openProject(page, "Shop");
    studio = await StudioMock.start(ports(base), "local _ = game", installKey);
    await studio.link(page, "Shop");
    await expect.poll(() => page.locator(".studio-chip").textContent(), { timeout: 60_000 }).toBe("Studio connected");
    const registry = 'game:GetService("ReplicatedStorage"):FindFirstChild("ModelRegistry")';
    expect(await studio.value(`${registry} and ${registry}.ClassName`)).toBe("ModuleScript");
    expect(await studio.value(`${registry}.Source`)).toBe("return { crate = 1 }\n");
    expect(await studio.value('game:GetService("ReplicatedStorage"):FindFirstChild("Remotes") == nil')).toBe(true);
    const packages = 'game:GetService("ReplicatedStorage").Packages';
    expect(await studio.value(`${packages}.Blaster.ClassName`)).toBe("ModuleScript");
    expect(await studio.value(`#${packages}._Index:GetChildren()`)).toBe(0);
    expect(await studio.value('game:GetService("ReplicatedStorage").Shared:FindFirstChild("Crate") == nil')).toBe(true);

    const drawer = await openDrawer(page);
    await drawer.getByText("Code in sync").waitFor();
    await drawer.getByText("8 scripts mirrored into Studio. Changes follow by themselves.").waitFor();
    // StarterPlayer's own folders keep their classes and hold the scripts.
    const player = 'game:GetService("StarterPlayer")';
    expect(await studio.value(`#${player}:GetChildren()`)).toBe(2);
    expect(await studio.value(`${player}.StarterPlayerScripts.ClassName`)).toBe("StarterPlayerScripts");
    expect(await studio.value(`${player}.StarterCharacterScripts.ClassName`)).toBe("StarterCharacterScripts");
    expect(await studio.value(`${player}.StarterPlayerScripts.Main.ClassName`)).toBe("LocalScript");
    expect(await studio.value(`${player}.StarterPlayerScripts.Camera.Source`)).toBe("print('camera')\n");
    expect(await studio.value(`${player}.StarterCharacterScripts.Sprint.Source`)).toBe("print('sprint')\n");
    expect(await studio.value('game:GetService("ReplicatedStorage").Shared.Launcher.ClassName')).toBe("Folder");
    const rojoFound = !!(await invokeInPage(page, "rojo_status", { projectId: "" })).executable;
    const lines = drawer.locator(".sync-left-out li");
    // A $path to nothing makes Rojo refuse the project file: said apart, first.
    await expect.poll(() => lines.allTextContents()).toEqual([
      "nothing is at the $path of ServerStorage.ServerPackages (ServerPackages).",
      "names with a dot, which code sync cannot send: ReplicatedStorage.Packages._Index (2 folders, 4 scripts). "
        + "Rojo serve syncs these.",
      "files that Rojo turns into instances, which code sync cannot send: "
        + "ReplicatedStorage.Shared.Crate (src/replicated/Shared/Crate.rbxm), "
        + "ReplicatedStorage.Shared.Remotes (src/replicated/Shared/Remotes.model.json). Rojo serve creates these.",
      `made as Folders, though Rojo makes another class: ReplicatedStorage.Shared.${LONG} (Tool), `
        + "ReplicatedStorage.Shared.Launcher (Tool).",
      "Left out, as they are not scripts: ReplicatedStorage.Remotes (Folder with 1 RemoteEvent, 1 RemoteFunction), "
        + "StarterPack.Sword (Tool). Rojo serve creates these.",
      "scripts written inside the project file, which code sync cannot send: ServerScriptService.Bootup (Script). "
        + "Rojo serve creates these.",
      // What is left to Rojo serve is made by no one where there is no Rojo, and the drawer says so.
      ...(rojoFound ? [] : [
        "Rojo is not on this computer, so nothing makes these in Studio yet. Install it from https://rojo.space, "
          + "or with Aftman, Foreman or Rokit: Quorvane finds it by itself.",
      ]),
    ]);
    // A long name wraps inside the drawer instead of running past its edge.
    const edges = await lines.evaluateAll((items) => items.map((li) => {
      const list = li.closest(".drawer-body")!.getBoundingClientRect();
      return li.getBoundingClientRect().right <= list.right + 0.5 && li.scrollWidth <= li.clientWidth + 1;
    }));
    expect(edges).toEqual(edges.map(() => true));

    // A script edited in Studio, then in its file: sync leaves Studio's text,
    // and the conflict is said once in the page's polite region, not at every poll.
    await page.evaluate(() => {
      const said: string[] = [];
      (window as unknown as { said: string[] }).said = said;
      new MutationObserver((changes) => {
        for (const c of changes)
          for (const n of c.addedNodes) if (n.parentElement?.hasAttribute("data-announcer")) said.push(n.textContent ?? "");
      }).observe(document.body, { subtree: true, childList: true });
    });
    await studio.lua(`${registry}.Source = "return { crate = 2 }\\n"`);
    write(join(s.home, "Games", "Shop"), "src/replicated/Shared/ModelRegistry.luau", "return { crate = 3 }\n");
    await drawer.getByText("A script was edited in Studio").waitFor({ timeout: 60_000 });
    const conflict = "A script was edited in Studio. Not overwritten: ReplicatedStorage.ModelRegistry. "
      + "Keep the Studio text by copying it into the file, or undo the edit in Studio to take the file's.";
    const said = () => page.evaluate(() => (window as unknown as { said: string[] }).said);
    await expect.poll(said, { timeout: 10_000 }).toContain(conflict);
    // Three more polls of the bridge's status say nothing more of it.
    await page.waitForTimeout(10_000);
    expect((await said()).filter((t) => t === conflict)).toHaveLength(1);
    expect(await studio.value(`${registry}.Source`)).toBe("return { crate = 2 }\n");
    expect(await studio.errors()).toBe("");
  }, 180_000);
});

describe.skipIf(why !== "")("code sync of a library", () => {
  let s: Session;
  let base = 0;
  let installKey = "";
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    ({ s, base, installKey } = await session("td-kit", layOutTdKit));
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("says code sync does not apply, and the chip does not wait for it", async () => {
    const { page } = s;
    await openProject(page, "td-kit");
    const chip = page.locator(".studio-chip");
    await expect.poll(() => chip.textContent(), { timeout: 30_000 }).toMatch(/^Connect Studio · \d\/2$/);
    const drawer = await openDrawer(page);
    await drawer.getByText("Code sync does not apply").waitFor();
    await drawer.getByText(
      "This project is a model, not a place, so code sync sends nothing into Studio. Rojo can build it into a model file.",
    ).waitFor();
    expect(await drawer.getByText(/scripts? on the way/).count()).toBe(0);
    await drawer.getByRole("button", { name: "Close" }).click();

    studio = await StudioMock.start(ports(base), "local _ = game", installKey);
    await studio.acceptConnectNotice();
    await expect.poll(() => chip.textContent(), { timeout: 60_000 }).toBe("Studio connected");
    expect(await studio.errors()).toBe("");
  }, 180_000);
});
