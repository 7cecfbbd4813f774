// Every shown field's placeholder, as Chromium draws it on the real program
// in each of the seven themes, reads at 4.5:1 on what is behind the field:
// the home page's idea and filter boxes, the Agent's composer, the Plan's
// idea box, UI Design's request and refine boxes, the 3D Studio's request
// and an AI Team agent's message box.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, invokeCli, openProject, reachHome, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no projects"
  : cannotRun("create_project", "create_team", "add_team_agent", "start_ui_design");
if (why) console.warn(`the placeholders' contrast skipped: ${why}`);

const THEMES = ["night", "violet", "emerald", "sunset", "rose", "light", "contrast"] as const;
const GAME = "Hint Harbor";

function seed(env: NodeJS.ProcessEnv): void {
  const projectId = invokeCli(env, "create_project", {
    input: { name: GAME, rootPath: join(env.HOME!, "Documents", GAME), engine: "roblox_studio", target: "pc" },
  }).id;
  // An agent whose message box the team shows, and a design whose refine box UI Design shows.
  invokeCli(env, "create_team", { projectId, name: "Harbor team", mode: "team" });
  invokeCli(env, "add_team_agent", { projectId, input: { name: "Lead", providerId: "demo", model: "demo-echo", role: "lead" } });
  invokeCli(env, "start_ui_design", { projectId, request: "make an inventory screen" });
}

/**
 * Each shown, enabled field in `scope` with a placeholder: its text and the
 * contrast of the placeholder's colour on the colours behind the field, laid
 * over one another down to the first opaque one.
 */
const placeholders = (page: Page, scope: string) =>
  page.evaluate((scope) => {
    const rgba = (c: string) => {
      const [r, g, b, a = 1] = (c.match(/[\d.]+/g) ?? []).map(Number);
      const k = c.startsWith("color(srgb") ? 255 : 1;
      return [r * k, g * k, b * k, a];
    };
    const over = (top: number[], under: number[]) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
    const behind = (el: Element) => {
      const layers: number[][] = [];
      for (let at: Element | null = el; at; at = at.parentElement) {
        const c = rgba(getComputedStyle(at).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1]);
    };
    const luminance = (c: number[]) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    return [...document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>(`${scope} :is(input, textarea)[placeholder]`)]
      .filter((el) => el.placeholder.trim() !== "" && el.checkVisibility() && !el.disabled)
      .map((el) => {
        const back = behind(el);
        const text = over(rgba(getComputedStyle(el, "::placeholder").color), back);
        const [hi, lo] = [luminance(text), luminance(back)].sort((x, y) => y - x);
        return { text: el.placeholder.slice(0, 40), ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 };
      });
  }, scope);

describe.skipIf(why !== "")("the fields' placeholders in every theme", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({ prepare: seed });
  }, 120_000);
  afterAll(async () => {
    await s?.stop();
  });

  it.each(THEMES)("in %s, draws every shown field's placeholder at 4.5:1 or more", async (theme) => {
    const { page } = s;
    await page.evaluate((theme) => {
      localStorage.setItem("quorvane.ui.theme", theme);
      sessionStorage.removeItem("quorvane.reopen");
    }, theme);
    await page.reload();
    await page.locator(`html[data-theme="${theme}"]`).waitFor({ state: "attached" });
    const seen: Record<string, string[]> = {};
    const low: string[] = [];
    const check = async (where: string, scope: string, field: string) => {
      await page.locator(`${scope} ${field}`).first().waitFor();
      const found = await placeholders(page, scope);
      seen[where] = found.map((f) => f.text);
      for (const f of found) if (f.ratio < 4.5) low.push(`${where}: "${f.text}" ${f.ratio}:1`);
    };
    await reachHome(page);
    await check("home", ".page.home", "[placeholder]");
    await openProject(page, GAME);
    for (const [tab, id, field] of [
      ["Agent", "agent", "textarea"],
      ["Plan", "plan", "textarea"],
      ["UI Design", "ui", "textarea.ui-refine"],
      ["3D Studio", "threed", "textarea.threed-request"],
      ["AI Team", "team", ".team-compose textarea"],
    ]) {
      await showTab(page, tab);
      await check(tab, `#ws-panel-${id}`, field);
    }
    // Each place had its fields to judge, the team agent's box among them.
    expect(Object.entries(seen).filter(([, texts]) => texts.length === 0).map(([where]) => where)).toEqual([]);
    expect(seen["AI Team"].some((t) => t.startsWith("Message Lead"))).toBe(true);
    expect(low).toEqual([]);
    expect(s.problems).toEqual([]);
  }, 120_000);
});
