// Manual playtests: the built-in catalogue of cases for a named feature and
// the plans made of them. A plan is returned, never stored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "testlab/records.hpp"

namespace zelvador::testlab {

// `Invalid` when the title, the steps or the expected result is missing.
Result<PlaytestCase> new_playtest_case(std::string_view feature, std::string_view title,
                                       std::vector<std::string> steps, std::string_view expected_result);
// The feature's keyword group, first use, and on "mobile" the touch screen.
Result<std::vector<PlaytestCase>> default_playtest_cases(std::string_view feature_name, std::string_view target);
// Every name's cases in the given order; at least one name.
Result<std::vector<PlaytestCase>> playtest_cases_for(std::span<const std::string> features, std::string_view target);

// `Invalid` "a playtest session needs at least one case".
Result<PlaytestSession> new_playtest_session(std::string_view project_id, std::string_view target,
                                             std::vector<std::string> features, std::vector<PlaytestCase> cases);
// The status, the notes (trimmed, cut to 600; none clears them) and the
// completion time, which only a case not run lacks.
void record_case(PlaytestCase& c, CaseStatus status, const std::optional<std::string>& notes);
// A failed case gives failures; all passed needs a passed case and no case
// left not run; anything else is incomplete.
PlaytestResult playtest_result(std::span<const PlaytestCase> cases);
void finish_playtest(PlaytestSession& session);

}  // namespace zelvador::testlab
