#include "projects/safekeeping.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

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
  // One rotation at a time, so two lines at the limit do not push out both logs.
  static std::mutex rotating;
  std::lock_guard lock(rotating);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, util::kPrivateFileMode);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::size_t>(st.st_size) + line.size() > kEventLogLimit) {
    ::close(fd);
    if (::rename(path.c_str(), (data_dir / kOlderEventLogName).c_str()) != 0) return;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, util::kPrivateFileMode);
    if (fd < 0) return;
  }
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
    auto manifest = read_own_manifest(root);
    if (!manifest && manifest.error().kind() == ErrorKind::Permission) log_event(manifest.error().message());
    if (!manifest || !*manifest) continue;
    const std::string& id = (*manifest)->id;
    if (known.contains(id) || forgotten.contains(id) || recovered_ids.contains(id)) continue;
    // Never over a project registered at the folder: the user decides when
    // they open it.
    if (auto registered = register_project(root, **manifest); !registered) {
      if (registered.error().kind() == ErrorKind::Conflict) log_event(registered.error().message());
      continue;
    }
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

// Where a copy that cannot be restored is kept: under a name that says so,
// beside the whole ones, until the prune passes its day.
constexpr std::string_view kBrokenSuffix = ".broken";

bool is_broken_copy(const fs::path& p) {
  const std::string name = p.filename().native();
  return util::lossy_utf8(name) == name && name.starts_with("zelvador-") && name.ends_with(".db.broken");
}

void remove_file(const fs::path& p) {
  std::error_code ignored;
  if (fs::is_regular_file(fs::symlink_status(p, ignored))) fs::remove(p, ignored);
}

// Removes what belongs to a copy that is gone: a journal or digest file in
// `folder` with no copy of its name beside it (a kill between the steps of
// a set-aside or a prune leaves one). Only regular files of our names.
void remove_orphans(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (util::lossy_utf8(name) != name || !name.starts_with("zelvador-")) continue;
    // What ends each name, and what ends the name of the copy it belongs to.
    constexpr std::pair<std::string_view, std::string_view> kBelongings[] = {
        {".db-journal", ".db"}, {".db.broken-journal", ".db.broken"}, {".db.sha256", ".db"}};
    std::string copy;
    for (const auto& [ending, copy_ending] : kBelongings)
      if (name.ends_with(ending)) copy = name.substr(0, name.size() - ending.size()) + std::string(copy_ending);
    if (copy.empty()) continue;
    struct stat st {};
    if (::lstat((folder / copy).c_str(), &st) == 0 || errno != ENOENT) continue;
    remove_file(it->path());
  }
}

// Moves the copy at `path` (with a journal beside it, which belongs to it) to
// its broken name, in place of an earlier broken copy of that name; the path
// it now has, none when it could not move. Its digest goes after it: the
// copy moves first, so that no kill leaves it under its name without one.
std::optional<fs::path> set_aside(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  const fs::path broken = path.native() + std::string(kBrokenSuffix);
  // An earlier broken copy's journal would be played back into this one.
  remove_file(broken.native() + "-journal");
  if (::rename(path.c_str(), broken.c_str()) != 0) return std::nullopt;
  const fs::path journal = path.native() + "-journal";
  if (fs::is_regular_file(fs::symlink_status(journal, ec)))
    (void)::rename(journal.c_str(), (broken.native() + "-journal").c_str());
  remove_file(digest_file(path));
  return broken;
}

// The copies the prune removes once today's copy is made: the oldest past
// the newest kept, today's counted. None while today's copy is there.
std::set<std::string> pruned_once_made(const fs::path& folder, const fs::path& target) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return {};
  std::vector<std::string> names{target.filename().native()};
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_backup_file(it->path())) names.push_back(it->path().filename().native());
  std::sort(names.begin(), names.end());
  if (names.size() <= kBackupsKept) return {};
  return {names.begin(), names.end() - static_cast<std::ptrdiff_t>(kBackupsKept)};
}

// A copy that could not be made, said in the event log with its day; a full
// disk is named by the data folder.
CoreError skipped(CoreError error, const fs::path& data_dir, std::string_view day) {
  error = util::name_full_disk(std::move(error), "the data folder", data_dir);
  append_event_line(data_dir, util::escape_control(fmt::format("skipped the backup of {}: {}", day, error.message())));
  return error;
}

