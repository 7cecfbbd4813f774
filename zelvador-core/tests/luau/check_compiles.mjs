// Compiles each given Luau file with the real Luau compiler, running none of
// them. Prints "ok", or one line per file that does not compile; exits 1 then.
// Usage: node check_compiles.mjs FILE...
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { LuauState } from "luau-web";

const state = await LuauState.createAsync({});
let failed = false;
for (const file of process.argv.slice(2)) {
  try {
    state.loadstring(readFileSync(file, "utf8"), basename(file), true);
  } catch (error) {
    console.log(`${basename(file)}: ${error.message}`);
    failed = true;
  }
}
if (!failed) console.log("ok");
process.exit(failed ? 1 : 0);
