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
#include <map>
#include <set>
#include <tuple>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "codec/codec.hpp"
#include "platform/platform.hpp"
#include "projects/backup_checks.hpp"
#include "projects/projects.hpp"
#include "projects/registration.hpp"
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

namespace {

// Appends the whole line `line` to the event log of `data_dir`.
bool append_whole_line(const std::filesystem::path& data_dir, std::string_view line) {
  const auto path = data_dir / kEventLogName;
  // One rotation at a time, so two lines at the limit do not push out both logs.
  static std::mutex rotating;
  std::lock_guard lock(rotating);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, util::kPrivateFileMode);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::size_t>(st.st_size) + line.size() > kEventLogLimit) {
    ::close(fd);
    if (::rename(path.c_str(), (data_dir / kOlderEventLogName).c_str()) != 0) return false;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, util::kPrivateFileMode);
    if (fd < 0) return false;
  }
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

std::string event_line(std::string_view text) {
  std::string line = util::now_rfc3339();
  line += ' ';
  line += text;
  line += '\n';
  return line;
}

}  // namespace

bool append_event_line(const std::filesystem::path& data_dir, std::string_view text) {
  return append_whole_line(data_dir, event_line(text));
}

void append_event_line_or_keep(Store& store, const std::filesystem::path& data_dir, std::string_view text) {
  const std::string line = event_line(text);
  if (append_whole_line(data_dir, line)) return;
  auto kept = read_string_list_setting(store, kUnsaidEventsKey);
  kept.push_back(line);
  if (kept.size() > kStringListLimit) kept.erase(kept.begin(), kept.end() - kStringListLimit);
  (void)store.put_setting(kUnsaidEventsKey, string_list_json(kept));
}

void say_unsaid_events(Store& store, const std::filesystem::path& data_dir) {
  auto kept = read_string_list_setting(store, kUnsaidEventsKey);
  if (kept.empty()) return;
  std::size_t said = 0;
  while (said < kept.size() && append_whole_line(data_dir, kept[said])) ++said;
  if (said == 0) return;
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(said));
  (void)store.put_setting(kUnsaidEventsKey, string_list_json(kept));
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

Projects::~Projects() {
  if (keeps_store_records_) record_close(store_, data_dir_);
}

