// The parts of a game plan: its loop and the analyses around it (pacing, first
// minutes, reward rhythm, session, scope, roadmap, loop check, critique,
// suggestions), and what has to be built (systems, their dependencies and
// owners, data flows, content, design constraints). Plain data; each record is
// declared once here and read and written by the codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "plan/verb.hpp"

namespace zelvador::gameplan {

// This enum and the ones below pass their texts to the codec in the order of the enumerators. Only
// the texts are passed, so position is the sole link: Small is 0 and goes with "small", Large is 2
// and goes with "large". A new enumerator needs its text at the same position, or the later values
// take the wrong text.
enum class Complexity : std::uint8_t { Small, Medium, Large };
// The tag type codec::Of<Complexity> makes argument-dependent lookup search the namespace of
// Complexity, so an unqualified call from the codec can find this overload. It has to stay in the
// same namespace as the enum.
constexpr auto codec_enum(codec::Of<Complexity>) { return codec::enum_texts("small", "medium", "large"); }

// Runs from best to worst, so a smaller value is a stronger loop. The zero value is Strong.
enum class LoopStrength : std::uint8_t { Strong, Workable, Weak, Incomplete };
constexpr auto codec_enum(codec::Of<LoopStrength>) {
  return codec::enum_texts("strong", "workable", "weak", "incomplete");
}

// Runs upward, opposite to LoopStrength: a larger value means more pressure, and the zero value is
// Low.
enum class ScopePressure : std::uint8_t { Low, Medium, High, Extreme };
constexpr auto codec_enum(codec::Of<ScopePressure>) { return codec::enum_texts("low", "medium", "high", "extreme"); }

enum class CriticVerdict : std::uint8_t { Good, Concern, SignificantConcern };
// Texts of several words are written in snake_case here, while the field names of the records
// further down use camelCase.
constexpr auto codec_enum(codec::Of<CriticVerdict>) {
  return codec::enum_texts("good", "concern", "significant_concern");
}

enum class Weight : std::uint8_t { Note, Warning };
constexpr auto codec_enum(codec::Of<Weight>) { return codec::enum_texts("note", "warning"); }

enum class SuggestionStatus : std::uint8_t { Open, Applied, Ignored };
constexpr auto codec_enum(codec::Of<SuggestionStatus>) { return codec::enum_texts("open", "applied", "ignored"); }

// Unknown is the last value, not the zero value. A value-initialized shape is Continuous, so an
// undetermined one has to be set to Unknown explicitly.
enum class SessionShape : std::uint8_t { Continuous, Run, Round, Unknown };
constexpr auto codec_enum(codec::Of<SessionShape>) {
  return codec::enum_texts("continuous", "run", "round", "unknown");
}

// The zero value is Client, so whoever fills a record by hand should set the authority rather than
// rely on the default.
enum class Authority : std::uint8_t { Client, Server, ClientRequestsServerDecides };
constexpr auto codec_enum(codec::Of<Authority>) {
  return codec::enum_texts("client", "server", "client_requests_server_decides");
}

// The kind also serves as the key of a content plan, where add_line keeps one line for each kind.
enum class ContentKind : std::uint8_t {
  Zone,
  Enemy,
  Boss,
  Item,
  Quest,
  Level,
  Resource,
  Building,
  Character,
  Reward,
  Recipe,
  Cosmetic
};
constexpr auto codec_enum(codec::Of<ContentKind>) {
  return codec::enum_texts("zone", "enemy", "boss", "item", "quest", "level", "resource", "building", "character",
                           "reward", "recipe", "cosmetic");
}

// Has three levels like Complexity but is a separate type with its own texts, so Medium here and
// Medium there cannot be mixed up by assignment.
enum class Burden : std::uint8_t { Low, Medium, High };
constexpr auto codec_enum(codec::Of<Burden>) { return codec::enum_texts("low", "medium", "high"); }

enum class Authoring : std::uint8_t { Authored, Procedural, Hybrid };
constexpr auto codec_enum(codec::Of<Authoring>) { return codec::enum_texts("authored", "procedural", "hybrid"); }

// These are labels only; a constraint takes part in a plan through a HeldConstraint, which pairs
// it with its source.
enum class DesignConstraint : std::uint8_t {
  MobileFirst,
  SoloFriendly,
  ShortSessions,
  SimpleControls,
  FastOnboarding,
  LowPoly,
  SmallTeam,
  SharedWorld
};
constexpr auto codec_enum(codec::Of<DesignConstraint>) {
  return codec::enum_texts("mobile_first", "solo_friendly", "short_sessions", "simple_controls", "fast_onboarding",
                           "low_poly", "small_team", "shared_world");
}

// The loop code builds steps by position as {label, detail}. Both members are strings, so swapping
// them here would still compile and silently exchange the texts.
struct LoopStep {
  std::string label;
  std::string detail;
  bool operator==(const LoopStep&) const = default;
};
// A record ties each member to the name used in the data. Renaming the C++ member leaves the data
// format alone, while changing the quoted name changes what is read and written.
constexpr auto codec_record(codec::Of<LoopStep>) {
  using namespace codec;
  using R = LoopStep;
  return record<R>("LoopStep", required<&R::label>("label"), required<&R::detail>("detail"));
}

// What the player does over and over; `summary` shows the step labels joined by arrows.
struct CoreLoop {
  // The order is the order of play. Loops built from verbs have three to six steps, and validation
  // accepts three or more as something to do even without an acting verb.
  std::vector<LoopStep> steps;
  std::string primary_action;
  // Validation treats a non-empty text as proof that the loop gives something, so leave it empty
  // when there is no reward.
  std::string reward;
  // Quoted unchanged as the detail of the "lasts" check when the graph has an Upgrade verb;
  // `unlock` is used the same way for an Unlock verb.
  std::string upgrade;
  std::string unlock;
  std::string long_term_goal;
  // Equality compares all the texts. Two loops with the same steps but different rewards are
  // unequal, although their summaries are identical.
  bool operator==(const CoreLoop&) const = default;
};
constexpr auto codec_record(codec::Of<CoreLoop>) {
  using namespace codec;
  using R = CoreLoop;
  return record<R>("CoreLoop", required<&R::steps>("steps"), required<&R::primary_action>("primaryAction"),
                   required<&R::reward>("reward"), required<&R::upgrade>("upgrade"), required<&R::unlock>("unlock"),
                   required<&R::long_term_goal>("longTermGoal"));
}

// The four times are whole seconds that start at zero, so an unset time looks the same as an
// immediate one. Nothing in the type forces them to rise from action to unlock.
struct TimeToFun {
  std::uint32_t first_action_seconds = {};
  std::uint32_t first_reward_seconds = {};
  std::uint32_t first_upgrade_seconds = {};
  std::uint32_t first_unlock_seconds = {};
  std::string note;
  bool operator==(const TimeToFun&) const = default;
};
constexpr auto codec_record(codec::Of<TimeToFun>) {
  using namespace codec;
  using R = TimeToFun;
  return record<R>("TimeToFun", required<&R::first_action_seconds>("firstActionSeconds"),
                   required<&R::first_reward_seconds>("firstRewardSeconds"),
                   required<&R::first_upgrade_seconds>("firstUpgradeSeconds"),
                   required<&R::first_unlock_seconds>("firstUnlockSeconds"), required<&R::note>("note"));
}

// The window is free text, not a pair of numbers, so beats cannot be sorted by time and rely on
// their position in the plan.
struct FirstMinuteBeat {
  std::string window;
  std::string what_happens;
  std::string why;
  bool operator==(const FirstMinuteBeat&) const = default;
};
constexpr auto codec_record(codec::Of<FirstMinuteBeat>) {
  using namespace codec;
  using R = FirstMinuteBeat;
  return record<R>("FirstMinuteBeat", required<&R::window>("window"), required<&R::what_happens>("whatHappens"),
                   required<&R::why>("why"));
}

struct FirstMinutesPlan {
  std::vector<FirstMinuteBeat> beats;
  std::string note;
  bool operator==(const FirstMinutesPlan&) const = default;
};
// An empty list of beats is a valid value, but the field is declared as required, unlike the
// optional fields of other records.
constexpr auto codec_record(codec::Of<FirstMinutesPlan>) {
  using namespace codec;
  using R = FirstMinutesPlan;
  return record<R>("FirstMinutesPlan", required<&R::beats>("beats"), required<&R::note>("note"));
}

struct RewardBand {
  std::string cadence;
  std::string what;
  bool operator==(const RewardBand&) const = default;
};
constexpr auto codec_record(codec::Of<RewardBand>) {
  using namespace codec;
  using R = RewardBand;
  return record<R>("RewardBand", required<&R::cadence>("cadence"), required<&R::what>("what"));
}

// A missing band is different from a band with empty texts: the first says there is no reward at
// that scale. The note belongs to the whole rhythm and is not optional.
struct RewardRhythm {
  std::optional<RewardBand> micro = {};
  std::optional<RewardBand> small = {};
  std::optional<RewardBand> medium = {};
  std::optional<RewardBand> major = {};
  std::string note;
  bool operator==(const RewardRhythm&) const = default;
};
constexpr auto codec_record(codec::Of<RewardRhythm>) {
  using namespace codec;
  using R = RewardRhythm;
  // The codec wrapper follows the member type: std::optional members are declared with optional,
  // the rest with required. Changing one side calls for changing the other.
  return record<R>("RewardRhythm", optional<&R::micro>("micro"), optional<&R::small>("small"),
                   optional<&R::medium>("medium"), optional<&R::major>("major"), required<&R::note>("note"));
}

struct SessionModel {
  SessionShape shape = {};
  std::string label;
  // One optional holds both numbers, so a session has either a full range of minutes or none; half
  // a range cannot be expressed.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> typical_minutes = {};
  std::vector<std::string> implications;
  bool operator==(const SessionModel&) const = default;
};
constexpr auto codec_record(codec::Of<SessionModel>) {
  using namespace codec;
  using R = SessionModel;
  return record<R>("SessionModel", required<&R::shape>("shape"), required<&R::label>("label"),
                   optional<&R::typical_minutes>("typicalMinutes"), required<&R::implications>("implications"));
}

// The two lists are independent texts, so moving a feature from the first version to later means
// removing it from one and adding it to the other.
struct MvpScope {
  std::vector<std::string> included;
  std::vector<std::string> later;
  Complexity complexity = Complexity::Small;
  std::string rationale;
  bool operator==(const MvpScope&) const = default;
};
constexpr auto codec_record(codec::Of<MvpScope>) {
  using namespace codec;
  using R = MvpScope;
  return record<R>("MvpScope", required<&R::included>("included"), required<&R::later>("later"),
                   required<&R::complexity>("complexity"), required<&R::rationale>("rationale"));
}

struct FirstPlayable {
  std::string summary;
  std::vector<std::string> steps;
  // These are SystemKind values and can be compared with the kinds of the system plan, which the
  // name lists of a Milestone cannot do directly.
  std::vector<SystemKind> systems;
  std::vector<std::string> ui;
  std::vector<std::string> assets;
  // Starts as Small explicitly, yet the field is required in the record, so the default serves
  // objects made in code.
  Complexity complexity = Complexity::Small;
  std::vector<std::string> definition_of_done;
  std::vector<std::string> playtest_features;
  bool operator==(const FirstPlayable&) const = default;
};
constexpr auto codec_record(codec::Of<FirstPlayable>) {
  using namespace codec;
  using R = FirstPlayable;
  return record<R>("FirstPlayable", required<&R::summary>("summary"), required<&R::steps>("steps"),
                   required<&R::systems>("systems"), required<&R::ui>("ui"), required<&R::assets>("assets"),
                   required<&R::complexity>("complexity"), required<&R::definition_of_done>("definitionOfDone"),
                   required<&R::playtest_features>("playtestFeatures"));
}

// One milestone; its `systems` are names, not `SystemKind` values.
struct Milestone {
  std::string id;
  std::string title;
  std::string goal;
  std::vector<std::string> systems;
  std::vector<std::string> assets;
  std::vector<std::string> ui;
  std::vector<std::string> definition_of_done;
  // Dependencies are plain texts, not references, so renaming a milestone does not update the ones
  // that mention it.
  std::vector<std::string> dependencies;
  bool operator==(const Milestone&) const = default;
};
constexpr auto codec_record(codec::Of<Milestone>) {
  using namespace codec;
  using R = Milestone;
  return record<R>("Milestone", required<&R::id>("id"), required<&R::title>("title"), required<&R::goal>("goal"),
                   required<&R::systems>("systems"), required<&R::assets>("assets"), required<&R::ui>("ui"),
                   required<&R::definition_of_done>("definitionOfDone"), required<&R::dependencies>("dependencies"));
}

// Milestones are held by value in sequence; equality depends on that sequence, so reordering them
// makes a different roadmap.
struct DevelopmentRoadmap {
  std::vector<Milestone> milestones;
  bool operator==(const DevelopmentRoadmap&) const = default;
};
constexpr auto codec_record(codec::Of<DevelopmentRoadmap>) {
  using namespace codec;
  using R = DevelopmentRoadmap;
  return record<R>("DevelopmentRoadmap", required<&R::milestones>("milestones"));
}

// Built by position as {what, present, detail}. The detail is written for both outcomes: it
// explains a passed check as well as a failed one.
struct LoopCheck {
  // Used as a heading and also lower-cased into the summary of a Workable loop, so it should read
  // well in the middle of a sentence.
  std::string what;
  bool present = {};
  std::string detail;
  bool operator==(const LoopCheck&) const = default;
};
constexpr auto codec_record(codec::Of<LoopCheck>) {
  using namespace codec;
  using R = LoopCheck;
  return record<R>("LoopCheck", required<&R::what>("what"), required<&R::present>("present"),
                   required<&R::detail>("detail"));
}

// The strength and the summary are results stored next to the checks. Changing a check afterwards
// does not update them; run validate_loop again instead.
struct LoopValidation {
  LoopStrength strength = {};
  // validate_loop writes five entries in a fixed order: the act, what it gives, what lasts, the
  // reason to repeat, and the closing.
  std::vector<LoopCheck> checks;
  std::string summary;
  bool operator==(const LoopValidation&) const = default;
};
constexpr auto codec_record(codec::Of<LoopValidation>) {
  using namespace codec;
  using R = LoopValidation;
  return record<R>("LoopValidation", required<&R::strength>("strength"), required<&R::checks>("checks"),
                   required<&R::summary>("summary"));
}

// The template fallback fills this record by position, so the order of the members is part of its
// use and a reorder must be matched there.
struct LoopCandidate {
  std::string name;
  CoreLoop core_loop = {};
  LoopValidation validation = {};
  std::string implication;
  // For a loop formed from verbs, verbs[i] is the source of steps[i]. For the template it is
  // empty, so code that looks for an acting verb must accept finding none.
  std::vector<Verb> verbs;
  bool operator==(const LoopCandidate&) const = default;
};
constexpr auto codec_record(codec::Of<LoopCandidate>) {
  using namespace codec;
  using R = LoopCandidate;
  return record<R>("LoopCandidate", required<&R::name>("name"), required<&R::core_loop>("coreLoop"),
                   required<&R::validation>("validation"), required<&R::implication>("implication"),
                   required<&R::verbs>("verbs"));
}

struct LoopOptions {
  std::vector<LoopCandidate> candidates;
  // Set when neighbouring candidates lead with acting verbs of different effects. Two candidates
  // are therefore the least that can raise it.
  bool needs_a_choice = {};
  bool operator==(const LoopOptions&) const = default;
};
constexpr auto codec_record(codec::Of<LoopOptions>) {
  using namespace codec;
  using R = LoopOptions;
  return record<R>("LoopOptions", required<&R::candidates>("candidates"), required<&R::needs_a_choice>("needsAChoice"));
}

struct PressureDriver {
  std::string what;
  std::string detail;
  // A number here, not the Weight enum that DesignSuggestion uses for its field of the same name.
  std::uint32_t weight = {};
  bool operator==(const PressureDriver&) const = default;
};
constexpr auto codec_record(codec::Of<PressureDriver>) {
  using namespace codec;
  using R = PressureDriver;
  return record<R>("PressureDriver", required<&R::what>("what"), required<&R::detail>("detail"),
                   required<&R::weight>("weight"));
}

// All three members are texts, so positional initialization would not catch a swapped pair; naming
// the members is the surer way.
struct CutSuggestion {
  std::string what;
  std::string why_safe;
  std::string move_to;
  bool operator==(const CutSuggestion&) const = default;
};
constexpr auto codec_record(codec::Of<CutSuggestion>) {
  using namespace codec;
  using R = CutSuggestion;
  return record<R>("CutSuggestion", required<&R::what>("what"), required<&R::why_safe>("whySafe"),
                   required<&R::move_to>("moveTo"));
}

// The pressure is stored, not computed from the drivers by this type. Code that changes the
// drivers has to set the pressure and summary again.
struct ScopeAssessment {
  ScopePressure pressure = {};
  std::vector<PressureDriver> drivers;
  std::vector<CutSuggestion> cuts;
  std::string summary;
  bool operator==(const ScopeAssessment&) const = default;
};
constexpr auto codec_record(codec::Of<ScopeAssessment>) {
  using namespace codec;
  using R = ScopeAssessment;
  return record<R>("ScopeAssessment", required<&R::pressure>("pressure"), required<&R::drivers>("drivers"),
                   required<&R::cuts>("cuts"), required<&R::summary>("summary"));
}

struct CriticNote {
  CriticVerdict verdict = {};
  std::string title;
  std::string evidence;
  std::string suggestion;
  std::string area;
  bool operator==(const CriticNote&) const = default;
};
constexpr auto codec_record(codec::Of<CriticNote>) {
  using namespace codec;
  using R = CriticNote;
  return record<R>("CriticNote", required<&R::verdict>("verdict"), required<&R::title>("title"),
                   required<&R::evidence>("evidence"), required<&R::suggestion>("suggestion"),
                   required<&R::area>("area"));
}

// Both lists hold CriticNote, and the type does not tie the verdict to the list, so whoever fills
// them must keep a note and its verdict consistent.
struct GameDesignCritique {
  std::vector<CriticNote> notes;
  std::vector<CriticNote> strengths;
  std::string disclaimer;
  bool operator==(const GameDesignCritique&) const = default;
};
constexpr auto codec_record(codec::Of<GameDesignCritique>) {
  using namespace codec;
  using R = GameDesignCritique;
  return record<R>("GameDesignCritique", required<&R::notes>("notes"), required<&R::strengths>("strengths"),
                   required<&R::disclaimer>("disclaimer"));
}

struct DesignSuggestion {
  std::string id;
  std::string headline;
  std::string why;
  std::string suggestion;
  Weight weight = {};
  // New suggestions start as Open. The status is part of equality, so applying a suggestion makes
  // it differ from its earlier copy.
  SuggestionStatus status = SuggestionStatus::Open;
  bool operator==(const DesignSuggestion&) const = default;
};
constexpr auto codec_record(codec::Of<DesignSuggestion>) {
  using namespace codec;
  using R = DesignSuggestion;
  return record<R>("DesignSuggestion", required<&R::id>("id"), required<&R::headline>("headline"),
                   required<&R::why>("why"), required<&R::suggestion>("suggestion"), required<&R::weight>("weight"),
                   required<&R::status>("status"));
}

struct PlannedSystem {
  SystemKind kind = {};
  // The label is stored beside the kind and both are written out, so changing the kind by hand
  // requires changing the label as well.
  std::string label;
  Priority priority = {};
  Authority authority = {};
  std::string reason;
  std::vector<std::string> driven_by;
  bool operator==(const PlannedSystem&) const = default;
};
// `driven_by` is declared as defaulted while the other fields are required, which sets it apart
// when a record is read without it.
constexpr auto codec_record(codec::Of<PlannedSystem>) {
  using namespace codec;
  using R = PlannedSystem;
  return record<R>("PlannedSystem", required<&R::kind>("kind"), required<&R::label>("label"),
                   required<&R::priority>("priority"), required<&R::authority>("authority"),
                   required<&R::reason>("reason"), defaulted<&R::driven_by>("drivenBy"));
}

// The planned systems; `labels` is how the plan view lists them.
struct GameSystemPlan {
  // Appending here directly skips the check for an already planned kind that `add` makes. `labels`
  // lists the systems in this order.
  std::vector<PlannedSystem> systems;
  // Appends a system of the kind with its label and default authority, unless
  // the kind is already planned.
  void add(SystemKind kind, Priority priority, std::string reason);
  bool operator==(const GameSystemPlan&) const = default;
};
constexpr auto codec_record(codec::Of<GameSystemPlan>) {
  using namespace codec;
  using R = GameSystemPlan;
  return record<R>("GameSystemPlan", required<&R::systems>("systems"));
}

// The edge points from the system that needs something to the one it needs; swapping the two ends
// still compiles because both are SystemKind.
struct SystemDependency {
  SystemKind system = {};
  SystemKind depends_on = {};
  std::string because;
  bool operator==(const SystemDependency&) const = default;
};
constexpr auto codec_record(codec::Of<SystemDependency>) {
  using namespace codec;
  using R = SystemDependency;
  return record<R>("SystemDependency", required<&R::system>("system"), required<&R::depends_on>("dependsOn"),
                   required<&R::because>("because"));
}

// Holds edges only, with no list of nodes. A system that neither needs nor serves another does not
// appear here and has to be looked up in the system plan.
struct GameSystemDependencyGraph {
  std::vector<SystemDependency> edges;
  bool operator==(const GameSystemDependencyGraph&) const = default;
};
constexpr auto codec_record(codec::Of<GameSystemDependencyGraph>) {
  using namespace codec;
  using R = GameSystemDependencyGraph;
  return record<R>("GameSystemDependencyGraph", required<&R::edges>("edges"));
}

// The system itself is a SystemKind, but its dependencies and consumers are texts, so matching
// them to other entries needs a conversion to a label or name.
struct Responsibility {
  SystemKind system = {};
  std::string owner;
  Authority authority = {};
  std::vector<std::string> dependencies;
  std::vector<std::string> consumers;
  std::string responsible_for;
  bool operator==(const Responsibility&) const = default;
};
constexpr auto codec_record(codec::Of<Responsibility>) {
  using namespace codec;
  using R = Responsibility;
  return record<R>("Responsibility", required<&R::system>("system"), required<&R::owner>("owner"),
                   required<&R::authority>("authority"), required<&R::dependencies>("dependencies"),
                   required<&R::consumers>("consumers"), required<&R::responsible_for>("responsibleFor"));
}

struct ResponsibilityMap {
  std::vector<Responsibility> entries;
  // Warnings concern the map as a whole and are stored with it, so they can go stale when the
  // entries are edited.
  std::vector<std::string> warnings;
  bool operator==(const ResponsibilityMap&) const = default;
};
constexpr auto codec_record(codec::Of<ResponsibilityMap>) {
  using namespace codec;
  using R = ResponsibilityMap;
  return record<R>("ResponsibilityMap", required<&R::entries>("entries"), required<&R::warnings>("warnings"));
}

struct DataFlow {
  std::string name;
  std::vector<std::string> steps;
  // Empty when the flow names no boundary; an empty string would count as a boundary that is
  // present.
  std::optional<std::string> trust_boundary = {};
  bool operator==(const DataFlow&) const = default;
};
constexpr auto codec_record(codec::Of<DataFlow>) {
  using namespace codec;
  using R = DataFlow;
  return record<R>("DataFlow", required<&R::name>("name"), required<&R::steps>("steps"),
                   optional<&R::trust_boundary>("trustBoundary"));
}

// `firstVersion`: the least and the most of it that the first version needs.
struct ContentLine {
  ContentKind kind = {};
  std::string label;
  // Held as lower then upper bound: {3, 5} means at least three and at most five.
  // Value-initialized it is {0, 0}, and the type does not check that the first is not above the
  // second.
  std::pair<std::uint32_t, std::uint32_t> first_version = {};
  Burden burden = {};
  Authoring authoring = {};
  std::string because;
  std::optional<std::string> data_driven_as = {};
  bool operator==(const ContentLine&) const = default;
};
constexpr auto codec_record(codec::Of<ContentLine>) {
  using namespace codec;
  using R = ContentLine;
  return record<R>("ContentLine", required<&R::kind>("kind"), required<&R::label>("label"),
                   required<&R::first_version>("firstVersion"), required<&R::burden>("burden"),
                   required<&R::authoring>("authoring"), required<&R::because>("because"),
                   optional<&R::data_driven_as>("dataDrivenAs"));
}

struct ContentPlan {
  // Lines pushed here directly are not checked for a repeated kind, whereas add_line leaves the
  // plan unchanged when the kind is there already.
  std::vector<ContentLine> lines;
  std::vector<std::string> systems;
  // A stored total that begins at Low, which fits an empty plan. The type does not tie it to the
  // burden of the individual lines.
  Burden total_burden = Burden::Low;
  std::string note;
  // Appends a line of the kind unless the plan has one already.
  void add_line(ContentKind kind, std::string label, std::uint32_t lower, std::uint32_t upper, std::string because);
  bool operator==(const ContentPlan&) const = default;
};
constexpr auto codec_record(codec::Of<ContentPlan>) {
  using namespace codec;
  using R = ContentPlan;
  return record<R>("ContentPlan", required<&R::lines>("lines"), required<&R::systems>("systems"),
                   required<&R::total_burden>("totalBurden"), required<&R::note>("note"));
}

// The source travels with the constraint, so two entries with the same constraint and different
// sources are unequal.
struct HeldConstraint {
  DesignConstraint constraint = {};
  std::string source;
  bool operator==(const HeldConstraint&) const = default;
};
constexpr auto codec_record(codec::Of<HeldConstraint>) {
  using namespace codec;
  using R = HeldConstraint;
  return record<R>("HeldConstraint", required<&R::constraint>("constraint"), required<&R::source>("source"));
}

// Despite being called a set it is a vector: repeats are possible and the order counts in
// comparisons. Code that adds a constraint has to look for it first if it wants no repeats.
struct DesignConstraintSet {
  std::vector<HeldConstraint> held;
  bool operator==(const DesignConstraintSet&) const = default;
};
constexpr auto codec_record(codec::Of<DesignConstraintSet>) {
  using namespace codec;
  using R = DesignConstraintSet;
  return record<R>("DesignConstraintSet", required<&R::held>("held"));
}

// The step labels joined by arrows.
std::string summary(const CoreLoop& loop);
// The system labels joined by arrows.
std::string labels(const GameSystemPlan& plan);

}  // namespace zelvador::gameplan
