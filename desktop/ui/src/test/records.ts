// Whole records as the backend writes them, for tests: every key holds a
// neutral value (empty, false or null) unless the test gives its own.
import type {
  AgentPermissions, ContextBudget, ProviderEntry, Project, StudioScriptChange, TaskProfile, ThreeDProfile, UiProfile,
} from "../lib/records";

export const noPermissions: AgentPermissions = {
  readScope: [], writeScope: [], allowCreate: false, allowModify: false, allowDelete: false,
};

export function project(patch: Partial<Project> = {}): Project {
  return {
    id: "p1", name: "Project", rootPath: "/games/project", engine: "roblox_studio", target: "pc", createdAt: "",
    lastOpenedAt: "", available: true, folderState: "present", folderNowHolds: null, otherManifest: null, ...patch,
  };
}

export function provider(patch: Partial<ProviderEntry> & Pick<ProviderEntry, "id" | "displayName">): ProviderEntry {
  return {
    requiresApiKey: false, apiKeyHint: null, privacyNote: "", models: [], supportsModelDiscovery: false,
    acceptsCustomModels: false, connected: false, hasKeyPage: false, browserLogin: false, accountLogin: false,
    toolInstalled: false, ...patch,
  };
}

export function studioChange(patch: Partial<StudioScriptChange> = {}): StudioScriptChange {
  return {
    name: "Main", className: "Script", path: "ServerScriptService.Main", originalSource: "", proposedSource: "",
    originalSha256: "", proposedSha256: "", appliedSha256: null, reason: null, ...patch,
  };
}

const uiProfile: UiProfile = {
  isUiTask: false, screenType: null, uiRequirement: "none", uiComplexity: 0, visualRequirement: "none",
  responsiveRequirement: "none", interactionRequirement: "none", animationRequirement: "none", matchedTerms: [],
  mixedWithGameplay: false,
};
const threeD: ThreeDProfile = {
  requires3d: false, assetType: "generic", visualComplexity: "none", geometryComplexity: "none", rigRequirement: "none",
  animationRequirement: "none", textureRequirement: "none", engineTarget: "", performanceTarget: "", matchedTerms: [],
};

export function taskProfile(patch: Partial<TaskProfile> = {}): TaskProfile {
  return {
    class: "trivial", classNumber: 0, classLabel: "", category: "edit", risk: "low", requiredCapability: "basic",
    explanation: "", evidence: [], intent: "", touchesServer: false, touchesClient: false, touchesUi: false,
    touchesRemotes: false, touchesData: false, touchesMonetization: false, expectsChanges: false, ui: uiProfile,
    threeD, ...patch,
  };
}

export function contextBudget(patch: Partial<ContextBudget> = {}): ContextBudget {
  return {
    files: 0, studioScripts: 0, contextChars: 0, overheadChars: 0, approxContextTokens: 0, approxOverheadTokens: 0,
    approxTotalTokens: 0, modelContextWindow: null, windowUsagePercent: null, large: false, deduplicated: [],
    warning: null, ...patch,
  };
}
