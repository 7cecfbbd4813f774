// Writing the render job, running Blender on it and reading its result.
#include <cmath>

#include "animation_workshop/render.hpp"
#include "anim_preview_script.hpp"
#include "codec/codec.hpp"
#include "process/process.hpp"
#include "util.hpp"

namespace zelvador::animation_workshop {

namespace fs = std::filesystem;

namespace {

Result<void> write_text(const fs::path& path, std::string_view text) {
  // Turns the file helper's error into a CoreError, so the render steps can return it as it is.
  if (auto r = util::write_file_atomic(path, text); !r) return fail(CoreError::io(r.error()));
  return {};
}

void remove_quietly(const fs::path& p) {
  // The overload with an error code does not throw, so a file that is absent or cannot be removed
  // does not stop the render.
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::string_view preview_script() { return kAnimPreviewScript; }

std::array<double, 6> sheet_times(const CheckedClip& clip) {
  // A loop leaves out its end, which is the same moment as its start: 1.2 s gives 0, 0.2, 0.4,
  // 0.6, 0.8 and 1. Otherwise the last picture is the end itself: 1.4 s gives 0, 0.28, 0.56, 0.84,
  // 1.12 and 1.4.
  const double d = clip.loop ? 6 : 5;
  std::array<double, 6> out{};
  for (int k = 0; k < 6; ++k) out[k] = std::round(k * clip.duration / d * 100) / 100;
  return out;
}

std::array<std::size_t, 6> sheet_frames(const BakedClip& baked, const std::array<double, 6>& times) {
  std::array<std::size_t, 6> out{};
  // With no frame or a single one there is nothing to choose, and all six indices stay 0.
  if (baked.frames.size() < 2) return out;
  for (int k = 0; k < 6; ++k) {
    std::size_t best = 0;
    // Strictly less, so the earlier frame wins a tie: with frames at 0, 0.5 and 1, the time 0.25
    // gives index 0.
    for (std::size_t i = 1; i < baked.frames.size(); ++i)
      if (std::fabs(baked.frames[i].t - times[k]) < std::fabs(baked.frames[best].t - times[k])) best = i;
    out[k] = best;
  }
  return out;
}

nlohmann::json preview_parts() {
  nlohmann::json parts = nlohmann::json::array();
  // Starts at 1, so entry 0 of the table is left out and table entry i stands at i - 1 in this
  // list.
  for (std::size_t i = 1; i < kPartCount; ++i) {
    const R15Part& p = R15_PARTS[i];
    parts.push_back({{"color", p.color}, {"name", p.name}, {"side", p.side}, {"size", p.size}});
  }
  return parts;
}

nlohmann::json render_job_value(const fs::path& folder, const BakedClip& baked, const std::array<double, 6>& times) {
  nlohmann::json frames = nlohmann::json::array();
  // Only the world data goes to Blender, in baked order; sheet_frames below holds indices into
  // this same array.
  for (const auto& f : baked.frames) frames.push_back(f.world);
  return {{"out_dir", util::path_utf8(folder)},
          {"parts", preview_parts()},
          {"fps", baked.fps},
          {"frames", std::move(frames)},
          {"sheet_frames", sheet_frames(baked, times)}};
}

Result<void> render_animation_preview(const fs::path& blender, const fs::path& folder, const BakedClip& baked,
                                      const std::array<double, 6>& times, const runtime::CancellationToken& cancel,
                                      std::chrono::milliseconds limit, const fs::path& runs_dir) {
  const fs::path script = folder / "quorvane_anim_preview.py";
  const fs::path job = folder / "render-job.json";
  const fs::path result = folder / "render-result.json";
  // The job's paths reach Blender as text.
  if (auto shown = util::data_folder_text(folder); !shown) return fail(shown.error());
  // 1-5. The script, the job, no leftover result.
  if (auto r = write_text(script, preview_script()); !r) return r;
  if (auto r = write_text(job, codec::write_value(render_job_value(folder, baked, times))); !r) return r;
  // Has to happen before Blender starts: the result file decides success, and one left by an
  // earlier run would be taken for this one's.
  remove_quietly(result);
  // 6. Blender, in its own process group, output discarded.
  process::Command command;
  command.program = blender;
  // Blender stops reading options at "--"; the two paths behind it are for the script. Factory
  // startup keeps the user's own settings and add-ons out of the pictures.
  command.args = {"--background", "--factory-startup", "--python", util::path_utf8(script), "--",
                  util::path_utf8(job),  util::path_utf8(result)};
  command.remove_env = {"BLENDER_USER_SCRIPTS"};
  process::use_system_python(command);
  const fs::path temp = folder / ".tmp";
  {
    std::error_code ec;
    fs::create_directories(temp, ec);
  }
  command.set_env["TMPDIR"] = temp.string();
  command.cwd = folder;
  command.out = process::Stdio::Null;
  command.err = process::Stdio::Null;
  command.die_with_parent = true;
  auto child = process::Child::spawn(command);
  if (!child) return fail(CoreError::invalid("Could not start Blender: " + child.error()));
  // Held in a named variable so that the entry lives until the function returns. An empty runs_dir
  // gives an empty entry.
  const auto record = runs_dir.empty() ? process::RunRecords::Entry()
                                       : process::RunRecords(runs_dir).add(child->pid(), {temp, script, job});
  // Clears the temporary folder on each return from here on, be it success, cancellation or
  // timeout. Locals are destroyed in reverse order, so this runs before the run record goes.
  struct RemoveTemp {
    fs::path path;
    ~RemoveTemp() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove_temp{temp};
  // 7. The exit, the deadline or the caller giving up, whichever comes first.
  process::Child::Exit exit;
  const auto waited = child->wait(exit, &cancel, limit);
  if (waited != process::Child::Wait::Exited) {
    // Ended and reaped here, so that no Blender writes into the folder once
    // the slot is free for the next render.
    child->kill_group();
    // Waits without a limit or token, since the one that ended the first wait would end this one
    // too.
    child->wait(exit, nullptr, std::nullopt);
    if (waited == process::Child::Wait::Cancelled) return fail(CoreError::cancelled());
    return fail(CoreError::invalid("rendering took too long"));
  }
  remove_quietly(job);
  remove_quietly(script);
  // The exit code is not looked at. Only a readable result whose "ok" is the boolean true counts
  // as success; otherwise the script's own "error" text is preferred to the general message.
  auto text = util::read_file(result);
  if (!text) return fail(CoreError::invalid("Blender stopped without a result"));
  auto value = codec::parse_arguments(*text);
  if (!value) return fail(CoreError::invalid("unreadable render result: " + value.error().message));
  const auto ok = value->is_object() ? value->find("ok") : value->end();
  if (value->is_object() && ok != value->end() && ok->is_boolean() && ok->get<bool>()) return {};
  if (value->is_object())
    if (auto e = value->find("error"); e != value->end() && e->is_string()) return fail(CoreError::invalid(*e));
  return fail(CoreError::invalid("Blender failed"));
}

std::string render_note(const CoreError& error) { return "The pictures could not be made (" + error.message() + ")."; }

}  // namespace zelvador::animation_workshop
