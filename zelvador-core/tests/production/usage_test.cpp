/*
 * Checks the usage clock, which counts seconds in total, for this week and for last week, with
 * weeks that begin on Monday at 01:00 Paris time. Moments are written as UTC texts and turned into
 * values and back by two small helpers. A record changes through add_elapsed, which first rolls
 * the weeks forward and then adds the seconds; summary does the same rolling on a copy. The steps
 * on one record build on each other, so their order in a test matters.
 */
#include "production/usage.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace zelvador::production {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A text that does
// not parse marks the test as failed and goes on with an empty moment.
UsageMoment at(const char* text) {
  auto m = parse_usage_moment(text);
  EXPECT_TRUE(m) << text;
  return m.value_or(UsageMoment{});
}
std::string z(UsageMoment t) { return format_usage_moment(t); }

TEST(UsageClock, WeeksBeginMondayOneOClockParisTime) {
  struct Case {
    const char* now;
    const char* week_start;
    const char* next_reset;
  };
  const Case cases[] = {
      // Winter: Monday 01:00 local is 00:00 UTC; 00:30 local still belongs to the old week.
      {"2026-01-11T23:30:00Z", "2026-01-05T00:00:00Z", "2026-01-12T00:00:00Z"},
      {"2026-01-12T00:00:00Z", "2026-01-12T00:00:00Z", "2026-01-19T00:00:00Z"},
      // Summer: the week begins on Sunday 23:00 UTC.
      {"2026-07-01T12:00:00Z", "2026-06-28T23:00:00Z", "2026-07-05T23:00:00Z"},
      // The week holding the last Sunday of March is 167 h, of October 169 h.
      {"2026-03-27T12:00:00Z", "2026-03-23T00:00:00Z", "2026-03-29T23:00:00Z"},
      {"2026-10-28T12:00:00Z", "2026-10-26T00:00:00Z", "2026-11-02T00:00:00Z"},
      {"2026-10-20T12:00:00Z", "2026-10-18T23:00:00Z", "2026-10-26T00:00:00Z"},
      // Around the changes themselves (01:00 UTC on the last Sundays).
      {"2026-03-29T00:59:59Z", "2026-03-23T00:00:00Z", "2026-03-29T23:00:00Z"},
      {"2026-10-25T01:00:00Z", "2026-10-18T23:00:00Z", "2026-10-26T00:00:00Z"},
  };
  for (const auto& c : cases) {
    // The start belongs to its own week: at exactly 2026-01-12T00:00:00Z the start is that same
    // moment, and the next reset lies seven days on.
    EXPECT_EQ(z(usage::week_start(at(c.now))), c.week_start) << c.now;
    EXPECT_EQ(z(usage::next_reset(at(c.now))), c.next_reset) << c.now;
  }
  using std::chrono::hours;
  // From 23 March 00:00 to 29 March 23:00 UTC is 6 days and 23 hours, or 167 hours. Adding a fixed
  // seven days to the start would miss the reset by an hour.
  EXPECT_EQ(usage::next_reset(at("2026-03-27T12:00:00Z")) - usage::week_start(at("2026-03-27T12:00:00Z")), hours(167));
  EXPECT_EQ(usage::next_reset(at("2026-10-28T12:00:00Z")) - usage::week_start(at("2026-10-28T12:00:00Z")),
            hours(168));
  // From 18 October 23:00 to 26 October 00:00 UTC is 7 days and 1 hour.
  EXPECT_EQ(usage::next_reset(at("2026-10-20T12:00:00Z")) - usage::week_start(at("2026-10-20T12:00:00Z")),
            hours(169));
}

