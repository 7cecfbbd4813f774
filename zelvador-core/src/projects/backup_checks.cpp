#include "projects/backup_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "sha256.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::projects {

constexpr auto codec_record(codec::Of<BackupChecks::Stamp>) {
  using namespace codec;
  using R = BackupChecks::Stamp;
  return record<R>("BackupStamp", required<&R::size>("size"), required<&R::modified_ns>("modifiedNs"),
                   required<&R::inode>("inode"), optional<&R::digest>("digest"), optional<&R::read_in>("readIn"),
                   optional<&R::store_id>("storeId").skip_if_none(), optional<&R::generation>("generation").skip_if_none());
}

constexpr auto codec_record(codec::Of<HeldSummary>) {
  using namespace codec;
  using R = HeldSummary;
  return record<R>("HeldSummary", defaulted<&R::generation>("generation"), defaulted<&R::projects>("projects"),
                   defaulted<&R::memories>("memories"), optional<&R::newest_project>("newestProject").skip_if_none(),
                   optional<&R::newest_project_name>("newestProjectName").skip_if_none(),
                   optional<&R::newest_memory>("newestMemory").skip_if_none(),
                   optional<&R::newest_memory_title>("newestMemoryTitle").skip_if_none());
}

// The store the copies of a folder are made from, as its record keeps it.
struct RecordedStore {
  std::string id;
  std::uint64_t generation = 0;
  std::optional<std::string> mark;
  std::optional<HeldSummary> held;
  bool operator==(const RecordedStore&) const = default;
};
constexpr auto codec_record(codec::Of<RecordedStore>) {
  using namespace codec;
  using R = RecordedStore;
  return record<R>("BackupStore", required<&R::id>("id"), required<&R::generation>("generation"),
                   optional<&R::mark>("mark").skip_if_none(), optional<&R::held>("held").skip_if_none());
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordName = "checked.json";
constexpr std::string_view kDigestSuffix = ".sha256";
// A record of a week's copies is a few hundred bytes; anything far larger
// is not ours to read.
constexpr off_t kMaxRecordBytes = 64 * 1024;
// A digest file holds one line of about a hundred bytes.
constexpr std::size_t kMaxDigestFileBytes = 4096;
// The piece of a copy read at once while its digest is taken.
constexpr std::size_t kDigestPiece = 1 << 20;

std::atomic<std::uint64_t> copy_bytes_read{0};

struct Record {
  std::map<std::string, BackupChecks::Stamp> copies;
  // Each broken copy's name, and the UTC day (YYYY-MM-DD) it was set aside.
  std::map<std::string, std::string> set_aside;
  // The store the copies are made from, as the last pass found it open.
  std::optional<RecordedStore> store;
  // Copies kept as the newest of another line of the store, by name.
  std::vector<std::string> lines;
};
constexpr auto codec_record(codec::Of<Record>) {
  using namespace codec;
  return record<Record>("BackupChecks", required<&Record::copies>("copies"),
                        defaulted<&Record::set_aside>("setAside").skip_if_empty(),
                        optional<&Record::store>("store").skip_if_none(),
                        defaulted<&Record::lines>("lines").skip_if_empty());
}

std::optional<Store::Identity> identity_of(const BackupChecks::Stamp& stamp) {
  if (!stamp.store_id) return std::nullopt;
  return Store::Identity{*stamp.store_id, stamp.generation.value_or(0)};
}

// Records in `stamp` the identity of the store its copy holds.
void with_identity(BackupChecks::Stamp& stamp, const std::optional<Store::Identity>& identity) {
  stamp.store_id = identity ? std::optional<std::string>(identity->id) : std::nullopt;
  stamp.generation = identity ? std::optional<std::uint64_t>(identity->generation) : std::nullopt;
}

// What the digests taken when a copy was made say of its bytes, whose digest
// is `now`: the record's is the truth where it has one, so a digest file
// that parts from it and the bytes is what changed; without it, the digest
// file's.
enum class Vouched { Whole, DigestFileWrong, Broken };
Vouched vouched(const std::optional<std::string>& recorded, const std::optional<std::string>& beside,
                const std::string& now) {
  const bool beside_parts = beside && *beside != now;
  if (recorded) return *recorded != now ? Vouched::Broken : beside_parts ? Vouched::DigestFileWrong : Vouched::Whole;
  return beside_parts ? Vouched::Broken : Vouched::Whole;
}

// Today's UTC day, as the record keeps it.
std::string today() { return util::now_rfc3339().substr(0, 10); }

// The number of the day of a "YYYY-MM-DD" text (days since 1970-01-01);
// false for anything else.
bool day_number(std::string_view text, std::int64_t& number) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p)
    for (std::size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      parts[p] = parts[p] * 10 + (text[i] - '0');
    }
  const std::chrono::year_month_day ymd{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                                        std::chrono::day{static_cast<unsigned>(parts[2])}};
  if (!ymd.ok()) return false;
  number = std::chrono::sys_days(ymd).time_since_epoch().count();
  return true;
}

