// The Blueprint and Notebook tabs end to end on the real backend: an entry
// added from a suggested chip, edited and removed, intent and rules saved;
// a note added, pinned, archived, made a memory and exported through the
// save dialog, answered here by the page's prompt.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, showTab, sessionEnv, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no blueprint or notes"
  : cannotRun("get_blueprint", "update_blueprint_entry", "save_note", "set_note_flags", "export_memory");
if (why) console.warn(`Blueprint and Notebook flows skipped: ${why}`);

let s: Session;
let project = "";

function seed(env: NodeJS.ProcessEnv): void {
  project = invokeCli(env, "create_project", {
    input: { name: "Star Dash", rootPath: join(env.HOME!, "Documents", "Star Dash"), engine: "roblox_studio", target: "mobile" },
  }).id;
}

describe.skipIf(why !== "")("the Blueprint and Notebook tabs on the real backend", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: seed });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("adds, edits and removes a blueprint entry and saves intent and rules", async () => {
    const { page } = s;
    await openProject(page, "Star Dash");
    await showTab(page, "Blueprint");
    await page.getByRole("tab", { name: "Overview (3)" }).waitFor();

    await page.getByRole("tab", { name: "Systems" }).click();
    await page.getByRole("button", { name: "+ Combat" }).click();
    await page.getByLabel("Text").fill("Swords, server-checked hits.");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Swords, server-checked hits.").waitFor();
    expect(await page.getByRole("button", { name: "+ Combat" }).count()).toBe(0);

    await page.getByRole("button", { name: "Edit" }).click();
    expect(await page.getByLabel("Entry").getAttribute("readonly")).not.toBeNull();
    await page.getByLabel("Text").fill("Swords and bows.");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Swords and bows.").waitFor();
    await page.getByRole("button", { name: "Remove" }).click();
    await page.getByText("Systems is empty.").waitFor();

    await page.getByRole("tab", { name: "Intent & Rules" }).click();
    expect(await page.getByLabel("Project Intent").inputValue()).toBe("Mobile-first");
    await page.getByLabel("Project Intent").fill("Mobile-first\nmobile-first\n\nShort sessions");
    await page.getByRole("button", { name: "Save intent" }).click();
    await page.getByLabel("Project Rules").fill("always: Prefer typed Luau.");
    await page.getByRole("button", { name: "Save rules" }).click();
    await expect.poll(() => invokeCli(sessionEnv(s), "get_blueprint", { projectId: project }).rules).toEqual([
      "always: Prefer typed Luau.",
    ]);
    const stored = invokeCli(sessionEnv(s), "get_blueprint", { projectId: project });
    expect(stored.intent).toEqual(["Mobile-first", "Short sessions"]);
    expect(stored.sections.systems).toEqual([]);
    await page.screenshot({ path: join(SHOTS, "blueprint.png") });
  });

  it("adds, pins and archives a note, makes it a memory and exports it", async () => {
    const { page } = s;
    await showTab(page, "Notebook");
    await page.getByRole("button", { name: "New note" }).click();
    await page.getByLabel("Title").fill("Dash cooldown");
    await page.getByRole("textbox", { name: "Note", exact: true }).fill("Half a second feels right on phones.");
    await page.getByLabel("Tags (comma separated)").fill("dash, Mobile");
    await page.getByRole("button", { name: "Save note" }).click();
    await page.getByRole("button", { name: /Dash cooldown/ }).click();
    await page.getByRole("button", { name: "Pin", exact: true }).click();
    await expect.poll(() => page.getByTitle("Pinned").count()).toBe(1);

    await page.getByRole("button", { name: /Dash cooldown/ }).click();
    await page.getByRole("button", { name: "Remember", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Remember" });
    expect(await dialog.getByLabel("Summary").inputValue()).toBe("Half a second feels right on phones.");
    await dialog.getByRole("button", { name: "Save to project memory" }).click();
    await page.getByText("in memory").waitFor();

    await page.getByRole("button", { name: /Dash cooldown/ }).click();
    await page.getByRole("button", { name: "Archive", exact: true }).click();
    await expect.poll(() => page.getByRole("button", { name: /Dash cooldown/ }).count()).toBe(0);
    await page.getByLabel("Show archived").check();
    await page.getByRole("button", { name: /Dash cooldown/ }).waitFor();

    const notes = invokeCli(sessionEnv(s), "list_notes", { projectId: project });
    expect(notes).toHaveLength(1);
    expect(notes[0]).toMatchObject({ pinned: true, archived: true, tags: ["dash", "mobile"] });
    expect(notes[0].links.memoryId).toBeTruthy();

    const destination = join(s.home, "Documents", "star-dash-memory.json");
    page.once("dialog", (d) => void d.accept(destination));
    await page.getByRole("tab", { name: "Memory (1)" }).click();
    await page.getByRole("button", { name: "Export JSON" }).click();
    await expect.poll(() => existsSync(destination)).toBe(true);
    const doc = JSON.parse(readFileSync(destination, "utf8"));
    expect(doc.format).toBe("quorvane-memory/1");
    expect(doc.notes).toHaveLength(1);
    expect(doc.projectMemories).toHaveLength(1);
    expect(doc.projectMemories[0]).toMatchObject({ sourceReference: notes[0].id, title: "Dash cooldown" });
    await page.screenshot({ path: join(SHOTS, "notebook.png") });
  });

  it("keeps the memory tools inside a window of 720 px, and what is typed in Remember through a press beside it", async () => {
    const { page } = s;
    await showTab(page, "Notebook");
    await page.getByRole("tab", { name: /^Memory \(/ }).click();
    await page.setViewportSize({ width: 720, height: 450 });
    const tools = page.locator(".notebook-memory .row").first().locator("button, select");
    await expect.poll(() => tools.count()).toBeGreaterThan(2);
    // Each drawn whole: none past the window's edge, nor cut by the view it is in.
    const cut = await tools.evaluateAll((all) => all.filter((el) => {
      const r = el.getBoundingClientRect();
      const view = el.closest(".ws-view")!.getBoundingClientRect();
      return r.left < Math.max(0, view.left) || r.right > Math.min(innerWidth, view.right) || el.scrollWidth > el.clientWidth + 1;
    }).map((el) => el.textContent));
    expect(cut).toEqual([]);

    await page.getByRole("button", { name: "Remember…" }).click();
    const dialog = page.getByRole("dialog", { name: "Remember" });
    await dialog.getByLabel("Title").fill("Dash feels best at half a second");
    await page.mouse.click(4, 4);
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.getByLabel("Title").inputValue()).toBe("Dash feels best at half a second");
    expect(await dialog.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    // Nothing typed, a press beside it closes it.
    await page.getByRole("button", { name: "Remember…" }).click();
    await dialog.waitFor();
    await page.mouse.click(4, 4);
    await dialog.waitFor({ state: "detached" });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
