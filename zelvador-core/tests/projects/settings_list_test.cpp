#include <gtest/gtest.h>

#include <stdexcept>

#include "compiler.hpp"
#include "projects/projects.hpp"
#include "store/store_fixture.hpp"
#include "support/clock.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using projects::append_event_line;
using projects::kForgottenProjectsKey;
using projects::kSeenProjectRootsKey;
using projects::read_string_list_setting;
using projects::string_list_json;
using projects::write_string_list_setting;

struct Lists : test::EmptyStoreTest {
  std::optional<std::string> stored() { return *store->get_setting(kForgottenProjectsKey); }
};

TEST_F(Lists, DamagedValueReadsEmptyAndIsOverwrittenByTheNextAddition) {
  for (std::string damaged : {"not json", "{\"a\":[\"x\"]}", "[\"x\", 3]", "\"x\"", "null"}) {
    ASSERT_TRUE(store->put_setting(kForgottenProjectsKey, damaged));
    EXPECT_TRUE(read_string_list_setting(*store, kForgottenProjectsKey).empty()) << damaged;
    write_string_list_setting(*store, kForgottenProjectsKey, "p1");
    EXPECT_EQ(stored(), std::optional<std::string>("[\"p1\"]")) << damaged;
  }
}

TEST_F(Lists, AddingAPresentValueDoesNotRewriteTheRow) {
  ASSERT_TRUE(store->put_setting(kForgottenProjectsKey, "[ \"a\", \"b\" ]"));
  write_string_list_setting(*store, kForgottenProjectsKey, "a");
  EXPECT_EQ(stored(), std::optional<std::string>("[ \"a\", \"b\" ]"));
  write_string_list_setting(*store, kForgottenProjectsKey, "A");
  EXPECT_EQ(read_string_list_setting(*store, kForgottenProjectsKey), (std::vector<std::string>{"a", "b", "A"}));
}

TEST_F(Lists, KeepsTheNewestFiveHundred) {
  std::vector<std::string> full;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 500; ++i) full.push_back("e" + std::to_string(i));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  ASSERT_TRUE(store->put_setting(kSeenProjectRootsKey, string_list_json(full)));
  write_string_list_setting(*store, kSeenProjectRootsKey, "new");
  auto list = read_string_list_setting(*store, kSeenProjectRootsKey);
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front(), "e1");
  EXPECT_EQ(list.back(), "new");
}

TEST(EventLog, AppendsTimedLinesAndDropsFailures) {
  test::TempDir dir;
  test::FixedClock clock;
  append_event_line(dir.path(), "forgot project p1 \"Obby\" (removed by the user)");
  clock.advance(std::chrono::milliseconds(1));
  append_event_line(dir.path(), "second");
  EXPECT_EQ(*util::read_file(dir.path() / "events.log"),
            "2025-06-01T08:30:15.250Z forgot project p1 \"Obby\" (removed by the user)\n"
            "2025-06-01T08:30:15.251Z second\n");
  append_event_line(dir.path() / "missing", "dropped");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// Past its limit the log starts again, keeping one older log: what the two
// hold stays bounded however much is logged.
TEST(EventLog, KeepsOneOlderLogPastItsLimit) {
  test::TempDir dir;
  test::FixedClock clock;
  const std::string a(projects::kEventLogLimit / 2, 'a'), b(projects::kEventLogLimit / 2, 'b'),
      c(projects::kEventLogLimit / 2, 'c');
  const auto line = [](const std::string& text) { return std::string(test::kFixedNow) + " " + text + "\n"; };
  append_event_line(dir.path(), a);
  append_event_line(dir.path(), "short");
  EXPECT_EQ(*util::read_file(dir.path() / "events.log"), line(a) + line("short"));
  EXPECT_FALSE(fs::exists(dir.path() / "events.log.1"));
  append_event_line(dir.path(), b);
  EXPECT_EQ(*util::read_file(dir.path() / "events.log"), line(b));
  EXPECT_EQ(*util::read_file(dir.path() / "events.log.1"), line(a) + line("short"));
  append_event_line(dir.path(), c);
  EXPECT_EQ(*util::read_file(dir.path() / "events.log"), line(c));
  EXPECT_EQ(*util::read_file(dir.path() / "events.log.1"), line(b));
}

}  // namespace
}  // namespace zelvador
