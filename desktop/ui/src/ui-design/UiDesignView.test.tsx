import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, flush, type FakeShell } from "../test/fakeWire";
import UiDesignView from "./UiDesignView";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
let session: any;
beforeEach(() => {
  shell = fakeShell();
  session = null;
  replies = { get_ui_session: () => session, list_changesets: () => [], get_roblox_bridge_status: () => ({ state: "disconnected" }) };
  shell.answer((cmd, args) => (cmd in replies ? replies[cmd](args) : null));
});
afterEach(cleanup);
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);

const box = (name: string, path: string, depth: number, patch: object = {}) => ({
  path, name, className: "Frame", x: 0, y: 0, w: 400, h: 100, text: null, textSize: null, fill: "#1A2033", isControl: false, depth, ...patch,
});

function designed(patch: object = {}) {
  return {
    id: "s1", projectId: "p1", taskId: null, request: "make an inventory", mode: "guided", stage: "spec_proposed",
    profile: { isUiTask: true, screenType: "inventory" }, taskClass: 2,
    scope: { allowed: ["StarterGui.InventoryGui"], doNotModify: ["A", "B", "C", "D", "E"] },
    spec: {
      screenName: "Inventory", purpose: "Manage items", visualStyle: "dark", layoutType: "columns", targetPlatform: "mobile",
      spacingScale: [4, 8], cornerRadius: 10, touchTargetSize: 48, navigation: ["Grid", "Details"], primaryActions: ["Equip"],
      colorPalette: { primary: "#4C8DFF" }, responsiveRules: [], safeAreaRules: [], accessibilityNotes: "",
      animations: { animationStyle: "fast", transitionDurationMs: 150 },
      sections: [{ name: "TitleBar", anchor: "top", sizePercent: 10, role: "title", components: [
        { name: "CloseButton", className: "TextButton", text: "X" }] }],
    },
    preview: { specId: "x", viewport: [1280, 720], platform: "pc", boxes: [
      box("TitleBar", "StarterGui.Inventory.TitleBar", 1),
      box("CloseButton", "StarterGui.Inventory.TitleBar.CloseButton", 2, { className: "TextButton", isControl: true, w: 60, h: 48, text: "X" })],
      studioContainer: null, screenshot: null, generatedAt: "" },
    critique: null, gate: null, changes: [], changeProblems: [], changesetId: null, recommendations: [],
    refinementRounds: 0, maxRefinementRounds: 0, refinements: [], screenshots: [], previewContainer: null,
    designApproved: false, history: [], memoryUsed: [], createdAt: "", updatedAt: "",
    identity: { primaryColors: [], panelStyle: "", buttonStyle: "", targetMood: "", typographyStyle: "", visualDensity: "" },
    tokens: { colors: {}, spacing: {}, radius: {}, typography: {}, font: "GothamMedium" }, hasProjectStyle: false,
    uiDiff: [], vision: null, components: [],
    ...patch,
  };
}

async function mount(projectId: string, settings: any = null, demo = false) {
  const log = vi.fn();
  render(<UiDesignView project={{ id: projectId, name: "Bag" }} settings={settings} bridge={{ state: "disconnected" }} log={log} demo={demo} />);
  await act(async () => {
    for (let i = 0; i < 6; i++) await flush();
  });
  return log;
}

