// JSON tables of the agent, its permissions and mode, for the shared codec.
#pragma once

#include "agent/permissions.hpp"
#include "codec/codec.hpp"

namespace zelvador::agent {

constexpr auto codec_enum(codec::Of<AgentMode>) { return codec::enum_texts("plan"); }

constexpr auto codec_record(codec::Of<AgentPermissions>) {
  using namespace codec;
  return record<AgentPermissions>("AgentPermissions", required<&AgentPermissions::read_scope>("readScope"),
                                  required<&AgentPermissions::write_scope>("writeScope"),
                                  required<&AgentPermissions::allow_create>("allowCreate"),
                                  required<&AgentPermissions::allow_modify>("allowModify"),
                                  required<&AgentPermissions::allow_delete>("allowDelete"));
}

constexpr auto codec_record(codec::Of<Agent>) {
  using namespace codec;
  return record<Agent>("Agent", required<&Agent::id>("id"), required<&Agent::project_id>("projectId"),
                       required<&Agent::name>("name"), required<&Agent::provider_id>("providerId"),
                       required<&Agent::model>("model"), required<&Agent::instructions>("instructions"),
                       required<&Agent::permissions>("permissions"), required<&Agent::mode>("mode"),
                       required<&Agent::created_at>("createdAt"), required<&Agent::updated_at>("updatedAt"));
}

constexpr auto codec_record(codec::Of<UpdateAgentInput>) {
  using namespace codec;
  using U = UpdateAgentInput;
  return record<U>("UpdateAgentInput", required<&U::name>("name"), required<&U::provider_id>("providerId"),
                   required<&U::model>("model"), required<&U::instructions>("instructions"),
                   required<&U::permissions>("permissions"));
}

}  // namespace zelvador::agent
