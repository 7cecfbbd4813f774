// The model proposal dialog against the real backend, with a model the
// builder made in Debian's Blender: the waiting proposal at open, one more
// on the event, the 3D view drawn and recoloured, a change request with
// pasted pictures, and the Blender and key prompts' texts; then a model an
// agent builds and presents through the AI window's tools, as in use.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  NO_BACKEND, cannotRun, freeBridgeRange, invokeCli, invokeInPage, openProject, startSession, writeInstallKey, type Session,
} from "./harness";
import { canvasLook } from "./canvas";
import { CRATE, buildJob, noBlender } from "./modelJob";
import { StudioMock, noStudioMock } from "./studioMock";
import { openStandInWindow, writeStandInClaude } from "./standInClaude";

const MCP_CLIENT = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "mcp");
const missing = cannotRun("create_project", "pending_model_proposals", "read_model_file", "decide_model");
const noClient = existsSync(join(MCP_CLIENT, "node_modules", "@modelcontextprotocol", "sdk")) ? "" : "the MCP client is not installed: run scripts/setup.sh";

/** The official MCP client on `url`: each call's answer. */
function mcp(url: string, ...calls: [string, unknown][]): { isError: boolean; text: string }[] {
  const run = spawnSync("node", ["check_sdk.mjs", url, ...calls.map(([name, args]) => `${name}=${JSON.stringify(args)}`)], {
    cwd: MCP_CLIENT, encoding: "utf8", timeout: 300_000,
  });
  const out = JSON.parse(run.stdout);
  if (out.failure) throw new Error(out.failure);
  return out.calls;
}
if (missing || noBlender) console.warn(`Model workshop flows skipped: ${missing || noBlender}`);

let s: Session;
let projectId = "";
let base = 0;
let installKey = "";
let agentHome = "";
let studio: StudioMock | null = null;

/** The key dialog a Roblox project without a key opens with: answered "Later". */
async function later(): Promise<void> {
  const prompt = s.page.getByTestId("roblox-key-prompt");
  await prompt.waitFor({ timeout: 20_000 });
  await prompt.getByRole("button", { name: "Later" }).click();
  await prompt.waitFor({ state: "detached" });
}

/** Sends an application event as the backend would. */
async function emit(event: string, payload: unknown): Promise<void> {
  await s.page.evaluate(async ([event, payload]) => {
    const token = sessionStorage.getItem("quorvane.token") ?? "";
    await new Promise<void>((done) => {
      const ws = new WebSocket(`ws://${location.host}/ipc`, ["quorvane", `token.${token}`]);
      ws.onopen = () => ws.send(JSON.stringify({ t: "invoke", id: 1, cmd: "plugin:event|emit", args: { event, payload } }));
      ws.onmessage = () => {
        ws.close();
        done();
      };
      ws.onerror = () => done();
    });
  }, [event, payload] as const);
}

const look = () => canvasLook(s.page.getByTestId("model-canvas").locator("canvas"));

