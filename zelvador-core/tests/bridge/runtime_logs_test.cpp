// The runtime log: the rolling window of stored lines per project, and the
// lines waiting on the bridge's session, taken only for the served project
// and put back after a failed store.
#include <gtest/gtest.h>

#include "bridge/running_bridge.hpp"
#include "compiler.hpp"
#include "support/service_fixture.hpp"

namespace zelvador::bridge {
namespace {

ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
std::vector<RuntimeLogLine> numbered(int from, int to, const std::string& level = "info") {
  std::vector<RuntimeLogLine> lines;
  for (int i = from; i < to; ++i) lines.push_back({"t" + std::to_string(i), level, "m" + std::to_string(i)});
  return lines;
}
ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
std::vector<std::string> messages(const std::vector<RuntimeLogLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.message);
  return out;
}

struct LogStore : test::ServiceTest {
  std::string a = create("A", projects.path() / "a").id;
  std::string b = create("B", projects.path() / "b").id;
  RuntimeLogStore logs{service->store()};
};

TEST_F(LogStore, TheWindowKeepsEachProjectsNewestLines) {
  ASSERT_EQ(*logs.append_runtime_logs(a, numbered(0, 499), 10000), 499);
  ASSERT_EQ(*logs.append_runtime_logs(b, numbered(0, 3), 500), 3);
  EXPECT_EQ(*logs.append_runtime_logs(a, numbered(499, 502), 500), 500);
  const auto kept = *logs.list_runtime_logs(a, 1000);
  ASSERT_EQ(kept.size(), 500u);
  // The two oldest went; the listing runs oldest first.
  EXPECT_EQ(kept.front().message, "m2");
  EXPECT_EQ(kept.back().message, "m501");
  EXPECT_EQ(messages(*logs.list_runtime_logs(b, 500)), (std::vector<std::string>{"m0", "m1", "m2"}));
  // An empty append still trims and counts.
  EXPECT_EQ(*logs.append_runtime_logs(a, {}, 2), 2);
  EXPECT_EQ(messages(*logs.list_runtime_logs(a, 10)), (std::vector<std::string>{"m500", "m501"}));
}

TEST_F(LogStore, ListingTakesTheNewestUpToTheLimitOldestFirst) {
  const std::vector<RuntimeLogLine> abc{{"1", "info", "a"}, {"2", "error", "b"}, {"3", "warning", "c"}};
  ASSERT_TRUE(logs.append_runtime_logs(a, abc, 500));
  const auto two = *logs.list_runtime_logs(a, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].at, "2");
  EXPECT_EQ(two[0].level, "error");
  EXPECT_EQ(two[0].message, "b");
  EXPECT_EQ(two[1].message, "c");
  EXPECT_TRUE(logs.list_runtime_logs("never", 500)->empty());

  ASSERT_TRUE(logs.append_runtime_logs(b, numbered(0, 1), 500));
  ASSERT_TRUE(logs.clear_runtime_logs(a));
  EXPECT_TRUE(logs.list_runtime_logs(a, 500)->empty());
  EXPECT_EQ(logs.list_runtime_logs(b, 500)->size(), 1u);
  EXPECT_TRUE(logs.clear_runtime_logs("unknown"));
  // A line for a project that is not registered is refused and not trimmed away silently.
  EXPECT_FALSE(logs.append_runtime_logs("unknown", numbered(0, 1), 500));
}

class WaitingLines : public RunningBridge {
 protected:
  FakeStudioPlugin capturing() {
    FakeStudioPlugin p = paired();
    bridge_->set_runtime_capture(true);
    EXPECT_TRUE(bridge_->runtime_capture());
    return p;
  }
  static Json body(int from, int to) {
    Json lines = Json::array();
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
    for (int i = from; i < to; ++i) lines.push_back({{"at", "t"}, {"level", "info"}, {"message", "m" + std::to_string(i)}});
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
    return {{"lines", lines}};
  }
};

TEST_F(WaitingLines, OnlyTheServedProjectTakesThem) {
  EXPECT_FALSE(bridge_->runtime_capture());  // no session yet
  FakeStudioPlugin p = capturing();
  ASSERT_EQ(p.runtime_logs(body(0, 3)).status, 200);

  for (const char* other : {"p2", ""}) EXPECT_TRUE(bridge_->take_runtime_logs(other).lines.empty()) << other;
  RuntimeLogBatch taken = bridge_->take_runtime_logs("p1");
  EXPECT_EQ(taken.session_id, p.session_id());
  EXPECT_EQ(messages(taken.lines), (std::vector<std::string>{"m0", "m1", "m2"}));
  // Taken in one step: a second reader finds none.
  EXPECT_TRUE(bridge_->take_runtime_logs("p1").lines.empty());
}

TEST_F(WaitingLines, LinesPutBackComeBeforeNewerOnes) {
  FakeStudioPlugin p = capturing();
  ASSERT_EQ(p.runtime_logs(body(0, 2)).status, 200);
  RuntimeLogBatch taken = bridge_->take_runtime_logs("p1");
  ASSERT_EQ(p.runtime_logs(body(2, 4)).status, 200);
  bridge_->restore_runtime_logs(std::move(taken));
  EXPECT_EQ(messages(bridge_->take_runtime_logs("p1").lines), (std::vector<std::string>{"m0", "m1", "m2", "m3"}));

  // The session's buffer bound holds across a put-back: the oldest go.
  ASSERT_EQ(p.runtime_logs(body(0, 200)).status, 200);
  taken = bridge_->take_runtime_logs("p1");
  ASSERT_EQ(p.runtime_logs(body(200, 400)).status, 200);
  ASSERT_EQ(p.runtime_logs(body(400, 410)).status, 200);
  bridge_->restore_runtime_logs(std::move(taken));
  const auto all = bridge_->take_runtime_logs("p1").lines;
  ASSERT_EQ(all.size(), 400u);  // the session keeps at most 400 waiting lines
  EXPECT_EQ(all.front().message, "m10");
  EXPECT_EQ(all.back().message, "m409");
}

TEST_F(WaitingLines, CaptureOffOrANewSessionDropsWhatWasPutBack) {
  FakeStudioPlugin p = capturing();
  ASSERT_EQ(p.runtime_logs(body(0, 2)).status, 200);
  RuntimeLogBatch taken = bridge_->take_runtime_logs("p1");
  bridge_->set_runtime_capture(false);
  bridge_->restore_runtime_logs(taken);
  bridge_->set_runtime_capture(true);
  EXPECT_TRUE(bridge_->take_runtime_logs("p1").lines.empty());

  // Switching off drops the waiting lines too.
  ASSERT_EQ(p.runtime_logs(body(0, 2)).status, 200);
  bridge_->set_runtime_capture(false);
  bridge_->set_runtime_capture(true);
  EXPECT_TRUE(bridge_->take_runtime_logs("p1").lines.empty());

  FakeStudioPlugin again = paired();
  bridge_->set_runtime_capture(true);
  bridge_->restore_runtime_logs(taken);
  EXPECT_TRUE(bridge_->take_runtime_logs("p1").lines.empty());
}

}  // namespace
}  // namespace zelvador::bridge
