// Unpacking a downloaded zip or tar archive (any compression) into a folder:
// entries that would land, or link, outside it are refused, FIFOs and devices
// are passed over, no file keeps a setuid, setgid or world-writable mode, and
// the number of entries and the unpacked bytes are capped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zelvador::archive {

// What one archive may unpack to. Each caller sets them well above what it
// unpacks, and no higher: a bomb meant for one stops at that one's caps.
struct Limits {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Fails with the reason alone (the caller says what was being unpacked). On a
// failure, what was unpacked before it stays in `destination` for the caller
// to remove.
std::expected<void, std::string> unpack(const std::filesystem::path& archive_path,
                                        const std::filesystem::path& destination, const Limits& limits);

}  // namespace zelvador::archive
