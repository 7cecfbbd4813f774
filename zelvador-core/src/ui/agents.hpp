// What the three UI agents' answers do to a design session, and the
// screenshot attachments a Visual Critic run may carry.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.hpp"
#include "bridge/records.hpp"
#include "memory/memory.hpp"
#include "settings/records.hpp"
#include "ui/records.hpp"

namespace zelvador::ui {

enum class UiRole : std::uint8_t { Designer, Implementer, Critic };
constexpr auto codec_enum(codec::Of<UiRole>) { return codec::enum_texts("designer", "implementer", "critic"); }
// "Designer", "Implementer" or "Critic".
std::string_view role_display_name(UiRole role);

// The largest screenshot a request carries.
inline constexpr std::uintmax_t kMaxImageBytes = 2'097'152;

struct ImageAttachment {
  std::string media_type;  // "image/png" or "image/jpeg", by the name
  std::string data;        // standard padded base64
  bool operator==(const ImageAttachment&) const = default;
};
// The file as an attachment; none when it is no regular file, cannot be read
// or holds more than the limit.
std::optional<ImageAttachment> image_data_url(const std::filesystem::path& path);

// The role's one-line persona, put before the agent's own instructions.
std::string_view ui_persona(UiRole role);
// The role's task text, whose second line names the kind of request.
std::string ui_task_text(UiRole role);
// The run's user message; `clean` is the user's cleaned instruction.
std::string ui_run_message(const UiDesignSession& session, UiRole role, const std::optional<std::string>& clean);

// What the design context of a run is compiled from.
struct UiContextInput {
  const UiDesignSession& session;
  UiRole role;
  bool pc;
  const memory::VisualIdentity& identity;
  const memory::UIStyleTokens& tokens;
  std::span<const memory::MemoryEntry* const> memories;
  const bridge::GuiSnapshot* snapshot;
  const std::vector<UIComponent>& components;
  const std::optional<std::string>& instruction;  // cleaned
};
// The tagged "<ui_context" block, every "<" of project data written "&lt;".
std::string ui_design_context(const UiContextInput& in);

// A UI agent run ready for the agent runner, and the session it was
// prepared on, which its answer must still find.
struct PreparedUiRun {
  agent::AgentTaskRequest request;
  std::string session_id;
  bool studio_gui_given = false;
};

// The designer's <ui_spec> over the template (the template itself when the
// answer has none or it has no section), its recommendations, preview and
// fixed checks, approved at once in quick mode, for a task class below 2 or
// with design approval skipped.
void record_designer_answer(UiDesignSession& session, std::string_view answer, UISpec template_spec,
                            const std::vector<UIComponent>& components, const UiSettings& settings);
// The implementer's <ui_changes> as the session's tested GUI changes and
// their problems, then the gate.
void record_implementer_answer(UiDesignSession& session, std::string_view answer, const bridge::GuiSnapshot* snapshot,
                               const UiSettings& settings, const memory::VisualIdentity& identity);
// The critic's <visual_critique> merged over the session's critique (or the
// fixed checks of its design), then the gate when there are changes. Conflict
// when there is neither a critique nor a design to judge.
Result<void> record_critic_answer(UiDesignSession& session, std::string_view answer,
                                  const UiSettings& settings, const memory::VisualIdentity& identity);
// The refusal of a critic run on a session with nothing to judge.
Result<void> check_critique_possible(const UiDesignSession& session);

}  // namespace zelvador::ui
