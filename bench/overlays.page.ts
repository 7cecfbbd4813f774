// Opening an overlay, on the real program and Debian's Chromium: the command
// palette beside the Roblox Studio drawer of the same workspace, in
// alternating rounds of one session (target: the palette within 1.2x the
// drawer), and the palette once more with the full-window blur its backdrop
// used to have, for reference. Each figure is the time from the key press or
// click (dispatched in the page) to the second animation frame after the box
// is in the document, the first frame that painted it having then been made.
// Medians of the rounds, with the load average beside them.
//   cd desktop/ui && npm run --silent build && cd ../.. && cmake --build --preset release --target quorvane
//   cd desktop/ui && QUORVANE_BIN=$PWD/../../build/release/desktop/quorvane \
//     npx vitest run --config ../../bench/explorer.vitest.mjs overlays   (BENCH_ROUNDS=15 by default)
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { it } from "vitest";
import { MOCK, NO_BACKEND, invokeCli, openProject, startSession } from "../desktop/ui/e2e/harness";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 15);
const PROJECT = "Lava Run";
const OVERLAYS = ["drawer", "palette", "blurred"] as const;
type Overlay = (typeof OVERLAYS)[number];

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loadavg = () => readFileSync("/proc/loadavg", "utf8").trim();

/** Milliseconds from the opening input to the frame after the one that drew the overlay; it is closed again. */
async function open(page: Page, overlay: Overlay): Promise<number> {
  await page.evaluate((blurred) => {
    document.getElementById("bench-blur")?.remove();
    if (!blurred) return;
    const style = document.createElement("style");
    style.id = "bench-blur";
    style.textContent = ".backdrop { backdrop-filter: blur(2px); }";
    document.head.append(style);
  }, overlay === "blurred");
  // Two frames with nothing to do, so that each opening starts from a still page.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const ms = await page.evaluate((drawer) => new Promise<number>((done) => {
    const box = drawer ? ".scrim .drawer" : ".palette-backdrop .palette";
    const t0 = performance.now();
    if (drawer) document.querySelector<HTMLElement>(".studio-chip")!.click();
    else window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
    const look = () => {
      if (!document.querySelector(box)) return requestAnimationFrame(look);
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
    };
    requestAnimationFrame(look);
  }), overlay === "drawer");
  await page.keyboard.press("Escape");
  await page.locator(".scrim, .palette-backdrop").waitFor({ state: "detached" });
  return ms;
}

it.skipIf(MOCK || NO_BACKEND !== "")("opening the command palette beside opening a drawer", async () => {
  const s = await startSession({
    prepare: (env) => {
      const root = join(env.HOME!, "Documents", "Quorvane", PROJECT);
      invokeCli(env, "create_project", { input: { name: PROJECT, rootPath: root, engine: "roblox_studio", target: "pc" } });
    },
  });
  const { page } = s;
  const times: Record<Overlay, number[]> = { drawer: [], palette: [], blurred: [] };
  const loads = [loadavg()];
  try {
    await openProject(page, PROJECT);
    // The page settles (its first polls, the key prompt), and each box opens once untimed.
    await page.waitForTimeout(1000);
    for (const o of OVERLAYS) await open(page, o);
    for (let r = 0; r < ROUNDS; r++) {
      const order = r % 2 === 0 ? OVERLAYS : [...OVERLAYS].reverse();
      for (const o of order) times[o].push(await open(page, o));
    }
    loads.push(loadavg());
    const [drawer, palette, blurred] = OVERLAYS.map((o) => median(times[o]));
    console.log(
      [
        `opening an overlay, medians of ${ROUNDS} alternating rounds`,
        `Roblox Studio drawer             ${drawer.toFixed(1)} ms`,
        `command palette                  ${palette.toFixed(1)} ms`,
        `palette on a blur(2px) backdrop  ${blurred.toFixed(1)} ms`,
        `palette / drawer                 ${(palette / drawer).toFixed(2)}x   (1.2x)`,
        `blurred palette / drawer         ${(blurred / drawer).toFixed(2)}x`,
        ...OVERLAYS.map((o) => `${o}: ${JSON.stringify(times[o].map((t) => Math.round(t * 10) / 10))}`),
        ...loads.map((l) => `load: ${l}`),
      ].join("\n"),
    );
    if (s.problems.length) console.log("page problems:", s.problems);
  } finally {
    await s.stop();
  }
});
