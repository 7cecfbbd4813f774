// The memory export's file in the folder the user chose. It is written
// through a temporary file beside it; since a kill leaves that temporary in
// the user's folder, each export first records where its temporary goes,
// in the data folder, and holds that record locked while it writes: a later
// export or start removes the temporaries of records no export holds, and
// only files of this user's at the very name recorded.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "memory/memories.hpp"
#include "util.hpp"

namespace zelvador::memory {

namespace fs = std::filesystem;

namespace {

// The folder of the data folder where each export in progress keeps the
// path of its temporary, one file each.
constexpr std::string_view kExportsWriting = "exports-writing";
// A recorded path is one line; anything far larger is not ours.
constexpr std::size_t kMaxRecordBytes = 8192;

// Whether `path` is `folder` or lies inside it, comparing the resolved forms.
bool inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec || base.empty()) return false;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (q == p.end() || *q != *b) return false;
  }
  return true;
}

// Removes the temporary at `temp` when it is what an export made there: a
// regular file of this user's, reached without a link at its last step,
// named as an export's temporary.
void remove_temporary(const fs::path& temp) {
  if (!temp.is_absolute() || !util::is_atomic_write_temp(temp.filename().native())) return;
  const int folder = ::open(temp.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  struct stat st {};
  if (::fstatat(folder, temp.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_uid == ::geteuid())
    (void)::unlinkat(folder, temp.filename().c_str(), 0);
  ::close(folder);
}

// The record of one export in progress, held locked while it lives.
class WritingRecord {
 public:
  // Records `temp` in `data_dir`; 0, or the system's error when it cannot
  // (the export then does not write, as its temporary could be left behind
  // unnamed).
  int make(const fs::path& data_dir, const fs::path& temp) {
    const fs::path folder = data_dir / kExportsWriting;
    if (auto made = util::create_private_dir(folder); !made) return made.error().code.value() ? made.error().code.value() : EIO;
    const std::string id = util::new_uuid();
    // Locked under a hidden name and renamed once whole: a sweep never sees
    // a record before its lock is held.
    const fs::path hidden = folder / ("." + id);
    path_ = folder / id;
    fd_ = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, util::kPrivateFileMode);
    if (fd_ < 0) return errno;
    const std::string& bytes = temp.native();
    errno = EIO;  // a short write sets none
    const bool made = ::flock(fd_, LOCK_EX) == 0 &&
                      ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                      ::fsync(fd_) == 0 && ::rename(hidden.c_str(), path_.c_str()) == 0;
    const int err = made ? 0 : errno;
    if (!made) {
      ::unlink(hidden.c_str());
      ::close(fd_);
      fd_ = -1;
    }
    return err;
  }
  WritingRecord() = default;
  WritingRecord(const WritingRecord&) = delete;
  WritingRecord& operator=(const WritingRecord&) = delete;
  ~WritingRecord() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

}  // namespace

std::size_t sweep_export_temps(const fs::path& data_dir) {
  const fs::path folder = data_dir / kExportsWriting;
  std::size_t swept = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // An export that holds its record still writes: its temporary is its own.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    std::string temp(kMaxRecordBytes, '\0');
    const ssize_t n = ::pread(fd, temp.data(), temp.size(), 0);
    if (n > 0 && static_cast<std::size_t>(n) < temp.size()) {
      temp.resize(static_cast<std::size_t>(n));
      remove_temporary(fs::path(temp));
      ++swept;
    }
    ::unlink(it->path().c_str());
    ::close(fd);
  }
  return swept;
}

Result<std::uint64_t> write_memory_export(std::string_view destination, std::string_view text,
                                          std::span<const fs::path> refused, const fs::path& data_dir) {
  const fs::path target{std::string(destination)};
  const std::string name = target.has_filename() ? util::path_utf8(target.filename()) : std::string();
  const std::size_t dot = name.rfind('.');
  if (name.empty() || name == ".." || dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json")
    return fail(CoreError::invalid("export destination must end with .json"));
  for (const auto& folder : refused)
    if (inside(target, folder))
      return fail(CoreError::invalid(
          fmt::format("export destination {} is inside Quorvane's own data; choose another folder", destination)));
  const auto cannot = [&](std::string_view why) {
    return fail(CoreError::invalid(fmt::format("cannot write {}: {}", destination, why)));
  };
  std::error_code ec;
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (!fs::is_directory(parent, ec)) return cannot(std::make_error_code(std::errc::no_such_file_or_directory).message());
  if (fs::is_directory(target, ec)) return cannot(std::make_error_code(std::errc::is_a_directory).message());
  // What earlier exports a kill cut short left beside their destinations goes first.
  (void)sweep_export_temps(data_dir);
  const fs::path temp = fs::absolute(parent, ec) / fmt::format(".{}.zelvador-{}.tmp", name, util::new_uuid());
  if (ec) return cannot(ec.message());
  WritingRecord record;
  if (const int err = record.make(data_dir, temp); err != 0) {
    // A data folder with no room left is said as the full disk it is.
    if (util::is_full_disk(err) || util::has_no_free_entries(data_dir))
      return cannot("Quorvane could not note in its data folder where the export is written: " +
                    util::full_disk_text("the data folder", data_dir));
    return cannot("Quorvane could not note in its data folder where the export is written");
  }
  if (auto written = util::write_file_through(target, temp, text); !written) return cannot(written.error().message);
  return static_cast<std::uint64_t>(text.size());
}

}  // namespace zelvador::memory
