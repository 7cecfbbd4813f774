// Finding the Rojo program and its version, the managed copy and its
// download, and the runner every Rojo and archive command goes through.
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "http/http.hpp"
#include "rojo/shared.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::rojo {

namespace fs = std::filesystem;

namespace {

// A `--version` that hangs must not hold its caller for long.
constexpr std::chrono::milliseconds kVersionLimit{5000};
constexpr std::chrono::milliseconds kDownloadLimit{180000};
// The release archive is a few megabytes; a server that sends more is refused.
constexpr std::uint64_t kDownloadBytes = 64u << 20;
// It holds the one program (some 20 MB) and perhaps a licence or two.
constexpr archive::Limits kUnpackLimits{64, 256u << 20};
// Rojo commands (build, plugin install) and unpacking.
constexpr std::chrono::milliseconds kCommandLimit{600000};
constexpr std::string_view kRojoSite = "https://rojo.space";

// The version word of the first "Rojo <digit…>" line.
std::optional<std::string> version_of(std::string_view output) {
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = trim_ascii(output.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("Rojo ")) continue;
    std::string_view rest = trim_ascii(line.substr(5));
    const std::size_t space = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, space);
    if (!word.empty() && word.front() >= '0' && word.front() <= '9') return std::string(word);
  }
  return std::nullopt;
}

std::vector<fs::path> search_list(const fs::path& managed, bool managed_only) {
  std::vector<fs::path> out;
  if (!managed_only) {
    if (const char* path = std::getenv("PATH")) {
      std::string_view rest(path);
      while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) out.emplace_back(std::string(entry));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
      for (std::string_view sub : {".aftman/bin", ".rokit/bin", ".foreman/bin", ".cargo/bin", "Tools/rojo"})
        out.push_back(fs::path(home) / fs::path(std::string(sub)));
    }
  }
  out.push_back(managed);
  return out;
}

// Whether `path` lies in `folder`, part by part.
bool starts_with_path(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

Release Release::pinned() {
  return Release{"/rojo-rbx/rojo/releases/download/v7.7.0/rojo-7.7.0-linux-x86_64.zip",
                 "22503e5839864f9d7c2171c48b536fc229f2cc4d8774c9cc149f60941d864073"};
}

Guarded<RojoManagerState>::Lock lock_state(RojoManager::Shared& shared) {
  auto lock = shared.state.lock();
  if (!lock) throw std::logic_error("rojo state poisoned");
  return std::move(*lock);
}

Result<void> run_command(process::Command command, std::string_view action) {
  command.in = process::Stdio::Null;
  auto run = process::run_capture(std::move(command), kCommandLimit);
  if (!run) {
    const std::string detail = run.error().kind == process::RunFailure::Kind::Start ? run.error().message
                                                                                      : "it did not finish in time";
    return fail(CoreError::invalid(fmt::format("Could not {}: {}", action, detail)));
  }
  if (run->code == 0) return {};
  // Invalid bytes replaced, so the message is always text.
  const std::string decoded = util::lossy_utf8(run->err);
  std::string_view err(decoded);
  std::string detail = "no details from Rojo";
  std::size_t end = err.size();
  while (true) {
    const std::size_t nl = end == 0 ? std::string_view::npos : err.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = trim_white_space(err.substr(begin, end - begin));
    if (!line.empty()) {
      detail = std::string(line);
      break;
    }
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  return fail(CoreError::invalid(fmt::format("Could not {}: {}", action, detail)));
}

Result<void> unpack(const fs::path& archive_path, const fs::path& destination) {
  if (auto done = archive::unpack(archive_path, destination, kUnpackLimits); !done)
    return fail(CoreError::invalid(fmt::format("Could not unpack Rojo: {}", done.error())));
  return {};
}

fs::path RojoManager::managed_dir() const { return shared_->data_dir / "tools" / "rojo"; }

std::optional<std::pair<fs::path, std::optional<std::string>>> RojoManager::find_executable() {
  {
    auto st = lock_state(*shared_);
    if (st->executable) {
      std::error_code ec;
      const auto status = fs::symlink_status(*st->executable, ec);
      if (!ec && fs::exists(status))
        return std::pair{*st->executable, st->version};
    }
  }
  ExecutableOverride how;
  {
    std::lock_guard lock(shared_->config_mutex);
    how = shared_->executable_override;
  }
  std::optional<fs::path> program;
  if (how.kind == ExecutableOverride::Kind::None) return std::nullopt;
  if (how.kind == ExecutableOverride::Kind::Fixed) {
    program = how.path;
  } else {
    const bool managed_only = lock_state(*shared_)->managed_only;
    for (const auto& folder : search_list(managed_dir(), managed_only)) {
      const fs::path candidate = folder / kProgramName;
      if (is_regular(candidate)) {
        program = candidate;
        break;
      }
    }
    if (!program) return std::nullopt;
  }
  std::optional<std::string> version;
  process::Command command;
  command.program = *program;
  command.args = {"--version"};
  if (auto run = process::run_capture(std::move(command), kVersionLimit)) version = version_of(run->out);
  auto st = lock_state(*shared_);
  st->executable = *program;
  st->version = version;
  return std::pair{*program, version};
}

bool RojoManager::is_managed() {
  auto found = find_executable();
  return found && starts_with_path(found->first, managed_dir());
}

Result<void> RojoManager::install() {
  std::lock_guard serial(shared_->install_lock);
  const fs::path dir = managed_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(CoreError::io(IoError::from(ec)));
  const fs::path archive = dir / ".download.zip";
  Release release;
  {
    std::lock_guard lock(shared_->config_mutex);
    release = shared_->release;
  }
  const http::Client client(http::ClientOptions{});
  http::Request request = http::Request::get(http::endpoints().rojo_releases + release.path, {});
  request.timeout = kDownloadLimit;
  request.follow_redirects = true;
  request.body_limit = kDownloadBytes;
  // The archive streams into its file; the digest is checked before it is unpacked.
  const runtime::CancellationToken never;
  auto response = client.download(request, archive, never);
  if (!response) {
    if (response.error().got_status)
      return fail(CoreError::invalid(fmt::format("The Rojo download was interrupted: {}", response.error().message)));
    return fail(CoreError::invalid(fmt::format("Could not download Rojo: {}", response.error().message)));
  }
  if (response->head.status < 200 || response->head.status > 299)
    return fail(CoreError::invalid(fmt::format("Could not download Rojo (HTTP {}).", response->head.status)));
  if (response->sha256 != util::ascii_lower(release.sha256)) {
    fs::remove(archive, ec);
    return fail(CoreError::invalid(
        fmt::format("The downloaded Rojo did not match the expected file, so it was discarded. Try again, or install "
                    "Rojo from {}.",
                    kRojoSite)));
  }
  auto unpacked = unpack(archive, dir);
  fs::remove(archive, ec);
  if (!unpacked) return unpacked;
  const fs::path program = dir / kProgramName;
  if (!is_regular(program)) return fail(CoreError::invalid("The Rojo download did not contain the program."));
  // A release archive may not keep the execute bit.
  fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  auto st = lock_state(*shared_);
  st->executable.reset();
  st->version.reset();
  st->error.reset();
  return {};
}

}  // namespace zelvador::rojo
