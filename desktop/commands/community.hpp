// The community's background work: the automatic share of an accepted
// model and the relay loop that serves one's shared models' files.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "assetbank/assetbank.hpp"
#include "runtime/runtime.hpp"

namespace zelvador {
class Service;
}  // namespace zelvador

namespace quorvane {

// Shares the saved model in a detached task when the user said yes to
// `shareAssetsWithCommunity` (never while it is unanswered); its outcome,
// success or failure, is dropped. True when the task was started.
bool start_community_share(const std::shared_ptr<zelvador::Service>& service, zelvador::assetbank::AssetRecord asset);

// How long the relay rests signed out and after a failed cycle.
struct RelayPauses {
  std::chrono::milliseconds signed_out{std::chrono::seconds(60)};
  std::chrono::milliseconds after_failure{std::chrono::seconds(30)};
};
// Polls the community for relay requests until `stop` is cancelled; each
// failure is dropped. A signed-out app sends nothing.
void community_relay_loop(const std::shared_ptr<zelvador::Service>& service,
                          const zelvador::runtime::CancellationToken& stop, RelayPauses pauses = {});
// The relay loop on its own thread; the thread's end wakes it from its poll
// or pause and joins it.
std::jthread start_community_relay(std::shared_ptr<zelvador::Service> service, RelayPauses pauses = {});

}  // namespace quorvane
