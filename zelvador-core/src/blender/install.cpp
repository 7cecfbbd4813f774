/*
 * Locates Blender executables, asks them for their version and supplies the file steps for
 * installing a managed one. A path from scan_program_files or managed_executable suits
 * probe_version, which runs the program and lets parse_version_output pick out the version word;
 * is_supported_version then judges such a word against the platform's minimum. For an install,
 * find_blender_root picks the program's folder out of an unpacked tree and move_into_place puts it
 * at its final path. The functions share no changing state beyond the file system: the runtime and
 * host lists are built once and stay constant.
 */
#include "blender/install.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include "process/process.hpp"
#include "text.hpp"
#include "util.hpp"

// The archives' digests come from the build configuration (empty: nothing
// downloaded can match), as does the Linux archive's size.
#ifndef QUORVANE_BLENDER_WINDOWS_SHA256
#define QUORVANE_BLENDER_WINDOWS_SHA256 ""
#endif
#ifndef QUORVANE_BLENDER_LINUX_SHA256
#define QUORVANE_BLENDER_LINUX_SHA256 ""
#endif
#ifndef QUORVANE_BLENDER_LINUX_SIZE
#define QUORVANE_BLENDER_LINUX_SIZE 0
#endif

namespace zelvador::blender::install {

namespace fs = std::filesystem;

namespace {

// Blender prints its version quickly; one that hangs must not hold a status request.
constexpr std::chrono::milliseconds kProbeLimit{30000};

#if defined(_WIN32)
constexpr std::string_view kThisOs = "windows";
constexpr std::string_view kExecutableName = "blender.exe";
constexpr std::uint32_t kMinimumVersion[3] = {4, 2, 0};
#else
constexpr std::string_view kThisOs = "linux";
constexpr std::string_view kExecutableName = "blender";
// The distribution's Blender plays the managed runtime here, and the worker
// scripts are tested on Debian 12's.
constexpr std::uint32_t kMinimumVersion[3] = {3, 4, 1};
#endif

constexpr std::string_view kLicenseNote =
    "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source; it manages a separate runtime install.";

// The whole piece must be digits that fit 32 bits, otherwise it counts as 0: "4" gives 4, while
// "4a", an empty piece and 4294967296 give 0.
std::uint32_t version_piece(std::string_view piece) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc{} || end != piece.data() + piece.size()) return 0;
  return n;
}

// Whether the path's own file system entry can be read.
bool entry_readable(const fs::path& path) {
  // The link itself is looked at, not what it points to, so a dangling link passes here and fails
  // only when it is run.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// Whether another user could pass every folder down to `path` that is
// there; those still to be made are made so that they can.
bool passable_to_others(fs::path path) {
  std::error_code ec;
  while (!fs::exists(path, ec) && path.has_relative_path()) path = path.parent_path();
  // The climb above ended at the nearest folder that exists. The added "." makes that folder
  // itself one that has to be passed, not just the ones above it.
  return process::reachable_by_anyone(path / ".");
}

}  // namespace

// Built on the first call and kept for the life of the program, so the pointer managed_runtime
// returns into it stays valid.
const std::vector<ManagedRuntimeDescriptor>& managed_runtimes() {
  static const std::vector<ManagedRuntimeDescriptor> list{
      {"blender", "4.5.14", "windows", "x64",
       "https://download.blender.org/release/Blender4.5/blender-4.5.14-windows-x64.zip",
       QUORVANE_BLENDER_WINDOWS_SHA256, std::string(kLicenseNote),
       std::string(kLicenseUrl), 398661046},
      {"blender", "4.5.14", "linux", "x64",
       "https://download.blender.org/release/Blender4.5/blender-4.5.14-linux-x64.tar.xz",
       QUORVANE_BLENDER_LINUX_SHA256, std::string(kLicenseNote), std::string(kLicenseUrl),
       static_cast<std::uint64_t>(QUORVANE_BLENDER_LINUX_SIZE)},
  };
  return list;
}

const ManagedRuntimeDescriptor* managed_runtime() {
  for (const auto& d : managed_runtimes())
    if (d.os == kThisOs) return &d;
  // Both values of kThisOs have an entry today, so this is reached only if one is taken off the
  // list.
  return nullptr;
}

