// A copy of a linked game (`cp -a`, as a second checkout is made) linked
// again by mouse, on the real backend: the conflict says that a folder is
// one project and what each choice does to each folder, and "Make this
// folder a project of its own" leaves both folders listed and available,
// each with its own history: the copy under a new id of its own, the first
// game untouched. Once the copy's folder holds another project's manifest,
// its card says so by that project's name, and after that project opens
// there the copy's is kept aside, said by what its folder holds, not missing.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeInPage, layOutTdKit, reachHome, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in backend keeps no projects" : cannotRun("open_project_folder", "save_memory", "list_memories");
if (why) console.warn(`folder copy flow skipped: ${why}`);

const projectCard = (page: Page, name: string) =>
  page.locator(".project-card").filter({ has: page.locator(".project-name", { hasText: new RegExp(`^${name}$`) }) });
const manifestId = (folder: string) => JSON.parse(readFileSync(join(folder, ".zelvador", "project.json"), "utf8")).id as string;

describe.skipIf(why !== "")("a copy of a linked game", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession();
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("is made a project of its own from the conflict, clicked by mouse, and both folders stay projects", async () => {
    const { page } = s;
    await reachHome(page);
    const main = join(s.home, "games", "td-kit");
    const copy = join(s.home, "games", "td-kit-copy");
    layOutTdKit(main);
    const linked = await invokeInPage(page, "open_project_folder", { rootPath: main });
    expect(linked.status).toBe("opened");
    const first = linked.project;
    await invokeInPage(page, "save_memory", {
      input: { scope: "project", projectId: first.id, category: "decision", title: "Towers stay server-side", summary: "Kept in ServerScriptService." },
    });
    expect(spawnSync("cp", ["-a", main, copy]).status).toBe(0);
    await page.reload();
    await projectCard(page, first.name).waitFor();

    await page.getByRole("button", { name: "Link existing" }).click();
    const chooser = page.getByRole("dialog", { name: "Link an existing project folder" });
    for (const folder of ["games", "td-kit-copy"]) {
      await chooser.getByRole("button", { name: folder, exact: true }).click();
      await chooser.locator(".folder-path", { hasText: new RegExp(`/${folder}$`) }).waitFor();
    }
    await chooser.getByRole("button", { name: "Choose this folder" }).click();

    const dialog = page.getByRole("dialog", { name: `${first.name} is registered at another folder` });
    await dialog.waitFor();
    const text = await dialog.innerText();
    expect(text).toContain(`${copy} holds the manifest of ${first.name}, registered at ${first.rootPath}; nothing moves until you choose`);
    expect(text).toContain("In Quorvane a folder is one project.");
    expect(text).toContain(`${copy} becomes a new project, td-kit-copy, whose history starts empty; ${first.name} stays at ${first.rootPath}, unchanged.`);
    expect(text).toContain(`${first.name} moves to ${copy} with its history, and ${first.rootPath} is no longer listed.`);
    await page.screenshot({ path: join(SHOTS, "folder-copy-conflict.png") });
    await dialog.getByRole("button", { name: "Make this folder a project of its own" }).click();
    await page.getByRole("heading", { name: "td-kit-copy" }).waitFor();

    // Two projects, each its own folder's, each with its own history.
    const listed = (await invokeInPage(page, "list_recent_projects", {})) as { id: string; name: string; rootPath: string; available: boolean }[];
    expect(listed.map((p) => [p.name, p.rootPath, p.available]).sort()).toEqual([
      ["td-kit-copy", copy, true],
      [first.name, first.rootPath, true],
    ].sort());
    const own = listed.find((p) => p.rootPath === copy)!;
    expect(own.id).not.toBe(first.id);
    expect([manifestId(main), manifestId(copy)]).toEqual([first.id, own.id]);
    const titles = async (id: string) =>
      ((await invokeInPage(page, "list_memories", { projectId: id })) as { title: string }[]).map((m) => m.title);
    expect(await titles(first.id)).toEqual(["Towers stay server-side"]);
    expect(await titles(own.id)).toEqual([]);

    // Home lists both, neither marked, and each opens by a click.
    await page.getByRole("button", { name: "Home" }).click();
    await page.locator(".page.home").waitFor();
    for (const name of [first.name, "td-kit-copy"]) {
      const card = projectCard(page, name);
      await expect(card.locator(".badge-warning").count()).resolves.toBe(0);
      await card.locator(".project-open").click();
      await page.getByRole("heading", { name }).waitFor();
      await page.getByRole("button", { name: "Home" }).click();
      await page.locator(".page.home").waitFor();
    }
  }, 180_000);

  it("marks the copy's card once its folder holds another project's manifest, and keeps it aside by name when that project opens there", async () => {
    const { page } = s;
    const copy = join(s.home, "games", "td-kit-copy");
    const file = join(copy, ".zelvador", "project.json");
    const alien = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    // A branch switch in the copy leaves the manifest of a project Quorvane does not know.
    writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, "utf8")), id: alien, name: "Harbour" }, null, 2));
    await page.reload();
    const card = projectCard(page, "td-kit-copy");
    await card.locator(".project-mark", { hasText: "folder now holds Harbour" }).waitFor();
    expect(await card.locator(".project-open").isDisabled()).toBe(false);

    await card.locator(".project-open").click();
    const dialog = page.getByRole("dialog", { name: "This folder holds another project" });
    await dialog.getByText(`${copy} now holds the manifest of another project, Harbour; td-kit-copy's history is kept`).waitFor();
    await dialog.getByRole("button", { name: "Open it as Harbour" }).click();
    await page.getByRole("heading", { name: "Harbour" }).waitFor();
    await page.getByRole("button", { name: "Home" }).click();
    await page.locator(".page.home").waitFor();

    // The copy's project is kept aside, said by what its folder holds now, never as missing.
    const kept = projectCard(page, "td-kit-copy");
    await kept.locator(".project-mark", { hasText: `kept aside: ${copy} now holds Harbour` }).waitFor();
    expect(await kept.locator(".project-open").isDisabled()).toBe(true);
    expect(await projectCard(page, "Harbour").locator(".project-mark").count()).toBe(0);
    const home = await page.locator(".page.home").innerText();
    expect(home).not.toContain("folder missing");
    expect(home).not.toContain(alien);
  }, 180_000);

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
