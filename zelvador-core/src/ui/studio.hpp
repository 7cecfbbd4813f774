// The UI design studio: a project's design session and component files, the
// session's life from the first request to its change set, and the view the
// UI design commands answer. Each operation reads the file it needs, changes
// the record and writes it back whole under the project's own lock, so two
// overlapping commands on one project lose nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "intelligence/intelligence.hpp"
#include "memory/memory.hpp"
#include "settings/settings.hpp"
#include "ui/agents.hpp"
#include "ui/records.hpp"

namespace zelvador {
class Store;
namespace bridge {
struct GuiSnapshot;
}
namespace resources {
class ResourceManager;
}
namespace agent {
class Runner;
}
}  // namespace zelvador

namespace zelvador::ui {

using intelligence::ModelRecommendation;
using intelligence::TaskProfile;
using intelligence::UiProfile;

// Refuses a project id that is not one file-name component, before any path
// is built from it.
Result<void> check_project_id(std::string_view project_id);
std::filesystem::path ui_session_path(const std::filesystem::path& data_dir, std::string_view project_id);
std::filesystem::path ui_components_path(const std::filesystem::path& data_dir, std::string_view project_id);
// The components file of the registry's project.
Result<void> save_ui_components(const std::filesystem::path& data_dir, std::string_view project_id,
                                const UIComponentRegistry& registry);

// "StarterGui." + the screen type's label without blanks + "Gui".
std::string allowed_root(std::optional<ScreenType> screen_type);
// "QuorvanePreview_" + the first 12 ASCII letters and digits of the id.
std::string preview_container_name(std::string_view session_id);
// The stage as messages name it ("SpecProposed").
std::string stage_name(UiDesignStage stage);
// The short design summary a UI task carries as its plan.
std::string design_summary(const UISpec& spec);
// One line per change: "+ Class Name  (n props)" or "~ Name.Property  old → new".
std::vector<std::string> ui_diff_lines(const std::vector<changeset::UiChange>& changes);

// A new session for a request (not saved): stage detected, one history entry.
UiDesignSession detect_session(std::string_view project_id, std::string_view request, UiGenerationMode mode,
                               const UiProfile& profile, std::uint8_t task_class, std::uint8_t automatic_rounds);
// Appends a history entry (the oldest beyond 100 dropped) and stamps updatedAt.
void log_event(UiDesignSession& session, std::string action, std::string note);
// Replaces the design, back to spec_proposed and not approved.
void set_session_spec(UiDesignSession& session, UISpec spec, std::string_view note);
// A user or automatic refinement; Conflict once automatic rounds are used up.
Result<void> add_refinement(UiDesignSession& session, const std::optional<std::string>& instruction, bool automatic);
// Whether the critic left a design wanting while automatic rounds are left:
// its critique is not good everywhere.
bool automatic_round_due(const UiDesignSession& session);
// What an automatic round asks the designer: the critique's first three
// findings that are not good, each as its fix (or, without one, as found).
std::string critique_instruction(const VisualCriticResult& critique);
// At most `count` UI memories for the request, pinned, most used, newest first.
std::vector<const memory::MemoryEntry*> select_ui_memories(const std::vector<memory::MemoryEntry>& memories,
                                                           const TaskProfile& profile, std::size_t count);
// The kind of library component a design's component could reuse, by its name.
std::optional<ComponentType> ui_slot_words(std::string_view name, std::string_view class_name);
// A new component appended to the registry's list after any of the same name
// (ASCII case ignored); Invalid for an empty name or a full registry.
Result<UIComponent> new_component(std::vector<UIComponent>& components, std::string_view project_id,
                                  UIComponentInput input);
// "Button", "Progress bar", …
std::string_view component_type_label(ComponentType type);
// "- Name (Type): style [Key=Value, …]" per reusable component, at most 20.
std::string project_components_text(const std::vector<UIComponent>& components);
// Library components a design's components could reuse.
std::vector<ComponentRecommendation> component_recommendations(const std::vector<UIComponent>& components,
                                                               const UISpec& spec);

// Whether a GUI change lies outside every allowed root (an empty list allows all).
bool outside_allowed_scope(const std::vector<std::string>& allowed, const changeset::UiChange& change);
// The twelve gate checks (three only when they apply) and their verdict.
UiGateReport ui_gate_report(const UISpec& spec, const std::vector<std::string>& allowed,
                            const std::vector<changeset::UiChange>& changes, const std::vector<std::string>& problems,
                            const memory::VisualIdentity& identity, const VisualCriticResult& critique,
                            bool mobile_checks);
// Lays the design out afresh, merges the old critique's "ai" findings, runs
// the gate and records it; gate_passed unless it fails. Nothing without a design.
void run_ui_gate(UiDesignSession& session, bool mobile_checks, bool accessibility_checks,
                 const memory::VisualIdentity& identity);

// What the session view shows of the project's style.
struct ProjectStyle {
  memory::VisualIdentity identity;
  memory::UIStyleTokens tokens;
  bool has_project_style = false;
};

class Studio {
 public:
  // The vision-model advice for a project; none when it needs none.
  using VisionAdvice = std::function<Result<std::optional<ModelRecommendation>>(std::string_view project_id)>;
  // Tells the agent team that one of its change sets was applied in Studio.
  using TeamApplied = std::function<void(const changeset::ChangeSet&)>;

  Studio(Store& store, std::filesystem::path data_dir, settings::Settings& settings, memory::Memories& memories,
         resources::ResourceManager& resources, agent::Runner& runner, VisionAdvice vision,
         TeamApplied team_applied = {});

