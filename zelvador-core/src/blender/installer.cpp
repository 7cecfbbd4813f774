// The managed runtime's installation: HTTPS from a trusted host only, the
// whole file's SHA-256 checked before anything is unpacked, unpacked without
// a shell tool, and moved into place keeping the previous one.
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "archive/archive.hpp"
#include "blender/runtime.hpp"
#include "http/http.hpp"
#include "sha256.hpp"
#include "util.hpp"

namespace zelvador::blender {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSite = "download.blender.org";
// Compared with ">", so a report goes out once at least 1,048,576 bytes have arrived since the
// last one.
constexpr std::uint64_t kReportStep = 1048575;

std::string no_managed_build_text() {
  return fmt::format("Quorvane cannot install Blender on this system yet: install it from {}.", kSite);
}

std::string no_checksum_text() {
#if defined(_WIN32)
  return "no trusted checksum is configured for this Blender build";
#else
  // Nothing that cannot be checked is installed; the distribution's
  // package is checked by its own package manager.
  return "no trusted checksum is configured for this Blender build, so Quorvane does not download it: install your "
         "distribution's package instead (sudo apt install blender python3-numpy)";
#endif
}

// The runtimes folder and any folder above it that is not there yet. Run by
// root, each folder made lets every user in, whatever the umask: a sandbox's
// own user runs Blender from there.
std::error_code make_runtimes_folder(const fs::path& runtimes) {
  // Any other user gets plain `create_directories`, with the modes the umask leaves. Only root
  // takes the walk below, which needs a step per folder to know which ones it made itself.
  std::error_code ec;
  if (::geteuid() != 0) {
    fs::create_directories(runtimes, ec);
    return ec;
  }
  fs::path at;
  for (const auto& part : runtimes) {
    at /= part;
    // A folder that is already there keeps its permissions. An error left in `ec` by this test
    // does not count, because `create_directory` sets `ec` anew.
    if (fs::is_directory(at, ec)) continue;
    if (fs::create_directory(at, ec); ec) return ec;
    constexpr auto kEveryone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    if (fs::permissions(at, kEveryone, ec); ec) return ec;
  }
  return {};
}

// Follows links, so a runtime reached through a linked version folder counts, and a link whose
// target is gone does not. The execute permission is not looked at.
bool is_program_file(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);  // a link to a folder counts as a folder
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

// `install` copies the pair under the same mutex, so a change made during a download reaches only
// later installs.
void BlenderRuntime::set_install_source(install::ManagedRuntimeDescriptor descriptor, std::string origin) {
  std::lock_guard lock(mutex_);
  install_source_.emplace(std::move(descriptor), std::move(origin));
}

void BlenderRuntime::set_shared_runtimes(fs::path folder) {
  std::lock_guard lock(mutex_);
  shared_runtimes_ = std::move(folder);
}

// Makes the checks of `install` in the same order, without network or writes. A program already in
// place passes even when its descriptor has no checksum. No refusal does not promise success: the
// URL is checked only in `install`.
std::optional<std::string> BlenderRuntime::install_refusal() {
  std::optional<install::ManagedRuntimeDescriptor> descriptor;
  {
    std::lock_guard lock(mutex_);
    if (install_source_) descriptor = install_source_->first;
    else if (const auto* d = install::managed_runtime()) descriptor = *d;
  }
  if (!descriptor) return no_managed_build_text();
  if (is_program_file(install::managed_executable(data_dir_, descriptor->version))) return std::nullopt;
  if (descriptor->sha256.empty()) return no_checksum_text();
  return std::nullopt;
}

Result<std::string> BlenderRuntime::install(const InstallProgress& progress) {
  std::optional<install::ManagedRuntimeDescriptor> descriptor;
  std::string origin = fmt::format("https://{}", kSite);
  fs::path shared;
  {
    // Everything shared is copied here, so `mutex_` is not held through the long download.
    std::lock_guard lock(mutex_);
    shared = shared_runtimes_;
    if (install_source_) {
      descriptor = install_source_->first;
      origin = install_source_->second;
    } else if (const auto* d = install::managed_runtime()) {
      descriptor = *d;
    }
  }
  if (!descriptor) return fail(CoreError::invalid(no_managed_build_text()));
  const fs::path executable = install::managed_executable(data_dir_, descriptor->version);
  if (is_program_file(executable)) {
    invalidate();
    return util::path_utf8(executable);
  }
  // Refused before any request: an empty checksum could match no digest, and the whole download
  // would be wasted.
  if (descriptor->sha256.empty()) return fail(CoreError::invalid(no_checksum_text()));
  if (auto checked = install::check_download_url(descriptor->url); !checked)
    return fail(CoreError::invalid(checked.error()));

  // Held until the return, because the archive, unpack and link names depend only on the version,
  // and two installs at once would write over each other. The check above runs without it, so a
  // runtime already in place is returned without waiting.
  std::lock_guard install_lock(install_mutex_);
  if (is_program_file(executable)) {  // another installation finished meanwhile
    invalidate();
    return util::path_utf8(executable);
  }
  const fs::path runtimes = install::runtimes_dir(data_dir_);
  // Run by root, the files go where the sandbox's own user can read them,
  // and the runtimes folder links to them.
  const fs::path files = install::runtime_files_dir(data_dir_, shared);
  std::error_code ec = make_runtimes_folder(files);
  if (!ec && files != runtimes) ec = make_runtimes_folder(runtimes);
  if (ec) return fail(CoreError::io(ec));
  fs::path archive_path = install::download_path(files, descriptor->version);
  archive_path.replace_extension(descriptor->url.ends_with(".zip") ? "zip" : "tar.xz");
  // Unpacked beside its final place, because a rename cannot cross file systems.
  const fs::path unpack_dir = files / (".unpack-" + descriptor->version);
  const fs::path link = runtimes / (".link-" + descriptor->version);
  // A run cut short may have left entries here, which would mix with the new archive's.
  fs::remove_all(unpack_dir, ec);

  const auto steps = [&]() -> Result<void> {
    const http::Client client(http::ClientOptions{});
    // The download's path under the origin that serves it.
    std::string path = descriptor->url.substr(8);
    path = path.substr(std::min(path.find('/'), path.size()));
    std::ofstream file(archive_path, std::ios::binary | std::ios::trunc);
    if (!file) return fail(CoreError::io(std::make_error_code(std::errc::io_error)));
    util::Sha256 digest;
    long status = 0;
    // The descriptor's size stands in until a readable content-length replaces it. `total` serves
    // progress only; the checksum decides whether the file is accepted.
    std::uint64_t total = descriptor->size_bytes, received = 0, reported = 0;
    bool write_failed = false;
    const runtime::CancellationToken never;
    auto streamed = client.stream(
        http::Request::get(origin + path, {}),
        [&](const http::ResponseHead& head) {
          status = head.status;
          if (status < 200 || status > 299) return false;
          if (auto length = head.header("content-length")) {
            try {
              total = std::stoull(*length);
            } catch (...) {
            }
          }
          return true;
        },
        [&](std::string_view chunk) {
          digest.add(chunk);
          file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          if (!file) {
            write_failed = true;
            return false;
          }
          received += chunk.size();
          // With a total of 2,500,000 and chunks of 500,000, the reports come at 1,500,000 and at
          // 2,500,000, the last as "unpacking".
          if (received - reported > kReportStep || received == total) {
            reported = received;
            if (progress)
              progress(received < total
                           ? nlohmann::ordered_json{{"type", "progress"}, {"received", received}, {"total", total}}
                           : nlohmann::ordered_json{{"type", "unpacking"}});
          }
          return true;
        },
        never);
    // The order of these tests picks the right message. Status 0 means no response head came. A
    // refused status or a failed write also ends the stream from inside a callback, so both are
    // told before the general "interrupted".
    if (!streamed && !status)
      return fail(CoreError::invalid(fmt::format("Could not reach {}: {}", kSite, streamed.error().message)));
    if (status < 200 || status > 299)
      return fail(CoreError::invalid(fmt::format("{} answered {} for the download.", kSite, status)));
    if (write_failed) return fail(CoreError::io(std::make_error_code(std::errc::io_error)));
    if (!streamed) return fail(CoreError::invalid("The download was interrupted: " + streamed.error().message));
    // Closing flushes what is still buffered, so a full disk may show only here. It also has to
    // come before `unpack` opens the file by its path.
    file.close();
    if (!file) return fail(CoreError::io(std::make_error_code(std::errc::io_error)));
    if (util::ascii_lower(digest.hex()) != util::ascii_lower(descriptor->sha256))
      return fail(CoreError::invalid(
          fmt::format("The Blender download did not match {}'s checksum and was discarded. Try again.", kSite)));
    std::error_code mk;
    fs::create_directories(unpack_dir, mk);
    if (mk) return fail(CoreError::io(mk));
    // A Blender build unpacks to about 1.5 GB in some 20,000 entries.
    constexpr archive::Limits kUnpackLimits{60'000, 4ull << 30};
    if (auto unpacked = archive::unpack(archive_path, unpack_dir, kUnpackLimits); !unpacked)
      return fail(CoreError::invalid("Could not unpack Blender: " + unpacked.error()));
    const auto root = install::find_blender_root(unpack_dir);
    if (!root) return fail(CoreError::invalid("The Blender archive did not hold blender."));
    if (auto moved = install::move_into_place(*root, files / descriptor->version); !moved)
      return fail(CoreError::io(moved.error()));
    if (files == runtimes) return {};
    // A link left by an earlier run would make `create_directory_symlink` fail. The new one is
    // made only after the files are in place, under a temporary name, so the version's name is
    // never linked to a folder still being filled.
    fs::remove(link, mk);
    if (fs::create_directory_symlink(files / descriptor->version, link, mk); mk) return fail(CoreError::io(mk));
    if (auto moved = install::move_into_place(link, runtimes / descriptor->version); !moved)
      return fail(CoreError::io(moved.error()));
    return {};
  };
  // Every early return in `steps` lands here, so the temporary files go after success and failure
  // alike. Errors of the removal are dropped to keep the result of `steps`, and removing the link
  // leaves its target alone.
  auto done = steps();
  std::error_code ignored;
  fs::remove(archive_path, ignored);
  fs::remove_all(unpack_dir, ignored);
  fs::remove(link, ignored);
  if (!done) return fail(done.error());
  // Tests the same path as the checks at the top, so a success here is what the next call will
  // find.
  if (!is_program_file(executable)) return fail(CoreError::invalid("Blender was unpacked but its program is missing."));
  invalidate();
  return util::path_utf8(executable);
}

}  // namespace zelvador::blender
