import { readFileSync } from "node:fs";
import { beforeEach, describe, expect, it } from "vitest";
// @ts-expect-error a plain script without types
import { OUTPUT, TABLE, commandsModule } from "../../scripts/gen-commands.mjs";
import { hasCallback } from "../ipc";
import { COMMANDS } from "../ipc/commands";
import { fakeShell, flush, type FakeShell } from "../test/fakeWire";
import { api, camelName } from "./api";
import { Channel, commandError, errorText, invoke, listen, serial } from "./command";

let shell: FakeShell;
beforeEach(() => {
  shell = fakeShell();
});

function deliver(ch: Channel, frames: ({ index: number; message: unknown } | { index: number; end: true })[]) {
  for (const f of frames) shell.push({ t: "channel", channel: ch.id, ...f });
}

describe("Channel delivery", () => {
  const cases: { name: string; frames: any[]; handed: unknown[]; registered: boolean }[] = [
    {
      name: "out-of-order messages arrive in index order",
      frames: [{ index: 1, message: "b" }, { index: 2, message: "c" }, { index: 0, message: "a" }],
      handed: ["a", "b", "c"],
      registered: true,
    },
    {
      name: "an early end marker waits for the last message",
      frames: [{ index: 0, message: "a" }, { index: 1, message: "b" }, { index: 3, end: true }, { index: 2, message: "c" }],
      handed: ["a", "b", "c"],
      registered: false,
    },
    { name: "an end marker at 0 on an empty channel", frames: [{ index: 0, end: true }], handed: [], registered: false },
    {
      name: "a repeated index is never handed over twice",
      frames: [{ index: 0, message: "a" }, { index: 0, message: "again" }, { index: 1, message: "b" }],
      handed: ["a", "b"],
      registered: true,
    },
  ];
  it.each(cases)("$name", async ({ frames, handed, registered }) => {
    const got: unknown[] = [];
    const ch = new Channel((m) => got.push(m));
    await invoke("noop"); // opens the wire
    deliver(ch, frames);
    expect(got).toEqual(handed);
    expect(hasCallback(ch.id)).toBe(registered);
  });

  it("hands all three over during the delivery of index 0, and stays registered until the end", async () => {
    const got: unknown[] = [];
    const ch = new Channel((m) => got.push(m));
    await invoke("noop");
    deliver(ch, [{ index: 1, message: 1 }, { index: 2, message: 2 }]);
    expect(got).toEqual([]);
    deliver(ch, [{ index: 0, message: 0 }]);
    expect(got).toEqual([0, 1, 2]);
    expect(hasCallback(ch.id)).toBe(true);
    deliver(ch, [{ index: 3, end: true }]);
    expect(hasCallback(ch.id)).toBe(false);
  });

  it("reads the handler at each delivery and serialises as its reference", async () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const ch = new Channel((m) => first.push(m));
    await invoke("noop");
    deliver(ch, [{ index: 0, message: "a" }]);
    ch.onmessage = (m) => second.push(m);
    deliver(ch, [{ index: 1, message: "b" }]);
    expect([first, second]).toEqual([["a"], ["b"]]);
    expect(JSON.stringify({ onEvent: ch })).toBe(`{"onEvent":"__CHANNEL__:${ch.id}"}`);
  });
});

