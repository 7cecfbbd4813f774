/*
 * Supplies the low-level services the rest of the program builds on: UTF-8 repair and display of
 * raw bytes, durable file replacement, ids, time, hashing and a few process limits. Text that may
 * hold invalid bytes is either repaired, shown with escapes or refused, depending on whether the
 * result is for reading or for use as a path. Files are replaced by writing a uniquely named
 * temporary file and renaming it over the target, and the sweep for leftovers recognizes exactly
 * that name pattern. The clock and the id source can be swapped at run time; both sit behind one
 * mutex, which is held while a replacement is called.
 */
#include "util.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <pthread.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "text.hpp"

namespace zelvador::util {

namespace fs = std::filesystem;

namespace {

// Guards g_clock and g_ids. It is not recursive and is held while either function runs, so a
// replacement clock or id source must not call now(), new_uuid() or the setters.
std::mutex g_sources_mutex;
ClockFn g_clock;
IdFn g_ids;
// Whether g_ids is set, read without the lock: a scan draws an id per
// finding on several threads, and most processes never set a source.
std::atomic<bool> g_has_ids{false};
// Counts forks, so that a child draws a block of its own rather than
// repeating its parent's ids, without a getpid per id.
std::atomic<unsigned> g_forks{0};
// The variable exists only for its initializer, which registers the handler at load time. The
// handler runs in the child after a fork, so the parent's count is unchanged and the child's
// differs from what its thread last saw.
[[maybe_unused]] const int g_fork_watch =
    ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });

// Longest prefix of an invalid sequence that a decoder treats as one error.
std::size_t invalid_prefix_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // Length promised by the lead byte. Bytes that can never start a sequence, such as 0x80, 0xC0 or
  // 0xF5, give 1 and are skipped alone.
  std::size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
  std::size_t k = 1;
  // For E2 82 41 the lead promises 3 bytes, 82 continues it and 41 does not, so the result is 2:
  // one replacement character, and the letter A survives.
  while (k < need && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) {
    // Stop where the lead byte's allowed second-byte range is violated.
    if (k == 1) {
      // These ranges exclude overlong forms, surrogates and values above U+10FFFF. ED A0 therefore
      // stops at 1, and the A0 is then treated as an error of its own.
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
          (c == 0xF4 && c1 > 0x8F))
        break;
    }
    ++k;
  }
  return k;
}

// The path's text without the Windows extended-length prefixes.
std::string display_path_bytes(std::string s) {
  // Must come before the shorter prefix, which also matches: \\?\UNC\server\share becomes
  // \\server\share, whereas removing only four characters would leave UNC\server\share.
  if (s.size() > 7 && s.starts_with(R"(\\?\UNC\)")) return R"(\\)" + s.substr(8);
  if (s.starts_with(R"(\\?\)")) return s.substr(4);
  return s;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_lossy_utf8(out, s);
  return out;
}

void append_lossy_utf8(std::string& out, std::string_view s) {
  // Valid bytes are copied a whole run at a time (a character at a time made
  // a streamed answer's decoding spend most of its time appending).
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (const Utf8Char c = decode_utf8(s, i); c.valid) {
      i += c.length;
    } else {
      // Flushes the valid run from kept up to the bad byte, then writes U+FFFD. Afterwards kept
      // moves past the bad bytes, so that they are never copied.
      out.append(s.substr(kept, i - kept));
      out.append("\xEF\xBF\xBD");
      i += invalid_prefix_len(s, i);
      kept = i;
    }
  }
  out.append(s.substr(kept));
}

// Invalid bytes are replaced, so the result may no longer name the same file. Use it for showing
// or matching a name, and the original path for opening.
std::string path_utf8(const fs::path& path) { return lossy_utf8(path.native()); }

// Unlike lossy_utf8, keeps the value of each invalid byte: a lone FF is shown as the four
// characters \xFF, so two different broken names stay distinguishable. Backslashes already in the
// text are left as they are.
std::string bytes_shown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
    } else if (const Utf8Char c = decode_utf8(s, i); c.valid) {
      out.append(s.substr(i, c.length));
      i += c.length;
    } else {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  return out;
}

// Creates a folder that only its owner can enter. Missing parents are created first with ordinary
// permissions; only the last folder is set to 0700.
std::expected<void, IoError> create_private_dir(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from(ec));
  // Made private from the first moment; an older folder is narrowed after.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

