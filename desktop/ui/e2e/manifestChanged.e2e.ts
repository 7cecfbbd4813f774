// A teammate's branch pulled into the open project's folder changes its
// manifest, on the real backend with a plugin played over raw HTTP: within
// the bridge's next read the page says that code sync stopped, code sync
// sends the place nothing (no version on a heartbeat, no pull answered), and
// the question that follows offers the three ways, "Keep" naming the file
// git tracks that it rewrites. Kept, the manifest names the project again
// and code sync offers the place its version again.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, cannotRun, freeBridgeRange, invokeCli, openProject, recordSaid, saidSince, startSession, write, writeInstallKey,
  writeServerProject, type Session,
} from "./harness";
import { PluginLink } from "./pluginLink";

const why = MOCK ? "the stand-in backend has no Studio bridge" : cannotRun("open_project_folder", "open_project");
if (why) console.warn(`the manifest changed under an open project skipped: ${why}`);

const git = (root: string, ...args: string[]) =>
  spawnSync("git", ["-C", root, "-c", "user.name=t", "-c", "user.email=t@t", ...args], { encoding: "utf8" });

describe.skipIf(why !== "")("a manifest changed under the open project", () => {
  let s: Session;
  let base = 0;
  let installKey = "";
  let root = "";
  let id = "";
  const link = new PluginLink();
  const manifest = () => join(root, ".zelvador", "project.json");

  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        root = join(env.HOME!, "Games", "Harbour");
        writeServerProject(root, "Harbour");
        write(root, "src/server/Main.server.luau", 'print("harbour")\n');
        const linked = invokeCli(env, "open_project_folder", { rootPath: root });
        expect(linked.status).toBe("opened");
        id = linked.project.id;
        // The game is the team's repository: its manifest is committed with it.
        for (const step of [["init", "-q"], ["add", "-A"], ["commit", "-qm", "init"]]) expect(git(root, ...step).status).toBe(0);
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  }, 120_000);
  afterAll(async () => {
    await s?.stop();
  });

  /** What the place is offered on a heartbeat: the sync version, or null. */
  const offered = async () => (await link.post("/v1/heartbeat", { mode: "edit" })).json?.syncVersion ?? null;

  it("is said within the next read, stops code sync, and Keep names the tracked file it rewrites", async () => {
    const { page } = s;
    await openProject(page, "Harbour");
    const studio = { placeName: "Harbour Place", placeId: 0, gameId: 0, pluginVersion: "0.22.0", projectMarker: id };
    await expect.poll(() => link.pair(base, studio, installKey), { timeout: 30_000 }).toBe(true);
    await expect.poll(offered, { timeout: 30_000 }).not.toBeNull();

    // The pull brings the teammate's branch: the manifest names another project.
    writeFileSync(manifest(), JSON.stringify({ ...JSON.parse(readFileSync(manifest(), "utf8")), id: "6f9619ff-8b86-d011-b42d-00c04fc964ff", name: "Moat" }, null, 2));
    const stopped = `Code sync stopped: ${root} no longer holds the manifest of Harbour, so nothing is sent to Studio until you choose.`;
    await expect.poll(() => saidSince(page), { timeout: 20_000 }).toContain(stopped);
    expect(await offered()).toBeNull();
    const pulled = await link.post("/v1/sync/pull", { have: {} });
    expect(pulled.status).toBe(404);
    expect(JSON.stringify(pulled.json)).not.toContain("source");

    const dialog = page.getByRole("dialog", { name: "This folder holds another project" });
    await dialog.waitFor();
    const text = await dialog.innerText();
    expect(text).toContain(`${root} now holds the manifest of another project, Moat; Harbour's history is kept`);
    expect(text).toContain(
      `${root} stays Harbour's, with its history; its manifest names Harbour again instead of Moat. This rewrites .zelvador/project.json, a file git tracks.`,
    );
    for (const name of ["Keep this folder as Harbour", "Open it as Moat", "Make this folder a project of its own", "Cancel"])
      expect(await dialog.getByRole("button", { name }).count()).toBe(1);

    await dialog.getByRole("button", { name: "Keep this folder as Harbour" }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => saidSince(page)).toContain("Harbour is open; its folder's manifest names it again.");
    expect(JSON.parse(readFileSync(manifest(), "utf8")).id).toBe(id);
    await expect.poll(offered, { timeout: 30_000 }).not.toBeNull();
    expect(s.problems).toEqual([]);
  }, 180_000);
});
