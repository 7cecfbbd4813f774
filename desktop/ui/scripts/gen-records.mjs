// Writes src/lib/codecRecords.ts with the record_types tool of a build (the ci
// preset's unless RECORD_TYPES names another), or with --check only says
// whether the checked-in file is current. The build's tests run the same check.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const tool = process.env.RECORD_TYPES ?? join(here, "..", "..", "..", "build", "ci", "desktop", "record_types");
const output = join(here, "..", "src", "lib", "codecRecords.ts");

if (!existsSync(tool)) {
  console.error(`${tool} does not exist: build the record_types target first`);
  process.exit(2);
}
const mode = process.argv.includes("--check") ? "--check" : "--write";
process.exit(spawnSync(tool, [mode, output], { stdio: "inherit" }).status ?? 1);
