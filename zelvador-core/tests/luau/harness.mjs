// The Node side of the Studio mock: one Luau state with studio_mock.luau
// loaded, a network that reaches only the ports a test routes (to the real
// bridge), and the functions the mock calls for HTTP and for compiling.
import { readdirSync, readFileSync } from "node:fs";
import { createHmac } from "node:crypto";
import http from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { LuauState } from "luau-web";

const here = dirname(fileURLToPath(import.meta.url));
export const pluginDir = join(here, "..", "..", "src", "bridge", "plugin");
export const loaderSource = () => readFileSync(join(pluginDir, "init.server.luau"), "utf8");
export const coreSource = () => readFileSync(join(pluginDir, "Core.luau"), "utf8");
// The core's modules as the install carries them: Core, then its children by name.
export function coreModules() {
  const children = readdirSync(join(pluginDir, "Core"))
    .filter((f) => f.endsWith(".luau"))
    .map((f) => f.slice(0, -".luau".length))
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  return [{ name: "Core", source: coreSource() }].concat(
    children.map((name) => ({ name, source: readFileSync(join(pluginDir, "Core", `${name}.luau`), "utf8") })),
  );
}

// The core's helpers, as the children of a Core in the mock export them.
export function coreHelpers(names) {
  return String.raw`
local merged = {}
for _, module in mock.coreTree():GetChildren() do
  for name, value in require(module) do merged[name] = value end
end
return { ${names.map((n) => `${n} = merged.${n}`).join(", ")} }
`;
}

export function hmacHex(key, text) {
  return createHmac("sha256", key).update(Buffer.from(text, "utf8")).digest("hex");
}

// `routes` maps a port the plugin dials to the real port behind it; every
// other port is refused at once, so no test reaches a real desktop.
export async function makeStudio({ routes = new Map(), ask } = {}) {
  const pending = new Map();
  let nextId = 0;
  let wake = null;
  const settle = (id, result) => {
    pending.get(id).result = result;
    if (wake) {
      const w = wake;
      wake = null;
      w();
    }
  };
  let state;
  const env = {
    httpStart: (url, method, headersJson, body) => {
      const id = ++nextId;
      pending.set(id, { result: null });
      const parsed = new URL(url);
      const target = routes.get(Number(parsed.port));
      if (parsed.hostname !== "127.0.0.1" || target === undefined) {
        setImmediate(() => settle(id, [false, `connect ECONNREFUSED 127.0.0.1:${parsed.port}`]));
        return id;
      }
      const headers = JSON.parse(headersJson);
      headers.Host = `127.0.0.1:${target}`;
      const req = http.request(
        { host: "127.0.0.1", port: target, path: parsed.pathname + parsed.search, method, headers, agent: false },
        (res) => {
          const chunks = [];
          res.on("data", (c) => chunks.push(c));
          res.on("end", () => settle(id, [true, res.statusCode, Buffer.concat(chunks).toString("utf8")]));
        },
      );
      req.setTimeout(20000, () => req.destroy(new Error("timed out")));
      req.on("error", (e) => settle(id, [false, e.message]));
      req.end(Buffer.from(body, "utf8"));
      return id;
    },
    httpPoll: (id) => pending.get(id)?.result != null,
    httpResult: (id) => {
      const entry = pending.get(id);
      pending.delete(id);
      return entry.result;
    },
    // Waits for any answer; with `ms`, for at most that long.
    httpAwaitAny: (ms) =>
      new Promise((resolve) => {
        for (const entry of pending.values()) if (entry.result != null) return resolve(true);
        const timer = ms ? setTimeout(() => ((wake = null), resolve(false)), ms) : null;
        wake = () => {
          if (timer) clearTimeout(timer);
          resolve(true);
        };
      }),
    compile: (source, name) => {
      try {
        return [true, state.loadstring(source, name, true)];
      } catch (error) {
        return [false, String(error.message ?? error)];
      }
    },
    hmac: (key, text) => hmacHex(key, text),
    ask: async (command, arg) => (ask ? await ask(command, arg ?? "") : "null"),
    route: (from, to) => {
      routes.set(Number(from), Number(to));
    },
    unroute: (from) => {
      routes.delete(Number(from));
    },
    loaderText: () => loaderSource(),
    coreText: () => coreSource(),
    coreModulesText: () => JSON.stringify(coreModules()),
    coreHelperText: () =>
      coreHelpers(["isNewer", "chooseLanguage", "TEXTS", "formatText", "sourceBudget", "cutSource", "charCount", "withoutControls",
        "snapshotHierarchy", "snapshotGui", "findByPath", "makeLiveTools", "cutAnswer", "valueText", "makeWork", "normalize", "parseValue", "makeInternalCommands", "resolvePath"]),
  };
  state = await LuauState.createAsync(env);
  await state.loadstring(readFileSync(join(here, "studio_mock.luau"), "utf8"), "studio_mock", true)();
  return state;
}
