// Prints the TypeScript module of the records the web UI reads
// (desktop/ui/src/lib/codecRecords.ts) from their codec tables, so that the UI's
// types carry the backend's keys and nothing else.
//
//   record_types                 prints the module
//   record_types --write FILE    writes it to FILE
//   record_types --check FILE    exits 1 when FILE is not the module (the build's test)
//
// The tables erase member types, so a field's type is found by the address of
// its operation table: every listed record and enum is registered with the
// shapes it is used in (optional, list, map). A field of a shape not
// registered stops the tool with its record and key.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent.hpp"
#include "agent_window/agent_window.hpp"
#include "bridge/bridge.hpp"
#include "doctor/doctor.hpp"
#include "engine/engine.hpp"
#include "library/library.hpp"
#include "memory/memory.hpp"
#include "plan/plan.hpp"
#include "model_workshop/model_workshop.hpp"
#include "animation_workshop/animation_workshop.hpp"
#include "place_backup/place_backup.hpp"
#include "plan_work/plan_work.hpp"
#include "production/production.hpp"
#include "projects/projects.hpp"
#include "provider/provider.hpp"
#include "resources/resources.hpp"
#include "roblox_cloud/roblox_cloud.hpp"
#include "session/session.hpp"
#include "settings/settings.hpp"
#include "team/team.hpp"
#include "testlab/testlab.hpp"
#include "ui/ui.hpp"

namespace {

using namespace zelvador;
using codec::ops_for;
using codec::TypeOps;

// A record's output form: the name the UI uses and its fields in written order.
struct Shape {
  std::string name;
  std::vector<const codec::RecordDesc*> tables;  // more than one: keys of several tables side by side
};

struct Registry {
  std::map<const TypeOps*, std::string> types;  // operation table -> TypeScript type
  std::vector<std::string> enums;               // in listed order, finished declarations
  std::vector<Shape> records;
  std::vector<std::string> errors;