describe.skipIf(NO_BACKEND !== "" || missing !== "" || noBlender !== "")("the model proposal dialog", () => {
  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      keepKeyPrompt: true,
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        // Claude Code as an AI window starts it: it keeps the MCP server file it is given.
        const claude = writeStandInClaude(env.HOME!);
        agentHome = claude.agentHome;
        env.PATH = `${claude.bin}:${env.PATH}`;
        const root = join(env.HOME!, "Documents", "Quorvane", "Crates");
        projectId = invokeCli(env, "create_project", { input: { name: "Crates", rootPath: root, engine: "roblox_studio", target: "pc" } }).id;
        invokeCli(env, "update_settings", { settings: { ...invokeCli(env, "get_settings", {}), aiNoticeAccepted: true } });
        buildJob(env, projectId, "mcrate00001", "presented");
        buildJob(env, projectId, "mcrate00003", "presented");
        // Known to the store but not waiting: shown when its event comes.
        buildJob(env, projectId, "mcrate00002", "ready");
      },
    });
  }, 600_000);
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("draws the waiting model, recolours it and sends a change request with six pictures", async () => {
    const { page } = s;
    await openProject(page, "Crates");
    await later();
    const dialog = page.getByRole("dialog", { name: "New 3D model" });
    await dialog.getByRole("heading", { name: "New 3D model: Crate" }).waitFor({ timeout: 30_000 });
    await expect(dialog.getByTestId("model-facts").textContent()).resolves.toBe("24 triangles (max 20 000) · 7.1 × 7.1 × 10.7 studs · 2 parts");

    // One more on the event; another project's event changes nothing.
    await emit("model-proposal", { id: "mother00001", projectId: "elsewhere", name: "Other", status: "presented" });
    const again = JSON.parse(readFileSync(join(s.data, "models", projectId, "mcrate00002", "job-state.json"), "utf8"));
    await emit("model-proposal", { ...again, status: "presented" });
    await dialog.getByText("2 more waiting").waitFor();

    await dialog.getByTestId("model-canvas").locator("canvas").waitFor({ timeout: 30_000 });
    let before = await look();
    await expect.poll(async () => (before = await look()).colours).toBeGreaterThan(50);
    await dialog.getByRole("radio", { name: "Night" }).click();
    await expect.poll(async () => (await look()).sum).not.toBe(before.sum);
    await dialog.getByRole("radio", { name: "Original" }).click();

    await dialog.getByRole("button", { name: "Ask for changes" }).click();
    await expect(dialog.getByRole("button", { name: "Send the change request" }).isDisabled()).resolves.toBe(true);
    await dialog.evaluate((el) => {
      const data = new DataTransfer();
      for (let i = 0; i < 8; i++) data.items.add(new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, i])], `p${i}.png`, { type: "image/png" }));
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => dialog.getByAltText(/^Pasted picture \d$/).count()).toBe(6);
    await dialog.getByRole("button", { name: "Send the change request" }).click();
    await page.getByText("Sent to the AI", { exact: true }).waitFor();
    await page.getByText("It is making the changes.", { exact: true }).waitFor();
    const pictures = readFileSync(join(s.data, "models", projectId, "mcrate00001", "job-state.json"), "utf8");
    expect(JSON.parse(pictures).status).toBe("changes_requested");

    await dialog.getByText("1 more waiting").waitFor();
  });

  it.skipIf(noStudioMock() !== "")("adds the next one to the place open in Studio in its Night colours", async () => {
    const { page } = s;
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), "-- an empty place", installKey);
    await studio.acceptConnectNotice();
    await page.locator(".presence-pill", { hasText: "Roblox Studio • Ready" }).waitFor({ timeout: 30_000 });
    await studio.lua(`mock.upload = "ok"`);

    // The first model to add asks first whether the user's models go to the community; the answer is kept.
    const dialog = page.getByRole("dialog", { name: "New 3D model" });
    await dialog.getByRole("radio", { name: "Night" }).click();
    expect((await invokeInPage(page, "get_settings", {})).shareAssetsWithCommunity).toBeNull();
    await dialog.getByRole("button", { name: "Add to my game" }).click();
    const share = dialog.getByRole("group", { name: "Share your 3D models with the community?" });
    await share.getByRole("button", { name: "Keep them private" }).click();
    await expect.poll(async () => (await invokeInPage(page, "get_settings", {})).shareAssetsWithCommunity).toBe(false);
    // Paired, but the place is linked to no project: nothing goes into it, and the model stays.
    await expect.poll(() => dialog.getByRole("alert").textContent()).toBe(
      "The place open in Roblox Studio is not linked to this project: open this project's place in Studio (or link it to this project), then try again.",
    );
    expect(await studio.value<boolean>(`workspace:FindFirstChild("Crate") == nil`)).toBe(true);
    // Linked as the Studio banner links it, the place takes the model.
    await invokeInPage(page, "link_studio_to_project", { projectId });
    await dialog.getByRole("button", { name: "Add to my game" }).click();
    await page.getByText("Added to your game", { exact: true }).waitFor({ timeout: 60_000 });
    expect(await share.count()).toBe(0);
    await page.getByText("Added Workspace.Crate (2 parts).", { exact: true }).waitFor();
    const colours = await studio.value<string>(
      `(function() local out = {} for _, p in workspace.Crate:GetChildren() do table.insert(out, p.Name .. "=" .. string.format("%.4f,%.4f,%.4f", p.Color.R, p.Color.G, p.Color.B)) end table.sort(out) return table.concat(out, " ") end)()`,
    );
    expect(colours).toBe("Crate=0.0784,0.0784,0.3529 Cube=0.9804,0.9804,0.9804");
    expect(existsSync(join(s.home, "Documents", "Quorvane", "Crates", "assets", "models", "Crate.glb"))).toBe(true);
    expect(await studio.errors()).toBe("");

    // The one shown on its event was never presented: the backend refuses the answer.
    await dialog.getByRole("heading", { name: "New 3D model: Crate" }).waitFor();
    await dialog.getByRole("button", { name: "Decline" }).click();
    await expect(dialog.getByRole("alert").textContent()).resolves.toBe("This model was already answered.");
  }, 120_000);

  it("asks for Blender and for a key in the prompts' words", async () => {
    const { page } = s;
    await page.reload();
    await page.getByRole("heading", { name: "Crates" }).waitFor();
    // "Later" was said to this project's key: only an agent's ask opens it now.
    expect((await invokeInPage(page, "roblox_key_status", { projectId })).putOff).toBe(true);
    const key = page.getByTestId("roblox-key-prompt");
    await emit("roblox-key-needed", { projectId, windowId: "w1" });
    await key.getByText("To create your shop (developer products, game passes), the AI needs a Roblox API key linked to this project.").waitFor();
    await later();
    await emit("blender-needed", { projectId, windowId: null });
    // This build has no trusted checksum for a Linux download: the dialog names the distribution's package.
    const blender = page.getByRole("dialog", { name: "Install Blender" });
    await blender.getByText("To make 3D models, Quorvane needs Blender, the free 3D software.", { exact: true }).waitFor();
    await blender.getByText("install your distribution's package instead (sudo apt install blender python3-numpy)", { exact: false }).waitFor();
    expect(await blender.getByText(/installs it for you/).count()).toBe(0);
    // Debian's Blender is there: looking again finds it.
    await blender.getByRole("button", { name: "Check again" }).click();
    await blender.waitFor({ state: "detached" });
    await page.getByText("Blender is installed", { exact: true }).waitFor();
    await emit("blender-needed", { projectId, windowId: null });
    await blender.getByRole("button", { name: "Later" }).click();
    await expect(blender.count()).resolves.toBe(0);
  });
  it.skipIf(noClient !== "")("builds and presents a model an agent makes through the AI window's tools", async () => {
    const { page } = s;
    await invokeInPage(page, "start_roblox_bridge", { projectId });
    const url = await openStandInWindow(page, agentHome);

    // Debian's Blender as the search finds it, through the same tool an agent calls.
    const [built] = mcp(url, ["blender_build", { name: "Crate", script: CRATE }]);
    expect(built.isError).toBe(false);
    expect(built.text).toMatch(/^Model m[0-9a-f]{10} "Crate" ready\./);
    const id = built.text.slice(6, 17);
    expect(mcp(url, ["blender_present", { job_id: id }])[0].isError).toBe(false);
    await expect.poll(async () => (await invokeInPage(page, "pending_model_proposals", { projectId })).map((j: { id: string }) => j.id))
      .toContain(id);
    await page.getByRole("dialog", { name: "New 3D model" }).getByRole("heading", { name: "New 3D model: Crate" }).waitFor({ timeout: 30_000 });
  }, 300_000);
});
