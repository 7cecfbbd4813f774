// A stand-in backend for working on the views without the shell: serves the
// built page with the shell's content security policy and answers the
// frame's commands from memory over a routed WebSocket.
import { createServer, type Server } from "node:http";
import { existsSync, statSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { dirname, extname, join, normalize } from "node:path";
import type { BrowserContext } from "playwright-core";

const DIST = join(import.meta.dirname, "..", "dist");
const TYPES: Record<string, string> = {
  ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png",
};
const NOT_BUILT = { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };

export async function startMockBackend(): Promise<{ url: string; attach(ctx: BrowserContext): Promise<void>; stop(): Promise<void> }> {
  let port = 0;
  const server: Server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = join(DIST, path === "/" ? "index.html" : path);
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
        "content-security-policy": `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src ipc: ws://127.0.0.1:${port} blob:; frame-ancestors 'none'`,
        "x-frame-options": "DENY",
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  port = (server.address() as { port: number }).port;

  let onboarding: any = { step: "welcome", completed: false };
  const projects: any[] = [];
  const commands: Record<string, (a: any) => unknown> = {
    begin_session: () => ({ afterCrash: false }),
    end_session: () => null,
    onboarding_state: () => onboarding,
    save_onboarding_state: (a) => (onboarding = a.onboarding),
    list_providers: () => [
      { id: "anthropic", displayName: "Anthropic", connected: false, requiresApiKey: true, privacyNote: "", apiKeyHint: null, models: [] },
    ],
    list_agent_tools: () => [
      { id: "claude-code", name: "Claude Code", installed: false, installHint: "npm install -g @anthropic-ai/claude-code" },
      { id: "codex", name: "Codex", installed: false, installHint: "npm install -g @openai/codex" },
    ],
    plugin_setup_state: (a) => (a.pluginInstalled ? "studio_not_running" : "plugin_missing"),
    install_studio_plugins: () => ({ quorvanePluginInstalled: true }),
    studio_detection: () => ({ attached: false, studioRunning: false }),
    list_recent_projects: () => projects,
    open_project: (a) => projects.find((p) => p.id === a.projectId),
    create_project: (a) => {
      const parent = dirname(a.input.rootPath);
      if (existsSync(parent) && !statSync(parent).isDirectory()) throw { kind: "io", message: `${parent} is not a folder.` };
      if (projects.some((p) => p.rootPath === a.input.rootPath)) throw { kind: "conflict", message: "This folder is already a Quorvane project." };
      const p = { id: `p${projects.length + 1}`, ...a.input, lastOpenedAt: new Date().toISOString(), available: true };
      projects.unshift(p);
      return p;
    },
  };

  return {
    url: `http://127.0.0.1:${port}/`,
    async attach(ctx) {
      await ctx.routeWebSocket(/\/ipc$/, (ws) => {
        ws.onMessage((text) => {
          const f = JSON.parse(String(text));
          const run = commands[f.cmd];
          let reply: object;
          try {
            if (!run) throw f.cmd.startsWith("plugin:") ? `${f.cmd} not allowed` : NOT_BUILT;
            reply = { t: "result", id: f.id, ok: true, value: run(f.args ?? {}) ?? null };
          } catch (error) {
            reply = { t: "result", id: f.id, ok: false, error };
          }
          ws.send(JSON.stringify(reply));
        });
      });
    },
    stop: () => new Promise((r) => server.close(() => r())),
  };
}
