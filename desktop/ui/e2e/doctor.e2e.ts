// The Doctor tab end to end on the real backend: a project with a stored
// finding opens on the empty state, a Quick scan lists it, its detail shows
// why it matters and the confidence, "Not an issue" stores it ignored with
// the note, and the Playtest tab explains a Studio that is not connected.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, dataDir, noPythonSqlite, invokeCli, openProject, sessionEnv, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no findings"
  : cannotRun("create_project", "doctor_findings", "doctor_scan", "doctor_ignore_finding") || noPythonSqlite("seed the finding");
if (why) console.warn(`Doctor flow skipped: ${why}`);

let s: Session;
let project = "";

// A source rule's finding: a Quick scan reads no source, so it stays open.
function seed(env: NodeJS.ProcessEnv): void {
  project = invokeCli(env, "create_project", {
    input: { name: "Coin Shop", rootPath: join(env.HOME!, "Documents", "Coin Shop"), engine: "roblox_studio", target: "pc" },
  }).id;
  const now = new Date().toISOString();
  const finding = {
    id: "finding-1", projectId: project, ruleId: "ROBLOX_REMOTE_001", ruleVersion: 1, category: "security",
    severity: "error", title: "Potential trust boundary issue in ServerScriptService.Shop",
    summary: "`amount` from the client reaches the coins without a check.",
    whyItMatters: "Clients are not trusted.",
    evidence: [{ resource: "ServerScriptService.Shop", detail: "coins.Value = coins.Value - amount", line: 4 }],
    affectedResources: ["ServerScriptService.Shop"], confidence: 0.85, deterministic: true,
    suggestedAction: "Check the type and range of amount.", autoFixAvailable: false, requiresUserApproval: true,
    source: "rule", status: "open", note: null, fingerprint: "ROBLOX_REMOTE_001::ServerScriptService.Shop",
    createdAt: now, updatedAt: now, resolvedAt: null,
  };
  const insert = [
    "import json, sqlite3, sys",
    "f = json.loads(sys.stdin.read())",
    "db = sqlite3.connect(sys.argv[1])",
    "db.execute('INSERT INTO doctor_findings (id, project_id, fingerprint, rule_id, rule_version, category, severity, status, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',",
    "           (f['id'], f['projectId'], f['fingerprint'], f['ruleId'], f['ruleVersion'], f['category'], f['severity'], f['status'], f['createdAt'], f['updatedAt'], json.dumps(f, separators=(',', ':'))))",
    "db.commit()",
  ].join("\n");
  const r = spawnSync("python3", ["-c", insert, join(dataDir(env), "zelvador.db")], { input: JSON.stringify(finding), encoding: "utf8" });
  if (r.status !== 0) throw new Error(`seeding failed: ${r.stderr}`);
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
});
