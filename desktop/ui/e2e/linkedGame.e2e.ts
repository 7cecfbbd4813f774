// A user's own Rojo game linked from Home, against the real backend: it opens
// without the new-game questions, its git tree stays as it was but for
// Quorvane's folder and ignore file, and its Plan tab offers a way forward.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, layOutTdKit, reachHome, settleKeyPrompt, showTab, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in backend writes no folders" : cannotRun("open_project_folder", "read_existing_project", "start_game_plan");
if (why) console.warn(`Linked game flow skipped: ${why}`);

const git = (cwd: string, ...args: string[]) =>
  execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@t", ...args], { cwd, encoding: "utf8" });

describe.skipIf(why !== "")("a linked Rojo game", () => {
  let s: Session;
  let root = "";
  beforeAll(async () => {
    s = await startSession({
      prepare: (env) => {
        root = join(env.HOME!, "Games", "td-kit");
        layOutTdKit(root);
        execFileSync("chmod", ["-R", "u+w", root]);
        git(root, "init", "-q");
        git(root, "add", "-A");
        git(root, "commit", "-qm", "init");
      },
    });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("opens from Home without the new-game questions and leaves the user's tree as it was", async () => {
    const { page } = s;
    await reachHome(page);
    await page.getByRole("button", { name: "Link an existing Roblox project" }).click();
    const chooser = page.getByRole("dialog", { name: "Link an existing project folder" });
    for (const folder of ["Games", "td-kit"]) {
      await chooser.getByRole("button", { name: folder, exact: true }).click();
      await chooser.locator(".folder-path", { hasText: new RegExp(`/${folder}$`) }).waitFor();
    }
    await chooser.getByRole("button", { name: "Choose this folder" }).click();
    await page.locator(".ws-title", { hasText: "td-kit" }).waitFor({ timeout: 20_000 });
    await settleKeyPrompt(page);
    expect(await page.getByText("What do you want to create?").count()).toBe(0);
    expect(git(root, "status", "--porcelain", "--untracked-files=all")).toBe("?? .zelvador/project.json\n?? .zelvadorignore\n");

    await showTab(page, "Plan");
    await page.getByText("This project has no game plan").waitFor();
    await page.getByRole("button", { name: "Read the place in Studio" }).click();
    await page.getByTestId("plan-scan").getByText("Connect Roblox Studio and Quorvane can read what is already there.").waitFor();
    await page.getByLabel("Describe your game idea…").fill("a tower defence game where players place towers to stop waves of enemies");
    await page.getByRole("button", { name: "Create game plan" }).click();
    await page.locator(".plan-view").getByRole("tab", { name: "Systems" }).waitFor({ timeout: 30_000 });
    expect(await page.getByText("This project has no game plan").count()).toBe(0);
    expect(git(root, "status", "--porcelain")).toBe("?? .zelvador/\n?? .zelvadorignore\n");
    expect(s.problems).toEqual([]);
  }, 120_000);
});
