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

// What one archive may unpack to: far above the largest archive the program
// downloads (a Blender build: about 1.5 GB in some 20,000 entries).
struct Limits {
  std::uint64_t entries = 200'000;
  std::uint64_t bytes = 8ull << 30;
};

// Fails with the reason alone (the caller says what was being unpacked). On a
// failure, what was unpacked before it stays in `destination` for the caller
// to remove.
std::expected<void, std::string> unpack(const std::filesystem::path& archive_path,
                                        const std::filesystem::path& destination, const Limits& limits = {});

}  // namespace zelvador::archive
