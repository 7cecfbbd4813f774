// The offline demo: canned replies in the tagged reply grammar, chosen by
// marker tags in the request, streamed line by line. Never calls a model.
#pragma once

#include <chrono>
#include <string>

#include "provider/interface.hpp"

namespace zelvador::provider {

class DemoProvider final : public Provider {
 public:
  // `pace` is the wait before each line (25 ms in the product).
  explicit DemoProvider(std::chrono::milliseconds pace = std::chrono::milliseconds(25)) : pace_(pace) {}
  ProviderDescriptor descriptor() const override;
  Result<void> test_connection(const ApiKey&) const override { return {}; }
  Result<ChatResponse> stream(const ApiKey& api_key, ChatRequest request, const EventSink& on_event,
                              const runtime::CancellationToken& cancel) const override;

 private:
  std::chrono::milliseconds pace_;
};

// The whole canned reply for a request (no waiting).
std::string demo_reply(const ChatRequest& request);

}  // namespace zelvador::provider
