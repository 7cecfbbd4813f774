// Reading instrumentation lines and judging assertions.
#include "testlab/observe.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::testlab {

namespace {

// Turns captured output lines into one observation per key and judges runtime assertions against
// them. ingest_lines updates the caller's log in place; find_observation looks a key up in it, and
// the result can go to judge_assertion as the current or the baseline value, null meaning nothing
// was reported. A judgement ends as pass, fail or unknown, the last when a needed value is missing
// or cannot be read. The prefix must stay equal to the tag planner.cpp puts into the printed
// lines.
constexpr std::string_view kPrefix = "[QUORVANE_TEST]";
constexpr std::uint32_t kSaturated = std::numeric_limits<std::uint32_t>::max();

// Stops at 4294967295 instead of wrapping to 0, which would make a reported event look as if it
// had never happened.
void bump(std::uint32_t& n) {
  if (n < kSaturated) ++n;
}

std::string_view verb(AssertionKind kind) {
  switch (kind) {
    case AssertionKind::Equal: return "is exactly";
    case AssertionKind::NotEqual: return "is not";
    case AssertionKind::GreaterThan: return "is more than";
    case AssertionKind::LessThan: return "is less than";
    case AssertionKind::Changed: return "changed";
    case AssertionKind::Unchanged: return "did not change";
    case AssertionKind::Exists: return "exists";
    case AssertionKind::NotExists: return "does not exist";
    case AssertionKind::EventOccurred: return "happened";
    case AssertionKind::EventCount: return "happened exactly";
    case AssertionKind::StateTransition: return "went from";
  }
  return "";
}

// A decimal number as strtod reads it (infinity and NaN words included),
// the whole text and nothing else.
std::optional<double> read_number(std::string_view text) {
  std::string s(text);
  // On empty text strtod converts nothing and leaves end at the start, which is also the end here,
  // so the check below would accept it as 0.
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  // strtod also reads hexadecimal, which is not decimal syntax.
  if (s.find_first_of("xX") != std::string::npos && !std::isinf(v) && !std::isnan(v)) return std::nullopt;
  return v;
}

struct Transition {
  std::string from;
  std::string to;
  bool split = false;
};
// Splits at the first arrow: "1 -> 2" gives from 1 and to 2. Without an arrow the whole text
// becomes from and split stays false; claim_text can still print that, while judge_assertion
// leaves it unknown.
Transition split_transition(std::string_view expected) {
  auto at = expected.find("->");
  if (at == std::string_view::npos) return {std::string(trim_white_space(expected)), "?", false};
  return {std::string(trim_white_space(expected.substr(0, at))), std::string(trim_white_space(expected.substr(at + 2))),
          true};
}

}  // namespace

// The pointer leads into the log's own vector, so a later ingest_lines call that adds a key may
// leave it dangling.
const Observation* find_observation(const ObservationLog& log, std::string_view key) {
  for (const auto& o : log.observations)
    if (o.key == key) return &o;
  return nullptr;
}

void ingest_lines(ObservationLog& log, std::span<const CapturedLine> lines) {
  std::string now;
  // Keys to their place, so a long capture is not a search per line.
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(log.observations.size());
  // Positions rather than pointers, because push_back below may move the elements. try_emplace
  // keeps the first of two equal keys, the same one find_observation returns.
  for (std::size_t i = 0; i < log.observations.size(); ++i) index.try_emplace(log.observations[i].key, i);
  for (const auto& line : lines) {
    auto msg = trim_white_space(line.message);
    if (msg.size() < kPrefix.size() || !msg.starts_with(kPrefix)) continue;
    auto rest = msg.substr(kPrefix.size());
    // The first equals sign ends the key, so "Door = a=b" gives the key Door and the value a=b.
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) {
      bump(log.rejected);
      continue;
    }
    // The limits, 80 characters for a key and 120 for a value, are those planner.cpp applies to
    // points and expected values, so long texts are cut alike on both sides.
    auto key = util::truncate_chars(trim_white_space(rest.substr(0, eq)), 80);
    if (key.empty()) {
      bump(log.rejected);
      continue;
    }
    auto value = util::truncate_chars(trim_white_space(rest.substr(eq + 1)), 120);
    // Read at the first usable line and then reused, so one batch shares one time.
    if (now.empty()) now = util::now_rfc3339();
    if (auto seen = index.find(key); seen != index.end()) {
      auto& o = log.observations[seen->second];
      o.value = std::move(value);
      bump(o.count);
      o.at = now;
    } else if (log.observations.size() < kMaxObservations) {
      // The index must copy key and read the size, which is the new element's place, before the
      // next line moves key away and grows the vector.
      index.emplace(key, log.observations.size());
      log.observations.push_back({std::move(key), std::move(value), 1, now});
    } else {
      bump(log.rejected);
    }
  }
}

