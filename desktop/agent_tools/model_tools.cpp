// The model workshop's desktop side: the build, preview and presentation
// tools, and the user's decision on a presented model.
#include "agent_tools/model_tools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent_tools/model_bank.hpp"
#include "agent_tools/studio_cloud_tools.hpp"
#include "agent_window/agent_window.hpp"
#include "blender/blender.hpp"
#include "bridge/bridge.hpp"
#include "commands/studio_place.hpp"
#include "helpers.hpp"
#include "place_backup/place_backup.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "settings/settings.hpp"
#include "state.hpp"
#include "text.hpp"
#include "util.hpp"

namespace quorvane {

namespace fs = std::filesystem;
namespace mw = zelvador::model_workshop;
using Json = nlohmann::json;
using zelvador::CoreError;
using zelvador::Result;
using mw::ModelJob;
using mw::ModelJobStatus;

namespace {

// Compared with the whole list before a picture is decoded, so a request with seven writes no file
// at all.
constexpr std::size_t kMaxPictures = 6;
// 8 * 1024 * 1024 bytes, measured on the decoded picture and not on its base64 text, which is
// about a third longer. A picture of exactly this size still passes.
constexpr std::size_t kMaxPictureBytes = 8388608;

// Goes by the leading bytes alone. The text returned becomes the file's extension in
// save_feedback_pictures, and none means the bytes are refused as a picture.
std::optional<std::string> picture_kind(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  if (b.size() >= 4 && b.substr(0, 4) == "GIF8") return "gif";
  // RIFF is a container that other formats use too, so bytes 8 to 11 must name the content; the
  // four between hold a length. The size test has to come first, as substr(8, 4) throws on a text
  // shorter than 8 bytes.
  if (b.size() >= 13 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// blender_build.

ToolReply blender_build(AppState& state, const std::optional<std::string>& window_id, const Json& args) {
  // Settled before Blender is looked for, because the event below carries the project's id.
  const auto project = project_of_call(state, window_id);
  if (!project) return ToolReply::error("No Quorvane project is open for this model.");
  const auto blender = blender_executable(state);
  if (!blender) {
    // Sent before the refusal is asked for, so it goes out whether or not Quorvane can install
    // Blender here. `windowId` is null for a caller without a window.
    state.emit_event("blender-needed", nlohmann::ordered_json{{"projectId", *project},
                                                              {"windowId", window_id ? Json(*window_id) : Json()}});
    // Where Quorvane may not download Blender, the user installs it: the
    // agent says how instead of waiting on an offer that is never made.
    if (auto refusal = state.service()->blender_runtime().install_refusal())
      return ToolReply::error(fmt::format(
          "Blender is not installed yet, and Quorvane cannot install it here ({}). Stop, tell the user, and wait "
          "for their message saying it is done.",
          *refusal));
    // Nothing is queued for later: once Blender is there, the agent has to call blender_build
    // again.
    return ToolReply::error(
        "Blender is not installed yet. Quorvane is offering the user to install it now (about 400 MB); stop and "
        "wait for their message saying it is done.");
  }
  mw::BuildRequest request;
  request.blender = *blender;
  request.runs_dir = zelvador::blender::install::runs_dir(state.service()->data_dir());
  request.project_id = *project;
  // The folder is handed on by device and inode, which name the directory itself and not its path.
  // A project that cannot be read, or that has no folder, leaves the field unset and the build
  // still goes ahead.
  if (auto found = zelvador::projects::get_project(state.service()->store(), *project); found && found->folder)
    request.project_folder = mw::BuildRequest::Folder{found->folder->device, found->folder->inode};
  request.window_id = window_id;
  request.name = tool_arg_str(args, "name");
  request.script = tool_arg_str(args, "script");
  // A missing, non-string or empty id all arrive as "", and each means a model without a base.
  if (auto base = tool_arg_str(args, "base_job_id"); !base.empty()) request.base_job_id = std::move(base);
  // A build can go wrong in two ways: without a job there is only the error's message, while a job
  // that ended as `failed` still has a report, sent as an error so that the agent can read what
  // happened.
  auto job = mw::build_model(state.model_jobs(), request);
  if (!job) return ToolReply::error(job.error().message());
  ToolReply reply{mw::model_build_report(*job), std::nullopt, job->status == ModelJobStatus::failed};
  return reply;
}

// ---------------------------------------------------------------------------
// blender_preview and blender_present.

constexpr std::string_view kNoSuchModel = "No such model: use the id blender_build returned.";

// Returns the picture as base64 beside a caption. The caption's order of views has to match the
// one given in the tool's description in agent_tool_definitions.
ToolReply blender_preview(AppState& state, const Json& args) {
  const auto job = state.model_jobs().get(tool_arg_str(args, "job_id"));
  if (!job) return ToolReply::error(std::string(kNoSuchModel));
  // Read as a script's files: a link or a FIFO in their place is no picture.
  auto bytes = mw::read_job_output(*job, "views.png");
  // Tried when views.png cannot be read, whatever the reason; only when both fail is the agent
  // told there is no preview.
  if (!bytes) bytes = mw::read_job_output(*job, "preview.png");
  if (!bytes) return ToolReply::error("This model has no preview (it failed to build?).");
  return ToolReply{fmt::format("Views of {} \"{}\": 3/4, front, side, top.", job->id, job->name),
                   base64_encode(*bytes), false};
}

// A model already on show may be shown again, and so may one the user wanted changed. An accepted,
// declined or failed one may not, which keeps a settled answer from being opened again.
bool presentable(ModelJobStatus s) {
  return s == ModelJobStatus::ready || s == ModelJobStatus::presented || s == ModelJobStatus::changes_requested;
}

// Settings that cannot be read count as off, so the user is asked when in doubt.
bool auto_accept_models(AppState& state) {
  auto settings = state.service()->settings().read();
  return settings && settings->auto_accept_models;
}

// Marks the job presented, then either decides at once through decide_model or leaves the decision
// to the user. The second path is also where a failed automatic accept ends up.
ToolReply blender_present(AppState& state, const Json& args) {
  auto& jobs = state.model_jobs();
  const auto job = jobs.get(tool_arg_str(args, "job_id"));
  if (!job) return ToolReply::error(std::string(kNoSuchModel));
  if (!presentable(job->status))
    return ToolReply::error(fmt::format("Model {} cannot be shown: it is {}.", job->id, mw::status_title(job->status)));
  // The status is changed on a fresh copy, and a job that went away in between is reported before
  // anything is saved.
  auto current = jobs.get(job->id);
  if (!current) return ToolReply::error("That model is gone.");
  // Has to be saved before decide_model runs: that reads the job anew and refuses one that is not
  // `presented`.
  current->status = ModelJobStatus::presented;
  jobs.save(*current);

  std::string note;
  if (auto_accept_models(state)) {
    // The empty feedback is the variant's name for an accept, so the model keeps its own colours.
    auto decided = decide_model(state, current->id, "accept", "", {});
    if (decided) {
      const auto& d = decided->decision;
      // The text is put together here and not taken from the outcome's note, which would say that
      // the user accepted the model.
      std::string text = "Added to the game without a preview (the user's setting). Roblox Studio: " +
                         d.studio.value_or("");
      if (d.file) text += fmt::format(" The model file is in the project at {}.", *d.file);
      return ToolReply{std::move(text), std::nullopt, false};
    }
    // decide_model changes the status only after a step has succeeded, so after a failure the job
    // is still `presented` and the user can answer it in the normal way.
    note = fmt::format("It could not be added automatically ({}), so it is shown to the user instead. ",
                       decided.error().message());
  }
  state.emit_event("model-proposal", zelvador::codec::to_value(*current));
  // This is the job's window, not the caller's. Without one there is nowhere to type the answer,
  // so the agent is not told to wait for it.
  if (!current->window_id) return ToolReply{note + "Shown to the user in Quorvane.", std::nullopt, false};
  return ToolReply{fmt::format("{}Shown to the user in Quorvane. Their answer will arrive as a message here, naming "
                               "model {}: stop now and wait for it.",
                               note, current->id),
                   std::nullopt, false};
}

// ---------------------------------------------------------------------------
// The decision.

// Accept, steps 1 to 10: the Studio insert, the copy into the project, the bank.
Result<ModelDecision> accept(AppState& state, const ModelJob& job, const std::string& variant) {
  // Up to the insert_model call, each failure returns with no insert sent, and the user can try
  // again. After it nothing fails the accept any more, because the model is then in the place and
  // a second try would add it twice. New checks therefore belong before that call.
  auto text = mw::read_job_output(job, "roblox.json");
  if (!text) return zelvador::fail(std::move(text).error());
  auto parsed = zelvador::codec::parse_json(*text);
  if (!parsed) return zelvador::fail(CoreError::invalid(parsed.error().message));
  // Changes the parsed value in memory only; roblox.json keeps the model's own colours, so a later
  // try can pick another variant.
  auto args = apply_colour_variant(std::move(*parsed), variant);
  if (!args) return zelvador::fail(std::move(args).error());
  // A file holding just `null` counts as an empty description; without this line the next test
  // would refuse it.
  if (args->is_null()) *args = Json::object();
  if (!args->is_object()) return zelvador::fail(CoreError::invalid("This model's Roblox parts cannot be read."));
  (*args)["name"] = job.name;
  (*args)["upload"] = true;
  if (auto creator = model_creator(state)) (*args)["creator"] = *creator;

  // The project first: a model inserted for a project that is gone would stay
  // in Studio while the job stays presented, and a second accept would add it
  // again.
  auto project = zelvador::projects::get_project(state.service()->store(), job.project_id);
  if (!project) return zelvador::fail(std::move(project).error());
  // The copy goes into the project's own folder alone, held until it is made.
  auto folder = zelvador::projects::project_folder(*project);
  if (!folder) return zelvador::fail(std::move(folder).error());
  // Into the job's project's place only, not whatever place Studio has open.
  if (auto place = require_projects_place(state, job.project_id); !place)
    return zelvador::fail(std::move(place).error());

  // `args` is moved away here and must not be read afterwards.
  const auto answer = state.bridge().call_plugin_checked("insert_model", std::move(*args), "0.16.0");
  if (answer.is_error) return zelvador::fail(CoreError::invalid(answer.text));

  ModelDecision d;
  d.studio = answer.text;
  // A copy that fails does not fail the accept: it leaves `file` empty, and accept_note then says
  // nothing of a project file. The bank's result below is dropped in the same way;
  // model_housekeeping takes up accepted models that are not banked yet at the next start.
  ModelCopy copied = copy_model_into_project(*folder, job);
  d.file = std::move(copied.file);
  d.not_copied = std::move(copied.not_copied);
  (void)bank_accepted_model(state, job);
  return d;
}

// Quotes inside the text are not escaped, as the result is meant for reading and not for parsing.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// For an accept, `feedback` is the chosen variant. With "Dark", a model "House" gives: accepted
// model {id} "House" in its "Dark" colours. With no variant that part is left out.
std::string accept_note(const ModelJob& job, const std::string& feedback, const ModelDecision& d) {
  std::string note = fmt::format("[Quorvane] The user accepted model {} {}", job.id, in_quotes(job.name));
  if (!feedback.empty()) note += " in its " + in_quotes(feedback) + " colours";
  note += ". Roblox Studio: " + d.studio.value_or("");
  if (d.file) note += fmt::format(" The model file is in the project at {}.", *d.file);
  return note;
}

// decide_model lets a change through only with words or pictures, so "see the pictures" is used
// only when there are some.
std::string change_note(const ModelJob& job, const std::string& feedback, const std::vector<std::string>& pictures) {
  std::string note = fmt::format("[Quorvane] The user wants changes to model {} {}: {}.", job.id, in_quotes(job.name),
                                 feedback.empty() ? std::string("see the pictures") : feedback);
  if (!pictures.empty()) {
    // The agent gets paths, not the pictures themselves, so it is told to open each file before it
    // changes anything.
    note += fmt::format(
        " The user attached {} picture(s) showing what they mean; open each one to look at it before changing "
        "anything: {}.",
        pictures.size(), fmt::join(pictures, ", "));
  }
  // Naming the job as base makes the next script run on this model's scene instead of an empty
  // one.
  note += fmt::format(" Revise it with blender_build (base_job_id {}), check it with blender_preview, then "
                      "blender_present again.",
                      in_quotes(job.id));
  return note;
}

// Asks nothing more of the agent, unlike the change note, which names the next tools to call.
std::string decline_note(const ModelJob& job, const std::string& feedback) {
  std::string note = fmt::format("[Quorvane] The user declined model {} {}.", job.id, in_quotes(job.name));
  if (!feedback.empty()) note += " They said: " + feedback;
  return note;
}

}  // namespace

// A failed search and an empty path both give none, which blender_build takes as "not installed".
std::optional<fs::path> blender_executable(AppState& state) {
  // The same search and checks as the 3D Studio's.
  auto found = state.service()->blender_runtime().resolve();
  if (!found || found->executable.empty()) return std::nullopt;
  return fs::path(found->executable);
}

// Line breaks become spaces before the controls are dropped; the other way round they would vanish
// and join two words. "big\r\nred" becomes "big  red", with two spaces.
std::string clean_note(std::string_view note) {
  std::string spaced(note);
  for (auto& c : spaced)
    if (c == '\n' || c == '\r') c = ' ';
  return zelvador::without_controls(spaced, std::string::npos);
}

// Cleans the note itself, so callers can pass text such as the note decide_model returns, which
// still holds the user's words as typed.
Result<void> post_agent_note(AppState& state, const std::string& window_id, std::string_view note) {
  return zelvador::agent_window::post_note(*state.agent_windows(), window_id, clean_note(note));
}

// Each picture is decoded, measured, recognised and written before the next one is looked at, so
// the first bad one ends the work with the earlier ones on disk.
Result<std::vector<std::string>> save_feedback_pictures(const fs::path& folder, std::span<const std::string> pictures) {
  if (pictures.size() > kMaxPictures)
    return zelvador::fail(CoreError::invalid(fmt::format("At most {} pictures per request.", kMaxPictures)));
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    auto bytes = zelvador::place_backup::base64_decode(zelvador::trim_white_space(pictures[i]));
    if (!bytes) return zelvador::fail(CoreError::invalid("A pasted picture could not be read."));
    if (bytes->size() > kMaxPictureBytes)
      return zelvador::fail(CoreError::invalid("A pasted picture is too big (8 MB at most)."));
    const auto kind = picture_kind(*bytes);
    if (!kind) return zelvador::fail(CoreError::invalid("Only pictures can be pasted (PNG, JPEG, GIF or WebP)."));
    // The fresh uuid keeps a second round of feedback on the same job from overwriting the first.
    // The number starts at 1 and the extension comes from the bytes: a PNG pasted third ends in
    // "-3.png".
    const fs::path path = folder / fmt::format("feedback-{}-{}.{}", zelvador::util::new_uuid(), i + 1, *kind);
    if (auto w = zelvador::util::write_file_atomic(path, *bytes); !w) return zelvador::fail(CoreError::io(w.error()));
    paths.push_back(zelvador::util::path_utf8(path));
  }
  return paths;
}

// Looks up the variant's table of material name to colour, then sets `color` on the parts whose
// material is in it. If "Dark" holds Roof: [40,40,40], a part with materialName "Roof" gets that
// colour, while a "Door" part keeps its own. Names must match exactly, case included.
Result<Json> apply_colour_variant(Json value, const std::string& variant) {
  if (variant.empty()) return value;
  const Json* colors = nullptr;
  if (value.is_object())
    if (auto v = value.find("variants"); v != value.end() && v->is_array())
      for (const auto& entry : *v)
        if (entry.is_object() && entry.contains("name") && entry["name"] == variant) {
          // The first entry with the name decides: if its `colors` is no object the search still
          // stops, and the variant is refused.
          if (auto c = entry.find("colors"); c != entry.end() && c->is_object()) colors = &*c;
          break;
        }
  if (!colors) return zelvador::fail(CoreError::invalid(fmt::format("This model has no \"{}\" colours.", variant)));
  // Copied because `colors` points into `value`, whose parts are written in the loop below.
  const Json table = *colors;
  if (auto parts = value.find("parts"); parts != value.end() && parts->is_array())
    for (auto& part : *parts)
      if (part.is_object())
        if (auto m = part.find("materialName"); m != part.end() && m->is_string())
          if (auto c = table.find(m->get<std::string>()); c != table.end()) part["color"] = *c;
  return value;
}

// The new status is written last, after the chosen step has succeeded. A failed accept or change
// therefore leaves the job `presented`, and the same question can be answered again.
Result<DecisionOutcome> decide_model(AppState& state, const std::string& job_id, const std::string& decision,
                                     std::string_view feedback_text, std::span<const std::string> images) {
  auto& jobs = state.model_jobs();
  // One answer at a time per job: a second one waits and then finds the job
  // answered, or, when the first failed, goes on.
  auto deciding = jobs.lock_decision(job_id);
  // Read only once the lock is held; a copy taken earlier could still say `presented` after
  // another answer had gone through.
  const auto job = jobs.get(job_id);
  if (!job) return zelvador::fail(CoreError::not_found("This model is no longer available."));
  if (job->status != ModelJobStatus::presented)
    return zelvador::fail(CoreError::invalid("This model was already answered."));
  const std::string feedback(zelvador::trim_white_space(feedback_text));

  ModelDecision d;
  std::vector<std::string> pictures;
  // Stays so for each word other than "accept" and "change".
  ModelJobStatus next = ModelJobStatus::declined;
  if (decision == "accept") {
    // The trimmed feedback is passed as the variant's name; images sent with an accept are not
    // used.
    auto accepted = accept(state, *job, feedback);
    if (!accepted) return zelvador::fail(std::move(accepted).error());
    d = std::move(*accepted);
    next = ModelJobStatus::accepted;
  } else if (decision == "change") {
    // The feedback is trimmed already, so a text of spaces alone counts as empty.
    if (images.empty() && feedback.empty()) return zelvador::fail(CoreError::invalid("Say what to change."));
    auto saved = save_feedback_pictures(job->folder, images);
    if (!saved) return zelvador::fail(std::move(saved).error());
    pictures = std::move(*saved);
    next = ModelJobStatus::changes_requested;
  }

  // Read again instead of saving the copy from above: accept has had the job banked in the
  // meantime, and writing the older copy back would lose that mark.
  if (auto now = jobs.get(job_id)) {
    now->status = next;
    jobs.save(*now);
    d.job = std::move(*now);
  } else {
    // The job went away while it was being answered. Nothing is saved, and the answer carries the
    // earlier copy, whose status is still `presented`.
    d.job = *job;
  }
  // Needs `d.job` set, and has to come before the return, which moves `d` away.
  std::string note = next == ModelJobStatus::accepted            ? accept_note(d.job, feedback, d)
                     : next == ModelJobStatus::changes_requested ? change_note(d.job, feedback, pictures)
                                                                 : decline_note(d.job, feedback);
  return DecisionOutcome{std::move(d), std::move(note)};
}

// The names here have to agree with workshop_of in tool_host.cpp: one listed there but not here
// ends in the last line's error. The window is handed only to the two tools that need the caller's
// project.
ToolReply handle_model_tool(AppState& state, const std::optional<std::string>& window_id, const std::string& name,
                            const Json& arguments) {
  if (name == "blender_build") return blender_build(state, window_id, arguments);
  if (name == "blender_preview") return blender_preview(state, arguments);
  if (name == "blender_present") return blender_present(state, arguments);
  if (name == "studio_screenshot") return studio_screenshot(state, arguments);
  if (name == "roblox_cloud_request") return roblox_cloud_request(state, window_id, arguments);
  return ToolReply::error(fmt::format("Unknown tool: {}", name));
}

}  // namespace quorvane
