// How long Quorvane has been open on this computer: in all, this week and
// last week, weeks running from Monday 01:00 Central European time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.hpp"

namespace zelvador::production {

using UsageMoment = std::chrono::sys_time<std::chrono::milliseconds>;

// RFC 3339 in UTC: "Z" (or "+00:00" when `numeric_offset`), fractions only when not zero.
std::string format_usage_moment(UsageMoment t, bool numeric_offset = false);
// Reads RFC 3339 with any offset; none when the text is not one.
std::optional<UsageMoment> parse_usage_moment(std::string_view text);

// A stored date-time: its moment, written as RFC 3339 text in UTC.
struct UsageInstant {
  UsageMoment at;
  bool operator==(const UsageInstant&) const = default;
};
namespace usage_instant_json {
bool read_text(codec::TextReader& r, UsageInstant& out);
bool read_tree(const nlohmann::json& v, UsageInstant& out, std::string& err);
void write(codec::Writer& w, const UsageInstant& v);
void to_value(const UsageInstant& v, nlohmann::ordered_json& out);
}  // namespace usage_instant_json
constexpr codec::CustomCodec<UsageInstant> codec_custom(codec::Of<UsageInstant>) {
  return {&usage_instant_json::read_text, &usage_instant_json::read_tree, &usage_instant_json::write,
          &usage_instant_json::to_value};
}

struct UsageRecord {
  std::uint64_t total_seconds = 0;
  std::optional<UsageInstant> week_start;
  std::uint64_t week_seconds = 0;
  std::uint64_t last_week_seconds = 0;
  std::optional<UsageInstant> since;
};
constexpr auto codec_record(codec::Of<UsageRecord>) {
  using namespace codec;
  using U = UsageRecord;
  return record<U>("UsageRecord", required<&U::total_seconds>("totalSeconds"),
                   required<&U::week_start>("weekStart"),
                   required<&U::week_seconds>("weekSeconds"), required<&U::last_week_seconds>("lastWeekSeconds"),
                   required<&U::since>("since"))
      .defaults_whole();
}

struct UsageSummary {
  std::uint64_t total_seconds = 0;
  std::uint64_t week_seconds = 0;
  std::uint64_t last_week_seconds = 0;
  std::string week_started_at;
  std::string next_reset_at;
  std::optional<std::string> since;
};
constexpr auto codec_record(codec::Of<UsageSummary>) {
  using namespace codec;
  using U = UsageSummary;
  return record<U>("UsageSummary", required<&U::total_seconds>("totalSeconds"),
                   required<&U::week_seconds>("weekSeconds"), required<&U::last_week_seconds>("lastWeekSeconds"),
                   required<&U::week_started_at>("weekStartedAt"), required<&U::next_reset_at>("nextResetAt"),
                   optional<&U::since>("since"));
}

// The settings key the record is stored under.
inline constexpr std::string_view kUsageTimeKey = "usage_time";

namespace usage {

// 7200 s in summer time (last Sunday of March to last Sunday of October, 01:00 UTC), else 3600 s.
std::chrono::seconds central_european_offset(UsageMoment t);
// 01:00 local on `date`, in UTC.
UsageMoment monday_start_utc(std::chrono::sys_days date);
UsageMoment week_start(UsageMoment now);
UsageMoment next_reset(UsageMoment now);
void roll_week(UsageRecord& record, UsageMoment now);
// At most 120 s per report; the sums saturate.
void add_elapsed(UsageRecord& record, UsageMoment now, std::uint64_t seconds);
UsageSummary summary(UsageRecord record, UsageMoment now);
// The stored text as a record; a text that is not one gives the default record.
UsageRecord read_stored(std::optional<std::string_view> text);

}  // namespace usage

}  // namespace zelvador::production
