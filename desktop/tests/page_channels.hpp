// Collects channel messages as the page would receive them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatcher.hpp"

namespace quorvane::test {

class PageChannels final : public ChannelSink {
 public:
  bool deliver(std::uint64_t channel, std::uint64_t, std::string_view json_text) override {
    std::lock_guard lock(mutex_);
    messages_[channel].push_back(Json::parse(json_text));
    texts_[channel].emplace_back(json_text);
    changed_.notify_all();
    return true;
  }
  void end(std::uint64_t, std::uint64_t) override {}
  std::vector<Json> of(std::uint64_t channel) {
    std::lock_guard lock(mutex_);
    return messages_[channel];
  }
  std::vector<std::string> texts(std::uint64_t channel) {
    std::lock_guard lock(mutex_);
    return texts_[channel];
  }
  // Waits until `done` holds for the channel's messages so far.
  bool wait_until(std::uint64_t channel, const std::function<bool(const std::vector<Json>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(messages_[channel]); });
  }
  // Waits until the "output" messages of the channel (an agent window's
  // terminal) hold `needle`.
  bool wait_for_output(std::uint64_t channel, const std::string& needle) {
    return wait_until(channel, [&](const std::vector<Json>& ms) {
      std::string text;
      for (const auto& m : ms)
        if (m["type"] == "output") text += m["data"].get<std::string>();
      return text.find(needle) != std::string::npos;
    });
  }
  // Waits until the channel has a message of `type`.
  bool wait_for(std::uint64_t channel, const std::string& type) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& m : messages_[channel])
        if (m["type"] == type) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::vector<Json>> messages_;
  std::map<std::uint64_t, std::vector<std::string>> texts_;
};

// A page that takes every channel message and keeps none.
struct QuietPage final : ChannelSink {
  bool deliver(std::uint64_t, std::uint64_t, std::string_view) override { return true; }
  void end(std::uint64_t, std::uint64_t) override {}
};

// One call through `dispatcher`, whose runner may answer on another thread:
// the answer's value, or {"rejected": value} for a rejection.
inline std::future<Json> dispatch_value(Dispatcher& dispatcher, const std::string& name, Json args,
                                        std::shared_ptr<ChannelSink> page) {
  auto p = std::make_shared<std::promise<Json>>();
  CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.channels = std::move(page);
  dispatcher.dispatch(std::move(c), [p](Answer a) {
    const Json v = Json::parse(a.value.dump());
    p->set_value(a.ok ? v : Json{{"rejected", v}});
  });
  return p->get_future();
}

}  // namespace quorvane::test
