#include "ui/studio.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "projects/projects.hpp"
#include "resources/resources.hpp"
#include "store/store.hpp"
#include "text.hpp"
#include "ui/agents.hpp"
#include "ui/ui.hpp"
#include "util.hpp"

namespace zelvador::ui {

namespace {

constexpr std::size_t kHistoryCap = 100;
constexpr std::size_t kRequestChars = 2000;
constexpr std::size_t kRefinementChars = 300;
constexpr std::size_t kScreenshotsKept = 4;
constexpr std::uint64_t kScreenshotMaxBytes = 2'097'152;

const std::string kNoSession = "no UI design session for this project";

bool is_open(UiDesignStage stage) {
  return stage >= UiDesignStage::SpecProposed && stage <= UiDesignStage::ChangesetProposed;
}

// The file's text; none when it is missing or cannot be opened, which counts
// as no file. A read failure of an opened file is an Io error.
Result<std::optional<std::string>> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return std::optional<std::string>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::optional<std::string>();
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail(CoreError::io(std::make_error_code(std::errc::io_error)));
  return std::optional<std::string>(std::move(out).str());
}

Result<void> write_pretty(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                          const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir / "ui", ec);
  if (ec) return fail(CoreError::io(ec));
  if (auto ok = util::write_file_atomic(path, text); !ok) return fail(CoreError::io(ok.error()));
  return {};
}


std::uint8_t max_rounds(UiGenerationMode mode, std::uint8_t setting) {
  switch (mode) {
    case UiGenerationMode::Quick: return 0;
    case UiGenerationMode::Guided: return std::min<std::uint8_t>(setting, 2);
    case UiGenerationMode::Polished: return std::clamp<std::uint8_t>(setting, 1, 2);
  }
  return 0;
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

}  // namespace

// ---- the session's own changes ------------------------------------------------

void log_event(UiDesignSession& session, std::string action, std::string note) {
  session.history.push_back(SessionEvent{util::now_rfc3339(), std::move(action), std::move(note)});
  if (session.history.size() > kHistoryCap)
    session.history.erase(session.history.begin(),
                          session.history.begin() + static_cast<std::ptrdiff_t>(session.history.size() - kHistoryCap));
  session.updated_at = util::now_rfc3339();
}

UiDesignSession detect_session(std::string_view project_id, std::string_view request, UiGenerationMode mode,
                               const UiProfile& profile, std::uint8_t task_class, std::uint8_t automatic_rounds) {
  UiDesignSession s;
  s.id = util::new_uuid();
  s.project_id = std::string(project_id);
  s.request = std::string(first_chars(trim_white_space(request), kRequestChars));
  s.mode = mode;
  s.stage = UiDesignStage::Detected;
  s.profile = profile;
  s.profile.is_ui_task = true;
  s.task_class = task_class;
  s.max_refinement_rounds = max_rounds(mode, automatic_rounds);
  s.created_at = util::now_rfc3339();
  s.updated_at = s.created_at;
  log_event(s, "detected", fmt::format("{} mode, class {}", mode_display_name(mode), task_class));
  return s;
}

void set_session_spec(UiDesignSession& session, UISpec spec, std::string_view note) {
  session.spec = std::move(spec);
  session.stage = UiDesignStage::SpecProposed;
  session.design_approved = false;
  log_event(session, "spec", fmt::format("UISpec {}", note));
}

Result<void> add_refinement(UiDesignSession& session, const std::optional<std::string>& instruction, bool automatic) {
  if (automatic) {
    if (session.refinement_rounds >= session.max_refinement_rounds)
      return fail(CoreError::conflict(
          fmt::format("maximum automatic refinement rounds reached ({})", session.max_refinement_rounds)));
    ++session.refinement_rounds;
  }
  std::string detail;
  if (instruction) {
    session.refinements.emplace_back(first_chars(*instruction, kRefinementChars));
    detail = ": " + *instruction;
  }
  log_event(session, "refinement",
            fmt::format("{} round {}{}", automatic ? "automatic" : "user", session.refinement_rounds, detail));
  return {};
}

