// The record of writes under way beneath project folders, so that a start
// looks for what a killed write left only where a write had begun, and
// removes only what such a write made.
//
// Each process keeps one file, locked while it lives: a line "b {seq}
// {device} {inode} {stem} {folder as hex, or -}" for each folder a write (or
// a batch of them) makes temporaries in, flushed before the first exists,
// and "e {seq}" once it ended. The file is emptied whenever no write is
// under way, and removed when the log goes with none.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

namespace fs = std::filesystem;
using workspace::Fd;

struct WriteLog::State {
  fs::path folder;
  std::mutex mu;
  Fd fd;  // made at the first write
  fs::path file;
  std::uint64_t next = 1;
  std::size_t open = 0;
};

namespace {

std::mutex g_logs_mu;
// The logs alive, the last made last: the one every write keeps.
std::vector<std::shared_ptr<WriteLog::State>> g_logs;

std::shared_ptr<WriteLog::State> current_log() {
  std::lock_guard lock(g_logs_mu);
  return g_logs.empty() ? nullptr : g_logs.back();
}

// A record larger than any run writes is read this far.
constexpr std::size_t kRecordLimit = 64u << 20;

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Opens the process's record: a new file of its own, locked, its name on the disk.
int open_record(WriteLog::State& log) {
  if (auto made = util::create_private_dir(log.folder); !made) return made.error().code.value();
  const fs::path file = log.folder / (util::new_uuid() + ".log");
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno;
  const Fd dir(::open(log.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || dir.get() < 0 || ::fsync(dir.get()) != 0) {
    const int err = errno;
    ::unlink(file.c_str());
    return err;
  }
  log.fd = std::move(fd);
  log.file = file;
  return 0;
}

bool is_stem(std::string_view stem) {
  if (stem.size() != 24 && stem.size() != 36) return false;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned value = 0;
    const auto [end, err] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
    if (err != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
    out[i] = static_cast<char>(value);
  }
  return out;
}

template <class N>
bool number(std::string_view text, N& out) {
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), out);
  return err == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at <= line.size();) {
    const auto space = std::min(line.find(' ', at), line.size());
    out.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

// The begun and unended places of one record's text: only whole lines
// count, and a line that does not read is none of a write's.
std::vector<CutWrite> cut_in(std::string_view text) {
  std::map<std::uint64_t, std::vector<CutWrite>> begun;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    const auto w = words(text.substr(at, end - at));
    at = end + 1;
    std::uint64_t seq = 0;
    if (w.size() == 2 && w[0] == "e" && number(w[1], seq)) {
      begun.erase(seq);
      continue;
    }
    CutWrite cut;
    if (w.size() != 6 || w[0] != "b" || !number(w[1], seq) || !number(w[2], cut.root.device) ||
        !number(w[3], cut.root.inode) || !is_stem(w[4]))
      continue;
    cut.stem = std::string(w[4]);
    if (w[5] != "-") {
      auto folder = from_hex(w[5]);
      if (!folder) continue;
      // Written as the write's normalised folder: anything else names no place of ours.
      auto normal = normalize_rel_path(*folder);
      if (!normal || *normal != *folder) continue;
      cut.folder = std::move(*folder);
    }
    begun[seq].push_back(std::move(cut));
  }
  std::vector<CutWrite> out;
  for (auto& [seq, places] : begun) std::move(places.begin(), places.end(), std::back_inserter(out));
  return out;
}

std::string line_of(std::uint64_t seq, const CutWrite& cut) {
  return fmt::format("b {} {} {} {} {}\n", seq, cut.root.device, cut.root.inode, cut.stem,
                     cut.folder.empty() ? std::string("-") : util::hex(cut.folder));
}

bool last_changed_before(const struct stat& st, std::chrono::system_clock::time_point before) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_ctim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
  return changed < before;
}

// The id of a write temporary's name (".{name}.zelvador-{id}.tmp").
std::string_view temp_id(std::string_view name) {
  constexpr std::size_t kId = 36, kEnd = 4;
  return name.substr(name.size() - kEnd - kId, kId);
}

}  // namespace

WriteLog::WriteLog(fs::path folder) : state_(std::make_shared<State>()) {
  state_->folder = std::move(folder);
  std::lock_guard lock(g_logs_mu);
  g_logs.push_back(state_);
}

