// The records of UI design: one screen's layout and style (`UISpec` with
// its sections, components and animation settings) and a project's design
// session, stored whole in the session file and read back from it, and read
// from the user's edited copy when it comes as a command argument. Included
// through ui.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset3d/records.hpp"
#include "changeset/changeset.hpp"
#include "codec/codec.hpp"
#include "codec/last_key_map.hpp"
#include "intelligence/intelligence.hpp"
#include "projects/projects.hpp"
#include "settings/settings.hpp"
#include "team/records.hpp"

namespace zelvador::ui {

// The five texts below are the same words the designer is given for its "layout:" line in
// kDesignTask of runs.cpp, so a new layout has to be added to the enum, to its texts and to that
// task line together.
enum class LayoutType : std::uint8_t { Columns, Rows, Grid, Overlay, Stack };
// enum_texts receives only texts and no enumerators, so the pairing rests on position: the third
// text, "grid", stands for the third enumerator, Grid. Inserting or moving a value in one list but
// not in the other would make stored texts read back as a different value.
constexpr auto codec_enum(codec::Of<LayoutType>) {
  return codec::enum_texts("columns", "rows", "grid", "overlay", "stack");
}

// Where a section sits on the screen. The designer's section line offers the same six words in its
// brackets, as in [top 30%], so the enum, its texts and that line have to change together.
enum class Anchor : std::uint8_t { Top, Bottom, Left, Right, Center, Fill };
constexpr auto codec_enum(codec::Of<Anchor>) {
  return codec::enum_texts("top", "bottom", "left", "right", "center", "fill");
}

// A session starts at Detected, the default of UiDesignSession::stage. Cancelled stands last in
// the list but is not a step that follows Applied, so comparing stages by their numeric value
// would put a cancelled session after an applied one.
enum class UiDesignStage : std::uint8_t {
  Detected, SpecProposed, SpecApproved, Implemented, Previewed, Critiqued, GatePassed, ChangesetProposed,
  Applied, Cancelled,
};
constexpr auto codec_enum(codec::Of<UiDesignStage>) {
  // Texts of several words use underscores, as in "spec_proposed" for SpecProposed, while the keys
  // of the records use camel case, as in "projectId". The order must stay that of the enumerators
  // above.
  return codec::enum_texts("detected", "spec_proposed", "spec_approved", "implemented", "previewed", "critiqued",
                           "gate_passed", "changeset_proposed", "applied", "cancelled");
}

// A map of a UISpec read from text: a key repeated inside one map
// object keeps its last value instead of failing the read, as the record's
// own rules say; the value tree and the writers are the plain map's.
template <class T>
using LastKeyMapCodec = codec::LastKeyMapCodec<T>;

// One GUI element of a section.
struct SpecComponent {
  // The name and the class are the two members a component can't be read without; the four below
  // may be missing.
  std::string name;
  std::string class_name;
  // Each of these four is an optional and not an empty text or a zero, so "not given" stays apart
  // from a value that was given: a text_size of 0 is a stated size, none leaves the size open.
  std::optional<std::string> text;
  std::optional<std::string> style_ref;
  std::optional<std::uint32_t> text_size;
  std::optional<std::uint32_t> min_size_px;
  bool operator==(const SpecComponent&) const = default;
};
constexpr auto codec_record(codec::Of<SpecComponent>) {
  using namespace codec;
  using R = SpecComponent;
  // The struct member and the text key are paired by hand, and the keys are camel case where the
  // members use underscores. Renaming a member leaves stored text readable as long as its key
  // stays the same.
  return record<R>("SpecComponent", required<&R::name>("name"), required<&R::class_name>("className"),
                   defaulted<&R::text>("text"), defaulted<&R::style_ref>("styleRef"),
                   defaulted<&R::text_size>("textSize"), defaulted<&R::min_size_px>("minSizePx"));
}

// One section of the screen, placed by its anchor.
struct SpecSection {
  std::string name;
  // The anchor, the percentage and the role are the three things the designer's section line asks
  // for: "section SectionName [top 30%] role: what it does" carries Top, 30 and the text after
  // "role:".
  Anchor anchor = Anchor::Top;
  std::uint8_t size_percent = 0;
  std::string role;
  // The order of the vector is kept and counts in the comparison: two sections with the same
  // components in another order are not equal.
  std::vector<SpecComponent> components;
  bool operator==(const SpecSection&) const = default;
};
constexpr auto codec_record(codec::Of<SpecSection>) {
  using namespace codec;
  using R = SpecSection;
  // Only the component list may be missing, which gives an empty section; a section without its
  // anchor, percentage or role is not accepted.
  return record<R>("SpecSection", required<&R::name>("name"), required<&R::anchor>("anchor"),
                   required<&R::size_percent>("sizePercent"), required<&R::role>("role"),
                   defaulted<&R::components>("components"));
}

// The screen's animation settings; an empty text means none was given.
struct AnimationSpec {
  std::string animation_style;
  // In milliseconds, the unit the designer's example "transition_duration: 150ms" also uses; 0 is
  // the value when none is read.
  std::uint32_t transition_duration_ms = 0;
  std::string hover_animation;
  std::string pressed_animation;
  std::string open_animation;
  std::string close_animation;
  bool operator==(const AnimationSpec&) const = default;
};
constexpr auto codec_record(codec::Of<AnimationSpec>) {
  using namespace codec;
  using R = AnimationSpec;
  // Every member is defaulted, so an object that names just one animation still reads and leaves
  // the others at an empty text and the duration at 0. UISpec requires its "animations" key all
  // the same.
  return record<R>("AnimationSpec", defaulted<&R::animation_style>("animationStyle"),
                   defaulted<&R::transition_duration_ms>("transitionDurationMs"),
                   defaulted<&R::hover_animation>("hoverAnimation"),
                   defaulted<&R::pressed_animation>("pressedAnimation"),
                   defaulted<&R::open_animation>("openAnimation"), defaulted<&R::close_animation>("closeAnimation"))
      .defaults_whole();
}

// The specification of one screen.
struct UISpec {
  std::string id;
  std::string project_id;
  // A spec can exist without a task, so the link is optional and its key may be missing, unlike
  // the project's id just above.
  std::optional<std::string> task_id;
  std::string screen_name;
  // Generic is also what runs.cpp falls back to when the session's profile names no screen type.
  ScreenType screen_type = ScreenType::Generic;
  std::string purpose;
  TargetPlatform target_platform = TargetPlatform::Pc;
  std::string visual_style;
  LayoutType layout_type = LayoutType::Stack;
  std::vector<SpecSection> sections;
  std::vector<std::string> navigation;
  std::vector<std::uint32_t> spacing_scale;
  std::uint32_t corner_radius = 0;
  // A sorted map, so walking the palette gives the names in key order, not in the order they were
  // written: "primary" then "background" comes out as "background", "primary". Nothing may rely on
  // the first color being the main one.
  std::map<std::string, std::string> color_palette;
  std::map<std::string, std::uint32_t> typography;
  std::string icon_style;
  std::vector<std::string> interaction_states;
  AnimationSpec animations;
  std::vector<std::string> responsive_rules;
  std::uint32_t touch_target_size = 0;
  std::vector<std::string> safe_area_rules;
  std::string accessibility_notes;
  std::vector<std::string> performance_constraints;
  std::vector<std::string> reference_sources;
  std::vector<std::string> primary_actions;
  std::string created_at;
  // Defaulted on reading, so a text without the key counts as a spec that did not come from a
  // template.
  bool from_template = false;
  bool operator==(const UISpec&) const = default;
};
constexpr auto codec_record(codec::Of<UISpec>) {
  using namespace codec;
  using R = UISpec;
  // The palette and the typography name their own codec, because a repeated key must not fail the
  // read there: {"title":28,"title":30} gives title 30. Only the task link and the template mark
  // may be missing; each other key has to be present, even where its list is empty.
  return record<R>(
      "UISpec", required<&R::id>("id"), required<&R::project_id>("projectId"), defaulted<&R::task_id>("taskId"),
      required<&R::screen_name>("screenName"), required<&R::screen_type>("screenType"),
      required<&R::purpose>("purpose"), required<&R::target_platform>("targetPlatform"),
      required<&R::visual_style>("visualStyle"), required<&R::layout_type>("layoutType"),
      required<&R::sections>("sections"), required<&R::navigation>("navigation"),
      required<&R::spacing_scale>("spacingScale"), required<&R::corner_radius>("cornerRadius"),
      required<&R::color_palette>("colorPalette").with<LastKeyMapCodec<std::string>>(),
      required<&R::typography>("typography").with<LastKeyMapCodec<std::uint32_t>>(),
      required<&R::icon_style>("iconStyle"), required<&R::interaction_states>("interactionStates"),
      required<&R::animations>("animations"), required<&R::responsive_rules>("responsiveRules"),
      required<&R::touch_target_size>("touchTargetSize"), required<&R::safe_area_rules>("safeAreaRules"),
      required<&R::accessibility_notes>("accessibilityNotes"),
      required<&R::performance_constraints>("performanceConstraints"),
      required<&R::reference_sources>("referenceSources"), required<&R::primary_actions>("primaryActions"),
      required<&R::created_at>("createdAt"), defaulted<&R::from_template>("fromTemplate"));
}

// ---- session pieces ---------------------------------------------------------

// The part of the Studio GUI the UI agents may touch.
struct UiScope {
  // Both lists are printed into the agents' context by ui_design_context, joined with a comma and
  // a space, so an entry that itself holds a comma looks like two entries there.
  std::vector<std::string> allowed;
  std::vector<std::string> do_not_modify;
  bool operator==(const UiScope&) const = default;
};
constexpr auto codec_record(codec::Of<UiScope>) {
  using namespace codec;
  using R = UiScope;
  // Both members are defaulted, so an empty object reads as a scope with two empty lists. The
  // session still requires the "scope" key itself.
  return record<R>("UiScope", defaulted<&R::allowed>("allowed"), defaulted<&R::do_not_modify>("doNotModify"));
}

// One entry of a session's history.
struct SessionEvent {
  // The time, like the other times in these records, is kept as text, so comparing two events
  // compares the characters and not the moments they stand for.
  std::string at;
  std::string action;
  std::string note;
  bool operator==(const SessionEvent&) const = default;
};
constexpr auto codec_record(codec::Of<SessionEvent>) {
  using namespace codec;
  using R = SessionEvent;
  return record<R>("SessionEvent", required<&R::at>("at"), required<&R::action>("action"),
                   required<&R::note>("note"));
}

// ---- critique -----------------------------------------------------------------

// Severity order: good is best, poor is worst.
// The critic grades as the 3D critic does: one enum for both.
using CriticRating = asset3d::CriticRating;

// These ten categories are repeated word for word in the issue line of kCritiqueTask in runs.cpp;
// a category added here is unknown to the critic until that line offers it too.
enum class CriticCategory : std::uint8_t {
  Hierarchy, Spacing, Contrast, Readability, Consistency, Responsive, Mobile, Accessibility, Performance, Structure,
};
constexpr auto codec_enum(codec::Of<CriticCategory>) {
  return codec::enum_texts("hierarchy", "spacing", "contrast", "readability", "consistency", "responsive", "mobile",
                           "accessibility", "performance", "structure");
}

struct CriticIssue {
  CriticCategory category = CriticCategory::Hierarchy;
  // Good is only the starting value. The critic's task text offers just "warning" and "poor" as an
  // issue's severity, while "good" is offered for the whole critique.
  CriticRating severity = CriticRating::Good;
  std::string message;
  std::string recommendation;
  // None when the finding concerns the screen as a whole or no element was named; the critic's
  // task calls its path attribute optional as well.
  std::optional<std::string> path;
  std::string source;
  bool operator==(const CriticIssue&) const = default;
};
constexpr auto codec_record(codec::Of<CriticIssue>) {
  using namespace codec;
  using R = CriticIssue;
  return record<R>("CriticIssue", required<&R::category>("category"), required<&R::severity>("severity"),
                   required<&R::message>("message"), required<&R::recommendation>("recommendation"),
                   optional<&R::path>("path"), required<&R::source>("source"));
}

// Seven of the ten categories have a score of their own. Accessibility, performance and structure
// have none, so a finding in one of them shows in the issues, and a reader that looks at the
// scores alone would miss it.
struct VisualCriticResult {
  // All ratings start at Good, the best one, so a result nobody has filled in looks like a clean
  // pass. Whoever builds one has to lower the scores and the overall status for the issues it
  // adds.
  CriticRating overall_status = CriticRating::Good;
  CriticRating hierarchy_score = CriticRating::Good;
  CriticRating spacing_score = CriticRating::Good;
  CriticRating contrast_score = CriticRating::Good;
  CriticRating readability_score = CriticRating::Good;
  CriticRating consistency_score = CriticRating::Good;
  CriticRating responsive_score = CriticRating::Good;
  CriticRating mobile_score = CriticRating::Good;
  std::vector<CriticIssue> issues;
  std::vector<std::string> recommendations;
  std::string source;
  bool used_screenshot = false;
  std::string created_at;
  bool operator==(const VisualCriticResult&) const = default;
};
constexpr auto codec_record(codec::Of<VisualCriticResult>) {
  using namespace codec;
  using R = VisualCriticResult;
  // No member may be missing, not even the empty lists, so a stored critique reads back with each
  // score stated and never with a Good that came from a default.
  return record<R>("VisualCriticResult", required<&R::overall_status>("overallStatus"),
                   required<&R::hierarchy_score>("hierarchyScore"), required<&R::spacing_score>("spacingScore"),
                   required<&R::contrast_score>("contrastScore"),
                   required<&R::readability_score>("readabilityScore"),
                   required<&R::consistency_score>("consistencyScore"),
                   required<&R::responsive_score>("responsiveScore"), required<&R::mobile_score>("mobileScore"),
                   required<&R::issues>("issues"), required<&R::recommendations>("recommendations"),
                   required<&R::source>("source"), required<&R::used_screenshot>("usedScreenshot"),
                   required<&R::created_at>("createdAt"));
}

// ---- gate ---------------------------------------------------------------------

// The gate's verdict is the team gate's.
using GateVerdict = team::GateVerdict;

// Passing and warning are two separate flags, so a check can hold a warning without being a failed
// one. Readers have to look at both and not take one for the opposite of the other.
struct UiGateCheck {
  std::string name;
  bool passed = false;
  bool warning = false;
  std::string detail;
  bool operator==(const UiGateCheck&) const = default;
};
constexpr auto codec_record(codec::Of<UiGateCheck>) {
  using namespace codec;
  using R = UiGateCheck;
  return record<R>("UiGateCheck", required<&R::name>("name"), required<&R::passed>("passed"),
                   required<&R::warning>("warning"), required<&R::detail>("detail"));
}

struct UiGateReport {
  // A report made by default already says Pass with an empty list of checks, so the verdict has to
  // be set from the checks before the report is stored or shown.
  GateVerdict verdict = GateVerdict::Pass;
  std::vector<UiGateCheck> checks;
  std::string created_at;
  bool operator==(const UiGateReport&) const = default;
};
constexpr auto codec_record(codec::Of<UiGateReport>) {
  using namespace codec;
  using R = UiGateReport;
  return record<R>("UiGateReport", required<&R::verdict>("verdict"), required<&R::checks>("checks"),
                   required<&R::created_at>("createdAt"));
}

// ---- preview and screenshots --------------------------------------------------

struct ScreenshotRef {
  // The record holds only where the picture is, not its data. The critic's run loads the file
  // through this path when the run is prepared, and goes on without the picture when that fails.
  std::string path;
  std::string source;
  std::string captured_at;
  std::uint64_t bytes = 0;
  bool operator==(const ScreenshotRef&) const = default;
};
constexpr auto codec_record(codec::Of<ScreenshotRef>) {
  using namespace codec;
  using R = ScreenshotRef;
  return record<R>("ScreenshotRef", required<&R::path>("path"), required<&R::source>("source"),
                   required<&R::captured_at>("capturedAt"), required<&R::bytes>("bytes"));
}

// One laid-out element: a section has depth 1, its components depth 2.
struct PreviewBox {
  std::string path;
  std::string name;
  std::string class_name;
  // Position and size are floats here and are rounded only when runs.cpp prints them for the
  // critic. The comparison of two boxes is exact, so boxes that print the same may still be
  // unequal.
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  // Text, text size and fill are optional because not each element has them. The lines written for
  // the critic mention the size and the fill only when present.
  std::optional<std::string> text;
  std::optional<std::uint32_t> text_size;
  std::optional<std::string> fill;
  bool is_control = false;
  std::uint8_t depth = 0;
  bool operator==(const PreviewBox&) const = default;
};
constexpr auto codec_record(codec::Of<PreviewBox>) {
  using namespace codec;
  using R = PreviewBox;
  return record<R>("PreviewBox", required<&R::path>("path"), required<&R::name>("name"),
                   required<&R::class_name>("className"), required<&R::x>("x"), required<&R::y>("y"),
                   required<&R::w>("w"), required<&R::h>("h"), optional<&R::text>("text"),
                   optional<&R::text_size>("textSize"), optional<&R::fill>("fill"),
                   required<&R::is_control>("isControl"), required<&R::depth>("depth"));
}

struct UIPreview {
  std::string spec_id;
  // Width first, then height, as the critic's context prints it: {1920, 1080} becomes "1920x1080".
  // The braces set both to 0 until a preview is made.
  std::array<std::uint32_t, 2> viewport{};
  TargetPlatform platform = TargetPlatform::Pc;
  std::vector<PreviewBox> boxes;
  std::optional<std::string> studio_container;
  // Holds at most one picture of this preview, while the session keeps its own list of
  // screenshots; the images sent along with a critic's run are taken from that list, not from
  // here.
  std::optional<ScreenshotRef> screenshot;
  std::string generated_at;
  bool operator==(const UIPreview&) const = default;
};
constexpr auto codec_record(codec::Of<UIPreview>) {
  using namespace codec;
  using R = UIPreview;
  return record<R>("UIPreview", required<&R::spec_id>("specId"), required<&R::viewport>("viewport"),
                   required<&R::platform>("platform"), required<&R::boxes>("boxes"),
                   optional<&R::studio_container>("studioContainer"), optional<&R::screenshot>("screenshot"),
                   required<&R::generated_at>("generatedAt"));
}

// ---- reusable components ------------------------------------------------------

enum class ComponentType : std::uint8_t {
  Button, Panel, Modal, Tab, Card, ProgressBar, InventorySlot, Tooltip, Notification, CurrencyDisplay,
};
constexpr auto codec_enum(codec::Of<ComponentType>) {
  // A text follows the underscore style, as "progress_bar" for ProgressBar. The same order as in
  // the enum is needed, since nothing else ties a text to its value.
  return codec::enum_texts("button", "panel", "modal", "tab", "card", "progress_bar", "inventory_slot", "tooltip",
                           "notification", "currency_display");
}

// Wider than UI on purpose of its values: sounds, models and materials are kinds too. UIComponent
// starts as UiComponent, and Model3d is written "model3d", without an underscore.
enum class AssetKind : std::uint8_t { Model3d, Sound, Icon, Image, UiComponent, Material, Animation, Template };
constexpr auto codec_enum(codec::Of<AssetKind>) {
  return codec::enum_texts("model3d", "sound", "icon", "image", "ui_component", "material", "animation",
                           "template");
}

struct UIComponent {
  std::string id;
  std::string name;
  ComponentType component_type = ComponentType::Button;
  AssetKind asset_kind = AssetKind::UiComponent;
  std::string visual_style;
  // Read as a plain map, without the last-key codec that the spec's palette and typography name,
  // so the rule for repeated keys there does not carry over to component properties.
  std::map<std::string, std::string> properties;
  std::string source_project;
  std::string origin;
  std::uint32_t usage_count = 0;
  bool reusable = true;
  std::optional<std::string> source_path;
  std::string created_at;
  bool operator==(const UIComponent&) const = default;
};
constexpr auto codec_record(codec::Of<UIComponent>) {
  using namespace codec;
  using R = UIComponent;
  // Only the source path may be absent. The usage count and the reusable mark have defaults in the
  // struct, but a stored component must still state them.
  return record<R>("UIComponent", required<&R::id>("id"), required<&R::name>("name"),
                   required<&R::component_type>("componentType"), required<&R::asset_kind>("assetKind"),
                   required<&R::visual_style>("visualStyle"), required<&R::properties>("properties"),
                   required<&R::source_project>("sourceProject"), required<&R::origin>("origin"),
                   required<&R::usage_count>("usageCount"), required<&R::reusable>("reusable"),
                   optional<&R::source_path>("sourcePath"), required<&R::created_at>("createdAt"));
}

// What a caller gives to make a component; the array form needs the first two.
struct UIComponentInput {
  // Compared with UIComponent, the input has no id, asset kind, source project, usage count or
  // creation time, so the code that makes the component has to supply them. The origin is optional
  // here but required there, so it needs a value as well.
  std::string name;
  ComponentType component_type = ComponentType::Button;
  std::string visual_style;
  std::map<std::string, std::string> properties;
  std::optional<std::string> origin;
  std::optional<std::string> source_path;
  bool reusable = true;
  bool operator==(const UIComponentInput&) const = default;
};
constexpr auto codec_record(codec::Of<UIComponentInput>) {
  using namespace codec;
  using R = UIComponentInput;
  return record<R>("UIComponentInput", required<&R::name>("name"), required<&R::component_type>("componentType"),
                   defaulted<&R::visual_style>("visualStyle"), defaulted<&R::properties>("properties"),
                   defaulted<&R::origin>("origin"), defaulted<&R::source_path>("sourcePath"),
                   defaulted<&R::reusable>("reusable"));
}

struct UIComponentRegistry {
  // The list sits inside an object under a required key, so an empty object is not an empty
  // registry: that one is written with an empty "components" list.
  std::vector<UIComponent> components;
  bool operator==(const UIComponentRegistry&) const = default;
};
constexpr auto codec_record(codec::Of<UIComponentRegistry>) {
  using namespace codec;
  return record<UIComponentRegistry>("UIComponentRegistry",
                                     required<&UIComponentRegistry::components>("components"));
}

struct ComponentRecommendation {
  // The component's name and type are held here by value beside its id, so a stored recommendation
  // still reads well after the component was renamed or removed, and may then differ from the
  // registry.
  std::string component_id;
  std::string component_name;
  ComponentType component_type = ComponentType::Button;
  std::string for_spec_component;
  std::string reason;
  bool operator==(const ComponentRecommendation&) const = default;
};
constexpr auto codec_record(codec::Of<ComponentRecommendation>) {
  using namespace codec;
  using R = ComponentRecommendation;
  return record<R>("ComponentRecommendation", required<&R::component_id>("componentId"),
                   required<&R::component_name>("componentName"), required<&R::component_type>("componentType"),
                   required<&R::for_spec_component>("forSpecComponent"), required<&R::reason>("reason"));
}

// A project's UI design state, the whole content of its session file.
struct UiDesignSession {
  // Tells one session of a project from the next. The functions in runs.cpp compare it before they
  // change anything, so an answer to a run of an earlier session is not written into a later one.
  std::string id;
  std::string project_id;
  std::optional<std::string> task_id;
  std::string request;
  UiGenerationMode mode = UiGenerationMode::Guided;
  UiDesignStage stage = UiDesignStage::Detected;
  intelligence::UiProfile profile;
  std::uint8_t task_class = 0;
  UiScope scope;
  // Spec, preview, critique and gate are none until they are made, so code that uses one has to
  // check for it first; ui_design_context leaves out the block of a missing one.
  std::optional<UISpec> spec;
  std::optional<UIPreview> preview;
  std::optional<VisualCriticResult> critique;
  std::optional<UiGateReport> gate;
  std::vector<changeset::UiChange> changes;
  std::vector<std::string> change_problems;
  std::optional<std::string> changeset_id;
  std::vector<ComponentRecommendation> recommendations;
  std::uint8_t refinement_rounds = 0;
  std::uint8_t max_refinement_rounds = 0;
  // Kept oldest first: the agents' context lists them in this order under a note that says the
  // newest is last. A list that isn't empty also makes the designer see the current spec again.
  std::vector<std::string> refinements;
  // A critic's run tries only the first two entries, so the order decides which pictures are sent.
  std::vector<ScreenshotRef> screenshots;
  std::optional<std::string> preview_container;
  bool design_approved = false;
  std::vector<SessionEvent> history;
  // Titles of the memories given to the latest run that had any; a run for which none were
  // selected leaves the earlier titles in place.
  std::vector<std::string> memory_used;
  std::string created_at;
  std::string updated_at;
  bool operator==(const UiDesignSession&) const = default;
};
// The optional members default to none in the array form too, so that an
// array names the first required position it lacks (18 for 14 elements).
constexpr auto codec_record(codec::Of<UiDesignSession>) {
  using namespace codec;
  using R = UiDesignSession;
  // The order of this list also sets the positions of the array form. Counting from 0,
  // maxRefinementRounds is number 18 and the first required member after scope, number 8, which is
  // where the 18 above comes from. A member inserted in the middle moves all those after it.
  return record<R>(
      "UiDesignSession", required<&R::id>("id"), required<&R::project_id>("projectId"),
      defaulted<&R::task_id>("taskId"), required<&R::request>("request"), required<&R::mode>("mode"),
      required<&R::stage>("stage"), required<&R::profile>("profile"), required<&R::task_class>("taskClass"),
      required<&R::scope>("scope"), defaulted<&R::spec>("spec"), defaulted<&R::preview>("preview"),
      defaulted<&R::critique>("critique"), defaulted<&R::gate>("gate"), defaulted<&R::changes>("changes"),
      defaulted<&R::change_problems>("changeProblems"), defaulted<&R::changeset_id>("changesetId"),
      defaulted<&R::recommendations>("recommendations"), defaulted<&R::refinement_rounds>("refinementRounds"),
      required<&R::max_refinement_rounds>("maxRefinementRounds"), defaulted<&R::refinements>("refinements"),
      defaulted<&R::screenshots>("screenshots"), defaulted<&R::preview_container>("previewContainer"),
      defaulted<&R::design_approved>("designApproved"), defaulted<&R::history>("history"),
      defaulted<&R::memory_used>("memoryUsed"), required<&R::created_at>("createdAt"),
      required<&R::updated_at>("updatedAt"));
}

}  // namespace zelvador::ui