fs::path runtimes_dir(const fs::path& data_dir) { return data_dir / "runtimes" / "blender"; }

fs::path runtime_files_dir(const fs::path& data_dir, const fs::path& shared) {
  // Run by root, an agent's script runs Blender as a user of its own, who
  // must reach it: root's data folder is private, and usually in a closed
  // home too.
  if (::geteuid() == 0 && !passable_to_others(runtimes_dir(data_dir))) return shared;
  return runtimes_dir(data_dir);
}

fs::path runs_dir(const fs::path& data_dir) { return data_dir / "runs" / "blender"; }

// Only builds the path, such as runtimes/blender/4.5.14/blender under the data folder on Linux;
// whether anything is there is for the caller to find out.
fs::path managed_executable(const fs::path& data_dir, std::string_view version) {
  return runtimes_dir(data_dir) / std::string(version) / std::string(kExecutableName);
}

std::optional<std::string> parse_version_output(std::string_view output) {
  std::size_t start = 0;
  // The last line needs no newline: its end is set to the output's size, which moves `start` past
  // the size and ends the loop.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.starts_with("Blender ")) continue;
    std::string_view rest = trim_white_space(line.substr(8));
    std::size_t i = 0;
    std::size_t word_end = rest.size();
    // next_char moves `i` past a whole character, so `at` keeps where that character began and the
    // word ends before the white space. "Blender 4.5.14 LTS" gives "4.5.14".
    while (i < rest.size()) {
      const std::size_t at = i;
      if (is_white_space(next_char(rest, i))) {
        word_end = at;
        break;
      }
    }
    const std::string_view word = rest.substr(0, word_end);
    // A line such as "Blender quit" has no digit here, so the search goes on with the next line.
    if (!word.empty() && word.front() >= '0' && word.front() <= '9') return std::string(word);
  }
  return std::nullopt;
}

// Up to three pieces are read, missing ones count as 0 and anything after the third is ignored.
// Against a minimum of 3.4.1, "3.4" becomes 3.4.0 and is too old, while "4.5.14" passes on its
// first piece.
bool is_supported_version(std::string_view version) {
  std::uint32_t pieces[3] = {0, 0, 0};
  std::size_t count = 0;
  // The `<=` lets a trailing dot yield one more, empty piece, so "4." is refused instead of being
  // read as "4".
  for (std::size_t at = 0; count < 3 && at <= version.size(); ++count) {
    std::size_t dot = version.find('.', at);
    if (dot == std::string_view::npos) dot = version.size();
    const std::string_view piece = version.substr(at, dot - at);
    // The major number reads leniently; a later piece must be all digits.
    if (count == 0) {
      pieces[0] = version_piece(piece);
    } else {
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), pieces[count]);
      if (ec != std::errc{} || end != piece.data() + piece.size()) return false;
    }
    if (dot == version.size()) {
      // The break skips the loop's own increment, so the last piece is counted here.
      ++count;
      break;
    }
    at = dot + 1;
  }
  // A lone major number passes only when it is above the minimum's: against 4.2.0, "5" passes and
  // "4" does not.
  if (count < 2 && pieces[0] <= kMinimumVersion[0]) return false;  // "4" says too little
  // The first piece that differs decides; three equal pieces are the minimum itself, which is
  // supported.
  for (std::size_t i = 0; i < 3; ++i) {
    if (pieces[i] != kMinimumVersion[i]) return pieces[i] > kMinimumVersion[i];
  }
  return true;
}

std::string minimum_version_text() {
  std::string out = std::to_string(kMinimumVersion[0]) + "." + std::to_string(kMinimumVersion[1]);
  // A third piece of zero is left out: 4, 2, 0 reads "4.2" and 3, 4, 1 reads "3.4.1".
  if (kMinimumVersion[2]) out += "." + std::to_string(kMinimumVersion[2]);
  return out;
}

std::optional<std::string> probe_version(const fs::path& executable) {
  if (!entry_readable(executable)) return std::nullopt;
  process::Command command;
  command.program = executable;
  command.args = {"--version"};
  // Without input of its own, the child cannot read from or wait on the caller's.
  command.in = process::Stdio::Null;
  auto run = process::run_capture(std::move(command), kProbeLimit);
  if (!run) return std::nullopt;
  return parse_version_output(util::lossy_utf8(run->out));
}

