// The files of an animation job (`clip.json`, `baked.json`), the report as a
// generic object, the export object Studio receives, and the project file an
// accepted clip is copied to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "animation_workshop/body.hpp"
#include "animation_workshop/rig.hpp"
#include "error.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::animation_workshop {

struct AnimationJob;

// The clip argument as `clip.json` holds it: a string parsed when it can be,
// and an object given the job's name.
nlohmann::json clip_file_value(const nlohmann::json& clip, std::string_view name);
// Writes `clip.json` (pretty) and then `baked.json` (compact) into the folder.
Result<void> write_job_files(const std::filesystem::path& folder, const nlohmann::json& clip_value,
                             const BakedClip& baked);

// A message as {key, text, values}.
nlohmann::json message_value(const ReportMessage& m);
// The report as a generic object (members in ascending byte order).
nlohmann::json report_value(const AnimationReport& report);
// The sentences of a report list: strings, and objects with a string `text`.
std::vector<std::string> message_texts(const nlohmann::json& list);

// The export object of `baked.json` in the job's folder. Fails with the file
// system error, or Invalid with the JSON reader's message.
Result<nlohmann::json> bake_export(const AnimationJob& job);

// What copying an accepted clip into the project did: the file made, below
// the project folder, or the sentence for the user that says why it was not
// (a link on its way).
struct CopiedClip {
  std::optional<std::string> file;
  std::optional<std::string> not_copied;
};
// Copies the file whole beneath the project's folder held as `root`, to
// assets/animations/{name}.anim.json, else "{name} {n}.anim.json" with the
// first n from 2 at which nothing stands, never over an existing file (a
// name taken meanwhile moves on to the next number) and never through a
// link, which is named in `not_copied`. Fails with the system's error.
Result<CopiedClip> copy_to_animations(const HeldRoot& root, std::string_view name,
                                      const std::filesystem::path& source);

}  // namespace zelvador::animation_workshop
