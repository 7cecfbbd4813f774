// The command error value: how a failed command's CoreError reaches the page.
#pragma once

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace quorvane {

// {"kind", "message"} of the error, in that order; when the object cannot be
// written (a message that is not valid UTF-8), a JSON text with the writer's
// error instead. Never fails.
nlohmann::ordered_json into_command_error(zelvador::CoreError e);

}  // namespace quorvane
