// What the system knows about the game engine behind a project: the files that
// are noise, the layout of a new project, and the kind and weight of each file.
// The service owns one adapter per engine and shares them; they hold no state.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "projects/projects.hpp"

namespace zelvador::engine {

// The kind the project's file list shows, kept with the project records.
using FileKind = projects::FileKind;

// Adds to what the project operations use (template files, ignore rules,
// file kinds) what the agent's context needs.
class EngineAdapter : public projects::EngineFiles {
 public:
  virtual EngineKind kind() const = 0;
  virtual std::string_view display_name() const = 0;
  // Weight added to a file's context score; 80 or more marks a key file.
  virtual unsigned file_weight(std::string_view path) const = 0;
};

// The Roblox adapter: Rojo template, Luau file kinds.
std::shared_ptr<const EngineAdapter> make_roblox_engine();
// The adapter for Unity or Unreal projects, treated as plain files.
std::shared_ptr<const EngineAdapter> make_other_engine(EngineKind kind);

}  // namespace zelvador::engine
