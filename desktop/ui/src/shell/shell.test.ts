import { describe, expect, it } from "vitest";
import { ideaText } from "../create/NewProjectPage";
import { filterProjects, providerSummary } from "./HomePage";
import { draftLine, recoveryHeadline } from "./RecoveryBanner";
import { createInFreeFolder } from "./StudioDetectedBanner";
import { project } from "../test/records";
import { compactCount, folderNameFrom, formatBytes, joinPath, projectInitials, providerShortName, timeAgo } from "../lib/format";

const now = Date.parse("2026-01-01T12:00:00Z");
const ago = (s: number) => new Date(now - s * 1000).toISOString();

describe("shared functions", () => {
  it.each([
    [ago(3), "just now"], [ago(59), "59s ago"], [ago(90), "2m ago"], [ago(36 * 3600), "2d ago"],
    [ago(5 * 3600), "5h ago"], ["not a time", ""], [null, ""],
  ])("timeAgo(%s) is %s", (t, text) => {
    expect(timeAgo(t, now)).toBe(text);
  });

  it.each([["  My: Game..  ", "MyGame"], ["???", ""], ['a<b>c"d/e\\f|g*h', "abcdefgh"], ["Space Race 2", "SpaceRace2"]])(
    "folderNameFrom(%j) is %j",
    (title, name) => expect(folderNameFrom(title)).toBe(name),
  );

  it.each([["   ", "?"], ["tycoon", "TY"], ["pet simulator deluxe", "PS"]])("projectInitials(%j) is %s", (n, i) => {
    expect(projectInitials(n)).toBe(i);
  });

  it.each([
    ["C:\\Users\\me\\", "Game", "C:\\Users\\me\\Game"],
    ["/home/me/", "Game", "/home/me/Game"],
  ])("joinPath(%s, %s)", (a, b, p) => expect(joinPath(a, b)).toBe(p));

  it("formats sizes, counts and provider names", () => {
    expect([formatBytes(512), formatBytes(2048), formatBytes(3 * 1048576)]).toEqual(["512 B", "2.0 KB", "3.0 MB"]);
    expect([compactCount(null), compactCount(12345)]).toEqual(["–", "12.3k"]);
    expect(providerShortName({ id: "codex" })).toBe("ChatGPT");
    expect(providerShortName({ id: "x", displayName: "Local (Ollama) models" })).toBe("Ollama");
    expect(providerShortName({ id: "x", displayName: "Mistral·Large" })).toBe("Mistral");
  });
});

describe("home page", () => {
  it("counts a provider as connected only when one needing a key is", () => {
    const cli = { id: "claude-code", displayName: "Claude Code", connected: true, requiresApiKey: false };
    const key = { id: "openai", displayName: "OpenAI", connected: true, requiresApiKey: true };
    expect(providerSummary([cli])).toEqual({ connected: false, count: 1 });
    expect(providerSummary([cli, key])).toEqual({ connected: true, count: 2 });
  });

  it("counts the offline demo as connected only while it is the default provider", () => {
    const cli = { id: "claude-code", displayName: "Claude Code", connected: true, requiresApiKey: false };
    const demo = { id: "demo", displayName: "Offline demo (no AI)", connected: true, requiresApiKey: false };
    expect(providerSummary([demo, cli], "demo")).toEqual({ connected: true, count: 2 });
    expect(providerSummary([demo, cli], "claude-code")).toEqual({ connected: false, count: 2 });
    expect(providerSummary([{ ...demo, connected: false }], "demo")).toEqual({ connected: false, count: 0 });
  });

  it("filters by name or folder, ignoring case", () => {
    const p = (name: string, rootPath: string) => project({ id: name, name, rootPath, engine: "roblox_studio", target: "pc" });
    const list = [p("Tycoon", "/a/t"), p("Obby", "/games/OBBY"), p("Race", "/b/r")];
    expect(filterProjects(list, "obby").map((x) => x.name)).toEqual(["Obby"]);
    expect(filterProjects(list, "/B/").map((x) => x.name)).toEqual(["Race"]);
  });
});

describe("recovery banner", () => {
  it("composes its headline", () => {
    expect(recoveryHeadline({ afterCrash: true })).toBe("Quorvane closed unexpectedly last time. Nothing was lost.");
    expect(recoveryHeadline({ afterCrash: true, drafts: [{ projectId: "p", text: "x" }], pendingChangesetIds: ["c"] })).toBe(
      "Quorvane closed unexpectedly last time. Your unsent prompt was kept. Changes are waiting for your review.",
    );
  });

  it("lists a draft by its first line, cut to 90 characters", () => {
    expect(draftLine("first\nsecond")).toBe("first");
    expect(draftLine("x".repeat(200))).toHaveLength(90);
  });
});

describe("creating a project for a Studio place", () => {
  it("takes the first free folder and gives up after six", async () => {
    const taken = new Set(["/d/Quorvane/MyGame", "/d/Quorvane/MyGame-2"]);
    const tried: string[] = [];
    const create = async (rootPath: string) => {
      tried.push(rootPath);
      if (taken.has(rootPath)) throw { kind: "conflict", message: "already a project" };
      return project({ id: "n", name: "My Game", rootPath, engine: "roblox_studio", target: "mobile" });
    };
    expect((await createInFreeFolder(create, "/d/Quorvane/MyGame")).rootPath).toBe("/d/Quorvane/MyGame-3");
    tried.length = 0;
    const always = async (rootPath: string): Promise<never> => {
      tried.push(rootPath);
      throw { kind: "conflict", message: "taken" };
    };
    await expect(createInFreeFolder(always, "/x")).rejects.toEqual({ kind: "conflict", message: "taken" });
    expect(tried).toEqual(["/x", "/x-2", "/x-3", "/x-4", "/x-5", "/x-6"]);
  });
});

describe("new project page", () => {
  it("adds the genre's English label to the trimmed idea", () => {
    expect(ideaText("  a factory game ", "tycoon")).toBe("a factory game (Tycoon)");
    expect(ideaText(" a race ", null)).toBe("a race");
  });
});
