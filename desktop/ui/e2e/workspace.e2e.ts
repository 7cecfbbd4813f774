// A project's workspace and the settings dialog against the real backend on a
// fresh data folder: open a project, browse and open a file, change a setting
// and find it again after the backend restarts.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_BACKEND, SHOTS, cannotRun, reachHome, startSession, type Session } from "./harness";

let s: Session;
const noProjects = cannotRun("create_project", "list_recent_projects", "open_project");
if (noProjects) console.warn(`workspace flows skipped: ${noProjects}`);
const shot = (name: string) => s.page.screenshot({ path: join(SHOTS, `${name}.png`), animations: "disabled" });

describe.skipIf(NO_BACKEND !== "" || noProjects !== "")("the workspace and the settings dialog", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession();
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("opens a new project in its workspace", async () => {
    const { page } = s;
    await reachHome(page);
    await page.getByRole("button", { name: "Create Project" }).click();
    await page.getByPlaceholder("Describe your game idea…").fill("An obby where the floor is lava");
    await page.getByText("Advanced").click();
    await page.getByLabel("Project name").fill("Lava Run");
    if (!(await page.getByLabel("Location").inputValue())) {
      const where = join(s.home, "Documents", "Quorvane");
      mkdirSync(where, { recursive: true });
      page.once("dialog", (d) => d.accept(where));
      await page.getByRole("button", { name: "Browse…" }).click();
    }
    await expect.poll(() => page.getByLabel("Location").inputValue()).toMatch(/\S/);
    await page.getByRole("button", { name: "Start empty project" }).click();
    await page.getByRole("heading", { name: "Lava Run" }).waitFor();
    await expect(page.getByRole("tab", { name: /AI windows/ }).getAttribute("aria-selected")).resolves.toBe("true");
    await page.getByRole("heading", { name: "Open an AI in a window" }).waitFor();
    await shot("workspace-windows");
    await page.getByRole("tab", { name: /Plan/ }).click();
    await page.getByText("This project has no game plan").waitFor();
    await page.getByRole("tab", { name: /AI windows/ }).click();
    await page.getByRole("button", { name: /Connect Studio/ }).click();
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    await drawer.getByText("Waiting for Roblox Studio").or(drawer.getByText("Studio not connected")).first().waitFor();
    await shot("workspace-studio");
    await drawer.getByRole("button", { name: "Close" }).click();
  });

  it("browses the project's files and opens one in the file view", async () => {
    const { page } = s;
    const root = await page.locator(".switcher-button").getAttribute("title");
    expect(root).toBeTruthy();
    mkdirSync(join(root!, "src", "server"), { recursive: true });
    writeFileSync(
      join(root!, "src", "server", "Lava.server.luau"),
      'local Players = game:GetService("Players")\n\n-- The floor hurts.\nlocal DAMAGE = 10\n\nlocal function onTouched(part)\n\tlocal humanoid = part.Parent:FindFirstChildOfClass("Humanoid")\n\tif humanoid then\n\t\thumanoid:TakeDamage(DAMAGE)\n\tend\nend\n\nworkspace.Lava.Touched:Connect(onTouched)\n',
    );
    await page.getByRole("button", { name: "Show side panels" }).click();
    const explorer = page.getByLabel("Project Explorer");
    await explorer.getByRole("button", { name: "Refresh" }).click();
    await explorer.getByText("Lava.server.luau").click();
    await page.getByRole("tab", { name: /Lava\.server\.luau/ }).waitFor();
    const view = page.getByRole("region", { name: "File content" });
    await view.getByText("humanoid:TakeDamage(DAMAGE)").waitFor();
    await expect(view.locator(".code-gutter").textContent()).resolves.toMatch(/^1\n2\n3\n/);
    await page.getByRole("button", { name: "Pin for agent context" }).click();
    await explorer.getByText(/1 pinned for context/).waitFor();
    await page.getByRole("button", { name: /Simple/ }).click();
    await page.getByRole("tab", { name: "Logs" }).click();
    await page.getByText(/Opened Lava Run/).waitFor();
    await shot("workspace");
    await page.keyboard.press("Control+k");
    await page.getByPlaceholder("Search commands…").fill("blue");
    await shot("workspace-palette");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Project Blueprint" }).waitFor();
  });

  it("keeps a changed setting after the backend restarts", async () => {
    const { page } = s;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("heading", { name: "AI", exact: true, level: 2 }).waitFor();
    await dialog.getByText(/Use my own API key/).or(dialog.locator(".provider-card")).first().waitFor();
    await expect.poll(() => dialog.getByRole("combobox", { name: "Provider" }).inputValue()).not.toBe("");
    await shot("settings");
    await dialog.getByRole("button", { name: "Privacy and data" }).click();
    const files = dialog.getByRole("spinbutton", { name: "Maximum files per prompt" });
    await files.fill("500");
    await files.blur();
    await expect.poll(() => files.inputValue()).toBe("100");
    await dialog.getByText("Saved").waitFor();
    const share = dialog.getByRole("checkbox", { name: /Share the project file list/ });
    const before = await share.isChecked();
    await share.click();
    await expect.poll(() => share.isChecked()).toBe(!before);
    await shot("settings-privacy");
    await dialog.getByRole("button", { name: "General" }).click();
    await dialog.getByRole("radiogroup", { name: "Colour theme" }).waitFor();
    await shot("settings-general");
    await dialog.getByRole("button", { name: "3D models" }).click();
    await dialog.getByText("Advanced options").click();
    await shot("settings-models");
    await dialog.getByRole("button", { name: "Close", exact: true }).click();

    await s.restart();
    await reachHome(page);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await dialog.getByRole("button", { name: "Privacy and data" }).click();
    await expect.poll(() => dialog.getByRole("spinbutton", { name: "Maximum files per prompt" }).inputValue()).toBe("100");
    await expect(dialog.getByRole("checkbox", { name: /Share the project file list/ }).isChecked()).resolves.toBe(!before);
    await dialog.getByRole("button", { name: "About" }).click();
    await dialog.getByText("Advanced options").click();
    await dialog.getByText("Where your data is").scrollIntoViewIfNeeded();
    await expect(dialog.getByText(/^Quorvane health · /).count()).resolves.toBe(1);
    await shot("settings-about");
  });

  it("logged no console error and no content-security violation", () => {
    expect(s.problems).toEqual([]);
  });
});
