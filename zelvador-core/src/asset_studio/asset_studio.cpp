/*
 * Carries out the user-facing steps on a project's single stored 3D asset session, from the
 * request through spec, references, critique and checks to approval, export and cancellation. Most
 * steps hand a callback to one shared helper, which edits the stored session, stamps the time and
 * answers with a freshly read view. Critique, checks, approval and export need a current version,
 * and approval also needs a gate result that is already stored. Checks, approval and export also
 * update the project's catalogue, but only after the session is written, and a failure there does
 * not undo the step.
 */
#include "asset_studio/asset_studio.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "blender/blender.hpp"
#include "intelligence/intelligence.hpp"
#include "projects/projects.hpp"
#include "settings/settings.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::asset_studio {

namespace fs = std::filesystem;
using namespace asset3d;

namespace {

// Used in both directions: start_asset_task takes only these categories into a spec, and
// remember_3d_style saves under one of them, so a remembered style can be found again.
bool is_3d_memory(memory::MemoryCategory c) {
  using memory::MemoryCategory;
  return c == MemoryCategory::AssetStyle || c == MemoryCategory::ModelingPattern ||
         c == MemoryCategory::RiggingPattern || c == MemoryCategory::AnimationPattern;
}

CoreError no_session() { return CoreError::not_found(std::string(blender::kNoSessionText)); }

}  // namespace

// Two layers are unwrapped: the read itself may fail, or it may succeed and find no session.
Result<Asset3dSessionView> AssetStudio::view_of(const std::string& project_id) {
  auto view = jobs_.asset_session(project_id);
  if (!view) return fail(view.error());
  if (!*view) return fail(no_session());  // deleted right after the write
  return std::move(**view);
}

// Runs a change on the stored session and returns the view read back afterwards. The callback can
// rely on a session being there, and reports a refusal by returning an error, which goes on to the
// caller in place of a view.
Result<Asset3dSessionView> AssetStudio::change_session(const std::string& project_id, const Change& change,
                                                       bool catalogue) {
  auto stored = files_.edit_asset_session(project_id, [&](std::optional<Asset3dSession>& s) -> Result<void> {
    if (!s) return fail(no_session());
    // A refused change leaves before the time stamp is set.
    if (auto changed = change(*s); !changed) return changed;
    s->updated_at = util::now_rfc3339();
    return {};
  });
  if (!stored) return fail(stored.error());
  // The result is dropped on purpose of the call: the session is already stored, so a catalogue
  // error must not turn the finished step into a failed one.
  if (catalogue && *stored) (void)record_catalog_entry(**stored);
  return view_of(project_id);
}

