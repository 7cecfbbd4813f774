/*
 * Reads, replaces and deletes files under one root folder, given project-relative paths. Each
 * operation first normalises its path and joins it to the root, so a refused path returns its
 * error before the disk is touched. Failures of the file operations themselves come back as Io
 * errors.
 */
#include "changeset/project_files.hpp"

#include <system_error>

#include "util.hpp"

namespace zelvador::changeset {

namespace fs = std::filesystem;

Result<std::string> normalize_rel_path(std::string_view path) {
  std::size_t a = 0, b = path.size();
  while (a < b && std::isspace(static_cast<unsigned char>(path[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(path[b - 1]))) --b;
  std::string text(path.substr(a, b - a));
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // Runs after the backslashes are turned, so "\a" is refused like "/a"; a colon is refused
  // anywhere in the path, not only after a drive letter.
  if (text.starts_with('/') || text.find(':') != std::string::npos || text.find('\0') != std::string::npos) {
    return fail(CoreError::path_outside_workspace(std::string(path)));
  }
  std::string out;
  std::size_t start = 0;
  // The <= lets empty text through once, so it reaches the empty path error below. "
  // src\a//./b.lua " comes out as "src/a/b.lua".
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    if (part == "..") return fail(CoreError::path_outside_workspace(std::string(path)));
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (out.empty()) return fail(CoreError::invalid("empty path"));
  return out;
}

Result<fs::path> ProjectFiles::resolve(std::string_view path) const {
  auto rel = normalize_rel_path(path);
  if (!rel) return fail(rel.error());
  return root_ / fs::path(*rel);
}

Result<std::optional<std::string>> ProjectFiles::read_bytes(std::string_view path, Access) const {
  auto abs = resolve(path);
  if (!abs) return fail(abs.error());
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*abs, ec))) return std::optional<std::string>();
  auto bytes = util::read_file(*abs);
  if (!bytes) return fail(CoreError::io(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

Result<void> ProjectFiles::write_file(std::string_view path, std::string_view bytes, Access) const {
  auto abs = resolve(path);
  if (!abs) return fail(abs.error());
  if (auto w = util::write_file_atomic(*abs, bytes); !w) return fail(CoreError::io(w.error()));
  return {};
}

Result<void> ProjectFiles::delete_file(std::string_view path, Access) const {
  auto abs = resolve(path);
  if (!abs) return fail(abs.error());
  std::error_code ec;
  fs::remove(*abs, ec);
  if (ec) return fail(CoreError::io(ec));
  // Climbs from the file's folder and stops at the first one that is not empty or cannot be
  // removed, which is not an error. The length check also ends the climb when the root is spelled
  // with a trailing slash and never compares equal.
  for (fs::path dir = abs->parent_path(); dir != root_ && dir.native().size() > root_.native().size();
       dir = dir.parent_path()) {
    if (!fs::is_empty(dir, ec) || ec || !fs::remove(dir, ec)) break;
  }
  return {};
}

}  // namespace zelvador::changeset
