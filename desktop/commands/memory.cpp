// The memory commands: save, update, flag, delete, list, clear and search the
// memories of a project and the user's own; the blueprint and its design
// direction; the notebook; the export of all of it; and the protected
// features.
#include <cstdint>
#include <filesystem>
#include <vector>
#include <optional>
#include <string>

#include "agent/agent.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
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

// Carries a complete MemoryInput beside the id, so an update is sent in the same form as a new
// memory and not as a list of changed fields.
struct UpdateMemoryArgs {
  std::string id;
  memory::MemoryInput input;
};
constexpr auto codec_record(codec::Of<UpdateMemoryArgs>) {
  using namespace codec;
  using R = UpdateMemoryArgs;
  return record<R>("UpdateMemoryArgs", required<&R::id>("id"), required<&R::input>("input"));
}

// Each flag has three states: true, false and not given. A call with only id and pinned set to
// true reaches set_memory_flags as true, nullopt, nullopt, which keeps "not mentioned" apart from
// an explicit false.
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

// Used by delete_memory and also by delete_note, where the id is that of a note. A change made for
// memories alone would therefore reach notes too.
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

// Shared by set_blueprint_rules and set_blueprint_intent. The list is required, so an empty one
// has to be sent explicitly.
struct ItemsArgs {
  std::string project_id;
  std::vector<std::string> items;
};
constexpr auto codec_record(codec::Of<ItemsArgs>) {
  using namespace codec;
  using R = ItemsArgs;
  return record<R>("ItemsArgs", required<&R::project_id>("projectId"), required<&R::items>("items"));
}

// Addresses one entry by project, section and key, and carries its text.
struct BlueprintEntryArgs {
  std::string project_id;
  memory::BlueprintSection section = memory::BlueprintSection::Overview;
  std::string key;
  std::string text;
};
constexpr auto codec_record(codec::Of<BlueprintEntryArgs>) {
  using namespace codec;
  using R = BlueprintEntryArgs;
  return record<R>("BlueprintEntryArgs", required<&R::project_id>("projectId"), required<&R::section>("section"),
                   required<&R::key>("key"), required<&R::text>("text"));
}

struct StyleTokensArgs {
  std::string project_id;
  // May be absent, in which case set_style_tokens receives an empty optional in place of a set of
  // tokens.
  std::optional<memory::UIStyleTokens> tokens;
};
constexpr auto codec_record(codec::Of<StyleTokensArgs>) {
  using namespace codec;
  using R = StyleTokensArgs;
  return record<R>("StyleTokensArgs", required<&R::project_id>("projectId"), optional<&R::tokens>("tokens"));
}

struct VisualIdentityArgs {
  std::string project_id;
  memory::VisualIdentity identity;
};
constexpr auto codec_record(codec::Of<VisualIdentityArgs>) {
  using namespace codec;
  using R = VisualIdentityArgs;
  return record<R>("VisualIdentityArgs", required<&R::project_id>("projectId"), required<&R::identity>("identity"));
}

// Kept apart from VisualIdentityArgs, so the look of the interface and the 3D direction are sent
// by separate calls and one can be set without resending the other.
struct ThreeDDirectionArgs {
  std::string project_id;
  memory::ThreeDArtDirection direction;
};
constexpr auto codec_record(codec::Of<ThreeDDirectionArgs>) {
  using namespace codec;
  using R = ThreeDDirectionArgs;
  return record<R>("ThreeDDirectionArgs", required<&R::project_id>("projectId"),
                   required<&R::direction>("direction"));
}

struct SaveNoteArgs {
  memory::NoteInput input;
};
constexpr auto codec_record(codec::Of<SaveNoteArgs>) {
  using namespace codec;
  using R = SaveNoteArgs;
  return record<R>("SaveNoteArgs", required<&R::input>("input"));
}

struct UpdateNoteArgs {
  std::string id;
  memory::NoteInput input;
};
constexpr auto codec_record(codec::Of<UpdateNoteArgs>) {
  using namespace codec;
  using R = UpdateNoteArgs;
  return record<R>("UpdateNoteArgs", required<&R::id>("id"), required<&R::input>("input"));
}

// Follows the three-state rule of MemoryFlagsArgs, but has no eligible flag.
struct NoteFlagsArgs {
  std::string id;
  std::optional<bool> pinned;
  std::optional<bool> archived;
};
constexpr auto codec_record(codec::Of<NoteFlagsArgs>) {
  using namespace codec;
  using R = NoteFlagsArgs;
  return record<R>("NoteFlagsArgs", required<&R::id>("id"), optional<&R::pinned>("pinned"),
                   optional<&R::archived>("archived"));
}

