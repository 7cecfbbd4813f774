// The animation proposal dialog against the real backend, driven as an agent
// drives it: a stand-in Claude Code in an AI window hands over the MCP
// address it was given; with nothing set up by hand, the engine is Debian's
// Blender as the search finds it (ready, 3.4.1), the official MCP client
// builds a model with blender_build and a wave with animation_build in it,
// and presents the wave; the dialog plays it, steps it frame by frame and
// shows onion skin and trails; the change request reaches the agent's
// terminal; the revision shows the previous version's ghost; the report
// panel reads in French; the revision goes into the place open in the
// Studio mock.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, NO_BACKEND, cannotRun, freeBridgeRange, invokeCli, invokeInPage, openProject, startSession, writeInstallKey, type Session } from "./harness";
import { canvasLook } from "./canvas";
import { StudioMock, noStudioMock } from "./studioMock";
import { openStandInWindow, writeStandInClaude } from "./standInClaude";

const BLENDER = "/usr/bin/blender";
const MCP_CLIENT = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "mcp");
const why = MOCK
  ? "the stand-in runs no tools"
  : NO_BACKEND || cannotRun("open_agent_window", "pending_animation_proposals", "read_animation", "decide_animation")
    || (existsSync(BLENDER) ? "" : `no Blender at ${BLENDER}`)
    || (existsSync(join(MCP_CLIENT, "node_modules", "@modelcontextprotocol", "sdk")) ? "" : "the MCP client is not installed: run scripts/setup.sh");
if (why) console.warn(`Animation workshop flow skipped: ${why}`);

interface Call { name: string; isError: boolean; text: string }

const CRATE = `
bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 1))
quor.assign(bpy.context.active_object, quor.material("Wood", (200, 120, 40), surface="Wood"))
`;

/** The official client on `url`: the tool names and each call's answer. */
function mcp(url: string, ...calls: [string, unknown][]): { tools: string[]; calls: Call[] } {
  const run = spawnSync("node", ["check_sdk.mjs", url, ...calls.map(([name, args]) => `${name}=${JSON.stringify(args)}`)], {
    cwd: MCP_CLIENT, encoding: "utf8", timeout: 300_000,
  });
  const out = JSON.parse(run.stdout);
  if (out.failure) throw new Error(out.failure);
  return out;
}

/** A wave of the right arm up to `degrees`, with the hips lifted `lift` studs at its top. */
function wave(degrees: number, lift = 0) {
  const keys = [0, 0.5, 1].map((time) => {
    const top = time === 0.5;
    const pose: Record<string, unknown> = { RightShoulder: { rot: [0, 0, top ? degrees : 0] } };
    if (lift) pose.Root = { pos: [0, top ? lift : 0, 0] };
    return { time, pose };
  });
  return { duration: 1, keys };
}

let s: Session;
let projectId = "";
let agentHome = "";
let base = 0;
let installKey = "";
let studio: StudioMock | null = null;

const look = () => canvasLook(s.page.getByTestId("animation-player").locator("canvas"));

/**
 * Two animation frames of the page: the player draws a change at the next
 * one, which a busy machine can put off longer than any fixed pause.
 */
const framesPassed = () => s.page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));

/** The canvas once it has settled on one picture (the player draws only on a change). */
async function steadyLook(): Promise<number> {
  let last = -1;
  await framesPassed();
  let now = (await look()).sum;
  while (now !== last) {
    await s.page.waitForTimeout(150);
    await framesPassed();
    last = now;
    now = (await look()).sum;
  }
  return now;
}