std::vector<const memory::MemoryEntry*> select_ui_memories(const std::vector<memory::MemoryEntry>& memories,
                                                           const TaskProfile& profile, std::size_t count) {
  std::vector<const memory::MemoryEntry*> kept;
  if (!profile.ui.is_ui_task) return kept;
  using enum memory::MemoryCategory;
  for (const auto& m : memories)
    if (m.eligible_for_ai_context && !m.archived &&
        (m.category == UiStylePattern || m.category == UiComponentPattern || m.category == UiLayoutPattern))
      kept.push_back(&m);
  std::ranges::stable_sort(kept, [](const memory::MemoryEntry* a, const memory::MemoryEntry* b) {
    if (a->user_pinned != b->user_pinned) return a->user_pinned;
    if (a->use_count != b->use_count) return a->use_count > b->use_count;
    return a->updated_at > b->updated_at;
  });
  if (kept.size() > count) kept.resize(count);
  return kept;
}

// ---- names and paths ----------------------------------------------------------

Result<void> check_project_id(std::string_view id) {
  const bool bad = id.empty() || id == "." || id == ".." ||
                   id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
  if (bad) return fail(CoreError::invalid("project id must be a single file name: " + std::string(id)));
  return {};
}

std::filesystem::path ui_session_path(const std::filesystem::path& data_dir, std::string_view project_id) {
  return data_dir / "ui" / (std::string(project_id) + ".session.json");
}

std::filesystem::path ui_components_path(const std::filesystem::path& data_dir, std::string_view project_id) {
  return data_dir / "ui" / (std::string(project_id) + ".components.json");
}

Result<void> save_ui_components(const std::filesystem::path& data_dir, std::string_view project_id,
                                const UIComponentRegistry& registry) {
  if (auto ok = check_project_id(project_id); !ok) return ok;
  return write_pretty(data_dir, ui_components_path(data_dir, project_id), codec::write_json_pretty(registry));
}

std::string allowed_root(std::optional<ScreenType> screen_type) {
  std::string word;
  for (char c : screen_type ? screen_type_label(*screen_type) : std::string_view("Screen"))
    if (c != ' ') word += c;
  return "StarterGui." + word + "Gui";
}

std::string preview_container_name(std::string_view session_id) {
  std::string name = "QuorvanePreview_";
  std::size_t kept = 0;
  for (char c : session_id) {
    if (kept == 12) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
      ++kept;
    }
  }
  return name;
}

std::string stage_name(UiDesignStage stage) { return codec::enum_debug(stage); }

std::vector<std::string> ui_diff_lines(const std::vector<changeset::UiChange>& changes) {
  std::vector<std::string> lines;
  lines.reserve(changes.size());
  for (const auto& c : changes) {
    const auto dot = c.path.rfind('.');
    const std::string_view name = dot == std::string::npos ? std::string_view(c.path) : std::string_view(c.path).substr(dot + 1);
    if (c.kind == changeset::UiChangeKind::CreateInstance) {
      std::string line = fmt::format("+ {} {}", c.class_name, name);
      if (!c.properties.empty()) line += fmt::format("  ({} props)", c.properties.size());
      lines.push_back(std::move(line));
    } else {
      lines.push_back(fmt::format("~ {}.{}  {} → {}", name, c.property.value_or("?"), c.old_value.value_or("?"),
                                  c.new_value.value_or("?")));
    }
  }
  return lines;
}

// ---- the studio ---------------------------------------------------------------

Studio::Studio(Store& store, std::filesystem::path data_dir, settings::Settings& settings,
               memory::Memories& memories, resources::ResourceManager& resources, agent::Runner& runner,
               VisionAdvice vision, TeamApplied team_applied)
    : store_(store),
      data_dir_(std::move(data_dir)),
      settings_(settings),
      memories_(memories),
      resources_(resources),
      runner_(runner),
      vision_(std::move(vision)),
      team_applied_(std::move(team_applied)) {}

