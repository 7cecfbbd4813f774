/*
 * Turns the enums and admission answers into the words that messages show. The names come from
 * tables indexed by the enum's number, so each table must keep the order of its enum in
 * records.hpp.
 */
#include "resources/records.hpp"

#include <array>

#include <fmt/format.h>

namespace zelvador::resources {

std::string_view display_name(JobStatus s) {
  static constexpr std::array<std::string_view, 9> names{"Queued",    "Deferred", "Running",     "Paused",  "Completed",
                                                         "Failed",    "Cancelled", "Interrupted", "Rejected"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view display_name(ResourcePressure p) {
  static constexpr std::array<std::string_view, 4> names{"LOW", "MEDIUM", "HIGH", "CRITICAL"};
  return names[static_cast<std::size_t>(p)];
}

std::string_view display_name(PerformanceMode m) {
  static constexpr std::array<std::string_view, 3> names{"ECO", "BALANCED", "PERFORMANCE"};
  return names[static_cast<std::size_t>(m)];
}

namespace {

// Escapes double quotes and backslashes alone: a"b becomes "a\"b". Line breaks and other control
// characters pass through unchanged.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The visitor has one overload for each alternative, so a new kind of admission does not compile
// until it has a text here. Doubled braces in the formats print as single ones.
std::string debug_text(const Admission& a) {
  struct Visit {
    std::string operator()(const admission::RunNow&) const { return "RunNow"; }
    std::string operator()(const admission::Queue& q) const {
      return fmt::format("Queue {{ reason: {} }}", debug_quoted(q.reason));
    }
    std::string operator()(const admission::Defer& d) const {
      return fmt::format("Defer {{ reason: {}, retry_after_secs: {} }}", debug_quoted(d.reason), d.retry_after_secs);
    }
    std::string operator()(const admission::RejectResourceLimit& r) const {
      return fmt::format("RejectResourceLimit {{ reason: {} }}", debug_quoted(r.reason));
    }
  };
  return std::visit(Visit{}, a);
}

}  // namespace zelvador::resources
