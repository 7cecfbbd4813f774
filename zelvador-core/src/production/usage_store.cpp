// The usage record in the settings table.
#include <chrono>

#include "production/production.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::production {

namespace {
// The clock value is cut to whole milliseconds, the precision of UsageMoment.
UsageMoment usage_now() { return std::chrono::floor<std::chrono::milliseconds>(util::now()); }
}  // namespace

Result<UsageRecord> Support::usage_record() {
  auto stored = store_.get_setting(kUsageTimeKey);
  if (!stored) return fail(std::move(stored).error());
  // A failed read is an error, but a setting that was never stored gives the default record.
  return usage::read_stored(*stored ? std::optional<std::string_view>(**stored) : std::nullopt);
}

// Reads, changes and writes back the whole record. A failed read returns before the write, so
// stored totals are not replaced by a fresh record.
Result<void> Support::add_usage_time(std::uint64_t seconds) {
  auto record = usage_record();
  if (!record) return fail(std::move(record).error());
  usage::add_elapsed(*record, usage_now(), seconds);
  return store_.put_setting(kUsageTimeKey, codec::write_json(*record));
}

Result<UsageSummary> Support::usage_summary() {
  auto record = usage_record();
  if (!record) return fail(std::move(record).error());
  return usage::summary(std::move(*record), usage_now());
}

}  // namespace zelvador::production
