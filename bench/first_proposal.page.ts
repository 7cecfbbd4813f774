// A proposal as the user sees it, on the real program and Debian's Chromium:
// from the click on Send in the agent chat to "Awaiting approval", the first
// after the program started beside the later ones, on a game of 347 files
// made of the real Rojo projects' own files and on one of 25 (target: the
// first under 2 s). The demo provider streams at its own pace, so a later
// proposal shows that pace; the first's excess over it is ours. Each round
// starts the program afresh; the figures are the medians of the rounds, the
// load average beside them.
//   cd desktop/ui && npm run --silent build && cd ../.. && cmake --build --preset release --target quorvane
//   cd desktop/ui && QUORVANE_BIN=$PWD/../../build/release/desktop/quorvane \
//     npx vitest run --config ../../bench/explorer.vitest.mjs first_proposal   (BENCH_ROUNDS=3 by default)
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { expect, it } from "vitest";
import { MOCK, NO_BACKEND, invokeCli, openProject, showTab, startSession, type Session } from "../desktop/ui/e2e/harness";

const SIZES = [25, 347] as const;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const LATER = 3;
/** QUORVANE_REAL_PROJECTS, or the shared folder kept beside the repository. */
function realProjects(): string {
  if (process.env.QUORVANE_REAL_PROJECTS) return process.env.QUORVANE_REAL_PROJECTS;
  for (let at = import.meta.dirname; at !== dirname(at); at = dirname(at))
    if (existsSync(join(at, "shared", "real-projects"))) return join(at, "shared", "real-projects");
  return "";
}
const REAL = realProjects();

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loadavg = () => readFileSync("/proc/loadavg", "utf8").trim();

// The real projects' folders, each under a node of one place; the utility
// modules come twice (the game's own and a vendored copy) to reach 347 files.
const SOURCES: [string, string, string][] = [
  ["td-kit/src", "src/TDKit", "ReplicatedStorage"],
  ["cmdr/Cmdr", "src/Cmdr", "ReplicatedStorage"],
  ["rbxutil/modules", "src/Modules", "ReplicatedStorage"],
  ["rbxutil/ci", "src/TestRunner", "ServerScriptService"],
  ["td-kit/tests", "src/TDKitTests", "ServerScriptService"],
  ["rbxutil/modules", "src/Vendor", "ServerStorage"],
];

function filesUnder(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

/** `count` files of the real projects (the project file among them), aged an hour. */
function writeGame(root: string, count: number): void {
  let files = 1;
  const services: Record<string, Record<string, unknown>> = {};
  for (const [from, to, service] of SOURCES) {
    if (files >= count) break;
    for (const f of filesUnder(join(REAL, from))) {
      if (files >= count) break;
      const target = join(root, to, relative(join(REAL, from), f));
      mkdirSync(dirname(target), { recursive: true });
      copyFileSync(f, target);
      chmodSync(target, 0o644);
      files += 1;
    }
    services[service] ??= { $className: service };
    services[service][to.split("/").pop()!] = { $path: to };
  }
  writeFileSync(join(root, "default.project.json"), JSON.stringify({ name: "Real Game", tree: { $className: "DataModel", ...services } }));
  const aged = new Date(Date.now() - 3_600_000);
  for (const f of filesUnder(root)) utimesSync(f, aged, aged);
  expect(filesUnder(root).length).toBe(count);
}

/** Milliseconds from Send to the proposal, with the composer left ready for the next. */
async function propose(s: Session, n: number): Promise<number> {
  const { page } = s;
  const prompt = page.getByRole("textbox", { name: "Prompt" });
  await prompt.fill(`Fix the coin purchase bug (${n}): the server should validate the remote and save the data`);
  const send = page.getByRole("button", { name: "Send" });
  await expect.poll(() => send.isEnabled()).toBe(true);
  const turns = page.locator(".turn-status-label");
  const before = await turns.count();
  const t0 = performance.now();
  await send.click();
  const last = async () => ((await turns.count()) > before ? await turns.last().textContent() : "");
  await expect.poll(last, { timeout: 120_000, interval: 20 }).toBe("Awaiting approval");
  return performance.now() - t0;
}

it.skipIf(NO_BACKEND !== "" || MOCK || REAL === "")("a first proposal beside the later ones, by the game's size", async () => {
  const first: Record<number, number[]> = { 25: [], 347: [] };
  const later: Record<number, number[]> = { 25: [], 347: [] };
  const loads: string[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (const size of SIZES) {
      const s = await startSession({
        prepare: (env) => {
          const root = join(env.HOME!, "Documents", `Game ${size}`);
          writeGame(root, size);
          const settings = invokeCli(env, "get_settings", {});
          invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
          invokeCli(env, "create_project", { input: { name: `Game ${size}`, rootPath: root, engine: "roblox_studio", target: "pc" } });
        },
      });
      try {
        await openProject(s.page, `Game ${size}`);
        await showTab(s.page, "Agent chat");
        loads.push(loadavg());
        first[size].push(await propose(s, 0));
        for (let i = 1; i <= LATER; i++) later[size].push(await propose(s, i));
      } finally {
        await s.stop();
      }
    }
  }
  const row = (size: number) =>
    `${String(size).padStart(4)} files: first ${median(first[size]).toFixed(0)} ms, later ${median(later[size]).toFixed(0)} ms`;
  console.log(
    `first proposal (medians of ${ROUNDS} rounds, ${LATER} later each)\n${SIZES.map(row).join("\n")}\n` +
      `load: ${loads.join(" | ")}\nfirsts: ${JSON.stringify(first)}\nlaters: ${JSON.stringify(later)}`,
  );
});