std::shared_ptr<std::mutex> Studio::lock_for(std::string_view project_id) {
  std::lock_guard guard(locks_mutex_);
  auto it = locks_.find(project_id);
  if (it == locks_.end()) it = locks_.emplace(std::string(project_id), std::make_shared<std::mutex>()).first;
  return it->second;
}

Result<std::optional<UiDesignSession>> Studio::load_unlocked(std::string_view project_id, bool keep_unreadable) {
  const auto path = ui_session_path(data_dir_, project_id);
  auto text = read_text(path);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<UiDesignSession>();
  if (auto session = read_session(**text)) return std::optional<UiDesignSession>(std::move(*session));
  // A damaged file is kept aside (the latest one) before a new session
  // overwrites it, so it is never silently lost.
  if (keep_unreadable) {
    auto bad = path;
    bad += ".bad";
    if (auto ok = util::write_file_atomic(bad, **text); !ok) return fail(CoreError::io(ok.error()));
  }
  return std::optional<UiDesignSession>();
}

Result<std::optional<UiDesignSession>> Studio::load_session(std::string_view project_id) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  auto lock = lock_for(project_id);
  std::lock_guard guard(*lock);
  return load_unlocked(project_id, false);
}

Result<void> Studio::save_session(const UiDesignSession& session) {
  if (auto ok = check_project_id(session.project_id); !ok) return ok;
  auto lock = lock_for(session.project_id);
  std::lock_guard guard(*lock);
  return write_pretty(data_dir_, ui_session_path(data_dir_, session.project_id), write_session(session));
}

Result<void> Studio::clear_session(std::string_view project_id) {
  if (auto ok = check_project_id(project_id); !ok) return ok;
  auto lock = lock_for(project_id);
  std::lock_guard guard(*lock);
  std::error_code ec;
  const auto path = ui_session_path(data_dir_, project_id);
  if (!std::filesystem::exists(path, ec) || ec) return {};
  std::filesystem::remove(path, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

Result<std::vector<UIComponent>> Studio::list_components(std::string_view project_id) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  auto lock = lock_for(project_id);
  std::lock_guard guard(*lock);
  return components_unlocked(project_id);
}

// Under the project's lock, so that two overlapping changes lose nothing.
Result<std::vector<UIComponent>> Studio::change_components(
    std::string_view project_id, const std::function<Result<void>(std::vector<UIComponent>&)>& change) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  auto lock = lock_for(project_id);
  std::lock_guard guard(*lock);
  auto components = components_unlocked(project_id);
  if (!components) return fail(components.error());
  if (auto ok = change(*components); !ok) return fail(ok.error());
  if (auto ok = save_ui_components(data_dir_, project_id, UIComponentRegistry{*components}); !ok)
    return fail(ok.error());
  return components;
}

Result<std::vector<UIComponent>> Studio::components_unlocked(std::string_view project_id) {
  auto text = read_text(ui_components_path(data_dir_, project_id));
  if (!text) return fail(text.error());
  if (!*text) return std::vector<UIComponent>{};
  auto registry = codec::read_json<UIComponentRegistry>(**text);
  if (!registry) return std::vector<UIComponent>{};
  return std::move(registry->components);
}

Result<UiDesignSession> Studio::change_session(std::string_view project_id,
                                               const std::function<Result<void>(UiDesignSession&)>& change) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  auto lock = lock_for(project_id);
  std::lock_guard guard(*lock);
  auto loaded = load_unlocked(project_id, false);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(CoreError::not_found(kNoSession));
  UiDesignSession session = std::move(**loaded);
  if (auto ok = change(session); !ok) return fail(ok.error());
  if (auto ok = write_pretty(data_dir_, ui_session_path(data_dir_, project_id), write_session(session)); !ok)
    return fail(ok.error());
  return session;
}

