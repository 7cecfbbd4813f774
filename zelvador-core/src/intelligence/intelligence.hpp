// Request intelligence: profiles a request, knows the models and advises on one,
// translates and compiles an agent run's prompts (its conversation history too)
// and masks secrets. Pure and deterministic: no state, no locks, no failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "intelligence/records.hpp"
#include "permissions/permissions.hpp"

namespace zelvador {

namespace intelligence {

// ---------------------------------------------------------------- text
namespace text {

// Lower case with the Latin accents folded away ("ÉCRAN Œuvre" -> "ecran
// oeuvre"); curly and modifier apostrophes and the grave/acute accents
// become "'". Characters outside the fold table keep their accent.
std::string fold_accents(std::string_view text);

// True when `term` (as written in a keyword list: "*" marks a wildcard end,
// otherwise whole words with one tolerated plural "s") occurs in the
// already folded `text`.
bool contains_term(std::string_view folded_text, std::string_view term);

// The folded word without its plural ending ("maps" -> "map", "animaux" ->
// "animau"); words under four characters are unchanged.
std::string stem(std::string_view folded_word);

enum class DetectedLanguage : std::uint8_t { English, NonEnglish, Undetermined };

// Whether a text is clearly English, clearly not, or undetermined, from
// marker words and scripts; code between backticks does not count.
DetectedLanguage detect_language(std::string_view text);

// The words of a text for matching: runs of letters and digits, each folded
// and stemmed.
std::vector<std::string> tokens(std::string_view text);

// Every run of white space (line breaks included) as one space, ends trimmed.
std::string collapse_white_space(std::string_view text);

}  // namespace text

// fold_accents with every apostrophe turned into a space.
std::string fold_without_apostrophes(std::string_view text);

struct PromptForms {
  std::string plain;  // fold_accents of the prompt
  std::string split;  // the same after splitting snake_case and camelCase words
};
// The two forms a trimmed prompt is matched in.
PromptForms prompt_forms(std::string_view trimmed_prompt);

// ---------------------------------------------------------------- profiling

struct TaskProfileInput {
  std::string_view prompt{};
  std::uint64_t context_files = 0;
  std::uint64_t studio_scripts = 0;
  std::uint64_t context_chars = 0;
  std::uint64_t dependent_scripts = 0;
  bool follow_up_round = false;
  bool mobile_target = false;
};

// Classifies one request. Never fails.
TaskProfile profile_task(const TaskProfileInput& input);

// The UI traits of a trimmed request.
UiProfile profile_ui(std::string_view trimmed_request, bool mobile_target);
// The 3D asset traits of a trimmed request.
ThreeDProfile profile_three_d(std::string_view trimmed_request, bool mobile_target);
// The same for a request made in the 3D Studio, a view made for assets: a
// request that holds a letter is a 3D request there too, with the traits its
// words give, unless what it asks to make is a screen, a menu or a HUD ("a
// big red button" is a thing, "a main menu with a play button" is not).
ThreeDProfile profile_asset_request(std::string_view trimmed_request, bool mobile_target);
// What a request made in the 3D Studio asks to make, as the request writes
// it: the words of its first phrase (the phrase rule above) that names
// something, without the leading words that ask for it, its article and its
// size ("Create a small wooden treasure chest with iron bands" gives "wooden
// treasure chest"); empty when no phrase names anything.
std::string asked_thing(std::string_view trimmed_request);
// True when one of the matched 3D terms names a kind of asset.
bool is_asset_kind_term(std::span<const std::string> matched_terms);

// ---------------------------------------------------------------- models
namespace models {

// The built-in catalogue, in table order (a fresh copy each call).
std::vector<ModelCapability> known_models();

// What is known of one model: the catalogue entry, a dated alias of it, a
// guess from its name, or an "unknown" entry. Never fails.
ModelCapability capabilities_for(std::span<const ModelCapability> catalogue, std::string_view provider_id,
                                 std::string_view model_id);

// The answer of the command `list_model_capabilities`: the built-in
// catalogue as a JSON array, in table order. Never fails.
nlohmann::ordered_json list_model_capabilities();

}  // namespace models

// ---------------------------------------------------------------- advisor
namespace advisor {

// The Smart Model advice for one request. Never fails.
ModelRecommendation recommend_model(const SmartModelSettings& settings, std::span<const ModelCapability> catalogue,
                                    const TaskProfile& profile, const ModelRef& current,
                                    std::span<const std::string> connected_providers);

// A vision-capable model for a request with a screenshot, or nothing when
// the current model sees images or none qualifies.
std::optional<ModelRecommendation> recommend_vision_model(bool allow_cross_provider,
                                                          std::span<const ModelCapability> catalogue,
                                                          const ModelRef& current,
                                                          std::span<const std::string> connected_providers);

struct Verdict {
  bool eligible = false;
  std::string note;
};
// Whether one candidate may be proposed, with its note. `cost_limit` is the
// multiplier of the current relative cost, none for "unlimited".
Verdict eligibility(const ModelCapability& candidate, const ModelCapability& current_entry, CapabilityTier required,
                    std::optional<double> cost_limit, bool is_current);

}  // namespace advisor

// ---------------------------------------------------------------- translation
namespace translation {

struct TranslationResult {
  std::string original;
  std::string text;  // the English text when translated, else the original
  bool translated = false;
  text::DetectedLanguage language = text::DetectedLanguage::Undetermined;
  bool operator==(const TranslationResult&) const = default;
};

// The translator's system prompt (sent with the prompt as the one user message).
std::string_view system_prompt();
// Maximum output tokens of the translation request.
inline constexpr std::uint32_t max_output_tokens = 1024;

// The reply without its "Translation:"-style prefixes and wrapping quotes.
std::string clean_reply(std::string_view reply);
// The prompt sent as written.
TranslationResult untranslated(std::string_view prompt);
// The prompt with the translator's reply attached, unless it came back empty
// or equal to the prompt.
TranslationResult with_reply(std::string_view prompt, std::string_view reply);

// The notices the run sends the user.
std::string attached_notice(std::string_view original);
std::string empty_notice();
std::string failed_notice(std::string_view error_message);

// The one completion of the translation: the run's own provider and model,
// the translator's system prompt, the prompt as the one user message and
// `max_output_tokens`. Answers the reply text or the provider's error.
using Completer = std::function<Result<std::string>(std::string_view system_prompt, std::string_view prompt)>;
using Notify = std::function<void(std::string message)>;

// The translation step of an agent run on its trimmed prompt. Inactive (the
// setting is "off" or the caller forbids it) or a prompt not clearly
// non-English: the prompt as written, no request, no notice. Otherwise one
// completion; a failure, an empty reply or a cancellation falls back to the
// prompt as written, with the notice the case calls for. Never fails.
TranslationResult translate_prompt(std::string_view prompt, bool active, const Completer& complete,
                                   const Notify& notify);

}  // namespace translation

// ---------------------------------------------------------------- conversation
namespace conversation {

// One earlier task of the agent's conversation, as the prompt shows it.
struct ConversationTurn {
  std::string prompt{};
  std::string plan{};
  std::vector<std::string> files{};  // paths of its file changes, then of its Studio script changes
  std::string outcome{};             // one sentence on how the task ended
  std::vector<std::string> questions{};
  bool operator==(const ConversationTurn&) const = default;
};

// The <conversation_history> block of the last six turns (oldest first),
// dropping the oldest while the turn texts exceed 6,000 bytes (the newest
// always stays); an empty text when no turn has a prompt. Never fails.
std::string render_history(std::span<const ConversationTurn> turns);

}  // namespace conversation

// ---------------------------------------------------------------- compiler
namespace compiler {

// Pairs of project path and Studio location, as the engine maps the folder.
using LayoutMapping = std::vector<std::pair<std::string, std::string>>;

// What the compiler asks of the project's engine. The engine tooling
// implements it; the compiler inserts its texts as given.
class EngineAdapter {
 public:
  virtual ~EngineAdapter() = default;
  virtual std::string display_name() const = 0;
  // The project's folder mappings (the adapter knows the project's folder).
  virtual std::optional<LayoutMapping> project_tree() const = 0;
  virtual std::string target_guide(bool mobile_target, const TaskProfile& profile,
                                   const std::optional<LayoutMapping>& layout) const = 0;
  virtual std::optional<std::string> describe_path(std::string_view path,
                                                   const std::optional<LayoutMapping>& layout) const = 0;
};

struct PromptAgent {
  std::string_view name;
  std::string_view instructions;
  const permissions::AgentPermissions& permissions;
};

struct PromptProject {
  std::string_view name;
  bool mobile_target = false;
};

struct ContextFile {
  std::string_view path{};
  std::string_view content{};
};

struct FileTree {
  std::span<const std::string> entries;
  std::uint64_t total = 0;
  bool truncated = false;
};

struct ContextSelection {
  std::span<const ContextFile> files;
  std::optional<FileTree> tree;
};

enum class StudioPartKind : std::uint8_t { Selection, Hierarchy, Source };

struct StudioContextPart {
  StudioPartKind kind = StudioPartKind::Selection;
  std::string_view label;
  std::string_view text;
};

struct SharedStudioScript {
  std::string_view path;
  std::string_view source;
};

// A memory as the prompt shows it; scope and category are their snake_case texts.
struct PromptMemory {
  std::string_view scope;
  std::string_view category;
  std::string_view title;
  std::string_view summary;
  std::string_view details;
};

// Everything one compilation reads, borrowed for the call.
struct CompileInput {
  std::optional<std::uint32_t> model_context_window;
  PromptAgent agent;
  PromptProject project;
  const EngineAdapter& engine;
  const TaskProfile& profile;
  ContextSelection context;
  std::span<const StudioContextPart> studio_parts;
  std::span<const SharedStudioScript> studio_scripts;
  std::string_view relationships;
  std::string_view prompt;
  std::optional<std::string_view> translation;
  std::span<const conversation::ConversationTurn> conversation;
  std::span<const PromptMemory> memories;
  std::span<const std::string> rules;
  std::span<const std::string> intent_items;
  bool studio_connected = false;
  std::uint8_t team_role = 0;  // 0 no team, 1 a team run for the user, 2 a member's assignment from the Lead
  bool final_round = false;
};

struct ScopeLists {
  std::vector<std::string> authorized_files;
  std::vector<std::string> authorized_studio_scripts;
  std::vector<std::string> read_only_files;
  std::vector<std::string> permission_lines;
};

struct CompiledPrompt {
  std::string system;
  std::string user;
  ContextBudget budget;  // its `deduplicated` holds one note per file left out
  ScopeLists scope;
};

// Builds the system and user prompts and measures them. Never fails;
// nothing is cut to fit the window (only the request beyond 20,000 characters).
CompiledPrompt compile_prompt(const CompileInput& input);

// The acceptance criteria of the task packet (at most seven).
std::vector<std::string> plan_rules(const TaskProfile& profile, bool mobile_target, const ScopeLists& scope,
                                    bool has_studio_source);

// Every '<' as "&lt;" (text bodies from the user).
std::string escape_text(std::string_view text);
// '&', '"' and '<' escaped, in that order (attribute values).
std::string escape_attribute(std::string_view text);
// The trimmed request with '<' escaped, cut after 20,000 characters with a
// line that counts what was left out.
std::string escape_request(std::string_view request);
// Project data as the prompt carries it: every opening or closing tag of the
// prompt's own sections gets its '<' escaped, so that file contents, paths
// and Studio texts can neither close nor open a section. Everything else is
// kept as it is.
std::string neutralise_tags(std::string_view data);

// Masks the known secrets (8 bytes or more) and key-like values after
// key and token markers with "[REDACTED]". Never fails.
std::string redact_secrets(std::string_view text, std::span<const std::string> known_secrets);

}  // namespace compiler

// The blueprint lines that fit a task, without their "always:" markers, in
// blueprint order; `keep_all` selects every line of a complex or critical
// task. Nothing is selected for a task that expects no changes.
std::vector<std::string> profile_search_terms(std::span<const std::string> lines, std::string_view request_text,
                                              const TaskProfile& profile, bool keep_all);

}  // namespace intelligence
}  // namespace zelvador
