// Which of the shell's own facilities ("plugin:FACILITY|OP") the page of the
// main window may call.
#pragma once

#include <string_view>

namespace quorvane {

// True when the capability of the window "main" grants the exact name.
bool plugin_allowed(std::string_view name);

}  // namespace quorvane