Result<UiDesignSession> Studio::start_design(std::string_view project_id, std::string_view request,
                                             std::optional<UiGenerationMode> mode,
                                             const std::optional<bridge::GuiSnapshot>& snapshot,
                                             const std::function<void()>& before_replace) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  auto settings = settings_.read();
  if (!settings) return fail(settings.error());
  const auto profile = intelligence::profile_task(intelligence::TaskProfileInput{.prompt = request,
                                                     .mobile_target = project->target != TargetPlatform::Pc});
  if (!profile.ui.is_ui_task)
    return fail(CoreError::invalid("this request does not look like a UI task; use the Agent tab"));

  auto lock = lock_for(project_id);
  std::lock_guard guard(*lock);
  auto existing = load_unlocked(project_id, true);
  if (!existing) return fail(existing.error());
  if (*existing && is_open((*existing)->stage))
    return fail(CoreError::conflict(fmt::format(
        "a UI design session is already open ({}); finish or cancel it first", stage_name((*existing)->stage))));

  const auto& ui = settings->ui;
  auto session = detect_session(project_id, request, mode.value_or(ui.generation_mode), profile.ui,
                                profile.class_number, ui.automatic_refinement_rounds);
  const auto root = allowed_root(profile.ui.screen_type);
  session.scope.allowed = {root};
  if (snapshot)
    for (const auto& node : snapshot->roots)
      if (node.path != root) session.scope.do_not_modify.push_back(node.path);
  if (auto features = memories_.list_protected_features(project_id)) {
    for (const auto& f : *features) {
      std::string scripts;
      for (const auto& s : f.scripts) scripts += (scripts.empty() ? "" : ", ") + s;
      session.scope.do_not_modify.push_back(f.name + " (" + scripts + ")");
    }
  }
  if (ui.use_ui_memory && settings->memory.project_memory) {
    auto memories = memory::list_memories(store_, std::string(project_id), settings->memory.cross_project_memory);
    if (!memories) return fail(memories.error());
    for (const auto* m : select_ui_memories(*memories, profile, 4)) session.memory_used.push_back(m->title);
  }
  if (*existing && before_replace) before_replace();
  if (auto ok = write_pretty(data_dir_, ui_session_path(data_dir_, project_id), write_session(session)); !ok)
    return fail(ok.error());
  return session;
}

Result<UiDesignSession> Studio::set_spec(std::string_view project_id, UISpec spec) {
  auto settings = settings_.read();
  if (!settings) return fail(settings.error());
  auto components = list_components(project_id);
  if (!components) return fail(components.error());
  return change_session(project_id, [&](UiDesignSession& s) -> Result<void> {
    if (s.spec) spec.id = s.spec->id;
    spec.project_id = std::string(project_id);
    spec = spec::normalize_spec(std::move(spec));
    s.recommendations = component_recommendations(*components, spec);
    set_session_spec(s, std::move(spec), "edited by the user");
    s.preview = spec::layout_preview(*s.spec);
    s.critique = critic::deterministic_checks(*s.spec, *s.preview, settings->ui.mobile_checks,
                                              settings->ui.accessibility_checks);
    return {};
  });
}

Result<UiDesignSession> Studio::approve(std::string_view project_id) {
  return change_session(project_id, [](UiDesignSession& s) -> Result<void> {
    if (!s.spec) return fail(CoreError::conflict("no design to approve yet"));
    s.design_approved = true;
    s.stage = UiDesignStage::SpecApproved;
    log_event(s, "design_approved", "User approved the design");
    return {};
  });
}

namespace {
// A refined design is built again: the old GUI changes and their gate go.
Result<void> refine_session(UiDesignSession& s, const std::optional<std::string>& instruction, bool automatic) {
  if (auto ok = add_refinement(s, instruction, automatic); !ok) return ok;
  s.changes.clear();
  s.change_problems.clear();
  s.gate.reset();
  return {};
}
}  // namespace

Result<UiDesignSession> Studio::note_refinement(std::string_view project_id, std::optional<std::string> instruction,
                                                bool automatic) {
  return change_session(project_id,
                        [&](UiDesignSession& s) -> Result<void> { return refine_session(s, instruction, automatic); });
}

