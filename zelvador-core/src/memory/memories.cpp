/*
 * Saves, updates, flags and searches memories, and counts their use. Saving and updating first
 * pass admit, which asks for the settings on each call, so a switched-off scope is refused from
 * the next call on. Flag changes and searches don't pass it. Edits of a stored memory run as a
 * callback inside modify_memory, and the methods turn its empty result into a not-found error.
 */
#include "memory/memories.hpp"

#include <fmt/format.h>

#include "memory/rules.hpp"
#include "memory/search.hpp"
#include "memory/store.hpp"
#include "util.hpp"

namespace zelvador::memory {

namespace {

CoreError no_memory(std::string_view id) { return CoreError::not_found(fmt::format("memory {}", id)); }

}  // namespace

void mark_memories_used(Store& store, std::span<const MemoryUseRef> used) {
  // Best effort: results are dropped, so one failing id doesn't stop the rest. An id listed twice
  // counts twice, taking a use_count of 3 to 5.
  for (const auto& ref : used) {
    (void)modify_memory(store, ref.id, [](MemoryEntry& m) -> Result<void> {
      ++m.use_count;
      m.last_used_at = util::now_rfc3339();
      return {};
    });
  }
}

// The task scope is refused by updates too: a task memory stored by an
// update would be listed, searched and cleared by nothing.
Result<void> Memories::admit(MemoryScope scope) {
  auto settings = settings_();
  if (!settings) return fail(settings.error());
  if (scope == MemoryScope::Task)
    return fail(CoreError::invalid("task memory is not persisted; use project or user scope"));
  if (scope == MemoryScope::Project && !settings->project_memory)
    return fail(CoreError::invalid("Project Memory is off in Settings → AI → Advanced options."));
  if (scope == MemoryScope::User && !settings->cross_project_memory)
    return fail(CoreError::invalid("Cross-Project Memory is off. Enable it in Settings → AI → Advanced options to "
                                   "remember something across your projects."));
  return {};
}

Result<MemoryEntry> Memories::save_memory(MemoryInput input) {
  if (auto allowed = admit(input.scope); !allowed) return fail(allowed.error());
  auto entry = new_entry(std::move(input));
  if (!entry) return fail(entry.error());
  if (auto stored = upsert_memory(store_, *entry); !stored) return fail(stored.error());
  return entry;
}

Result<MemoryEntry> Memories::update_memory(std::string_view id, MemoryInput input) {
  // Checks the scope asked for in the input, not the one the stored memory has.
  if (auto allowed = admit(input.scope); !allowed) return fail(allowed.error());
  auto updated = modify_memory(store_, id, [&](MemoryEntry& m) { return apply_input(m, std::move(input)); });
  if (!updated) return fail(updated.error());
  if (!*updated) return fail(no_memory(id));
  return std::move(**updated);
}

Result<MemoryEntry> Memories::set_memory_flags(std::string_view id, std::optional<bool> pinned,
                                               std::optional<bool> archived, std::optional<bool> eligible) {
  auto updated = modify_memory(store_, id, [&](MemoryEntry& m) -> Result<void> {
    // Flags not given keep their stored value, but updated_at moves even when none is given.
    if (pinned) m.user_pinned = *pinned;
    if (archived) m.archived = *archived;
    if (eligible) m.eligible_for_ai_context = *eligible;
    m.updated_at = util::now_rfc3339();
    return {};
  });
  if (!updated) return fail(updated.error());
  if (!*updated) return fail(no_memory(id));
  return std::move(**updated);
}

Result<std::vector<MemorySearchResult>> Memories::search_memories(const MemoryQuery& query) {
  auto listing = listings_.list(store_, query.project_id, true);
  if (!listing) return fail(listing.error());
  // Entries and terms must come from the same listing, as they are searched together.
  return search::search((*listing)->entries, (*listing)->terms, query);
}

}  // namespace zelvador::memory
