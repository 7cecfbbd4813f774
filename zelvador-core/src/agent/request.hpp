// What an agent run starts from: the request its maker builds whole and the
// run owns unchanged, and the prompt bundle the start hands to the rounds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/records.hpp"
#include "agent/task.hpp"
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

// A UI design run's part: its task text follows the compiled system text,
// the design context and the prompt are the user turn, the images go with
// it, and the answer is collected into `reply` rather than read as file or
// Studio changes: a UI run proposes no change set.
struct UiRunPart {
  std::string task_text;
  std::string context;
  std::vector<provider::ChatImage> images;
  std::shared_ptr<Guarded<std::string>> reply = std::make_shared<Guarded<std::string>>();
};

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
  bool studio_connected = false;
  std::optional<TeamPayload> team;  // with TaskOrigin::Team
  std::optional<UiRunPart> ui;
};

struct PromptBundle {
  std::string prompt;  // trimmed
  std::vector<intelligence::conversation::ConversationTurn> conversation;
  std::optional<std::string> translation;  // the English text for the model, when one was added
};

}  // namespace zelvador::agent
