/*
 * Tests the data folder by writing to it and asks its file system for the free space, then sets
 * both answers beside a fixed description of what the folder holds. The health report uses the
 * same two probes, so they answer false or nothing instead of an error. The application's own
 * details are fixed text apart from what comes from the version.
 */
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>

#include "production/support.hpp"
#include "util.hpp"

namespace zelvador::production {

bool write_probe(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  const auto probe = folder / ".quorvane-write-probe";
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "ok";
    // The two bytes may sit in the stream's buffer until here, so a full disk can first show at
    // this close; the destructor would swallow that failure.
    out.close();
    if (!out) {
      std::filesystem::remove(probe, ec);
      return false;
    }
  }
  std::filesystem::remove(probe, ec);
  return true;
}

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // Widened before the multiplication to keep it in 64 bits: 524288 blocks of 4096 bytes give
  // 2147483648.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

Result<StorageCheck> storage_check(const std::filesystem::path& data_dir) {
  auto path = util::data_folder_text(data_dir);
  if (!path) return fail(path.error());
  StorageCheck c;
  c.path = std::move(*path);
  // The probe goes first because it creates a missing folder, which statvfs needs to exist.
  c.writable = write_probe(data_dir);
  c.free_bytes = free_bytes(data_dir);
  c.contents = {"Your project list and settings", "Memory, notebook and blueprints",
                "The Asset Bank and the System Library", "Change history and snapshots"};
  c.note =
      "Your game files stay wherever you put them \u2014 this folder holds what Quorvane knows about them. Its folder "
      "name is historical and does not change between versions. Editing it by hand is not supported.";
  return c;
}

AboutInfo about_info() {
  AboutInfo a;
  a.version = AppVersion::current();
  a.title = "Quorvane " + a.version.semantic_version.fmt();
  a.detail = platform_label(a.version);
  a.third_party = {
      {"Blender", "GNU GPL v3",
       "Run as a separate process for 3D work. Quorvane does not link Blender code into itself and does not "
       "redistribute it as part of the application.",
       "https://www.blender.org/about/license/"},
      {"Rojo", "Mozilla Public License 2.0",
       "Downloaded from its official releases when the user asks, and run as a separate program.",
       "https://github.com/rojo-rbx/rojo"},
      {"WebKitGTK", "GNU LGPL v2.1", "The application framework.", "https://webkitgtk.org/"},
      {"React", "MIT", "The interface.", "https://react.dev/"},
      {"three.js", "MIT", "The 3D model preview.", "https://threejs.org/"},
      {"xterm.js", "MIT", "The terminal of the AI windows.", "https://xtermjs.org/"},
      {"GNU C Library (forkpty)", "GNU LGPL v2.1", "Runs the AI tools in a terminal.",
       "https://sourceware.org/glibc/"},
      {"Lucide", "ISC", "Icons.", "https://lucide.dev/"},
  };
  return a;
}

}  // namespace zelvador::production
