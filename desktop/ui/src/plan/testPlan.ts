// A small game plan and work plan for the Plan tab's tests.
import type { GamePlan, ProjectWorkPlan } from "../lib/records";

export function testPlan(patch: Partial<GamePlan> = {}): GamePlan {
  return {
    id: "gp1", projectId: "p1", version: 2,
    intent: {
      id: "i1", idea: "fix robots in a space station", projectName: "Robot Rescue", shortPitch: "Keep the station running.",
      genre: "simulator", coreFantasy: "Be the one who keeps it running", targetAudience: "", targetPlatform: "mobile",
      sessionLength: "10–20 minutes", cameraStyle: "", multiplayer: "solo", difficulty: "", artDirection: "Clean sci-fi",
      monetization: null, constraints: [], unknowns: [], inferred: true, createdAt: "",
    },
    coreLoop: {
      steps: [
        { label: "Diagnose", detail: "Find what is broken." },
        { label: "Repair", detail: "Fix it." },
        { label: "Upgrade tools", detail: "Fix faster." },
      ],
      primaryAction: "repair", reward: "parts", upgrade: "tools", unlock: "decks", longTermGoal: "Restore the station",
    },
    pacing: { firstActionSeconds: 10, firstRewardSeconds: 30, firstUpgradeSeconds: 120, firstUnlockSeconds: 600, note: "" },
    systems: {
      systems: [
        { kind: "core_mechanic", label: "Repairing", priority: "core", authority: "server", reason: "Repairing is what the player does.", drivenBy: ["repair"] },
        { kind: "progression", label: "Progression", priority: "core", authority: "server", reason: "Tools get better.", drivenBy: [] },
        { kind: "shop", label: "Shop", priority: "important", authority: "client_requests_server_decides", reason: "Parts buy tools.", drivenBy: ["buy"] },
        { kind: "pets", label: "Pets", priority: "optional", authority: "server", reason: "Company.", drivenBy: [] },
      ],
    },
    mvp: { included: ["One deck", "Three faults"], later: ["Trading"], complexity: "small", rationale: "Enough to feel the loop." },
    firstPlayable: {
      summary: "Repair one broken robot and upgrade a tool", steps: ["Walk to a robot", "Repair it"], systems: ["core_mechanic", "progression"],
      ui: [], assets: [], complexity: "small", definitionOfDone: ["A robot can be repaired"], playtestFeatures: [],
    },
    artDirection: {
      visualStyle: "Clean sci-fi", shapeLanguage: "", colorMood: "", uiStyle: "", environmentStyle: "", characterStyle: "",
      detailDensity: "", animationStyle: "",
    },
    uiPlan: { screens: [] },
    assetPlan: { items: [] },
    architecture: {
      locations: [{ container: "ServerScriptService", holds: "the repair rules", examples: [] }],
      dataModel: { fields: [], note: "" },
      contracts: [{ name: "Repair", request: "RepairRobot", serverValidates: ["the robot is broken", "the player is near"], returns: "" }],
      performance: { target: "", rules: [] },
    },
    roadmap: {
      milestones: [
        { id: "m1", title: "First repair", goal: "One robot fixed", systems: [], assets: [], ui: [], definitionOfDone: [], dependencies: [] },
        { id: "m2", title: "The station", goal: "All decks", systems: [], assets: [], ui: [], definitionOfDone: [], dependencies: [] },
      ],
    },
    projectIntent: [], projectRules: [],
    suggestions: [
      { id: "s1", headline: "Repairs may feel the same", why: "One fault type.", suggestion: "Add a second fault.", weight: "note", status: "open" },
      { id: "s2", headline: "Already settled", why: "", suggestion: "", weight: "note", status: "ignored" },
    ],
    modelAssisted: false,
    concept: {
      coreFantasy: "Be the one who keeps it running", playerRole: "station engineer", primaryVerbs: ["repair", "diagnose"],
      secondaryVerbs: [], verbEvidence: [],
      verbGraph: {
        verbs: ["diagnose", "repair"],
        edges: [{ from: "diagnose", to: "repair", effect: "knowledge", explanation: "Diagnosing tells the player what to repair." }],
        unusedOutputs: ["currency"],
      },
      rewardSources: [], riskSources: [], progressionSources: [], worldStructure: "single_place", sessionStructure: "continuous",
      failureStates: [], successStates: [], socialStructure: "solo", contentStructure: [],
      novelty: { points: ["Robots that talk back", "Repairs are puzzles"], implications: ["", "Every fault needs a solution"] },
      unknowns: ["How the station grows"], confidence: { notes: [] }, modelAssisted: false,
    },
    loopOptions: null,
    loopValidation: {
      strength: "workable",
      checks: [
        { what: "A reward", present: true, detail: "Parts" },
        { what: "A reason to return", present: false, detail: "Nothing carries over" },
      ],
      summary: "The loop works but does not pull the player back.",
    },
    dependencies: { edges: [{ system: "shop", dependsOn: "core_mechanic", because: "" }, { system: "shop", dependsOn: "player_movement", because: "" }] },
    responsibilities: {
      entries: [{ system: "core_mechanic", owner: "RepairService", authority: "server", dependencies: [], consumers: [], responsibleFor: "whether a repair counts" }],
      warnings: ["Two systems write the tool level"],
    },
    dataFlows: [{ name: "A repair", steps: ["Client asks", "Server checks", "Parts granted"], trustBoundary: "The client only asks." }],
    content: {
      lines: [{ kind: "level", label: "Decks", firstVersion: [1, 3], burden: "medium", authoring: "authored", because: "Each deck is built by hand.", dataDrivenAs: null }],
      systems: [], totalBurden: "medium", note: "Content is made, not programmed.",
    },
    scopeAssessment: {
      pressure: "medium", summary: "A small team can make this.",
      drivers: [{ what: "Decks", detail: "each is built by hand", weight: 2 }],
      cuts: [{ what: "Pets", whySafe: "nothing depends on them", moveTo: "later" }],
    },
    constraints: { held: [] },
    session: { shape: "continuous", label: "Short shifts", typicalMinutes: [10, 20], implications: [] },
    onboarding: { beats: [{ window: "0–30 s", whatHappens: "A robot sparks", why: "Something to do at once" }], note: "No menus first." },
    rewardRhythm: { micro: null, small: null, medium: null, major: null, note: "" },
    critique: {
      notes: [{ verdict: "significant_concern", title: "No reason to return", evidence: "Nothing carries over", suggestion: "Keep the tools", area: "loop" }],
      strengths: [{ verdict: "good", title: "Clear first action", evidence: "A robot sparks", suggestion: "", area: "onboarding" }],
      disclaimer: "A reading of the plan, not of the game.",
    },
    confidence: { notes: [] },
    planningMode: "semantic",
    createdAt: "", updatedAt: "",
    ...patch,
  };
}

export function testWorkPlan(): ProjectWorkPlan {
  const item = (id: string, title: string, executor: ProjectWorkPlan["items"][number]["executor"]) => ({
    id, title, purpose: `Why ${title}`, input: "", expectedOutput: "", dependsOn: [], executor,
    definitionOfDone: `${title} works`, system: null, isContent: false,
  });
  return {
    items: [
      item("w1", "Build the repair", { agent: "gameplay" }),
      item("w2", "Lay out the deck", { manual: "in Studio" }),
      item("w3", "Check the loop", { agent: "qa" }),
    ],
    milestones: [{ name: "First repair", goal: "One robot can be fixed", itemIds: ["w3", "w1", "w2"] }],
    roles: [
      { role: "gameplay", label: "Gameplay", reason: "Someone builds the repair.", taskIds: ["w1"] },
      { role: "qa", label: "", reason: "Someone checks it.", taskIds: ["w3", "w1"] },
    ],
    uiRequirements: [], assetRequirements: [], validationRequirements: [],
  };
}
