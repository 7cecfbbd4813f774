// Protected features: the file of each project's list, the building of one
// record, the list's changes under the project's lock, and the matching of
// changed paths against the features' scripts.
#include "memory/protected.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "bridge/bridge.hpp"
#include "memory/blueprint.hpp"
#include "memory/memories.hpp"
#include "projects/projects.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::memory {
namespace {

// The id has just been refused as a file name, so control characters in it are escaped before it
// is quoted in the message.
CoreError bad_project_id(std::string_view project_id) {
  return CoreError::invalid("not a valid project id: \"" + util::escape_control(project_id) + "\"");
}

// Order and duplicates are kept; only the white space around entries and the blank entries go. For
// example {" a ", "", "a"} gives {"a", "a"}.
std::vector<std::string> trimmed_entries(std::span<const std::string> items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    if (auto t = trim_white_space(item); !t.empty()) out.emplace_back(t);
  return out;
}

// Creates the `teams` folder and replaces the file whole with the pretty list.
Result<void> write_list(const std::filesystem::path& file, const std::vector<ProtectedFeature>& list) {
  std::error_code ec;
  // A folder that already exists is no error here, so the call can run before every write.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(CoreError::io(ec));
  if (auto w = util::write_file_atomic(file, codec::write_json_pretty(list)); !w) return fail(CoreError::io(w.error()));
  return {};
}

}  // namespace

Result<ProtectedFeature> ProtectedFeature::make(std::string_view project_id, const ProtectedFeatureInput& input) {
  const auto name = trim_white_space(input.name);
  // The name is tested trimmed, and that trimmed form is also what gets stored.
  if (name.empty()) return fail(CoreError::invalid("a protected feature needs a name"));
  return ProtectedFeature{util::new_uuid(),
                          std::string(project_id),
                          std::string(name),
                          trimmed_entries(input.scripts),
                          trimmed_entries(input.contracts),
                          trimmed_entries(input.known_tests),
                          util::now_rfc3339()};
}

std::optional<std::filesystem::path> protected_features_path(const std::filesystem::path& data_dir,
                                                             std::string_view project_id) {
  // The id becomes part of a path, so it must be a single plain name; otherwise it could lead out
  // of the `teams` folder. An id "p1" gives `teams/p1.protected.json` under the data folder.
  if (!util::is_plain_file_name(project_id)) return std::nullopt;
  std::string name(project_id);
  name += ".protected.json";
  return data_dir / "teams" / name;
}

Result<std::vector<ProtectedFeature>> read_protected_features(const std::filesystem::path& data_dir,
                                                              std::string_view project_id) {
  const auto file = protected_features_path(data_dir, project_id);
  if (!file) return fail(bad_project_id(project_id));
  std::error_code ec;
  (void)std::filesystem::status(*file, ec);
  if (ec) return std::vector<ProtectedFeature>{};
  auto text = util::read_file(*file);
  if (!text) return fail(CoreError::io(text.error()));
  // One element that does not decode fails the whole read. The functions that change the list then
  // return before writing, so a file they cannot understand is not replaced.
  auto list = codec::read_json<std::vector<ProtectedFeature>>(*text);
  if (!list) return fail(CoreError::json(list.error()));
  return std::move(*list);
}

testlab::RegressionMatrix affected_protected_features(std::span<const ProtectedFeature> features,
                                                      std::span<const std::string> changed,
                                                      const bridge::ProjectGraph* graph) {
  // The matrix carries a copy of all changed paths, also those that touch no feature; the affected
  // list starts empty.
  testlab::RegressionMatrix matrix{{changed.begin(), changed.end()}, {}};
  const auto is_script = [](const ProtectedFeature& f, std::string_view path) {
    return std::ranges::find(f.scripts, path) != f.scripts.end();
  };
  // `via` collects the reasons why this feature counts as touched: first the directly changed
  // scripts, then the dependency steps.
  for (const auto& feature : features) {
    std::vector<std::string> via;
    for (const auto& path : changed)
      if (is_script(feature, path)) via.push_back(path);
    // Without a graph only direct matches are reported. With one, a single dependency step is
    // followed, not a chain: if C depends on B and B on A, a change of A reaches a feature holding
    // B but not one that holds only C.
    if (graph) {
      for (const auto& path : changed) {
        for (const auto& [key, node] : graph->nodes) {
          const bool depends = std::ranges::any_of(node.references, [&](const bridge::Reference& r) {
            return r.kind == bridge::GraphReferenceKind::Dependency && r.target == path;
          });
          // A script already in `via` by its own path was changed directly, so its dependencies
          // add no reason. A script that was not changed gets one line per changed path it depends
          // on: with A and B changed and C needing both, "A → C" and "B → C".
          if (!depends || !is_script(feature, node.path) || std::ranges::find(via, node.path) != via.end())
            continue;
          via.push_back(path + " \u2192 " + node.path);
        }
      }
    }
    if (!via.empty()) matrix.affected.push_back({feature.name, std::move(via), feature.known_tests});
  }
  return matrix;
}

// ---- the list's changes, under the project's lock --------------------------

Result<std::vector<ProtectedFeature>> Memories::list_protected_features(std::string_view project_id) {
  return read_protected_features(data_dir_, project_id);
}

Result<std::vector<ProtectedFeature>> Memories::add_protected_feature(std::string_view project_id,
                                                                      const ProtectedFeatureInput& input) {
  const auto file = protected_features_path(data_dir_, project_id);
  if (!file) return fail(bad_project_id(project_id));
  // Looked up before the lock is asked for, so an unregistered id adds no entry to the lock map.
  if (auto project = projects::get_project(store_, project_id); !project) return fail(project.error());
  // The shared pointer is declared before the guard and so destroyed after it, which keeps the
  // mutex alive until it is unlocked.
  const auto lock = project_lock(protected_locks_, project_id);
  std::lock_guard guard(*lock);
  // The read must happen under the lock: a list read earlier could miss another change, and
  // writing it back would undo that change.
  auto list = read_protected_features(data_dir_, project_id);
  if (!list) return list;
  // Names compare trimmed, so " Combat" replaces "Combat" as the user means.
  const auto name = trim_white_space(input.name);
  // Only the copy in memory is changed so far, so a refusal by `make` below leaves the file as it
  // was. A replacement gets a new id and creation time; the old id no longer finds it.
  std::erase_if(*list, [&](const ProtectedFeature& f) { return util::ascii_iequal(trim_white_space(f.name), name); });
  auto feature = ProtectedFeature::make(project_id, input);
  if (!feature) return fail(feature.error());
  list->push_back(std::move(*feature));
  if (auto w = write_list(*file, *list); !w) return fail(w.error());
  return list;
}

Result<std::vector<ProtectedFeature>> Memories::remove_protected_feature(std::string_view project_id,
                                                                         std::string_view id) {
  const auto file = protected_features_path(data_dir_, project_id);
  if (!file) return fail(bad_project_id(project_id));
  const auto lock = project_lock(protected_locks_, project_id);
  std::lock_guard guard(*lock);
  auto list = read_protected_features(data_dir_, project_id);
  if (!list) return list;
  // Ids compare exactly, unlike the names in add_protected_feature.
  std::erase_if(*list, [&](const ProtectedFeature& f) { return f.id == id; });
  if (auto w = write_list(*file, *list); !w) return fail(w.error());
  return list;
}

}  // namespace zelvador::memory
