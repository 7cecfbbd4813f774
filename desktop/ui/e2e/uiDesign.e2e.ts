// A UI design session's road into Studio, against the real backend and the
// real plugin sources running in the Studio mock: open a session, edit and
// approve its design, preview its GUI changes in an isolated container the
// plugin builds, apply them as a change set after a GUI inspection, undo
// them, and cancel the session; then the same road from the UI Design tab,
// where the demo's UI Designer, Implementer and Visual Critic fill the session.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, cannotRun, freeBridgeRange, dataDir, invokeCli, openProject, pageAnswer, recordSaid, saidSince, sessionEnv, showTab, startSession,
  writeInstallKey, reloadInFrench, type Session,
} from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const why = MOCK
  ? "the stand-in backend has no Studio bridge"
  : cannotRun("start_ui_design", "run_ui_agent", "preview_ui_in_studio", "apply_ui_changeset", "undo_ui_changeset") ||
    noStudioMock();
if (why) console.warn(`UI design road skipped: ${why}`);

const SPEC = {
  id: "spec-1", projectId: "", taskId: null, screenName: "Inventory", screenType: "inventory",
  purpose: "Browse and equip items", targetPlatform: "mobile", visualStyle: "clean dark", layoutType: "columns",
  sections: [{ name: "ItemGrid", anchor: "fill", sizePercent: 70, role: "items", components: [
    { name: "Title", className: "TextLabel", text: "Items", styleRef: null, textSize: 24, minSizePx: null }] }],
  navigation: [], spacingScale: [4, 8, 16], cornerRadius: 8, colorPalette: { background: "#101820" },
  typography: { body: 16 }, iconStyle: "outlined", interactionStates: ["pressed"],
  animations: { animationStyle: "", transitionDurationMs: 150, hoverAnimation: "", pressedAnimation: "",
                openAnimation: "", closeAnimation: "" },
  responsiveRules: ["scale sizing"], touchTargetSize: 48, safeAreaRules: ["inset"], accessibilityNotes: "",
  performanceConstraints: [], referenceSources: [], primaryActions: ["equip"], createdAt: "2026-12-18T00:00:00Z",
};

// Two bare instances: the road, not the properties, is under test here.
const CHANGES = [
  { id: "c1", kind: "create_instance", path: "StarterGui.InventoryGui", className: "ScreenGui", expectedParent: "StarterGui",
    properties: [] },
  { id: "c2", kind: "create_instance", path: "StarterGui.InventoryGui.Root", className: "Frame",
    expectedParent: "StarterGui.InventoryGui", properties: [] },
];

const starterGui = (studio: StudioMock, name: string) =>
  studio.value<boolean>(`game:GetService("StarterGui"):FindFirstChild("${name}") ~= nil`);

/** The height of the drawn box whose path ends so, in whole percent of the drawn screen's. */
async function share(tab: Locator, pathEnd: string): Promise<number> {
  return tab.getByTestId("ui-preview-frame").evaluate((frame, end) => {
    const box = [...frame.querySelectorAll("[data-testid=ui-preview-box]")].find((e) => e.getAttribute("title")?.endsWith(end));
    return box ? Math.round((box.getBoundingClientRect().height / frame.getBoundingClientRect().height) * 100) : -1;
  }, pathEnd);
}

/** The controls of the right column's tabs that are not drawn whole inside the column and the window. */
async function cutInRightColumn(tab: Locator): Promise<string[]> {
  const cut: string[] = [];
  for (const name of ["Properties", "Critique", "Style", "Components"]) {
    await tab.locator(".ui-right").getByRole("tab", { name }).click();
    cut.push(...await tab.locator(".ui-right").evaluate((card, name) => {
      const box = card.getBoundingClientRect();
      const right = Math.min(box.right, document.documentElement.clientWidth) + 0.5;
      return [...card.querySelectorAll("button, select")].filter((e) => {
        const r = e.getBoundingClientRect();
        return r.left < box.left - 0.5 || r.right > right || e.scrollWidth > e.clientWidth + 1;
      }).map((e) => `${name}: ${e.textContent || e.getAttribute("aria-label")}`);
    }, name));
  }
  return cut;
}