SearchRoots default_search_roots() {
#if defined(_WIN32)
  return {{}, {"C:/Program Files/Blender Foundation", "C:/Program Files (x86)/Blender Foundation"}};
#else
  return {{"/usr/bin/blender", "/usr/local/bin/blender"}, {"/opt"}};
#endif
}

// The order of the result is the order of preference: the fixed paths first, then folder by
// folder. Nothing is run here, so an entry may still turn out not to be a working Blender.
std::vector<fs::path> scan_program_files(const SearchRoots& roots) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& exe : roots.executables)
    if (entry_readable(exe)) out.push_back(exe);
  for (const auto& folder : roots.folders) {
    std::vector<fs::path> entries;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or closed is skipped and the others are still searched.
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    // A directory is read in no set order, so the entries are gathered and sorted first. The names
    // compare as text, not as numbers: reversed, 4.5 comes before 4.2, but also 4.9 before 4.10.
    std::sort(entries.begin(), entries.end());
    std::reverse(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      fs::path candidate = entry / std::string(kExecutableName);
      if (entry_readable(candidate)) out.push_back(std::move(candidate));
    }
  }
  return out;
}

const std::vector<std::string>& trusted_hosts() {
  static const std::vector<std::string> hosts{"download.blender.org", "mirror.clarkson.edu",
                                              "ftp.halifax.rwth-aachen.de"};
  return hosts;
}

std::expected<void, std::string> check_download_url(std::string_view url) {
  if (url.size() < 8 || !url.starts_with("https://")) return std::unexpected("runtime downloads must use HTTPS");
  while (url.starts_with("https://")) url.remove_prefix(8);
  // All text up to the first slash counts as the host, so one written with a port, such as ":443",
  // matches no entry.
  const std::string_view host = url.substr(0, url.find('/'));
  for (const auto& trusted : trusted_hosts()) {
    if (host == trusted) return {};
    // A longer host must have a dot right before the listed name: eu.download.blender.org passes,
    // mydownload.blender.org does not. The size test comes first because it keeps the index from
    // going below zero.
    if (host.size() > trusted.size() && host.ends_with(trusted) && host[host.size() - trusted.size() - 1] == '.')
      return {};
  }
  return std::unexpected("download host '" + std::string(host) + "' is not in the trusted list");
}

fs::path download_path(const fs::path& runtimes, std::string_view version) {
  return runtimes / (".download-" + std::string(version) + ".tmp");
}

std::optional<fs::path> find_blender_root(const fs::path& folder) {
  std::error_code ec;
  const auto holds_program = [](const fs::path& dir) {
    std::error_code e;
    // Links are followed here, so a link to the program counts, while a folder of the same name
    // does not.
    const auto st = fs::status(dir / std::string(kExecutableName), e);
    return !e && fs::exists(st) && !fs::is_directory(st);
  };
  // The folder itself is tried first, for an archive that unpacks without a top folder of its own.
  if (holds_program(folder)) return folder;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code e;
    // The entry's own status is used, so a link to a folder is not entered.
    if (fs::is_directory(it->symlink_status(e)) && !e && holds_program(it->path())) return it->path();
  }
  return std::nullopt;
}

std::expected<void, std::error_code> move_into_place(const fs::path& found, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  std::optional<fs::path> backup;
  // The target's own entry is looked at, so an old target that is a link, even a dangling one, is
  // set aside as a link and what it points to stays untouched.
  if (fs::exists(fs::symlink_status(target, ec)) && !ec) {
    fs::path previous = target;
    previous.replace_extension("previous");
    std::error_code ignored;
    // An older backup has to go first, because a folder cannot be renamed onto one that is not
    // empty. A failure here is ignored: if it matters, the rename below reports it.
    fs::remove_all(previous, ignored);
    fs::rename(target, previous, ec);
    if (ec) return std::unexpected(ec);
    backup = std::move(previous);
  }
  // A rename works only within one file system, so `found` must lie on the same one as `target`.
  // After a success the backup stays on disk until the next replacement.
  fs::rename(found, target, ec);
  if (ec) {
    // Leave the old runtime where it was rather than only its backup.
    std::error_code ignored;
    if (backup) fs::rename(*backup, target, ignored);
    return std::unexpected(ec);
  }
  return {};
}

}  // namespace zelvador::blender::install