WriteLog::~WriteLog() {
  {
    std::lock_guard lock(g_logs_mu);
    std::erase(g_logs, state_);
  }
  std::lock_guard lock(state_->mu);
  // With a write still under way its record stays, for the next start.
  if (state_->fd.get() >= 0 && state_->open == 0) {
    ::unlink(state_->file.c_str());
    state_->fd = Fd();
  }
}

namespace workspace {

LoggedWrite& LoggedWrite::operator=(LoggedWrite&& o) noexcept {
  if (this != &o) {
    end();
    log_ = std::move(o.log_);
    seq_ = o.seq_;
  }
  return *this;
}

void LoggedWrite::end() {
  if (!log_) return;
  const auto log = std::move(log_);
  log_.reset();
  std::lock_guard lock(log->mu);
  if (log->fd.get() < 0) return;
  (void)write_all(log->fd.get(), fmt::format("e {}\n", seq_));
  // Nothing under way: nothing for a start to look for.
  if (--log->open == 0) (void)::ftruncate(log->fd.get(), 0);
}

std::expected<LoggedWrite, int> log_writes(int root, std::span<const std::string> folders, std::string_view stem) {
  auto log = current_log();
  if (!log || folders.empty()) return LoggedWrite();
  struct stat st {};
  if (::fstat(root, &st) != 0) return std::unexpected(errno);
  std::lock_guard lock(log->mu);
  if (log->fd.get() < 0) {
    if (const int err = open_record(*log); err != 0) return std::unexpected(err);
  }
  const std::uint64_t seq = log->next++;
  std::string text;
  for (const auto& folder : folders)
    text += line_of(seq, {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, folder,
                          std::string(stem)});
  if (!write_all(log->fd.get(), text) || ::fdatasync(log->fd.get()) != 0) return std::unexpected(errno ? errno : EIO);
  ++log->open;
  return LoggedWrite(std::move(log), seq);
}

}  // namespace workspace

CutWrites read_cut_writes(const fs::path& folder) {
  CutWrites out;
  // A record cut short while it was written again.
  (void)util::remove_atomic_write_temps(folder);
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->path().extension() == ".log" && fs::is_regular_file(it->symlink_status(kind))) files.push_back(it->path());
  }
  std::ranges::sort(files);
  std::set<CutWrite> seen;
  for (const auto& file : files) {
    const Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Held by a process that still runs: its writes may be under way.
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::string text;
    char buf[65536];
    for (ssize_t n; text.size() < kRecordLimit && (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    for (auto& cut : cut_in(text)) {
      if (seen.insert(cut).second) out.writes.push_back(std::move(cut));
    }
    out.records.push_back(file);
  }
  return out;
}

void settle_cut_writes(const fs::path& folder, const CutWrites& read, std::span<const CutWrite> kept) {
  if (!kept.empty()) {
    std::string text;
    for (const auto& cut : kept) text += line_of(1, cut);
    // Written whole before the records it replaces go: a kill between
    // leaves a place named twice, never none.
    if (!util::write_file_atomic(folder / (util::new_uuid() + ".log"), text, util::kPrivateFileMode)) return;
  }
  for (const auto& file : read.records) ::unlink(file.c_str());
}

std::size_t remove_cut_write_temps(const HeldRoot& root, std::span<const CutWrite> writes,
                                   std::chrono::system_clock::time_point before) {
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> stems;
  for (const auto& cut : writes) {
    if (cut.root == root.identity()) stems[cut.folder].insert(cut.stem);
  }
  const uid_t me = ::geteuid();
  std::size_t removed = 0;
  for (const auto& [folder, of_folder] : stems) {
    Fd dir(folder.empty() ? ::openat(root.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (!folder.empty()) {
      auto opened = workspace::open_beneath(root.fd(), folder, O_RDONLY | O_DIRECTORY);
      if (!opened) continue;
      dir = std::move(*opened);
    }
    if (dir.get() < 0) continue;
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) continue;
    std::vector<std::string> temps;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (!util::is_atomic_write_temp(name)) continue;
      const std::string_view id = temp_id(name);
      if (std::none_of(of_folder.begin(), of_folder.end(), [&](const std::string& s) { return id.starts_with(s); }))
        continue;
      struct stat st {};
      // A link or a folder of that name is none of ours, nor a file another
      // user put in its place, nor one written since this start began.
      if (::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          st.st_uid == me && last_changed_before(st, before))
        temps.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& t : temps) removed += ::unlinkat(dir.get(), t.c_str(), 0) == 0 ? 1 : 0;
  }
  return removed;
}

}  // namespace zelvador
