#include "archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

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

}  // namespace

std::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& destination) {
  struct archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  archive_read_support_format_tar(in);
  archive_read_support_filter_all(in);
  struct archive* out = archive_write_disk_new();
  // Entries may not climb out of the destination or go through links; the
  // names are checked here, as they are rewritten below the destination.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  const auto failed = [&](std::string detail) -> std::expected<void, std::string> {
    archive_read_free(in);
    archive_write_free(out);
    return std::unexpected(std::move(detail));
  };
  if (archive_read_open_filename(in, archive_path.c_str(), 65536) != ARCHIVE_OK)
    return failed(error_of(in, "the archive cannot be read"));
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return failed(error_of(in, "the archive is damaged"));
    const char* name = archive_entry_pathname(entry);
    const std::string entry_name = name ? name : "";
    if (!safe_name(entry_name)) return failed(fmt::format("the archive holds an unsafe name: {}", entry_name));
    // A link may point only at something inside the destination.
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (!safe_name(hard)) return failed(fmt::format("the archive holds an unsafe link: {}", entry_name));
      archive_entry_set_hardlink(entry, (destination / fs::path(hard)).c_str());
    }
    if (const char* soft = archive_entry_symlink(entry)) {
      const fs::path within = (fs::path(entry_name).parent_path() / fs::path(soft)).lexically_normal();
      if (fs::path(soft).is_absolute() || within.empty() || within.string().starts_with(".."))
        return failed(fmt::format("the archive holds an unsafe link: {}", entry_name));
    }
    const fs::path target = destination / fs::path(entry_name);
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out, entry) < ARCHIVE_WARN) return failed(error_of(out, "an entry cannot be written"));
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int data;
    while ((data = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) break;
    }
    if (data < ARCHIVE_WARN) return failed(error_of(in, "the archive is damaged"));
    archive_write_finish_entry(out);
  }
  archive_read_free(in);
  archive_write_free(out);
  return {};
}

}  // namespace zelvador::archive
