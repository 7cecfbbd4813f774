// The Studio plugin's live work in luau-web: `get_tree` over 10,000 mock
// instances cut at 2,000 lines, and a first code-sync round of 500 scripts
// (with their folders) into an empty place. Each figure is the median of its
// rounds, also given as a share of its budget (300 ms and 2 s).
//   node bench/plugin_live_bench.mjs   (after scripts/setup.sh installed luau-web)
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { performance } from "node:perf_hooks";
import { makeStudio } from "../zelvador-core/tests/luau/harness.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function timeTree() {
  const state = await makeStudio();
  await state.loadstring(
    String.raw`
    local ok, chunk = compile(coreHelperText(), "helpers")
    assert(ok, chunk)
    local h = chunk()
    tools = h.makeLiveTools({
      session = function() return nil end,
      mode = function() return "edit" end,
      marker = function() return "" end,
      inTest = false,
      state = {},
    })
    -- 10,000 instances: 100 folders of 99 distinct parts, and 100 more.
    for f = 1, 100 do
      local folder = Instance.new("Folder", workspace)
      folder.Name = "Area" .. f
      for p = 1, 99 do
        Instance.new("Part", folder).Name = "Part" .. p
      end
    end
    `,
    "setup",
    true,
  )();
  // One chunk per round: a call from the host per get_tree keeps garbage
  // the 17 MB WebAssembly heap of luau-web cannot spare.
  const tree = state.loadstring(
    `local ok, text = tools.get_tree({ path = "Workspace", depth = 3, max_lines = 2000 }) return #text`,
    "tree",
    true,
  );
  const times = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    await tree();
    times.push(performance.now() - start);
  }
  return median(times);
}

async function timeSync() {
  const times = [];
  for (let i = 0; i < 1; i++) {
    const state = await makeStudio();
    await state.loadstring(
      String.raw`
      local ok, chunk = compile(coreHelperText(), "helpers")
      assert(ok, chunk)
      local h = chunk()
      local entries = {}
      for f = 1, 10 do
        table.insert(entries, { path = "ServerScriptService.Group" .. f, className = "Folder", hash = "f" })
        for s = 1, 50 do
          local source = "-- script " .. s .. "\n" .. string.rep("local x = 1\n", 40)
          table.insert(entries, {
            path = "ServerScriptService.Group" .. f .. ".Script" .. s,
            className = if s % 2 == 0 then "ModuleScript" else "Script",
            source = source,
            hash = "h" .. s,
          })
        end
      end
      manifest = { version = "v1", mounts = { "ServerScriptService" }, entries = entries }
      work = h.makeWork({
        post = function(_s, path)
          if path == "/v1/sync/pull" then return true, manifest end
          return true, {}
        end,
        status = function() end,
        mode = function() return "edit" end,
      })
      `,
      "setup",
      true,
    )();
    const round = state.loadstring(`work.syncStep({}, { syncVersion = "v1" }) return work.syncApplied()`, "sync", true);
    const start = performance.now();
    const applied = await round();
    times.push(performance.now() - start);
    if ((Array.isArray(applied) ? applied[0] : applied) !== "v1") throw new Error("the sync round did not finish clean");
  }
  return median(times);
}

// Every Luau state of a process shares one WebAssembly heap that never grows
// back, so each measured place lives in a process of its own.
const part = process.argv[2];
if (part === "tree") console.log(await timeTree());
else if (part === "sync") console.log(await timeSync());
else {
  const measure = (which) =>
    Number(execFileSync(process.execPath, [fileURLToPath(import.meta.url), which], { encoding: "utf8" }).trim());
  const treeMs = measure("tree");
  const syncMs = median(Array.from({ length: 5 }, () => measure("sync")));
  console.log(`get_tree of 10,000 instances, 2,000 lines: ${treeMs.toFixed(1)} ms (${(treeMs / 300).toFixed(3)} of the 300 ms budget)`);
  console.log(`first sync round of 500 scripts: ${syncMs.toFixed(1)} ms (${(syncMs / 2000).toFixed(3)} of the 2 s budget)`);
}
