// "Delete all my data" against the real backend: the page asks first, the
// program goes away by itself, and the next start is a first run.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, NO_BACKEND, dataDir, reachHome, startSession, type Session } from "./harness";

let s: Session;
const why = NO_BACKEND || (MOCK ? "the stand-in deletes nothing" : "");
if (why) console.warn(`data wipe flow skipped: ${why}`);

describe.skipIf(why !== "")("deleting all data", () => {
  beforeAll(async () => {
    s = await startSession({ prepare: (env) => {
      const data = dataDir(env);
      mkdirSync(data, { recursive: true });
      writeFileSync(join(data, "onboarding.json"), JSON.stringify({
        step: "done", completed: true, skippedIntro: true, connectedProvider: false, setUpRoblox: false, completedAt: null,
      }));
    } });
  });
  afterAll(async () => {
    await s?.stop();
  });

  it("asks, closes the program, and starts afresh next time", async () => {
    const { page } = s;
    await reachHome(page);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "Privacy and data" }).click();

    // The page served without a window asks in itself, after the shell refused its dialog.
    const answer = async (accept: boolean) => {
      await dialog.getByRole("button", { name: "Delete all my data" }).click();
      const question = page.getByRole("alertdialog", { name: "Delete all my data" });
      const asked = (await question.locator(".confirm-message").textContent()) ?? "";
      await question.getByRole("button", { name: accept ? "Delete everything" : "Cancel" }).click();
      return asked;
    };
    // Declining changes nothing.
    await answer(false);
    await new Promise((r) => setTimeout(r, 500));
    expect(existsSync(join(s.data, ".delete-all-data"))).toBe(false);

    expect(await answer(true)).toContain("Quorvane closes, and starts afresh next time.");
    // Deleting the keys asks the keyring once per key, which can take a while without one.
    await expect.poll(() => existsSync(join(s.data, ".delete-all-data")), { timeout: 50_000 }).toBe(true);
    // The program ends by itself soon after its answer.
    const origin = new URL(page.url()).origin;
    await expect
      .poll(() => fetch(origin).then(() => "up", () => "down"), { timeout: 10_000 })
      .toBe("down");

    await s.restart();
    await page.getByRole("button", { name: "Get started" }).waitFor();
    expect(existsSync(join(s.data, ".delete-all-data"))).toBe(false);
    expect(existsSync(join(s.data, "onboarding.json"))).toBe(false);
  });
});
