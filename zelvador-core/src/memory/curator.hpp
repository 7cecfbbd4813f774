// The memory curator: what Quorvane proposes to remember after an applied
// change set or when a prompt asks it to remember something, the short
// feature title of a request, and what each change set delivered. Plain
// functions; the proposals are saved only when the user accepts them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changeset/changeset.hpp"
#include "error.hpp"
#include "intelligence/intelligence.hpp"
#include "memory/records.hpp"
#include "settings/settings.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::memory::curator {

// The first line trimmed, cut after its first ". ", trailing periods removed.
std::string first_sentence(std::string_view text);
// Up to four words of the request after its leading filler words, each with
// its first character upper-cased, ending before a joining word; "Feature"
// when none is left. Never fails.
std::string feature_title(std::string_view text);

// A successful pattern (or an optimisation lesson for a performance prompt),
// then for a feature, refactor or architecture task a blueprint update; none
// unless the change set is applied and the task a fix, feature, refactor or
// architecture of class moderate or higher.
std::vector<MemorySuggestion> suggest_for_changeset(const changeset::ChangeSet& changeset, std::string_view prompt,
                                                    const intelligence::TaskProfile& profile);
// The explicit-remember proposal of a prompt that asks to remember
// something ("remember that …", "retiens que …"), or none.
std::optional<MemorySuggestion> suggest_from_prompt(std::string_view prompt, std::string_view project_id,
                                                    std::string_view task_id);

// Whether the suggestion's blueprint key is not yet in its section of the
// stored blueprint (ASCII case ignored); true without a proposal, without a
// stored blueprint, or when it cannot be read. Never fails.
bool blueprint_proposal_is_new(Store& store, std::string_view project_id, const MemorySuggestion& suggestion);

// Writes the proposal's entry (source "auto") and, when it completes a
// roadmap item, adds its key once to the roadmap's "Completed" lines. The
// refusals of set_entry, the blueprint then unchanged in the caller's hands.
Result<void> apply_blueprint_proposal(Blueprint& blueprint, const BlueprintProposal& proposal,
                                      const std::optional<std::string>& source_reference);

// Adds the kind to the muted suggestions unless it is there and stores the
// settings; what storing them returns.
Result<AppSettings> mute_memory_suggestion(settings::Settings& settings, SuggestionKind kind);

// What the curator reads of an agent task.
struct TaskFacts {
  std::string prompt;
  std::optional<intelligence::TaskProfile> profile;
};
// The task of an id, none when there is none; the store's error.
using TaskLookup = std::function<Result<std::optional<TaskFacts>>(std::string_view task_id)>;

// The project's applied and reverted change sets among its newest 200, newest
// first, with their title, size, undo state and the memories and blueprint
// entries made from them. The first store error ends it.
Result<std::vector<FeatureHistoryEntry>> feature_history(Store& store, std::string_view project_id,
                                                         const TaskLookup& tasks);

}  // namespace zelvador::memory::curator
