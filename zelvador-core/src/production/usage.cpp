/*
 * Keeps the totals of open time per week and converts moments between RFC 3339 text and UTC
 * milliseconds. A reported stretch goes through add_elapsed, which first rolls the record into the
 * current week and then adds the capped time; summary rolls its own copy in the same way before
 * showing it. Week limits are found from the local calendar date and turned back into UTC, with
 * the summer time rule worked out here instead of read from a time zone database. Stored and
 * compared moments are UTC throughout.
 */
#include "production/usage.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace zelvador::production {

namespace {

using namespace std::chrono;

constexpr std::uint64_t kLongestReport = 120;

// The weekday difference wraps to 0 to 6 days, so a month that ends on a Sunday gives its last
// day. For October 2024, the 31st is a Thursday, 4 days after Sunday, which gives the 27th.
sys_days last_sunday(year y, month m) {
  const sys_days final_day = sys_days(year_month_day_last(y / m / std::chrono::last));
  return final_day - (weekday(final_day) - Sunday);
}

// Comparing with the maximum less b avoids computing a sum that would already have wrapped round.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The offset is added before cutting to days, so 23:30 UTC in winter already belongs to the next
// local date.
sys_days local_date(UsageMoment t) { return floor<days>(t + usage::central_european_offset(t)); }

bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + count, out);
  // The number must fill the whole width: "7x" stops after one character and is refused.
  return ec == std::errc() && end == text.data() + at + count;
}

}  // namespace

