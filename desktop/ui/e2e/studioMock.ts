// Roblox Studio for the end-to-end flows: the core's Studio mock (luau-web)
// running the real plugin sources, its virtual clock driven in real time so
// that the plugin beats, long-polls and answers the running backend's bridge.
// Luau snippets run between two steps of the clock, never inside one.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import type { Page } from "playwright-core";

const LUAU = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "luau");
const STEP_S = 0.1;

/** Why the mock cannot run here, or "". */
export function noStudioMock(): string {
  return existsSync(join(LUAU, "node_modules", "luau-web")) ? "" : "luau-web is missing: run scripts/setup.sh";
}

type Chunk = (...args: unknown[]) => Promise<unknown[]> | unknown[];
interface LuauState {
  loadstring(source: string, name: string, async: boolean): Chunk;
}

export class StudioMock {
  private queue: { code: string; args: unknown[]; done: (v: unknown[]) => void; fail: (e: unknown) => void }[] = [];
  private running = true;
  private loop: Promise<void> = Promise.resolve();
  private constructor(private readonly state: LuauState) {}

  /**
   * A Studio whose plugin dials `ports` (each routed to the same port on
   * this machine, where the bridge listens), with `place` (Luau) run first;
   * the plugin carries `installKey`, as the desktop's plugin install writes it.
   */
  static async start(ports: number[], place: string, installKey: string): Promise<StudioMock> {
    const { loaderSource, coreSource } = await import(pathToFileURL(join(LUAU, "harness.mjs")).href);
    return StudioMock.startPlugin(ports, place, { loader: loaderSource(), core: coreSource(), installKey });
  }

  /**
   * As `start`, with the plugin's own sources (as read from a plugin file);
   * `installKey` null is a plugin built without one, which pairs only by code.
   */
  static async startPlugin(
    ports: number[], place: string,
    plugin: { loader: string; core: string; modules?: { name: string; source: string }[]; installKey: string | null },
  ): Promise<StudioMock> {
    const { makeStudio } = await import(pathToFileURL(join(LUAU, "harness.mjs")).href);
    const state: LuauState = await makeStudio({ routes: new Map(ports.map((p) => [p, p])) });
    const mock = new StudioMock(state);
    await state.loadstring(place, "place", true)();
    await state.loadstring(
      // Core's children, when given, are exactly those (as a plugin file holds them).
      "local port, loader, core, key, children = ...\nmock.settings.QuorvaneBridgePort = port\n" +
        "if children ~= \"\" then\n  local modules = mock.json.decode(children)\n" +
        "  table.insert(modules, 1, { name = \"Core\", source = core })\n  core = modules\nend\n" +
        "mock.loadPlugin(loader, core, if key == \"\" then nil else key)",
      "load",
      true,
    )(ports[0], plugin.loader, plugin.core, plugin.installKey ?? "", plugin.modules ? JSON.stringify(plugin.modules) : "");
    mock.loop = mock.drive();
    return mock;
  }

  private async drive(): Promise<void> {
    const tick = this.state.loadstring(`mock.run(${STEP_S})`, "tick", true);
    while (this.running) {
      for (let job = this.queue.shift(); job; job = this.queue.shift()) {
        try {
          job.done(await this.state.loadstring(job.code, "e2e", true)(...job.args));
        } catch (e) {
          job.fail(e);
        }
      }
      const started = Date.now();
      await tick();
      await new Promise((r) => setTimeout(r, Math.max(0, STEP_S * 1000 - (Date.now() - started))));
    }
  }

  /** Runs Luau between two clock steps; its results. */
  lua(code: string, ...args: unknown[]): Promise<unknown[]> {
    return new Promise((done, fail) => this.queue.push({ code, args, done, fail }));
  }

  /** The first result of a Luau expression. */
  async value<T = unknown>(expression: string, ...args: unknown[]): Promise<T> {
    const out = await this.lua(`return ${expression}`, ...args);
    return (Array.isArray(out) ? out[0] : out) as T;
  }

  /** Answers the plugin's connection question in Studio's corner with "Accept" once it shows. */
  acceptConnectNotice(timeoutMs = 30_000): Promise<void> {
    return this.answerConnectNotice("Accept", timeoutMs);
  }

  /** Answers it with "Refuse" once it shows. */
  refuseConnectNotice(timeoutMs = 30_000): Promise<void> {
    return this.answerConnectNotice("Refuse", timeoutMs);
  }

  private async answerConnectNotice(button: "Accept" | "Refuse", timeoutMs: number): Promise<void> {
    const notice = 'game:GetService("CoreGui"):FindFirstChild("QuorvaneConnectNotice")';
    const until = Date.now() + timeoutMs;
    while (!(await this.value<boolean>(`${notice} ~= nil and ${notice}.Enabled`))) {
      if (Date.now() > until) throw new Error("the plugin never asked to connect");
      await new Promise((r) => setTimeout(r, 100));
    }
    await this.lua(`${notice}.Card.${button}.Activated:Fire()`);
  }

  /** Accepts the plugin's connect notice in Studio, then links the place to `project` on the page. */
  async link(page: Page, project: string): Promise<void> {
    await this.acceptConnectNotice();
    await page.getByRole("button", { name: `Link it to ${project}` }).click({ timeout: 30_000 });
  }

  /** The errors of the plugin's threads so far. */
  errors(): Promise<string> {
    return this.value<string>("table.concat(mock.errors, '\\n')");
  }

  async stop(): Promise<void> {
    this.running = false;
    await this.loop;
  }
}
