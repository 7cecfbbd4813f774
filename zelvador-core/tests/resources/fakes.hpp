// A probe that answers what the test sets and counts its calls, a monotonic
// clock the test moves, and a manager built on both in a fresh data folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "resources/resources.hpp"
#include "support/clock.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::resources::test {

using namespace std::chrono_literals;

struct ProbeScript {
  platform::SystemSample next;
  int calls = 0;
  int studio_checks = 0;
};

class FakeProbe final : public platform::SystemProbe {
 public:
  explicit FakeProbe(std::shared_ptr<ProbeScript> script) : script_(std::move(script)) {}
  platform::SystemSample sample(bool check_studio) override {
    ++script_->calls;
    if (check_studio) ++script_->studio_checks;
    return script_->next;
  }

 private:
  std::shared_ptr<ProbeScript> script_;
};

// A reading of a machine with `total` and `available` MiB and `cpu` percent.
inline platform::SystemSample machine(std::optional<std::uint64_t> total, std::optional<std::uint64_t> available,
                                      std::optional<float> cpu = 10.0f, std::uint64_t cpus = 8) {
  platform::SystemSample s;
  s.total_ram_mb = total;
  s.available_ram_mb = available;
  s.cpu_usage_percent = cpu;
  s.cpu_logical_count = cpus;
  return s;
}

struct ManagerTest : ::testing::Test {
  zelvador::test::TempDir dir;
  zelvador::test::FixedClock wall;
  std::shared_ptr<ProbeScript> probe = std::make_shared<ProbeScript>();
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1)};
  std::unique_ptr<ResourceManager> manager;

  ManagerTest() { probe->next = machine(16384, 12000); }

  std::unique_ptr<ResourceManager> load() {
    return ResourceManager::load(dir.path(), ManagerSeams{std::make_unique<FakeProbe>(probe), [this] { return mono; }});
  }
  ResourceManager& m() {
    if (!manager) manager = load();
    return *manager;
  }
  // Moves both clocks on, past every sampling interval by default.
  void later(std::chrono::milliseconds by = 11s) {
    mono += by;
    wall.advance(by);
  }
  std::filesystem::path registry() const { return dir.path() / "resources" / "jobs.json"; }

  static JobRequest heavy(std::string title, JobPriority priority = JobPriority::Normal,
                          ResourceJobType type = ResourceJobType::LocalModel) {
    JobRequest r = JobRequest::make(type, "3d", std::move(title));
    r.priority = priority;
    r.cancel = runtime::CancellationToken();
    return r;
  }
  static JobRequest light(std::string title, JobPriority priority = JobPriority::Normal) {
    JobRequest r = JobRequest::make(ResourceJobType::UiPreview, "ui", std::move(title));
    r.priority = priority;
    r.cancel = runtime::CancellationToken();
    return r;
  }
};

}  // namespace zelvador::resources::test
