// The planner's constant tables: the keywords and texts of idea reading, the
// clarifying questions, the system triggers and dependencies, the system kind
// labels and the genre loop templates. Each table is defined in a data file of
// its own; the rules that read them are elsewhere.
#pragma once

#include <string_view>
#include <vector>

#include "plan/records.hpp"

namespace zelvador::gameplan::tables {

// ---- idea reading ------------------------------------------------------------

struct GenreRow {
  Genre genre;
  std::string_view display_name;
  std::vector<std::string_view> keywords;
  std::string_view core_fantasy;
  std::string_view session_length;
  std::string_view camera_style;
};
// One row per genre in `Genre` order, which is also the tie-break order.
const std::vector<GenreRow>& genres();

struct MultiplayerGroup {
  std::vector<std::string_view> keywords;
  MultiplayerType type;
};
// Tried in order; the first group with a hit decides.
const std::vector<MultiplayerGroup>& multiplayer_groups();

struct MonetizationRow {
  std::string_view keyword;
  std::string_view label;
};
const std::vector<MonetizationRow>& monetization();

// Lower-case words left out of a project name.
const std::vector<std::string_view>& name_stop_words();

// ---- clarifying questions ----------------------------------------------------

struct AnswerRow {
  std::string_view option_id;
  std::string_view label;
  // The multiplayer type the answer sets; the constraint it appends otherwise.
  std::optional<MultiplayerType> multiplayer;
  std::string_view constraint;
};
struct QuestionRow {
  std::string_view id;
  std::string_view question;
  std::vector<AnswerRow> options;
  std::string_view impact;  // "architecture", "scope" or "feel"
  std::string_view because;
};
// Multiplayer, persistence, combat.
const std::vector<QuestionRow>& questions();

// ---- systems -------------------------------------------------------------------

// The display label of each kind, in `SystemKind` order.
const std::vector<std::string_view>& system_labels();

struct TriggerSystem {
  SystemKind kind;
  Priority priority;
  std::string_view reason;
};
// One row of the idea-text planner: when its condition holds, its systems in order.
struct TriggerRow {
  std::vector<std::string_view> loop_words;  // in the loop summary
  std::vector<std::string_view> idea_words;  // in the idea
  std::optional<Genre> genre;
  bool competitive = false;  // the multiplayer type is competitive
  bool always = false;
  std::vector<TriggerSystem> systems;
};
const std::vector<TriggerRow>& system_triggers();

struct DependencyRow {
  SystemKind system;
  SystemKind depends_on;
  std::string_view because;
};
const std::vector<DependencyRow>& system_dependencies();

// ---- loop templates ------------------------------------------------------------

struct TemplateStep {
  std::string_view label;
  std::string_view detail;
};
struct LoopTemplate {
  std::string_view row;  // "mining", or the genre family
  std::vector<TemplateStep> steps;
  std::string_view primary_action, reward, upgrade, unlock, long_term_goal;
};
// mining, rpg, simulator, tycoon, adventure (also other), horror, survival,
// obby, fighting, strategy.
const std::vector<LoopTemplate>& loop_templates();

}  // namespace zelvador::gameplan::tables
