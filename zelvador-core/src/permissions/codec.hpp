// JSON tables of the agent's mode and permissions, for the shared codec.
#pragma once

#include "codec/codec.hpp"
#include "permissions/records.hpp"

namespace zelvador::permissions {

constexpr auto codec_enum(codec::Of<AgentMode>) { return codec::enum_texts("plan"); }

constexpr auto codec_record(codec::Of<AgentPermissions>) {
  using namespace codec;
  return record<AgentPermissions>("AgentPermissions", required<&AgentPermissions::read_scope>("readScope"),
                                  required<&AgentPermissions::write_scope>("writeScope"),
                                  required<&AgentPermissions::allow_create>("allowCreate"),
                                  required<&AgentPermissions::allow_modify>("allowModify"),
                                  required<&AgentPermissions::allow_delete>("allowDelete"));
}

}  // namespace zelvador::permissions
