// Observations: the values the game under test prints as
// "[QUORVANE_TEST] key = value" lines, kept per key, and the judging of a
// step's runtime assertions against them and against the baseline.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "testlab/records.hpp"

namespace zelvador::testlab {

// A line of Studio's output as a refresh hands it over.
struct CapturedLine {
  std::string level;
  std::string message;
};

inline constexpr std::size_t kMaxObservations = 500;

// Keeps the latest value and the count of each key; unusable instrumentation
// lines are counted in `rejected`, other lines ignored.
void ingest_lines(ObservationLog& log, std::span<const CapturedLine> lines);
const Observation* find_observation(const ObservationLog& log, std::string_view key);

std::string claim_text(const RuntimeAssertion& assertion);
AssertionOutcome judge_assertion(const RuntimeAssertion& assertion, const Observation* current,
                                 const Observation* baseline);

}  // namespace zelvador::testlab
