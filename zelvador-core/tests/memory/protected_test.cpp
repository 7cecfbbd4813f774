// Protected features on a service opened on a fresh data folder: the file as
// written, replacement by name, refusals that leave the file alone, project
// ids that name no file, concurrent additions, and the matching of changed
// paths against the features' scripts.
#include <gtest/gtest.h>

#include <thread>

#include "bridge/bridge.hpp"
#include "memory/memory.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

using memory::ProtectedFeature;
using memory::ProtectedFeatureInput;

struct ProtectedFeatures : test::ServiceTest {
  Project project = create("Game", projects.path() / "game");
  memory::Memories& memories() { return service->memories(); }
  std::filesystem::path file() { return data.app() / "teams" / (project.id + ".protected.json"); }
};

TEST_F(ProtectedFeatures, FreshProjectListsNothingAndWritesNoFile) {
  EXPECT_EQ(memories().list_protected_features(project.id).value(), std::vector<ProtectedFeature>{});
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ProtectedFeatures, AddingUnderTheSameTrimmedNameReplacesAndWritesAPrettyArray) {
  const auto first = memories().add_protected_feature(project.id, {"Combat", {"A"}, {}, {}}).value();
  ASSERT_TRUE(memories().add_protected_feature(project.id, {"Shop", {}, {}, {}}));
  const auto list =
      memories()
          .add_protected_feature(project.id, {" combat ", {"", "  ServerScriptService/Combat ", "ServerScriptService/Combat"},
                                              {" hits land "}, {"   "}})
          .value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Shop");
  EXPECT_EQ(list[1].name, "combat");
  EXPECT_NE(list[1].id, first[0].id);
  EXPECT_EQ(read(file()), R"([
  {
    "id": ")" + list[0].id + R"(",
    "projectId": ")" + project.id + R"(",
    "name": "Shop",
    "scripts": [],
    "contracts": [],
    "knownTests": [],
    "createdAt": "2025-06-01T08:30:15.250Z"
  },
  {
    "id": ")" + list[1].id + R"(",
    "projectId": ")" + project.id + R"(",
    "name": "combat",
    "scripts": [
      "ServerScriptService/Combat",
      "ServerScriptService/Combat"
    ],
    "contracts": [
      "hits land"
    ],
    "knownTests": [],
    "createdAt": "2025-06-01T08:30:15.250Z"
  }
])");
  EXPECT_EQ(memories().list_protected_features(project.id).value(), list);
}

TEST_F(ProtectedFeatures, RefusalsLeaveTheFileAsItWas) {
  ASSERT_TRUE(memories().add_protected_feature(project.id, {"Combat", {}, {}, {}}));
  const auto before = read(file());
  struct Case {
    std::string project_id;
    std::string name;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {project.id, " \t ", ErrorKind::Invalid, "a protected feature needs a name"},
      {"nope", "Combat", ErrorKind::NotFound, "not found: project nope"},
  };
  for (const auto& c : cases) {
    auto r = memories().add_protected_feature(c.project_id, {c.name, {}, {}, {}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(read(file()), before);
  // A file that is not a list is reported, and never overwritten.
  util::write_file_atomic(file(), "{}").value();
  for (auto r : {memories().list_protected_features(project.id), memories().remove_protected_feature(project.id, "x"),
                 memories().add_protected_feature(project.id, {"Shop", {}, {}, {}})}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  }
  EXPECT_EQ(read(file()), "{}");
}

TEST_F(ProtectedFeatures, RemovingRewritesTheListAlsoWhenNothingMatched) {
  EXPECT_EQ(memories().remove_protected_feature(project.id, "missing").value(), std::vector<ProtectedFeature>{});
  EXPECT_EQ(read(file()), "[]");
  const auto list = memories().add_protected_feature(project.id, {"Combat", {}, {}, {}}).value();
  ASSERT_TRUE(memories().add_protected_feature(project.id, {"Shop", {}, {}, {}}));
  const auto left = memories().remove_protected_feature(project.id, list[0].id).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "Shop");
}

TEST_F(ProtectedFeatures, AProjectIdThatNamesNoFileIsRefusedBeforeAnyFileIsTouched) {
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                          std::string("a/b"), std::string("a\\b"), std::string("c:x"), std::string("a\0b", 3)}) {
    for (auto r : {memories().list_protected_features(bad), memories().remove_protected_feature(bad, "x"),
                   memories().add_protected_feature(bad, {"Combat", {}, {}, {}})}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(data.app() / "teams"));
  EXPECT_FALSE(std::filesystem::exists(data.app() / ".protected.json"));
}

TEST_F(ProtectedFeatures, AdditionsAtOnceAreAllKept) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      EXPECT_TRUE(memories().add_protected_feature(project.id, {"Feature " + std::to_string(i), {}, {}, {}}));
    });
  threads.clear();
  EXPECT_EQ(memories().list_protected_features(project.id).value().size(), 8u);
}

TEST(AffectedProtectedFeatures, MatchesScriptsDirectlyAndThroughTheGraph) {
  const std::vector<ProtectedFeature> features = {
      {"1", "p", "Combat", {"A", "B"}, {}, {"hits"}, "t"},
      {"2", "p", "Shop", {}, {}, {}, "t"},
  };
  bridge::ProjectGraph graph;
  graph.nodes["A"].path = "A";
  graph.nodes["A"].references = {{bridge::GraphReferenceKind::Dependency, "C", "require(C)", 1},
                                 {bridge::GraphReferenceKind::Dependency, "D", "require(D)", 2}};
  graph.nodes["E"].path = "E";
  graph.nodes["E"].references = {{bridge::GraphReferenceKind::ObjectReference, "C", "C", 1}};
  struct Case {
    std::vector<std::string> changed;
    const bridge::ProjectGraph* graph;
    std::vector<testlab::AffectedFeature> affected;
  } cases[] = {
      {{"B", "C"}, nullptr, {{"Combat", {"B"}, {"hits"}}}},
      {{"B", "C"}, &graph, {{"Combat", {"B", "C \u2192 A"}, {"hits"}}}},
      {{"A", "C"}, &graph, {{"Combat", {"A"}, {"hits"}}}},
      {{"C", "D", "B", "B"}, &graph, {{"Combat", {"B", "B", "C \u2192 A", "D \u2192 A"}, {"hits"}}}},
      {{"X"}, &graph, {}},
  };
  for (const auto& c : cases) {
    const auto matrix = memory::affected_protected_features(features, c.changed, c.graph);
    EXPECT_EQ(matrix.changed, c.changed);
    EXPECT_EQ(matrix.affected, c.affected) << c.changed.size();
  }
}

}  // namespace
}  // namespace zelvador
