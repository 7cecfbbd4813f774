// The application settings: one record with nine sections, stored whole as
// JSON under the settings key `app_settings`. Every absent key takes its
// default, so an old or partial text loads; `normalize` brings a record into
// the ranges the application relies on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "intelligence/intelligence.hpp"

namespace zelvador {

// Settings stored under one key are not found under another, so changing this text would make
// existing settings look absent.
inline constexpr std::string_view kAppSettingsKey = "app_settings";

// In this and the following enums the texts pair with the enumerators by position alone. Insert or
// reorder in both lists together, or stored texts would load as another value.
enum class PromptLanguage : std::uint8_t { Off, Auto };
constexpr auto codec_enum(codec::Of<PromptLanguage>) { return codec::enum_texts("off", "auto"); }
enum class UiGenerationMode : std::uint8_t { Quick, Guided, Polished };
constexpr auto codec_enum(codec::Of<UiGenerationMode>) { return codec::enum_texts("quick", "guided", "polished"); }
enum class VoiceLanguage : std::uint8_t { Auto, French, English };
constexpr auto codec_enum(codec::Of<VoiceLanguage>) { return codec::enum_texts("auto", "french", "english"); }
enum class ScanMode : std::uint8_t { Quick, Full, Targeted };
constexpr auto codec_enum(codec::Of<ScanMode>) { return codec::enum_texts("quick", "full", "targeted"); }
// Used as the elements of MemorySettings::muted_suggestions, so these texts appear in a stored
// list and not as a single choice.
enum class SuggestionKind : std::uint8_t { ExplicitRemember, SuccessfulPattern, OptimizationLesson, BlueprintUpdate };
constexpr auto codec_enum(codec::Of<SuggestionKind>) { return codec::enum_texts("explicit_remember", "successful_pattern", "optimization_lesson",
                             "blueprint_update"); }
enum class BlenderMode : std::uint8_t { Managed, Existing };
constexpr auto codec_enum(codec::Of<BlenderMode>) { return codec::enum_texts("managed", "existing"); }
enum class PreviewQuality : std::uint8_t { Fast, Standard, High };
constexpr auto codec_enum(codec::Of<PreviewQuality>) { return codec::enum_texts("fast", "standard", "high"); }
enum class PerformanceMode : std::uint8_t { Eco, Balanced, Performance };
constexpr auto codec_enum(codec::Of<PerformanceMode>) { return codec::enum_texts("eco", "balanced", "performance"); }
// The Smart Model section is the advisor's own record.
using intelligence::MaxCostIncrease;
using intelligence::OptimizationPreference;
using intelligence::SmartModelMode;
using intelligence::SmartModelSettings;

// The defaults keep memory within the project: cross_project_memory starts off and
// ask_before_global starts on. AppSettings::normalize leaves this section as it was loaded.
struct MemorySettings {
  bool project_memory = true;
  bool cross_project_memory = false;
  bool auto_suggestions = true;
  bool auto_project_memory = true;
  bool ask_before_global = true;
  bool show_memory_use = true;
  // Empty by default, so no kind starts out muted. Nothing here removes duplicates, so test for
  // membership and do not rely on the size.
  std::vector<SuggestionKind> muted_suggestions;
  bool operator==(const MemorySettings&) const = default;
};
// As in the other records here, a field takes part in the JSON just through its line in this list.
// A new member without one would compile, yet fall back to its initialiser on each load. The
// initialisers also serve as the defaults for absent keys, so changing one changes what older
// stored texts load as.
constexpr auto codec_record(codec::Of<MemorySettings>) {
  using namespace codec;
  return record<MemorySettings>(
      "MemorySettings",
      defaulted<&MemorySettings::project_memory>("projectMemory"),
      defaulted<&MemorySettings::cross_project_memory>("crossProjectMemory"),
      defaulted<&MemorySettings::auto_suggestions>("autoSuggestions"),
      defaulted<&MemorySettings::auto_project_memory>("autoProjectMemory"),
      defaulted<&MemorySettings::ask_before_global>("askBeforeGlobal"),
      defaulted<&MemorySettings::show_memory_use>("showMemoryUse"),
      defaulted<&MemorySettings::muted_suggestions>("mutedSuggestions"))
      .defaults_whole();
}

// Both limits are brought within 1..6 by AppSettings::normalize, each on its own: an agent_limit
// of 2 beside a max_concurrent of 5 passes unchanged.
struct TeamSettings {
  // Starts at the top of its range; a stored 9 becomes 6 and a stored 0 becomes 1.
  std::uint64_t agent_limit = 6;
  // Unset is a valid state that normalising keeps, so a reader must handle it apart from a number.
  std::optional<std::uint64_t> max_concurrent;
  PerformanceMode performance_mode = PerformanceMode::Balanced;
  bool reviewer_diversity = false;
  bool operator==(const TeamSettings&) const = default;
};
constexpr auto codec_record(codec::Of<TeamSettings>) {
  using namespace codec;
  return record<TeamSettings>(
      "TeamSettings",
      defaulted<&TeamSettings::agent_limit>("agentLimit").usize(),
      defaulted<&TeamSettings::max_concurrent>("maxConcurrent").usize(),
      defaulted<&TeamSettings::performance_mode>("performanceMode"),
      defaulted<&TeamSettings::reviewer_diversity>("reviewerDiversity"))
      .defaults_whole();
}

// Of this section, normalize touches automatic_refinement_rounds alone; the switches and the mode
// pass through as loaded.
struct UiSettings {
  UiGenerationMode generation_mode = UiGenerationMode::Guided;
  bool use_project_style = true;
  bool use_ui_memory = true;
  bool visual_critic = true;
  // Capped at 2, so a stored 5 becomes 2. The type is unsigned and 0 is allowed, so there is no
  // lower bound to apply.
  std::uint8_t automatic_refinement_rounds = 0;
  bool mobile_checks = true;
  bool accessibility_checks = true;
  // This switch and the screenshot one below start off, so a stored text without their keys leaves
  // both off.
  bool skip_design_approval = false;
  bool allow_screenshot_to_provider = false;
  bool operator==(const UiSettings&) const = default;
};
constexpr auto codec_record(codec::Of<UiSettings>) {
  using namespace codec;
  return record<UiSettings>(
      "UiSettings",
      defaulted<&UiSettings::generation_mode>("generationMode"),
      defaulted<&UiSettings::use_project_style>("useProjectStyle"),
      defaulted<&UiSettings::use_ui_memory>("useUiMemory"),
      defaulted<&UiSettings::visual_critic>("visualCritic"),
      defaulted<&UiSettings::automatic_refinement_rounds>("automaticRefinementRounds"),
      defaulted<&UiSettings::mobile_checks>("mobileChecks"),
      defaulted<&UiSettings::accessibility_checks>("accessibilityChecks"),
      defaulted<&UiSettings::skip_design_approval>("skipDesignApproval"),
      defaulted<&UiSettings::allow_screenshot_to_provider>("allowScreenshotToProvider"))
      .defaults_whole();
}

// The text fields here accept a limited set of values or lengths, which the type does not enforce.
// Values straight from JSON may lie outside it until normalize_voice_settings has run.
struct VoiceSettings {
  bool enabled = true;
  // Any stored value is replaced with "auto" when the section is normalised, so another text does
  // not survive it.
  std::string provider = "auto";
  // An enum, unlike the text choices below, so normalising has nothing to check here.
  VoiceLanguage language = VoiceLanguage::Auto;
  bool keep_audio = false;
  bool project_vocabulary = true;
  // The same text is the fallback in normalize_voice_settings for a blank model; change both
  // together, or an absent key and a blank value would give different models. Longer names are cut
  // to 80 characters.
  std::string openai_model = "gpt-4o-mini-transcribe";
  // Normalising keeps "fast" and "accurate" and turns anything else into "auto".
  std::string local_model = "auto";
  // Accepted are "ctrl+space", "ctrl+shift+space" and "f9". A new hotkey must be added to the list
  // in normalize_voice_settings too, or it would be reset to this default.
  std::string hotkey = "ctrl+space";
  bool cleanup = true;
  // After normalising, at most 200 entries of up to 60 characters each, none blank, in their
  // original order.
  std::vector<std::string> personal_words;
  bool operator==(const VoiceSettings&) const = default;
};
constexpr auto codec_record(codec::Of<VoiceSettings>) {
  using namespace codec;
  return record<VoiceSettings>(
      "VoiceSettings",
      defaulted<&VoiceSettings::enabled>("enabled"),
      defaulted<&VoiceSettings::provider>("provider"),
      defaulted<&VoiceSettings::language>("language"),
      defaulted<&VoiceSettings::keep_audio>("keepAudio"),
      defaulted<&VoiceSettings::project_vocabulary>("projectVocabulary"),
      defaulted<&VoiceSettings::openai_model>("openaiModel"),
      defaulted<&VoiceSettings::local_model>("localModel"),
      defaulted<&VoiceSettings::hotkey>("hotkey"),
      defaulted<&VoiceSettings::cleanup>("cleanup"),
      defaulted<&VoiceSettings::personal_words>("personalWords"))
      .defaults_whole();
}

struct PerformanceSettings {
  // Unset stays unset. A stored number is brought within 512..65536, so 100 becomes 512 and 100000
  // becomes 65536.
  std::optional<std::uint64_t> reserve_ram_mb;
  bool allow_heavy_background = true;
  bool pause_heavy_when_studio_busy = true;
  bool operator==(const PerformanceSettings&) const = default;
};
constexpr auto codec_record(codec::Of<PerformanceSettings>) {
  using namespace codec;
  return record<PerformanceSettings>(
      "PerformanceSettings",
      defaulted<&PerformanceSettings::reserve_ram_mb>("reserveRamMb"),
      defaulted<&PerformanceSettings::allow_heavy_background>("allowHeavyBackground"),
      defaulted<&PerformanceSettings::pause_heavy_when_studio_busy>("pauseHeavyWhenStudioBusy"))
      .defaults_whole();
}

// Normalised by its own function, so the section can be corrected without a whole AppSettings.
struct BlenderSettings {
  BlenderMode mode = BlenderMode::Managed;
  // Blank text becomes unset, but mode is not changed with it: Existing with no path can remain
  // after normalising, and a reader must allow for that.
  std::optional<std::string> existing_path;
  // Kept within 1..30, so 0 becomes 1 and cannot serve as "do not keep warm".
  std::uint32_t keep_warm_minutes = 4;
  bool auto_optimize_for_target = true;
  bool visual_critic = true;
  bool show_advanced_logs = false;
  PreviewQuality preview_quality = PreviewQuality::Standard;
  bool operator==(const BlenderSettings&) const = default;
};
constexpr auto codec_record(codec::Of<BlenderSettings>) {
  using namespace codec;
  return record<BlenderSettings>(
      "BlenderSettings",
      defaulted<&BlenderSettings::mode>("mode"),
      defaulted<&BlenderSettings::existing_path>("existingPath"),
      defaulted<&BlenderSettings::keep_warm_minutes>("keepWarmMinutes"),
      defaulted<&BlenderSettings::auto_optimize_for_target>("autoOptimizeForTarget"),
      defaulted<&BlenderSettings::visual_critic>("visualCritic"),
      defaulted<&BlenderSettings::show_advanced_logs>("showAdvancedLogs"),
      defaulted<&BlenderSettings::preview_quality>("previewQuality"))
      .defaults_whole();
}

// Two plain switches, both off by default, that AppSettings::normalize does not touch.
struct BankSettings {
  bool auto_save_generated = false;
  bool show_archived = false;
  bool operator==(const BankSettings&) const = default;
};
constexpr auto codec_record(codec::Of<BankSettings>) {
  using namespace codec;
  return record<BankSettings>(
      "BankSettings",
      defaulted<&BankSettings::auto_save_generated>("autoSaveGenerated"),
      defaulted<&BankSettings::show_archived>("showArchived"))
      .defaults_whole();
}

// Nothing here needs a range, so this section too passes through normalize unchanged. By default
// opening does not start a scan and no runtime logs are captured.
struct DoctorSettings {
  bool scan_on_open = false;
  ScanMode default_mode = ScanMode::Quick;
  bool capture_runtime_logs = false;
  bool operator==(const DoctorSettings&) const = default;
};
constexpr auto codec_record(codec::Of<DoctorSettings>) {
  using namespace codec;
  return record<DoctorSettings>(
      "DoctorSettings",
      defaulted<&DoctorSettings::scan_on_open>("scanOnOpen"),
      defaulted<&DoctorSettings::default_mode>("defaultMode"),
      defaulted<&DoctorSettings::capture_runtime_logs>("captureRuntimeLogs"))
      .defaults_whole();
}

// Loading alone does not bring values into range: the codec fills in absent keys, and normalize is
// a separate step that returns a corrected copy and leaves the original as it was.
struct AppSettings {
  // Not trimmed or filled in by normalize, so a stored blank id stays blank.
  std::string default_provider_id = "anthropic";
  // Trimmed, but a blank text ends up empty and does not return to this default, unlike the voice
  // section's model.
  std::string default_model = "claude-opus-5";
  // Unset means no fallback provider. Blank text is also turned into unset, so after normalising a
  // present id has at least one visible character; its outer spaces are kept.
  std::optional<std::string> fallback_provider_id;
  // Normalised apart from the provider above: it can hold a model while no fallback provider is
  // set, or be empty while one is.
  std::string fallback_model;
  // Brought within 8..2000 by normalize; a stored 0 becomes 8 and so does not mean unlimited.
  std::uint32_t context_budget_kb = 120;
  // Brought within 1..100, so at least one file is allowed after normalising.
  std::uint32_t max_context_files = 12;
  bool share_file_tree = true;
  bool store_prompt_history = true;
  bool studio_auto_connect = true;
  bool rojo_auto_serve = true;
  bool studio_code_sync = true;
  PromptLanguage prompt_language = PromptLanguage::Auto;
  // Passes through normalize unchanged; any range rules for this section belong to its own type.
  SmartModelSettings smart_model;
  bool prompt_preview = false;
  MemorySettings memory;
  TeamSettings team;
  UiSettings ui;
  VoiceSettings voice;
  PerformanceSettings performance;
  BlenderSettings blender;
  BankSettings bank;
  DoctorSettings doctor;
  // These three switches start off, so a stored text that lacks their keys does not turn any of
  // them on.
  bool auto_accept_models = false;
  bool ai_notice_accepted = false;
  bool ai_autonomous = false;
  // None until the user answers, the first time an accepted model would be
  // shared: meanwhile nothing is shared. A stored true or false is the answer.
  std::optional<bool> share_assets_with_community;

