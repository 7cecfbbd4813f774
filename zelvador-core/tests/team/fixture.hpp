// A Studio team on a fixed clock with ids in order, and the helpers the
// coordinator's tests share: adding agents and tasks, finding tasks.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/clock.hpp"
#include "team/team.hpp"

namespace zelvador::team::team_test {

inline constexpr std::int64_t kT = 1748766615;  // the fixed clock's start, in Unix seconds

struct TeamFixture : ::testing::Test {
  test::FixedClock clock;
  test::SequentialIds ids;
  TeamCoordinator c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
  std::vector<intelligence::ModelCapability> models = intelligence::models::known_models();

  std::string agent(AgentRole role, std::string name = "A") {
    return c.add_agent({std::move(name), "demo", "demo-echo", role, std::nullopt, std::nullopt}).value().id;
  }
  std::string task(std::string title, AgentRole role, std::vector<std::string> scope = {},
                   std::vector<std::string> deps = {}) {
    TaskInput t;
    t.title = std::move(title);
    t.description = "Do it";
    t.role_required = role;
    t.workspace_scope = std::move(scope);
    t.dependencies = std::move(deps);
    t.estimated_complexity = 0;
    return c.add_task(t).value();
  }
  TeamTask& find(const std::string& id) {
    for (TeamTask& t : c.graph.tasks)
      if (t.id == id) return t;
    throw std::runtime_error("no task " + id);
  }
};

}  // namespace zelvador::team::team_test