BackupChecks::Stamp stamp_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<std::uint64_t>(st.st_ino), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// The file at `path` as it stands; none for anything but a regular file.
std::optional<BackupChecks::Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_from(st);
}

// A regular file opened to be read, never through a link, and its stamp.
struct OpenFile {
  int fd = -1;
  BackupChecks::Stamp stamp;
  explicit OpenFile(const fs::path& path) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) stamp = stamp_from(st);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }

  // The SHA-256 of every byte of the file; none when a read fails or
  // `stopping` says so.
  std::optional<std::string> digest(const std::function<bool()>& stopping) const {
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    util::Sha256 sha;
    std::string piece(kDigestPiece, '\0');
    for (off_t at = 0;;) {
      if (stopping && stopping()) return std::nullopt;
      const ssize_t n = ::pread(fd, piece.data(), piece.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      copy_bytes_read.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
      sha.add(std::string_view(piece.data(), static_cast<std::size_t>(n)));
      at += n;
    }
    return sha.hex();
  }
};

// The line of a digest file, as `sha256sum` writes and checks it.
std::string digest_line(std::string_view digest, std::string_view name) {
  return fmt::format("{}  {}\n", digest, name);
}

bool is_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The digest kept beside the copy named `name`. A line of another copy's
// name gives a digest no bytes have, since that copy's bytes were put here;
// no file, or one that does not read as a digest line (damaged, cut short,
// not a plain file), gives none, and the copy is judged without it.
std::optional<std::string> digest_beside(const fs::path& copy, const std::string& name) {
  const OpenFile opened(digest_file(copy));
  if (opened.fd < 0) return std::nullopt;
  std::string text(kMaxDigestFileBytes + 1, '\0');
  ssize_t n = -1;
  do n = ::pread(opened.fd, text.data(), text.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  const std::string_view digest = std::string_view(text).substr(0, 64);
  if (!is_digest(digest)) return std::nullopt;
  if (text == digest_line(digest, name)) return std::string(digest);
  const std::string_view named = std::string_view(text).substr(64);
  const bool a_line = named.size() > 3 && named.starts_with("  ") && named.ends_with('\n') &&
                      named.find('\n') == named.size() - 1;
  return a_line ? std::optional<std::string>(std::string()) : std::nullopt;
}

bool put_digest_beside(const fs::path& copy, const std::string& name, const std::string& digest) {
  return util::write_file_atomic(digest_file(copy), digest_line(digest, name), util::kPrivateFileMode).has_value();
}

Record read_record(const fs::path& file) {
  const auto stamp = stamp_of(file);
  if (!stamp || stamp->size > static_cast<std::uint64_t>(kMaxRecordBytes)) return {};
  auto text = util::read_file(file);
  if (!text) return {};
  auto record = codec::read_json<Record>(*text);
  if (!record) return {};
  // Only names of the folder's own files are looked up.
  const auto not_plain = [](const auto& entry) {
    const std::string& name = entry.first;
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
  };
  std::erase_if(record->copies, not_plain);
  std::erase_if(record->set_aside, not_plain);
  std::erase_if(record->lines, [](const std::string& name) { return !is_backup_file(fs::path(name)) || name.find('/') != std::string::npos; });
  return std::move(*record);
}

// Writes the record whole; a failure is dropped.
void write_record(const fs::path& file, const Record& record) {
  (void)util::write_file_atomic(file, codec::write_json(record), util::kPrivateFileMode);
}

}  // namespace

