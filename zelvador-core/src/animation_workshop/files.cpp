// Job files, the report object, the export Studio receives, and the copy of
// an accepted clip into the project.
#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "animation_workshop/files.hpp"
#include "animation_workshop/store.hpp"
#include "codec/codec.hpp"
#include "util.hpp"

namespace zelvador::animation_workshop {

namespace fs = std::filesystem;

namespace {

// A plain create-and-write of the whole file.
Result<void> write_whole(const fs::path& path, std::string_view text) {
  // Binary mode keeps line ends as written, and an existing file is emptied on opening.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(CoreError::io(IoError::from_errno(errno)));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed by hand because buffered bytes may only reach the disk now; a failure in the destructor
  // would go unseen.
  out.close();
  // The stream can fail without errno being set, so EIO stands in rather than an error with code
  // 0.
  if (!out) return fail(CoreError::io(IoError::from_errno(errno ? errno : EIO)));
  return {};
}

nlohmann::json strings(const std::vector<std::string>& v) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

nlohmann::json messages(const std::vector<ReportMessage>& v) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& m : v) a.push_back(message_value(m));
  return a;
}

const nlohmann::json& member_or_null(const nlohmann::json& v, const char* key) {
  // A static null gives the missing case something to refer to after the return. For a member that
  // is found, the reference lives only as long as v.
  static const nlohmann::json null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}

std::string candidate(std::string_view name, unsigned n) {
  // Both 0 and 1 give the plain name, so numbering starts at 2: "Wave.anim.json", then "Wave
  // 2.anim.json".
  return n < 2 ? fmt::format("{}.anim.json", name) : fmt::format("{} {}.anim.json", name, n);
}

}  // namespace

nlohmann::json clip_file_value(const nlohmann::json& clip, std::string_view name) {
  nlohmann::json value = clip;
  if (clip.is_string()) {
    auto parsed = codec::parse_arguments(clip.get_ref<const std::string&>());
    // Text that does not parse stays a string, and the name below is then not added, because only
    // an object can take it.
    if (parsed) value = std::move(*parsed);
  }
  if (value.is_object()) value["name"] = std::string(name);
  return value;
}

Result<void> write_job_files(const fs::path& folder, const nlohmann::json& clip_value, const BakedClip& baked) {
  // A failure here returns before baked.json is touched; a failure in the second write leaves the
  // new clip.json in place.
  if (auto r = write_whole(folder / "clip.json", codec::write_json_pretty(clip_value)); !r) return r;
  return write_whole(folder / "baked.json", codec::write_json(baked));
}

nlohmann::json message_value(const ReportMessage& m) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [k, v] : m.values) values[k] = v;
  return {{"text", m.text}, {"key", m.key}, {"values", std::move(values)}};
}

nlohmann::json report_value(const AnimationReport& r) {
  nlohmann::json out = nlohmann::json::object();
  // JSON has no NaN or infinity, so such a duration becomes null.
  out["duration"] = std::isfinite(r.duration) ? nlohmann::json(r.duration) : nlohmann::json();
  out["fps"] = r.fps;
  out["frames"] = r.frames;
  out["looped"] = r.loop;
  out["priority"] = r.priority;
  out["keys"] = r.keys;
  out["animatedJoints"] = strings(r.animated_joints);
  out["stillJoints"] = strings(r.still_joints);
  out["facts"] = messages(r.facts);
  out["warnings"] = messages(r.warnings);
  out["tips"] = messages(r.tips);
  return out;
}

// Reads back lists built by messages() as well as plain string lists. Entries of another shape are
// skipped without an error, and a value that is not an array gives an empty list.
std::vector<std::string> message_texts(const nlohmann::json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else if (e.is_object()) {
      auto it = e.find("text");
      if (it != e.end() && it->is_string()) out.push_back(it->get<std::string>());
    }
  }
  return out;
}

Result<nlohmann::json> bake_export(const AnimationJob& job) {
  auto text = util::read_file(job.file("baked.json"));
  if (!text) return fail(CoreError::io(text.error()));
  auto baked = codec::parse_arguments(*text);
  if (!baked) return fail(CoreError::invalid(baked.error().message));
  // Frames are rebuilt with only their local and t members, so whatever else baked.json holds per
  // frame is left out. A missing member becomes null instead of failing the export, and without a
  // frames array the list is empty.
  nlohmann::json frames = nlohmann::json::array();
  if (const auto& f = member_or_null(*baked, "frames"); f.is_array())
    for (const auto& e : f)
      frames.push_back({{"local", member_or_null(e, "local")}, {"t", member_or_null(e, "t")}});
  // "looped" in the file is called "loop" here, and the name comes from the job, not from
  // baked.json.
  return nlohmann::json{{"frames", std::move(frames)},
                        {"loop", member_or_null(*baked, "looped")},
                        {"name", job.name},
                        {"poses", member_or_null(*baked, "poses")},
                        {"priority", member_or_null(*baked, "priority")}};
}

Result<CopiedClip> copy_to_animations(const HeldRoot& root, std::string_view name, const fs::path& source) {
  auto content = util::read_file(source);
  if (!content) return fail(CoreError::io(content.error()));
  // The file is claimed whole under its name: a file made meanwhile under
  // it sends the copy to the next number.
  auto made = write_new_project_file(root, "assets/animations", [name](unsigned n) { return candidate(name, n); },
                                     *content);
  if (made) return CopiedClip{std::move(*made), std::nullopt};
  // A permission error is turned into a successful result carrying a sentence for the user, so a
  // caller must look at which of the two fields is set. Other errors are passed on as failures.
  if (made.error().kind() == ErrorKind::Permission)
    return CopiedClip{std::nullopt,
                      fmt::format("The animation was not copied into the project: {}.", made.error().message())};
  return fail(std::move(made).error());
}

}  // namespace zelvador::animation_workshop
