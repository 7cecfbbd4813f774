// Unpacking a downloaded zip or tar archive (any compression) into a folder,
// refusing entries that would land, or link, outside it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zelvador::archive {

// Fails with the reason alone (the caller says what was being unpacked).
std::expected<void, std::string> unpack(const std::filesystem::path& archive_path,
                                        const std::filesystem::path& destination);

}  // namespace zelvador::archive
