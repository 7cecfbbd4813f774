// The fixed texts of the work plan, the team check and the place reading.
// Defined in work_table.cpp; the rules that read them are beside it.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "plan/plan.hpp"
#include "team/team.hpp"

namespace zelvador::gameplan::tables {

// The texts of an item made from constants; a field filled in by the rules is empty.
struct ItemText {
  std::string_view title, purpose, input, expected_output, definition_of_done;
};
const ItemText& contracts_item();
const ItemText& screens_item();
const ItemText& assets_item();
const ItemText& content_item();
const ItemText& sequencing_item();
const ItemText& check_item();
inline constexpr std::string_view kStartsImmediately = "Nothing \u2014 this can start immediately.";
inline constexpr std::string_view kContentInput = "The systems that consume them, working.";
inline constexpr std::string_view kCheckDone = "A new player can complete the loop once without being told how.";

// A screen the first playable needs when it holds any of `when`.
struct ScreenRow {
  std::vector<SystemKind> when;
  std::string_view name, purpose;
  std::vector<std::string_view> must_convey;
  SystemKind system;
};
const std::vector<ScreenRow>& screen_rows();

struct AssetTexts {
  std::string_view tool_function, place_name, market_name, market_function;
};
const AssetTexts& asset_texts();

struct MilestoneTexts {
  std::string_view shape_name, shape_goal, loop_name, fill_name, fill_goal, prove_name, prove_goal;
};
const MilestoneTexts& milestone_texts();

const std::vector<std::pair<team::AgentRole, std::string_view>>& need_reasons();
inline constexpr std::string_view kOtherNeedReason = "Has work assigned in this milestone.";

struct TeamRule {
  std::string_view rule, detail;  // the detail is a template
};
// Every assembled agent has a task; every task has somebody; every dependency exists.
const std::vector<TeamRule>& team_rules();

// Script-name keywords and the system each names.
const std::vector<std::pair<std::string_view, std::string_view>>& script_keywords();

}  // namespace zelvador::gameplan::tables
