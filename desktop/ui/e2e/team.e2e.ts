// The AI Team tab end to end on the real backend and the demo provider: the
// setup form refuses a team without a Lead, the Lead + Gameplay + QA preset
// creates the team, the Lead plans the boss fight into five tasks, running
// the team takes the contract task through the Quality Gate, the
// workspace mode survives a reload, and a task for a role the team lacks is
// shown blocked with its way out; a task reassigned to an agent waits for
// that agent alone. Apart, a team Start building made runs without a
// keyring: each task shows why its runs failed, and none stays running; the
// plan, each failed task and the pause are said, and the header counts
// failed tasks as failed; a stopped task reassigned to the Lead (offered
// among the agents that may take it, and asked first) is the Lead's through
// its retries and its stop, said once.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, SHOTS, answerInPage, cannotRun, invokeCli, invokeInPage, openProject, recordSaid, saidSince, showTab, startSession, type Session,
} from "./harness";

const why = MOCK ? "the stand-in backend keeps no team" : cannotRun("create_project", "get_team_state", "create_team", "add_team_agent");
if (why) console.warn(`AI Team flow skipped: ${why}`);
const noRuns = why || cannotRun("plan_team", "run_team_task");
if (!why && noRuns) console.warn(`AI Team planning and runs skipped: ${noRuns}`);

let s: Session;
let project = "";

// Through the page: reading the team writes its file back, which the driver may not do beside the program.
const state = () => invokeInPage(s.page, "get_team_state", { projectId: project });

