/*
 * Carries out a wipe in a fixed order: linked shared runtimes first, then the roaming entries,
 * then the local folder. Each step reports errors through error codes and carries on, so one
 * undeletable item doesn't stop the rest.
 */
#include "wipe.hpp"

#include <vector>

#include "paths.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// The versions of the managed runtime that the folder's runtimes link to in
// the shared folder; no other link is followed.
void remove_shared_runtimes(const fs::path& roaming_app_dir, const fs::path& shared) {
  std::error_code ec;
  std::vector<fs::path> linked;
  const fs::path runtimes = zelvador::blender::install::runtimes_dir(roaming_app_dir);
  for (fs::directory_iterator it(runtimes, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (!it->is_symlink(link_ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), link_ec).lexically_normal();
    // A link named 4.2 counts only if it points to 4.2 directly inside the shared folder; a
    // relative target or a differently named one is left alone.
    if (!link_ec && target.parent_path() == shared.lexically_normal() && target.filename() == it->path().filename())
      linked.push_back(target);
  }
  for (const fs::path& version : linked) fs::remove_all(version, ec);
}

}  // namespace

bool check_delete_all_data(const fs::path& roaming_app_dir, const fs::path& shared_runtimes) {
  std::error_code ec;
  const fs::file_status marker = fs::status(roaming_app_dir / ".delete-all-data", ec);
  if (ec || !fs::exists(marker) || fs::is_directory(marker)) return false;

  // Must precede the removal below, which deletes the links that tell which shared versions to
  // remove.
  remove_shared_runtimes(roaming_app_dir, shared_runtimes);
  // Listed first, removed after: removing while listing may skip entries.
  std::vector<fs::path> entries;
  fs::directory_iterator it(roaming_app_dir, ec);
  if (ec) return true;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    std::error_code stat_ec, remove_ec;
    // The status follows links, but remove_all doesn't: a link to a directory loses only the link.
    if (fs::is_directory(fs::status(entry, stat_ec))) fs::remove_all(entry, remove_ec);
    else fs::remove(entry, remove_ec);
  }
  return true;
}

bool run_pending_wipe() {
  const auto roaming = roaming_root();
  const auto local = local_root();
  // Both roots must be known before anything is deleted.
  if (!roaming || !local) return false;
  if (!check_delete_all_data(*roaming / kAppIdentifier)) return false;
  std::error_code ec;
  fs::remove_all(*local / kAppIdentifier, ec);
  return true;
}

}  // namespace quorvane
