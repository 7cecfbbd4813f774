// A bridge running on free loopback ports for one test, with a session
// clock the test moves by hand, and the plugin's side of the wire.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "platform/platform.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::bridge {
// Each test file gets its own copy: the fixture's name is also one of the
// bridge's own records.
namespace {

using test::FakeStudioPlugin;
using test::PluginReply;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A monotonic clock the test moves by hand.
struct TestClock {
  std::shared_ptr<std::atomic<std::int64_t>> offset_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  MonotonicClock fn() const {
    return [o = offset_ms, b = base] { return b + std::chrono::milliseconds(o->load()); };
  }
  void advance(std::chrono::milliseconds d) { *offset_ms += d.count(); }
};

class RunningBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test::free_port_range();
    ASSERT_NE(base_, 0);
    bridge_ = std::make_unique<Bridge>(dir_.path() / "graph", clock_.fn(), owners_);
    const BridgeStatus s = bridge_->start("p1", "Obby", base_, auto_connect_);
    ASSERT_EQ(s.state, BridgeConnectionState::connecting) << s.error.value_or("");
    port_ = *s.port;
    code_ = *s.pairing_token;
  }
  void TearDown() override { bridge_.reset(); }

  // Another listener, with none of the last one's connections.
  void restart() {
    bridge_->stop();
    const BridgeStatus s = bridge_->start("p1", "Obby", base_, auto_connect_);
    ASSERT_EQ(s.state, BridgeConnectionState::connecting) << s.error.value_or("");
    port_ = *s.port;
    code_ = s.pairing_token.value_or(code_);
  }
  // Restarts the listener with the descriptor limit lowered to `limit` as
  // it opens, so that its socket cap is a quarter of that (at least 8);
  // the cap.
  std::size_t restart_with_descriptor_limit(rlim_t limit) {
    rlimit was{};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit lowered = was;
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    restart();
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    return std::max<std::size_t>(limit / 4, 8);
  }
  // The same with a cap of 8 or a little more: the limit just above the
  // descriptors open now.
  std::size_t restart_with_small_cap() {
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    return restart_with_descriptor_limit(static_cast<rlim_t>(lowest_free) + 16);
  }

  FakeStudioPlugin plugin() const {
    FakeStudioPlugin p(port_);
    p.install_key = install_key_;
    return p;
  }
  // Makes this desktop's install key, as the plugin install does, and names it to the bridge.
  std::string install_key() {
    install_key_ = plugin_install_key(dir_.path()).value_or("");
    bridge_->set_plugin_key_file(plugin_key_path(dir_.path()));
    return *install_key_;
  }
  FakeStudioPlugin paired() {
    FakeStudioPlugin p(port_);
    EXPECT_EQ(p.handshake(code_).status, 200);
    return p;
  }
  std::string request(const std::string& method, const std::string& path, const std::string& headers,
                      const std::string& body = "{}") const {
    return method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  // `sent` on a fresh connection as Studio's HttpService may send it: its
  // headers first and its body `gap` after them; the answer.
  PluginReply sent_late(const std::string& sent, std::chrono::milliseconds gap) const {
    const std::size_t body_at = sent.find("\r\n\r\n") + 4;
    test::IdleConnection c(port_);
    if (!c.send(sent.substr(0, body_at))) return PluginReply{};
    std::this_thread::sleep_for(gap);
    if (!c.send(sent.substr(body_at))) return PluginReply{};
    return c.read_answer(3s);
  }
  // What a Studio paired as `studio` is answered in `rounds` rounds, each
  // of a hello whose body comes 0.2 s after its headers, one whose body
  // comes 1 s after them, a pairing with the code every other round
  // (whose session `studio` then takes) and a heartbeat, both bodies 0.2 s
  // late: their statuses, a hello's negated when its body is not the
  // expected one.
  struct StudioRounds {
    std::vector<int> hellos, late_hellos, pairings, beats;
  };
  StudioRounds studio_rounds(FakeStudioPlugin& studio, int rounds) const {
    const std::string expected =
        R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})";
    const std::string pairing = Json{{"protocolVersion", 1}, {"token", code_}}.dump();
    StudioRounds out;
    for (int i = 0; i < rounds; ++i) {
      const PluginReply hello = sent_late(request("POST", "/v1/hello", host()), 200ms);
      out.hellos.push_back(hello.body == expected ? hello.status : -hello.status);
      const PluginReply late = sent_late(request("POST", "/v1/hello", host()), 1s);
      out.late_hellos.push_back(late.body == expected ? late.status : -late.status);
      if (i % 2 == 0) {
        const PluginReply paired_again = sent_late(request("POST", "/v1/handshake", host(), pairing), 200ms);
        out.pairings.push_back(paired_again.status);
        if (paired_again.status == 200) studio.set_session_id(paired_again.json().value("sessionId", ""));
      }
      out.beats.push_back(sent_late(studio.request_text("/v1/heartbeat"), 200ms).status);
    }
    return out;
  }

  // Another local program, never paired, holding the bridge's connections:
  // `whole` hellos read up to their headers whose bodies never come (they
  // hold the places of anyone's) and `slow` ones whose headers never end,
  // each opened again the moment the bridge drops it, and after 4.5 s.
  struct Flood {
    test::HeldConnections whole, slow;
  };
  std::unique_ptr<Flood> flood(std::size_t whole, std::size_t slow) const {
    const std::string hello = request("POST", "/v1/hello", host(), std::string(100, ' '));
    const std::string body_pending = hello.substr(0, hello.size() - 99);
    const std::string head_pending = hello.substr(0, hello.find("\r\n") + 2);
    return std::unique_ptr<Flood>(new Flood{{port_, whole, body_pending, 4500ms}, {port_, slow, head_pending, 4500ms}});
  }

  test::TempDir dir_;
  TestClock clock_;
  std::shared_ptr<platform::ConnectionOwners> owners_;  // none: the kernel's
  bool auto_connect_ = true;
  std::uint16_t base_ = 0, port_ = 0;
  std::string code_;
  std::optional<std::string> install_key_;
  std::unique_ptr<Bridge> bridge_;
};

inline void expect_error(const PluginReply& r, int status, const std::string& reason, const std::string& message,
                  const std::string& label) {
  EXPECT_EQ(r.status, status) << label << "\n" << r.raw;
  EXPECT_EQ(r.reason, reason) << label;
  EXPECT_EQ(r.body, (Json{{"error", message}}.dump())) << label;
  EXPECT_EQ(r.header("Cache-Control"), "no-store") << label;
  EXPECT_EQ(r.header("Connection"), "close") << label;
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << label;
}

}  // namespace
}  // namespace zelvador::bridge