  // The record brought into range: numbers clamped, model texts trimmed, a
  // blank fallback provider unset, the voice section normalised. Never fails.
  AppSettings normalize() const;

  // Compares all members, sections included, so comparing a record with its normalize() result
  // tells whether anything had to be corrected.
  bool operator==(const AppSettings&) const = default;
};
// An absent shareAssetsWithCommunity loads as unset, so a text stored without that key counts as
// unanswered and not as a refusal or a consent. Read the optional in all three states;
// value_or(false) would lose the difference.
constexpr auto codec_record(codec::Of<AppSettings>) {
  using namespace codec;
  return record<AppSettings>(
      "AppSettings",
      defaulted<&AppSettings::default_provider_id>("defaultProviderId"),
      defaulted<&AppSettings::default_model>("defaultModel"),
      defaulted<&AppSettings::fallback_provider_id>("fallbackProviderId"),
      defaulted<&AppSettings::fallback_model>("fallbackModel"),
      defaulted<&AppSettings::context_budget_kb>("contextBudgetKb"),
      defaulted<&AppSettings::max_context_files>("maxContextFiles"),
      defaulted<&AppSettings::share_file_tree>("shareFileTree"),
      defaulted<&AppSettings::store_prompt_history>("storePromptHistory"),
      defaulted<&AppSettings::studio_auto_connect>("studioAutoConnect"),
      defaulted<&AppSettings::rojo_auto_serve>("rojoAutoServe"),
      defaulted<&AppSettings::studio_code_sync>("studioCodeSync"),
      defaulted<&AppSettings::prompt_language>("promptLanguage"),
      defaulted<&AppSettings::smart_model>("smartModel"),
      defaulted<&AppSettings::prompt_preview>("promptPreview"),
      defaulted<&AppSettings::memory>("memory"),
      defaulted<&AppSettings::team>("team"),
      defaulted<&AppSettings::ui>("ui"),
      defaulted<&AppSettings::voice>("voice"),
      defaulted<&AppSettings::performance>("performance"),
      defaulted<&AppSettings::blender>("blender"),
      defaulted<&AppSettings::bank>("bank"),
      defaulted<&AppSettings::doctor>("doctor"),
      defaulted<&AppSettings::auto_accept_models>("autoAcceptModels"),
      defaulted<&AppSettings::ai_notice_accepted>("aiNoticeAccepted"),
      defaulted<&AppSettings::ai_autonomous>("aiAutonomous"),
      defaulted<&AppSettings::share_assets_with_community>("shareAssetsWithCommunity"))
      .defaults_whole();
}

// The voice section with its provider forced to "auto", its model texts and
// hotkey brought to the accepted values and its personal words cleaned.
VoiceSettings normalize_voice_settings(VoiceSettings voice);

// The Blender section as the 3D engine state keeps it: a blank path unset and
// the keep-warm time within 1..30 minutes.
BlenderSettings normalize_blender_settings(BlenderSettings blender);

}  // namespace zelvador
