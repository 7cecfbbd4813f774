// Compiles the Studio plugin's loader with the real Luau compiler, then runs
// it against a small mock of Studio: the installed core starts, a newer core
// that fails to start is replaced by a fresh copy of the installed one, and an
// unload stops the running core. Prints "ok" or the first failure; exits 1 on
// a failure. Usage: node check_loader.mjs LOADER_FILE
import { createHmac } from "node:crypto";
import { readFileSync } from "node:fs";
import { LuauState } from "luau-web";

const loader = readFileSync(process.argv[2], "utf8");
const events = [];
const state = await LuauState.createAsync({
  note: (text) => events.push(String(text)),
  sign: (text) => createHmac("sha256", "k").update(Buffer.from(text, "utf8")).digest("hex"),
});

try {
  state.loadstring(loader, "init.server.luau", true);
} catch (error) {
  console.log(`compile: ${error.message}`);
  process.exit(1);
}

// The mock of Studio: a module is a table whose `start` (or its Source text,
// for a module the loader makes from a source) says how its core behaves.
const prelude = String.raw`
local captured = {}
local function signal()
  local handlers = {}
  return {
    Connect = function(_, fn) table.insert(handlers, fn); return { Disconnect = function() end } end,
    Fire = function(_, ...) for _, fn in handlers do fn(...) end end,
  }
end
local function core(name)
  return function(host)
    note("start " .. name .. " gen-alive=" .. tostring(host.alive()) .. " loader=" .. tostring(host.loaderVersion))
    host.state.session = host.state.session or ("session of " .. name)
    local bar = host.toolbar("Quorvane")
    local again = host.toolbar("Quorvane")
    note("toolbar kept=" .. tostring(bar == again))
    captured.host = host
    return function(reason) note("stop " .. name .. " " .. reason) end
  end
end
local installed = { Name = "Core", value = core("installed") }
installed.Clone = function(self) return { Name = "Core", value = core("installed copy") } end
local installKey = { Name = "InstallKey", value = "k" }
script = {
  WaitForChild = function(_, name) return installed end,
  FindFirstChild = function(_, name) return if name == "InstallKey" then installKey else nil end,
}
plugin = {
  Unloading = signal(),
  CreateToolbar = function(_, name) return { name = name, CreateButton = function() return {} end } end,
  CreateDockWidgetPluginGui = function() return { GetChildren = function() return {} end } end,
}
Instance = { new = function(class) return { ClassName = class } end }
warn = function(text) note("warn " .. text) end
require = function(module)
  if module.value then return module.value end
  if module.Source == "broken" then error("boom") end
  return core(module.Source)
end
`;

const script = prelude + loader.replace(/^--!strict\n/, "") + String.raw`
note("session " .. tostring(captured.host.state.session))
local function bundle(source) return { { name = "Core", source = source } } end
local function signed(version, source)
  return sign("quorvane-core\0" .. version .. "\0Core\0" .. #source .. "\0" .. source)
end
local first = captured.host
first.reload(bundle("broken"), "0.99.0", signed("0.99.0", "broken"))
note("session after failed reload " .. tostring(captured.host.state.session))
note("old host alive " .. tostring(first.alive()))
captured.host.reload(bundle("newer"), "1.0.0", signed("1.0.0", "newer"))
plugin.Unloading:Fire()
`;

try {
  await state.loadstring(script, "loader-run", true)();
} catch (error) {
  console.log(`run: ${error.message}`);
  console.log(events.join("\n"));
  process.exit(1);
}

const expected = [
  "start installed gen-alive=true loader=1",
  "toolbar kept=true",
  "session session of installed",
  "stop installed reload",
  "warn Quorvane: the plugin's new version 0.99.0 could not start (boom). The installed version is used until Studio restarts.",
  "start installed copy gen-alive=true loader=1",
  "toolbar kept=true",
  "session after failed reload session of installed copy",
  "old host alive false",
  "stop installed copy reload",
  "start newer gen-alive=true loader=1",
  "toolbar kept=true",
  "stop newer unload",
];
const got = events.map((e) => e.replace(/\[string "[^"]*"\]:\d+: /, ""));
for (let i = 0; i < Math.max(expected.length, got.length); i++) {
  if (got[i] !== expected[i]) {
    console.log(`event ${i}: expected ${JSON.stringify(expected[i])}, got ${JSON.stringify(got[i])}`);
    console.log(got.join("\n"));
    process.exit(1);
  }
}
console.log("ok");