bool automatic_round_due(const UiDesignSession& session) {
  return session.spec && session.critique && session.stage != UiDesignStage::Cancelled &&
         session.refinement_rounds < session.max_refinement_rounds &&
         session.critique->overall_status != CriticRating::Good;
}

std::string critique_instruction(const VisualCriticResult& critique) {
  constexpr std::size_t kFindings = 3;
  std::vector<std::string> fixes;
  for (const auto& issue : critique.issues) {
    if (fixes.size() == kFindings) break;
    if (issue.severity == CriticRating::Good) continue;
    std::string fix = issue.recommendation.empty() ? issue.message : issue.recommendation;
    if (std::ranges::find(fixes, fix) == fixes.end()) fixes.push_back(std::move(fix));
  }
  return fmt::format("Address the Visual Critic's findings: {}", fmt::join(fixes, "; "));
}

Result<std::optional<Studio::AutomaticRound>> Studio::begin_automatic_round(std::string_view project_id,
                                                                            std::string_view session_id) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  std::optional<AutomaticRound> round;
  auto done = change_session(project_id, [&](UiDesignSession& s) -> Result<void> {
    if (s.id != session_id || !automatic_round_due(s)) return fail(CoreError::cancelled());
    const std::string instruction = critic::clean_instruction(critique_instruction(*s.critique));
    if (auto ok = refine_session(s, instruction, true); !ok) return ok;
    round = AutomaticRound{s.refinement_rounds, s.max_refinement_rounds, s.refinements.back()};
    return {};
  });
  // Nothing saved: no round is due (a missing session needs none either).
  if (!done && (done.error().kind() == ErrorKind::Cancelled ||
                (done.error().kind() == ErrorKind::NotFound && done.error().payload() == kNoSession)))
    return std::optional<AutomaticRound>();
  if (!done) return fail(done.error());
  return round;
}

Result<void> Studio::cancel(std::string_view project_id) {
  auto r = change_session(project_id, [](UiDesignSession& s) -> Result<void> {
    s.stage = UiDesignStage::Cancelled;
    log_event(s, "cancelled", "Session cancelled by the user; preview container to clear");
    return {};
  });
  if (!r && r.error().kind() == ErrorKind::NotFound && r.error().payload() == kNoSession) return {};
  if (!r) return fail(r.error());
  return {};
}

Result<UiDesignSession> Studio::attach_screenshot(std::string_view project_id, const std::string& path,
                                                  const std::string& source) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  // Only a regular file is a screenshot: a folder named shot.png is not.
  std::error_code ec;
  const std::filesystem::path file(path);
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return fail(CoreError::not_found("screenshot " + path));
  const auto bytes = std::filesystem::file_size(file, ec);
  if (ec) return fail(CoreError::not_found("screenshot " + path));
  if (bytes > kScreenshotMaxBytes) return fail(CoreError::invalid("screenshot larger than 2 MB"));
  if (!ends_with_ci(path, ".png") && !ends_with_ci(path, ".jpg") && !ends_with_ci(path, ".jpeg"))
    return fail(CoreError::invalid("only PNG or JPEG screenshots are accepted"));
  auto existing = load_session(project_id);
  if (!existing) return fail(existing.error());
  if (!*existing) return fail(CoreError::not_found(kNoSession));
  auto job = resources::JobRequest::make(resources::ResourceJobType::VisionAnalysis, "ui",
                                        "Screenshot attached (local metadata)");
  job.priority = resources::JobPriority::Interactive;
  const auto job_id = resources_.submit(std::move(job)).job.id;
  auto out = change_session(project_id, [&](UiDesignSession& s) -> Result<void> {
    std::erase_if(s.screenshots, [&](const ScreenshotRef& r) { return r.path == path; });
    s.screenshots.push_back(ScreenshotRef{path, source, util::now_rfc3339(), bytes});
    if (s.screenshots.size() > kScreenshotsKept) s.screenshots.resize(kScreenshotsKept);
    log_event(s, "screenshot", "Reference screenshot attached (metadata only)");
    return {};
  });
  if (out) resources_.finish(job_id, resources::JobStatus::Completed, std::nullopt);
  else resources_.finish(job_id, resources::JobStatus::Failed, out.error().message());
  return out;
}