void Projects::log_event(std::string_view text) { (void)append_event_line(data_dir_, util::escape_control(text)); }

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
  // The listing looks at every registered folder's manifest: each that now
  // names another project is said, and its folder is not looked at again.
  auto listed = list_recent();
  if (!listed) return fail(listed.error());
  std::set<std::string, std::less<>> known;
  std::set<fs::path> handled;
  for (const auto& p : *listed) {
    known.insert(p.id);
    if (p.folder_state == FolderState::Present) handled.insert(fs::path(p.root_path));
    if (p.other_manifest) log_event(detail::another_project_text(p.root_path, p.other_manifest->name, p.name));
  }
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

  std::set<std::string, std::less<>> recovered_ids;
  std::vector<std::string> recovered;
  for (const auto& candidate : candidates) {
    // Held once: what is registered is the folder whose manifest was read,
    // at the path it was found by, while that path still opens to it.
    auto held = HeldRoot::open(candidate, true);
    if (!held) continue;
    auto root = detail::reopened_as(*held, candidate);
    if (!root || !handled.insert(*root).second) continue;
    auto manifest = read_own_manifest(*held);
    if (!manifest && manifest.error().kind() == ErrorKind::Permission) log_event(manifest.error().message());
    if (!manifest || !*manifest) continue;
    if (!held->ours()) {
      log_event(fmt::format("{} belongs to another user: Quorvane registers no project there", util::path_utf8(*root)));
      continue;
    }
    const std::string& id = (*manifest)->id;
    if (known.contains(id) || forgotten.contains(id) || recovered_ids.contains(id)) continue;
    // Never over a project registered at the folder: the user decides when
    // they open it.
    const CheckedFolder folder{std::move(*held), *root};
    if (auto registered = register_project(folder, **manifest); !registered) {
      if (registered.error().kind() == ErrorKind::Conflict) log_event(registered.error().message());
      continue;
    }
    log_event(fmt::format("recovered project {} \"{}\" from {}", id, (*manifest)->name, util::path_utf8(*root)));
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

// A copy that could not be made, said in the event log with its day (kept
// for the log until it takes it, when a disk with no free entries refuses
// the log too); a full disk is named by the data folder.
CoreError skipped(Store& store, CoreError error, const fs::path& data_dir, std::string_view day) {
  error = util::name_full_disk(std::move(error), "the data folder", data_dir);
  append_event_line_or_keep(store, data_dir,
                            util::escape_control(fmt::format("skipped the backup of {}: {}", day, error.message())));
  return error;
}

// Whether the copy at `path` holds a project or a memory; one that cannot
// be told holds them.
bool holds_projects_or_memories(const fs::path& path) {
  const auto any = Store::number_in_copy(
      path, "SELECT EXISTS (SELECT 1 FROM projects) OR EXISTS (SELECT 1 FROM memories)");
  return !any || any->value_or(1) != 0;
}

// The whole copies (oldest first) the prune removes once the day's copy is
// made: the copies of the store open now (and those of no store's id,
// which an older build made) past its newest seven. A copy of another
// store never pushes one of them out: one that holds projects or memories
// stays until the user removes it, and any other only while it is among
// the newest seven of all.
std::vector<fs::path> copies_past_the_kept(const std::vector<fs::path>& whole, const BackupChecks& checks,
                                           const std::optional<Store::Identity>& made_from) {
  std::vector<fs::path> past;
  std::size_t own_kept = 0;
  for (std::size_t i = whole.size(); i-- > 0;) {
    const auto of = checks.store_of(whole[i].filename().native());
    const bool own = !made_from || !of || of->id == made_from->id;
    const bool newest_of_all = whole.size() - i <= kBackupsKept;
    // The newest copy of another line of the store stays until the user chooses.
    if (checks.kept_as_line(whole[i].filename().native())) continue;
    if (own ? own_kept++ < kBackupsKept : newest_of_all || holds_projects_or_memories(whole[i])) continue;
    past.push_back(whole[i]);
  }
  std::reverse(past.begin(), past.end());
  return past;
}

Result<std::optional<fs::path>> make_backup(Store& store, const fs::path& data_dir,
                                             const std::function<bool()>& stopping) {
  const fs::path folder = data_dir / "backups";
  const std::string day = util::now_rfc3339().substr(0, 10);
  // What an earlier pass could not say goes to the log first, once it takes it.
  say_unsaid_events(store, data_dir);
  std::error_code ec;
  if (auto made = util::create_private_dir(folder); !made)
    return fail(skipped(store, CoreError::io(made.error()), data_dir, day));
  remove_unfinished_copies(folder);
  remove_orphans(folder);
  const fs::path target = folder / fmt::format("zelvador-{}.db", day);

  // A copy counts only when it can be restored: checked in full once, then
  // whole while its bytes stay those that check read. Today's comes first,
  // so that its copy is made before the others are read again.
  BackupChecks checks(folder, stopping, pruned_once_made(folder, target));
  // The copies are made from the store open now, whose generation this start began.
  const auto open_store = store.identity();
  const std::optional<Store::Identity> made_from = open_store ? *open_store : std::nullopt;
  if (made_from) {
    const auto marks = store.lineage();
    checks.set_store(*made_from, marks && !marks->empty() ? std::optional<std::string>(marks->back()) : std::nullopt);
  }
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
    if (!copied) return fail(skipped(store, copied.error(), data_dir, day));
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
    auto digest = store.backup(target);
    if (!digest) copied = fail(digest.error());
    if (copied) {
      checks.found_whole(target, *digest);
      whole.push_back(target);
      // What the store held then: a store found later holding less than
      // that is said.
      if (const auto held = summary_of(target, Store::Reading::AsItStands, made_from ? made_from->generation : 0))
        checks.set_held(*held);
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
    for (const auto& path : copies_past_the_kept(whole, checks, made_from)) {
      std::error_code ignored;
      fs::remove(path, ignored);
      remove_file(digest_file(path));
      whole.erase(std::find(whole.begin(), whole.end(), path));
    }
    const auto of = checks.store_of(target.filename().native());
    if (made_from && of && of->id != made_from->id)
      log("made the backup", target,
          fmt::format("it holds another store than the one Quorvane has open ({} was replaced while Quorvane ran), so "
                      "it is kept apart from the newest seven of your backups, and while it holds projects or "
                      "memories it stays until you remove it",
                      util::path_utf8(data_dir / "zelvador.db")));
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

// How the copy at `copy` (shown as `shown`) puts the store of `data_dir` back.
std::string put_back_text(const fs::path& copy, const fs::path& data_dir, std::string_view shown = {}) {
  return fmt::format("{}: to put it back, close Quorvane, copy that file over {}, delete zelvador.db-wal and "
                     "zelvador.db-shm beside it if they are there, then start Quorvane again.",
                     shown.empty() ? util::path_utf8(copy) : std::string(shown), util::path_utf8(data_dir / "zelvador.db"));
}

// Whether the copy at `path` holds a project: read as it stands.
bool holds_projects(const fs::path& path) {
  const auto any = Store::number_in_copy(path, "SELECT EXISTS (SELECT 1 FROM projects)");
  return any && any->value_or(0) != 0;
}

// The projects and the memories the database file at `path` holds, by id
// with the name the user knows each by, read as `reading` says; a table it
// lacks holds none.
struct Held {
  std::map<std::string, std::string> projects, memories;
  bool empty() const { return projects.empty() && memories.empty(); }
};
Held held_in(const fs::path& path, Store::Reading reading = Store::Reading::AsItStands) {
  Held held;
  for (auto [sql, into] :
       {std::pair{"SELECT json_array(id, name) FROM projects", &held.projects},
        std::pair{"SELECT json_array(id, coalesce(json_extract(data, '$.title'), '')) FROM memories", &held.memories}})
    if (auto rows = Store::texts_in_copy(path, sql, reading))
      for (const auto& row : *rows)
        if (auto pair = codec::read_json<std::vector<std::string>>(row); pair && pair->size() == 2)
          into->emplace((*pair)[0], (*pair)[1]);
  return held;
}

// What `of` holds that `in` does not.
Held lacking(const Held& of, const Held& in) {
  Held out;
  for (auto [from, to, have] : {std::tuple{&of.projects, &out.projects, &in.projects},
                                std::tuple{&of.memories, &out.memories, &in.memories}})
    for (const auto& [id, name] : *from)
      if (!have->contains(id)) to->emplace(id, name);
  return out;
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}
std::string what_is_held(const Held& held) {
  return counted(held.projects.size(), "project", "projects") + " and " +
         counted(held.memories.size(), "memory", "memories");
}

// The rows of `held` as a sentence names them: how many, and the first few
// by their names ("1 project, "Castle", and 2 memories, "a", "b"").
std::string rows_named(const Held& held) {
  constexpr std::size_t kNamed = 5;
  std::vector<std::string> parts;
  for (auto [rows, one, many] : {std::tuple{&held.projects, "project", "projects"},
                                 std::tuple{&held.memories, "memory", "memories"}}) {
    if (rows->empty()) continue;
    std::string part = counted(rows->size(), one, many);
    std::size_t n = 0;
    for (const auto& [id, name] : *rows) {
      if (n++ == kNamed) {
        part += ", …";
        break;
      }
      part += fmt::format(", \"{}\"", name);
    }
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return "nothing";
  return parts.size() == 1 ? parts[0] : parts[0] + ", and " + parts[1];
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

namespace {

// What the last session held that the store found does not, when the
// store has begun no generation since what the record says it held: a
// store put back from a copy, or older. Empty when it holds all that.
std::string less_than_last_held(const fs::path& store, const KeptCopies& kept, std::uint64_t generation,
                                const fs::path& folder) {
  if (!kept.held || generation > kept.held->generation) return {};
  const HeldSummary& last = *kept.held;
  const auto now = summary_of(store, Store::Reading::WithItsOwnLog, generation);
  if (!now) return {};
  const Held in_store = held_in(store, Store::Reading::WithItsOwnLog);
  const bool lacks_project = last.newest_project && !in_store.projects.contains(*last.newest_project);
  const bool lacks_memory = last.newest_memory && !in_store.memories.contains(*last.newest_memory);
  if (!lacks_project && !lacks_memory && now->projects >= last.projects && now->memories >= last.memories) return {};
  std::vector<std::string> without;
  if (lacks_project) without.push_back(fmt::format("the project \"{}\"", last.newest_project_name.value_or("")));
  if (lacks_memory) without.push_back(fmt::format("the memory \"{}\"", last.newest_memory_title.value_or("")));
  std::string newest;
  if (last.newest_project_name) newest += fmt::format(", the newest project \"{}\"", *last.newest_project_name);
  if (last.newest_memory_title) newest += fmt::format(", the newest memory \"{}\"", *last.newest_memory_title);
  return fmt::format(
      "the data folder's database {} holds less than Quorvane's last session left in it, as a store put back from an "
      "older backup does: that session ended with {} and {}{}; it holds {} and {}{}. Quorvane took it as it is and "
      "took nothing away: what it lacks may still be in a newer backup in {} or in a copy of your own.",
      util::path_utf8(store), counted(last.projects, "project", "projects"),
      counted(last.memories, "memory", "memories"), newest, counted(now->projects, "project", "projects"),
      counted(now->memories, "memory", "memories"),
      without.empty() ? std::string() : ", without " + (without.size() == 1 ? without[0] : without[0] + " or " + without[1]),
      util::path_utf8(folder));
}

}  // namespace

FoundStore judge_found_store(const fs::path& data_dir) {
  const fs::path store = data_dir / "zelvador.db";
  const fs::path folder = data_dir / "backups";
  FoundStore judged;
  struct stat st {};
  // No store, or one that does not read: a first run, or a store whose
  // opening says how to put it back.
  if (::stat(store.c_str(), &st) != 0 || st.st_size == 0) return judged;
  // The store as the engine will open it: its own last session counts.
  constexpr auto kWithLog = Store::Reading::WithItsOwnLog;
  const auto found = Store::identity_in_copy(store, kWithLog);
  if (!found) return judged;
  const KeptCopies kept = kept_copies(folder);
  // No copy tells of a store: the first start of a store that has no id
  // yet, beside copies made before there were ids, takes it as it is.
  if (!kept.store_id) return judged;
  const bool same = *found && (*found)->id == *kept.store_id;
  judged.past = same ? kept.generation : 0;
  const auto of_known = [&](const fs::path& path) {
    const auto it = std::find_if(kept.copies.begin(), kept.copies.end(),
                                 [&](const KeptCopies::Copy& c) { return c.path == path; });
    return it != kept.copies.end() && it->identity && it->identity->id == *kept.store_id;
  };
  // A store that went on from the generation the copies last saw open is
  // the one they were made from, whatever it deleted since; without that
  // mark (an older build's record), its count of starts tells.
  if (same) {
    bool went_on = (*found)->generation >= kept.generation;
    if (kept.mark) {
      const auto marks = Store::lineage_in_copy(store, kWithLog);
      went_on = marks && std::find(marks->begin(), marks->end(), *kept.mark) != marks->end();
    }
    if (went_on) {
      judged.notice = judged.said = less_than_last_held(store, kept, (*found)->generation, folder);
      return judged;
    }
  }
  const auto newest = newest_whole_copy(folder, of_known);
  const Held in_store = held_in(store, kWithLog);
  const Held in_newest = newest ? held_in(*newest) : Held{};
  const std::string shown = util::path_utf8(store);
  if (!newest || in_newest.empty()) {
    // Nothing of the known store's copies would be lost: taken, and said.
    judged.said = fmt::format("took the data folder's database {}, which is {} the store the backups in {} were made "
                              "from, as it is: {}",
                              shown, same ? "an older state of" : "not", util::path_utf8(folder),
                              newest ? "the newest of them holds no projects or memories" : "none of them is whole");
    return judged;
  }
  const Held lacks = lacking(in_newest, in_store);
  // The same store holding all the newest copy holds (and maybe more):
  // whatever its count of starts says, nothing is lost in taking it.
  if (same && lacks.empty()) {
    judged.notice = judged.said = less_than_last_held(store, kept, (*found)->generation, folder);
    return judged;
  }
  // What the store holds that no kept copy of its id holds: its own line.
  Held seen;
  std::size_t holding_more = 0;
  for (const auto& copy : kept.copies) {
    const Held in_copy = held_in(copy.path);
    if (!lacking(in_copy, in_store).empty()) ++holding_more;
    if (!copy.identity || copy.identity->id != *kept.store_id) continue;
    seen.projects.insert(in_copy.projects.begin(), in_copy.projects.end());
    seen.memories.insert(in_copy.memories.begin(), in_copy.memories.end());
  }
  const Held own = lacking(in_store, seen);
  const std::string copy_shown = fmt::format("{} ({})", util::path_utf8(*newest), what_is_held(in_newest));
  if (same && !own.empty()) {
    // Two lines of one store, each with rows the other lacks: neither is
    // older. The store found is taken, and the newest copy of the other
    // line is kept until the user chooses.
    judged.other_line = *newest;
    judged.notice = judged.said = fmt::format(
        "the data folder's database {} and your backups in {} are two lines of one store, each holding what the "
        "other does not: the store holds {} that no backup holds, and lacks {} that the newest backup, {}, holds. "
        "Quorvane took the store as it is, and keeps {} until you remove it. To go on with that backup's line "
        "instead, close Quorvane, copy that file over {}, delete zelvador.db-wal and zelvador.db-shm beside it if they "
        "are there, then start Quorvane again.",
        shown, util::path_utf8(folder), rows_named(own), rows_named(lacks), copy_shown, util::path_utf8(*newest),
        shown);
    return judged;
  }
  judged.refused = CoreError::db(DbError{
      SQLITE_CANTOPEN,
      fmt::format("the data folder's database {} is {} the store your backups were made from: it holds {}, and lacks "
                  "{} that the newest backup holds; {} of your backups {} projects or memories it does not, and every "
                  "backup is kept as it is until you choose. The newest backup of yours is {} To keep {} as it is "
                  "instead, move the folder {} elsewhere first.",
                  shown, same ? "an older state of" : "not", what_is_held(in_store), rows_named(lacks), holding_more,
                  holding_more == 1 ? "holds" : "hold", put_back_text(*newest, data_dir, copy_shown), shown,
                  util::path_utf8(folder))});
  return judged;
}

void keep_found_store_records(const fs::path& data_dir, const FoundStore& judged) {
  if (judged.other_line) keep_as_line(data_dir / "backups", judged.other_line->filename().native());
}

void record_close(Store& store, const fs::path& data_dir) {
  const auto identity = store.identity();
  if (!identity || !*identity) return;
  const auto held = summary_of(data_dir / "zelvador.db", Store::Reading::WithItsOwnLog, (*identity)->generation);
  if (held) record_held(data_dir / "backups", *held);
}

Result<void> mark_delete_all_data(const fs::path& folder) {
  const std::string stamp = util::now_rfc3339();
  std::ofstream out(folder / ".delete-all-data", std::ios::binary | std::ios::trunc);
  if (!out || !out.write(stamp.data(), static_cast<std::streamsize>(stamp.size())) || !out.flush())
    return fail(CoreError::io(IoError::from_errno(errno)));
  return {};
}

}  // namespace zelvador::projects