  void add(const TypeOps* ops, std::string ts) { types.emplace(ops, std::move(ts)); }
};

std::string list_of(const std::string& ts) {
  return ts.find(" | ") == std::string::npos ? ts + "[]" : "(" + ts + ")[]";
}

// Registers T under `ts`; an optional value, a list or a map of it is named
// from its operation table's shape (type_of).
template <class T>
void shapes(Registry& r, const std::string& ts) {
  r.add(&ops_for<T>, ts);
}

template <class T>
void integer(Registry& r) {
  shapes<T>(r, "number");
  r.add(&codec::usize_ops_for<T>, "number");
}

// The TypeScript type of a member by its operation table; none when neither
// the table nor, for a container, its element's is known.
std::optional<std::string> type_of(const Registry& r, const TypeOps* ops) {
  if (auto it = r.types.find(ops); it != r.types.end()) return it->second;
  if (ops->element == nullptr) return std::nullopt;
  auto element = type_of(r, ops->element());
  if (!element) return std::nullopt;
  switch (ops->shape) {
    case codec::TypeShape::optional: return *element + " | null";
    case codec::TypeShape::list: return list_of(*element);
    case codec::TypeShape::map: return "Record<string, " + *element + ">";
    case codec::TypeShape::plain: break;
  }
  return std::nullopt;
}

void scalars(Registry& r) {
  shapes<std::string>(r, "string");
  shapes<std::filesystem::path>(r, "string");
  shapes<doctor::SharedText>(r, "string");
  shapes<bool>(r, "boolean");
  shapes<double>(r, "number");
  shapes<float>(r, "number");
  integer<std::uint8_t>(r);
  integer<std::uint16_t>(r);
  integer<std::uint32_t>(r);
  integer<std::uint64_t>(r);
  integer<std::int32_t>(r);
  integer<std::int64_t>(r);
  shapes<std::pair<std::string, std::string>>(r, "[string, string]");
  shapes<std::pair<std::uint32_t, std::uint32_t>>(r, "[number, number]");
  shapes<std::array<std::uint32_t, 2>>(r, "[number, number]");
  // A free value may hold null already.
  r.add(&ops_for<nlohmann::json>, "unknown");
  r.add(&ops_for<std::optional<nlohmann::json>>, "unknown");
  r.add(&ops_for<std::vector<nlohmann::json>>, "unknown[]");
  r.add(&ops_for<std::map<std::string, nlohmann::json>>, "Record<string, unknown>");
  // The maps of a UI specification, read by their own codec.
  r.add(&codec::ops_via<ui::LastKeyMapCodec<std::string>, std::map<std::string, std::string>>,
        "Record<string, string>");
  r.add(&codec::ops_via<ui::LastKeyMapCodec<std::uint32_t>, std::map<std::string, std::uint32_t>>,
        "Record<string, number>");
}

// An enum the UI reads: `name` is its C++ name; the texts come from its table.
template <class E>
void enumeration(Registry& r, const std::string& name) {
  std::string decl = "export type " + name + " =";
  const char* sep = " ";
  for (std::string_view text : codec::enum_texts_v<E>) {
    decl += sep + ("\"" + std::string(text) + "\"");
    sep = " | ";
  }
  r.enums.push_back(decl + ";");
  shapes<E>(r, name);
}

template <class T>
void record(Registry& r) {
  const codec::RecordDesc& d = codec::record_desc_v<T>;
  r.records.push_back({std::string(d.name), {&d}});
  shapes<T>(r, std::string(d.name));
}

// A record written by its own codec as the keys of several tables in one object.
template <class T, class... Tables>
void merged(Registry& r, const std::string& name) {
  r.records.push_back({name, {&codec::record_desc_v<Tables>...}});
  shapes<T>(r, name);
}

// A gameplay verb: a lexicon verb by its name, or a custom verb with its text.
void verbs(Registry& r) {
  std::string decl = "export type Verb =";
  for (std::string_view name : gameplan::kVerbNames) {
    if (name != "custom") decl += " \"" + std::string(name) + "\" |";
  }
  r.enums.push_back(decl + " { custom: string };");
  shapes<gameplan::Verb>(r, "Verb");
}

// Everything the UI reads, in the order the module lists it.
void listed(Registry& r) {
  enumeration<EngineKind>(r, "EngineKind");
  enumeration<TargetPlatform>(r, "TargetPlatform");
  enumeration<FolderState>(r, "FolderState");
  enumeration<agent::AgentTaskStatus>(r, "AgentTaskStatus");
  enumeration<agent::StudioContextKind>(r, "StudioContextKind");
  enumeration<reply::ContextNeedKind>(r, "ContextNeedKind");
  enumeration<permissions::AgentMode>(r, "AgentMode");
  enumeration<changeset::ChangeSetStatus>(r, "ChangeSetStatus");
  enumeration<changeset::FileChangeKind>(r, "FileChangeKind");
  enumeration<changeset::ProblemSeverity>(r, "ProblemSeverity");
  enumeration<changeset::UiChangeKind>(r, "UiChangeKind");
  enumeration<changeset::SnapshotStatus>(r, "SnapshotStatus");
  enumeration<changeset::DiffLineKind>(r, "DiffLineKind");
  enumeration<asset3d::AssetType>(r, "AssetType");
  enumeration<ScreenType>(r, "ScreenType");
  enumeration<intelligence::TaskClass>(r, "TaskClass");
  enumeration<intelligence::TaskCategory>(r, "TaskCategory");
  enumeration<intelligence::RiskLevel>(r, "RiskLevel");
  enumeration<intelligence::CapabilityTier>(r, "CapabilityTier");
  enumeration<intelligence::RequirementLevel>(r, "RequirementLevel");
  enumeration<intelligence::CostTier>(r, "CostTier");
  enumeration<intelligence::SpeedTier>(r, "SpeedTier");
  enumeration<intelligence::CapabilitySource>(r, "CapabilitySource");
  enumeration<intelligence::RecommendationKind>(r, "RecommendationKind");
  enumeration<intelligence::ModelSelection>(r, "ModelSelection");
  enumeration<intelligence::SmartModelMode>(r, "SmartModelMode");
  enumeration<intelligence::OptimizationPreference>(r, "OptimizationPreference");
  enumeration<intelligence::MaxCostIncrease>(r, "MaxCostIncrease");
  enumeration<PromptLanguage>(r, "PromptLanguage");
  enumeration<UiGenerationMode>(r, "UiGenerationMode");
  enumeration<VoiceLanguage>(r, "VoiceLanguage");
  enumeration<ScanMode>(r, "ScanMode");
  enumeration<SuggestionKind>(r, "SuggestionKind");
  enumeration<BlenderMode>(r, "BlenderMode");
  enumeration<PreviewQuality>(r, "PreviewQuality");
  enumeration<PerformanceMode>(r, "PerformanceMode");
  enumeration<OnboardingStep>(r, "OnboardingStep");
  enumeration<gameplan::Genre>(r, "Genre");
  enumeration<gameplan::MultiplayerType>(r, "MultiplayerType");
  enumeration<gameplan::CreationMode>(r, "CreationMode");
  enumeration<gameplan::QuestionImpact>(r, "QuestionImpact");
  enumeration<memory::MemoryScope>(r, "MemoryScope");
  enumeration<memory::MemoryCategory>(r, "MemoryCategory");
  enumeration<memory::MemorySourceType>(r, "MemorySourceType");
  enumeration<memory::NotebookSection>(r, "NotebookSection");
  enumeration<memory::BlueprintSection>(r, "BlueprintSection");
  enumeration<memory::BlueprintEntrySource>(r, "BlueprintEntrySource");

  record<OtherManifest>(r);
  record<Project>(r);
  record<engine::FileKind>(r);
  record<ProjectFileEntry>(r);
  record<SearchHit>(r);
  record<OnboardingState>(r);
  record<ComposerDraft>(r);
  record<InterruptedWork>(r);
  record<SavedAgentWindow>(r);
  record<SessionRecovery>(r);
  record<agent_window::AgentTool>(r);
  record<agent_window::AgentToolUpdate>(r);
  enumeration<engine::engine_guide::GuideChange>(r, "GuideChange");
  record<engine::engine_guide::GuideFileChange>(r);
  record<gameplan::GameIntent>(r);
  record<gameplan::PlanQuestionOption>(r);
  record<gameplan::PlanQuestion>(r);
  record<gameplan::PlanClarification>(r);
  record<gameplan::PlanContext>(r);
  record<gameplan::ConceptRequest>(r);
  record<gameplan::ConceptReply>(r);
  record<gameplan::GamePlanReply>(r);
  record<gameplan::ScopeChangeAssessment>(r);
  record<gameplan::ProjectScan>(r);

  enumeration<gameplan::PlanningMode>(r, "PlanningMode");
  enumeration<gameplan::AssetKind>(r, "AssetKind");
  enumeration<gameplan::Complexity>(r, "Complexity");
  enumeration<gameplan::LoopStrength>(r, "LoopStrength");
  enumeration<gameplan::ScopePressure>(r, "ScopePressure");
  enumeration<gameplan::CriticVerdict>(r, "CriticVerdict");
  enumeration<gameplan::Weight>(r, "Weight");
  enumeration<gameplan::SuggestionStatus>(r, "SuggestionStatus");
  enumeration<gameplan::SessionShape>(r, "SessionShape");
  enumeration<gameplan::Authority>(r, "Authority");
  enumeration<gameplan::ContentKind>(r, "ContentKind");
  enumeration<gameplan::Burden>(r, "Burden");
  enumeration<gameplan::Authoring>(r, "Authoring");
  enumeration<gameplan::DesignConstraint>(r, "DesignConstraint");
  enumeration<gameplan::Effect>(r, "Effect");
  enumeration<gameplan::Priority>(r, "Priority");
  enumeration<gameplan::SystemKind>(r, "SystemKind");
  enumeration<gameplan::WorldStructure>(r, "WorldStructure");
  enumeration<gameplan::Confidence>(r, "Confidence");
  verbs(r);
  record<gameplan::LoopStep>(r);
  record<gameplan::CoreLoop>(r);
  record<gameplan::TimeToFun>(r);
  record<gameplan::FirstMinuteBeat>(r);
  record<gameplan::FirstMinutesPlan>(r);
  record<gameplan::RewardBand>(r);
  record<gameplan::RewardRhythm>(r);
  record<gameplan::SessionModel>(r);
  record<gameplan::MvpScope>(r);
  record<gameplan::FirstPlayable>(r);
  record<gameplan::Milestone>(r);
  record<gameplan::DevelopmentRoadmap>(r);
  record<gameplan::LoopCheck>(r);
  record<gameplan::LoopValidation>(r);
  record<gameplan::LoopCandidate>(r);
  record<gameplan::LoopOptions>(r);
  record<gameplan::PressureDriver>(r);
  record<gameplan::CutSuggestion>(r);
  record<gameplan::ScopeAssessment>(r);
  record<gameplan::CriticNote>(r);
  record<gameplan::GameDesignCritique>(r);
  record<gameplan::DesignSuggestion>(r);
  record<gameplan::PlannedSystem>(r);
  record<gameplan::GameSystemPlan>(r);
  record<gameplan::SystemDependency>(r);
  record<gameplan::GameSystemDependencyGraph>(r);
  record<gameplan::Responsibility>(r);
  record<gameplan::ResponsibilityMap>(r);
  record<gameplan::DataFlow>(r);
  record<gameplan::ContentLine>(r);
  record<gameplan::ContentPlan>(r);
  record<gameplan::HeldConstraint>(r);
  record<gameplan::DesignConstraintSet>(r);
  record<gameplan::ScoredVerb>(r);
  record<gameplan::VerbEdge>(r);
  record<gameplan::GameplayVerbGraph>(r);
  record<gameplan::DifferentiationPoints>(r);
  record<gameplan::ConfidenceNote>(r);
  record<gameplan::PlanConfidence>(r);
  record<gameplan::GameConceptModel>(r);
  record<gameplan::ProjectArtDirection>(r);
  record<gameplan::PlannedScreen>(r);
  record<gameplan::ProjectUiPlan>(r);
  record<gameplan::PlannedAsset>(r);
  record<gameplan::ProjectAssetPlan>(r);
  record<gameplan::ArchitectureLocation>(r);
  record<gameplan::DataField>(r);
  record<gameplan::DataModelPlan>(r);
  record<gameplan::ContractPlan>(r);
  record<gameplan::PerformanceContract>(r);
  record<gameplan::TechnicalArchitecturePlan>(r);
  record<gameplan::GamePlan>(r);

  record<permissions::AgentPermissions>(r);
  record<agent::Agent>(r);
  record<provider::ModelOption>(r);
  record<provider::ProviderDescriptor>(r);
  merged<provider::ProviderEntry, provider::ProviderDescriptor, provider::ProviderEntryFlags>(r, "ProviderEntry");

  record<intelligence::ModelRef>(r);
  record<intelligence::UiProfile>(r);
  record<intelligence::ThreeDProfile>(r);
  record<intelligence::TaskProfile>(r);
  record<intelligence::ContextBudget>(r);
  record<intelligence::MemoryUseRef>(r);
  record<intelligence::TaskIntelligence>(r);
  record<intelligence::ModelCapability>(r);
  record<intelligence::ModelCandidate>(r);
  record<intelligence::ModelRecommendation>(r);
  record<agent::PromptPreview>(r);
  record<agent::TaskAnalysis>(r);

  record<changeset::FileChange>(r);
  record<changeset::Problem>(r);
  record<changeset::AgentRef>(r);
  record<changeset::UiChange>(r);
  record<changeset::StudioScriptChange>(r);
  record<changeset::AppliedFolder>(r);
  record<changeset::ChangeSet>(r);
  record<changeset::SnapshotEntry>(r);
  record<changeset::Snapshot>(r);
  record<changeset::DiffLine>(r);
  record<changeset::DiffHunk>(r);
  record<changeset::FileDiff>(r);

  record<agent::ContextFileRef>(r);
  record<agent::Usage>(r);
  record<agent::ContextNeed>(r);
  record<agent::StudioContextRef>(r);
  record<agent::FallbackRecord>(r);
  record<memory::BlueprintProposal>(r);
  record<memory::MemorySuggestion>(r);
  record<agent::AgentTask>(r);

  record<memory::ReusableInfo>(r);
  record<memory::MemoryEntry>(r);
  record<memory::MemoryInput>(r);
  record<memory::MemoryQuery>(r);
  record<memory::MemorySearchResult>(r);
  record<memory::NoteLinks>(r);
  record<memory::Note>(r);
  record<memory::NoteInput>(r);
  record<memory::BlueprintEntry>(r);
  record<memory::BlueprintSections>(r);
  record<memory::VisualIdentity>(r);
  record<memory::UIStyleTokens>(r);
  record<memory::ThreeDArtDirection>(r);
  record<memory::Blueprint>(r);
  record<memory::BlueprintEntryRef>(r);
  record<memory::FeatureHistoryEntry>(r);
  record<memory::ProtectedFeature>(r);
  record<memory::ProtectedFeatureInput>(r);

  record<intelligence::SmartModelSettings>(r);
  record<MemorySettings>(r);
  record<TeamSettings>(r);
  record<UiSettings>(r);
  record<VoiceSettings>(r);
  record<PerformanceSettings>(r);
  record<BlenderSettings>(r);
  record<BankSettings>(r);
  record<DoctorSettings>(r);
  record<AppSettings>(r);

  enumeration<ui::LayoutType>(r, "LayoutType");
  enumeration<ui::Anchor>(r, "Anchor");
  enumeration<ui::UiDesignStage>(r, "UiDesignStage");
  record<ui::SpecComponent>(r);
  record<ui::SpecSection>(r);
  record<ui::AnimationSpec>(r);
  record<ui::UISpec>(r);
  record<ui::UiScope>(r);
  record<ui::SessionEvent>(r);
  enumeration<asset3d::CriticRating>(r, "CriticRating");
  enumeration<ui::CriticCategory>(r, "CriticCategory");
  record<ui::CriticIssue>(r);
  record<ui::VisualCriticResult>(r);
  record<ui::UiGateCheck>(r);
  record<ui::UiGateReport>(r);
  record<ui::ScreenshotRef>(r);
  record<ui::PreviewBox>(r);
  record<ui::UIPreview>(r);
  enumeration<ui::ComponentType>(r, "ComponentType");
  record<ui::ComponentRecommendation>(r);
  record<ui::UiDesignSession>(r);

  record<testlab::AffectedFeature>(r);
  record<testlab::RegressionMatrix>(r);
  enumeration<testlab::CaseStatus>(r, "CaseStatus");
  enumeration<testlab::PlaytestResult>(r, "PlaytestResult");
  enumeration<testlab::BugSeverity>(r, "BugSeverity");
  enumeration<testlab::BugStatus>(r, "BugStatus");
  record<testlab::PlaytestCase>(r);
  record<testlab::PlaytestSession>(r);
  record<testlab::Bug>(r);
  enumeration<testlab::FeatureType>(r, "FeatureType");
  enumeration<testlab::Importance>(r, "Importance");
  enumeration<testlab::ValidationState>(r, "ValidationState");
  enumeration<testlab::ScenarioKind>(r, "ScenarioKind");
  enumeration<testlab::ScenarioPriority>(r, "ScenarioPriority");
  enumeration<testlab::AutomationLevel>(r, "AutomationLevel");
  enumeration<testlab::ScenarioStatus>(r, "ScenarioStatus");
  enumeration<testlab::DecidedBy>(r, "DecidedBy");
  enumeration<testlab::AssertionKind>(r, "AssertionKind");
  enumeration<testlab::AssertionResult>(r, "AssertionResult");
  enumeration<testlab::TestSessionState>(r, "TestSessionState");
  enumeration<testlab::TestRiskLevel>(r, "TestRiskLevel");
  enumeration<testlab::CaptureChange>(r, "CaptureChange");
  enumeration<testlab::GapSeverity>(r, "GapSeverity");
  enumeration<testlab::ReleaseCheckState>(r, "ReleaseCheckState");
  enumeration<testlab::ReleaseReadiness>(r, "ReleaseReadiness");
  record<testlab::DoneItem>(r);
  record<testlab::FeatureDefinitionOfDone>(r);
  record<testlab::FeatureSpec>(r);
  record<testlab::FeatureSpecInput>(r);
  record<testlab::ObservationPoint>(r);
  record<testlab::RuntimeAssertion>(r);
  record<testlab::AssertionOutcome>(r);
  record<testlab::TestStep>(r);
  record<testlab::StepResult>(r);
  record<testlab::TestScenario>(r);
  record<testlab::Precheck>(r);
  record<testlab::Observation>(r);
  record<testlab::ObservationLog>(r);
  record<testlab::TestSession>(r);
  record<testlab::TestSessionCapture>(r);
  record<testlab::RiskFactor>(r);
  record<testlab::RiskAssessment>(r);
  record<testlab::TestPlan>(r);
  record<testlab::FailurePackage>(r);
  record<testlab::FeatureCoverage>(r);
  record<testlab::TestCoverage>(r);
  record<testlab::TestGap>(r);
  record<testlab::ValidationSnapshot>(r);
  record<testlab::FeatureRegression>(r);
  record<testlab::TestLabView>(r);
  record<testlab::ImpactReason>(r);
  record<testlab::ImpactedFeature>(r);
  record<testlab::RegressionImpact>(r);
  record<testlab::SelectedScenario>(r);
  record<testlab::ScenarioSelection>(r);
  record<testlab::RegressionPreview>(r);
  record<testlab::ReleaseCheck>(r);
  record<testlab::ReleaseValidation>(r);
  record<testlab::ReleaseReport>(r);

  enumeration<library::SystemType>(r, "SystemType");
  enumeration<library::SystemStatus>(r, "SystemStatus");
  enumeration<library::IntegrationState>(r, "IntegrationState");
  enumeration<library::IssueKind>(r, "IssueKind");
  enumeration<library::CompatibilityResult>(r, "CompatibilityResult");
  enumeration<library::ChangeLayer>(r, "ChangeLayer");
  enumeration<library::ReconcileResult>(r, "ReconcileResult");
  enumeration<library::MatchQuality>(r, "MatchQuality");
  enumeration<library::Disposition>(r, "Disposition");
  shapes<std::pair<std::string, std::uint32_t>>(r, "[string, number]");
  record<library::Requirement>(r);
  record<library::ConfigField>(r);
  record<library::SystemRecipe>(r);
  record<library::SourceTemplate>(r);
  record<library::ValidationRecipeItem>(r);
  record<library::ValidationRecipe>(r);
  record<library::ReusableSystem>(r);
  record<library::ReusableSystemInput>(r);
  record<library::LibraryQuery>(r);
  record<library::SystemLibraryView>(r);
  record<library::SystemUpdate>(r);
  record<library::ProjectSystemEntry>(r);
  record<library::AssetNeed>(r);
  record<library::UiNeed>(r);
  record<library::SystemPackage>(r);
  record<library::PromotionDraft>(r);
  record<library::AdaptationIssue>(r);
  record<library::SystemAdaptation>(r);
  record<library::ConfigOverride>(r);
  record<library::AdaptationChange>(r);
  record<library::AdaptationPlan>(r);
  record<library::ContractReconciliation>(r);
  record<library::IntegrationFollowUp>(r);
  record<library::SystemSuggestion>(r);
  record<library::SystemReuseAdvice>(r);
  record<library::DuplicateWarning>(r);
  record<library::ReuseMetrics>(r);
  record<library::ContractLibraryEntry>(r);
  record<library::ContractLibrary>(r);
  record<library::FoundationItem>(r);
  record<library::FoundationPlan>(r);
  record<library::StructureEntry>(r);
  record<library::StarterStructure>(r);
  record<library::FoundationTemplate>(r);
  record<library::BootstrapPlan>(r);

  enumeration<doctor::Category>(r, "Category");
  enumeration<doctor::DoctorSeverity>(r, "DoctorSeverity");
  enumeration<doctor::FindingStatus>(r, "FindingStatus");
  enumeration<doctor::FindingSource>(r, "FindingSource");
  enumeration<doctor::HealthState>(r, "HealthState");
  enumeration<doctor::ScriptSide>(r, "ScriptSide");
  enumeration<doctor::RemoteCallKind>(r, "RemoteCallKind");
  record<doctor::Evidence>(r);
  record<doctor::DoctorFinding>(r);
  record<doctor::Suppression>(r);
  record<doctor::DoctorRuleInfo>(r);
  record<doctor::CategorySummary>(r);
  record<doctor::DoctorHealth>(r);
  record<doctor::RemoteSite>(r);
  record<doctor::RemoteAnalysis>(r);
  record<doctor::CategoryCount>(r);
  record<doctor::ListedFindings>(r);
  record<doctor::DoctorScanResult>(r);
  record<doctor::FixBrief>(r);
  record<bridge::RuntimeLogLine>(r);
  record<bridge::RuntimeCaptureStatus>(r);
  enumeration<bridge::SyncLeftOutKind>(r, "SyncLeftOutKind");
  record<bridge::SyncHeld>(r);
  record<bridge::SyncLeftOut>(r);
  record<bridge::SyncLeftOutCount>(r);
  enumeration<team::TeamMode>(r, "TeamMode");
  enumeration<team::TeamStatus>(r, "TeamStatus");
  enumeration<team::TeamAgentStatus>(r, "TeamAgentStatus");
  enumeration<team::AgentRole>(r, "AgentRole");
  enumeration<team::TeamTaskStatus>(r, "TeamTaskStatus");
  enumeration<team::BlackboardCategory>(r, "BlackboardCategory");
  enumeration<team::ResourceKind>(r, "ResourceKind");
  enumeration<team::ContractStatus>(r, "ContractStatus");
  enumeration<team::MessageKind>(r, "MessageKind");
  enumeration<team::GateVerdict>(r, "GateVerdict");
  enumeration<team::IntegrationStatus>(r, "IntegrationStatus");
  r.add(&ops_for<team::MessageTarget>, R"({ kind: "agent"; id: string } | { kind: "team" })");
  record<team::ContextScope>(r);
  record<team::AgentTeam>(r);
  record<team::TeamAgent>(r);
  record<team::TeamTask>(r);
  record<team::TaskGraph>(r);
  record<team::Assignment>(r);
  record<team::ScheduleResult>(r);
  record<team::StoppedTask>(r);
  record<team::BlackboardEntry>(r);
  record<team::Blackboard>(r);
  record<team::TeamMemoryItem>(r);
  record<team::TeamMemory>(r);
  record<team::ResourceId>(r);
  record<team::Lease>(r);
  record<team::LeaseTable>(r);
  record<team::HandoffPacket>(r);
  record<team::SystemContract>(r);
  record<team::AgentMessage>(r);
  record<team::TimelineEvent>(r);
  record<team::AgentUsage>(r);
  record<team::GateCheck>(r);
  record<team::GateReport>(r);
  record<team::IntegrationPlan>(r);
  record<team::IntegrationPreparation>(r);
  record<team::TeamCoordinator>(r);
  record<team::AgentBoardEntry>(r);
  merged<team::TeamStateView, team::TeamCoordinator, team::TeamViewExtras>(r, "TeamStateView");
  r.enums.push_back("export type WorkExecutor = { agent: AgentRole } | { manual: string };");
  shapes<gameplan::WorkExecutor>(r, "WorkExecutor");
  record<gameplan::WorkItem>(r);
  record<gameplan::WorkMilestone>(r);
  record<gameplan::RoleNeed>(r);
  record<gameplan::UiRequirement>(r);
  record<gameplan::AssetRequirement>(r);
  record<gameplan::ProjectWorkPlan>(r);
  record<gameplan::BuildStartRole>(r);
  record<gameplan::BuildStart>(r);

  enumeration<resources::ResourceJobType>(r, "ResourceJobType");
  enumeration<resources::JobPriority>(r, "JobPriority");
  enumeration<resources::JobStatus>(r, "JobStatus");
  enumeration<resources::CpuEstimate>(r, "CpuEstimate");
  enumeration<resources::ResourcePressure>(r, "ResourcePressure");
  enumeration<resources::ResourceEventKind>(r, "ResourceEventKind");
  enumeration<resources::RuntimeKind>(r, "RuntimeKind");
  enumeration<resources::RuntimeState>(r, "RuntimeState");
  record<resources::ResourceJob>(r);
  record<resources::ResourceEvent>(r);
  record<resources::PressureSample>(r);
  record<resources::ResourcePeak>(r);
  record<resources::WorkerBudget>(r);
  record<resources::ResourcePolicy>(r);
  record<resources::ResourceSnapshot>(r);
  record<resources::RuntimeStatus>(r);
  record<resources::ResourceOverview>(r);
  record<place_backup::BackupRoot>(r);
  record<place_backup::PlaceBackup>(r);
  record<roblox_cloud::RobloxKeyStatus>(r);
  enumeration<model_workshop::ModelJobStatus>(r, "ModelJobStatus");
  record<model_workshop::ModelJob>(r);
  record<model_workshop::ModelDecision>(r);
  enumeration<animation_workshop::AnimationJobStatus>(r, "AnimationJobStatus");
  record<animation_workshop::AnimationJob>(r);
  record<animation_workshop::AnimationDecision>(r);
  record<animation_workshop::AnimationReading>(r);
}

std::string interface_of(Registry& r, const Shape& s) {
  std::string out = "export interface " + s.name + " {\n";
  for (const codec::RecordDesc* d : s.tables) {
    for (std::size_t i = 0; i < d->count; ++i) {
      const codec::FieldDesc& f = d->fields[i];
      const auto type = type_of(r, f.ops);
      if (!type) {
        r.errors.push_back(s.name + "." + std::string(f.key) + ": a member type this tool does not know");
        continue;
      }
      // A key with an output rule may be left out; every other key is always written.
      out += "  " + std::string(f.key) + (f.omit ? "?: " : ": ") + *type + ";\n";
    }
  }
  return out + "}\n";
}

std::string module_text(Registry& r) {
  std::string out =
      "// Generated by record_types (tools/record_types.cpp) from the backend's codec tables: do not edit.\n"
      "// Regenerate with `npm run records` after a build; the build's tests check it is current.\n"
      "// The records whose backend area has no codec table yet are kept by hand in handRecords.ts;\n"
      "// views import both through records.ts.\n"
      "\n";
  for (const std::string& e : r.enums) out += e + "\n";
  for (const Shape& s : r.records) out += "\n" + interface_of(r, s);
  return out;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  Registry r;
  scalars(r);
  listed(r);
  const std::string text = module_text(r);
  for (const std::string& e : r.errors) std::fprintf(stderr, "record_types: %s\n", e.c_str());
  if (!r.errors.empty()) return 2;

  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 3 && mode == "--check") {
    if (read_file(argv[2]) == text) return 0;
    std::fprintf(stderr, "record_types: %s is not current; run `npm run records` in desktop/ui\n", argv[2]);
    return 1;
  }
  if (argc == 3 && mode == "--write") {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: record_types [--check FILE | --write FILE]\n");
    return 2;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
