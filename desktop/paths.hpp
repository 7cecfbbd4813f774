// Where the program keeps its data: the roaming application folder (the data
// folder) and the local one. APPDATA and LOCALAPPDATA are honoured when set
// (tests set them); otherwise the XDG data and cache folders stand in.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvane {

inline constexpr const char* kAppIdentifier = "app.zelvador.desktop";

// APPDATA, else $XDG_DATA_HOME, else ~/.local/share; nothing when none is known.
std::optional<std::filesystem::path> roaming_root();
// LOCALAPPDATA, else $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> local_root();
// The roaming root joined with the application identifier.
std::optional<std::filesystem::path> data_dir();
// The user's documents folder (XDG_DOCUMENTS_DIR or ~/Documents), if known.
std::optional<std::filesystem::path> documents_dir();

}  // namespace quorvane
