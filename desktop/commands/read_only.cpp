// Kept apart from the command table so that rows there stay one line each.
// A name belongs here only when its body writes nothing at all: listings
// that recover an interrupted apply first (list_changesets, list_snapshots),
// probes that write a test file (data_location) or look for programs by
// running them (list_providers), and reads that write their record back
// (get_team_state rewrites the team file) are left out.
#include "commands/read_only.hpp"

#include <algorithm>
#include <iterator>

namespace quorvane::commands {
namespace {

constexpr std::string_view kReadOnly[] = {
    "about_quorvane",
    "app_info",
    "assess_scope_change",
    "bugs",
    "doctor_findings",
    "doctor_rules",
    "feature_history",
    "features",
    "game_plan",
    "game_plan_versions",
    // Stores a project's first blueprint, a database write the read-only
    // store beside a running Quorvane refuses; every later call only reads.
    "get_blueprint",
    "get_changeset_diff",
    "get_settings",
    "list_memories",
    "list_model_capabilities",
    "list_notes",
    "list_place_backups",
    "list_project_files",
    "list_protected_features",
    "list_recent_projects",
    "list_tasks",
    "onboarding_state",
    "parse_deep_link",
    "playtest_sessions",
    "read_project_file",
    "roblox_key_status",
    "search_memories",
    "search_project_files",
    "team_roles",
    "test_scenarios",
};

static_assert(std::ranges::adjacent_find(kReadOnly, std::ranges::greater_equal{}) == std::end(kReadOnly));

}  // namespace

std::span<const std::string_view> read_only_names() { return kReadOnly; }

bool only_reads(std::string_view name) { return std::ranges::binary_search(kReadOnly, name); }

}  // namespace quorvane::commands
