// Protected features: the parts of a project's game that must not break
// silently, kept as one pretty JSON array per project in
// `<data>/teams/<projectId>.protected.json`, and which of them a set of
// changed paths touches.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "testlab/testlab.hpp"

namespace zelvador::bridge {
struct ProjectGraph;
}  // namespace zelvador::bridge

namespace zelvador::memory {

// What the user submits; the array form needs the name alone.
struct ProtectedFeatureInput {
  std::string name;
  std::vector<std::string> scripts;
  std::vector<std::string> contracts;
  std::vector<std::string> known_tests;
  bool operator==(const ProtectedFeatureInput&) const = default;
};
constexpr auto codec_record(codec::Of<ProtectedFeatureInput>) {
  using namespace codec;
  using I = ProtectedFeatureInput;
  return record<I>("ProtectedFeatureInput", required<&I::name>("name"), defaulted<&I::scripts>("scripts"),
                   defaulted<&I::contracts>("contracts"), defaulted<&I::known_tests>("knownTests"));
}

struct ProtectedFeature {
  std::string id;
  std::string project_id;
  std::string name;
  std::vector<std::string> scripts;
  std::vector<std::string> contracts;
  std::vector<std::string> known_tests;
  std::string created_at;
  bool operator==(const ProtectedFeature&) const = default;

  // The record of a new feature: the name and every list entry trimmed,
  // blank entries dropped, a new id, now. `Invalid` "a protected feature
  // needs a name" for a blank name.
  static Result<ProtectedFeature> make(std::string_view project_id, const ProtectedFeatureInput& input);
};
constexpr auto codec_record(codec::Of<ProtectedFeature>) {
  using namespace codec;
  using F = ProtectedFeature;
  return record<F>("ProtectedFeature", required<&F::id>("id"), required<&F::project_id>("projectId"),
                   required<&F::name>("name"), required<&F::scripts>("scripts"),
                   required<&F::contracts>("contracts"), required<&F::known_tests>("knownTests"),
                   required<&F::created_at>("createdAt"));
}

// `<data>/teams/<projectId>.protected.json`; none for a project id that is
// not one plain file-name component (empty, "." or "..", or holding "/",
// "\", ":" or a NUL).
std::optional<std::filesystem::path> protected_features_path(const std::filesystem::path& data_dir,
                                                             std::string_view project_id);

// The project's list in file order, without any lock: every write replaces
// the file whole. A missing file is an empty list. `Invalid` for a project id
// that names no file, `Io` for a file that cannot be read, `Json` for one
// that is not an array of protected features.
Result<std::vector<ProtectedFeature>> read_protected_features(const std::filesystem::path& data_dir,
                                                              std::string_view project_id);

// The features that the changed paths touch, directly (a changed path is one
// of the feature's scripts) or, with a graph, through a script of the feature
// that depends on a changed path ("{changed} → {script}"). Exact matching;
// touches no file and never fails.
testlab::RegressionMatrix affected_protected_features(std::span<const ProtectedFeature> features,
                                                      std::span<const std::string> changed,
                                                      const bridge::ProjectGraph* graph);

}  // namespace zelvador::memory
