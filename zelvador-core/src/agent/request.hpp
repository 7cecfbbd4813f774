// What an agent run starts from: the request its maker builds whole and the
// run owns unchanged, and the prompt bundle the start hands to the rounds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/records.hpp"
#include "agent/task.hpp"
#include "bridge/bridge.hpp"
#include "changeset/changeset.hpp"
#include "guarded.hpp"
#include "intelligence/intelligence.hpp"
#include "provider/provider.hpp"
#include "team/team.hpp"

namespace zelvador::agent {

// Who started the run; agent-team runs carry their payload beside the request.
enum class TaskOrigin { User, Team };

// One item of the Studio context shared with the prompt.
struct StudioContextItem {
  StudioContextKind kind = StudioContextKind::Selection;
  std::string label;
  std::string text;
  std::uint64_t bytes = 0;
};

// A team run's payload: the team agent that runs and the team's part.
struct TeamPayload {
  Agent agent;
  team::TeamRunPart part;
};

// What an ordinary run needs to read the GUI changes of its answer: the
// approved scope roots, the task the changes belong to and the GUI Studio
// last reported.
struct UiChangeContext {
  std::vector<std::string> scope_roots;
  std::optional<std::string> task_id;
  std::optional<bridge::GuiSnapshot> snapshot;
};
// The GUI changes read from an answer, and a warning for each one dropped.
struct GuiChangesRead {
  std::vector<changeset::UiChange> changes;
  std::vector<std::string> warnings;
};

using ReadUiChanges = std::function<GuiChangesRead(std::string_view answer, const UiChangeContext& context)>;

// The agent-team payload joins the request with the team area that owns it.
struct AgentTaskRequest {
  TaskOrigin origin = TaskOrigin::User;
  std::string project_id;
  std::string prompt;  // as typed
  std::vector<std::string> pinned_paths;
  std::vector<StudioContextItem> studio_items;
  std::vector<changeset::ScriptSource> studio_sources;  // the shared Studio scripts, whole
  std::string related_scripts;     // the Studio graph's text on the shared scripts
  std::uint64_t impact_count = 0;  // scripts the Studio graph ties to the shared ones
  std::vector<std::string> excluded_memory_ids;
  std::optional<std::string> continue_from_task_id;
  std::optional<intelligence::ModelRef> model_override;
  std::optional<VoiceMetaValue> voice;  // copied into the task
  std::optional<std::vector<intelligence::conversation::ConversationTurn>> conversation_override;
  std::optional<Agent> agent_override;
  // With `agent_override` (the UI design runs): the text that follows the
  // compiled system text, the block that goes into the compiled prompt, the
  // images sent with it, and where a copy of the model's answer is left.
  std::string agent_system_text;
  std::string agent_prompt_block;
  std::vector<provider::ChatImage> images;
  std::shared_ptr<Guarded<std::string>> reply_slot;
  bool studio_connected = false;
  std::optional<TeamPayload> team;  // with TaskOrigin::Team
  std::optional<UiChangeContext> ui_change_context;  // never with `agent_override`
};

struct PromptBundle {
  std::string prompt;  // trimmed
  std::vector<intelligence::conversation::ConversationTurn> conversation;
  std::optional<std::string> translation;  // the English text for the model, when one was added
};

}  // namespace zelvador::agent
