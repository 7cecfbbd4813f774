// The model workshop's commands: the proposals waiting for the user, the
// model file and preview the dialog shows, and the user's decision.
#include "agent_tools/agent_tools.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "helpers.hpp"
#include "model_workshop/model_workshop.hpp"
#include "state.hpp"
#include "util.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace mw = zelvador::model_workshop;
using zelvador::CoreError;
using zelvador::Result;

namespace {

// file is a selector that read_model_file matches against two fixed words, not a path.
struct ModelFileArgs {
  std::string job_id;
  std::string file;
};
// Maps the page's key jobId to job_id; the struct and this record must change together.
constexpr auto codec_record(codec::Of<ModelFileArgs>) {
  using namespace codec;
  using R = ModelFileArgs;
  return record<R>("ModelFileArgs", required<&R::job_id>("jobId"), required<&R::file>("file"));
}

struct DecideModelArgs {
  std::string job_id;
  std::string decision;
  std::string feedback;
  std::vector<std::string> images;
};
// The decision word is not checked in this function or in the command below; it reaches
// decide_model as sent.
constexpr auto codec_record(codec::Of<DecideModelArgs>) {
  using namespace codec;
  using R = DecideModelArgs;
  return record<R>("DecideModelArgs", required<&R::job_id>("jobId"), required<&R::decision>("decision"),
                   required<&R::feedback>("feedback"), required<&R::images>("images"));
}

// The job is looked up first, so an unknown job id gives not_found("model") even when the file
// word is wrong too.
Result<std::string> read_model_file(AppState& state, const ModelFileArgs& a) {
  const auto job = state.model_jobs().get(a.job_id);
  if (!job) return zelvador::fail(CoreError::not_found("model"));
  std::string name;
  // Only these fixed names reach job->file, so the caller's text never becomes part of a path:
  // "glb" reads model.glb, while "model.glb" itself is refused.
  if (a.file == "glb") name = "model.glb";
  else if (a.file == "preview") name = "preview.png";
  else return zelvador::fail(CoreError::permission("not a model file"));
  // Every failed read is reported as not found, whatever its cause. The bytes are binary, hence
  // base64 for the JSON reply.
  auto bytes = zelvador::util::read_file(job->file(name));
  if (!bytes) return zelvador::fail(CoreError::not_found(name));
  return base64_encode(*bytes);
}

}  // namespace

void register_workshop_commands(Registry& registry) {
  add_command(registry, "pending_model_proposals", [](CommandContext& c, ProjectArgs a) {
    return Result<std::vector<mw::ModelJob>>(c.state->model_jobs().pending(a.project_id));
  });
  add_command(registry, "read_model_file",
              [](CommandContext& c, ModelFileArgs a) { return read_model_file(*c.state, a); });
  add_command(registry, "decide_model", [](CommandContext& c, DecideModelArgs a) -> Result<ModelDecision> {
    auto outcome = decide_model(*c.state, a.job_id, a.decision, a.feedback, a.images);
    // A failed decision returns here, so no note is posted for it.
    if (!outcome) return zelvador::fail(std::move(outcome).error());
    // The agent learns the answer from its window; a closed one hears nothing.
    if (const auto& window = outcome->decision.job.window_id)
      (void)post_agent_note(*c.state, *window, outcome->note);
    // The move comes last because window refers into outcome->decision. The result of the note is
    // dropped, so the user's decision is returned whether or not the note got through.
    return std::move(outcome->decision);
  });
}

}  // namespace quorvane