// Scope and category are required, so the caller decides where the note goes; the Project and
// Decision initializers are not fallbacks for missing keys. Only the summary may be left out.
struct NoteToMemoryArgs {
  std::string note_id;
  memory::MemoryScope scope = memory::MemoryScope::Project;
  memory::MemoryCategory category = memory::MemoryCategory::Decision;
  std::optional<std::string> summary;
};
constexpr auto codec_record(codec::Of<NoteToMemoryArgs>) {
  using namespace codec;
  using R = NoteToMemoryArgs;
  return record<R>("NoteToMemoryArgs", required<&R::note_id>("noteId"), required<&R::scope>("scope"),
                   required<&R::category>("category"), optional<&R::summary>("summary"));
}

// The destination is raw text from the page. It is held against the refused folders in
// export_memory before it is used for writing.
struct ExportMemoryArgs {
  std::string project_id;
  std::string destination;
};
constexpr auto codec_record(codec::Of<ExportMemoryArgs>) {
  using namespace codec;
  using R = ExportMemoryArgs;
  return record<R>("ExportMemoryArgs", required<&R::project_id>("projectId"),
                   required<&R::destination>("destination"));
}

struct AddProtectedFeatureArgs {
  std::string project_id;
  memory::ProtectedFeatureInput input;
};
constexpr auto codec_record(codec::Of<AddProtectedFeatureArgs>) {
  using namespace codec;
  using R = AddProtectedFeatureArgs;
  return record<R>("AddProtectedFeatureArgs", required<&R::project_id>("projectId"), required<&R::input>("input"));
}

// The feature is named together with its project, and both ids are handed on to the removal.
struct RemoveProtectedFeatureArgs {
  std::string project_id;
  std::string id;
};
constexpr auto codec_record(codec::Of<RemoveProtectedFeatureArgs>) {
  using namespace codec;
  using R = RemoveProtectedFeatureArgs;
  return record<R>("RemoveProtectedFeatureArgs", required<&R::project_id>("projectId"), required<&R::id>("id"));
}

struct ChangesetIdArgs {
  std::string changeset_id;
};
constexpr auto codec_record(codec::Of<ChangesetIdArgs>) {
  using namespace codec;
  using R = ChangesetIdArgs;
  return record<R>("ChangesetIdArgs", required<&R::changeset_id>("changesetId"));
}

// The page returns the whole suggestion and not an id, so accepting it needs no lookup of an
// earlier answer in this handler.
struct AcceptSuggestionArgs {
  memory::MemorySuggestion suggestion;
};
constexpr auto codec_record(codec::Of<AcceptSuggestionArgs>) {
  using namespace codec;
  using R = AcceptSuggestionArgs;
  return record<R>("AcceptSuggestionArgs", required<&R::suggestion>("suggestion"));
}

// Names a kind of suggestion, not a single one: muting applies to the kind as a whole.
struct MuteSuggestionArgs {
  zelvador::SuggestionKind kind = zelvador::SuggestionKind::ExplicitRemember;
};
constexpr auto codec_record(codec::Of<MuteSuggestionArgs>) {
  using namespace codec;
  using R = MuteSuggestionArgs;
  return record<R>("MuteSuggestionArgs", required<&R::kind>("kind"));
}

// Turns the three outcomes of the store call into two. A store error is passed on, true becomes
// success, and false, meaning that nothing was deleted, becomes a not_found error. For the id "m1"
// that error is made from the text "memory m1".
Result<void> delete_memory(zelvador::Store& store, const std::string& id) {
  auto deleted = memory::delete_memory(store, id);
  if (!deleted) return zelvador::fail(deleted.error());
  if (!*deleted) return zelvador::fail(zelvador::CoreError::not_found("memory " + id));
  return {};
}

// Same mapping as delete_memory, but the error text starts with "note", so the two failures can be
// told apart. Deleting the same note twice therefore succeeds once and then answers not_found.
Result<void> delete_note(zelvador::Store& store, const std::string& id) {
  auto deleted = memory::delete_note(store, id);
  if (!deleted) return zelvador::fail(deleted.error());
  if (!*deleted) return zelvador::fail(zelvador::CoreError::not_found("note " + id));
  return {};
}

