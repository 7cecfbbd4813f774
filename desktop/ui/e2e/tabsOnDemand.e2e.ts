// The workspace's first screen against the real backend and its embedded
// page: which JavaScript the browser fetched, before and after each tab whose
// view loads only when it is first opened.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, invokeCli, reachHome, showTab, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in does not serve the built page" : cannotRun("create_project", "list_recent_projects");
if (why) console.warn(`tabs on demand flow skipped: ${why}`);

// Each view's own chunk, as the build names it after its module; the 3D
// views also bring three.js ("stage").
const VIEWS: { tab: string; chunks: RegExp[] }[] = [
  { tab: "Plan", chunks: [/\/PlanView-[\w-]+\.js$/] },
  { tab: "3D Studio", chunks: [/\/ThreeDStudioView-[\w-]+\.js$/, /\/stage-[\w-]+\.js$/] },
  { tab: "Test Lab", chunks: [/\/TestLabView-[\w-]+\.js$/] },
  { tab: "Asset Bank", chunks: [/\/AssetBankView-[\w-]+\.js$/] },
  { tab: "Systems", chunks: [/\/SystemLibraryView-[\w-]+\.js$/] },
  { tab: "Foundation", chunks: [/\/BootstrapView-[\w-]+\.js$/] },
  { tab: "Doctor", chunks: [/\/DoctorView-[\w-]+\.js$/] },
  { tab: "Notebook", chunks: [/\/NotebookView-[\w-]+\.js$/] },
  { tab: "UI Design", chunks: [/\/UiDesignView-[\w-]+\.js$/] },
  { tab: "AI Team", chunks: [/\/TeamView-[\w-]+\.js$/] },
  { tab: "Blueprint", chunks: [/\/BlueprintView-[\w-]+\.js$/] },
];

describe.skipIf(why !== "")("views loaded when their tab is first opened", () => {
  let s: Session;
  const fetched: string[] = [];
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        const root = join(env.HOME!, "Documents", "Quorvane", "Loot Lake");
        invokeCli(env, "create_project", { input: { name: "Loot Lake", rootPath: root, engine: "unity", target: "pc" } });
      },
    });
    s.page.on("request", (r) => {
      if (new URL(r.url()).pathname.endsWith(".js")) fetched.push(new URL(r.url()).pathname);
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  const viewsFetched = () => VIEWS.filter((v) => v.chunks.some((c) => fetched.some((u) => c.test(u)))).map((v) => v.tab);

  it("fetches no view's code on the first screen, and each view's own as its tab opens", async () => {
    const { page } = s;
    await reachHome(page);
    await page.locator(".project-open", { hasText: "Loot Lake" }).click();
    await page.getByRole("heading", { name: "Open an AI in a window" }).waitFor();
    // The chat and the review come with the workspace.
    expect(fetched.some((u) => /\/AgentChatView-[\w-]+\.js$/.test(u))).toBe(true);
    expect(fetched.some((u) => /\/ReviewView-[\w-]+\.js$/.test(u))).toBe(true);
    expect(viewsFetched()).toEqual([]);

    const opened: string[] = [];
    for (const v of VIEWS) {
      await showTab(page, v.tab);
      await expect.poll(() => page.locator(".ws-centre .lazy-loading").count()).toBe(0);
      opened.push(v.tab);
      // Its own code came, and no later tab's.
      expect(viewsFetched()).toEqual(opened);
    }
    expect(s.problems).toEqual([]);
  });
});
