// The Studio drawer's code sync against the real backend and the fake `rojo`
// of the core's tests on the backend's PATH: Rojo's state shows, the panel
// starts the serve process and stops it again.
import { copyFileSync, mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_BACKEND, cannotRun, invokeCli, openProject, startSession, type Session } from "./harness";

const FAKE_ROJO = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "support", "fake_tools", "rojo");
let s: Session;
let port = 0;
const missing = cannotRun("create_project", "rojo_status", "start_rojo", "stop_rojo");
if (missing) console.warn(`Rojo flows skipped: ${missing}`);

const freePort = () =>
  new Promise<number>((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port: p } = server.address() as { port: number };
      server.close(() => resolve(p));
    });
  });

describe.skipIf(NO_BACKEND !== "" || missing !== "")("the code sync with Rojo", () => {
  beforeAll(async () => {
    port = await freePort();
    s = await startSession({
      prepare: (env) => {
        const bin = join(env.HOME!, "fake-bin");
        mkdirSync(bin, { recursive: true });
        copyFileSync(FAKE_ROJO, join(bin, "rojo"));
        env.PATH = `${bin}:${env.PATH}`;
        env.QUORVANE_ROJO_PORT = String(port);
        const root = join(env.HOME!, "Documents", "Quorvane", "Lava Run");
        invokeCli(env, "create_project", { input: { name: "Lava Run", rootPath: root, engine: "roblox_studio", target: "pc" } });
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, studioCodeSync: false, rojoAutoServe: false } });
      },
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("starts and stops serving from the Studio drawer", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    await page.getByRole("button", { name: /Connect Studio/ }).click();
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    await drawer.getByText("Start Rojo serve").first().waitFor();
    await drawer.getByText("Rojo 7.7.0").waitFor();
    await expect(drawer.getByRole("checkbox", { name: /Start Rojo by itself/ }).or(drawer.getByText("Start Rojo by itself")).first().isVisible()).resolves.toBe(true);

    await drawer.getByRole("button", { name: "Start", exact: true }).click();
    await drawer.getByText("Rojo serve running").first().waitFor({ timeout: 20_000 });
    await drawer.getByText("In Studio: Plugins → Rojo → Connect. Once per Studio session.").first().waitFor();
    const served = await fetch(`http://127.0.0.1:${port}/api/rojo`).then((r) => r.json());
    expect(served.projectName).toBe("Lava Run");

    await drawer.getByRole("button", { name: "Rojo output" }).click();
    await drawer.getByText(/Rojo server listening:/).waitFor();

    await drawer.getByRole("button", { name: "Stop", exact: true }).click();
    await drawer.getByText("Start Rojo serve").first().waitFor();
    await expect(fetch(`http://127.0.0.1:${port}/api/rojo`).then(() => "up", () => "down")).resolves.toBe("down");
    expect(s.problems).toEqual([]);
  });
});