describe.skipIf(why !== "")("the AI Team tab on the real backend", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({
      prepare: (env) => {
        project = invokeCli(env, "create_project", {
          input: { name: "Boss Arena", rootPath: join(env.HOME!, "Documents", "Boss Arena"), engine: "roblox_studio", target: "pc" },
        }).id;
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("creates the team from the preset, only with a Lead", async () => {
    const { page } = s;
    await openProject(page, "Boss Arena");
    await showTab(page, "AI Team");
    const create = page.getByRole("button", { name: "Create team" });
    await create.waitFor();
    expect(await create.isDisabled()).toBe(true);
    await page.getByText("A team needs a Lead agent").first().waitFor();

    // One agent that is no Lead is still no team.
    await page.getByRole("button", { name: "+ Add agent (0/3)" }).click();
    await page.getByPlaceholder("Claude Gameplay").fill("Scout");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    expect(await create.isDisabled()).toBe(true);

    await page.getByRole("button", { name: "Lead + Gameplay + QA" }).click();
    const rows = page.getByRole("list", { name: "Agents" }).getByRole("listitem");
    await expect.poll(() => rows.count()).toBe(3);
    await page.screenshot({ path: join(SHOTS, "team-setup.png") });
    expect(await create.isDisabled()).toBe(false);
    await create.click();
    await page.getByRole("heading", { name: "Boss Arena team" }).waitFor();

    const view = await state();
    expect(view.team.mode).toBe("team");
    expect(view.agents.map((a: { name: string; role: string; providerId: string }) => [a.name, a.role, a.providerId])).toEqual([
      ["Lead", "lead", "demo"], ["Gameplay", "gameplay", "demo"], ["QA", "qa", "demo"],
    ]);
    expect(s.problems).toEqual([]);
  });

  it.skipIf(noRuns !== "")("plans with the Lead and runs the contract task through the gate", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Team prompt" }).click();
    const dialog = page.getByRole("dialog", { name: "Team prompt" });
    expect(await dialog.getByRole("radio", { name: "Plan with the Lead" }).isChecked()).toBe(true);
    await dialog.getByRole("textbox").fill("Add a boss fight with a health bar");
    await dialog.getByRole("button", { name: "Send" }).click();
    await page.getByRole("tab", { name: "Work (5)" }).waitFor({ timeout: 30_000 });
    await expect.poll(() => saidSince(page)).toContain('Team plan accepted: 5 tasks. Press "Run team" to start.');
    const planned = await state();
    expect(planned.graph.tasks).toHaveLength(5);
    const contract = planned.graph.tasks.find((t: { definesContract: string | null }) => t.definesContract);
    expect(contract).toBeTruthy();

    await page.getByRole("button", { name: "Run team" }).click();
    const verdicts = async () =>
      (await state()).gateReports.filter((r: { taskId: string }) => r.taskId === contract.id).map((r: { verdict: string }) => r.verdict);
    await expect.poll(async () => (await verdicts()).length, { timeout: 45_000 }).toBeGreaterThan(0);
    expect(["pass", "pass_with_warnings"]).toContain((await verdicts())[0]);
    await expect.poll(async () => (await state()).graph.tasks.find((t: { id: string }) => t.id === contract.id).status, { timeout: 15_000 }).toBe("done");
    await page.getByText(/Quality Gate evidence/).waitFor();
    await page.screenshot({ path: join(SHOTS, "team-workspace.png"), fullPage: true });
    await page.locator(".team-details").screenshot({ path: join(SHOTS, "team-work-tab.png") });
    if ((await page.getByRole("button", { name: "Pause team" }).count()) > 0) await page.getByRole("button", { name: "Pause team" }).click();
    expect(s.problems).toEqual([]);
  });

  it("remembers the workspace mode after a reload", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Overview" }).click();
    expect(await page.evaluate((id) => localStorage.getItem(`quorvane.team.mode.${id}`), project)).toBe("overview");
    if (noRuns) await page.screenshot({ path: join(SHOTS, "team-workspace.png"), fullPage: true });
    await page.reload();
    // The page may reopen the project by itself.
    const workspace = page.getByRole("heading", { name: "Boss Arena", exact: true });
    const home = page.locator(".page.home");
    await workspace.or(home).first().waitFor();
    if (await home.isVisible()) await openProject(page, "Boss Arena");
    await showTab(page, "AI Team");
    const overview = page.getByRole("button", { name: "Overview" });
    await overview.waitFor();
    expect(await overview.getAttribute("aria-pressed")).toBe("true");
    if (noRuns) await page.locator(".team-details").screenshot({ path: join(SHOTS, "team-work-tab.png") });
    expect(s.problems).toEqual([]);
  });
  it("shows a task no agent of the team can take as blocked, and cancels it", async () => {
    const { page } = s;
    await invokeInPage(page, "add_team_task", {
      projectId: project, input: { title: "Visual review", roleRequired: "asset_visual_critic", estimatedComplexity: 0 },
    });
    const review = () =>
      state().then((v) => v.graph.tasks.find((t: { title: string }) => t.title === "Visual review"));
    // The tick runs while the team runs or integrates; a team still in setup never ticks.
    await invokeInPage(page, "team_tick", { projectId: project });
    await expect.poll(async () => (await review()).status).toBe("blocked");
    expect((await review()).failure).toBe("No agent of this team can take a 3D Visual Critic task.");
    // A task that waits on it: once the review is cancelled, nothing can clear what blocks it.
    const reviewId = (await review()).id;
    await invokeInPage(page, "add_team_task", {
      projectId: project, input: { title: "Polish pass", roleRequired: "gameplay", dependencies: [reviewId] },
    });

    // Shown again, the tab reads the team the backend holds.
    await showTab(page, "Plan");
    await showTab(page, "AI Team");
    const row = page.locator(".team-dag > li").filter({ hasText: "Visual review" });
    await row.getByText("No agent of this team can take a 3D Visual Critic task.", { exact: true }).waitFor();
    expect(await row.getByText(/No agent of this team can take/).count()).toBe(1);
    await page.locator(".team-roll").getByText(/\d+ blocked/).waitFor();
    await page.locator(".team-feed").getByText(/"Visual review" is blocked/).waitFor();
    await page.screenshot({ path: join(SHOTS, "team-blocked-task.png"), fullPage: true });
    await row.getByRole("button", { name: "Cancel \"Visual review\"" }).click();
    await expect.poll(async () => (await review()).status).toBe("cancelled");
    const polish = page.locator(".team-dag > li").filter({ hasText: "Polish pass" });
    await polish.getByText("a dependency was cancelled", { exact: true }).waitFor();
    await polish.getByRole("button", { name: "Cancel \"Polish pass\"" }).click();
    await expect.poll(async () =>
      (await state()).graph.tasks.find((t: { title: string }) => t.title === "Polish pass").status).toBe("cancelled");
    expect(s.problems).toEqual([]);
  });

  it("gives a task reassigned to an agent to that agent alone, and shows what it waits for", async () => {
    const { page } = s;
    await invokeInPage(page, "add_team_task", { projectId: project, input: { title: "Coin shop", roleRequired: "gameplay", estimatedComplexity: 0 } });
    const shop = () => state().then((v) => v.graph.tasks.find((t: { title: string }) => t.title === "Coin shop"));
    const lead = (await state()).agents.find((a: { role: string }) => a.role === "lead");
    // The Lead, chosen, is paused: the Gameplay agent, whose role it is, does not take the task meanwhile.
    await invokeInPage(page, "pause_team_agent", { projectId: project, agentId: lead.id, paused: true });
    // A tick above may have given the Lead a task that no run here works on: it is let go.
    const busy = (await state()).agents.find((a: { id: string }) => a.id === lead.id).currentTaskId;
    if (busy) await invokeInPage(page, "cancel_team_task", { projectId: project, taskId: busy });
    await invokeInPage(page, "retry_team_task", { projectId: project, taskId: (await shop()).id, providerId: null, model: null, reassignTo: lead.id });
    await invokeInPage(page, "team_tick", { projectId: project });
    expect([(await shop()).status, (await shop()).assignedAgentId]).toEqual(["ready", lead.id]);
    await showTab(page, "Plan");
    await showTab(page, "AI Team");
    await page.getByText("Coin shop (waiting for Lead, who is paused)").waitFor();

    await invokeInPage(page, "pause_team_agent", { projectId: project, agentId: lead.id, paused: false });
    // The page's own loop may be the one to start it; either way the Lead takes it.
    await expect.poll(async () => {
      await invokeInPage(page, "team_tick", { projectId: project });
      const t = await shop();
      return [t.status === "ready" ? "ready" : "taken", t.lastAgentId];
    }, { timeout: 30_000 }).toEqual(["taken", lead.id]);
    const left = await shop();
    if (left.status !== "done" && left.status !== "cancelled") await invokeInPage(page, "cancel_team_task", { projectId: project, taskId: left.id });
    expect(s.problems).toEqual([]);
  });

  it("says each task's status in French", async () => {
    const { page } = s;
    const french: Record<string, string> = {
      planned: "prévue", ready: "prête", running: "en cours", waiting_dependency: "attend une dépendance", blocked: "bloquée",
      review: "en relecture", testing: "en test", done: "terminée", failed: "échouée", cancelled: "annulée",
    };
    // A task free to start, and one waiting for it; no tick runs them.
    await invokeInPage(page, "add_team_task", { projectId: project, input: { title: "Sound pass", roleRequired: "gameplay" } });
    const pass = (await state()).graph.tasks.find((t: { title: string }) => t.title === "Sound pass");
    await invokeInPage(page, "add_team_task", {
      projectId: project, input: { title: "Sound check", roleRequired: "qa", dependencies: [pass.id] },
    });
    await page.evaluate(() => localStorage.setItem("quorvane.ui.lang", "fr"));
    try {
      await page.reload();
      await page.locator('html[lang="fr"]').waitFor({ state: "attached" });
      const workspace = page.getByRole("heading", { name: "Boss Arena", exact: true });
      const home = page.locator(".page.home");
      await workspace.or(home).first().waitFor({ timeout: 30_000 });
      if (await home.isVisible()) await page.locator(".project-open", { hasText: "Boss Arena" }).click();
      await showTab(page, "Équipe IA");
      await page.getByRole("tab", { name: /^Travail/ }).click();
      const rows = page.locator(".team-dag > li");
      await rows.first().waitFor({ timeout: 30_000 });
      // The team may still be finishing a run: the rows and the team's own record agree once it settles.
      const shown = async () => {
        const tasks: { title: string; status: string }[] = (await state()).graph.tasks;
        const badges = await Promise.all(tasks.map((t) => rows.filter({ hasText: t.title }).first().locator(".badge").first().textContent()));
        return tasks.map((t, i) => [t.title, badges[i] === french[t.status] ? "French" : `${badges[i]} for ${t.status}`]);
      };
      await expect.poll(async () => (await shown()).filter(([, said]) => said !== "French"), { timeout: 30_000 }).toEqual([]);
      const sound = (title: string) => rows.filter({ hasText: title }).first().locator(".badge").first().textContent();
      expect([await sound("Sound pass"), await sound("Sound check")]).toEqual(["prête", "attend une dépendance"]);
    } finally {
      await page.evaluate(() => localStorage.removeItem("quorvane.ui.lang"));
    }
    expect(s.problems).toEqual([]);
  });
});