std::string format_usage_moment(UsageMoment t, bool numeric_offset) {
  // Rounding down, not toward zero, keeps the time of day from going negative for moments before
  // 1970.
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss time(t - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  if (const auto ms = time.subseconds().count(); ms != 0) out += fmt::format(".{:03}", ms);
  out += numeric_offset ? "+00:00" : "Z";
  return out;
}

std::optional<UsageMoment> parse_usage_moment(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // Date and time take 19 characters and the offset at least one more, so 20 is the minimum and
  // every fixed position read here, s[19] included, is in range.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (!read_digits(s, 0, 4, y) || !read_digits(s, 5, 2, mo) || !read_digits(s, 8, 2, d) || !read_digits(s, 11, 2, h) ||
      !read_digits(s, 14, 2, mi) || !read_digits(s, 17, 2, se))
    return std::nullopt;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Second 60 is let through for leap seconds. As the parts are added up below, 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t at = 19;
  milliseconds fraction{0};
  if (s[at] == '.') {
    std::size_t digits = 0;
    // The digits weigh 100, 10 and 1 ms, and then 0, so ".5" gives 500 ms and ".1239" gives 123 ms
    // with the rest cut off.
    int scale = 100;
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++digits) {
      fraction += milliseconds((s[at] - '0') * scale);
      scale /= 10;
    }
    if (digits == 0) return std::nullopt;
  }
  seconds offset{0};
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh = 0, om = 0;
    // A numeric offset must be exactly six characters and end the text. The length is tested
    // first, so the positions read after it exist.
    if (at + 6 != s.size() || s[at + 3] != ':' || !read_digits(s, at + 1, 2, oh) || !read_digits(s, at + 4, 2, om))
      return std::nullopt;
    offset = hours(oh) + minutes(om);
    if (s[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  // The offset is how far local time is ahead of UTC, so it is subtracted: 02:00+02:00 is 00:00
  // UTC.
  return UsageMoment(sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + fraction - offset);
}

bool usage_instant_json::read_text(codec::TextReader& r, UsageInstant& out) {
  std::string_view text;
  if (r.peek_ws() != '"') return r.invalid_type("an RFC 3339 formatted date and time string");
  r.eat();
  if (!r.parse_string(text)) return false;
  auto moment = parse_usage_moment(text);
  if (!moment) return r.fail_here("premature end of input");
  out.at = *moment;
  return true;
}

bool usage_instant_json::read_tree(const nlohmann::json& v, UsageInstant& out, std::string& err) {
  if (!v.is_string()) {
    err = codec::text::invalid_type(codec::text::found(v), "an RFC 3339 formatted date and time string");
    return false;
  }
  auto moment = parse_usage_moment(v.get_ref<const std::string&>());
  if (!moment) {
    err = "premature end of input";
    return false;
  }
  out.at = *moment;
  return true;
}

void usage_instant_json::write(codec::Writer& w, const UsageInstant& v) { w.string(format_usage_moment(v.at)); }

void usage_instant_json::to_value(const UsageInstant& v, nlohmann::ordered_json& out) {
  out = format_usage_moment(v.at);
}

namespace usage {

// Both changes happen at 01:00 UTC, and the range includes its start but not its end. In 2024 it
// runs from 31 March to 27 October.
seconds central_european_offset(UsageMoment t) {
  const year y = year_month_day(floor<days>(t)).year();
  const auto summer_from = sys_days(last_sunday(y, March)) + hours(1);
  const auto summer_until = sys_days(last_sunday(y, October)) + hours(1);
  return t >= summer_from && t < summer_until ? seconds(7200) : seconds(3600);
}

UsageMoment monday_start_utc(sys_days date) {
  const year y = year_month_day(date).year();
  // On both changeover Sundays the clock changes after 01:00 local time. The March Sunday
  // therefore still counts as winter here and the October one still as summer, hence > and <=.
  // Monday 1 July 2024 gives 30 June 23:00 UTC.
  const bool summer = date > last_sunday(y, March) && date <= last_sunday(y, October);
  return UsageMoment(date + hours(1) - seconds(summer ? 7200 : 3600));
}

UsageMoment week_start(UsageMoment now) {
  const sys_days date = local_date(now);
  const sys_days monday = date - (weekday(date) - Monday);
  const UsageMoment start = monday_start_utc(monday);
  // Between 00:00 and 01:00 local time on a Monday, this week's start is still ahead, so the
  // previous Monday applies. It is computed afresh because a week with a clock change does not
  // last 168 hours.
  return start > now ? monday_start_utc(monday - days(7)) : start;
}

// Seven days are added to the local date, not to the moment, so the reset stays at 01:00 local
// time across a clock change.
UsageMoment next_reset(UsageMoment now) { return monday_start_utc(local_date(week_start(now)) + days(7)); }

void roll_week(UsageRecord& record, UsageMoment now) {
  const UsageMoment current = week_start(now);
  if (record.week_start && record.week_start->at == current) return;
  // One second before the current start lies in the previous week, whose start must equal the
  // stored one for its seconds to become last week's. After a longer gap, or with no stored week,
  // last week is 0.
  const bool just_before = record.week_start && record.week_start->at == week_start(current - seconds(1));
  record.last_week_seconds = just_before ? record.week_seconds : 0;
  record.week_seconds = 0;
  record.week_start = UsageInstant{current};
}

void add_elapsed(UsageRecord& record, UsageMoment now, std::uint64_t given) {
  // Rolling comes first so that the time lands in the week of now. A report that spans the reset
  // counts wholly in the new week.
  roll_week(record, now);
  const std::uint64_t n = std::min(given, kLongestReport);
  // Set once, on the first report, and moved back by the capped time to where that stretch began.
  if (!record.since) record.since = UsageInstant{now - seconds(static_cast<std::int64_t>(n))};
  record.total_seconds = saturating_add(record.total_seconds, n);
  record.week_seconds = saturating_add(record.week_seconds, n);
}

// The record is taken by value, so rolling it here shows a new week as 0 without changing the
// caller's record.
UsageSummary summary(UsageRecord record, UsageMoment now) {
  const std::optional<UsageInstant> since = record.since;
  roll_week(record, now);
  UsageSummary s;
  s.total_seconds = record.total_seconds;
  s.week_seconds = record.week_seconds;
  s.last_week_seconds = record.last_week_seconds;
  s.week_started_at = format_usage_moment(week_start(now), true);
  s.next_reset_at = format_usage_moment(next_reset(now), true);
  if (since) s.since = format_usage_moment(since->at, true);
  return s;
}

UsageRecord read_stored(std::optional<std::string_view> text) {
  if (!text) return {};
  auto record = codec::read_json<UsageRecord>(*text);
  return record ? std::move(*record) : UsageRecord{};
}

}  // namespace usage

}  // namespace zelvador::production
