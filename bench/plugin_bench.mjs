// The Studio plugin in luau-web: compile time of the loader and the core's modules, and
// an Explorer snapshot of 1,000 mock instances with its JSON encoding. Each
// figure is the median of its rounds, also given as a share of its budget
// (1 s to compile, 200 ms to snapshot and encode).
//   node bench/plugin_bench.mjs   (after scripts/setup.sh installed luau-web)
import { performance } from "node:perf_hooks";
import { LuauState } from "../zelvador-core/tests/luau/node_modules/luau-web/src/index.js";
import { coreModules, loaderSource, makeStudio } from "../zelvador-core/tests/luau/harness.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rounds = 15;

async function timeCompile() {
  const loader = loaderSource();
  const modules = coreModules();
  const state = await LuauState.createAsync({});
  for (const m of modules) state.loadstring(m.source, m.name, true); // warm-up
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    state.loadstring(loader, "init.server.luau", true);
    for (const m of modules) state.loadstring(m.source, m.name, true);
    times.push(performance.now() - start);
  }
  return median(times);
}

async function timeSnapshot() {
  const state = await makeStudio();
  await state.loadstring(
    String.raw`
    local ok, chunk = compile(coreHelperText(), "helpers")
    assert(ok, chunk)
    helpers = chunk()
    -- 1,000 instances: 40 models of 24 parts and a folder of 40 more.
    for m = 1, 40 do
      local model = Instance.new("Model", workspace)
      model.Name = "Model" .. m
      for p = 1, 24 do
        Instance.new("Part", model).Name = "Part" .. p
      end
    end
    local folder = Instance.new("Folder", game:GetService("ReplicatedStorage"))
    for i = 1, 40 do
      Instance.new("ModuleScript", folder).Name = "Module" .. i
    end
    `,
    "setup",
    true,
  )();
  const snapshot = state.loadstring(
    String.raw`
    local services = {}
    for _, name in { "Workspace", "ReplicatedStorage", "ServerScriptService", "StarterPlayer", "StarterGui" } do
      table.insert(services, game:GetService(name))
    end
    local roots, truncated = helpers.snapshotHierarchy(services)
    local body = game:GetService("HttpService"):JSONEncode({ requestId = "r", roots = roots, truncated = truncated })
    return #body
    `,
    "snapshot",
    true,
  );
  await snapshot();
  const times = [];
  let bytes = 0;
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    const out = await snapshot();
    times.push(performance.now() - start);
    bytes = Array.isArray(out) ? out[0] : out;
  }
  return { ms: median(times), bytes };
}

const compileMs = await timeCompile();
const snap = await timeSnapshot();
console.log(`compile loader + core: ${compileMs.toFixed(1)} ms (${(compileMs / 1000).toFixed(3)} of the 1 s budget)`);
console.log(
  `Explorer snapshot of 1,000 instances + JSON (${snap.bytes} bytes): ${snap.ms.toFixed(1)} ms ` +
    `(${(snap.ms / 200).toFixed(3)} of the 200 ms budget)`,
);
