// One agent run as its callers see it: the events it sends on the caller's
// channel while it runs, the analysis of a request before it runs, and the
// pasted pictures the agent terminal turns into files. The run itself is
// `Runner::start_agent_task`; these are the records around it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/task.hpp"
#include "changeset/changeset.hpp"
#include "codec/codec.hpp"
#include "error.hpp"
#include "intelligence/intelligence.hpp"

namespace zelvador::agent {

// ---- Events of a run, in the order a run sends them ------------------------

namespace event {
struct Started {
  AgentTask task;
};
struct Status {
  AgentTaskStatus status = AgentTaskStatus::RetrievingContext;
};
struct Context {
  std::vector<ContextFileRef> files;
  std::uint64_t total_bytes = 0;
  std::uint64_t tree_count = 0;
  std::vector<std::string> skipped;
  std::vector<StudioContextRef> studio;
};
struct Delta {
  std::string text;
};
struct Notice {
  std::string message;
};
struct UsageReport {
  Usage usage;
};
struct Fallback {
  FallbackRecord record;
};
struct Intelligence {
  intelligence::TaskIntelligence intelligence;
};
struct Finished {
  AgentTask task;
  std::optional<changeset::ChangeSet> changeset;
};
}  // namespace event

struct AgentEvent {
  std::variant<event::Started, event::Status, event::Context, event::Delta, event::Notice, event::UsageReport,
               event::Fallback, event::Intelligence, event::Finished>
      value;
};

// Where a run sends its events; called on the run's own thread, in order.
// Sending never fails from the run's view.
using EventSink = std::function<void(const AgentEvent&)>;

// The channel message of one event: {"type": ..., the variant's keys}, every
// key present, absent values as null. Never fails.
std::string ipc_body(const AgentEvent& event);

// ---- Analysis of a request before it runs ----------------------------------

struct PromptPreview {
  std::string system;
  std::string user;
  bool redacted = true;
  bool operator==(const PromptPreview&) const = default;
};
constexpr auto codec_record(codec::Of<PromptPreview>) {
  using namespace codec;
  using R = PromptPreview;
  return record<R>("PromptPreview", required<&R::system>("system"), required<&R::user>("user"),
                   required<&R::redacted>("redacted"));
}

struct TaskAnalysis {
  intelligence::TaskProfile profile;
  intelligence::ModelRecommendation recommendation;
  intelligence::ContextBudget budget;
  intelligence::ModelRef effective_model;
  intelligence::ModelSelection selection = intelligence::ModelSelection::Default;
  std::optional<PromptPreview> preview;
  std::vector<intelligence::MemoryUseRef> memories_used;
  std::vector<std::string> intent_used;
  std::vector<std::string> rules_used;
};
constexpr auto codec_record(codec::Of<TaskAnalysis>) {
  using namespace codec;
  using R = TaskAnalysis;
  return record<R>("TaskAnalysis", required<&R::profile>("profile"), required<&R::recommendation>("recommendation"),
                   required<&R::budget>("budget"), required<&R::effective_model>("effectiveModel"),
                   required<&R::selection>("selection"), optional<&R::preview>("preview"),
                   required<&R::memories_used>("memoriesUsed"), required<&R::intent_used>("intentUsed"),
                   required<&R::rules_used>("rulesUsed"));
}

// ---- Pasted pictures of the agent terminal ---------------------------------

inline constexpr std::size_t MAX_PASTED_IMAGE_BYTES = 26'214'400;

// The folder pasted pictures go to: "quorvane-pasted-{uid}" in `temp_dir`,
// private to this user. Shared temporary folders are readable by every
// account, and a picture from the clipboard may show anything.
std::filesystem::path pasted_images_folder(const std::filesystem::path& temp_dir);

// Writes the picture as "pasted-{12 hex}.{png|jpg|gif|webp}" into `folder`
// (created with mode 0700; refused when it is not a private folder of this
// user) and returns its path quoted for a shell command line. Invalid for a
// picture over 25 MiB or of another format; Io when the folder or the file
// cannot be written.
Result<std::string> save_pasted_image(const std::filesystem::path& folder, std::string_view bytes);

// The start-up sweep of the temporary folder: deletes the pasted pictures of
// pasted_images_folder(temp_dir) last changed more than 7 days ago, and the
// files "quorvane-studio-*.json" and "quorvane-claude-*.json" directly in
// `temp_dir` last changed more than a day ago. Folders and links are not
// followed; nothing is reported.
void cleanup_temp(const std::filesystem::path& temp_dir);

// A path as one shell word: bare when it holds only letters, digits and
// "/._-+:,@%", else in double quotes with \ " $ ` escaped, or in single
// quotes when it holds characters double quotes do not protect.
std::string shell_quote_path(std::string_view path);

}  // namespace zelvador::agent
