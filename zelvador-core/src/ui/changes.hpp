// GUI changes a model proposes: reading the <ui_changes> block, testing each
// change against the path rules, the approved scope, the class and property
// allowlists and the latest GUI snapshot, and the allowlists every GUI write
// obeys. Nothing here fails; every refusal leaves one warning sentence.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/records.hpp"
#include "changeset/records.hpp"
#include "ui/records.hpp"

namespace zelvador::ui::changes {

inline constexpr std::size_t kMaxChanges = 120;
inline constexpr std::size_t kValueChars = 200;

enum class ParsedKind : std::uint8_t { Create, Update };

// One create or update element as read, before any test.
struct ParsedUiChange {
  ParsedKind kind = ParsedKind::Create;
  std::string path;
  std::string class_name;
  std::vector<std::pair<std::string, std::string>> properties;
  std::optional<std::string> property;
  std::optional<std::string> value;
  std::optional<std::string> reason;
  bool operator==(const ParsedUiChange&) const = default;
};

struct ParsedUiChanges {
  std::vector<ParsedUiChange> changes;
  std::vector<std::string> warnings;
};

// The first <ui_changes> block of the answer, read into changes and the
// reading warnings (deletions, the limit).
ParsedUiChanges parse_ui_changes(std::string_view answer);
// The changes that pass every test, in element order; a warning is appended
// for each refused change and each dropped property. No roots: no scope.
std::vector<changeset::UiChange> validate_ui_changes(std::vector<ParsedUiChange> parsed,
                                                     std::span<const std::string> scope_roots,
                                                     const bridge::GuiSnapshot* snapshot,
                                                     const std::optional<std::string>& task_id,
                                                     std::vector<std::string>& warnings);

// One of the 21 GUI classes the system may create.
bool allowed_class(std::string_view class_name);
// Whether the property may be written on that class.
bool allowed_property(std::string_view class_name, std::string_view property);

}  // namespace zelvador::ui::changes

namespace zelvador::ui {
// A reusable component's properties as kept: Font, TextSize and what its base
// class (TextButton for a button, else Frame) allows, values of at most 120
// characters, at most 24 entries.
std::map<std::string, std::string> component_properties(const std::map<std::string, std::string>& properties,
                                                         ComponentType type);
}  // namespace zelvador::ui
