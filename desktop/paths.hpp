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
// The user's documents folder: XDG_DOCUMENTS_DIR of the XDG user dirs file,
// else of the environment, else ~/Documents (which need not exist yet).
std::optional<std::filesystem::path> documents_dir();
// The folder the webview's directory number stands for (Document is 6, Home
// 21, ...), the XDG user dirs for the user's own folders; nothing for a number
// this shell does not know or when HOME is unset.
std::optional<std::filesystem::path> base_directory(long long directory);

}  // namespace quorvane
