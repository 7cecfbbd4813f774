// The Review tab against the real backend: a project opened in the app with
// one proposed change set, its diff, Approve & Apply writing the files, and
// Undo putting them back byte for byte; and an applied change rolled back
// from its row, the question asked in the page.
import { spawnSync } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, SHOTS, cannotRun, dataDir, invokeCli, invokeInPage, noPythonSqlite, openProject, showTab, startSession, type Session,
} from "./harness";
const OLD_SHOP = "local price = 10\r\nreturn price\r\n";
const NEW_SHOP = "local price = 25\r\nreturn price\r\n";

const why = MOCK ? "the stand-in backend keeps no change sets" : cannotRun("create_project", "list_changesets", "apply_changeset", "undo_last_change") || noPythonSqlite("seed the change set");
if (why) console.warn(`review flow skipped: ${why}`);

let s: Session;

/** Waits for a line of the workspace's activity log (the bottom panel of the full view). */
async function logLine(page: Page, text: string): Promise<void> {
  if ((await page.locator(".bottom-panel").count()) === 0) await page.getByRole("button", { name: /Simple/ }).click();
  const logs = page.locator(".bottom-panel").getByRole("tab", { name: "Logs" });
  if ((await logs.getAttribute("aria-selected")) !== "true") await logs.click();
  await page.locator(".log-line", { hasText: text }).first().waitFor();
}
let root = "";
let projectId = "";
const sha256 = (text: string) => createHash("sha256").update(text).digest("hex");

// A demo run proposes only a new file; this fixture also modifies one and
// carries a refused path, so its row is written the way the store writes it, before the backend starts.
function seed(env: NodeJS.ProcessEnv): string {
  root = join(env.HOME!, "Obby");
  const project = invokeCli(env, "create_project", {
    input: { name: "Obby", rootPath: root, engine: "roblox_studio", target: "pc" },
  });
  projectId = project.id;
  mkdirSync(join(root, "src"), { recursive: true });
  writeFileSync(join(root, "src", "shop.lua"), OLD_SHOP);
  const id = randomUUID();
  const createdAt = new Date().toISOString();
  const changeset = {
    id, projectId, taskId: randomUUID(), status: "proposed", summary: "Raise the shop price (2 files)",
    changes: [
      { kind: "modify", path: "src/shop.lua", oldContent: OLD_SHOP, oldHash: sha256(OLD_SHOP), newContent: NEW_SHOP, reason: "the price was too low" },
      { kind: "create", path: "src/coins.lua", oldContent: null, oldHash: null, newContent: "return 0\n", reason: null },
    ],
    problems: [{ severity: "error", path: "assets/outside.lua", message: "Rejected: outside the agent's write scope." }],
    agent: { id: "agent-1", name: "Builder", mode: "plan" }, providerId: "demo", model: "demo-1", createdAt,
    decidedAt: null, appliedAt: null, revertedAt: null, snapshotId: null, teamId: null, teamTaskId: null,
    uiChanges: [], studioChanges: [],
  };
  const insert = [
    "import json, sqlite3, sys",
    "cs = json.loads(sys.stdin.read())",
    "db = sqlite3.connect(sys.argv[1])",
    "db.execute('INSERT INTO changesets (id, project_id, task_id, status, created_at, applied_at, data) VALUES (?, ?, ?, ?, ?, NULL, ?)',",
    "           (cs['id'], cs['projectId'], cs['taskId'], cs['status'], cs['createdAt'], json.dumps(cs, separators=(',', ':'))))",
    "db.commit()",
  ].join("\n");
  const r = spawnSync("python3", ["-c", insert, join(dataDir(env), "zelvador.db")], {
    input: JSON.stringify(changeset),
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`seeding failed: ${r.stderr}`);
  return id;
}

describe.skipIf(why !== "")("the Review view", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: seed });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("shows the proposal's diff, applies it and undoes it", async () => {
    const { page } = s;
    await openProject(page, "Obby");
    // The waiting proposal marks the Review tab before it is opened.
    await page.getByRole("tab", { name: "Review" }).locator(".alert-dot").waitFor();
    await showTab(page, "Review");
    await page.getByRole("heading", { name: "ChangeSets & snapshots" }).waitFor();
    await page.getByText("1 ChangeSet · 0 active snapshot(s)").waitFor();
    // The proposal opens by itself, with its first file's diff.
    await page.getByText("local price = 25").waitFor();
    expect(await page.getByText("local price = 10").count()).toBe(1);
    await page.getByText("Rejected: outside the agent's write scope.").waitFor();
    // The refused path is not one the change set touches: no warning.
    expect(await page.getByText("Review the errors above before applying.").count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, "review-proposed.png") });

    await page.getByRole("button", { name: "Approve & Apply" }).click();
    await page.getByText(/A snapshot of the previous files was saved\./).waitFor();
    await logLine(page, "Applied ChangeSet (2 file(s)). Snapshot saved for undo.");
    await page.getByText("1 ChangeSet · 1 active snapshot").waitFor();
    expect(readFileSync(join(root, "src", "shop.lua"), "utf8")).toBe(NEW_SHOP);
    expect(readFileSync(join(root, "src", "coins.lua"), "utf8")).toBe("return 0\n");
    await page.screenshot({ path: join(SHOTS, "review-applied.png") });

    await page.getByRole("button", { name: "Undo" }).click();
    await logLine(page, "Undid last change: Raise the shop price (2 files)");
    await page.getByText("1 ChangeSet · 0 active snapshot(s)").waitFor();
    await page.getByText(/^Reverted /).waitFor();
    expect(readFileSync(join(root, "src", "shop.lua"), "utf8")).toBe(OLD_SHOP);
    expect(existsSync(join(root, "src", "coins.lua"))).toBe(false);
    await page.screenshot({ path: join(SHOTS, "review-reverted.png") });
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});