const noBuild = why || cannotRun("preview_game_idea", "generate_game_plan", "start_building", "run_team_task");
const NO_KEYRING =
  "secure credential store error: No keyring is running in this desktop session, so Quorvane cannot keep keys: " +
  "start GNOME Keyring or KWallet (or install gnome-keyring), then try again.";

describe.skipIf(noBuild !== "")("a team started from the plan without a keyring", () => {
  let k: Session;
  let drill = "";
  const teamOf = () => invokeInPage(k.page, "get_team_state", { projectId: drill });

  beforeAll(async () => {
    k = await startSession({
      prepare: (env) => {
        // A session bus that does not exist, as on a bare window manager.
        env.DBUS_SESSION_BUS_ADDRESS = "unix:path=/nonexistent/quorvane-e2e-bus";
        drill = invokeCli(env, "create_project", {
          input: { name: "Deep Drill", rootPath: join(env.HOME!, "Documents", "Deep Drill"), engine: "roblox_studio", target: "pc" },
        }).id;
        const { intent } = invokeCli(env, "preview_game_idea", {
          idea: "You mine ore deep underground, sell it and upgrade your drill.", targetPlatform: "pc", mode: "quick",
        });
        invokeCli(env, "generate_game_plan", { projectId: drill, intent });
      },
    });
    await recordSaid(k.page);
    await k.page.reload();
  });
  afterAll(async () => {
    await k?.stop();
  });

  it("shows why each task failed, and counts none of them running", async () => {
    const { page } = k;
    await openProject(page, "Deep Drill");
    await showTab(page, "Plan");
    await page.getByRole("button", { name: "Start building" }).click();
    await page.getByRole("button", { name: "Open the team" }).click();
    await page.getByRole("button", { name: "Run team" }).click();

    // Each task the agents took is stopped after its two retries, with the run's own reason.
    const rows = page.locator(".team-dag > li");
    await rows.filter({ hasText: "STOPPED" }).first().waitFor({ timeout: 30_000 });
    // Settled: no task runs, and none that failed waits for its retry.
    const unsettled = (tasks: { status: string; failure: string | null }[]) =>
      tasks.filter((t) => t.status === "running" || (t.failure !== null && t.status !== "failed")).length;
    await expect.poll(async () => unsettled((await teamOf()).graph.tasks), { timeout: 30_000 }).toBe(0);
    const view = await teamOf();
    expect(view.stopped.length).toBeGreaterThan(0);
    for (const stop of view.stopped) expect(stop.reason).toBe(NO_KEYRING);
    const failed = view.graph.tasks.find((t: { id: string }) => t.id === view.stopped[0].taskId);
    await rows.filter({ hasText: failed.title }).locator(".form-error").getByText(NO_KEYRING, { exact: true }).waitFor();
    await page.locator(".team-roll").getByText(/ · 0 running/).waitFor();
    // Each failed task is said with why, and counted as failed, as its row says, in both headers.
    const failedTasks = view.graph.tasks.filter((t: { status: string }) => t.status === "failed");
    const blockedTasks = view.graph.tasks.filter((t: { status: string }) => t.status === "blocked");
    await expect.poll(() => saidSince(page)).toContain(`"${failed.title}" failed: ${NO_KEYRING}`);
    await page.locator(".team-roll").getByText(` · ${failedTasks.length} failed`, { exact: true }).waitFor();
    expect(await page.locator(".team-roll").getByText(/blocked/).count()).toBe(blockedTasks.length > 0 ? 1 : 0);
    await page.locator(".work-bar .badge", { hasText: `${failedTasks.length} failed` }).waitFor();
    await page.getByRole("button", { name: "Pause team" }).click();
    await expect.poll(() => saidSince(page)).toContain("Team paused.");

    // The agent that ran it says it failed and why, and is not working any more.
    const agent = view.agents.find((a: { id: string }) => a.id === view.stopped[0].agentId);
    await page.getByRole("toolbar", { name: "Agents" }).locator(".team-chip-main")
      .filter({ has: page.locator("strong").getByText(agent.name, { exact: true }) }).click();
    const panel = page.getByRole("region", { name: agent.name, exact: true });
    // Said once in the page's polite region (above), never again by an alert of its own.
    await panel.locator(".team-failed").getByText(NO_KEYRING).waitFor();
    expect(await panel.getByRole("alert").count()).toBe(0);
    const log = panel.getByRole("log");
    await log.getByText(`worker error: ${NO_KEYRING}`).first().waitFor();
    expect(await log.textContent()).not.toContain("Working…");
    await page.screenshot({ path: join(SHOTS, "team-failed-task.png"), fullPage: true });
    expect(k.problems).toEqual([]);
  });

  it("reassigns a stopped task to the Lead after asking, offering only who may take it, and the Lead keeps it through its retries", async () => {
    const { page } = k;
    type Agent = { id: string; name: string; role: string };
    type Task = { id: string; title: string; roleRequired: string; status: string; assignedAgentId: string | null };
    const view = await teamOf();
    const lead: Agent = view.agents.find((a: Agent) => a.role === "lead");
    const mayTake = (agentId: string, role: string) =>
      view.board.find((b: { agentId: string }) => b.agentId === agentId).mayTake.includes(role);
    const stop = view.stopped.find((st: { taskId: string; agentId: string }) => st.agentId !== lead.id &&
      mayTake(lead.id, view.graph.tasks.find((t: Task) => t.id === st.taskId).roleRequired));
    expect(stop).toBeTruthy();
    const task: Task = view.graph.tasks.find((t: Task) => t.id === stop.taskId);
    const row = page.locator(".team-dag > li").filter({ has: page.locator("strong").getByText(task.title, { exact: true }) });
    const choice = row.getByRole("combobox", { name: `Reassign "${task.title}" to…` });
    // The agents whose role may take it, the one it stopped with aside: never a reviewer for a build task.
    const offered = (await choice.locator("option").evaluateAll((os) => os.map((o) => (o as HTMLOptionElement).value))).slice(1);
    expect(offered).toEqual(view.agents.filter((a: Agent) => a.id !== stop.agentId && mayTake(a.id, task.roleRequired)).map((a: Agent) => a.id));
    expect(offered).toContain(lead.id);
    if (!["qa", "integration"].includes(task.roleRequired))
      for (const a of view.agents.filter((x: Agent) => x.role === "qa")) expect(offered).not.toContain(a.id);

    const failures = () => saidSince(page).then((said) => said.filter((t) => t.includes(`"${task.title}" failed`)));
    const before = (await failures()).length;
    const events = view.timeline.length;
    // Asked first; Cancel hands nothing over.
    await choice.selectOption(lead.id);
    await row.getByRole("button", { name: `Reassign "${task.title}"` }).click();
    expect(await answerInPage(page, false)).toBe(
      `Reassign "${task.title}" to ${lead.name}?\n${lead.name} runs "${task.title}" from now on, its automatic retries too; no other agent takes it until you choose again.`);
    expect((await teamOf()).stopped.some((st: { taskId: string }) => st.taskId === task.id)).toBe(true);
    await choice.selectOption(lead.id);
    await row.getByRole("button", { name: `Reassign "${task.title}"` }).click();
    await answerInPage(page, true);
    await expect.poll(async () => (await teamOf()).graph.tasks.find((t: Task) => t.id === task.id).assignedAgentId).toBe(lead.id);

    // It runs again by itself, fails twice more and stops: every attempt, retry and stop is the Lead's.
    await expect.poll(async () => (await teamOf()).stopped.find((st: { taskId: string }) => st.taskId === task.id)?.agentId ?? null,
      { timeout: 60_000 }).toBe(lead.id);
    const after = await teamOf();
    const own = after.timeline.slice(events).filter((e: { taskId: string | null; kind: string }) =>
      e.taskId === task.id && ["agent_assigned", "task_failed", "task_stopped"].includes(e.kind));
    expect(own.map((e: { kind: string }) => e.kind)).toEqual([
      "agent_assigned", "task_failed", "agent_assigned", "task_failed", "agent_assigned", "task_stopped",
    ]);
    expect(new Set(own.map((e: { agentId: string }) => e.agentId))).toEqual(new Set([lead.id]));
    await row.getByText(`→ ${lead.name}`).waitFor();
    // Its stop is said once, whether alone or in the stuck team's sentence.
    await expect.poll(async () => (await failures()).length - before).toBe(1);
    if ((await page.getByRole("button", { name: "Pause team" }).count()) > 0) await page.getByRole("button", { name: "Pause team" }).click();
    expect(k.problems).toEqual([]);
  });

  it("runs a stuck team's task again once it is reassigned, as a Retry does, without Run team", async () => {
    const { page } = k;
    type Agent = { id: string; name: string };
    type Task = { id: string; title: string; roleRequired: string };
    // Stuck, and paused: every task the agents took stopped, and nothing runs.
    await expect.poll(async () => (await teamOf()).graph.tasks.filter((t: { status: string }) => t.status === "running").length,
      { timeout: 60_000 }).toBe(0);
    if ((await page.getByRole("button", { name: "Pause team" }).count()) > 0) await page.getByRole("button", { name: "Pause team" }).click();
    await page.getByRole("button", { name: "Run team" }).waitFor();
    const view = await teamOf();
    const mayTake = (agentId: string, role: string) =>
      view.board.find((b: { agentId: string }) => b.agentId === agentId).mayTake.includes(role);
    let chosen: { task: Task; agent: Agent } | null = null;
    for (const stop of view.stopped as { taskId: string; agentId: string }[]) {
      const task: Task = view.graph.tasks.find((t: Task) => t.id === stop.taskId);
      const agent = view.agents.find((a: Agent) => a.id !== stop.agentId && mayTake(a.id, task.roleRequired));
      if (agent) {
        chosen = { task, agent };
        break;
      }
    }
    expect(chosen).toBeTruthy();
    const { task, agent } = chosen!;
    const events = (await teamOf()).timeline.length;
    const row = page.locator(".team-dag > li").filter({ has: page.locator("strong").getByText(task.title, { exact: true }) });
    await row.getByRole("combobox", { name: `Reassign "${task.title}" to…` }).selectOption(agent.id);
    await row.getByRole("button", { name: `Reassign "${task.title}"` }).click();
    await answerInPage(page, true);
    // The team takes it up by itself: the chosen agent is given it, Run team not pressed.
    await expect.poll(async () => (await teamOf()).timeline.slice(events).some((e: { kind: string; taskId: string | null; agentId: string | null }) =>
      e.kind === "agent_assigned" && e.taskId === task.id && e.agentId === agent.id), { timeout: 30_000 }).toBe(true);
    await page.getByRole("button", { name: "Pause team" }).waitFor();
    if ((await page.getByRole("button", { name: "Pause team" }).count()) > 0) await page.getByRole("button", { name: "Pause team" }).click();
    expect(k.problems).toEqual([]);
  }, 120_000);
});