// Only a path the user picked is written, and never one inside Quorvane's
// data folder or the project's own folder of it: a page script could
// otherwise overwrite the database or a manifest.
Result<std::uint64_t> export_memory(zelvador::Service& service, const ExportMemoryArgs& a) {
  // The text is produced before the destination is considered, so a failed export returns here and
  // leaves the target file alone.
  auto text = service.memories().export_memory(a.project_id);
  if (!text) return zelvador::fail(text.error());
  // The project record is needed for its root_path, from which the second refused folder is built.
  // An error here also ends the call before the write.
  auto project = zelvador::projects::get_project(service.store(), a.project_id);
  if (!project) return zelvador::fail(project.error());
  // A project rooted at /games/tower gives /games/tower/.zelvador as its refused folder. The rest
  // of the project folder is not on this list.
  const std::filesystem::path refused[] = {service.data_dir(),
                                           std::filesystem::path(project->root_path) / ".zelvador"};
  // The refused list is a local array and is only used during this call. The file is written here
  // and nowhere else in this function, after both lookups have succeeded.
  return memory::write_memory_export(a.destination, *text, refused, service.data_dir());
}

// The curator reads a task's prompt and recorded profile from the agent store.
memory::curator::TaskLookup task_lookup(zelvador::Store& store) {
  // The lambda keeps a reference to the store, not a copy, so the store must outlive the returned
  // lookup. The callers below pass the lookup straight into a curator call with the service's own
  // store.
  return [&store](std::string_view id) -> Result<std::optional<memory::curator::TaskFacts>> {
    auto task = zelvador::agent::AgentStore(store).get_task(id);
    if (!task) return zelvador::fail(task.error());
    // An unknown task is a successful answer with no facts, unlike the failed read above. The
    // curator can thus tell "no such task" from "the store could not be read".
    if (!*task) return std::optional<memory::curator::TaskFacts>();
    std::optional<zelvador::intelligence::TaskProfile> profile;
    // A task without recorded intelligence still yields facts: the prompt is filled and the
    // profile stays empty.
    if ((*task)->intelligence) profile = (*task)->intelligence->profile;
    // Moving the prompt out is fine because the task is a local value that is not read again.
    return std::optional<memory::curator::TaskFacts>({std::move((*task)->prompt), std::move(profile)});
  };
}

// The project must be registered before its memories are touched.
template <class F>
auto for_project(zelvador::Store& store, const std::string& project_id, F&& then) -> decltype(then()) {
  // The project is only checked, not handed to the callable. For an unknown id the caller gets the
  // error of get_project and the callable does not run, so a wrong id is not mistaken for a
  // project with an empty list. The return type is that of the callable, which must therefore be a
  // Result that can hold this error.
  if (auto project = zelvador::projects::get_project(store, project_id); !project)
    return zelvador::fail(project.error());
  return then();
}

}  // namespace