// Recognizes names of the form .NAME.zelvador-UUID.tmp, as built by write_file_atomic; the two
// must change together. NAME needs at least one character, and the length check also keeps the
// substr calls below in range.
bool is_atomic_write_temp(std::string_view name) {
  constexpr std::string_view kMark = ".zelvador-", kEnd = ".tmp";
  constexpr std::size_t kUuid = 36;
  if (!name.starts_with('.') || !name.ends_with(kEnd) || name.size() < 1 + 1 + kMark.size() + kUuid + kEnd.size())
    return false;
  const std::string_view id = name.substr(name.size() - kEnd.size() - kUuid, kUuid);
  const std::string_view before = name.substr(0, name.size() - kEnd.size() - kUuid);
  if (!before.ends_with(kMark)) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Only lower-case hex is accepted, which is how new_uuid_to writes its digits; the dash
    // positions are the same there.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Returns how many files were removed. A problem with one entry skips that entry, while a failure
// to open or advance the listing ends the sweep with the count so far. A temporary file still
// being written matches too, so run it when no writer is active in the folder.
std::size_t remove_atomic_write_temps(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // symlink_status: a link of that name is not one of our files.
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    if (!is_atomic_write_temp(path_utf8(it->path().filename()))) continue;
    if (fs::remove(it->path(), entry_ec)) ++removed;
  }
  return removed;
}

// An exhausted quota counts as a full disk, since the remedy for the user is the same.
bool is_full_disk(int err) { return err == ENOSPC || err == EDQUOT; }

bool has_no_free_entries(const fs::path& folder) {
  struct statvfs st {};
  // A file system that counts no entries (f_files 0) has no such limit.
  return ::statvfs(folder.c_str(), &st) == 0 && st.f_files > 0 && st.f_favail == 0;
}

std::string full_disk_text(std::string_view what, const fs::path& folder) {
  return fmt::format("the disk that holds {} {} is full: free some space on it and try again", what,
                     bytes_shown(display_path_bytes(folder.native())));
}

bool is_full_disk(const CoreError& error) {
  // The kind is checked first, so io_error() is only asked of an error that holds one.
  return error.kind() == ErrorKind::Io && is_full_disk(error.io_error().code.value());
}

// Replaces only the message. The error code stays, so is_full_disk still holds for the result;
// other errors pass through unchanged.
CoreError name_full_disk(CoreError error, std::string_view what, const fs::path& folder) {
  if (!is_full_disk(error)) return error;
  IoError io = error.io_error();
  io.message = full_disk_text(what, folder);
  return CoreError::io(std::move(io));
}

// The temporary file lies in the target's own folder because rename cannot cross file systems. The
// fresh id keeps concurrent writers of one target from sharing a temporary file.
std::expected<void, IoError> write_file_atomic(const fs::path& target, std::string_view content, unsigned mode) {
  const std::string name = target.has_filename() ? path_utf8(target.filename()) : std::string();
  return write_file_through(target, target.parent_path() / fmt::format(".{}.zelvador-{}.tmp", name, new_uuid()),
                            content, mode);
}

// Writes tmp in full, flushes it, then renames it over target, so a reader sees either the old
// content or the new. Both paths must be on one file system, and an existing tmp is overwritten.
// The mode applies when tmp is created and is narrowed by the umask.
std::expected<void, IoError> write_file_through(const fs::path& target, const fs::path& tmp, std::string_view content,
                                                unsigned mode) {
  std::error_code ec;
  const fs::path parent = target.parent_path();
  // A full disk is named with the folder that could not be written.
  const auto error_of = [&](int err) {
    IoError e = IoError::from_errno(err);
    if (is_full_disk(err))
      e.message = full_disk_text("the folder", parent.empty() ? fs::path(".") : parent);
    return e;
  };
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(is_full_disk(ec.value()) ? error_of(ec.value()) : IoError::from(ec));
  }
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(error_of(errno));
  // A failed write or flush removes the partial temporary file so that no
  // debris is left in a project folder; the target is untouched either way.
  auto fail_and_clean = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(error_of(err));
  };
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so the loop continues from done; an interrupted call
  // is simply repeated.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_clean(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The flush must precede the rename: otherwise a crash could leave the target's name on a file
  // whose data never reached the disk.
  if (::fsync(fd) != 0) return fail_and_clean(errno);
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Saved before unlink, which may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(error_of(err));
  }
  return {};
}

std::string display_path(const fs::path& path) { return display_path_bytes(path_utf8(path)); }

// Refuses a path that is not UTF-8 instead of repairing it, because a repaired path would name a
// different folder. The variable and kept arguments only fill in the advice in the message.
Result<std::string> path_text(const fs::path& path, std::string_view variable, std::string_view kept) {
  std::string text = display_path_bytes(path.native());
  if (valid_utf8(text)) return text;
  return fail(CoreError::invalid(fmt::format(
      "The path {} is not UTF-8 text, so Quorvane cannot show it or hand it on: set {} to a folder whose path is "
      "UTF-8 text to keep {} there, and start Quorvane again.",
      bytes_shown(text), variable, kept)));
}