describe("api entries", () => {
  it("follow the shell's command table", () => {
    expect(readFileSync(OUTPUT, "utf8")).toBe(commandsModule(readFileSync(TABLE, "utf8")));
  });

  it("has one entry per command but the fourteen without one", () => {
    expect(Object.keys(COMMANDS)).toHaveLength(341);
    expect(Object.keys(api)).toHaveLength(327);
    expect(camelName("set_three_d_direction")).toBe("setThreeDDirection");
    expect(camelName("remember_3d_style")).toBe("remember3dStyle");
    expect(api).not.toHaveProperty("communityList");
    expect(api).not.toHaveProperty("teamRoles");
  });

  const argCases: { name: string; call: () => Promise<unknown>; cmd: string; args: unknown }[] = [
    { name: "plain entry, keys in order", call: () => api.readProjectFile("p1", "a.lua"), cmd: "read_project_file", args: { projectId: "p1", path: "a.lua" } },
    { name: "omitted argument is an absent key", call: () => api.pluginSetupState(true), cmd: "plugin_setup_state", args: { pluginInstalled: true } },
    { name: "no-argument command sends an empty object", call: () => api.listRecentProjects(), cmd: "list_recent_projects", args: {} },
    {
      name: "runAgentTask defaults",
      call: () => api.runAgentTask("p1", "hi", ["a"], () => {}),
      cmd: "run_agent_task",
      args: {
        projectId: "p1", prompt: "hi", pinnedPaths: ["a"], continueFromTaskId: null, shareStudioSelection: false,
        shareStudioHierarchy: false, shareStudioSource: false, modelOverride: null, excludedMemoryIds: [], onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/),
      },
    },
    { name: "setMemoryFlags fills missing flags with null", call: () => api.setMemoryFlags("m", { pinned: true }), cmd: "set_memory_flags", args: { id: "m", pinned: true, archived: null, eligible: null } },
    { name: "retryTeamTask without override", call: () => api.retryTeamTask("p", "t"), cmd: "retry_team_task", args: { projectId: "p", taskId: "t", providerId: null, model: null } },
    { name: "decideModel always sends images", call: () => api.decideModel("j", "accept", ""), cmd: "decide_model", args: { jobId: "j", decision: "accept", feedback: "", images: [] } },
    {
      name: "openAgentWindow puts its channel last",
      call: () => api.openAgentWindow("p", "claude", 80, 24, () => {}),
      cmd: "open_agent_window",
      args: { projectId: "p", toolId: "claude", cols: 80, rows: 24, resume: false, firstMessage: null, sessionId: null, trustProject: null, onEvent: expect.any(String) },
    },
    { name: "accountBeginSignIn always sends via", call: () => api.accountBeginSignIn(), cmd: "account_begin_sign_in", args: { via: null } },
  ];
  it.each(argCases)("$name", async ({ call, cmd, args }) => {
    shell.answer(() => null);
    await call();
    const frame = shell.sent.at(-1);
    expect(frame.cmd).toBe(cmd);
    expect(frame.args).toEqual(args);
    if (frame.args.onEvent) expect(Object.keys(frame.args).at(-1)).toBe("onEvent");
  });

  it("transcribeVoice sends the bytes as body with its five headers", async () => {
    shell.answer(() => "text");
    await api.transcribeVoice(new Uint8Array([1, 2, 3]), { mimeType: "audio/wav", durationMs: 1234.6, existingPrompt: "un café noir", replace: false });
    const f = shell.sent.at(-1);
    expect(f.body).toBe("AQID");
    expect(f.args).toBeUndefined();
    expect(f.headers).toEqual({ "x-mime": "audio/wav", "x-duration-ms": "1235", "x-existing": "un%20caf%C3%A9%20noir", "x-replace": "0", "x-project": "" });
  });

  it("listProviders keeps a null key hint null", async () => {
    shell.answer(() => [{ id: "a", displayName: "A", privacyNote: "n", apiKeyHint: null, models: [{ displayName: "m", description: "d" }] }]);
    const [p] = await api.listProviders();
    expect(p.apiKeyHint).toBeNull();
    expect(p.models[0]).toEqual({ displayName: "m", description: "d" });
  });
});

describe("serial", () => {
  it("runs release then start one after another, even when the release fails", async () => {
    const log: string[] = [];
    const release = serial(async () => {
      log.push("release begins");
      await flush();
      log.push("release ends");
      throw new Error("busy");
    });
    const start = serial(async () => {
      log.push("start begins");
      return 7;
    });
    await expect(release).rejects.toThrow("busy");
    await expect(start).resolves.toBe(7);
    expect(log).toEqual(["release begins", "release ends", "start begins"]);
  });

  it("orders the bridge entries on the wire", async () => {
    const order: string[] = [];
    shell.answer((cmd) => {
      order.push(cmd);
      if (cmd === "release_roblox_bridge") throw { kind: "invalid", message: "no" };
      return null;
    });
    const r = api.releaseRobloxBridge("old").catch(() => "failed");
    const s = api.startRobloxBridge("new");
    await Promise.all([r, s]);
    expect(order).toEqual(["release_roblox_bridge", "start_roblox_bridge"]);
  });
});

describe("errors", () => {
  const cases: [unknown, { kind: string; message: string }][] = [
    ["socket refused", { kind: "unknown", message: "socket refused" }],
    [{ kind: null, message: 5 }, { kind: "unknown", message: "5" }],
    [{ kind: "conflict", message: "taken" }, { kind: "conflict", message: "taken" }],
    [new Error("boom"), { kind: "unknown", message: "boom" }],
    [{ code: 3 }, { kind: "unknown", message: "[object Object]" }],
  ];
  it.each(cases)("commandError(%j)", (rejection, expected) => {
    expect(commandError(rejection)).toEqual(expected);
  });

  it("a failed command rejects with its error value, which errorText shows", async () => {
    shell.answer(() => {
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    const e = await api.getSettings().catch((x: unknown) => x);
    expect(e).toEqual({ kind: "invalid", message: "This part of Quorvane is not available in this build yet." });
    expect(errorText(e)).toBe("This part of Quorvane is not available in this build yet.");
  });
});

describe("application events", () => {
  it("reach a listener of that event until it unsubscribes", async () => {
    const got: unknown[] = [];
    const stop = await listen<{ projectId: string }>("place-backup", (e) => got.push(e.payload.projectId));
    expect(shell.sent.at(-1)).toMatchObject({ cmd: "plugin:event|listen", args: { event: "place-backup" } });
    shell.push({ t: "event", event: "place-backup", payload: { projectId: "p1" } });
    shell.push({ t: "event", event: "model-proposal", payload: { projectId: "p2" } });
    stop();
    shell.push({ t: "event", event: "place-backup", payload: { projectId: "p3" } });
    expect(got).toEqual(["p1"]);
  });
});
