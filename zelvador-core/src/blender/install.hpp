// Where the 3D engine's executable can come from: the managed runtime under
// the data folder, a configured executable, or an installation in the usual
// system places, each asked for its version with `--version`.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvador::blender::install {

// One build of Blender the program can install for itself.
struct ManagedRuntimeDescriptor {
  std::string name;
  std::string version;
  std::string os;
  std::string arch;
  std::string url;
  std::string sha256;  // lower-case hex of the whole archive
  std::string license_note;
  std::string license_url;
  std::uint64_t size_bytes = 0;
};

// Blender's licence page, also used where no managed runtime exists.
inline constexpr std::string_view kLicenseUrl = "https://www.blender.org/about/license/";
// The licence note for a Blender Quorvane did not install: it manages no runtime of it.
inline constexpr std::string_view kUnmanagedLicenseNote =
    "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source.";

const std::vector<ManagedRuntimeDescriptor>& managed_runtimes();
// The descriptor of this platform's build, if there is one.
const ManagedRuntimeDescriptor* managed_runtime();

std::filesystem::path runtimes_dir(const std::filesystem::path& data_dir);
// Where root keeps the managed runtime's files when its data folder is
// closed to other users: a folder of the system every user may read.
inline constexpr std::string_view kSharedRuntimesDir = "/var/lib/quorvane/runtimes/blender";
// Where the installer puts the managed runtime's files: the runtimes folder,
// or, run by root with a data folder other users cannot pass, `shared`, each
// version then linked from the runtimes folder.
std::filesystem::path runtime_files_dir(const std::filesystem::path& data_dir,
                                        const std::filesystem::path& shared = kSharedRuntimesDir);
// Where the Blender runs in progress are recorded (every 3D tab's).
std::filesystem::path runs_dir(const std::filesystem::path& data_dir);
std::filesystem::path managed_executable(const std::filesystem::path& data_dir, std::string_view version);

// The version word of the first "Blender <digit…>" line.
std::optional<std::string> parse_version_output(std::string_view output);
// The oldest version the worker scripts are tested on, or newer: 3.4.1 on
// Linux (the distribution's Blender), 4.2 elsewhere; "4.x" and "4" are not.
bool is_supported_version(std::string_view version);
// That oldest version as text: "3.4.1" or "4.2".
std::string minimum_version_text();
// Runs `<executable> --version`; none when the file is not there, does not
// start or prints no version line.
std::optional<std::string> probe_version(const std::filesystem::path& executable);

// The places searched for an installed Blender: fixed executable paths, then
// `<folder>/<entry>/blender` for each entry of the folders, names descending.
struct SearchRoots {
  std::vector<std::filesystem::path> executables;
  std::vector<std::filesystem::path> folders;
};
SearchRoots default_search_roots();
std::vector<std::filesystem::path> scan_program_files(const SearchRoots& roots);

// The installer's steps that touch no network.
// Hosts the managed runtime may come from, sub-domains included.
const std::vector<std::string>& trusted_hosts();
// Fails (text for the user) unless the URL is HTTPS from a trusted host.
std::expected<void, std::string> check_download_url(std::string_view url);
std::filesystem::path download_path(const std::filesystem::path& runtimes, std::string_view version);
// The folder holding the program: the folder itself or one entry below it.
std::optional<std::filesystem::path> find_blender_root(const std::filesystem::path& folder);
// Moves `found` to `target`, keeping an old `target` as `<target>.previous`
// and putting it back when the move fails.
std::expected<void, std::error_code> move_into_place(const std::filesystem::path& found,
                                                     const std::filesystem::path& target);

}  // namespace zelvador::blender::install