  // The session, or none when the file is missing or unreadable.
  Result<std::optional<UiDesignSession>> load_session(std::string_view project_id);
  Result<void> save_session(const UiDesignSession& session);
  Result<void> clear_session(std::string_view project_id);
  Result<std::vector<UIComponent>> list_components(std::string_view project_id);
  // The component operations answer the whole list after the change; each
  // reads, changes and writes the file under the project's lock.
  Result<std::vector<UIComponent>> add_component(std::string_view project_id, UIComponentInput input);
  Result<std::vector<UIComponent>> remove_component(std::string_view project_id, std::string_view component_id);
  Result<std::vector<UIComponent>> save_component_from_spec(std::string_view project_id, std::string_view name);
  // The style tokens the session's design holds (nothing is stored).
  Result<memory::UIStyleTokens> session_style_tokens(std::string_view project_id);
  // The design's style saved as a UI style memory.
  Result<memory::MemoryEntry> remember_style(std::string_view project_id, memory::MemoryScope scope,
                                             const std::optional<std::string>& summary);

  // `before_replace` runs, under the project's lock, just before a finished
  // session is replaced, so that its UI agent can be stopped first.
  Result<UiDesignSession> start_design(std::string_view project_id, std::string_view request,
                                       std::optional<UiGenerationMode> mode,
                                       const std::optional<bridge::GuiSnapshot>& snapshot,
                                       const std::function<void()>& before_replace = {});
  Result<UiDesignSession> set_spec(std::string_view project_id, UISpec spec);
  Result<UiDesignSession> approve(std::string_view project_id);
  Result<UiDesignSession> note_refinement(std::string_view project_id, std::optional<std::string> instruction,
                                          bool automatic);
  // An automatic refinement round after a critique, counted and noted with
  // the critique's findings; none when the session was replaced, cancelled
  // or needs no round.
  struct AutomaticRound {
    std::uint8_t round = 0;
    std::uint8_t max = 0;
    std::string instruction;
  };
  Result<std::optional<AutomaticRound>> begin_automatic_round(std::string_view project_id,
                                                              std::string_view session_id);
  // Nothing to do without a session.
  Result<void> cancel(std::string_view project_id);
  Result<UiDesignSession> attach_screenshot(std::string_view project_id, const std::string& path,
                                            const std::string& source);
  // Records the container the session previews into and answers its name.
  Result<std::string> preview_in_studio(std::string_view project_id);

  // The session's GUI changes as a proposed change set with its UI task.
  Result<changeset::ChangeSet> propose_changeset(std::string_view project_id);
  // One line per GUI change of the change set.
  Result<std::vector<std::string>> changeset_diff(std::string_view changeset_id);
  // The GUI changes a Studio write may apply (or, with `undo`, take back).
  Result<std::vector<changeset::UiChange>> changes_to_write(std::string_view changeset_id, bool writes_enabled,
                                                            bool undo);
  // Records the write Studio confirmed: the change set, its task, one Studio
  // write record per change and the session that proposed it.
  Result<changeset::ChangeSet> apply_changeset(std::string_view changeset_id,
                                               const std::vector<std::string>& confirmed_paths);
  Result<changeset::ChangeSet> undo_changeset(std::string_view changeset_id);

  // The request of a UI agent run; the session gets its "run_prepared"
  // entry (and the memories used). A critic run needs a design to judge.
  Result<PreparedUiRun> prepare_agent_run(std::string_view project_id, UiRole role,
                                          const std::optional<bridge::GuiSnapshot>& snapshot,
                                          const std::optional<std::string>& instruction);
  // The answer of a run prepared on `session_id`, recorded by role.
  Result<UiDesignSession> record_agent_run(std::string_view project_id, std::string_view session_id, UiRole role,
                                           std::string_view answer,
                                           const std::optional<bridge::GuiSnapshot>& snapshot);
  Result<UiDesignSession> record_design(std::string_view project_id, std::string_view session_id,
                                        std::string_view answer);
  // A UI agent's answer recorded into the session the run was prepared on
  // (`session_id`); Conflict when that session was cleared or replaced
  // meanwhile, and nothing is saved.
  Result<UiDesignSession> record_implementation(std::string_view project_id, std::string_view session_id,
                                                std::string_view answer,
                                                const std::optional<bridge::GuiSnapshot>& snapshot);
  Result<UiDesignSession> record_critique(std::string_view project_id, std::string_view session_id,
                                          std::string_view answer);
  // The session view (the session's keys, then identity, tokens,
  // hasProjectStyle, uiDiff, vision, components), none without a session.
  Result<std::optional<nlohmann::ordered_json>> view(std::string_view project_id);

  ProjectStyle project_style_tokens(std::string_view project_id, bool use_project_style);
  Result<std::optional<ModelRecommendation>> vision_recommendation(std::string_view project_id);

  // Load, change and save the project's session under its lock; NotFound
  // "no UI design session for this project" without one. A failed change
  // saves nothing.
  Result<UiDesignSession> change_session(std::string_view project_id,
                                         const std::function<Result<void>(UiDesignSession&)>& change);

 private:
  std::shared_ptr<std::mutex> lock_for(std::string_view project_id);
  Result<std::optional<UiDesignSession>> load_unlocked(std::string_view project_id, bool keep_unreadable);
  Result<std::vector<UIComponent>> components_unlocked(std::string_view project_id);
  Result<std::vector<UIComponent>> change_components(std::string_view project_id,
                                                     const std::function<Result<void>(std::vector<UIComponent>&)>& change);

  Store& store_;
  std::filesystem::path data_dir_;
  settings::Settings& settings_;
  memory::Memories& memories_;
  resources::ResourceManager& resources_;
  agent::Runner& runner_;
  VisionAdvice vision_;
  TeamApplied team_applied_;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
};

}  // namespace zelvador::ui
