// UI design: the screen design and the design session records, the
// session file's text form, the design's layout and checks, and the studio
// that keeps a project's design session.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"
#include "settings/settings.hpp"
#include "ui/agents.hpp"
#include "ui/changes.hpp"
#include "ui/records.hpp"
#include "ui/spec.hpp"
#include "ui/studio.hpp"

namespace zelvador::ui {

// The session file's text: the one session object, indented two spaces per
// level. Never fails.
std::string write_session(const UiDesignSession& session);
// The session from the file's text, or the reader's error with its line and
// column; nothing of a session that fails to read is kept.
std::expected<UiDesignSession, JsonError> read_session(std::string_view text);

// "Quick", "Guided" or "Polished".
std::string_view mode_display_name(UiGenerationMode mode);

}  // namespace zelvador::ui
