// The Doctor tab end to end on the real backend: a project with a stored
// finding opens on the empty state, a Quick scan lists it, its detail shows
// why it matters and the confidence, "Not an issue" stores it ignored with
// the note, and the Playtest tab explains a Studio that is not connected.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sourceFinding, storeFindings } from "./doctorFindings";
import { MOCK, cannotRun, noPythonSqlite, invokeCli, openProject, sessionEnv, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no findings"
  : cannotRun("create_project", "doctor_findings", "doctor_scan", "doctor_ignore_finding") || noPythonSqlite("seed the finding");
if (why) console.warn(`Doctor flow skipped: ${why}`);

let s: Session;
let project = "";

function seed(env: NodeJS.ProcessEnv): void {
  project = invokeCli(env, "create_project", {
    input: { name: "Coin Shop", rootPath: join(env.HOME!, "Documents", "Coin Shop"), engine: "roblox_studio", target: "pc" },
  }).id;
  storeFindings(env, [sourceFinding(project)]);
}

describe.skipIf(why !== "")("the Doctor tab on the real backend", () => {
  beforeAll(async () => {
    s = await startSession({ prepare: seed });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("scans, explains a finding and stores the user's judgement", async () => {
    const { page } = s;
    await openProject(page, "Coin Shop");
    await showTab(page, "Doctor");
    await page.getByText("Nothing has been examined yet").waitFor();

    await page.getByRole("button", { name: "Run a Quick scan" }).click();
    const card = page.getByRole("button", { name: /Potential trust boundary issue in ServerScriptService\.Shop/ });
    await card.waitFor();
    await card.click();
    const detail = page.getByRole("complementary", { name: "Potential trust boundary issue in ServerScriptService.Shop" });
    await detail.getByText("Why this matters").waitFor();
    await detail.getByText(/confidence 85%/).waitFor();

    await detail.getByLabel("Why is this fine? (optional)").fill("  only a test place  ");
    await detail.getByRole("button", { name: "Not an issue" }).click();
    await detail.getByRole("button", { name: "Reopen" }).waitFor();
    const stored = invokeCli(sessionEnv(s), "doctor_findings", { projectId: project });
    expect(stored.map((f: { id: string; status: string; note: string | null }) => [f.id, f.status, f.note])).toEqual([
      ["finding-1", "ignored", "only a test place"],
    ]);

    await page.getByRole("tab", { name: "Playtest" }).click();
    await page.getByText(/Connect Roblox Studio to capture Output during a playtest\./).waitFor();
    expect(s.problems).toEqual([]);
  });

  it("says a Full scan of scripts never read from Studio as judging nothing, not as a clean count", async () => {
    const { page } = s;
    const server = join(sessionEnv(s).HOME!, "Documents", "Coin Shop", "src", "server");
    mkdirSync(server, { recursive: true });
    writeFileSync(join(server, "Shop.server.luau"), "print('shop')\n");
    await page.getByRole("tab", { name: "Findings" }).click();
    await page.getByRole("button", { name: "Full scan", exact: true }).click();
    const region = page.locator("[data-announcer]");
    await expect.poll(() => region.textContent(), { timeout: 30_000 }).toContain("Full scan: no script source could be read, so nothing was judged.");
    expect(await region.textContent()).not.toContain("Full scan: 0 open finding(s).");
    await page.getByText("Incomplete analysis", { exact: true }).first().waitFor();
  });
});
