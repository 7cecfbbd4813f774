// The data folder the invoke benchmarks run the binary on: made afresh under
// `dir`, with one project "Bench Game" whose folder is `dir/game`. The service
// comes back open for the benchmark's own set-up; let it go before invoking.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "invoke.hpp"
#include "platform/platform.hpp"
#include "service.hpp"

namespace bench {

inline std::pair<std::shared_ptr<zelvador::Service>, std::string> make_invoke_project(
    const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "game");
  auto service =
      zelvador::Service::open(invoke_data_dir(dir), std::make_shared<zelvador::platform::MemorySecretStore>()).value();
  std::string id = service->projects().create({"Bench Game", (dir / "game").string()}).value().id;
  return {std::move(service), std::move(id)};
}

}  // namespace bench
