// Request compilation: what an agent run (and an analysis before it) gathers
// for its one model request, and in which order.
#include <fmt/format.h>

#include <algorithm>

#include "agent/run_steps.hpp"
#include "memory/memory.hpp"
#include "permissions/permissions.hpp"
#include "text.hpp"

namespace zelvador::agent {

namespace {

namespace ic = intelligence::compiler;

// The project engine as the prompt compiler asks for it, for the project's
// folder held (its layout is read beneath it). The compiler asks for the
// layout once per request and hands it back for every path, so the
// engine's own layout is kept beside the pairs the compiler sees.
// Both arms of the choice below are lvalues, so the layout is never copied per path.
const std::optional<engine::LayoutTree> kNoLayout;

// Holds references to the engine and the folder, so an instance must not outlive them;
// compile_request keeps one on its stack for a single compile. project_tree has to run before
// target_guide and describe_path, because those two read the layout it leaves in layout_. That
// member is written from a const method without a lock, so one instance belongs to one thread.
class CompilerEngine final : public ic::EngineAdapter {
 public:
  CompilerEngine(const engine::EngineAdapter& engine, TargetPlatform target, const HeldRoot& folder)
      : engine_(engine), target_(target), folder_(folder) {}
  std::string display_name() const override { return std::string(engine_.display_name()); }
  std::optional<ic::LayoutMapping> project_tree() const override {
    // Each call replaces the kept layout. An engine without a layout resets it to empty, and the
    // compiler gets nullopt rather than an empty list of pairs.
    layout_ = engine_.project_tree(folder_);
    if (!layout_) return std::nullopt;
    ic::LayoutMapping pairs;
    pairs.reserve(layout_->mappings.size());
    // The disk path comes first and the Studio path second; the compiler receives plain pairs, so
    // this order is all that tells them apart.
    for (const auto& m : layout_->mappings) pairs.emplace_back(m.disk, m.studio);
    return pairs;
  }
  std::string target_guide(bool, const intelligence::TaskProfile& profile,
                           const std::optional<ic::LayoutMapping>& layout) const override {
    // The pairs handed back serve only as a yes or no: when present, the engine gets its own full
    // layout from layout_, otherwise the empty one. The unnamed bool plays no part in the guide.
    return engine_.agent_guide(target_, profile, layout ? layout_ : kNoLayout);
  }
  std::optional<std::string> describe_path(std::string_view path,
                                           const std::optional<ic::LayoutMapping>& layout) const override {
    return engine_.script_class_note(path, layout ? layout_ : kNoLayout);
  }