fs::path digest_file(const fs::path& copy) { return copy.native() + std::string(kDigestSuffix); }

bool is_backup_file(const fs::path& p) {
  const std::string name = p.filename().native();
  return util::lossy_utf8(name) == name && name.starts_with("zelvador-") && name.ends_with(".db");
}

std::optional<fs::path> newest_whole_copy(const fs::path& folder, const std::function<bool(const fs::path&)>& fits) {
  std::vector<fs::path> copies;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_backup_file(it->path())) copies.push_back(it->path());
  std::sort(copies.rbegin(), copies.rend());
  const auto record = read_record(folder / kRecordName).copies;
  for (const auto& path : copies) {
    const OpenFile copy(path);
    if (copy.fd < 0 || fs::exists(fs::symlink_status(fs::path(path.native() + "-journal"), ec))) continue;
    const std::string name = path.filename().native();
    const auto it = record.find(name);
    const std::optional<std::string> recorded = it != record.end() ? it->second.digest : std::nullopt;
    const auto beside = digest_beside(path, name);
    bool whole = false;
    if (!recorded && !beside) {
      whole = Store::check_copy(path).has_value();
    } else {
      const auto now = copy.digest({});
      whole = now && vouched(recorded, beside, *now) != Vouched::Broken;
    }
    if (whole && (!fits || fits(path))) return path;
  }
  return std::nullopt;
}

KeptCopies kept_copies(const fs::path& folder) {
  KeptCopies kept;
  const Record record = read_record(folder / kRecordName);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_backup_file(it->path())) continue;
    const auto now = stamp_of(it->path());
    if (!now) continue;
    KeptCopies::Copy copy{it->path(), std::nullopt};
    const auto known = record.copies.find(it->path().filename().native());
    if (known != record.copies.end() && known->second.store_id && known->second.same_file(*now)) {
      copy.identity = identity_of(known->second);
    } else if (auto held = Store::identity_in_copy(it->path())) {
      copy.identity = std::move(*held);
    }
    kept.copies.push_back(std::move(copy));
  }
  std::sort(kept.copies.begin(), kept.copies.end(),
            [](const KeptCopies::Copy& a, const KeptCopies::Copy& b) { return a.path > b.path; });
  // The record names the store the last pass found open, whether or not a
  // copy of it was made yet (a store begun anew beside copies of nothing).
  if (record.store) {
    kept.store_id = record.store->id;
    kept.generation = record.store->generation;
    kept.mark = record.store->mark;
    kept.held = record.store->held;
  } else {
    for (const auto& c : kept.copies)
      if (c.identity) {
        kept.store_id = c.identity->id;
        break;
      }
  }
  for (const auto& c : kept.copies)
    if (kept.store_id && c.identity && c.identity->id == *kept.store_id)
      kept.generation = std::max(kept.generation, c.identity->generation);
  kept.lines.insert(record.lines.begin(), record.lines.end());
  return kept;
}

void keep_as_line(const fs::path& folder, const std::string& name) {
  Record record = read_record(folder / kRecordName);
  if (std::find(record.lines.begin(), record.lines.end(), name) != record.lines.end()) return;
  record.lines.push_back(name);
  write_record(folder / kRecordName, record);
}

void record_held(const fs::path& folder, const HeldSummary& held) {
  Record record = read_record(folder / kRecordName);
  if (!record.store || record.store->held == held) return;
  record.store->held = held;
  write_record(folder / kRecordName, record);
}

