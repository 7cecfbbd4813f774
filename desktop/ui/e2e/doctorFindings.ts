// Stored Doctor findings for a flow: written straight into the data folder's
// database before the backend starts, as a scan that ran earlier left them.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { dataDir } from "./harness";

/** A source rule's open finding of `projectId` (a Quick scan reads no source, so it stays open). */
export function sourceFinding(projectId: string, patch: Record<string, unknown> = {}): Record<string, unknown> {
  const now = new Date().toISOString();
  return {
    id: "finding-1", projectId, ruleId: "ROBLOX_REMOTE_001", ruleVersion: 1, category: "security",
    severity: "error", title: "Potential trust boundary issue in ServerScriptService.Shop",
    summary: "`amount` from the client reaches the coins without a check.",
    whyItMatters: "Clients are not trusted.",
    evidence: [{ resource: "ServerScriptService.Shop", detail: "coins.Value = coins.Value - amount", line: 4 }],
    affectedResources: ["ServerScriptService.Shop"], confidence: 0.85, deterministic: true,
    suggestedAction: "Check the type and range of amount.", autoFixAvailable: false, requiresUserApproval: true,
    source: "rule", status: "open", note: null, fingerprint: "ROBLOX_REMOTE_001::ServerScriptService.Shop",
    createdAt: now, updatedAt: now, resolvedAt: null, ...patch,
  };
}

/** Stores the findings in the database of the backend run in `env`. */
export function storeFindings(env: NodeJS.ProcessEnv, findings: Record<string, unknown>[]): void {
  const insert = [
    "import json, sqlite3, sys",
    "db = sqlite3.connect(sys.argv[1])",
    "for f in json.loads(sys.stdin.read()):",
    "    db.execute('INSERT INTO doctor_findings (id, project_id, fingerprint, rule_id, rule_version, category, severity, status, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',",
    "               (f['id'], f['projectId'], f['fingerprint'], f['ruleId'], f['ruleVersion'], f['category'], f['severity'], f['status'], f['createdAt'], f['updatedAt'], json.dumps(f, separators=(',', ':'))))",
    "db.commit()",
  ].join("\n");
  const r = spawnSync("python3", ["-c", insert, join(dataDir(env), "zelvador.db")], { input: JSON.stringify(findings), encoding: "utf8" });
  if (r.status !== 0) throw new Error(`seeding failed: ${r.stderr}`);
}
