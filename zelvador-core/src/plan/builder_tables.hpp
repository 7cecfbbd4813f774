// The fixed texts the plan builders read, each table in builder_tables.cpp.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "plan/records.hpp"

namespace zelvador::gameplan::tables {

// The user-facing label of each kind, in `SystemKind` order.
const std::vector<std::string_view>& plain_labels();

// The content a verb calls for; the first verb of a kind decides its row.
struct ContentRow {
  std::vector<Verb::Kind> verbs;
  ContentKind kind;
  std::string_view label;
  std::uint32_t lower, upper;
  std::string_view because;
};
const std::vector<ContentRow>& content_rows();

struct SessionRow {
  SessionShape shape;
  std::string_view label;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> typical_minutes;
  std::vector<std::string_view> implications;
};
const std::vector<SessionRow>& session_rows();

// The design constraint rules, in the order they are tried.
struct ConstraintRule {
  enum When : std::uint8_t { MobileTarget, Words, Solo, Others, Rounds, Always } when;
  std::vector<std::string_view> words;  // whole words in the idea, for `Words`
  DesignConstraint constraint;
  std::string_view source;
};
const std::vector<ConstraintRule>& constraint_rules();

}  // namespace zelvador::gameplan::tables
