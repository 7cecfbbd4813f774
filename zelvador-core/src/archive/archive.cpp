#include "archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <vector>

#include <fmt/format.h>

namespace zelvador::archive {

namespace fs = std::filesystem;

namespace {

// A name that stays below the destination: relative, no "\", no climbing.
bool safe_name(const std::string& name) {
  return !name.empty() && name.front() != '/' && name.find('\\') == std::string::npos &&
         !fs::path(name).lexically_normal().string().starts_with("..");
}

std::string error_of(struct archive* a, const char* fallback) {
  return archive_error_string(a) ? archive_error_string(a) : fallback;
}

// Whether `path`, its links followed as far as they exist, is `root` or below it.
bool resolves_inside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const auto rel = real.lexically_relative(root);
  return !rel.empty() && !rel.string().starts_with("..");
}

// Only what a program's files need: no special bits, nothing others may write.
constexpr mode_t kKeptModeBits = 0775;

class Unpacker {
 public:
  Unpacker(fs::path destination, const Limits& limits) : destination_(std::move(destination)), limits_(limits) {
    in_ = archive_read_new();
    archive_read_support_format_zip(in_);
    archive_read_support_format_tar(in_);
    archive_read_support_filter_all(in_);
    out_ = archive_write_disk_new();
    // Entries may not climb out of the destination or go through links; the
    // names are checked here, as they are rewritten below the destination.
    archive_write_disk_set_options(out_, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                             ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  }
  ~Unpacker() {
    archive_read_free(in_);
    archive_write_free(out_);
  }
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  std::expected<void, std::string> run(const fs::path& archive_path) {
    std::error_code ec;
    root_ = fs::weakly_canonical(destination_, ec);
    if (ec) return std::unexpected(ec.message());
    if (archive_read_open_filename(in_, archive_path.c_str(), 65536) != ARCHIVE_OK)
      return std::unexpected(error_of(in_, "the archive cannot be read"));
    for (;;) {
      struct archive_entry* entry = nullptr;
      const int r = archive_read_next_header(in_, &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return std::unexpected(error_of(in_, "the archive is damaged"));
      if (auto done = one_entry(entry); !done) return done;
    }
    // Each link was checked by its text when written; a later one may still
    // climb out through an earlier one ("a" -> ".", then "b" -> "a/.."), so
    // every link is followed again once all are there.
    for (const auto& [name, path] : links_) {
      const fs::path points_to = fs::read_symlink(path, ec);
      if (ec) continue;  // replaced by a later entry
      if (!resolves_inside(path.parent_path() / points_to, root_)) return std::unexpected(unsafe_link(name));
    }
    return {};
  }

 private:
  static std::string unsafe_link(const std::string& name) {
    return fmt::format("the archive holds an unsafe link: {}", name);
  }

  std::expected<void, std::string> one_entry(struct archive_entry* entry) {
    if (++entries_ > limits_.entries)
      return std::unexpected(fmt::format("the archive holds more than {} entries", limits_.entries));
    const char* name = archive_entry_pathname(entry);
    const std::string entry_name = name ? name : "";
    if (!safe_name(entry_name)) return std::unexpected(fmt::format("the archive holds an unsafe name: {}", entry_name));
    // FIFOs, devices and sockets belong to no program's files.
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFIFO || type == AE_IFCHR || type == AE_IFBLK || type == AE_IFSOCK) return {};
    // A link may point only at something inside the destination.
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (!safe_name(hard) || !resolves_inside(destination_ / fs::path(hard), root_))
        return std::unexpected(unsafe_link(entry_name));
      archive_entry_set_hardlink(entry, (destination_ / fs::path(hard)).c_str());
    }
    const fs::path target = destination_ / fs::path(entry_name);
    if (const char* soft = archive_entry_symlink(entry)) {
      const fs::path within = (fs::path(entry_name).parent_path() / fs::path(soft)).lexically_normal();
      if (fs::path(soft).is_absolute() || within.empty() || within.string().starts_with(".."))
        return std::unexpected(unsafe_link(entry_name));
      links_.emplace_back(entry_name, target);
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & kKeptModeBits);
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits_.bytes - bytes_)
      return std::unexpected(too_large());
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out_, entry) < ARCHIVE_WARN) return std::unexpected(error_of(out_, "an entry cannot be written"));
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t extent = 0;  // the file's length so far, holes of a sparse file included
    int data;
    while ((data = archive_read_data_block(in_, &buf, &size, &offset)) == ARCHIVE_OK) {
      // A declared size may lie (zip): the bytes that arrive are what count.
      const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
      if (end > extent) {
        if (end - extent > limits_.bytes - bytes_) return std::unexpected(too_large());
        bytes_ += end - extent;
        extent = end;
      }
      if (archive_write_data_block(out_, buf, size, offset) < ARCHIVE_WARN) break;
    }
    if (data < ARCHIVE_WARN) return std::unexpected(error_of(in_, "the archive is damaged"));
    archive_write_finish_entry(out_);
    return {};
  }

  std::string too_large() const { return fmt::format("the archive unpacks to more than {} bytes", limits_.bytes); }

  fs::path destination_;
  fs::path root_;
  Limits limits_;
  struct archive* in_ = nullptr;
  struct archive* out_ = nullptr;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  std::vector<std::pair<std::string, fs::path>> links_;
};

}  // namespace

std::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& destination,
                                        const Limits& limits) {
  Unpacker unpacker(destination, limits);
  return unpacker.run(archive_path);
}

}  // namespace zelvador::archive