std::string claim_text(const RuntimeAssertion& a) {
  if (!a.expected) return fmt::format("{} {}", a.point.label, verb(a.kind));
  if (a.kind == AssertionKind::StateTransition) {
    auto t = split_transition(*a.expected);
    return fmt::format("{} goes from {} to {}", a.point.label, t.from, t.to);
  }
  return fmt::format("{} {} {}", a.point.label, verb(a.kind), *a.expected);
}

// Presence kinds are settled first, because a missing observation is an answer for them. The other
// kinds need a current value, and three of them a baseline too.
AssertionOutcome judge_assertion(const RuntimeAssertion& a, const Observation* current, const Observation* base) {
  using K = AssertionKind;
  using R = AssertionResult;
  AssertionOutcome out;
  out.claim = claim_text(a);
  auto presence = [&](bool pass, std::optional<std::string> observed, std::string_view failing) {
    out.result = pass ? R::Pass : R::Fail;
    out.observed = std::move(observed);
    out.note = !pass ? std::string(failing) : out.observed ? "Reported: " + *out.observed : "As expected.";
    return out;
  };
  auto value = [&]() -> std::optional<std::string> {
    if (current) return current->value;
    return std::nullopt;
  };
  switch (a.kind) {
    case K::Exists: return presence(current != nullptr, value(), "Nothing was reported for this point.");
    case K::NotExists: return presence(current == nullptr, value(), "A value was reported where none was expected.");
    case K::EventOccurred:
      return presence(current && current->count > 0, fmt::format("{} time(s)", current ? current->count : 0u),
                      "The event was never reported.");
    default: break;
  }
  if (!current) {
    out.result = R::Unknown;
    out.note = "Nothing was reported for this point, so Quorvane cannot say either way.";
    return out;
  }
  const bool needs_base = a.kind == K::Changed || a.kind == K::Unchanged || a.kind == K::StateTransition;
  if (needs_base && !base) {
    out.result = R::Unknown;
    out.note = "No value was reported before the step, so there is nothing to compare against.";
    return out;
  }
  const std::string& cur = current->value;
  auto cur_t = trim_white_space(cur);
  std::optional<std::string_view> exp;
  if (a.expected) exp = trim_white_space(*a.expected);
  // Both sides must read as numbers: 12 is more than 9 here, though it sorts before it as text. A
  // value such as "fast" leaves the result unknown.
  auto compare = [&](auto pass_when) -> R {
    if (!exp) return R::Unknown;
    auto c = read_number(cur_t);
    auto e = read_number(*exp);
    if (!c || !e) return R::Unknown;
    return pass_when(*c, *e) ? R::Pass : R::Fail;
  };
  R result = R::Unknown;
  switch (a.kind) {
    // Equality is on trimmed text, not on numbers, so 5 and 5.0 differ.
    case K::Equal: result = !exp ? R::Unknown : cur_t == *exp ? R::Pass : R::Fail; break;
    case K::NotEqual: result = !exp ? R::Unknown : cur_t != *exp ? R::Pass : R::Fail; break;
    case K::GreaterThan: result = compare([](double c, double e) { return c > e; }); break;
    case K::LessThan: result = compare([](double c, double e) { return c < e; }); break;
    case K::Changed: result = cur != base->value ? R::Pass : R::Fail; break;
    case K::Unchanged: result = cur == base->value ? R::Pass : R::Fail; break;
    case K::EventCount: {
      if (!exp) break;
      auto e = read_number(*exp);
      if (!e) break;
      result = std::fabs(static_cast<double>(current->count) - *e) < 2.220446049250313e-16 ? R::Pass : R::Fail;
      break;
    }
    case K::StateTransition: {
      if (!a.expected) break;
      auto t = split_transition(*a.expected);
      if (!t.split) break;
      // With "1->2", baseline 1 and current 2 pass; current 3 fails with the note "Reported: 3
      // (was 1)".
      result = trim_white_space(base->value) == t.from && cur_t == t.to ? R::Pass : R::Fail;
      break;
    }
    default: break;
  }
  out.result = result;
  out.observed = cur;
  if (base) out.baseline = base->value;
  switch (result) {
    case R::Pass: out.note = "Reported: " + cur; break;
    case R::Fail: out.note = "Reported: " + cur + (base ? " (was " + base->value + ")" : ""); break;
    case R::Unknown: out.note = "The assertion could not be evaluated from what was reported."; break;
  }
  return out;
}

}  // namespace zelvador::testlab