describe("the UI Design tab", () => {
  it("without a session shows the card, keeps Design first for a request and starts the designer after it", async () => {
    replies.start_ui_design = () => designed({ stage: "detected", spec: null, preview: null });
    replies.run_ui_agent = () => designed();
    await mount("p-empty", { ui: { generationMode: "quick", useUiMemory: false } });
    screen.getByRole("heading", { name: "UI / UX Design Intelligence" });
    screen.getByText("Quick: design and implementation in one pass, no design approval, no critique.");
    screen.getByText(/UI style memory \(how you like interfaces\) — disabled in Settings/);
    screen.getByText("Connect Roblox Studio to reuse your existing GUI style and to apply changes.");
    const go = screen.getByRole("button", { name: "Design first" }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    fireEvent.change(screen.getByRole("textbox", { name: "UI request" }), { target: { value: "  an inventory  " } });
    fireEvent.click(go);
    await waitFor(() => expect(sent("run_ui_agent").length).toBe(1));
    expect(sent("start_ui_design")[0].args).toMatchObject({ request: "an inventory", mode: null });
    expect(sent("run_ui_agent")[0].args).toMatchObject({ role: "designer", instruction: null });
  });

  it("with a design asks for approval, draws the preview at half size and selects a box", async () => {
    session = designed();
    await mount("p-design");
    screen.getByText("Design proposed");
    screen.getByText(/do not modify A, B, C, D…/);
    expect((screen.getByRole("button", { name: "Generate implementation" }) as HTMLButtonElement).disabled).toBe(true);
    screen.getByRole("button", { name: "Approve design" });
    expect(screen.getByTestId("ui-preview-frame").style.width).toBe("640px");
    fireEvent.click(screen.getByRole("tab", { name: "Properties" }));
    screen.getByText("Select a layer or a preview box.");
    fireEvent.click(screen.getAllByTestId("ui-preview-box")[1]);
    screen.getByText("yes (touch target 48px)");
  });

  it("says once, with a design the offline demo made, that it is a fixed example", async () => {
    const note = () => screen.queryAllByText("The offline demo gives a fixed example: it does not read your request.").length;
    const cases: [string, any, boolean, number][] = [
      ["the demo's design", designed(), true, 1],
      ["another AI's design", designed(), false, 0],
      ["no design yet", designed({ stage: "detected", spec: null, preview: null }), true, 0],
    ];
    for (const [what, made, demo, count] of cases) {
      session = made;
      await mount(`p-${what}`, null, demo);
      expect([what, note()]).toEqual([what, count]);
      cleanup();
    }
  });

  it("draws the preview in the design's own text and background, as its critique judges them", async () => {
    session = designed();
    session.spec.colorPalette = { primary: "#4C8DFF", text: " #102030", background: "0B0B0B", surface: "blue" };
    session.preview.boxes[0].fill = "blue";
    session.preview.boxes[1].fill = "4C8DFF";
    await mount("p-colours");
    const frame = screen.getByTestId("ui-preview-frame");
    expect([frame.style.color, frame.style.background]).toEqual(["rgb(16, 32, 48)", "rgb(11, 11, 11)"]);
    // A colour the critique cannot read is drawn as nothing, as it is judged as nothing.
    expect(screen.getAllByTestId("ui-preview-box").map((b) => b.style.background)).toEqual(["transparent", "rgb(76, 141, 255)"]);
    cleanup();
    session = designed();
    await mount("p-plain");
    expect(screen.getByTestId("ui-preview-frame").style.color).toBe("");
  });

  it("marks the vision model in use when the advisor finds it more or weaker than needed", async () => {
    const vision = (flags: object) => ({
      kind: "use_cheaper", current: { providerId: "openai", modelId: "gpt-9" }, overkill: false, underpowered: false,
      reason: "A smaller vision model reads this well.", candidates: [{ model: { providerId: "openai", modelId: "gpt-9" }, displayName: "GPT 9", isCurrent: true }],
      ...flags,
    });
    session = designed({ vision: vision({ overkill: true }) });
    await mount("p-vision");
    screen.getByText((_, el) => el?.className === "banner small" && el.textContent === "Smart Model (vision): GPT 9 (more than needed) · A smaller vision model reads this well.");
    cleanup();
    session = designed({ vision: vision({}) });
    await mount("p-vision-fit");
    screen.getByText((_, el) => el?.className === "banner small" && el.textContent === "Smart Model (vision): A smaller vision model reads this well.");
  });

  it("needs no approval in quick mode and opens the critique only with changes", async () => {
    session = designed({ mode: "quick" });
    await mount("p-quick", { ui: { visualCritic: true } });
    expect(screen.queryByRole("button", { name: "Approve design" })).toBeNull();
    expect((screen.getByRole("button", { name: "Generate implementation" }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole("button", { name: "Critique" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the UI Design tab on a page loaded in French", () => {
  it("says the critique's grades and the gate's verdict in French", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const [rtl, wire, view] = await Promise.all([
        import("@testing-library/react"), import("../test/fakeWire"), import("./UiDesignView"),
      ]);
      const french = wire.fakeShell();
      const shown = designed({
        stage: "critiqued",
        critique: {
          overallStatus: "good", hierarchyScore: "good", spacingScore: "warning", contrastScore: "poor",
          readabilityScore: "good", consistencyScore: "good", responsiveScore: "good", mobileScore: "good",
          issues: [], recommendations: [], source: "deterministic", usedScreenshot: false, createdAt: "",
        },
        gate: { verdict: "pass_with_warnings", checks: [] },
      });
      french.answer((cmd) => {
        if (cmd === "get_ui_session") return shown;
        if (cmd === "list_changesets") return [];
        if (cmd === "get_roblox_bridge_status") return { state: "disconnected" };
        return null;
      });
      rtl.render(<view.default project={{ id: "p-fr", name: "Bag" }} settings={null} bridge={{ state: "disconnected" }} log={vi.fn()} />);
      const critique = await rtl.waitFor(() => {
        const found = document.querySelector(".ui-critique");
        expect(found).not.toBeNull();
        return found!;
      });
      const badges = [...critique.querySelectorAll(".badge")].map((b) => b.textContent);
      expect(badges[0]).toBe("bon");
      expect(badges).toContain("espacement à revoir");
      expect(badges.join(" ")).not.toMatch(/\b(good|warning|poor)\b/);
      expect(rtl.screen.getAllByText("réussi avec avertissements").length).toBeGreaterThan(0);
      rtl.cleanup();
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
      vi.resetModules();
    }
  });
});