/** Where the drawn preview frame lies against its column and the critique column. */
async function previewFits(tab: Locator) {
  const frame = await tab.getByTestId("ui-preview-frame").boundingBox();
  const column = await tab.locator(".ui-preview").boundingBox();
  const right = await tab.locator(".ui-right").boundingBox();
  const boxes = await tab.getByTestId("ui-preview-box").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
  if (!frame || !column || !right) return null;
  const within = (a: { x: number; y: number; width: number; height: number }, b: typeof a) =>
    a.x >= b.x - 0.5 && a.y >= b.y - 0.5 && a.x + a.width <= b.x + b.width + 0.5 && a.y + a.height <= b.y + b.height + 0.5;
  const beside = right.y >= column.y + column.height || right.x >= column.x + column.width;
  return {
    inColumn: within(frame, column),
    clearOfCritique: beside && (right.x >= frame.x + frame.width || right.y >= frame.y + frame.height),
    boxesInFrame: boxes.every((b: { x: number; y: number; width: number; height: number }) => within(b, frame)),
  };
}

describe.skipIf(why !== "")("the UI design road", () => {
  let s: Session;
  let studio: StudioMock | null = null;
  let installKey = "";
  let base = 0;
  let projectId = "";

  /** One command through the page's own command channel: its reply value or its error. */
  const invoke = (cmd: string, args: unknown): Promise<{ value?: any; error?: any }> => pageAnswer(s.page, cmd, args);

  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
        const root = join(env.HOME!, "Documents", "Quorvane", "Bag Hero");
        projectId = invokeCli(env, "create_project", { input: { name: "Bag Hero", rootPath: root, engine: "roblox_studio", target: "mobile" } }).id;
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("previews, applies and undoes a session's GUI changes in Studio", async () => {
    const { page } = s;
    await openProject(page, "Bag Hero");
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), "local _ = game", installKey);
    const notice = 'game:GetService("CoreGui"):FindFirstChild("QuorvaneConnectNotice")';
    await expect.poll(() => studio!.value(`${notice} ~= nil and ${notice}.Enabled`), { timeout: 30_000 }).toBe(true);
    await studio.lua(`${notice}.Card.Accept.Activated:Fire()`);
    await page.locator(".presence-pill", { hasText: "Roblox Studio • Ready" }).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Link it to Bag Hero" }).click({ timeout: 30_000 });

    const started = await invoke("start_ui_design", { projectId, request: "make an inventory screen" });
    expect(started.value?.stage, JSON.stringify(started)).toBe("detected");
    // A band keeps its share of the screen: a 12 % bar on a phone is 45px, and the
    // 48px button stacked under the title runs past it, which the checks say.
    const spilling = { ...SPEC, sections: [{ name: "Bar", anchor: "top", sizePercent: 12, role: "title", components: [
      { name: "Title", className: "TextLabel", text: "Items", styleRef: null, textSize: 24, minSizePx: null },
      { name: "Close", className: "TextButton", text: "X", styleRef: null, textSize: null, minSizePx: 48 }] }] };
    const spilled = (await invoke("set_ui_spec", { projectId, spec: spilling })).value;
    expect(spilled?.preview?.boxes.find((b: any) => b.name === "Bar")?.h).toBeCloseTo(45, 3);
    expect(spilled?.critique?.issues.map((i: any) => i.message)).toContain("Close extends outside the Bar section");
    expect((await invoke("set_ui_spec", { projectId, spec: SPEC })).value?.stage).toBe("spec_proposed");
    expect((await invoke("approve_ui_design", { projectId })).value?.stage).toBe("spec_approved");
    const file = join(dataDir(sessionEnv(s)), "ui", `${projectId}.session.json`);
    const session = JSON.parse(readFileSync(file, "utf8"));
    session.changes = CHANGES;
    writeFileSync(file, JSON.stringify(session, null, 2));

    const preview = await invoke("preview_ui_in_studio", { projectId });
    expect(preview.value, JSON.stringify(preview)).toMatch(/^QuorvanePreview_[A-Za-z0-9]{12}$/);
    await expect.poll(() => starterGui(studio!, preview.value), { timeout: 30_000 }).toBe(true);

    const set = (await invoke("propose_ui_changeset", { projectId })).value;
    expect(set?.status).toBe("proposed");
    expect((await invoke("set_studio_writes", { enabled: true })).error).toBeUndefined();
    await invoke("request_studio_gui", {});
    await expect.poll(async () => (await invoke("get_studio_gui", {})).value !== null, { timeout: 30_000 }).toBe(true);

    const applied = await invoke("apply_ui_changeset", { changesetId: set.id });
    expect(applied.value?.status, JSON.stringify(applied)).toBe("applied");
    expect(await starterGui(studio, "InventoryGui")).toBe(true);
    expect(await studio.value(`game:GetService("StarterGui").InventoryGui:FindFirstChild("Root") ~= nil`)).toBe(true);
    expect((await invoke("get_ui_session", { projectId })).value?.stage).toBe("applied");
    expect((await invoke("list_studio_writes", { projectId })).value).toHaveLength(2);
    // The applied write took the preview away.
    await expect.poll(() => starterGui(studio!, preview.value), { timeout: 30_000 }).toBe(false);

    const undone = await invoke("undo_ui_changeset", { changesetId: set.id });
    expect(undone.value?.status, JSON.stringify(undone)).toBe("reverted");
    expect(await starterGui(studio, "InventoryGui")).toBe(false);

    // A new preview, then cancelling the session, removes it from Studio.
    const again = await invoke("preview_ui_in_studio", { projectId });
    await expect.poll(() => starterGui(studio!, again.value), { timeout: 30_000 }).toBe(true);
    expect((await invoke("cancel_ui_session", { projectId })).value?.stage).toBe("cancelled");
    await expect.poll(() => starterGui(studio!, again.value), { timeout: 30_000 }).toBe(false);
    expect(await studio.errors()).toBe("");
  }, 180_000);

  it("designs, implements, critiques, previews, applies and undoes from the UI Design tab", async () => {
    const { page } = s;
    await showTab(page, "UI Design");
    const tab = page.locator(".ui-design");
    // The first road left a cancelled session: start anew.
    await tab.getByRole("button", { name: "New design" }).click();
    await tab.getByRole("heading", { name: "UI / UX Design Intelligence" }).waitFor();
    await tab.getByText(/^Design first\. Implement second\. Preview\. Critique\. Refine\. Then apply\./).waitFor();
    await tab.getByRole("textbox", { name: "UI request" }).fill("Create a mobile inventory screen with categories, an item grid and details");
    await tab.getByRole("button", { name: "Design first" }).click();

    // The designer streams its screen design into its console; the design waits for approval.
    const console = tab.getByRole("log", { name: "Designer console" });
    await expect.poll(() => console.textContent(), { timeout: 60_000 }).toContain("<ui_spec");
    const badge = tab.locator(".ui-head .badge").first();
    await expect.poll(() => badge.textContent(), { timeout: 60_000 }).toBe("Design proposed");
    // The proposal is said, once, where a screen reader hears it.
    const proposed = async () => (await saidSince(page)).filter((l) => l.startsWith("Design proposed: "));
    await expect.poll(proposed).toHaveLength(1);
    expect((await proposed())[0]).toMatch(/^Design proposed: .+ · \d+ section\(s\) — approval required\.$/);
    await tab.locator(".ui-layer", { hasText: "CategoryRail" }).first().waitFor();
    expect(await tab.getByTestId("ui-preview-box").count()).toBeGreaterThan(4);
    // The drawn preview stays inside its column, clear of the critique beside it, at
    // this window's width and at a narrow one; no component is drawn past its section.
    for (const width of [1280, 900]) {
      await page.setViewportSize({ width, height: 800 });
      await expect.poll(() => previewFits(tab), { timeout: 10_000 }).toEqual({ inColumn: true, clearOfCritique: true, boxesInFrame: true });
    }
    // The right column's tabs and their controls are whole at a 1440px window.
    await page.setViewportSize({ width: 1440, height: 900 });
    await expect.poll(() => cutInRightColumn(tab), { timeout: 10_000 }).toEqual([]);
    await tab.locator(".ui-right").getByRole("tab", { name: "Critique" }).click();
    await page.setViewportSize({ width: 1280, height: 800 });
    const drawn = await tab.getByTestId("ui-preview-box").evaluateAll((els) =>
      els.map((e) => ({ path: e.getAttribute("title") ?? "", r: e.getBoundingClientRect() })));
    // The demo's title bar is drawn at its 26 % of the phone's height, and holds its components.
    await expect.poll(() => share(tab, ".TitleBar"), { timeout: 10_000 }).toBe(26);
    for (const b of drawn) {
      const section = drawn.find((s) => b.path.startsWith(`${s.path}.`) && s.path.split(".").length === b.path.split(".").length - 1);
      if (!section || b.r.width <= 2 || b.r.height <= 2) continue;
      expect([b.path, b.r.bottom <= section.r.bottom + 1 && b.r.right <= section.r.right + 1]).toEqual([b.path, true]);
    }
    await tab.getByRole("button", { name: "Approve design" }).click();
    await expect.poll(() => badge.textContent(), { timeout: 30_000 }).toBe("Design approved");

    await tab.getByRole("button", { name: "Generate implementation" }).click();
    await expect.poll(() => badge.textContent(), { timeout: 60_000 }).toBe("Quality gate passed");
    await tab.getByRole("heading", { name: /^GUI changes · \d+$/ }).waitFor();
    expect(await tab.locator(".ui-diff .diff-add").first().textContent()).toBe("+ ScreenGui InventoryGui  (2 props)");

    await tab.getByRole("button", { name: "Critique" }).click();
    await expect.poll(() => tab.locator(".ui-critique").textContent(), { timeout: 60_000 }).toContain("deterministic+ai");
    // The critique's two warnings leave the gate passing with warnings.
    await tab.locator(".badge", { hasText: "pass with warnings" }).first().waitFor({ timeout: 30_000 });

    await tab.getByRole("button", { name: "Preview in Studio" }).click();
    await expect.poll(async () => (await invoke("get_ui_session", { projectId })).value?.previewContainer ?? "", { timeout: 30_000 })
      .toMatch(/^QuorvanePreview_/);
    const container = (await invoke("get_ui_session", { projectId })).value.previewContainer as string;
    await expect.poll(() => starterGui(studio!, container), { timeout: 30_000 }).toBe(true);
    await tab.getByText(`StarterGui.${container}`).waitFor({ timeout: 30_000 });

    await tab.getByRole("button", { name: "Inspect Studio GUI" }).click();
    await tab.getByRole("button", { name: /^Inspect GUI again \(\d+ nodes\)$/ }).waitFor({ timeout: 30_000 });
    await tab.getByRole("button", { name: "Propose ChangeSet" }).click();
    const card = tab.locator(".changeset-card");
    await card.getByRole("button", { name: "Apply to Studio" }).click({ timeout: 30_000 });
    await expect.poll(() => starterGui(studio!, "InventoryGui"), { timeout: 30_000 }).toBe(true);
    await expect.poll(() => badge.textContent(), { timeout: 30_000 }).toBe("Applied");
    expect(await studio!.value(`game:GetService("StarterGui").InventoryGui.Root:FindFirstChild("DetailsPanel") ~= nil`)).toBe(true);

    await card.getByRole("button", { name: "Undo in Studio" }).click({ timeout: 30_000 });
    await expect.poll(() => starterGui(studio!, "InventoryGui"), { timeout: 30_000 }).toBe(false);
    expect(await studio!.errors()).toBe("");

    // In polished mode a wanting critique refines the design on its own; the
    // refined design waits for approval before it is built again.
    await tab.getByRole("button", { name: "New design" }).click();
    await tab.getByRole("textbox", { name: "UI request" }).fill("Create a polished mobile inventory with categories and an Equip button");
    await tab.getByRole("combobox", { name: "Mode" }).selectOption("polished");
    await tab.getByRole("button", { name: "Design first" }).click();
    await expect.poll(() => badge.textContent(), { timeout: 60_000 }).toBe("Design proposed");
    await tab.getByRole("button", { name: "Approve design" }).click();
    await expect.poll(() => badge.textContent(), { timeout: 30_000 }).toBe("Design approved");
    await tab.getByRole("button", { name: "Generate implementation" }).click();
    await expect.poll(() => badge.textContent(), { timeout: 60_000 }).toBe("Quality gate passed");
    await tab.getByRole("button", { name: "Critique" }).click();
    const critic = tab.getByRole("log", { name: "Critic console" });
    await expect.poll(() => critic.textContent(), { timeout: 60_000 }).toContain("Automatic refinement round 1 of 1");
    await expect.poll(() => badge.textContent(), { timeout: 60_000 }).toBe("Design proposed");
    await expect.poll(() => critic.textContent(), { timeout: 30_000 }).toContain("refined after critique");
    const refined = (await invoke("get_ui_session", { projectId })).value;
    expect([refined?.refinementRounds, refined?.changes.length]).toEqual([1, 0]);

    // The title bar edited down to 12 % keeps that share: its close button is drawn past
    // it, and the gate fails on what spills.
    await tab.getByRole("button", { name: "Edit" }).click();
    const editor = tab.getByRole("textbox", { name: "Design spec" });
    const edited = JSON.parse(await editor.inputValue());
    edited.sections.find((x: any) => x.name === "TitleBar").sizePercent = 12;
    await editor.fill(JSON.stringify(edited, null, 2));
    await tab.getByRole("button", { name: "Save spec" }).click();
    await expect.poll(async () => (await invoke("get_ui_session", { projectId })).value?.spec?.sections[0]?.sizePercent,
      { timeout: 30_000 }).toBe(12);
    await expect.poll(() => share(tab, ".TitleBar"), { timeout: 10_000 }).toBe(12);
    const bar = (await tab.locator('[data-testid=ui-preview-box][title$=".TitleBar"]').boundingBox())!;
    const close = (await tab.locator('[data-testid=ui-preview-box][title$=".TitleBar.CloseButton"]').boundingBox())!;
    expect(close.y + close.height).toBeGreaterThan(bar.y + bar.height + 1);
    await tab.getByRole("button", { name: "Approve design" }).click();
    await expect.poll(() => badge.textContent(), { timeout: 30_000 }).toBe("Design approved");
    await tab.getByRole("button", { name: "Generate implementation" }).click();
    await expect.poll(() => badge.textContent(), { timeout: 60_000 }).toBe("Implemented");
    await tab.getByRole("tab", { name: "Critique" }).click();
    await tab.locator(".ui-issues li", { hasText: "CloseButton extends outside the TitleBar section" }).waitFor({ timeout: 30_000 });
    await tab.locator(".ui-gate li", { hasText: "no obvious clipping — 1 clipping/overlap issue(s)" }).waitFor();
    expect(await tab.locator(".ui-gate li", { hasText: "no obvious clipping" }).textContent()).toMatch(/^✕/);

    // The French texts with the French setting.
    await reloadInFrench(page);
    const frenchTab = page.getByRole("tab", { name: "Design d'interface" });
    const home = page.locator(".page.home");
    await frenchTab.or(home).first().waitFor({ timeout: 30_000 });
    if (await home.isVisible()) {
      await page.locator(".project-open", { hasText: "Bag Hero" }).click();
      await page.getByRole("button", { name: "Plus" }).click();
      await page.getByRole("menuitem", { name: "Design d'interface" }).click();
    } else {
      await frenchTab.click();
    }
    await page.getByRole("button", { name: "Nouveau design" }).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Proposer le lot de modifications" }).waitFor();
    // The critique's grades are French words, as its names are.
    await page.locator(".ui-right").getByRole("tab", { name: "Critique" }).click();
    const grades = page.locator(".ui-critique .badge");
    await grades.first().waitFor();
    const said = await grades.allTextContents();
    expect(said.join(" | ")).not.toMatch(/\b(good|warning|poor)\b/);
    expect(said[0]).toMatch(/^(bon|à revoir|faible)$/);
    await page.evaluate(() => localStorage.removeItem("quorvane.ui.lang"));
  }, 300_000);
});
