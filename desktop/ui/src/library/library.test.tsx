import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BootstrapPlan, FoundationItem, ReusableSystem, SystemLibraryView as Library } from "../lib/records";
import { NO_REPLY, fakeShell, flush, type FakeShell } from "../test/fakeWire";
import { BootstrapView } from "./BootstrapView";
import { SystemLibraryView } from "./SystemLibraryView";

let shell: FakeShell;
let replies: Record<string, (args: any, frame: any) => unknown>;

const system = (id: string, name: string): ReusableSystem => ({
  id, name, description: "", engine: "roblox_studio", systemType: "inventory", sourceProjectId: null,
  sourceFeatureId: null, version: 1, forkedFrom: null, status: "draft", tags: [], capabilities: [], dependencies: [],
  contracts: [], requiredAssets: [], requiredRemotes: [],
  recipe: {
    responsibilities: [], authority: "", required: [], optional: [], integrationPoints: [], configuration: [],
    knownLimitations: [], performanceNotes: [], uiRequirements: [], supportedTargets: [],
  },
  templates: [], validation: { items: [] }, favorite: false, supersededBy: null, createdAt: "", updatedAt: "",
  lastUsedAt: null, usageCount: 0,
});
const library = (systems: ReusableSystem[]): Library => ({
  systems, categories: [["Gameplay", systems.length]], total: systems.length, validated: 0,
});

beforeEach(() => {
  shell = fakeShell();
  replies = {};
  shell.answer((cmd, args, frame) => {
    if (!replies[cmd]) throw { kind: "invalid", message: `unexpected ${cmd}` };
    return replies[cmd](args, frame);
  });
});
afterEach(cleanup);

describe("the Systems page", () => {
  it("shows only the latest search's answer, whatever order the answers come in", async () => {
    const held: any[] = [];
    replies.project_systems = () => [];
    replies.system_library = ({ query }, frame) => {
      if (query.text === "b") {
        held.push(frame);
        return NO_REPLY;
      }
      return library(query.text === "ba" ? [system("bag", "Bag")] : [system("bag", "Bag"), system("box", "Box")]);
    };
    render(<SystemLibraryView project={{ id: "p1" }} onLog={vi.fn()} />);
    await screen.findByTestId("system-card-box");
    const search = screen.getByTestId("library-search");
    fireEvent.change(search, { target: { value: "b" } });
    fireEvent.change(search, { target: { value: "ba" } });
    await waitFor(() => expect(screen.queryByTestId("system-card-box")).toBeNull());
    await screen.findByTestId("system-card-bag");
    // The first keystroke's answer arrives last and is dropped.
    expect(held).toHaveLength(1);
    shell.push({ t: "result", id: held[0].id, ok: true, value: library([system("box", "Box")]) });
    await flush();
    await flush();
    expect(screen.queryByTestId("system-card-box")).toBeNull();
    expect(screen.getByTestId("system-card-bag")).toBeTruthy();
  });

  it("keeps the cards when a load fails and says so in the banner", async () => {
    let fail = false;
    replies.project_systems = () => [];
    replies.system_library = () => {
      if (fail) throw { kind: "db", message: "database lock poisoned" };
      return library([system("bag", "Bag")]);
    };
    render(<SystemLibraryView project={{ id: "p1" }} onLog={vi.fn()} />);
    await screen.findByTestId("system-card-bag");
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("database lock poisoned");
    expect(screen.getByTestId("system-card-bag")).toBeTruthy();
    expect(screen.getByText("1 system you have built, 0 validated. Stored on this machine only.")).toBeTruthy();
  });
});

const item = (kind: string, disposition: FoundationItem["disposition"], patch: Partial<FoundationItem> = {}): FoundationItem => ({
  kind: kind as FoundationItem["kind"], label: kind, disposition, reason: `${kind} reason`, systemId: null, systemName: null,
  systemVersion: null, compatibility: null, adaptations: [], rejected: [], overridden: false, ...patch,
});
const plan = (items: FoundationItem[]): BootstrapPlan => ({
  plan: { projectId: "p1", items, headline: "headline", reused: 0, adapted: 0, created: 0, deferred: 0 },
  starter: null,
  structure: { entries: [], note: "note" },
  missingStructure: ["StarterGui"],
  alreadyOrganised: false,
});

describe("the Foundation page", () => {
  const open = () => render(<BootstrapView project={{ id: "p1" }} onStartBuilding={vi.fn()} onLog={vi.fn()} />);
  beforeEach(() => {
    replies.reuse_metrics = () => ({ systemsReused: 0, systemsAdapted: 0, totalIntegrations: 0, recipeCharsReused: 0, note: "" });
  });

  it.each([
    ["not found: this project has no game plan yet", "No game plan yet"],
    ["database lock poisoned", "The foundation could not be loaded"],
  ])("without a reply for %s shows %s", async (message, title) => {
    replies.bootstrap_plan = () => {
      throw { kind: "not_found", message };
    };
    open();
    await screen.findByText(title);
    expect(screen.queryByText(message) !== null).toBe(!message.includes("game plan"));
  });

  it("asks for an adaptation plan only for a chosen system that is not reused as it is", async () => {
    replies.bootstrap_plan = () =>
      plan([
        item("inventory", "reuse", { systemId: "bag", systemName: "Bag", systemVersion: 2 }),
        item("combat", "adapt", { systemId: "blade", systemName: "Blade", systemVersion: 1 }),
      ]);
    replies.adaptation_plan = () => ({
      systemId: "blade", systemName: "Blade", projectId: "p1", validation: { items: [] }, risk: "medium",
      summary: "1 change(s), none of them to the system's own code.", configOnly: false, needsProvider: true,
      changes: [{ layer: "contract", target: "Contracts", value: null, reason: "Compare the two" }],
    });
    open();
    fireEvent.click(await screen.findByTestId("map-tile-inventory"));
    await screen.findByText("Bag v2");
    await flush();
    expect(shell.sent.filter((f) => f.cmd === "adaptation_plan")).toHaveLength(0);
    fireEvent.click(screen.getByTestId("map-tile-combat"));
    await screen.findByText("Medium risk");
    expect(shell.sent.filter((f) => f.cmd === "adaptation_plan").map((f) => f.args))
      .toEqual([{ projectId: "p1", systemId: "blade", overrides: [] }]);
    // No starter: no project shape, though the layout came with the reply.
    expect(screen.queryByTestId("project-shape")).toBeNull();
  });
});

describe("the library's labels", () => {
  it("say the library's own words in French where the rest of the app says others", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const labels = await import("./systemLabels");
      const { translate } = await import("../i18n");
      const cases: [string, string][] = [
        [labels.systemTypeLabel("saving"), "Sauvegarde des données"],
        [labels.systemTypeLabel("ui_framework"), "Base d'interface"],
        [labels.systemTypeLabel("not_a_type"), "Autre"],
        [labels.statusLabel("deprecated").label, "Obsolète"],
        [labels.integrationLabel("integrated_unvalidated"), "Intégré, pas encore prouvé ici"],
        [labels.dispositionLabel("create_new").label, "NOUVEAU"],
        [labels.compatibilityLabel("compatible_with_changes").label, "À ADAPTER"],
        [labels.layerLabel("binding"), "Branchements"],
        [labels.riskLabel("low").label, "Bas"],
        [labels.riskLabel("high").label, "Élevé"],
      ];
      expect(cases.map(([got]) => got)).toEqual(cases.map(([, want]) => want));
      expect([translate("Saving"), translate("Low"), translate("Settings")]).toEqual(["Sauvegarde", "Faible", "Paramètres"]);
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
      vi.resetModules();
    }
  });
});
