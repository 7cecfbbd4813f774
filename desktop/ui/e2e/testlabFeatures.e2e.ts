// One list of features: the Test Lab, on the real backend, offers the
// features Review lists from the change sets the user applied (two demo runs,
// applied), and adds one with a click, with the kind chosen beside it and the
// scripts its change touched; what the lab holds is then left out of the offer.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, invokeCli, invokeInPage, openProject, recordSaid, saidSince, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no change sets"
  : cannotRun("run_agent_task", "list_changesets", "apply_changeset", "feature_history", "test_lab", "create_feature");
if (why) console.warn(`Test Lab features from Review skipped: ${why}`);

describe.skipIf(why !== "")("the Test Lab's features and Review's", () => {
  let s: Session;
  let projectId = "";
  const applied: Record<string, string[]> = {};

  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
        projectId = invokeCli(env, "create_project", {
          input: { name: "Coin Run", rootPath: join(env.HOME!, "Documents", "Coin Run"), engine: "roblox_studio", target: "pc" },
        }).id;
        for (const [title, prompt] of [["Coin Pickup System", "Add a coin pickup system with sparkles"], ["Sprinting", "Add sprinting to the player"]]) {
          invokeCli(env, "run_agent_task", {
            projectId, prompt, pinnedPaths: [], continueFromTaskId: null, shareStudioSelection: false, shareStudioHierarchy: false,
            shareStudioSource: false, modelOverride: null, excludedMemoryIds: [], onEvent: "__CHANNEL__:1",
          });
          const proposed = invokeCli(env, "list_changesets", { projectId }).find((c: { status: string }) => c.status === "proposed");
          invokeCli(env, "apply_changeset", { changesetId: proposed.id, confirmDeletions: false });
          applied[title] = proposed.changes.map((c: { path: string }) => c.path);
        }
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("offers what Review lists and adds one with a click", async () => {
    const { page } = s;
    await openProject(page, "Coin Run");
    await showTab(page, "Review");
    const reviewed = page.locator(".review-features li strong");
    await expect.poll(() => reviewed.allTextContents()).toEqual(["Sprinting", "Coin Pickup System"]);

    await showTab(page, "Test Lab");
    const offered = page.getByRole("region", { name: "From your changes" });
    await expect.poll(() => offered.locator("li strong").allTextContents()).toEqual(["Sprinting", "Coin Pickup System"]);
    expect(await page.getByText("No features yet").count()).toBe(0);

    await offered.getByRole("combobox", { name: "Kind of \"Sprinting\"" }).selectOption("movement");
    await offered.getByRole("button", { name: "Add \"Sprinting\" to the Test Lab" }).click();
    await expect.poll(() => saidSince(page)).toContain("Feature added: Sprinting. Generate a test plan to get scenarios.");
    const [sprinting] = await invokeInPage(page, "features", { projectId });
    expect([sprinting.name, sprinting.featureType, sprinting.affectedScripts]).toEqual(["Sprinting", "movement", applied.Sprinting]);
    expect(applied.Sprinting.length).toBeGreaterThan(0);

    // The lab's own list holds it, with the focus; the offer keeps the other.
    await page.locator(".testlab-features .testlab-feature", { hasText: "Sprinting" }).waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent ?? "")).toContain("Sprinting");
    await expect.poll(() => offered.locator("li strong").allTextContents()).toEqual(["Coin Pickup System"]);
    await page.getByText("Sprinting has no test plan yet").waitFor();
    expect(s.problems).toEqual([]);
  });
});
