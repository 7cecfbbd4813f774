// A machine reading for services under test: roomy and idle, whatever the
// machine running the tests is doing, so that admission and the team budget
// decide the same on a loaded CI runner as on a quiet desk.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace zelvador::test {

class QuietMachineProbe final : public platform::SystemProbe {
 public:
  explicit QuietMachineProbe(platform::SystemSample reading) : reading_(std::move(reading)) {}
  platform::SystemSample sample(bool check_studio) override {
    platform::SystemSample s = reading_;
    if (check_studio) s.studio_process_present = false;
    return s;
  }

 private:
  platform::SystemSample reading_;
};

// 16 GiB with 12 GiB free, 8 processors at 10 %: low pressure, room for every
// heavy job the tests start.
inline platform::SystemSample quiet_reading() {
  platform::SystemSample s;
  s.total_ram_mb = 16384;
  s.available_ram_mb = 12288;
  s.quorvane_ram_mb = 256;
  s.cpu_usage_percent = 10.0f;
  s.quorvane_cpu_percent = 1.0f;
  s.cpu_logical_count = 8;
  return s;
}

inline std::unique_ptr<platform::SystemProbe> quiet_machine(platform::SystemSample reading = quiet_reading()) {
  return std::make_unique<QuietMachineProbe>(std::move(reading));
}

}  // namespace zelvador::test
