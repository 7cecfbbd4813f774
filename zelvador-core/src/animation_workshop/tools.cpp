// The build's steps in order, its answer text, presenting, reading and the
// user's decision.
#include <cmath>

#include <fmt/format.h>

#include "animation_workshop/files.hpp"
#include "animation_workshop/tools.hpp"
#include "compiler.hpp"
#include "util.hpp"

namespace zelvador::animation_workshop {

namespace fs = std::filesystem;
using bridge::ToolResult;

namespace {

// Stands in the job's render_note when no Blender is given, and so takes the place of the picture
// description in the answer.
constexpr std::string_view kNoBlender = "Blender is not installed, so there are no pictures: read the report carefully.";

// A missing key, a value that is not text and arguments that are not an object all give an empty
// string, so callers test for empty only.
std::string text_argument(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The separator depends on what has been written so far, not on the position, so empty texts at
// the front leave no separator: "" and "a" give "a".
std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// Gives a null value instead of failing when v is not an object or lacks the key, so lookups need
// no test first. The null is static and outlives the call; a found member is a reference into v
// and lives only as long as v does.
const nlohmann::json& member(const nlohmann::json& v, const char* key) {
  static const nlohmann::json null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}

std::string job_id() {
  std::string hex;
  // The hyphens are dropped before cutting, so the ten characters are all digits of the UUID:
  // 123e4567-e89b-… becomes a123e4567e8. The id also names the job's folder.
  for (char c : util::new_uuid())
    if (c != '-') hex += c;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  return "a" + hex.substr(0, 10);
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
}

// Step 8: the first name given, cleaned.
std::string build_name(const nlohmann::json& args, const nlohmann::json& clip, const std::optional<AnimationJob>& base,
                       const BuildInputs& in) {
  std::string chosen = "Animation";
  const std::string from_clip = member(clip, "name").is_string() ? member(clip, "name").get<std::string>() : "";
  // Order of preference: the name argument, the clip's own name, the base job's name, and
  // "Animation" if all are blank. Trimming serves the test only; the name goes on to clean_name as
  // it was given.
  for (const std::string& candidate :
       {text_argument(args, "name"), from_clip, base ? base->name : std::string()}) {
    if (!trimmed(candidate).empty()) {
      chosen = candidate;
      break;
    }
  }
  return in.clean_name ? in.clean_name(chosen) : chosen;
}

Result<nlohmann::json> read_json_file(const fs::path& path) {
  auto text = util::read_file(path);
  // Any failure to read is reported as not found, with the bare file name and not the whole path.
  if (!text) return fail(CoreError::not_found(util::path_utf8(path.filename())));
  auto value = codec::parse_arguments(*text);
  if (!value) return fail(CoreError::invalid(value.error().message));
  return std::move(*value);
}

}  // namespace

// Works from the stored report value through member, so a field that is missing or of the wrong
// type falls back (0.00 s, "plays once", "Action") or drops its section instead of throwing.
std::string animation_build_report(const AnimationJob& job) {
  const nlohmann::json& r = job.report;
  std::vector<std::string> lines;
  const auto& duration = member(r, "duration");
  const auto& priority = member(r, "priority");
  lines.push_back(fmt::format("Animation {} \"{}\" built: {:.2f} s, {}, priority {}, {} joint keys, {} frames.", job.id,
                              job.name, duration.is_number() ? duration.get<double>() : 0.0,
                              member(r, "looped") == true ? "looping" : "plays once",
                              priority.is_string() ? priority.get<std::string>() : "Action",
                              codec::write_value(member(r, "keys")), codec::write_value(member(r, "frames"))));
  if (auto still = message_texts(member(r, "stillJoints")); !still.empty())
    lines.push_back("Never moves: " + join(still, ", ") + ".");
  for (auto& fact : message_texts(member(r, "facts"))) lines.push_back(std::move(fact));
  if (auto warnings = message_texts(member(r, "warnings")); !warnings.empty()) {
    lines.push_back(fmt::format("To fix ({}):", warnings.size()));
    for (const auto& w : warnings) lines.push_back("- " + w);
  } else {
    lines.push_back("No problem found by the checks.");
  }
  if (auto tips = message_texts(member(r, "tips")); !tips.empty()) {
    lines.push_back("To make it better:");
    for (const auto& t : tips) lines.push_back("- " + t);
  }
  // No render note means that the pictures were made; otherwise the note says why there are none.
  // The times listed are those given to the renderer, kept in the report as sheetTimes.
  if (!job.render_note) {
    std::vector<std::string> times;
    if (const auto& st = member(r, "sheetTimes"); st.is_array())
      for (const auto& t : st)
        if (t.is_number()) times.push_back(fmt::format("{:.2f} s", t.get<double>()));
    lines.push_back(fmt::format(
        "The picture shows it at {} (left to right): top row from its right side, bottom row from 3/4 front. Left "
        "limbs are blue, right limbs orange, the face is the dark plate.",
        join(times, ", ")));
  } else {
    lines.push_back(*job.render_note);
  }
  // Hands the job's own id on as the next base_job_id, which ties a corrected clip to this one.
  lines.push_back(fmt::format(
      "Next: fix what is wrong with animation_build (base_job_id \"{}\", the whole corrected clip); when it looks "
      "right, show it to the user with animation_present.",
      job.id));
  return join(lines, "\n");
}

// Refusals come first and cost nothing: up to create_directories nothing touches the disk. Every
// return before store.save leaves the store without the new job, so a failed or cancelled build
// cannot be presented.
Built animation_build(AnimationJobStore& store, const nlohmann::json& args, const BuildInputs& in) {
  // 1-2. Project and clip.
  if (!in.project_id) return {ToolResult::error("No Quorvane project is open for this animation."), std::nullopt};
  // A clip that is absent and one given as null are refused alike.
  const nlohmann::json& clip = member(args, "clip");
  if (clip.is_null()) return {ToolResult::error("Give the clip (see animation_guide)."), std::nullopt};
  // 4-5. Base job.
  const std::string base_id = text_argument(args, "base_job_id");
  std::optional<AnimationJob> base;
  if (!base_id.empty()) {
    base = store.get(base_id);
    if (!base)
      return {ToolResult::error(
                  fmt::format("No animation {}: use the job id a previous animation_build returned.", base_id)),
              std::nullopt};
    // A base lends its name and its id only; none of its motion is merged in, which is why the
    // answer asks for the whole clip.
    if (base->project_id != *in.project_id)
      return {ToolResult::error("That animation belongs to another project."), std::nullopt};
  }
  // 6-7. Checks, baking, body checks.
  auto checked = read_clip(clip);
  // Baking relies on what read_clip has checked, so nothing is baked from the raw value.
  if (!checked) return {ToolResult::error(checked.error()), std::nullopt};
  const BakedClip baked = bake_clip(*checked);
  const AnimationReport report = check_body(*checked, baked);
  // 8-9. Name and id.
  AnimationJob job;
  // The name must be settled before the files are written, since it goes into the clip file as
  // well.
  job.name = build_name(args, clip, base, in);
  job.id = job_id();
  // 10-11. Folder and files.
  job.folder = store.root() / *in.project_id / job.id;
  std::error_code ec;
  fs::create_directories(job.folder, ec);
  if (ec) return {ToolResult::error(CoreError::io(ec).message()), std::nullopt};
  if (auto w = write_job_files(job.folder, clip_file_value(clip, job.name), baked); !w)
    return {ToolResult::error(w.error().message()), std::nullopt};
  // 12-13. Report and record.
  const auto times = sheet_times(*checked);
  job.report = report_value(report);
  // Added after report_value has filled the report, as that assignment replaces the whole value.
  // The same times go to the renderer below, so text and picture agree.
  job.report["sheetTimes"] = times;
  job.project_id = *in.project_id;
  job.window_id = in.window_id;
  job.status = AnimationJobStatus::ready;
  if (base) job.base_job_id = base->id;
  job.created_at = util::now_rfc3339();
  // 14. Pictures, one render at a time.
  if (in.blender) {
    // The permit lives to the end of this block and is given back once the render is over, before
    // the job is saved. Other builds may wait here with their files already written.
    auto permit = store.build_slot().acquire(in.cancel);
    // An empty permit can only mean that the token was cancelled while waiting.
    if (!permit) return {ToolResult::error(CoreError::cancelled().message()), std::nullopt};
    auto rendered = render_animation_preview(*in.blender, job.folder, baked, times, in.cancel, in.render_limit,
                                             in.runs_dir);
    // Cancelling ends the build without a job. Any other render failure becomes a note on the job,
    // because the clip and its checks are of use without pictures.
    if (!rendered && rendered.error().kind() == ErrorKind::Cancelled)
      return {ToolResult::error(rendered.error().message()), std::nullopt};
    if (!rendered) job.render_note = render_note(rendered.error());
  } else {
    job.render_note = std::string(kNoBlender);
  }
  // 15. Only now is there a job.
  store.save(job);
  Built out{ToolResult{animation_build_report(job), std::nullopt, false}, std::nullopt};
  // The sheet is optional: if it cannot be read, the answer goes out with its text alone.
  if (auto sheet = util::read_file(job.file("sheet.png"))) out.sheet = std::move(*sheet);
  return out;
}

Presented animation_present(AnimationJobStore& store, const nlohmann::json& args) {
  const std::string id = text_argument(args, "job_id");
  auto job = store.get(id);
  if (!job) return {ToolResult::error("No such animation: use the id animation_build returned."), std::nullopt};
  // Accepted and declined are final. A ready job, one with changes requested or one already
  // presented can be shown.
  if (job->status == AnimationJobStatus::accepted || job->status == AnimationJobStatus::declined)
    return {ToolResult::error(fmt::format("Animation {} cannot be shown: it is {}.", job->id,
                                          job->status == AnimationJobStatus::accepted ? "Accepted" : "Declined")),
            std::nullopt};
  // Fetched again so that the new status is put on the job as the store has it now, and a job
  // pruned in between is reported as gone.
  job = store.get(id);
  if (!job) return {ToolResult::error("That animation is gone."), std::nullopt};
  job->status = AnimationJobStatus::presented;
  store.save(*job);
  // Only a job built from a window is told to stop and wait, as the answer is announced as a
  // message there.
  std::string text =
      job->window_id
          ? fmt::format("Shown to the user in Quorvane. Their answer will arrive as a message here, naming animation "
                        "{}: stop now and wait for it.",
                        job->id)
          : std::string("Shown to the user in Quorvane.");
  return {ToolResult{std::move(text), std::nullopt, false}, std::move(job)};
}

// The job comes from memory but its two files are read from disk on each call. Both must be
// readable; the first failure is returned and no partial reading is given.
Result<AnimationReading> read_animation(const AnimationJobStore& store, std::string_view job_id) {
  auto job = store.get(job_id);
  if (!job) return fail(CoreError::not_found("This animation is no longer available."));
  auto baked = read_json_file(job->file("baked.json"));
  if (!baked) return fail(baked.error());
  auto clip = read_json_file(job->file("clip.json"));
  if (!clip) return fail(clip.error());
  return AnimationReading{std::move(*job), std::move(*baked), std::move(*clip), preview_parts()};
}

Result<Decided> decide_animation(AnimationJobStore& store, const std::string& job_id, const std::string& decision,
                                 const std::string& feedback, const std::vector<std::string>& images,
                                 const DecisionPorts& ports) {
  // Two answers to one job must not both insert it.
  const auto turn = store.decision_turn(job_id);
  // Must be read after the turn is taken. A second caller then sees the status the first one
  // stored and stops at the next test; a copy read earlier would still say presented. The turn is
  // held until the function returns.
  auto job = store.get(job_id);
  if (!job) return fail(CoreError::not_found("This animation is no longer available."));
  if (job->status != AnimationJobStatus::presented) return fail(CoreError::invalid("This animation was already answered."));
  const std::string said = trimmed(feedback);
  AnimationDecision reply;
  // The starting value is what stays for any decision other than "accept" or "change".
  AnimationJobStatus status = AnimationJobStatus::declined;
  std::vector<std::string> pictures;
  if (decision == "accept") {
    // Everything that can fail is done before the insert: the export, the project folder, the open
    // place. Each of these returns leaves the job presented, so the user can answer again.
    auto exported = bake_export(*job);
    if (!exported) return fail(exported.error());
    // The project is read before Studio is touched: a missing project must
    // not leave the sequence in Studio with the job still presented.
    auto root = ports.project_root(job->project_id);
    if (!root) return fail(root.error());
    // Into the job's project's place only, not whatever place Studio has open.
    if (auto place = ports.require_place(job->project_id); !place) return fail(place.error());
    const ToolResult inserted = ports.insert(*exported);
    // A failed insert also leaves the job presented.
    if (inserted.is_error) return fail(CoreError::invalid(inserted.text));
    reply.studio = inserted.text;
    // After the insert no path returns an error, since the sequence is already in Studio. A copy
    // that yields nothing just leaves the file out of the reply and the note.
    if (auto copied = copy_to_animations(*root, job->name, job->file("clip.json"))) {
      reply.file = std::move(copied->file);
      reply.not_copied = std::move(copied->not_copied);
    }
    status = AnimationJobStatus::accepted;
  } else if (decision == "change") {
    // Feedback of blanks alone counts as none, as it was trimmed above. Pictures without words are
    // enough.
    if (images.empty() && said.empty()) return fail(CoreError::invalid("Say what to change."));
    // Saved before the status changes, so a failure here keeps the job open for another answer.
    auto saved = ports.save_pictures(job->folder, images);
    if (!saved) return fail(saved.error());
    pictures = std::move(*saved);
    status = AnimationJobStatus::changes_requested;
  }
  // Record it on the job as stored now.
  if (auto now = store.get(job_id)) {
    // Only the status is changed, on a fresh copy, because the ports above may have taken a while
    // and the first copy could undo what was saved meanwhile.
    now->status = status;
    store.save(*now);
    reply.job = std::move(*now);
  } else {
    // A job that has left the store is not saved again, which would bring it back; the reply uses
    // the copy read at the start.
    reply.job = *job;
  }
  // A reference into reply, so the note has to be finished before reply is moved into the result.
  const AnimationJob& j = reply.job;
  std::string note;
  if (status == AnimationJobStatus::accepted) {
    // The studio text is always set here, as the accept branch is the only one that sets this
    // status.
    note = fmt::format("[Quorvane] The user accepted animation {} \"{}\". Roblox Studio: {}", j.id, j.name,
                       *reply.studio);
    if (reply.file) note += fmt::format(" Its key poses are in the project at {}.", *reply.file);
  } else if (status == AnimationJobStatus::changes_requested) {
    // Without words there is at least one picture, since the change branch refuses an answer that
    // has neither.
    note = fmt::format("[Quorvane] The user wants changes to animation {} \"{}\": {}.", j.id, j.name,
                       said.empty() ? "see the pictures" : said);
    if (!pictures.empty())
      note += fmt::format(
          " The user attached {} picture(s) showing what they mean; open each one to look at it before changing "
          "anything: {}.",
          pictures.size(), join(pictures, ", "));
    note += fmt::format(
        " Revise it with animation_build (base_job_id \"{}\", the whole clip), check the report and pictures, then "
        "animation_present again.",
        j.id);
  } else {
    note = fmt::format("[Quorvane] The user declined animation {} \"{}\".", j.id, j.name);
    // Words are optional when declining; they are passed on trimmed.
    if (!said.empty()) note += " They said: " + said;
  }
  return Decided{std::move(reply), std::move(note)};
}

}  // namespace zelvador::animation_workshop
