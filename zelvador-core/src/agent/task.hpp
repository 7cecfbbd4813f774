// The record of one agent run: the prompt, where the run stands and everything
// it gathered and produced, stored whole as JSON in the tasks table and sent
// to the UI in the same shape. Codec tables: agent/records_codec.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "changeset/changeset.hpp"
#include "intelligence/intelligence.hpp"
#include "memory/memory.hpp"
#include "reply/reply.hpp"

namespace zelvador::agent {

enum class AgentTaskStatus {
  RetrievingContext,
  Generating,
  AwaitingApproval,
  Applied,
  Rejected,
  NoChanges,
  NeedsContext,
  ContextProvided,
  Failed,
  Cancelled,
};

enum class StudioContextKind { Selection, Hierarchy, Source };

// A project file whose content went to the model.
struct ContextFileRef {
  std::string path;
  std::uint64_t bytes = 0;
  std::string reason;
  bool operator==(const ContextFileRef&) const = default;
};

// Token counts of one model call; none where the provider said nothing.
struct Usage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  bool operator==(const Usage&) const = default;
};

// One request of the model for more context, as resolved against the project.
struct ContextNeed {
  reply::ContextNeedKind kind = reply::ContextNeedKind::file;
  std::string value;
  std::optional<std::string> reason;
  bool allowed = false;
  std::vector<std::string> resolved_paths;
  std::optional<std::string> note;
  bool operator==(const ContextNeed&) const = default;
};

// One item shared from Roblox Studio; the shared text itself is not kept.
struct StudioContextRef {
  StudioContextKind kind = StudioContextKind::Selection;
  std::string label;
  std::uint64_t bytes = 0;
  bool operator==(const StudioContextRef&) const = default;
};

// Written when the primary provider failed and the fallback answered instead.
struct FallbackRecord {
  std::string primary_provider_id;
  std::string primary_error;
  std::string fallback_provider_id;
  std::string fallback_model;
  bool operator==(const FallbackRecord&) const = default;
};

// The dictation metadata has no record of its own yet: the task keeps
// whatever JSON value was given, unchanged, until the voice area declares it.
using VoiceMetaValue = nlohmann::json;

struct AgentTask {
  std::string id;
  std::string project_id;
  std::string agent_id;
  std::string prompt;
  AgentTaskStatus status = AgentTaskStatus::RetrievingContext;
  std::optional<std::string> plan;
  std::optional<std::string> error;
  std::vector<ContextFileRef> context_files;
  std::vector<changeset::Problem> problems;
  std::optional<Usage> usage;
  std::string provider_id;
  std::string model;
  std::optional<std::string> changeset_id;
  std::string created_at;
  std::optional<std::string> finished_at;
  // From here on a stored record may lack the key; it then reads as below.
  std::vector<std::string> pinned_paths;
  std::uint8_t round = 0;
  std::optional<std::string> parent_task_id;
  std::vector<ContextNeed> context_requests;
  std::optional<FallbackRecord> fallback;
  std::optional<VoiceMetaValue> voice;
  std::vector<StudioContextRef> studio_context;
  std::optional<intelligence::TaskIntelligence> intelligence;
  std::optional<memory::MemorySuggestion> memory_suggestion;
  std::optional<std::string> team_id;
  std::optional<std::string> team_task_id;
  std::optional<std::string> team_agent_id;
  std::optional<std::string> prompt_translation;
  std::vector<std::string> questions;

  bool operator==(const AgentTask&) const = default;
};

}  // namespace zelvador::agent
