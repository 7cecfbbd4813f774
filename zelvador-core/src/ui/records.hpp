// The records of UI design: one screen's layout and style (`UISpec` with
// its sections, components and animation settings) and a project's design
// session, stored whole in the session file and read back from it, and read
// from the user's edited copy when it comes as a command argument. Included
// through ui.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "changeset/changeset.hpp"
#include "codec/codec.hpp"
#include "codec/last_key_map.hpp"
#include "intelligence/intelligence.hpp"
#include "projects/projects.hpp"
#include "settings/settings.hpp"

namespace zelvador::ui {

enum class LayoutType : std::uint8_t { Columns, Rows, Grid, Overlay, Stack };
constexpr auto codec_enum(codec::Of<LayoutType>) {
  return codec::enum_texts("columns", "rows", "grid", "overlay", "stack");
}

enum class Anchor : std::uint8_t { Top, Bottom, Left, Right, Center, Fill };
constexpr auto codec_enum(codec::Of<Anchor>) {
  return codec::enum_texts("top", "bottom", "left", "right", "center", "fill");
}

enum class UiDesignStage : std::uint8_t {
  Detected, SpecProposed, SpecApproved, Implemented, Previewed, Critiqued, GatePassed, ChangesetProposed,
  Applied, Cancelled,
};
constexpr auto codec_enum(codec::Of<UiDesignStage>) {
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
  std::string name;
  std::string class_name;
  std::optional<std::string> text;
  std::optional<std::string> style_ref;
  std::optional<std::uint32_t> text_size;
  std::optional<std::uint32_t> min_size_px;
  bool operator==(const SpecComponent&) const = default;
};
constexpr auto codec_record(codec::Of<SpecComponent>) {
  using namespace codec;
  using R = SpecComponent;
  return record<R>("SpecComponent", required<&R::name>("name"), required<&R::class_name>("className"),
                   defaulted<&R::text>("text"), defaulted<&R::style_ref>("styleRef"),
                   defaulted<&R::text_size>("textSize"), defaulted<&R::min_size_px>("minSizePx"));
}

// One section of the screen, placed by its anchor.
struct SpecSection {
  std::string name;
  Anchor anchor = Anchor::Top;
  std::uint8_t size_percent = 0;
  std::string role;
  std::vector<SpecComponent> components;
  bool operator==(const SpecSection&) const = default;
};
constexpr auto codec_record(codec::Of<SpecSection>) {
  using namespace codec;
  using R = SpecSection;
  return record<R>("SpecSection", required<&R::name>("name"), required<&R::anchor>("anchor"),
                   required<&R::size_percent>("sizePercent"), required<&R::role>("role"),
                   defaulted<&R::components>("components"));
}

// The screen's animation settings; an empty text means none was given.
struct AnimationSpec {
  std::string animation_style;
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
  std::optional<std::string> task_id;
  std::string screen_name;
  ScreenType screen_type = ScreenType::Generic;
  std::string purpose;
  TargetPlatform target_platform = TargetPlatform::Pc;
  std::string visual_style;
  LayoutType layout_type = LayoutType::Stack;
  std::vector<SpecSection> sections;
  std::vector<std::string> navigation;
  std::vector<std::uint32_t> spacing_scale;
  std::uint32_t corner_radius = 0;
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
  bool from_template = false;
  bool operator==(const UISpec&) const = default;
};
constexpr auto codec_record(codec::Of<UISpec>) {
  using namespace codec;
  using R = UISpec;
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

// A project's UI design state, the whole content of its session file. The
// members whose records come with the design studio (scope, preview,
// critique, gate, recommendations, screenshots, history) are kept as the
// JSON values they were stored as.
struct UiDesignSession {
  std::string id;
  std::string project_id;
  std::optional<std::string> task_id;
  std::string request;
  UiGenerationMode mode = UiGenerationMode::Guided;
  UiDesignStage stage = UiDesignStage::Detected;
  intelligence::UiProfile profile;
  std::uint8_t task_class = 0;
  nlohmann::json scope = nlohmann::json::object();
  std::optional<UISpec> spec;
  std::optional<nlohmann::json> preview;
  std::optional<nlohmann::json> critique;
  std::optional<nlohmann::json> gate;
  std::vector<changeset::UiChange> changes;
  std::vector<std::string> change_problems;
  std::optional<std::string> changeset_id;
  std::vector<nlohmann::json> recommendations;
  std::uint8_t refinement_rounds = 0;
  std::uint8_t max_refinement_rounds = 0;
  std::vector<std::string> refinements;
  std::vector<nlohmann::json> screenshots;
  std::optional<std::string> preview_container;
  bool design_approved = false;
  std::vector<nlohmann::json> history;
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
