// JSON tables of the agent's permissions and mode, for the shared codec.
#pragma once

#include "agent/permissions.hpp"
#include "codec/codec.hpp"

namespace zelvador::agent {

// The call lists only texts and names no enumerators, so the pairing rests on order: a new mode
// needs its text at the same place here.
constexpr auto codec_enum(codec::Of<AgentMode>) { return codec::enum_texts("plan"); }

constexpr auto codec_record(codec::Of<AgentPermissions>) {
  using namespace codec;
  // Every key is required, so permissions that leave out a flag such as `allowDelete` are not
  // quietly read with a default.
  return record<AgentPermissions>("AgentPermissions", required<&AgentPermissions::read_scope>("readScope"),
                                  required<&AgentPermissions::write_scope>("writeScope"),
                                  required<&AgentPermissions::allow_create>("allowCreate"),
                                  required<&AgentPermissions::allow_modify>("allowModify"),
                                  required<&AgentPermissions::allow_delete>("allowDelete"));
}

}  // namespace zelvador::agent