 private:
  const engine::EngineAdapter& engine_;
  TargetPlatform target_;
  const HeldRoot& folder_;
  mutable std::optional<engine::LayoutTree> layout_;
};

// Every kind other than Hierarchy and Source is compiled as a Selection part.
ic::StudioPartKind part_kind(StudioContextKind kind) {
  switch (kind) {
    case StudioContextKind::Hierarchy: return ic::StudioPartKind::Hierarchy;
    case StudioContextKind::Source: return ic::StudioPartKind::Source;
    default: return ic::StudioPartKind::Selection;
  }
}

// The Studio scripts whose sources were shared, as the compiler scopes them.
std::vector<ic::SharedStudioScript> shared_studio_scripts(const AgentTaskRequest& request) {
  std::vector<ic::SharedStudioScript> out;
  out.reserve(request.studio_sources.size());
  for (const auto& s : request.studio_sources) out.push_back({s.path, s.source});
  return out;
}


// Walks arrays and objects depth first and replaces each string in place. Iterating an object
// yields its values, so member names stay as they are, and numbers, booleans and null pass through
// untouched.
void redact_tree(nlohmann::json& v, std::span<const std::string> known_secrets) {
  if (v.is_string()) v = ic::redact_secrets(v.get_ref<const std::string&>(), known_secrets);
  else if (v.is_structured())
    for (auto& item : v) redact_tree(item, known_secrets);
}

// The analysis with every text masked as the preview is: the request's own
// words come back in the profile's intent, the evidence and the reasons.
Result<TaskAnalysis> redacted(const TaskAnalysis& analysis, std::span<const std::string> known_secrets) {
  // Going through JSON reaches every string the codec writes without naming the fields one by one,
  // so a text field added to the codec is masked too. Reading the tree back can fail, which
  // becomes a JSON error instead of an unmasked analysis.
  auto tree = nlohmann::json::parse(codec::write_json(analysis));
  redact_tree(tree, known_secrets);
  auto back = codec::read_value<TaskAnalysis>(tree);
  if (!back) return fail(CoreError::json(back.error()));
  return std::move(*back);
}

// The memories and blueprint lines that fit a request, and the prompt's view
// of those memories (borrowing from `memories`).
struct Remembered {
  // Owns the text that `prompt` points into. Moving the whole struct keeps the vector's buffer and
  // so the views; a copy's views would still point into the original, and changing this vector
  // afterwards can leave them dangling.
  std::vector<memory::MemorySearchResult> memories;
  std::vector<ic::PromptMemory> prompt;
};

// Memories are read only with Project Memory on, the user's own only with
// Cross-Project Memory on too; an unreadable list leaves none. An excluded
// memory is dropped after the limit, so it is not replaced by another.
Remembered remembered(Store& store, const MemorySettings& settings, const std::string& project_id,
                      std::string_view request_text, const intelligence::TaskProfile& profile,
                      const std::vector<std::string>& excluded, std::vector<intelligence::MemoryUseRef>& used) {
  constexpr std::size_t kMemoryLimit = 5;
  Remembered out;
  if (!settings.project_memory) return out;
  auto listed = memory::list_memories(store, project_id, settings.cross_project_memory);
  if (!listed) return out;
  for (auto& r : memory::search::relevant_for_task(*listed, request_text, profile, kMemoryLimit)) {
    // With five relevant memories of which two are excluded, three remain.
    if (std::find(excluded.begin(), excluded.end(), r.entry.id) != excluded.end()) continue;
    // The record of use has to be taken before the entry is moved away just below.
    used.push_back({r.entry.id, r.entry.title, std::string(codec::enum_text(r.entry.scope)),
                    std::string(codec::enum_text(r.entry.category)), r.reason});
    out.memories.push_back(std::move(r));
  }
  // A second loop, because the views may only be taken once `memories` has stopped growing: a
  // push_back that reallocates would move the strings they point into.
  for (const auto& r : out.memories) {
    const auto& m = r.entry;
    out.prompt.push_back({codec::enum_text(m.scope), codec::enum_text(m.category), m.title, m.summary,
                          m.details ? std::string_view(*m.details) : std::string_view()});
  }
  return out;
}

// The stored blueprint's intent and rules lines that fit the request; none
// without a blueprint or when it cannot be read. No blueprint is created.
void blueprint_lines(Store& store, const std::string& project_id, std::string_view request_text,
                     const intelligence::TaskProfile& profile, std::vector<std::string>& intent,
                     std::vector<std::string>& rules) {
  // The first test covers a failed read, the second a project that has no blueprint; both leave
  // the caller's two lists as they were.
  auto blueprint = memory::get_blueprint(store, project_id);
  if (!blueprint || !*blueprint) return;
  intent = intelligence::profile_search_terms((*blueprint)->intent, request_text, profile, true);
  rules = intelligence::profile_search_terms((*blueprint)->rules, request_text, profile, false);
}

}  // namespace

// Decides from the registry and the stored secrets alone, without contacting a provider. The ids
// keep the registry's order.
std::vector<std::string> connected_providers(const provider::ProviderContext& providers) {
  std::vector<std::string> ids;
  for (const auto& [id, provider] : providers.registry.entries()) {
    const auto descriptor = provider->descriptor();
    bool connected = !descriptor.requires_api_key;
    if (!connected) {
      // Only the presence of an entry counts, not its content. A lookup that fails is treated like
      // a missing key, so the provider is left out and the others are still listed.
      auto key = providers.secrets.get(provider::api_key_entry(descriptor.id));
      connected = key && key->has_value();
    }
    if (connected) ids.push_back(descriptor.id);
  }
  return ids;
}

// The returned function keeps a reference to the permissions, not a copy, so they must live as
// long as it is in use. select_context meets this by using it within one call on the caller's
// agent.
context::ReadScope read_scope(const permissions::AgentPermissions& permissions) {
  return [&permissions](std::string_view path) {
    return permissions::scope::matches_any(permissions.read_scope, path);
  };
}

// Gathers the project files for a request within the user's limits. The engine supplies the weight
// of each path and the agent's read scope decides which paths may be read at all.
Result<context::ContextSelection> select_context(const Workspace& workspace, const engine::EngineAdapter& engine,
                                                 const Agent& agent, const AppSettings& settings, std::string query,
                                                 std::vector<std::string> pinned) {
  context::ContextOptions options;
  options.prompt = std::move(query);
  options.pinned = std::move(pinned);
  // The setting is in KB and the budget in bytes: 200 becomes 204800. The cast comes first so that
  // the multiplication is done in 64 bits.
  options.budget = static_cast<std::uint64_t>(settings.context_budget_kb) * 1024;
  options.max_files = settings.max_context_files;
  options.share_file_tree = settings.share_file_tree;
  const auto importance = [&engine](std::string_view path) -> std::uint64_t { return engine.file_weight(path); };
  return context::select_files(workspace, importance, read_scope(agent.permissions), options);
}

// The steps depend on each other: the profile feeds the advice and the memory search, the advice
// may change the model, and the model sets the window the prompt is compiled for. Nothing here
// returns an error; memories or a blueprint that cannot be read only make the prompt poorer.
CompiledRequest compile_request(const provider::ProviderContext& providers, const CompileSources& src,
                                const AgentTaskRequest& request, const PromptBundle& bundle, bool final_round,
                                const intelligence::ModelRef& configured, bool from_override) {
  using intelligence::ModelSelection;
  CompiledRequest out;
  // The catalogue and the profile of the prompt as typed.
  const auto catalogue = intelligence::models::known_models();
  intelligence::TaskProfileInput profile_input;
  profile_input.prompt = bundle.prompt;
  profile_input.context_files = src.selection.files.size();
  profile_input.studio_scripts = request.studio_sources.size();
  profile_input.context_chars = src.selection.total_bytes;
  profile_input.dependent_scripts = request.impact_count;
  profile_input.follow_up_round = final_round;
  profile_input.mobile_target = src.project.target == TargetPlatform::Mobile;
  out.profile = intelligence::profile_task(profile_input);

  // The advice, and the model that answers.
  const auto connected = connected_providers(providers);
  // Asked for even when an override decides the model, so the caller always gets the
  // recommendation beside the model in effect.
  out.recommendation =
      intelligence::advisor::recommend_model(src.settings.smart_model, catalogue, out.profile, configured, connected);
  // An override wins over everything, including Auto. Auto takes the suggestion only within the
  // configured provider: with provider A configured and a model of provider B suggested, the
  // configured model stays and the selection reads Default.
  if (from_override) {
    out.effective_model = configured;
    out.selection = ModelSelection::Temporary;
  } else if (src.settings.smart_model.mode == intelligence::SmartModelMode::Auto && out.recommendation.suggested &&
             out.recommendation.suggested->provider_id == configured.provider_id) {
    out.effective_model = *out.recommendation.suggested;
    out.selection = ModelSelection::Auto;
  } else {
    out.effective_model = configured;
    out.selection = ModelSelection::Default;
  }
  // Looked up after the choice above, since the window must be that of the model that answers,
  // which under Auto can differ from the configured one.
  const auto window = intelligence::models::capabilities_for(catalogue, out.effective_model.provider_id,
                                                              out.effective_model.model_id)
                          .context_window_tokens;

  // The memories and the blueprint lines: the prompt and its translation both count.
  const std::string request_text = bundle.translation ? bundle.prompt + "\n" + *bundle.translation : bundle.prompt;
  // Must stay alive until compile_prompt returns, because the prompt's view of the memories
  // borrows its strings.
  const Remembered memories = remembered(src.store, src.settings.memory, src.project.id, request_text, out.profile,
                                         request.excluded_memory_ids, out.memories_used);
  blueprint_lines(src.store, src.project.id, request_text, out.profile, out.intent_used, out.rules_used);

  // The tagged prompt.
  std::vector<ic::ContextFile> files;
  files.reserve(src.selection.files.size());
  for (const auto& f : src.selection.files) files.push_back({f.path, f.content});
  std::optional<ic::FileTree> tree;
  if (src.selection.tree) tree = ic::FileTree{src.selection.tree->paths, src.selection.tree->total_files,
                                              src.selection.tree->truncated};
  std::vector<ic::StudioContextPart> parts;
  for (const auto& item : request.studio_items) parts.push_back({part_kind(item.kind), item.label, item.text});
  const auto shared_scripts = shared_studio_scripts(request);
  const CompilerEngine engine(src.engine, src.project.target, src.files.held_root());
  // Designated initializers have to follow the order in which CompileInput declares its members.
  // team_role is 0 without a team, 1 for a team's part and 2 for a part marked no_translation.
  const ic::CompileInput input{
      .model_context_window = window,
      .agent = {src.agent.name, src.agent.instructions, src.agent.permissions},
      .project = {src.project.name, src.project.target == TargetPlatform::Mobile},
      .engine = engine,
      .profile = out.profile,
      .context = {files, tree},
      .studio_parts = parts,
      .studio_scripts = shared_scripts,
      .relationships = request.related_scripts,
      .prompt = bundle.prompt,
      .translation = bundle.translation ? std::optional<std::string_view>(*bundle.translation) : std::nullopt,
      .conversation = bundle.conversation,
      .memories = memories.prompt,
      .rules = out.rules_used,
      .intent_items = out.intent_used,
      .studio_connected = request.studio_connected,
      .team_role = static_cast<std::uint8_t>(!request.team ? 0 : request.team->part.no_translation ? 2 : 1),
      .final_round = final_round,
  };
  out.prompt = ic::compile_prompt(input);
  return out;
}

// Goes through the same selection and compilation as a run but does not send the prompt. The first
// of project, agent, settings, workspace or selection that fails ends it with that error.
Result<TaskAnalysis> Runner::analyze_agent_task(const AgentTaskRequest& request,
                                                const std::vector<std::string>& known_secrets) {
  // The trimmed text serves both as the query for the files and as the prompt, so blanks around it
  // change neither.
  const std::string prompt(trim_white_space(request.prompt));
  auto project = seams_.project(request.project_id);
  if (!project) return fail(project.error());
  auto agent = get_agent(project->id);
  if (!agent) return fail(agent.error());
  auto settings = seams_.settings();
  if (!settings) return fail(settings.error());
  auto ws = seams_.workspace(*project);
  if (!ws) return fail(ws.error());
  auto selection = select_context(ws->first, *ws->second, *agent, *settings, prompt, request.pinned_paths);
  if (!selection) return fail(selection.error());
  // An override replaces the agent's provider and model together, never just one of them.
  const auto configured = request.model_override
                              ? *request.model_override
                              : intelligence::ModelRef::make(agent->provider_id, agent->model);
  // No translation is made for an analysis, so memories and blueprint lines are matched on the
  // typed prompt alone. A conversation handed in with the request takes the place of the stored
  // turns.
  PromptBundle bundle{prompt,
                      request.conversation_override ? *request.conversation_override
                                                    : conversation_turns(project->id, agent->id),
                      std::nullopt};
  const CompileSources sources{*project, *agent, *ws->second, *settings, *selection, store_, ws->first};
  // A request that continues an earlier task is compiled as the final round.
  auto compiled = compile_request(provider_context(), sources, request, bundle,
                                  request.continue_from_task_id.has_value(), configured,
                                  request.model_override.has_value());
  TaskAnalysis analysis;
  analysis.profile = std::move(compiled.profile);
  analysis.recommendation = std::move(compiled.recommendation);
  analysis.budget = compiled.prompt.budget;
  analysis.effective_model = compiled.effective_model;
  analysis.selection = compiled.selection;
  // With the setting off, the analysis carries no prompt text in its preview; the budget, model
  // and memories are still reported.
  if (settings->prompt_preview) {
    namespace ic = intelligence::compiler;
    analysis.preview = PromptPreview{ic::redact_secrets(compiled.prompt.system, known_secrets),
                                     ic::redact_secrets(compiled.prompt.user, known_secrets), true};
  }
  analysis.memories_used = std::move(compiled.memories_used);
  analysis.intent_used = std::move(compiled.intent_used);
  analysis.rules_used = std::move(compiled.rules_used);
  // Has to stay the last step: anything put into the analysis after it would leave unmasked.
  return redacted(analysis, known_secrets);
}

}  // namespace zelvador::agent
