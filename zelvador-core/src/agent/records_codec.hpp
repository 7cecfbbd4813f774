// JSON tables of the agent and task records for the shared codec (those of
// the agent's permissions are the permissions area's). Included by the files
// that read or write them (store rows, command replies).
#pragma once

#include "agent/records.hpp"
#include "agent/task.hpp"
#include "changeset/changeset.hpp"
#include "codec/codec.hpp"
#include "permissions/permissions.hpp"

namespace zelvador::agent {

// Every key is required, even `mode`, whose member initializer in the struct does not make the key
// optional.
constexpr auto codec_record(codec::Of<Agent>) {
  using namespace codec;
  return record<Agent>("Agent", required<&Agent::id>("id"), required<&Agent::project_id>("projectId"),
                       required<&Agent::name>("name"), required<&Agent::provider_id>("providerId"),
                       required<&Agent::model>("model"), required<&Agent::instructions>("instructions"),
                       required<&Agent::permissions>("permissions"), required<&Agent::mode>("mode"),
                       required<&Agent::created_at>("createdAt"), required<&Agent::updated_at>("updatedAt"));
}

// The input carries the whole editable profile, not a partial patch: `updated_agent` overwrites
// each of these fields, so a caller changing just the model must send the others with their
// current values. Id, project, mode and times have no key here and so cannot be set through it.
constexpr auto codec_record(codec::Of<UpdateAgentInput>) {
  using namespace codec;
  using U = UpdateAgentInput;
  return record<U>("UpdateAgentInput", required<&U::name>("name"), required<&U::provider_id>("providerId"),
                   required<&U::model>("model"), required<&U::instructions>("instructions"),
                   required<&U::permissions>("permissions"));
}

// The texts are matched to the enumerators by position, so their order must follow the declaration
// of AgentTaskStatus. Task rows hold these texts; renaming one would leave rows already written
// with a text the table no longer knows.
constexpr auto codec_enum(codec::Of<AgentTaskStatus>) {
  return codec::enum_texts("retrieving_context", "generating", "awaiting_approval", "applied", "rejected",
                           "no_changes", "needs_context", "context_provided", "failed", "cancelled");
}

constexpr auto codec_enum(codec::Of<StudioContextKind>) {
  return codec::enum_texts("selection", "hierarchy", "source");
}

// `bytes` is the size of the file's content as selected for the prompt, and `reason` is the
// selection's reason for taking it; `gather_context` fills both.
constexpr auto codec_record(codec::Of<ContextFileRef>) {
  using namespace codec;
  using R = ContextFileRef;
  return record<R>("ContextFileRef", required<&R::path>("path"), required<&R::bytes>("bytes"),
                   required<&R::reason>("reason"));
}

// Each count may be absent on its own, which keeps "not reported" apart from a reported zero.
constexpr auto codec_record(codec::Of<Usage>) {
  using namespace codec;
  using R = Usage;
  return record<R>("Usage", optional<&R::input_tokens>("inputTokens"), optional<&R::output_tokens>("outputTokens"),
                   optional<&R::cache_read_input_tokens>("cacheReadInputTokens"));
}

// Kind, value and reason are the model's own request; `allowed`, `resolvedPaths` and `note` are
// the result of resolving it against the agent's read scope in `resolve_needs`. A refused need is
// kept too, with `allowed` false, so that flag must be checked before the paths are used.
constexpr auto codec_record(codec::Of<ContextNeed>) {
  using namespace codec;
  using R = ContextNeed;
  return record<R>("ContextNeed", required<&R::kind>("kind"), required<&R::value>("value"),
                   optional<&R::reason>("reason"), required<&R::allowed>("allowed"),
                   required<&R::resolved_paths>("resolvedPaths"), optional<&R::note>("note"));
}

// Only the label may be missing, and it then reads as its default; an entry without kind or size
// is rejected.
constexpr auto codec_record(codec::Of<StudioContextRef>) {
  using namespace codec;
  using R = StudioContextRef;
  return record<R>("StudioContextRef", required<&R::kind>("kind"), defaulted<&R::label>("label"),
                   required<&R::bytes>("bytes"));
}

// `primaryError` holds the message text of the primary's error, not its failure kind. The router
// builds this record before it asks the fallback.
constexpr auto codec_record(codec::Of<FallbackRecord>) {
  using namespace codec;
  using R = FallbackRecord;
  return record<R>("FallbackRecord", required<&R::primary_provider_id>("primaryProviderId"),
                   required<&R::primary_error>("primaryError"),
                   required<&R::fallback_provider_id>("fallbackProviderId"),
                   required<&R::fallback_model>("fallbackModel"));
}

// Keys from `pinnedPaths` on came later: older rows and 15-element arrays
// lack them and read with their defaults.
constexpr auto codec_record(codec::Of<AgentTask>) {
  using namespace codec;
  using R = AgentTask;
  // The order of entries matters because tasks are also read from arrays, by position. The
  // 15-element form covers `id` to `finishedAt`; `pinnedPaths` is the sixteenth entry. A new key
  // therefore goes at the end and as `defaulted`: placed earlier it would shift the elements after
  // it, and as `required` it would make older rows unreadable.
  return record<R>(
      "AgentTask", required<&R::id>("id"), required<&R::project_id>("projectId"), required<&R::agent_id>("agentId"),
      required<&R::prompt>("prompt"), required<&R::status>("status"), optional<&R::plan>("plan"),
      optional<&R::error>("error"), required<&R::context_files>("contextFiles"),
      required<&R::problems>("problems"), optional<&R::usage>("usage"), required<&R::provider_id>("providerId"),
      required<&R::model>("model"), optional<&R::changeset_id>("changesetId"),
      required<&R::created_at>("createdAt"), optional<&R::finished_at>("finishedAt"),
      defaulted<&R::pinned_paths>("pinnedPaths"), defaulted<&R::round>("round"),
      defaulted<&R::parent_task_id>("parentTaskId"), defaulted<&R::context_requests>("contextRequests"),
      defaulted<&R::fallback>("fallback"), defaulted<&R::voice>("voice"),
      defaulted<&R::studio_context>("studioContext"), defaulted<&R::intelligence>("intelligence"),
      defaulted<&R::memory_suggestion>("memorySuggestion"), defaulted<&R::team_id>("teamId"),
      defaulted<&R::team_task_id>("teamTaskId"), defaulted<&R::team_agent_id>("teamAgentId"),
      defaulted<&R::prompt_translation>("promptTranslation"), defaulted<&R::questions>("questions"));
}

}  // namespace zelvador::agent
