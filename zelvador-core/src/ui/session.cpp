#include <array>

#include "ui/ui.hpp"

namespace zelvador::ui {

std::string write_session(const UiDesignSession& session) { return codec::write_json_pretty(session); }

std::expected<UiDesignSession, JsonError> read_session(std::string_view text) {
  return codec::read_json<UiDesignSession>(text);
}

std::string_view mode_display_name(UiGenerationMode mode) {
  static constexpr std::array<std::string_view, 3> kNames = {"Quick", "Guided", "Polished"};
  return kNames[static_cast<std::size_t>(mode)];
}

}  // namespace zelvador::ui