Result<std::optional<fs::path>> make_backup(Store& store, const fs::path& data_dir,
                                             const std::function<bool()>& stopping) {
  const fs::path folder = data_dir / "backups";
  const std::string day = util::now_rfc3339().substr(0, 10);
  std::error_code ec;
  if (auto made = util::create_private_dir(folder); !made)
    return fail(skipped(CoreError::io(made.error()), data_dir, day));
  remove_unfinished_copies(folder);
  remove_orphans(folder);
  const fs::path target = folder / fmt::format("zelvador-{}.db", day);

  // A copy counts only when it can be restored: checked in full once, then
  // whole while its bytes stay those that check read. Today's comes first,
  // so that its copy is made before the others are read again.
  BackupChecks checks(folder, stopping, pruned_once_made(folder, target));
  std::vector<fs::path> whole, broken;
  const auto log = [&](std::string_view done, const fs::path& path, std::string_view why) {
    append_event_line(data_dir, util::escape_control(fmt::format("{} {}: {}", done, path.filename().native(), why)));
  };
  const auto look_at = [&](const fs::path& path) {
    // Copies an older build left readable by others are narrowed too.
    if (std::error_code type_ec; fs::is_regular_file(fs::symlink_status(path, type_ec)))
      (void)::chmod(path.c_str(), util::kPrivateFileMode);
    const auto verdict = checks.check(path);
    if (verdict.whole) {
      whole.push_back(path);
      if (!verdict.mended.empty()) log("wrote again the digest file of the backup", path, verdict.mended);
    } else if (!checks.stopped()) {
      if (auto moved = set_aside(path)) {
        broken.push_back(*moved);
        checks.set_aside(*moved);
        log("set aside the backup", path, verdict.why);
      }
    }
  };
  bool due = false;
  Result<void> copied;
  const auto answer = [&]() -> Result<std::optional<fs::path>> {
    checks.save();
    if (!copied) return fail(skipped(copied.error(), data_dir, day));
    return due ? std::optional<fs::path>(target) : std::optional<fs::path>();
  };
  if (fs::exists(fs::symlink_status(target, ec))) look_at(target);
  // Stopped (the program is closing), the pass ends where it is: nothing it
  // has not finished reading is judged.
  if (checks.stopped()) return answer();
  if ((due = whole.empty())) {
    // Made again, whatever is left under today's name; a journal left there
    // would be played back into the new copy.
    fs::remove(target, ec);
    remove_file(target.native() + "-journal");
    // Nothing recorded of what stood there may judge the new copy, whatever
    // stops this start before its record is written.
    remove_file(digest_file(target));
    checks.save();
    copied = store.backup(target);
    if (copied) {
      checks.found_whole(target);
      whole.push_back(target);
    }
  }

  fs::directory_iterator it(folder, ec);
  for (fs::directory_iterator end; !ec && it != end && !checks.stopped(); it.increment(ec)) {
    if (is_broken_copy(it->path())) broken.push_back(it->path());
    else if (is_backup_file(it->path()) && it->path() != target) look_at(it->path());
  }
  if (checks.stopped()) return answer();
  if (ec) {
    if (!copied) return answer();  // the copy's own failure, said
    checks.save();
    return fail(CoreError::io(IoError::from(ec)));
  }
  std::sort(whole.begin(), whole.end());
  std::sort(broken.begin(), broken.end());
  broken.erase(std::unique(broken.begin(), broken.end()), broken.end());
  if (due && copied) {
    while (whole.size() > kBackupsKept) {
      std::error_code ignored;
      fs::remove(whole.front(), ignored);
      remove_file(digest_file(whole.front()));
      whole.erase(whole.begin());
    }
  }
  // A broken copy stays a week after it was set aside, so that what it
  // holds can still be looked at, and then until it is older than the
  // oldest whole copy kept: a whole copy of its day would have gone by then.
  for (const auto& path : broken) {
    const std::string name = path.filename().native();
    if (!checks.aside_long_enough(path)) continue;
    if (whole.empty() || name.substr(0, name.size() - kBrokenSuffix.size()) >= whole.front().filename().native())
      continue;
    remove_file(path);
    remove_file(path.native() + "-journal");
  }
  return answer();
}

}  // namespace

Result<std::optional<fs::path>> Projects::backup_database(const std::function<bool()>& stopping) {
  return at_lowest_priority([&] { return make_backup(store_, data_dir_, stopping); });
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

namespace {

// How the copy at `copy` puts the store of `data_dir` back.
std::string put_back_text(const fs::path& copy, const fs::path& data_dir) {
  return fmt::format("{}: to put it back, close Quorvane, copy that file over {}, delete zelvador.db-wal and "
                     "zelvador.db-shm beside it if they are there, then start Quorvane again.",
                     util::path_utf8(copy), util::path_utf8(data_dir / "zelvador.db"));
}

// Whether the copy at `path` holds a project: read as it stands.
bool holds_projects(const fs::path& path) {
  const auto any = Store::number_in_copy(path, "SELECT EXISTS (SELECT 1 FROM projects)");
  return any && any->value_or(0) != 0;
}

}  // namespace

CoreError with_way_back(CoreError error, const fs::path& data_dir) {
  // A full disk or a held lock is not mended by a copy.
  if (!Store::unreadable(error)) return error;
  const fs::path folder = data_dir / "backups";
  const auto copy = newest_whole_copy(folder);
  DbError db = error.db_error();
  db.message += copy ? ". The newest whole backup of it is " + put_back_text(*copy, data_dir)
                     : fmt::format(". No whole backup of it is kept in {}.", util::path_utf8(folder));
  return CoreError::db(std::move(db));
}

std::optional<CoreError> lost_store(const fs::path& data_dir) {
  const fs::path store = data_dir / "zelvador.db";
  struct stat st {};
  const bool missing = ::stat(store.c_str(), &st) != 0 && errno == ENOENT;
  if (!missing && !(S_ISREG(st.st_mode) && st.st_size == 0)) return std::nullopt;
  // A store emptied by deleting its projects is still there: only a file
  // gone or cut to nothing beside copies of projects is no first run.
  const fs::path folder = data_dir / "backups";
  const auto copy = newest_whole_copy(folder, holds_projects);
  if (!copy) return std::nullopt;
  return CoreError::db(DbError{
      SQLITE_CANTOPEN,
      fmt::format("the data folder's database {} {}, while kept backups hold projects. The newest whole backup of it "
                  "that holds projects is {} To start with no data instead, move the folder {} elsewhere first.",
                  util::path_utf8(store), missing ? "is missing" : "has zero bytes", put_back_text(*copy, data_dir),
                  util::path_utf8(folder))});
}

Result<void> mark_delete_all_data(const fs::path& folder) {
  const std::string stamp = util::now_rfc3339();
  std::ofstream out(folder / ".delete-all-data", std::ios::binary | std::ios::trunc);
  if (!out || !out.write(stamp.data(), static_cast<std::streamsize>(stamp.size())) || !out.flush())
    return fail(CoreError::io(IoError::from_errno(errno)));
  return {};
}

}  // namespace zelvador::projects
