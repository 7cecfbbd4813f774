// The Project Explorer of a 20,000-file Rojo project in the page, beside the
// same steps on a 2,000-file one, on the real program and Debian's Chromium:
// from the click on "Show side panels" to the frame that shows the tree
// (target: 300 ms), a switch between two tabs with the explorer open (150 ms),
// the main thread over 10 s of polls after drawing (long tasks, their blocking
// time past 50 ms each, and the main thread's busy time; target: idle), and
// the page's memory after it (the JS heap and the renderer's PSS; 300 MB),
// with the live DOM's element count. The two sizes run in alternating rounds;
// each figure is the median of its rounds, the load average beside them.
//   cd desktop/ui && npm run --silent build && cd ../.. && cmake --build --preset release --target quorvane
//   cd desktop/ui && QUORVANE_BIN=$PWD/../../build/release/desktop/quorvane \
//     npx vitest run --config ../../bench/explorer.vitest.mjs   (BENCH_ROUNDS=5 by default)
import { readFileSync, readdirSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import type { CDPSession, Locator, Page } from "playwright-core";
import { it } from "vitest";
import { MOCK, NO_BACKEND, invokeCli, openProject, startSession, type Session } from "../desktop/ui/e2e/harness";

const SIZES = [2000, 20000] as const;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);
const IDLE_MS = 10_000;
const TAB_SWITCHES = 4;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loadavg = () => readFileSync("/proc/loadavg", "utf8").trim();

const SCRIPT = (kind: string, n: number) =>
  `--!strict\n-- ${kind} ${n}\nlocal ReplicatedStorage = game:GetService("ReplicatedStorage")\n` +
  `local Config = require(ReplicatedStorage.Shared.Config)\n\nlocal M = {}\n\n` +
  `function M.start(player: Player)\n\tprint(\`[{Config.GameName}] ${kind} ${n} for {player.Name}\`)\nend\n\nreturn M\n`;

/**
 * `count` scripts the way a game lays them out under Rojo's src/: server
 * services, client controllers and shared modules, each area four folders of
 * ten scripts.
 */
function writeGame(root: string, count: number): void {
  const sides = [
    ["server", "Services", ".server.luau"],
    ["client", "Controllers", ".client.luau"],
    ["shared", "Modules", ".luau"],
  ] as const;
  let n = 0;
  for (let area = 0; n < count; area++) {
    const [side, kind, ext] = sides[area % 3];
    for (let part = 0; part < 4 && n < count; part++) {
      const dir = join(root, "src", side, kind, `Area${Math.floor(area / 3)}`, `Part${part}`);
      mkdirSync(dir, { recursive: true });
      for (let f = 0; f < 10 && n < count; f++, n++) writeFileSync(join(dir, `${kind}${n}${ext}`), SCRIPT(kind, n));
    }
  }
}