std::optional<HeldSummary> summary_of(const fs::path& path, Store::Reading reading, std::uint64_t generation) {
  // The newest row is the last one written: the greatest row number.
  auto text = Store::texts_in_copy(
      path,
      // A merge patch leaves out what is null: an empty table has no newest row.
      "SELECT json_patch('{}', json_object('projects', (SELECT count(*) FROM projects), 'memories', "
      "(SELECT count(*) FROM memories), "
      "'newestProject', (SELECT id FROM projects ORDER BY rowid DESC LIMIT 1), "
      "'newestProjectName', (SELECT name FROM projects ORDER BY rowid DESC LIMIT 1), "
      "'newestMemory', (SELECT id FROM memories ORDER BY rowid DESC LIMIT 1), "
      "'newestMemoryTitle', (SELECT json_extract(data, '$.title') FROM memories ORDER BY rowid DESC LIMIT 1)))",
      reading);
  if (!text || text->size() != 1) return std::nullopt;
  auto held = codec::read_json<HeldSummary>(text->front());
  if (!held) return std::nullopt;
  held->generation = generation;
  return std::move(*held);
}

std::uint64_t BackupChecks::bytes_read() { return copy_bytes_read.load(std::memory_order_relaxed); }

BackupChecks::BackupChecks(fs::path folder, std::function<bool()> stopping, const std::set<std::string>& pruned)
    : folder_(std::move(folder)), stopping_(std::move(stopping)) {
  Record record = read_record(folder_ / kRecordName);
  if (record.store) {
    read_store_ = store_ = Store::Identity{record.store->id, record.store->generation};
    read_mark_ = mark_ = record.store->mark;
    read_held_ = held_ = record.store->held;
  }
  lines_.insert(record.lines.begin(), record.lines.end());
  read_ = std::move(record.copies);
  read_aside_ = aside_ = std::move(record.set_aside);
  // Each pass reads again the unchanged copy whose bytes were read longest
  // ago (the oldest day first among equals) of those it keeps, so a week's
  // copies are all read within a week of starts, and each before the day
  // the prune removes it.
  std::optional<std::pair<std::uint64_t, std::string>> oldest;
  for (const auto& [name, stamp] : read_) {
    pass_ = std::max(pass_, stamp.read_in.value_or(0) + 1);
    const auto now = stamp_of(folder_ / name);
    if (!stamp.digest || !now || !now->same_file(stamp) || pruned.contains(name)) continue;
    const std::pair<std::uint64_t, std::string> turn{stamp.read_in.value_or(0), name};
    if (!oldest || turn < *oldest) oldest = turn;
  }
  if (oldest) due_ = oldest->second;
}

BackupChecks::Verdict BackupChecks::check(const fs::path& path) {
  const std::string name = path.filename().native();
  looked_at_.insert(name);
  const OpenFile copy(path);
  if (copy.fd < 0) return {false, "it is not a file that can be read"};
  std::error_code ec;
  if (fs::exists(fs::symlink_status(fs::path(path.native() + "-journal"), ec)))
    return {false, "a journal beside it would change it as it is opened"};
  // What was recorded of it when it was made: in this pass, else in the record.
  const Stamp* recorded = nullptr;
  for (const auto* seen : {&found_, &read_})
    if (const auto it = seen->find(name); !recorded && it != seen->end() && it->second.digest) recorded = &it->second;
  const auto beside = digest_beside(path, name);
  // Its turn has not come and nothing tells of a change: it stands.
  const bool unchanged = recorded && recorded->same_file(copy.stamp) && (!beside || beside == recorded->digest);
  if (unchanged && name != due_) {
    if (!beside) put_digest_beside(path, name, *recorded->digest);
    Stamp kept = *recorded;
    // A copy an older build recorded tells its store when asked.
    if (!kept.store_id) {
      auto held = Store::identity_in_copy(path);
      if (held) with_identity(kept, *held);
    }
    found_[name] = std::move(kept);
    return {true, {}};
  }
  if (!recorded && !beside) {
    copy_bytes_read.fetch_add(copy.stamp.size, std::memory_order_relaxed);
    if (auto checked = Store::check_copy(path); !checked)
      return {false, "it does not read as a whole database (" + checked.error().message() + ")"};
  }
  // The stamp read before the bytes: a change made while they are read shows next time.
  Stamp now = copy.stamp;
  now.digest = copy.digest(stopping_);
  if (!now.digest && stopping_ && stopping_()) {
    // Not read through: what the record says of it stands.
    looked_at_.erase(name);
    stopped_ = true;
    return {false, {}};
  }
  if (!now.digest) return {false, "its bytes could not be read through"};
  const Vouched verdict = vouched(recorded ? recorded->digest : std::nullopt, beside, *now.digest);
  if (verdict == Vouched::Broken) return {false, std::string(kDigestMismatch)};
  std::string mended;
  if (!beside || verdict == Vouched::DigestFileWrong) {
    const bool written = put_digest_beside(path, name, *now.digest);
    if (written && verdict == Vouched::DigestFileWrong) mended = kDigestFileMended;
  }
  now.read_in = pass_;
  if (auto held = Store::identity_in_copy(path)) with_identity(now, *held);
  found_[name] = std::move(now);
  return {true, {}, std::move(mended)};
}