const clock = () => s.page.getByTestId("animation-clock").textContent();
/** Whether the stand-in agent's process is still there (signal 0 only asks). */
function agentRunning(): boolean {
  const pid = Number(readFileSync(join(agentHome, "pid"), "utf8"));
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
const notes = () => (existsSync(join(agentHome, "typed.log")) ? readFileSync(join(agentHome, "typed.log"), "utf8") : "");

describe.skipIf(why !== "")("the animation proposal dialog", () => {
  let url = "";
  let first = "";
  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        // Claude Code as the window starts it: the server file it is given
        // is kept, and every line typed into its terminal is written down.
        const claude = writeStandInClaude(env.HOME!);
        agentHome = claude.agentHome;
        env.PATH = `${claude.bin}:/usr/bin:/bin`;
        const root = join(env.HOME!, "Documents", "Quorvane", "Dance Hall");
        projectId = invokeCli(env, "create_project", { input: { name: "Dance Hall", rootPath: root, engine: "roblox_studio", target: "pc" } }).id;
        const settings = invokeCli(env, "get_settings", {});
        // No Blender path is set: the engine is whatever the search finds, as after scripts/start.sh.
        invokeCli(env, "update_settings", { settings: { ...settings, aiNoticeAccepted: true } });
      },
    });
  }, 120_000);
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("plays the presented wave, steps it and shows onion skin and trails", async () => {
    const { page } = s;
    await openProject(page, "Dance Hall");
    await invokeInPage(page, "start_roblox_bridge", { projectId });
    url = await openStandInWindow(page, agentHome);

    // The engine every 3D place names, and a model built by the model workshop's tool with it.
    const engine = await invokeInPage(page, "get_blender_status", {});
    expect([engine.state, engine.version, engine.executable]).toEqual(["ready", "3.4.1", BLENDER]);
    const model = mcp(url, ["blender_build", { name: "Crate", script: CRATE }]).calls[0];
    expect([model.isError, model.text]).toEqual([false, expect.stringMatching(/^Model m[0-9a-f]{10} "Crate" ready\./)]);

    const built = mcp(url, ["animation_build", { name: "Wave", clip: wave(150) }]);
    expect(built.tools.slice(-8)).toEqual(["blender_build", "blender_preview", "studio_screenshot", "roblox_cloud_request",
      "blender_present", "animation_guide", "animation_build", "animation_present"]);
    const report = built.calls[0];
    expect(report.isError).toBe(false);
    expect(report.text).toMatch(/^Animation a[0-9a-f]{10} "Wave" built: 1\.00 s, plays once, priority Action, 3 joint keys, 31 frames\.\n/);
    expect(report.text).toContain("\nThe picture shows it at 0.00 s, 0.20 s, 0.40 s, 0.60 s, 0.80 s, 1.00 s (left to right)");
    first = report.text.slice(10, 21);
    const shown = mcp(url, ["animation_present", { job_id: first }]).calls[0];
    expect(shown.text).toBe(`Shown to the user in Quorvane. Their answer will arrive as a message here, naming animation ${first}: stop now and wait for it.`);

    const dialog = page.getByRole("dialog", { name: "New animation" });
    await dialog.getByRole("heading", { name: "New animation: Wave" }).waitFor({ timeout: 30_000 });
    const panel = dialog.getByTestId("animation-report");
    await panel.getByText("1.00 s · 3 keys").waitFor();
    await panel.getByText("Only a few joints move: a lively animation moves the whole body a little (chest, head, the other arm).").waitFor();
    await dialog.getByTestId("animation-player").locator("canvas").waitFor({ timeout: 60_000 });
    await expect.poll(async () => (await look()).colours).toBeGreaterThan(50);
    // It plays by itself: the clock moves on.
    const at = await clock();
    await expect.poll(clock).not.toBe(at);
    expect(await dialog.getByText("Previous version").count()).toBe(0);

    // Paused, then frame by frame.
    const player = dialog.getByTestId("animation-player");
    await player.focus();
    await page.keyboard.press("Space");
    await page.keyboard.press("Home");
    await expect.poll(clock).toBe("0.00 s / 1.00 s · frame 1/31");
    await page.keyboard.press("ArrowRight");
    await expect.poll(clock).toBe("0.03 s / 1.00 s · frame 2/31");
    await page.keyboard.press("Shift+ArrowRight");
    await expect.poll(clock).toBe("0.20 s / 1.00 s · frame 7/31");
    await page.keyboard.press("ArrowLeft");
    await expect.poll(clock).toBe("0.17 s / 1.00 s · frame 6/31");
    const still = await steadyLook();
    await page.keyboard.press("ArrowRight");
    await expect.poll(clock).toBe("0.20 s / 1.00 s · frame 7/31");
    const raised = await steadyLook();
    expect(raised).not.toBe(still);

    // Onion skin and trails each add to the picture, and go again.
    for (const option of ["Onion skin", "Trails"]) {
      const box = dialog.getByRole("checkbox", { name: option });
      expect(await box.isChecked()).toBe(false);
      await box.check();
      const shownWith = await steadyLook();
      expect(shownWith, option).not.toBe(raised);
      await box.uncheck();
      await expect.poll(steadyLook, { timeout: 15_000 }).toBe(raised);
    }
    expect(s.problems).toEqual([]);
  }, 300_000);

  it("hands the change request to the agent and shows the revision over the previous version", async () => {
    const { page } = s;
    const dialog = page.getByRole("dialog", { name: "New animation" });
    await dialog.getByRole("button", { name: "Ask for changes" }).click();
    await dialog.getByRole("textbox").fill("only up to 90, and lift the hips");
    await dialog.getByRole("button", { name: "Send the change request" }).click();
    await page.getByText("Sent to the AI", { exact: true }).waitFor();
    await expect.poll(notes, { timeout: 15_000 }).toContain(
      `[Quorvane] The user wants changes to animation ${first} "Wave": only up to 90, and lift the hips. Revise it with animation_build (base_job_id "${first}", the whole clip), check the report and pictures, then animation_present again.`,
    );
    await dialog.waitFor({ state: "detached" });

    const revised = mcp(url, ["animation_build", { name: "Wave", base_job_id: first, clip: wave(90, 0.5) }]).calls[0];
    expect(revised.isError).toBe(false);
    const second = revised.text.slice(10, 21);
    expect(second).not.toBe(first);
    expect(mcp(url, ["animation_present", { job_id: second }]).calls[0].isError).toBe(false);

    await dialog.getByRole("heading", { name: "New animation: Wave" }).waitFor({ timeout: 30_000 });
    const ghost = dialog.getByRole("checkbox", { name: "Previous version" });
    await ghost.waitFor({ timeout: 30_000 });
    expect(await ghost.isChecked()).toBe(true);
    await expect.poll(async () => (await look()).colours).toBeGreaterThan(50);
    const player = dialog.getByTestId("animation-player");
    await player.focus();
    await page.keyboard.press("Space");
    await page.keyboard.press("Home");
    for (let i = 0; i < 3; i++) await page.keyboard.press("Shift+ArrowRight");
    await expect.poll(clock).toBe("0.50 s / 1.00 s · frame 16/31");
    const withGhost = await steadyLook();
    await ghost.uncheck();
    await expect.poll(steadyLook, { timeout: 15_000 }).not.toBe(withGhost);
    await ghost.check();
    await expect.poll(steadyLook, { timeout: 15_000 }).toBe(withGhost);
  }, 300_000);

  it("reads the checks' messages in French", async () => {
    const { page } = s;
    expect(agentRunning()).toBe(true);
    await page.evaluate(() => localStorage.setItem("quorvane.ui.lang", "fr"));
    await page.reload();
    // The reloaded page begins a new session, which closes the windows of the
    // page before it: the agent's process ends with its window, so the
    // answers given from here on have no terminal to be typed into.
    await expect.poll(() => agentRunning(), { timeout: 15_000 }).toBe(false);
    const dialog = page.getByRole("dialog", { name: "Nouvelle animation" });
    await dialog.getByRole("heading", { name: "Nouvelle animation : Wave" }).waitFor({ timeout: 30_000 });
    const panel = dialog.getByTestId("animation-report");
    await panel.getByText("Vérifié par Quorvane").waitFor();
    await panel.getByText("1,00 s · 6 clés").waitFor();
    await panel.getByText("Le mouvement", { exact: true }).waitFor();
    // Message objects: the template translated, its values filled in.
    await panel.getByText("Les hanches montent de 0,50 studs au plus haut, à 0,50 s.").waitFor();
    await panel.getByText("Peu d'articulations bougent : une animation vivante fait un peu bouger tout le corps (torse, tête, l'autre bras).").waitFor();
    expect(await panel.getByText("The motion", { exact: true }).count()).toBe(0);

    await page.evaluate(() => localStorage.removeItem("quorvane.ui.lang"));
  }, 120_000);

  it.skipIf(noStudioMock() !== "")("adds the revision to the place open in Studio as a keyframe sequence", async () => {
    const { page } = s;
    await page.reload();
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), "-- an empty place", installKey);
    await studio.acceptConnectNotice();
    await page.locator(".presence-pill", { hasText: "Roblox Studio • Ready" }).waitFor({ timeout: 30_000 });

    // A place linked to no project takes nothing; linked, it takes the animation.
    const dialog = page.getByRole("dialog", { name: "New animation" });
    await dialog.getByRole("button", { name: "Add to my game" }).click();
    await expect.poll(() => dialog.getByRole("alert").textContent()).toBe(
      "The place open in Roblox Studio is not linked to this project: open this project's place in Studio (or link it to this project), then try again.",
    );
    expect(await studio.value<boolean>(`game:GetService("ServerStorage"):FindFirstChild("Quorvane Animations") == nil`)).toBe(true);
    await invokeInPage(page, "link_studio_to_project", { projectId });
    await dialog.getByRole("button", { name: "Add to my game" }).click();
    await page.getByText("Added to your game", { exact: true }).waitFor({ timeout: 60_000 });
    await page.getByText("Added ServerStorage.Quorvane Animations.Wave (31 frames, plays once, priority Action).", { exact: false }).first().waitFor();
    const keyframes = await studio.value<number>(
      `#game:GetService("ServerStorage"):FindFirstChild("Quorvane Animations"):FindFirstChild("Wave"):GetChildren()`,
    );
    expect(keyframes).toBe(31);
    expect(existsSync(join(s.home, "Documents", "Quorvane", "Dance Hall", "assets", "animations", "Wave.anim.json"))).toBe(true);
    expect(await invokeInPage(page, "pending_animation_proposals", { projectId })).toEqual([]);
    expect(await studio.errors()).toBe("");
  }, 120_000);
});
