// The sending end of a page channel, apart from the dispatcher so that the
// argument reader can be built alone.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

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

bool Channel::send_written(ChannelSink::WriteMessage write, const void* message, std::size_t size_hint) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->sink->deliver_written(state_->id, state_->next++, write, message, size_hint);
}

bool Channel::send_text(ChannelSink::WriteText write, std::string text, std::size_t size_hint) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->sink->deliver_text(state_->id, state_->next++, write, std::move(text), size_hint);
}

bool ChannelSink::deliver_text(std::uint64_t channel, std::uint64_t index, WriteText write, std::string text,
                               std::size_t size_hint) {
  // At once, as a message the sink writes itself.
  const std::pair<WriteText, std::string_view> message{write, text};
  return deliver_written(
      channel, index,
      [](std::string& out, const void* m) {
        const auto& [w, t] = *static_cast<const std::pair<WriteText, std::string_view>*>(m);
        w(out, t);
      },
      &message, size_hint);
}

bool ChannelSink::deliver_written(std::uint64_t channel, std::uint64_t index, WriteMessage write, const void* message,
                                  std::size_t size_hint) {
  std::string text;
  text.reserve(size_hint);
  write(text, message);
  return deliver(channel, index, text);
}

std::uint64_t Channel::id() const { return state_ ? state_->id : 0; }

}  // namespace quorvane