// Builds a complete new session in memory and writes it once at the end. The spec is layered, so
// the order counts: the template comes first, then the blueprint's style, remembered constraints,
// and last the words of the request itself. The failures before the write return early and leave
// an earlier session as it was.
Result<Asset3dSessionView> AssetStudio::start_asset_task(const std::string& project_id, std::string_view request) {
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  auto settings = settings_.read();
  if (!settings) return fail(settings.error());
  const bool mobile = project->target == TargetPlatform::Mobile;
  // Only the task class is taken from this profile; the asset type and the rig and animation needs
  // come from the asset profile below.
  const auto profiled = intelligence::profile_task({.prompt = request, .mobile_target = mobile});
  // The view is made for assets: a plain description of a thing is one here,
  // though the chat would not read it as a 3D request.
  const auto trimmed = trim_white_space(request);
  const auto three_d = intelligence::profile_asset_request(trimmed, mobile);
  if (!three_d.requires3d) return fail(CoreError::invalid(std::string(kNotA3dRequestText)));

  Asset3dSession s;
  s.project_id = project_id;
  s.asset_id = util::new_uuid();
  s.request = std::string(first_chars(request, 600));
  s.stage = Asset3dStage::SpecReady;
  s.task_class = profiled.class_number;
  const std::string name = asset_name_for_request(request, intelligence::asked_thing(trimmed), three_d.asset_type);
  AssetSpec spec = spec_template(project_id, name, three_d.asset_type, project->target);

  // A blueprint that cannot be read counts as none.
  std::string art_direction;
  if (auto blueprint = memory::get_blueprint(store_, project_id); blueprint && *blueprint) {
    const auto& direction = (*blueprint)->three_d;
    // Empty blueprint fields leave the template's values in place.
    if (!direction.style.empty()) spec.style = direction.style;
    if (!direction.surface_language.empty()) spec.surface = direction.surface_language;
    art_direction = memory::three_d_direction_text(direction);
  }

  if (settings->memory.project_memory) {
    auto listed = memory::list_memories(store_, project_id, settings->memory.cross_project_memory);
    // Unlike an unreadable blueprint, a failed memory read ends the task.
    if (!listed) return fail(listed.error());
    for (const auto& m : *listed) {
      if (!is_3d_memory(m.category)) continue;
      spec.constraints.emplace_back(first_chars(m.summary, 120));
      s.memory_used.push_back(m.title);
      // Counts the memories taken, not those looked at: if six of ten entries are in 3D
      // categories, the first four of the six are used.
      if (s.memory_used.size() == 4) break;
    }
  }

  apply_feature_words(spec, request);
  // Can only switch the flag on; a rig already required by the template or the request's words
  // stays required.
  if (three_d.rig_requirement == intelligence::RequirementLevel::High) spec.rig_required = true;
  const bool living = spec.asset_type == AssetType::Character || spec.asset_type == AssetType::Creature;
  // Animations depend on a rig. A rigged creature gets the defaults even if no motion was asked
  // for, while a rigged prop gets them only when the animation need is High.
  if (spec.rig_required && (three_d.animation_requirement == intelligence::RequirementLevel::High || living))
    spec.animations = default_animations(spec.style);
  // Normalized before the calls below, because intent, shape language, strategy and character
  // profile are all derived from s.spec. The local spec is moved from and must not be read after
  // this.
  s.spec = normalize_spec(std::move(spec));
  s.profile = profile_for_request(project->target, request);
  s.generation_mode = AssetGenerationMode::Guided;
  s.intent = intent_for_request(s.spec, request, art_direction, s.memory_used, s.spec.references);
  s.shape_language = shape_language_for_request(s.spec, request);
  s.modeling_strategy = modeling_strategy_for_request(s.spec, request);
  s.character_profile = character_profile_for_request(s.spec, request);
  s.log.emplace_back("Asset spec ready");
  s.created_at = util::now_rfc3339();
  s.updated_at = util::now_rfc3339();
  auto stored = files_.edit_asset_session(project_id, [&](std::optional<Asset3dSession>& slot) -> Result<void> {
    // Replaces whatever was stored, so the versions, approval and critique of an earlier session
    // are no longer part of it.
    slot = std::move(s);
    return {};
  });
  if (!stored) return fail(stored.error());
  return view_of(project_id);
}

Result<Asset3dSessionView> AssetStudio::set_asset_spec(const std::string& project_id, AssetSpec spec) {
  return change_session(project_id, [&](Asset3dSession& s) -> Result<void> {
    // Moves the captured spec out, so the callback is good for one call only.
    s.spec = normalize_spec(std::move(spec));
    // A new spec puts the stage back to the point before building; the versions already built stay
    // in the list.
    s.stage = Asset3dStage::SpecReady;
    return {};
  });
}

Result<Asset3dSessionView> AssetStudio::set_asset_generation_mode(const std::string& project_id,
                                                                  AssetGenerationMode mode) {
  return change_session(project_id, [&](Asset3dSession& s) -> Result<void> {
    s.generation_mode = mode;
    return {};
  });
}

Result<memory::MemoryEntry> AssetStudio::remember_3d_style(const std::string& project_id, std::string_view summary,
                                                           memory::MemoryCategory category,
                                                           memory::MemoryScope scope) {
  // A session is not required: it only supplies the asset name for the title, and without one the
  // title is plain "3D style".
  auto loaded = files_.load_asset_session(project_id);
  if (!loaded) return fail(loaded.error());
  memory::MemoryInput input;
  input.title = *loaded ? "3D style: " + (*loaded)->spec.name : std::string("3D style");
  input.summary = std::string(first_chars(summary, 300));
  // Another category falls back to AssetStyle; start_asset_task would skip the entry otherwise.
  input.category = is_3d_memory(category) ? category : memory::MemoryCategory::AssetStyle;
  input.scope = scope;
  // A memory of User scope belongs to no single project, so it carries no project id.
  if (scope != memory::MemoryScope::User) input.project_id = project_id;
  input.tags = {"3d"};
  input.user_pinned = true;
  input.eligible_for_ai_context = true;
  return memories_.save_memory(std::move(input));
}

Result<Asset3dSessionView> AssetStudio::attach_asset_reference(const std::string& project_id,
                                                               const std::string& path, std::string_view note) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  const auto size = !ec && fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
  // ec covers a failed status or size query, and the exists test covers a path that is merely
  // absent.
  if (ec || !fs::exists(status)) return fail(CoreError::not_found("reference " + path));
  // Lowered for the comparison only, so ".PNG" is accepted; the reference keeps the path as given.
  const std::string lower = util::ascii_lower(path);
  if (!lower.ends_with(".png") && !lower.ends_with(".jpg") && !lower.ends_with(".jpeg"))
    return fail(CoreError::invalid(std::string(kReferenceTypeText)));
  return change_session(project_id, [&](Asset3dSession& s) -> Result<void> {
    // Tested inside the edit, so the count is that of the session being changed. A list already at
    // the limit refuses the next image.
    if (s.references.size() >= kMaxReferences) return fail(CoreError::invalid(std::string(kTooManyReferencesText)));
    s.references.push_back(AssetReference{.id = util::new_uuid(),
                                          .kind = ReferenceKind::UserImage,
                                          .source = path,
                                          .note = std::string(first_chars(note, 120)),
                                          .bytes = size});
    return {};
  });
}

