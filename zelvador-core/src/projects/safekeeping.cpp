#include "projects/safekeeping.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "platform/platform.hpp"
#include "projects/backup_checks.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::projects {

std::vector<std::string> read_string_list_setting(Store& store, std::string_view key) {
  auto stored = store.get_setting(key);
  if (!stored || !*stored) return {};
  auto list = codec::read_json<std::vector<std::string>>(**stored);
  return list ? std::move(*list) : std::vector<std::string>{};
}

void write_string_list_setting(Store& store, std::string_view key, std::string_view value) {
  auto list = read_string_list_setting(store, key);
  if (std::find(list.begin(), list.end(), value) != list.end()) return;
  list.emplace_back(value);
  if (list.size() > kStringListLimit) list.erase(list.begin(), list.end() - kStringListLimit);
  (void)store.put_setting(key, string_list_json(list));
}

std::string string_list_json(const std::vector<std::string>& list) {
  return codec::write_json(list);
}

void append_event_line(const std::filesystem::path& data_dir, std::string_view text) {
  std::string line = util::now_rfc3339();
  line += ' ';
  line += text;
  line += '\n';
  const auto path = data_dir / kEventLogName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, util::kPrivateFileMode);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// ---- the safekeeping operations --------------------------------------------

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBackupsKept = 7;

// A project id names its snapshot folder only when it is one plain path
// component; anything else could reach outside the snapshots root.
bool is_plain_folder_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

Result<void> remove_snapshot_dir(const fs::path& snapshots_root, std::string_view project_id) {
  if (!is_plain_folder_name(project_id)) return {};
  std::error_code ec;
  fs::remove_all(snapshots_root / fs::path(std::string(project_id)), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(CoreError::io(IoError::from(ec)));
  return {};
}

bool is_backup_file(const fs::path& p) {
  const std::string name = p.filename().native();
  return util::lossy_utf8(name) == name && name.starts_with("zelvador-") && name.ends_with(".db");
}

// Removes the temporary copies (and their journals and logs) that a start
// killed while it wrote a backup left; only regular files of those names.
void remove_unfinished_copies(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = util::path_utf8(it->path().filename());
    for (const std::string_view beside : {"-journal", "-wal", "-shm"})
      if (name.ends_with(beside)) name.resize(name.size() - beside.size());
    std::error_code entry_ec;
    if (!util::is_atomic_write_temp(name) || !fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

void Projects::log_event(std::string_view text) { append_event_line(data_dir_, util::escape_control(text)); }

Result<void> Projects::forget(std::string_view project_id) {
  auto project = get_project(store_, project_id);
  // Only a registered project's id may reach the snapshot clean-up and the
  // row removal; any other id is remembered as forgotten and nothing more.
  const bool registered = project || project.error().kind() != ErrorKind::NotFound;
  const std::string name = project ? project->name : std::string();
  log_event(fmt::format("forgot project {} \"{}\" (removed by the user)", project_id, name));
  write_string_list_setting(store_, kForgottenProjectsKey, project_id);
  if (!registered) return {};
  if (auto removed = remove_snapshot_dir(snapshots_dir_, project_id); !removed) return removed;
  return delete_project(store_, project_id);
}

Result<std::vector<std::string>> Projects::reconcile(const std::vector<fs::path>& roots) {
  auto listed = list_projects(store_);
  if (!listed) return fail(listed.error());
  std::set<std::string, std::less<>> known;
  for (const auto& p : *listed) known.insert(p.id);
  const auto forgotten_list = read_string_list_setting(store_, kForgottenProjectsKey);
  const std::set<std::string, std::less<>> forgotten(forgotten_list.begin(), forgotten_list.end());

  std::vector<fs::path> candidates;
  for (const auto& seen : read_string_list_setting(store_, kSeenProjectRootsKey)) candidates.emplace_back(seen);
  for (const auto& root : roots) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (fs::is_directory(it->path(), type_ec)) candidates.push_back(it->path());
    }
  }

  std::set<fs::path> handled;
  std::set<std::string, std::less<>> recovered_ids;
  std::vector<std::string> recovered;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    const fs::path root = fs::canonical(candidate, ec);
    if (ec || !handled.insert(root).second) continue;
    auto manifest = read_manifest(root);
    if (!manifest || !*manifest) continue;
    const std::string& id = (*manifest)->id;
    if (known.contains(id) || forgotten.contains(id) || recovered_ids.contains(id)) continue;
    if (!register_project(root, **manifest)) continue;
    log_event(fmt::format("recovered project {} \"{}\" from {}", id, (*manifest)->name, util::path_utf8(root)));
    recovered_ids.insert(id);
    recovered.push_back((*manifest)->name);
  }
  return recovered;
}

