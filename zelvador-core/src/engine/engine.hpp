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
#include "project.hpp"

namespace zelvador::engine {

struct FileKind {
  std::string label;                   // shown to people and models, e.g. "Server Script"
  std::optional<std::string> language;  // e.g. "luau", "json"; none when unknown
  bool operator==(const FileKind&) const = default;
};
constexpr auto codec_record(codec::Of<FileKind>) {
  using namespace codec;
  return record<FileKind>("FileKind", required<&FileKind::label>("label"), optional<&FileKind::language>("language"));
}

class EngineAdapter {
 public:
  virtual ~EngineAdapter() = default;
  virtual EngineKind kind() const = 0;
  virtual std::string_view display_name() const = 0;
  // Gitignore-style patterns of files the project's workspace never shows.
  virtual std::span<const std::string_view> ignore_patterns() const = 0;
  // Writes the engine's project template files that do not exist yet under
  // `root`; returns the relative paths written. Fails with `Io` at the first
  // failed write (files written before it stay).
  virtual Result<std::vector<std::string>> scaffold(const std::filesystem::path& root,
                                                    const ProjectManifest& manifest) const = 0;
  // The kind of a project-relative path, by its name and extension.
  virtual FileKind file_kind(std::string_view path) const = 0;
  // Weight added to a file's context score; 80 or more marks a key file.
  virtual unsigned file_weight(std::string_view path) const = 0;
};

// The Roblox adapter: Rojo template, Luau file kinds.
std::shared_ptr<const EngineAdapter> make_roblox_engine();
// The adapter for Unity or Unreal projects, treated as plain files.
std::shared_ptr<const EngineAdapter> make_other_engine(EngineKind kind);

}  // namespace zelvador::engine
