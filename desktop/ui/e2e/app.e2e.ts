// The frame end to end on a fresh data folder: the introduction, a new
// project, the home page, a command error and the switch to French.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_BACKEND, SHOTS, closeFolderChooser, cannotRun, startSession, type Session } from "./harness";

let s: Session;
const noIntro = cannotRun("onboarding_state", "save_onboarding_state");
const noProjects = cannotRun("create_project", "list_recent_projects", "open_project");
for (const why of new Set([noIntro, noProjects].filter(Boolean))) console.warn(`end-to-end flows skipped: ${why}`);
const shot = (name: string) => s.page.screenshot({ path: join(SHOTS, `${name}.png`) });

describe.skipIf(NO_BACKEND !== "" || (noIntro !== "" && noProjects !== ""))("Quorvane in the browser", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession();
  });
  afterAll(async () => {
    await s?.stop();
  });

  it.skipIf(noIntro !== "")("walks the first-run introduction from welcome to done", async () => {
    const { page } = s;
    await page.getByRole("heading", { name: "Build games with your AI team." }).waitFor();
    await shot("onboarding");
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("heading", { name: "Choose your AI." }).waitFor();
    await page.getByText("I installed it: check again").waitFor();
    await shot("onboarding-ai");
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.getByRole("heading", { name: "Connect Roblox Studio." }).waitFor();
    await shot("onboarding-studio");
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.getByRole("heading", { name: "What do you want to build?" }).waitFor();
    await shot("onboarding-create");
    // It asks for the project's folder at once, over Home.
    await page.getByRole("button", { name: "Open existing project" }).click();
    await closeFolderChooser(page);
    await page.getByRole("heading", { name: "Build your next game." }).waitFor();
    await page.reload();
    await page.getByRole("heading", { name: "Build your next game." }).waitFor();
    await shot("home-empty");
  });

  it.skipIf(noProjects !== "")("creates a project from the new project page and lists it on the home page", async () => {
    const { page } = s;
    await page.locator(".page.home").waitFor();
    await page.getByRole("button", { name: "Create Project" }).click();
    await page.getByRole("heading", { name: "What do you want to create?" }).waitFor();
    await page.getByPlaceholder("Describe your game idea…").fill("A tycoon where you run a pizza place on the moon");
    await page.getByRole("button", { name: "Tycoon" }).click();
    await shot("new-project");
    await page.getByText("Advanced").click();
    await page.getByLabel("Project name").fill("Moon Pizza");
    // The shell's Documents folder, as the harness's XDG user dirs give it.
    await expect.poll(() => page.getByLabel("Location").inputValue()).toBe(join(s.home, "Documents", "Quorvane"));
    await page.getByRole("button", { name: "Start empty project" }).click();
    await page.getByRole("heading", { name: "Moon Pizza" }).waitFor();
    await page.getByRole("button", { name: "Home" }).click();
    await page.getByRole("heading", { name: "Projects" }).waitFor();
    await expect(page.locator(".project-card", { hasText: "Moon Pizza" }).count()).resolves.toBe(1);
    await shot("home");
  });

  it.skipIf(noProjects !== "")("asks what to do with a project whose folder now holds another project's manifest", async () => {
    const { page } = s;
    const documents = join(s.home, "Documents", "Quorvane");
    const [folder] = readdirSync(documents).map((name) => join(documents, name));
    const manifestFile = join(folder, ".zelvador", "project.json");
    const ours = readFileSync(manifestFile, "utf8");
    const other = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    writeFileSync(manifestFile, ours.replace(/"id": "[^"]+"/, `"id": "${other}"`));
    const found = `${folder} now holds the manifest of another project also named Moon Pizza; Moon Pizza's history is kept`;
    const card = page.locator(".project-card", { hasText: "Moon Pizza" }).locator(".project-open");
    const dialog = page.getByRole("dialog", { name: "This folder holds another project" });

    // Escape changes nothing, says so, and gives the focus back to the card.
    await card.click();
    await dialog.waitFor();
    await expect(dialog.getByText(found).count()).resolves.toBe(1);
    await shot("folder-conflict");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => page.locator("[data-announcer]").textContent()).toContain("Nothing was changed.");
    await expect.poll(() => card.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(readFileSync(manifestFile, "utf8")).toContain(other);

    // Kept as Moon Pizza: its id goes back into the manifest and it opens.
    await card.click();
    await dialog.getByRole("button", { name: "Keep this folder as Moon Pizza" }).click();
    await page.getByRole("heading", { name: "Moon Pizza" }).waitFor();
    expect(readFileSync(manifestFile, "utf8")).toBe(ours);
    await page.getByRole("button", { name: "Home" }).click();
    await page.getByRole("heading", { name: "Projects" }).waitFor();
    await expect(page.locator(".project-card").count()).resolves.toBe(1);
  });

  it.skipIf(noProjects !== "")("switches the interface to French", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "General" }).click();
    await Promise.all([page.waitForEvent("load"), page.getByLabel("Language").first().selectOption("fr")]);
    await page.getByRole("heading", { name: "Projets" }).waitFor();
    expect(await page.locator("html").getAttribute("lang")).toBe("fr");
    await expect(page.getByText("1 projet sur cet ordinateur").count()).resolves.toBe(1);
    await shot("home-fr");
  });

  it("logged no console error and no content-security violation", () => {
    expect(s.problems).toEqual([]);
  });
});