namespace {

// Runs `work` on a thread of its own at the lowest scheduling priority, and
// waits for it: the day's copy is background work, and on a processor it
// shares with the start's answers, they go first.
template <class F>
auto at_lowest_priority(F&& work) -> std::invoke_result_t<F&> {
  std::optional<std::invoke_result_t<F&>> out;
  std::exception_ptr failed;
  std::thread([&] {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    try {
      out.emplace(work());
    } catch (...) {
      failed = std::current_exception();
    }
  }).join();
  if (failed) std::rethrow_exception(failed);
  return std::move(*out);
}

Result<std::optional<fs::path>> make_backup(Store& store, const fs::path& data_dir) {
  const fs::path folder = data_dir / "backups";
  std::error_code ec;
  if (auto made = util::create_private_dir(folder); !made) return fail(CoreError::io(made.error()));
  remove_unfinished_copies(folder);
  const fs::path target = folder / fmt::format("zelvador-{}.db", util::now_rfc3339().substr(0, 10));
  // A copy that can be restored has no journal beside it (a copy still
  // being written has one) and passes the integrity check, read through
  // only when it was not found whole before as it stands.
  BackupChecks checks(folder);
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (checks.whole(target)) {
      checks.save();
      return std::optional<fs::path>();
    }
    // Left half-written by a killed start: today's copy is made again, and
    // the journal beside it goes first, or opening the new copy would play
    // the old journal back into it.
    fs::remove(fs::path(target.native() + "-journal"), ec);
    fs::remove(target, ec);
  }
  if (auto copied = store.backup(target); !copied) return fail(copied.error());
  checks.found_whole(target);

  std::vector<fs::path> backups;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(CoreError::io(IoError::from(ec)));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(CoreError::io(IoError::from(ec)));
    if (!is_backup_file(it->path())) continue;
    // Copies an older build left readable by others are narrowed too.
    (void)::chmod(it->path().c_str(), util::kPrivateFileMode);
    // A copy that cannot be restored takes no place among the kept ones.
    if (checks.whole(it->path())) backups.push_back(it->path());
  }
  std::sort(backups.begin(), backups.end());
  for (std::size_t i = 0; i + kBackupsKept < backups.size(); ++i) {
    std::error_code ignored;
    fs::remove(backups[i], ignored);
  }
  checks.save();
  return std::optional<fs::path>(target);
}

}  // namespace

Result<std::optional<fs::path>> Projects::backup_database() {
  return at_lowest_priority([&] { return make_backup(store_, data_dir_); });
}

void Projects::wipe_all_data() {
  auto& secrets = secrets_;
  for (const auto& entry : hooks_.provider_key_entries()) (void)secrets.remove(entry);
  auto projects = list_projects(store_);
  for (const auto& p : projects ? *projects : std::vector<Project>{}) {
    (void)secrets.remove(fmt::format("roblox:{}:open-cloud-key:name", p.id));
    (void)secrets.remove(fmt::format("roblox:{}:open-cloud-key", p.id));
  }
  (void)secrets.remove("quorvane-account:token");
  (void)secrets.remove("quorvane-account:session");
}

Result<void> mark_delete_all_data(const fs::path& folder) {
  const std::string stamp = util::now_rfc3339();
  std::ofstream out(folder / ".delete-all-data", std::ios::binary | std::ios::trunc);
  if (!out || !out.write(stamp.data(), static_cast<std::streamsize>(stamp.size())) || !out.flush())
    return fail(CoreError::io(IoError::from_errno(errno)));
  return {};
}

}  // namespace zelvador::projects
