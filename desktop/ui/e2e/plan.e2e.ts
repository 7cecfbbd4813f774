// The Plan tab end to end on the real backend, offline on the demo provider:
// an idea read, its questions answered and the plan built, then the Plan tab
// with its badge and loop, a suggestion resolved, a change checked, and the
// model reading the idea, which turns the basic plan into a model-assisted one.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, reachHome, sessionEnv, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend makes no plans"
  : cannotRun(
    "preview_game_idea", "answer_plan_question", "generate_game_plan", "apply_plan_to_blueprint", "game_plan",
    "project_work_plan", "resolve_plan_suggestion", "assess_scope_change", "compile_concept_request", "refine_game_concept",
  );
if (why) console.warn(`Plan tab flow skipped: ${why}`);

let s: Session;

function seed(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
}

async function shot<T>(page: Page, name: string, step: Promise<T>): Promise<T> {
  return step.catch(async (e) => {
    await page.screenshot({ path: join(SHOTS, `${name}.png`) });
    throw e;
  });
}

describe.skipIf(why !== "")("the Plan tab on the real backend", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: seed });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("builds a plan from an idea, resolves a suggestion, checks a change and lets the model read the idea", async () => {
    const { page } = s;
    await reachHome(page);
    for (const b of await page.getByRole("button", { name: "Dismiss" }).all()) await b.click();
    await page.getByRole("button", { name: /^(Create Project|New project)$/ }).click();
    await page.getByPlaceholder("Describe your game idea…").fill("Make a game where you run");
    await page.getByRole("button", { name: "Create game plan" }).click();
    await page.getByRole("heading", { name: "3 things worth deciding" }).waitFor();
    await page.getByRole("button", { name: "Same server, mostly doing their own thing" }).click();
    await page.getByRole("button", { name: "Yes, it should be there when they come back" }).click();
    await page.getByRole("button", { name: "No, it is peaceful" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Looks good — build the plan" }).click();

    // The workspace opens on the plan just made.
    const view = page.locator(".plan-view");
    await shot(page, "plan-tab-open", view.getByRole("heading", { name: "Other game" }).waitFor());
    const summary = view.locator(".plan-summary");
    await summary.getByText("Basic planning").waitFor();
    expect(await summary.getByText("Basic planning").getAttribute("title")).toMatch(/^Quorvane did not recognise an action/);
    const env = sessionEnv(s);
    const project = invokeCli(env, "list_recent_projects", {}).find((p: { name: string }) => p.name === "Other game");
    const stored = invokeCli(env, "game_plan", { projectId: project.id });
    const loop = summary.getByRole("list", { name: "Core loop" });
    expect(await loop.textContent()).toBe(stored.coreLoop.steps.map((st: { label: string }) => st.label).join("→"));

    // A suggestion marked noted leaves the list and is stored so.
    const planTab = (name: string) => view.getByRole("tablist").getByRole("tab", { name }).click();
    await planTab("Advanced");
    const open = stored.suggestions.filter((x: { status: string }) => x.status === "open");
    expect(open.length).toBeGreaterThan(0);
    const worth = view.locator("section", { has: page.getByRole("heading", { name: "Worth knowing" }) });
    const first: Locator = worth.locator("li", { hasText: open[0].headline });
    await first.getByRole("button", { name: "Noted" }).click();
    await expect.poll(() => first.count()).toBe(0);
    const resolved = invokeCli(env, "game_plan", { projectId: project.id });
    expect(resolved.suggestions.find((x: { id: string }) => x.id === open[0].id).status).toBe("applied");

    // A change checked before committing to it.
    const check = view.getByRole("button", { name: "Check" });
    expect(await check.isEnabled()).toBe(false);
    await view.getByPlaceholder("e.g. pets that follow the player").fill("pets that follow the player");
    await check.click();
    const verdict = view.locator(".plan-verdict");
    await verdict.waitFor();
    const expected = invokeCli(env, "assess_scope_change", { projectId: project.id, request: "pets that follow the player" });
    expect(await verdict.locator("strong").textContent()).toBe(expected.recommendation);
    expect(await verdict.textContent()).toContain(expected.reason);

    // The model reads the idea on the user's click, and the plan says so.
    const ask = summary.getByRole("button", { name: "Ask a model to read your idea" });
    await ask.click();
    await shot(page, "plan-concept-pass", summary.getByText("Read from your idea, model-assisted").waitFor({ timeout: 30_000 }));
    expect(await summary.getByText("Basic planning").count()).toBe(0);
    expect(await ask.count()).toBe(0);
    const read = invokeCli(env, "game_plan", { projectId: project.id });
    expect(read.version).toBe(stored.version + 1);
    expect(read.planningMode).toBe("model_assisted");
  });

  it("logged no console error and no content-security violation", () => {
    expect(s.problems).toEqual([]);
  });
});
