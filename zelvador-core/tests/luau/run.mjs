// Runs Luau test files in the Studio mock, each test in a fresh Luau state.
//   node run.mjs FILE...            every test of the files; ends "N passed, N failed"
//   node run.mjs FILE NAME          one test; its questions to the desktop go out on
//                                   stdout as "@ask COMMAND ARG" and each answer is
//                                   one line on stdin (the end-to-end tests' driver)
// Exits 1 when a test failed.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { basename, resolve } from "node:path";
import { LuauState } from "luau-web";
import { coreModules, loaderSource, makeStudio } from "./harness.mjs";
import { countLocals } from "./locals.mjs";

const prelude = String.raw`
tests = {}
function test(name, fn) table.insert(tests, { name = name, fn = fn }) end
local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) == "table" then return mock.json.encode(v) end
  return tostring(v)
end
function check(condition, message)
  if not condition then error(message or "check failed", 2) end
end
function eq(got, want, message)
  if got ~= want then error((message or "values differ") .. ": got " .. show(got) .. ", want " .. show(want), 2) end
end
function same(got, want, message)
  local a, b = mock.json.encode(got), mock.json.encode(want)
  if a ~= b then error((message or "values differ") .. ": got " .. a .. ", want " .. b, 2) end
end
`;

// The loader and every module of the core, each with its file's name.
const pluginSources = () => [["init.server.luau", loaderSource()]].concat(
  coreModules().map((m) => [m.name === "Core" ? "Core.luau" : `Core/${m.name}.luau`, m.source]),
);

let answers = null;
function asker() {
  if (!answers) {
    const lines = createInterface({ input: process.stdin });
    const queue = [];
    const waiting = [];
    lines.on("line", (line) => (waiting.length ? waiting.shift()(line) : queue.push(line)));
    answers = () => new Promise((r) => (queue.length ? r(queue.shift()) : waiting.push(r)));
  }
  return async (command, arg) => {
    process.stdout.write(`@ask ${command} ${String(arg).replace(/\n/g, " ")}\n`);
    return await answers();
  };
}

async function load(file, ask) {
  const state = await makeStudio({ ask });
  await state.loadstring(prelude, "prelude", true)();
  await state.loadstring(readFileSync(file, "utf8"), basename(file), true)();
  return state;
}

async function runOne(file, name, ask) {
  const state = await load(file, ask);
  const run = state.loadstring(
    String.raw`
    local name = ...
    for _, t in tests do
      if t.name == name then
        local ok, problem = pcall(t.fn)
        if ok and #mock.errors > 0 then ok, problem = false, "a thread failed: " .. mock.errors[1] end
        return ok, tostring(problem)
      end
    end
    return false, "no such test"
  `,
    "runner",
    true,
  );
  const [ok, problem] = await run(name);
  return { ok, problem };
}

async function names(file) {
  const state = await load(file, null);
  const list = await state.loadstring(`local out = {} for _, t in tests do table.insert(out, t.name) end return table.concat(out, "\\n")`, "names", true)();
  return String(list[0] ?? list).split("\n").filter(Boolean);
}

const args = process.argv.slice(2);
let passed = 0;
let failed = 0;
if (args.length === 2 && args[1].endsWith(".luau") === false) {
  const { ok, problem } = await runOne(resolve(args[0]), args[1], asker());
  console.log(ok ? "ok" : `FAIL ${args[1]}\n  ${problem}`);
  process.exit(ok ? 0 : 1);
}
// The sources themselves: they compile, and no function holds over 200 locals.
const checks = [
  ["every plugin source compiles with the Luau compiler", async () => {
    const state = await LuauState.createAsync({});
    for (const [name, text] of pluginSources()) state.loadstring(text, name, true);
  }],
  ["no plugin function has more than 200 locals", () => {
    for (const [name, text] of pluginSources()) {
      for (const f of countLocals(text)) if (f.max > 200) throw new Error(`${name}:${f.line}: ${f.max} locals`);
    }
  }],
  ["the locals counter sees live locals, not every declaration", () => {
    const many = (n) => Array.from({ length: n }, (_, i) => `local v${i} = ${i}`).join("\n");
    const counts = (src) => Math.max(...countLocals(src).map((f) => f.max));
    const cases = [
      [`local function f()\n${many(201)}\nend`, 201],
      [`local function f()\n${many(200)}\nend`, 200],
      [`local function f()\ndo\n${many(150)}\nend\ndo\n${many(150)}\nend\nend`, 150],
      [`local function f(a, b: { [string]: number }, ...)\nlocal x = if a then 1 else 2\nfor i, v in b do local w = 1 end\nend`, 6],
      [`local a: number, b = 1, 2\nlocal function g() end`, 3],
    ];
    for (const [src, want] of cases) {
      const got = counts(src);
      if (got !== want) throw new Error(`counted ${got}, want ${want} for:\n${src.slice(0, 120)}`);
    }
  }],
];
if (args.every((a) => a.endsWith(".luau"))) {
  for (const [name, fn] of checks) {
    try {
      await fn();
      passed++;
      console.log(`PASS ${name}`);
    } catch (error) {
      failed++;
      console.log(`FAIL ${name}\n  ${error.message}`);
    }
  }
}
for (const file of args.map((f) => resolve(f))) {
  for (const name of await names(file)) {
    // A process per test: every Luau state of a process shares one
    // WebAssembly memory that never grows back.
    const child = spawnSync(process.execPath, [fileURLToPath(import.meta.url), file, name], { input: "", encoding: "utf8" });
    const out = (child.stdout ?? "") + (child.stderr ?? "");
    const result = out === "ok\n" ? { ok: true } : { ok: false, problem: out.replace(/^FAIL [^\n]*\n\s*/, "").trim() };
    if (result.ok) {
      passed++;
      console.log(`PASS ${basename(file)} > ${name}`);
    } else {
      failed++;
      console.log(`FAIL ${basename(file)} > ${name}\n  ${result.problem}`);
    }
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
