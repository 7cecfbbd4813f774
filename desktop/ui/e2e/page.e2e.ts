// What holds for any build of the backend: the page loads under the content
// security policy without a console error, and a refused command shows its
// message and leaves the page usable.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, NO_BACKEND, startSession, type Session } from "./harness";

let s: Session;
if (NO_BACKEND) console.warn(`end-to-end run skipped: ${NO_BACKEND}`);

describe.skipIf(NO_BACKEND !== "")("the page", () => {
  beforeAll(async () => {
    s = await startSession();
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("is served under the content security policy and draws the application", async () => {
    const response = await s.page.reload();
    const policy = response?.headers()["content-security-policy"] ?? "";
    expect(policy).toMatch(/^default-src 'self'; script-src 'self'[^;]*; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src ipc: /);
    if (!MOCK) expect(policy).not.toMatch(/unsafe-eval|\*/);
    await s.page.locator(".first-run, .page").first().waitFor();
  });

  it("shows a refused command's message in the page's banner", async () => {
    const { page } = s;
    const skip = page.getByRole("button", { name: "I already know Quorvane" });
    if (await skip.count()) await skip.click();
    await page.locator(".page.home").waitFor();
    for (const b of await page.getByRole("button", { name: "Dismiss" }).all()) await b.click();
    await page.getByRole("button", { name: /^(Create Project|New project)$/ }).click();
    await page.getByRole("heading", { name: "What do you want to create?" }).waitFor();
    // A file where the project folder should go: no build can create a project there.
    const file = join(s.home, "not-a-folder");
    // The chooser drawn in the page lists folders only: choose it as a folder,
    // then put a file in its place.
    mkdirSync(file, { recursive: true });
    await page.getByText("Advanced").click();
    await page.getByRole("button", { name: "Browse…" }).click();
    const chooser = page.getByRole("dialog", { name: "Location" });
    await chooser.getByRole("button", { name: "not-a-folder", exact: true }).click();
    await chooser.locator(".folder-path", { hasText: /\/not-a-folder$/ }).waitFor();
    await chooser.getByRole("button", { name: "Choose this folder" }).click();
    await expect.poll(() => page.getByLabel("Location", { exact: true }).first().inputValue()).toBe(file);
    rmSync(file, { recursive: true });
    writeFileSync(file, "");
    await page.getByRole("button", { name: "Start empty project" }).click();
    const banner = page.getByRole("alert");
    await banner.waitFor();
    expect((await banner.textContent())?.trim()).not.toBe("");
    await page.getByRole("button", { name: "Dismiss" }).click();
    await expect.poll(() => banner.count()).toBe(0);
    await expect(page.getByRole("button", { name: "Start empty project" }).isEnabled()).resolves.toBe(true);
  });

  it("logged no console error and no content-security violation", () => {
    expect(s.problems).toEqual([]);
  });
});