Result<std::string> Studio::preview_in_studio(std::string_view project_id) {
  std::string name;
  auto r = change_session(project_id, [&](UiDesignSession& s) -> Result<void> {
    name = preview_container_name(s.id);
    s.preview_container = name;
    if (s.preview) s.preview->studio_container = name;
    s.stage = UiDesignStage::Previewed;
    log_event(s, "preview", "Studio preview container " + name);
    return {};
  });
  if (!r) return fail(r.error());
  return name;
}

namespace {
Result<void> same_session(const UiDesignSession& session, std::string_view session_id) {
  if (session.id != session_id)
    return fail(CoreError::conflict("the UI design session changed during the run; run the agent again"));
  return {};
}
}  // namespace

Result<UiDesignSession> Studio::record_implementation(std::string_view project_id, std::string_view session_id,
                                                      std::string_view answer,
                                                      const std::optional<bridge::GuiSnapshot>& snapshot) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  auto settings = settings_.read();
  if (!settings) return fail(settings.error());
  const auto style = project_style_tokens(project_id, settings->ui.use_project_style);
  return change_session(project_id, [&](UiDesignSession& s) -> Result<void> {
    if (auto ok = same_session(s, session_id); !ok) return ok;
    record_implementer_answer(s, answer, snapshot ? &*snapshot : nullptr, settings->ui, style.identity);
    return {};
  });
}

Result<UiDesignSession> Studio::record_critique(std::string_view project_id, std::string_view session_id,
                                                std::string_view answer) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  auto settings = settings_.read();
  if (!settings) return fail(settings.error());
  const auto style = project_style_tokens(project_id, settings->ui.use_project_style);
  return change_session(project_id, [&](UiDesignSession& s) -> Result<void> {
    if (auto ok = same_session(s, session_id); !ok) return ok;
    return record_critic_answer(s, answer, settings->ui, style.identity);
  });
}

ProjectStyle Studio::project_style_tokens(std::string_view project_id, bool use_project_style) {
  ProjectStyle out;
  if (!use_project_style) return out;
  auto blueprint = memory::get_blueprint(store_, project_id);
  if (!blueprint || !*blueprint) return out;
  out.identity = (*blueprint)->visual_identity;
  if ((*blueprint)->style_tokens) {
    out.tokens = *(*blueprint)->style_tokens;
    out.has_project_style = true;
  }
  return out;
}

Result<std::optional<ModelRecommendation>> Studio::vision_recommendation(std::string_view project_id) {
  if (!vision_) return std::optional<ModelRecommendation>();
  return vision_(project_id);
}

Result<std::optional<nlohmann::ordered_json>> Studio::view(std::string_view project_id) {
  auto loaded = load_session(project_id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return std::optional<nlohmann::ordered_json>();
  const auto& session = **loaded;
  auto settings = settings_.read();
  if (!settings) return fail(settings.error());
  const auto style = project_style_tokens(project_id, settings->ui.use_project_style);
  std::optional<ModelRecommendation> vision;
  if (!session.screenshots.empty()) {
    auto v = vision_recommendation(project_id);
    if (!v) return fail(v.error());
    vision = std::move(*v);
  }
  auto components = list_components(project_id);
  if (!components) return fail(components.error());
  auto out = codec::to_value(session);
  out["identity"] = codec::to_value(style.identity);
  out["tokens"] = codec::to_value(style.tokens);
  out["hasProjectStyle"] = style.has_project_style;
  out["uiDiff"] = ui_diff_lines(session.changes);
  out["vision"] = vision ? codec::to_value(*vision) : nlohmann::ordered_json(nullptr);
  out["components"] = nlohmann::ordered_json::array();
  for (const auto& c : *components) out["components"].push_back(codec::to_value(c));
  return std::optional<nlohmann::ordered_json>(std::move(out));
}

}  // namespace zelvador::ui