Result<std::string> data_folder_text(const fs::path& path) {
  return path_text(path, "APPDATA (or XDG_DATA_HOME)", "Quorvane's data");
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  const std::string_view head = first_chars(text, max_chars);
  if (head.size() == text.size()) return std::string(text);
  // The ellipsis is added after the head, so a shortened text is one character longer than the
  // head itself.
  return std::string(head) + "\xE2\x80\xA6";
}

std::chrono::system_clock::time_point now() {
  std::lock_guard lock(g_sources_mutex);
  return g_clock ? g_clock() : std::chrono::system_clock::now();
}

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long millis = static_cast<long>(ms % 1000);
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1 ms,
  // corrected to -1 s and 999 ms, which prints as 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string now_rfc3339() { return format_rfc3339(now()); }

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    // OpenSSL's generator failing is not recoverable in a meaningful way;
    // fall back to the kernel's source directly.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] auto n = ::read(fd, out.data(), count);
      ::close(fd);
    }
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Iterating as unsigned char matters: a negative char would give a negative index into digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

std::string new_uuid() {
  std::string out;
  new_uuid_to(out);
  return out;
}

void new_uuid_to(std::string& out) {
  if (g_has_ids.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_sources_mutex);
    // Checked again under the lock, since the source may have been removed after the flag was
    // read; a random id is drawn in that case.
    if (g_ids) {
      out = g_ids();
      return;
    }
  }
  // Drawn from a block of random bytes per thread: one call of the
  // generator per 256 ids rather than one per id.
  thread_local std::string pool;
  thread_local std::size_t used = 0;
  thread_local unsigned forks = 0;
  const unsigned now_forks = g_forks.load(std::memory_order_relaxed);
  // Both are 0 on a thread's first call, so the first block is drawn here too. After a fork the
  // child drops the block it inherited.
  if (used == pool.size() || forks != now_forks) {
    pool = random_bytes(16 * 256);
    used = 0;
    forks = now_forks;
  }
  unsigned char b[16];
  std::memcpy(b, pool.data() + used, 16);
  used += 16;
  // Sets the version digit to 4, and the next line sets the variant bits, so the first digit of
  // the fourth group is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  out.assign(36, '-');
  for (std::size_t i = 0, at = 0; i < 16; ++i) {
    // The string starts out as all dashes, so skipping a position leaves one in place: at bytes 4,
    // 6, 8 and 10 these are positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
    out[at++] = digits[b[i] >> 4];
    out[at++] = digits[b[i] & 0xF];
  }
}

// Returns the previous clock so that the caller can restore it; an empty function brings back the
// system clock.
ClockFn set_clock(ClockFn clock) {
  std::lock_guard lock(g_sources_mutex);
  return std::exchange(g_clock, std::move(clock));
}

IdFn set_id_source(IdFn ids) {
  std::lock_guard lock(g_sources_mutex);
  g_has_ids.store(static_cast<bool>(ids), std::memory_order_release);
  return std::exchange(g_ids, std::move(ids));
}

std::string sha256_hex(std::string_view content) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), md, &len, EVP_sha256(), nullptr);
  return hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string hmac_sha256_hex(std::string_view key, std::string_view content) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(content.data()),
       content.size(), md, &len);
  return hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::expected<std::string, IoError> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno. Bytes already read are discarded with the
      // error.
      const int err = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Accepts a name only if it stays a single path component. Backslash and colon are refused on
// every platform, so "a\b" and "C:x" fail as well.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Bytes outside A to Z are untouched, so UTF-8 text stays valid and the locale plays no part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<std::filesystem::path> user_home() {
  // A variable that is set but empty counts as missing, and the next one is tried.
  for (const char* name : {"USERPROFILE", "HOME"})
    if (const char* v = std::getenv(name); v && *v) return std::filesystem::path(v);
  return std::nullopt;
}

// Makes text fit on one line with control characters visible. Backslashes are doubled so that a
// literal \n in the input stays distinct from an escaped line break.
std::string escape_control(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto code = [&out](unsigned v) { out += fmt::format("\\u{:04x}", v); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0u;
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7f) code(c);
    else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {  // C1, U+0080 to U+009F
      code(next);
      ++i;
    } else if (c == 0xe2 && next == 0x80 && i + 2 < s.size() && (s[i + 2] == '\xa8' || s[i + 2] == '\xa9')) {
      code(s[i + 2] == '\xa8' ? 0x2028u : 0x2029u);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Counts only the time the calling thread spends on a processor; sleeping or waiting adds nothing.
// Compare two values from the same thread.
std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::size_t quarter_of_open_file_limit() {
  constexpr std::size_t kNoLimit = std::size_t{1} << 20;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kNoLimit;
  // A limit of 1024 gives 256, leaving the rest for other users of descriptors. Very large limits
  // are capped at the value used for no limit, 1048576.
  return std::min<std::size_t>(lim.rlim_cur / 4, kNoLimit);
}

}  // namespace zelvador::util