describe.skipIf(why !== "")("Rollback to before", () => {
  let rb: Session;
  beforeAll(async () => {
    rb = await startSession({
      prepare: (env) => {
        invokeCli(env, "apply_changeset", { changesetId: seed(env), confirmDeletions: false });
      },
    });
  });
  afterAll(async () => {
    await rb?.stop();
  });

  it("asks in the page, then restores the files as they were before the change", async () => {
    const { page } = rb;
    expect(readFileSync(join(root, "src", "shop.lua"), "utf8")).toBe(NEW_SHOP);
    await openProject(page, "Obby");
    await showTab(page, "Review");
    await page.getByText("1 ChangeSet · 1 active snapshot").waitFor();
    await page.getByRole("button", { name: "Rollback to before", exact: true }).click();
    const question = page.getByRole("alertdialog", { name: "Rollback" });
    await question.getByText("Restore the project to its state before this change? Every change applied after it is undone as well.").waitFor();
    await page.screenshot({ path: join(SHOTS, "review-rollback-question.png") });
    await question.getByRole("button", { name: "Rollback" }).click();
    await logLine(page, "Rolled back 1 ChangeSet.");
    expect(readFileSync(join(root, "src", "shop.lua"), "utf8")).toBe(OLD_SHOP);
    expect(existsSync(join(root, "src", "coins.lua"))).toBe(false);
  });

  it("logged no console error", () => {
    expect(rb.problems).toEqual([]);
  });
});

describe.skipIf(why !== "")("a change applied in another checkout", () => {
  let other: Session;
  let copy = "";
  beforeAll(async () => {
    other = await startSession({
      prepare: (env) => {
        invokeCli(env, "apply_changeset", { changesetId: seed(env), confirmDeletions: false });
        // A second checkout of the game, made the project's folder: the change stays the first folder's.
        copy = `${root}-copy`;
        if (spawnSync("cp", ["-a", root, copy]).status !== 0) throw new Error("the copy was not made");
        invokeCli(env, "open_project_folder", { rootPath: copy, choice: "follow_manifest", expectedId: projectId, answers: "registered_elsewhere" });
      },
    });
  });
  afterAll(async () => {
    await other?.stop();
  });

  it("offers no undo where it would be refused, and a way to the folder it was applied in, where it is undone", async () => {
    const { page } = other;
    await openProject(page, "Obby");
    await showTab(page, "Review");
    await page.getByText("1 ChangeSet · 1 active snapshot").waitFor();
    await page.getByRole("button", { name: /Raise the shop price/ }).click();
    const elsewhere = page.locator(".banner-warning", { hasText: `Applied in ${root}. Open that folder to undo it there.` });
    await elsewhere.waitFor();
    await page.locator(".review-features").getByText(/Undo unavailable/).waitFor();
    expect(await page.getByRole("button", { name: "Undo", exact: true }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Rollback to before", exact: true }).count()).toBe(0);
    expect(await page.getByText(/Undo available/).count()).toBe(0);

    // The way there asks, as any opening of that folder does, and the change is undone there.
    await elsewhere.getByRole("button", { name: "Open that folder" }).click();
    const dialog = page.getByRole("dialog", { name: "Obby is registered at another folder" });
    await dialog.getByRole("button", { name: "Open Obby from this folder" }).click();
    await page.getByRole("heading", { name: "Obby" }).waitFor();
    await expect.poll(async () => (await invokeInPage(page, "list_recent_projects", {})).find((p: { id: string }) => p.id === projectId)?.rootPath)
      .toBe(root);
    await showTab(page, "Review");
    const row = page.getByRole("button", { name: /Raise the shop price/ });
    if ((await row.getAttribute("aria-expanded")) !== "true") await row.click();
    await page.getByRole("button", { name: "Undo", exact: true }).click();
    await logLine(page, "Undid last change: Raise the shop price (2 files)");
    expect(readFileSync(join(root, "src", "shop.lua"), "utf8")).toBe(OLD_SHOP);
    expect(readFileSync(join(copy, "src", "shop.lua"), "utf8")).toBe(NEW_SHOP);
    expect(other.problems).toEqual([]);
  }, 120_000);
});
