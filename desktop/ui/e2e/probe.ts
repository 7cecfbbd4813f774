// Asks the backend once per run which of the flows' commands it does not
// serve yet; every file reads the answer through inject("unbuiltCommands").
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    unbuiltCommands: string[];
  }
}

// The commands the flows use.
const PROBED = [
  "onboarding_state", "save_onboarding_state", "list_recent_projects", "create_project", "open_project",
  "begin_session", "clear_composer_draft",
  "list_changesets", "apply_changeset", "undo_last_change",
  "get_team_state", "create_team", "add_team_agent", "plan_team", "run_team_task", "prepare_team_integration",
];

// Without a binary there is nothing to ask: the harness skips every flow then.
function unbuilt(): string[] {
  const bin = process.env.QUORVANE_BIN ?? "";
  if (process.env.QUORVANE_E2E_MOCK === "1" || bin === "" || !existsSync(bin)) return [];
  const dir = mkdtempSync(join(tmpdir(), "quorvane-probe-"));
  try {
    return PROBED.filter((cmd) => {
      const r = spawnSync(bin, ["invoke", cmd, "{}"], {
        env: { ...process.env, APPDATA: join(dir, "a"), LOCALAPPDATA: join(dir, "l"), HOME: dir, QUORVANE_MULTI_INSTANCE: "1" },
        encoding: "utf8",
        timeout: 20_000,
      });
      return /not available in this build yet/.test(r.stdout ?? "");
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export default function setup(project: TestProject): void {
  project.provide("unbuiltCommands", unbuilt());
}
