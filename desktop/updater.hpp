// The shell's self-updater facility ("plugin:updater|..."): the check of the
// update service's signed manifest runs; installing is not offered on Linux.
#pragma once

#include <string_view>

#include "dispatcher.hpp"

namespace quorvane {

// What the page is told instead of an installation.
inline constexpr std::string_view kInstallNotOffered = "installing is not offered on Linux";

// `plugin:updater|check`: null when the build is up to date, else the newer
// release whose signed manifest verified, as {version, notesUrl,
// installable: false, action}; the command error value when the check fails
// (no answer, a manifest that does not read or verify, a development build).
// Blocks for the request.
Answer updater_check();

// `plugin:updater|download`, `|install` and `|download_and_install`: refused.
Answer updater_install_refused();

}  // namespace quorvane