/** The PSS of the largest renderer process (the page's) of the session's Chromium, found by its profile folder. */
function rendererPss(s: Session): number {
  const profile = `--user-data-dir=${join(dirname(s.home), "chromium")}`;
  const procs = readdirSync("/proc").filter((p) => /^\d+$/.test(p));
  const cmd = (pid: string) => {
    try {
      // Chromium rewrites its command line as one string.
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
    } catch {
      return "";
    }
  };
  const parent = (pid: string) => {
    try {
      return readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ")[1];
    } catch {
      return "";
    }
  };
  const browser = procs.find((p) => cmd(p).includes(profile) && !cmd(p).includes("--type="));
  if (!browser) return NaN;
  const children = new Map<string, string[]>();
  for (const p of procs) children.set(parent(p), [...(children.get(parent(p)) ?? []), p]);
  let largest = 0;
  const walk = (pid: string) => {
    for (const c of children.get(pid) ?? []) {
      if (cmd(c).includes("--type=renderer")) {
        try {
          const kb = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${c}/smaps_rollup`, "utf8"))?.[1] ?? 0);
          largest = Math.max(largest, kb * 1024);
        } catch { /* gone */ }
      }
      walk(c);
    }
  };
  walk(browser);
  return largest;
}

/**
 * Clicks `target` and answers the time from the click event to the frame
 * after the one in which `drawn` first holds (checked after the click's
 * handlers, then at each frame).
 */
async function timeClick(page: Page, target: Locator, drawn: "tree" | "selected"): Promise<number> {
  await target.evaluate(
    (el, drawn) => {
      // The page's content policy allows no eval, so the two tests are spelt out here.
      const holds = () =>
        drawn === "tree" ? document.querySelector(".explorer .tree-row") !== null : el.getAttribute("aria-selected") === "true";
      (window as any).__clicked = new Promise<number>((resolve) => {
        window.addEventListener(
          "click",
          (e) => {
            const start = e.timeStamp;
            const check = () => {
              if (holds()) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
              else requestAnimationFrame(check);
            };
            setTimeout(check);
          },
          { capture: true, once: true },
        );
      });
    },
    drawn,
  );
  await target.click();
  return page.evaluate(() => (window as any).__clicked as Promise<number>);
}

interface Round {
  show: number;
  tabs: number[];
  longTasks: number;
  blocking: number;
  busy: number;
  heap: number;
  pss: number;
  domNodes: number;
  elements: number;
}

/** The main thread over `ms` of the page left alone: long tasks, their blocking time and the busy time (CDP). */
async function idle(page: Page, cdp: CDPSession, ms: number) {
  const task = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration")!.value;
  const before = await task();
  const tasks = await page.evaluate(
    (ms) =>
      new Promise<number[]>((resolve) => {
        const seen: number[] = [];
        const watch = new PerformanceObserver((list) => list.getEntries().forEach((e) => seen.push(e.duration)));
        watch.observe({ type: "longtask" });
        setTimeout(() => {
          watch.disconnect();
          resolve(seen);
        }, ms);
      }),
    ms,
  );
  const busy = ((await task()) - before) * 1000;
  return { longTasks: tasks.length, blocking: tasks.reduce((t, d) => t + Math.max(0, d - 50), 0), busy };
}

async function memory(page: Page, cdp: CDPSession, s: Session) {
  const metrics = (await cdp.send("Performance.getMetrics")).metrics;
  const metric = (name: string) => metrics.find((m) => m.name === name)?.value ?? NaN;
  const elements = await page.evaluate(() => document.getElementsByTagName("*").length);
  return { heap: metric("JSHeapUsedSize"), domNodes: metric("Nodes"), elements, pss: rendererPss(s) };
}

interface Side {
  size: number;
  s: Session;
  cdp: CDPSession;
  listed: number;
  rounds: Round[];
}

async function open(size: number): Promise<Side> {
  const name = `Game ${size}`;
  const s = await startSession({
    prepare: (env) => {
      const root = join(env.HOME!, "Documents", "Quorvane", name);
      invokeCli(env, "create_project", { input: { name, rootPath: root, engine: "roblox_studio", target: "pc" } });
      writeGame(root, size);
    },
  });
  const { page } = s;
  await openProject(page, name);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  // Once untimed, until the whole listing is in: the timed rounds draw what the page holds.
  const explorer = page.getByLabel("Project Explorer");
  await page.getByRole("button", { name: "Show side panels" }).click();
  const foot = explorer.locator(".explorer-foot");
  let listed = 0;
  for (const until = Date.now() + 60_000; listed < Math.min(size, 20000) && Date.now() < until; ) {
    await new Promise((r) => setTimeout(r, 200));
    listed = Number(/^([\d,]+) files/.exec((await foot.textContent()) ?? "")?.[1].replaceAll(",", "") ?? 0);
  }
  await page.getByRole("button", { name: "Hide side panels" }).click();
  await explorer.waitFor({ state: "detached" });
  return { size, s, cdp, listed, rounds: [] };
}

async function round(side: Side): Promise<Round> {
  const { s, cdp } = side;
  const { page } = s;
  await page.waitForTimeout(1000);
  const show = await timeClick(page, page.getByRole("button", { name: "Show side panels" }), "tree");
  await page.waitForTimeout(500);
  const tabs: number[] = [];
  for (let i = 0; i < TAB_SWITCHES; i++) {
    const to = page.getByRole("tab", { name: i % 2 === 0 ? /Plan/ : /AI windows/ });
    tabs.push(await timeClick(page, to, "selected"));
    await page.waitForTimeout(300);
  }
  const quiet = await idle(page, cdp, IDLE_MS);
  const mem = await memory(page, cdp, s);
  await page.getByRole("button", { name: "Hide side panels" }).click();
  await page.getByLabel("Project Explorer").waitFor({ state: "detached" });
  return { show, tabs, ...quiet, ...mem };
}

const MB = (b: number) => `${(b / 1048576).toFixed(0)} MB`;
const ms = (t: number) => `${t.toFixed(0)} ms`;

function table(sides: Side[], loads: string[]): string {
  const col = (f: (r: Round[]) => string) => sides.map((d) => f(d.rounds).padStart(14)).join("");
  const m = (pick: (r: Round) => number) => (rs: Round[]) => median(rs.map(pick));
  const rows: [string, (r: Round[]) => string][] = [
    ["files listed", (rs) => String(sides.find((d) => d.rounds === rs)!.listed)],
    ["explorer drawn (300 ms)", (rs) => ms(m((r) => r.show)(rs))],
    ["tab switch (150 ms)", (rs) => ms(median(rs.flatMap((r) => r.tabs)))],
    ["tab switch, slowest", (rs) => ms(Math.max(...rs.flatMap((r) => r.tabs)))],
    [`long tasks / ${IDLE_MS / 1000} s`, (rs) => String(m((r) => r.longTasks)(rs))],
    [`blocking / ${IDLE_MS / 1000} s`, (rs) => ms(m((r) => r.blocking)(rs))],
    [`main thread busy / ${IDLE_MS / 1000} s`, (rs) => ms(m((r) => r.busy)(rs))],
    ["JS heap used (300 MB)", (rs) => MB(m((r) => r.heap)(rs))],
    ["renderer PSS (300 MB)", (rs) => MB(m((r) => r.pss)(rs))],
    ["JS heap, last round", (rs) => MB(rs[rs.length - 1].heap)],
    ["DOM elements", (rs) => String(m((r) => r.elements)(rs))],
    ["DOM nodes (CDP)", (rs) => String(m((r) => r.domNodes)(rs))],
  ];
  const head = "".padEnd(28) + sides.map((d) => `${d.size} files`.padStart(14)).join("");
  const ratio = (a: number, b: number) => (b > 0 ? `${(a / b).toFixed(2)}x` : "-");
  const [small, big] = sides;
  const showRatio = ratio(median(big.rounds.map((r) => r.show)), median(small.rounds.map((r) => r.show)));
  const tabRatio = ratio(median(big.rounds.flatMap((r) => r.tabs)), median(small.rounds.flatMap((r) => r.tabs)));
  return [
    `Project Explorer in the page, medians of ${ROUNDS} alternating rounds`,
    head,
    ...rows.map(([label, f]) => label.padEnd(28) + col(f)),
    `20,000 / 2,000: explorer drawn ${showRatio}, tab switch ${tabRatio}`,
    ...loads.map((l) => `load: ${l}`),
  ].join("\n");
}

it.skipIf(MOCK || NO_BACKEND !== "")("times the Project Explorer of 20,000 files beside 2,000", async () => {
  const loads = [loadavg()];
  const sides: Side[] = [];
  try {
    for (const size of SIZES) sides.push(await open(size));
    for (let r = 0; r < ROUNDS; r++) {
      const order = r % 2 === 0 ? sides : [...sides].reverse();
      for (const side of order) side.rounds.push(await round(side));
    }
    loads.push(loadavg());
    console.log(table(sides, loads));
    for (const side of sides) if (side.s.problems.length) console.log(`${side.size} files, page problems:`, side.s.problems);
  } finally {
    for (const side of sides) await side.s.stop();
  }
});
