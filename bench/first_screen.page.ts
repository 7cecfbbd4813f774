// The first screen after a reload, on the real program and Debian's Chromium:
// a reload of the home page beside a reload of a project's workspace, in
// alternating rounds of one session (target: the workspace within 1.5x the
// home, and within 200 ms). Each figure is the time from the reload's start
// (the new document's time origin) to the animation frame that first holds
// the screen: the home's project card, the workspace's heading. Medians of the
// rounds, with the load average beside them.
//   cd desktop/ui && npm run --silent build && cd ../.. && cmake --build --preset release --target quorvane
//   cd desktop/ui && QUORVANE_BIN=$PWD/../../build/release/desktop/quorvane \
//     npx vitest run --config ../../bench/explorer.vitest.mjs first_screen   (BENCH_ROUNDS=9 by default)
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { it } from "vitest";
import { MOCK, NO_BACKEND, invokeCli, openProject, reachHome, startSession } from "../desktop/ui/e2e/harness";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 9);
const PROJECT = "Lava Run";
const SCREENS = { home: ".page.home .project-open", workspace: ".page.workspace .ws-title" } as const;
type Screen = keyof typeof SCREENS;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loadavg = () => readFileSync("/proc/loadavg", "utf8").trim();

// Runs in every new document before its own scripts: from the first frame
// on, looks for the screen named in the tab's storage and notes the frame
// that first holds it.
function watchFirstScreen(): void {
  const selector = sessionStorage.getItem("bench.first-screen");
  if (!selector) return;
  const look = (at: number) => {
    if (document.querySelector(selector)) (window as any).__firstScreen = at;
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

/** Milliseconds from the reload to the frame that first draws `screen`. */
async function reloadTo(page: Page, screen: Screen): Promise<number> {
  await page.evaluate((selector) => sessionStorage.setItem("bench.first-screen", selector), SCREENS[screen]);
  await page.reload({ waitUntil: "commit" });
  await page.waitForFunction(() => typeof (window as any).__firstScreen === "number", null, { polling: 50, timeout: 30_000 });
  return page.evaluate(() => (window as any).__firstScreen as number);
}

it.skipIf(MOCK || NO_BACKEND !== "")("the first screen after a reload: the home beside a workspace", async () => {
  const s = await startSession({
    prepare: (env) => {
      const root = join(env.HOME!, "Documents", "Quorvane", PROJECT);
      invokeCli(env, "create_project", { input: { name: PROJECT, rootPath: root, engine: "roblox_studio", target: "pc" } });
    },
  });
  const { page } = s;
  const times: Record<Screen, number[]> = { home: [], workspace: [] };
  const loads = [loadavg()];
  try {
    await page.addInitScript(watchFirstScreen);
    // Once untimed each way, so that every timed reload finds the code in the browser's cache.
    await openProject(page, PROJECT);
    await reloadTo(page, "workspace");
    await page.evaluate(() => sessionStorage.removeItem("quorvane.reopen"));
    await reloadTo(page, "home");
    for (let r = 0; r < ROUNDS; r++) {
      const order: Screen[] = r % 2 === 0 ? ["home", "workspace"] : ["workspace", "home"];
      for (const screen of order) {
        if (screen === "workspace") await openProject(page, PROJECT);
        // The page settles (its first polls, the key prompt) before it is reloaded.
        await page.waitForTimeout(500);
        times[screen].push(await reloadTo(page, screen));
        if (screen === "workspace") await page.evaluate(() => sessionStorage.removeItem("quorvane.reopen"));
        await page.reload();
        await reachHome(page);
      }
    }
    loads.push(loadavg());
    const home = median(times.home);
    const work = median(times.workspace);
    console.log(
      [
        `first screen after a reload, medians of ${ROUNDS} alternating rounds`,
        `home (project card)        ${home.toFixed(0)} ms`,
        `workspace (its heading)    ${work.toFixed(0)} ms   (200 ms)`,
        `workspace / home           ${(work / home).toFixed(2)}x   (1.5x)`,
        `home:      ${JSON.stringify(times.home.map(Math.round))}`,
        `workspace: ${JSON.stringify(times.workspace.map(Math.round))}`,
        ...loads.map((l) => `load: ${l}`),
      ].join("\n"),
    );
    if (s.problems.length) console.log("page problems:", s.problems);
  } finally {
    await s.stop();
  }
});