TEST(UsageClock, ReportsAddAtMostTwoMinutesAndRollTheWeek) {
  UsageRecord r;
  // The first report also sets since, to the report's time less its seconds: 10:00:00 minus 30 s
  // is 09:59:30.
  usage::add_elapsed(r, at("2026-01-07T10:00:00Z"), 30);
  EXPECT_EQ(codec::write_json(r), R"({"totalSeconds":30,"weekStart":"2026-01-05T00:00:00Z","weekSeconds":30,)"
                                  R"("lastWeekSeconds":0,"since":"2026-01-07T09:59:30Z"})");
  // 3600 seconds are cut to 120, so the total becomes 30 + 120 = 150.
  usage::add_elapsed(r, at("2026-01-07T11:00:00Z"), 3600);
  EXPECT_EQ(r.total_seconds, 150u);
  // The next week moves the count to last week; a week without reports loses it.
  usage::add_elapsed(r, at("2026-01-12T00:00:00Z"), 0);
  EXPECT_EQ(r.week_seconds, 0u);
  EXPECT_EQ(r.last_week_seconds, 150u);
  usage::add_elapsed(r, at("2026-01-12T00:00:10Z"), 10);
  // 27 January lies two weeks after the one with the 10 seconds. The week between had no report,
  // so last week is 0, while the total is 150 + 10 + 5 = 165.
  usage::add_elapsed(r, at("2026-01-27T00:00:00Z"), 5);
  EXPECT_EQ(r.last_week_seconds, 0u);
  EXPECT_EQ(r.week_seconds, 5u);
  EXPECT_EQ(r.total_seconds, 165u);
  // The clock set back into an earlier week restarts both weeks.
  r.last_week_seconds = 9;
  usage::add_elapsed(r, at("2026-01-01T00:00:00Z"), 1);
  EXPECT_EQ(r.week_seconds, 1u);
  EXPECT_EQ(r.last_week_seconds, 0u);
  // Sums saturate.
  r.total_seconds = UINT64_MAX - 1;
  usage::add_elapsed(r, at("2026-01-01T00:00:01Z"), 100);
  EXPECT_EQ(r.total_seconds, UINT64_MAX);
  // Zero seconds on an empty record still starts the count.
  UsageRecord empty;
  // The start is kept to the millisecond, and zero seconds leave it at the report's own time.
  usage::add_elapsed(empty, at("2026-01-07T10:00:00.250Z"), 0);
  EXPECT_EQ(z(empty.since->at), "2026-01-07T10:00:00.250Z");
}

TEST(UsageClock, SummaryRollsWithoutStoringAndBadTextsReadAsZero) {
  // The stored text has no lastWeekSeconds, which then reads as 0.
  UsageRecord r = usage::read_stored(
      R"({"totalSeconds":500,"weekStart":"2026-06-28T23:00:00Z","weekSeconds":400,"since":"2026-06-29T08:00:00Z"})");
  // 6 July is in the week after the stored one, so its 400 seconds appear as last week's. The
  // summary writes its times with +00:00, whereas the stored record uses Z.
  EXPECT_EQ(codec::write_json(usage::summary(r, at("2026-07-06T10:00:00Z"))),
            R"({"totalSeconds":500,"weekSeconds":0,"lastWeekSeconds":400,"weekStartedAt":"2026-07-05T23:00:00+00:00",)"
            R"("nextResetAt":"2026-07-12T23:00:00+00:00","since":"2026-06-29T08:00:00+00:00"})");
  EXPECT_EQ(codec::write_json(usage::summary(r, at("2026-07-01T10:00:00Z"))).substr(0, 61),
            R"({"totalSeconds":500,"weekSeconds":400,"lastWeekSeconds":0,"we)");
  // The first summary rolled the week, yet the record still holds 400: only add_elapsed changes
  // it.
  EXPECT_EQ(r.week_seconds, 400u);

  // One bad field discards the whole record, as does text that is not JSON; nothing is kept in
  // part and no error is raised.
  for (const char* bad : {R"("text")", R"({"totalSeconds":-1})", R"({"weekStart":"yesterday"})", "{"})
    EXPECT_EQ(codec::write_json(usage::read_stored(bad)), codec::write_json(UsageRecord{})) << bad;
  EXPECT_EQ(codec::write_json(usage::read_stored(std::nullopt)),
            R"({"totalSeconds":0,"weekStart":null,"weekSeconds":0,"lastWeekSeconds":0,"since":null})");
  // A time with an offset is converted to UTC when read, so 12:00 at +02:00 becomes 10:00.
  EXPECT_EQ(z(at("2026-07-01T12:00:00+02:00")), "2026-07-01T10:00:00Z");
}

}  // namespace
}  // namespace zelvador::production