void register_memory_commands(Registry& registry) {
  add_command(registry, "save_memory", [](CommandContext& c, SaveMemoryArgs a) {
    // The arguments arrive by value, so the handler owns them and can move the input on without a
    // copy.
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
    // Capturing by reference is sound because for_project runs the callable before it returns,
    // while store and a are still alive.
    return for_project(store, a.project_id, [&] { return memory::list_memories(store, a.project_id, true); });
  });
  add_command(registry, "clear_project_memory", [](CommandContext& c, ProjectArgs a) {
    auto& store = core(c).store();
    // The registration check comes before the deletion, so an unknown project id ends in an error
    // and clear_memories is not called.
    return for_project(store, a.project_id, [&] {
      return memory::clear_memories(store, memory::MemoryScope::Project, a.project_id);
    });
  });
  // User memories belong to no project, so there is no id to check and nullopt stands in the place
  // where the project variant passes one.
  add_command(registry, "clear_user_memory", [](CommandContext& c) {
    return memory::clear_memories(core(c).store(), memory::MemoryScope::User, std::nullopt);
  });
  add_command(registry, "search_memories", [](CommandContext& c, SearchMemoriesArgs a) {
    return core(c).memories().search_memories(a.query);
  });

  add_command(registry, "get_blueprint",
              [](CommandContext& c, ProjectArgs a) { return core(c).memories().get_blueprint(a.project_id); });
  add_command(registry, "set_blueprint_rules", [](CommandContext& c, ItemsArgs a) {
    return core(c).memories().set_blueprint_rules(a.project_id, a.items);
  });
  add_command(registry, "set_blueprint_intent", [](CommandContext& c, ItemsArgs a) {
    return core(c).memories().set_blueprint_intent(a.project_id, a.items);
  });
  add_command(registry, "update_blueprint_entry", [](CommandContext& c, BlueprintEntryArgs a) {
    return core(c).memories().update_blueprint_entry(a.project_id, a.section, a.key, a.text);
  });
  // The optional is moved on whole, so absent tokens arrive at the service as absent and are not
  // replaced by default ones.
  add_command(registry, "set_style_tokens", [](CommandContext& c, StyleTokensArgs a) {
    return core(c).memories().set_style_tokens(a.project_id, std::move(a.tokens));
  });
  add_command(registry, "set_visual_identity", [](CommandContext& c, VisualIdentityArgs a) {
    return core(c).memories().set_visual_identity(a.project_id, a.identity);
  });
  add_command(registry, "set_three_d_direction", [](CommandContext& c, ThreeDDirectionArgs a) {
    return core(c).memories().set_three_d_direction(a.project_id, a.direction);
  });

  // Goes through for_project like the memory list, because the free function is called on the
  // store directly.
  add_command(registry, "list_notes", [](CommandContext& c, ProjectArgs a) {
    auto& store = core(c).store();
    return for_project(store, a.project_id, [&] { return memory::list_notes(store, a.project_id); });
  });
  add_command(registry, "save_note",
              [](CommandContext& c, SaveNoteArgs a) { return core(c).memories().save_note(std::move(a.input)); });
  add_command(registry, "update_note", [](CommandContext& c, UpdateNoteArgs a) {
    return core(c).memories().update_note(a.id, std::move(a.input));
  });
  add_command(registry, "set_note_flags", [](CommandContext& c, NoteFlagsArgs a) {
    return core(c).memories().set_note_flags(a.id, a.pinned, a.archived);
  });
  // Calls the local delete_note, which reports a missing note as an error, not the function of the
  // same name in the memory namespace, which answers with a flag.
  add_command(registry, "delete_note",
              [](CommandContext& c, MemoryIdArgs a) { return delete_note(core(c).store(), a.id); });
  // The note is named by id only and its text is not sent along; scope, category and the optional
  // summary come from the caller.
  add_command(registry, "note_to_memory", [](CommandContext& c, NoteToMemoryArgs a) {
    return core(c).memories().note_to_memory(a.note_id, a.scope, a.category, std::move(a.summary));
  });
  add_command(registry, "export_memory",
              [](CommandContext& c, ExportMemoryArgs a) { return export_memory(core(c), a); });

  // The curator gets its task facts through a callback on the same store, so it needs no direct
  // knowledge of the agent store.
  add_command(registry, "memory_suggestions_for_changeset", [](CommandContext& c, ChangesetIdArgs a) {
    return core(c).memories().memory_suggestions_for_changeset(a.changeset_id, task_lookup(core(c).store()));
  });
  add_command(registry, "accept_memory_suggestion", [](CommandContext& c, AcceptSuggestionArgs a) {
    return core(c).memories().accept_memory_suggestion(a.suggestion);
  });
  // The mute is kept through the settings and not through the memories service, which is why this
  // handler passes core(c).settings().
  add_command(registry, "mute_memory_suggestion", [](CommandContext& c, MuteSuggestionArgs a) {
    return memory::curator::mute_memory_suggestion(core(c).settings(), a.kind);
  });
  // One store reference serves both the history and the task lookup, so both read from the same
  // database. The project id is passed on without the for_project check.
  add_command(registry, "feature_history", [](CommandContext& c, ProjectArgs a) {
    auto& store = core(c).store();
    return memory::curator::feature_history(store, a.project_id, task_lookup(store));
  });

  add_command(registry, "list_protected_features", [](CommandContext& c, ProjectArgs a) {
    return core(c).memories().list_protected_features(a.project_id);
  });
  add_command(registry, "add_protected_feature", [](CommandContext& c, AddProtectedFeatureArgs a) {
    return core(c).memories().add_protected_feature(a.project_id, a.input);
  });
  add_command(registry, "remove_protected_feature", [](CommandContext& c, RemoveProtectedFeatureArgs a) {
    return core(c).memories().remove_protected_feature(a.project_id, a.id);
  });
}

}  // namespace quorvane
