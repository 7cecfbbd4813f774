// The memory operations behind the commands and the agent runs: saving,
// updating, flagging, counting use and searching, under the scope switches
// of the memory settings.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "memory/records.hpp"
#include "memory/store.hpp"
#include "settings/settings.hpp"

namespace zelvador {
class Store;
}

namespace zelvador::memory {

// Adds one use to each referenced memory (twice for an id given twice) and
// sets its last use to now, leaving `updatedAt` alone. A memory that is gone
// or cannot be read or stored is passed over; nothing is reported.
void mark_memories_used(Store& store, std::span<const MemoryUseRef> used);

class Memories {
 public:
  // The memory section of the stored settings; the store's error.
  using SettingsOf = std::function<Result<MemorySettings>()>;

  // `store` must outlive this object.
  Memories(Store& store, SettingsOf settings) : store_(store), settings_(std::move(settings)) {}

  // Checks the scope against the settings, builds a new memory from the
  // input and stores it. `Invalid` for the task scope, a switched-off
  // scope (before any text is looked at) and the refusals of new_entry.
  Result<MemoryEntry> save_memory(MemoryInput input);
  // Replaces the content of memory `id`. The scope refusals of save_memory,
  // then `NotFound` "memory {id}", then those of new_entry; nothing changes
  // on a refusal.
  Result<MemoryEntry> update_memory(std::string_view id, MemoryInput input);
  // Sets the given flags and `updatedAt`; `NotFound` "memory {id}".
  Result<MemoryEntry> set_memory_flags(std::string_view id, std::optional<bool> pinned, std::optional<bool> archived,
                                       std::optional<bool> eligible);
  void mark_memories_used(std::span<const MemoryUseRef> used) { memory::mark_memories_used(store_, used); }
  // The query's project memories (every project's without one) and the user
  // memories, ranked by the query. The store's error.
  Result<std::vector<MemorySearchResult>> search_memories(const MemoryQuery& query);

 private:
  // The settings read, and the scope refused when it is task or switched off.
  Result<void> admit(MemoryScope scope);

  Store& store_;
  SettingsOf settings_;
  MemoryListings listings_;
};

}  // namespace zelvador::memory