void BackupChecks::found_whole(const fs::path& path, const std::string& digest) {
  const std::string name = path.filename().native();
  looked_at_.insert(name);
  const OpenFile copy(path);
  if (copy.fd < 0) return;
  Stamp now = copy.stamp;
  now.digest = digest;
  put_digest_beside(path, name, digest);
  now.read_in = pass_;
  if (auto held = Store::identity_in_copy(path)) with_identity(now, *held);
  found_[name] = std::move(now);
}

void BackupChecks::set_store(const Store::Identity& identity, std::optional<std::string> mark) {
  // What the store held belongs to the store it was read of.
  if (store_ && store_->id != identity.id) held_.reset();
  store_ = identity;
  mark_ = std::move(mark);
}

void BackupChecks::set_held(const HeldSummary& held) { held_ = held; }

std::optional<Store::Identity> BackupChecks::store_of(const std::string& name) const {
  const auto it = found_.find(name);
  return it != found_.end() ? identity_of(it->second) : std::nullopt;
}

void BackupChecks::set_aside(const fs::path& broken) { aside_[broken.filename().native()] = today(); }

bool BackupChecks::aside_long_enough(const fs::path& broken) {
  const std::string name = broken.filename().native();
  const auto it = aside_.find(name);
  std::int64_t day = 0, now = 0;
  if (it == aside_.end() || !day_number(it->second, day) || !day_number(today(), now) || day > now) {
    // A day it cannot tell counts from today: kept the longer, never the shorter.
    aside_[name] = today();
    return false;
  }
  return now - day >= kBrokenKeptDays;
}

void BackupChecks::save() {
  Record record;
  // What this pass did not look at stands too; either while its file is unchanged.
  const auto keep = [&](const std::string& name, const Stamp& stamp) {
    if (const auto now = stamp_of(folder_ / name); now && now->same_file(stamp)) record.copies.emplace(name, stamp);
  };
  for (const auto& [name, stamp] : found_) keep(name, stamp);
  for (const auto& [name, stamp] : read_)
    if (!looked_at_.contains(name)) keep(name, stamp);
  for (const auto& [name, day] : aside_)
    if (stamp_of(folder_ / name)) record.set_aside.emplace(name, day);
  if (store_) record.store = RecordedStore{store_->id, store_->generation, mark_, held_};
  // A line kept stays while its copy is there.
  for (const auto& name : lines_)
    if (stamp_of(folder_ / name)) record.lines.push_back(name);
  if (record.copies == read_ && record.set_aside == read_aside_ && store_ == read_store_ && mark_ == read_mark_ &&
      held_ == read_held_ && record.lines.size() == lines_.size())
    return;
  write_record(folder_ / kRecordName, record);
}

}  // namespace zelvador::projects