Result<VisualDiff> AssetStudio::asset_visual_diff(const std::string& project_id, std::uint32_t from,
                                                  std::uint32_t to) {
  auto loaded = files_.load_asset_session(project_id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(no_session());
  // Works on a loaded copy and writes nothing, so comparing versions changes neither stage nor
  // time stamp.
  return session_visual_diff(**loaded, from, to);
}

Result<void> AssetStudio::record_catalog_entry(const Asset3dSession& session) {
  auto saved = files_.edit_asset_catalog(session.project_id, [&](AssetCatalog& catalog) -> Result<void> {
    const auto it = std::ranges::find(catalog.entries, session.asset_id, &CatalogEntry::asset_id);
    // The earlier entry, or null for an asset not yet listed, is passed as a pointer into
    // catalog.entries. It is used up before upsert_entry changes that list, which could make it
    // dangle.
    auto entry = catalog_entry_for(session, it == catalog.entries.end() ? nullptr : &*it);
    // No entry for this session leaves the catalogue as it is.
    if (entry) upsert_entry(catalog, std::move(*entry));
    return {};
  });
  if (!saved) return fail(saved.error());
  return {};
}

Result<Asset3dSessionView> AssetStudio::critique_asset(const std::string& project_id) {
  return change_session(project_id, [&](Asset3dSession& s) -> Result<void> {
    const auto v = s.current_version ? std::ranges::find(s.versions, *s.current_version, &AssetVersion::version)
                                     : s.versions.end();
    // An unset current version and a number that is not in the list both end up here, so v can be
    // dereferenced below.
    if (v == s.versions.end()) return fail(CoreError::invalid("generate the asset first"));
    const ShapeLanguage shape = s.shape_language.value_or(ShapeLanguage{});
    auto critique = asset_visual_critique(*v, s.spec, s.profile, shape, preview_views(*v));
    // The summary reads the critique, so it has to be made before the critique is moved into the
    // session.
    s.critique = critique_summary(critique, s.spec, shape);
    s.critique_v2 = std::move(critique);
    s.stage = Asset3dStage::Critiqued;
    return {};
  });
}

Result<Asset3dSessionView> AssetStudio::roblox_ready_check(const std::string& project_id) {
  return change_session(project_id, [&](Asset3dSession& s) -> Result<void> {
    const auto current = s.current_version
                             ? std::ranges::find(s.versions, *s.current_version, &AssetVersion::version)
                             : s.versions.end();
    if (current == s.versions.end()) return fail(CoreError::invalid("generate the asset first"));
    // The files are opened only if the version lists any. Without exports the gate looks at the
    // spec's export format instead of failing on an empty list.
    AssetGateReport gate = verify_export(*current, s.spec, s.profile, !current->export_paths.empty());
    // Any one of three signs is enough: an object id containing "rig", a rig in the spec, or a
    // part that names a rig bone.
    const bool rig_found =
        std::ranges::any_of(current->object_ids, [](const std::string& id) { return id.contains("rig"); }) ||
        s.spec.rig ||
        std::ranges::any_of(s.part_graph.parts, [](const AssetPart& p) { return p.rig_bone.has_value(); });
    auto report = roblox_ready_report({.version = *current,
                                       .spec = s.spec,
                                       .profile = s.profile,
                                       .gate = gate,
                                       .kind = s.character_profile.value_or(AssetProfileKind::StaticModel),
                                       .orientation = roblox_orientation(),
                                       .rig_found = rig_found,
                                       .expected_animations = s.spec.animations.size(),
                                       .structural_problem = s.critique_v2 && !s.critique_v2->structural_problems.empty()});
    // Only a Ready verdict touches the version. Any other verdict still stores the gate and report
    // below, but leaves an earlier ready version and its pin in place.
    if (report.verdict == ReadyVerdict::Ready) {
      s.roblox_ready_version = current->version;
      current->status = AssetVersionStatus::RobloxReady;
      // The pin keeps prune_versions from dropping this version once newer builds fill the list.
      current->pinned = true;
    }
    // This is the stored result approve_asset relies on; it is moved only now because the report
    // above needed it.
    s.gate = std::move(gate);
    s.roblox_ready = std::move(report);
    return {};
  }, true);
}

Result<Asset3dSessionView> AssetStudio::approve_asset(const std::string& project_id) {
  auto approved = change_session(project_id, [&](Asset3dSession& s) -> Result<void> {
    if (!s.current_version) return fail(CoreError::invalid("generate the asset first"));
    const auto v = std::ranges::find(s.versions, *s.current_version, &AssetVersion::version);
    // The end test comes first, as the later ones dereference v. Having no gate result refuses
    // just as a Fail does, while PassWithWarnings is enough.
    if (v == s.versions.end() || !s.gate || s.gate->verdict == GateVerdict::Fail ||
        v->status == AssetVersionStatus::Failed || v->status == AssetVersionStatus::Interrupted)
      return fail(CoreError::invalid("the asset did not pass the quality gate; refine it first"));
    s.approved_version = v->version;
    s.stage = Asset3dStage::Approved;
    // RobloxReady is kept rather than overwritten; approved_version records the approval in either
    // case.
    if (v->status != AssetVersionStatus::RobloxReady) v->status = AssetVersionStatus::Approved;
    v->pinned = true;
    return {};
  }, true);
  if (!approved) return approved;
  // Runs only if a callback is set and the setting can be read and is on. Its result is ignored,
  // since the approval is already stored, and the returned view was read before it.
  if (bank_approved_)
    if (auto settings = settings_.read(); settings && settings->bank.auto_save_generated)
      (void)bank_approved_(project_id);
  return approved;
}

// Edits the session directly instead of through change_session, because a refused export must both
// store its gate result and return an error, and because success answers with a summary, not a
// view.
Result<ExportSummary> AssetStudio::finalize_asset_export(const std::string& project_id) {
  std::optional<Asset3dSession> saved;
  std::optional<std::string> refused;
  auto stored = files_.edit_asset_session(project_id, [&](std::optional<Asset3dSession>& s) -> Result<void> {
    if (!s) return fail(no_session());
    if (!s->current_version) return fail(CoreError::invalid("nothing to export"));
    const auto v = std::ranges::find(s->versions, *s->current_version, &AssetVersion::version);
    if (v == s->versions.end()) return fail(CoreError::not_found("version"));
    AssetGateReport gate = verify_export(*v, s->spec, s->profile, true);
    if (gate.verdict == GateVerdict::Fail) {
      // The missing-file text only where the files are what failed.
      const auto failed = std::ranges::find_if(gate.checks, [](const GateCheck& c) { return !c.passed && !c.warning; });
      const bool files = std::ranges::any_of(
          gate.checks, [](const GateCheck& c) { return c.name == "export_verification" && !c.passed; });
      // With no geometry but intact files, the text ends in "the asset has no geometry"; if the
      // files fail too, the file text wins. The text is built before the gate is moved, as failed
      // points into its checks.
      refused = files || failed == gate.checks.end() ? std::string("the export could not be verified (missing or empty file).")
                                                     : "the export could not be verified: " + failed->detail;
      s->gate = std::move(gate);
      // Ends the edit as a success although the export is refused, so the failed gate is not
      // treated as a failed edit; refused carries the message out. Stage and version status stay
      // unchanged.
      return {};
    }
    v->status = AssetVersionStatus::Exported;
    s->gate = std::move(gate);
    s->stage = Asset3dStage::Exported;
    s->updated_at = util::now_rfc3339();
    // Copied after the last change, so the catalogue entry and the summary are made from the
    // exported state.
    saved = *s;
    return {};
  });
  if (!stored) return fail(stored.error());
  // Past this point saved is set: the callback either failed, filled refused, or reached the copy.
  if (refused) return fail(CoreError::invalid(*refused));
  (void)record_catalog_entry(*saved);
  auto summary = export_summary(*saved);
  if (!summary) return fail(CoreError::not_found("version"));
  return std::move(*summary);
}

void AssetStudio::cancel_asset_session(const std::string& project_id) {
  std::optional<std::string> asset_id;
  (void)files_.edit_asset_session(project_id, [&](std::optional<Asset3dSession>& s) -> Result<void> {
    // Taken before the reset, since the job directory is looked up by this id.
    if (s) asset_id = s->asset_id;
    s.reset();
    return {};
  });
  if (!asset_id) return;
  if (auto dir = files_.asset_job_dir(project_id, *asset_id)) {
    std::error_code ec;
    // Removes only the ".job" folder; the rest of the asset's directory stays. The error code
    // overload keeps a failed removal from throwing, and a folder that does not exist is no error.
    fs::remove_all(*dir / ".job", ec);
  }
}

}  // namespace zelvador::asset_studio
