// The sending end of a page channel, apart from the dispatcher so that the
// argument reader can be built alone.
#include <mutex>

#include "dispatcher.hpp"

namespace quorvane {

struct Channel::State {
  std::shared_ptr<ChannelSink> sink;
  std::uint64_t id;
  std::mutex mutex;
  std::uint64_t next = 0;
  ~State() { sink->end(id, next); }
};

Channel::Channel(std::shared_ptr<ChannelSink> sink, std::uint64_t id) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->id = id;
}

bool Channel::send(std::string_view json_text) const {
  if (!state_) return false;
  // Held across the delivery so that messages leave in call order.
  std::lock_guard lock(state_->mutex);
  return state_->sink->deliver(state_->id, state_->next++, json_text);
}

std::uint64_t Channel::id() const { return state_ ? state_->id : 0; }

}  // namespace quorvane
