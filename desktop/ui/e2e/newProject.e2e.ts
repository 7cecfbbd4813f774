// The new-project page end to end on the real backend: an idea too short to
// read, then an idea read into its questions, answered, confirmed, and built
// into a project with a stored game plan written into its blueprint.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, reachHome, sessionEnv, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend reads no ideas"
  : cannotRun("preview_game_idea", "answer_plan_question", "generate_game_plan", "apply_plan_to_blueprint");
if (why) console.warn(`New-project flow skipped: ${why}`);

let s: Session;

describe.skipIf(why !== "")("the new-project page on the real backend", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession();
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("reads an idea, asks its questions and builds the plan", async () => {
    const { page } = s;
    await reachHome(page);
    for (const b of await page.getByRole("button", { name: "Dismiss" }).all()) await b.click();
    await page.getByRole("button", { name: /^(Create Project|New project)$/ }).click();
    await page.getByRole("heading", { name: "What do you want to create?" }).waitFor();

    const idea = page.getByPlaceholder("Describe your game idea…");
    await idea.fill("Tiny idea.");
    await page.getByRole("button", { name: "Create game plan" }).click();
    await page.getByRole("alert").getByText("describe the game in a sentence or two so Quorvane has something to work from").waitFor();
    await page.getByRole("button", { name: "Dismiss" }).click();

    await idea.fill("Make a game where you run");
    await page.getByRole("button", { name: "Create game plan" }).click();
    await page.getByRole("heading", { name: "3 things worth deciding" }).waitFor();
    await page.getByText("Do players share the world with each other?").waitFor();
    const next = page.getByRole("button", { name: "Continue" });
    expect(await next.isEnabled()).toBe(false);
    await page.getByRole("button", { name: "Same server, mostly doing their own thing" }).click();
    await page.getByRole("button", { name: "Yes, it should be there when they come back" }).click();
    await page.getByRole("button", { name: "No, it is peaceful" }).click();
    await expect.poll(() => next.isEnabled()).toBe(true);
    await next.click();

    await page.getByRole("heading", { name: "Here is your game" }).waitFor();
    await page.getByText("Do the thing the game is about, and get better at it.").waitFor();
    // The shared answer settled who is there; only the money question stays open.
    await page.getByText("How the experience makes money, if at all").waitFor();
    expect(await page.getByText("Whether other players share the world").count()).toBe(0);
    await page.getByRole("button", { name: "Looks good — build the plan" }).click();
    await page.locator(".page.workspace").waitFor().catch(async (e) => {
      await page.screenshot({ path: join(SHOTS, "new-project-build-failed.png") });
      throw e;
    });

    const env = sessionEnv(s);
    const project = invokeCli(env, "list_recent_projects", {}).find((p: { name: string }) => p.name === "Other game");
    expect(project).toBeTruthy();
    const plan = invokeCli(env, "game_plan", { projectId: project.id });
    expect(plan.version).toBe(1);
    expect(plan.planningMode).toBe("basic");
    expect(plan.intent.multiplayer).toBe("shared");
    // The page targets mobile unless told otherwise.
    expect(plan.intent.constraints).toEqual([
      "Must be playable on a phone with touch controls", "Progress must survive leaving and rejoining", "Nothing threatens the player",
    ]);
    const blueprint = invokeCli(env, "get_blueprint", { projectId: project.id });
    const systems = blueprint.sections.systems.map((e: { key: string }) => e.key);
    expect(systems).toContain("Planned systems");
    expect(blueprint.rules[0]).toBe("The server owns gameplay-critical state.");
  });

  it("logged no console error and no content-security violation", () => {
    expect(s.problems).toEqual([]);
  });
});
