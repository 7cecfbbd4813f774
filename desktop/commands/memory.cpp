// The memory commands: save, update, flag, delete, list, clear and search the
// memories of a project and the user's own.
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;

namespace codec = zelvador::codec;
namespace memory = zelvador::memory;

namespace {

struct SaveMemoryArgs {
  memory::MemoryInput input;
};
constexpr auto codec_record(codec::Of<SaveMemoryArgs>) {
  using namespace codec;
  using R = SaveMemoryArgs;
  return record<R>("SaveMemoryArgs", required<&R::input>("input"));
}

struct UpdateMemoryArgs {
  std::string id;
  memory::MemoryInput input;
};
constexpr auto codec_record(codec::Of<UpdateMemoryArgs>) {
  using namespace codec;
  using R = UpdateMemoryArgs;
  return record<R>("UpdateMemoryArgs", required<&R::id>("id"), required<&R::input>("input"));
}

struct MemoryFlagsArgs {
  std::string id;
  std::optional<bool> pinned;
  std::optional<bool> archived;
  std::optional<bool> eligible;
};
constexpr auto codec_record(codec::Of<MemoryFlagsArgs>) {
  using namespace codec;
  using R = MemoryFlagsArgs;
  return record<R>("MemoryFlagsArgs", required<&R::id>("id"), optional<&R::pinned>("pinned"),
                   optional<&R::archived>("archived"), optional<&R::eligible>("eligible"));
}

struct MemoryIdArgs {
  std::string id;
};
constexpr auto codec_record(codec::Of<MemoryIdArgs>) {
  using namespace codec;
  using R = MemoryIdArgs;
  return record<R>("MemoryIdArgs", required<&R::id>("id"));
}

struct SearchMemoriesArgs {
  memory::MemoryQuery query;
};
constexpr auto codec_record(codec::Of<SearchMemoriesArgs>) {
  using namespace codec;
  using R = SearchMemoriesArgs;
  return record<R>("SearchMemoriesArgs", required<&R::query>("query"));
}

zelvador::Service& core(CommandContext& c) { return *c.state->service(); }

Result<void> delete_memory(zelvador::Store& store, const std::string& id) {
  auto deleted = memory::delete_memory(store, id);
  if (!deleted) return zelvador::fail(deleted.error());
  if (!*deleted) return zelvador::fail(zelvador::CoreError::not_found("memory " + id));
  return {};
}

// The project must be registered before its memories are touched.
template <class F>
auto for_project(zelvador::Store& store, const std::string& project_id, F&& then) -> decltype(then()) {
  if (auto project = zelvador::projects::get_project(store, project_id); !project)
    return zelvador::fail(project.error());
  return then();
}

}  // namespace

void register_memory_commands(Registry& registry) {
  add_command(registry, "save_memory", [](CommandContext& c, SaveMemoryArgs a) {
    return core(c).memories().save_memory(std::move(a.input));
  });
  add_command(registry, "update_memory", [](CommandContext& c, UpdateMemoryArgs a) {
    return core(c).memories().update_memory(a.id, std::move(a.input));
  });
  add_command(registry, "set_memory_flags", [](CommandContext& c, MemoryFlagsArgs a) {
    return core(c).memories().set_memory_flags(a.id, a.pinned, a.archived, a.eligible);
  });
  add_command(registry, "delete_memory",
              [](CommandContext& c, MemoryIdArgs a) { return delete_memory(core(c).store(), a.id); });
  add_command(registry, "list_memories", [](CommandContext& c, ProjectArgs a) {
    auto& store = core(c).store();
    return for_project(store, a.project_id, [&] { return memory::list_memories(store, a.project_id, true); });
  });
  add_command(registry, "clear_project_memory", [](CommandContext& c, ProjectArgs a) {
    auto& store = core(c).store();
    return for_project(store, a.project_id, [&] {
      return memory::clear_memories(store, memory::MemoryScope::Project, a.project_id);
    });
  });
  add_command(registry, "clear_user_memory", [](CommandContext& c) {
    return memory::clear_memories(core(c).store(), memory::MemoryScope::User, std::nullopt);
  });
  add_command(registry, "search_memories", [](CommandContext& c, SearchMemoriesArgs a) {
    return core(c).memories().search_memories(a.query);
  });
}

}  // namespace quorvane
