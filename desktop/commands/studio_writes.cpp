// The Studio write jobs and the Studio change-set commands. A job registers
// itself with the resource manager, checks the bridge, queues the write,
// polls for the plugin's report and tells the user what happened; the
// commands decide what is written and record the outcome on the change set.
#include "commands/studio_writes.hpp"

#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "resources/resources.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
namespace bridge = zelvador::bridge;
namespace cs = zelvador::changeset;
namespace res = zelvador::resources;
using Code = bridge::WriteRefusalCode;

namespace {

// Sends script and GUI writes to Studio through the bridge and turns the plugin's reports into
// results or sentences for the user. For scripts, a change-set command builds the targets,
// studio_script_apply wraps the run in a ResourceJob, and run_script_write checks, queues, waits
// and reads the report. The command records the outcome on the change set only after Studio has
// confirmed it. GUI writes take the same path without a change set. The id returned by queueing
// ties a write to its report, so a wait starts only after queueing has succeeded.
const char* const kNotConnected = "Roblox Studio is not connected. Start the bridge and connect the plugin.";

// ---------------------------------------------------------------------------
// What both jobs share: the resource job, the checks and the wait.

class ResourceJob {
 public:
  ResourceJob(res::ResourceManager& manager, std::string title) : manager_(manager) {
    auto request = res::JobRequest::make(res::ResourceJobType::StudioOperation, "studio", std::move(title));
    request.priority = res::JobPriority::High;
    request.estimated_cpu = res::CpuEstimate::Low;
    request.is_remote = false;
    request.can_pause = false;
    request.can_cancel = true;
    // The request carries the token that cancelled() reads, which is how a cancel of the job can
    // reach a running wait.
    request.cancel = cancel_;
    // Whatever the admission, the write goes ahead: the user is waiting on it.
    id_ = manager_.submit(std::move(request)).job.id;
  }
  bool cancelled() const { return cancel_.is_cancelled(); }
  // Ends the job: failed with the error's sentence, or completed.
  void finish(const CoreError* error) {
    // No destructor ends the job, so the owner must call this once the outcome is known. A null
    // error means Completed.
    if (error) manager_.finish(id_, res::JobStatus::Failed, error->message());
    else manager_.finish(id_, res::JobStatus::Completed, std::nullopt);
  }

 private:
  res::ResourceManager& manager_;
  zelvador::runtime::CancellationToken cancel_;
  std::string id_;
};

// Studio must be connected with a plugin that can take verified writes.
std::optional<CoreError> check_studio(bridge::Bridge& b) {
  // Both checks read one status, so the connection state and the plugin version belong to the same
  // moment.
  const bridge::BridgeStatus status = b.status();
  if (status.state != bridge::BridgeConnectionState::connected) return CoreError::invalid(kNotConnected);
  if (!status.plugin_compatible) {
    // A missing session and an empty version both read "unknown", so the sentence has no blank in
    // it.
    const std::string current =
        status.studio && !status.studio->plugin_version.empty() ? status.studio->plugin_version : "unknown";
    return CoreError::invalid(fmt::format("Roblox Studio plugin update required. Current: {}. Required: {}.", current,
                                          status.required_plugin_version));
  }
  return std::nullopt;
}

// How a wait ended. Only Reported comes with a filled report. Withdrawn needs a withdraw callback,
// and by then the bridge has already taken the write back; after TimedOut or Disconnected the
// caller has to clear a queued write itself.
enum class WaitEnd { Reported, TimedOut, Disconnected, Withdrawn };

// Polls `take` until the report is there, the polls run out or Studio goes.
// `withdraw`, when given, runs after each look; true ends the wait.
template <class R, class Take>
WaitEnd wait_for_report(bridge::Bridge& b, const WriteWait& wait, Take take, std::optional<R>& report,
                        const std::function<bool()>& withdraw) {
  for (std::size_t polls = 0;; ++polls) {
    // The count is tested before the sleep: with polls = 3 the loop sleeps and looks three times
    // and ends on its fourth turn, and with polls = 0 it times out without a look.
    if (polls == wait.polls) return WaitEnd::TimedOut;
    // A caller's own sleep replaces the thread's, so the caller decides how time passes between
    // looks.
    if (wait.sleep) wait.sleep(wait.interval);
    else std::this_thread::sleep_for(wait.interval);
    // This comes before the look for a report, because a write that was taken back has none to
    // wait for.
    if (withdraw && withdraw()) return WaitEnd::Withdrawn;
    // The report is taken before the connection is tested, so one that arrived just before Studio
    // left still counts and does not end as Disconnected.
    if ((report = take())) return WaitEnd::Reported;
    if (b.status().state != bridge::BridgeConnectionState::connected) return WaitEnd::Disconnected;
  }
}

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

// ---------------------------------------------------------------------------
// The script write job.

std::string_view script_refusal_lead(Code code) {
  // Codes without a sentence of their own get the default. The caller adds the bridge's message
  // after the lead, so the exact reason still reaches the user.
  switch (code) {
    case Code::disabled: return "Studio script writes are disabled for this project.";
    case Code::too_large: return "The proposed sources are too large to write to Studio.";
    case Code::not_selected: return "Every target script must be selected in Roblox Studio. Select them all and try again.";
    case Code::in_progress: return "Another Studio write is still in progress.";
    default: return "Studio write could not start.";
  }
}

using ScriptOutcome = std::expected<std::vector<cs::StudioWriteConfirmation>, ScriptWriteFailure>;

// The changed paths are filled only for a source_changed report. They travel beside the error so
// that undo can name them in a sentence of its own.
ScriptOutcome script_failure(CoreError error, std::vector<std::string> changed = {}) {
  return std::unexpected(ScriptWriteFailure{std::move(error), std::move(changed)});
}

// Turns the plugin's report into confirmations or one failure. The order of the tests matters:
// success first, then the named codes, and the rollback lists decide only when no named code
// matched.
ScriptOutcome read_script_report(bridge::ScriptWriteResult r) {
  if (r.ok) {
    std::vector<cs::StudioWriteConfirmation> confirmed;
    for (auto& w : r.written) confirmed.push_back({std::move(w.path), std::move(w.sha256)});
    return confirmed;
  }
  const std::string detail = r.message.value_or("");
  // A report without a code matches none of the names below and goes on to the rollback lists.
  const std::string code = r.code.value_or("");
  if (code == "verification_failed") {
    // Studio holds what the plugin wrote; none of it is recorded, so the
    // user must learn which scripts to check and how to take them back.
    return script_failure(CoreError::invalid(fmt::format(
        "Studio reported a different source than the one sent. Studio now holds unverified changes to: {}. "
        "Edit → Undo in Studio restores them. Details: {}",
        joined(r.unverified), detail)));
  }
  if (code == "target_mismatch")
    return script_failure(CoreError::invalid("The selected scripts changed in Studio. Details: " + detail));
  if (code == "source_changed") {
    std::string message = fmt::format(
        "One or more scripts changed in Roblox Studio after Quorvane read them. Changed: {}. Nothing was written.",
        joined(r.changed_paths));
    // This is the only Conflict a script write gives, and undo_studio_changeset relies on that
    // kind to tell newer edits from other failures. The message is built first because the paths
    // are moved out here.
    return script_failure(CoreError::conflict(std::move(message)), std::move(r.changed_paths));
  }
  // Tested before the restored list, since one unverified script outweighs the rest: with B not
  // restored and A restored, the user is told to check B and reads A as restored.
  if (!r.not_restored.empty())
    return script_failure(CoreError::invalid(fmt::format(
        "APPLY FAILED and the rollback could not be verified for: {}. Check these scripts in Studio now (Edit → Undo "
        "can restore them). Restored: {}. Details: {}",
        joined(r.not_restored), r.restored.empty() ? std::string("none") : joined(r.restored), detail)));
  if (!r.restored.empty())
    return script_failure(CoreError::invalid(fmt::format(
        "Apply failed — changes rolled back ({} restored and verified). Details: {}", joined(r.restored), detail)));
  // Reached when the code is not a named one and both rollback lists are empty, so the plugin's
  // own words are all there is to tell.
  return script_failure(CoreError::invalid("Roblox Studio rejected the source update. Details: " + detail));
}

// Runs one script write from the check to the report. A return before queueing leaves nothing at
// the bridge; after it, each way out of the wait has taken the report, withdrawn the write or
// cleared it.
ScriptOutcome run_script_write(bridge::Bridge& b, ResourceJob& job, std::vector<bridge::ScriptWriteTarget> writes,
                               const WriteWait& wait) {
  if (auto refusal = check_studio(b)) return script_failure(std::move(*refusal));
  auto queued = b.queue_script_write(std::move(writes));
  // The bridge may refuse a write by its own rules even when Studio is connected. Nothing was
  // queued then, so there is nothing to clear.
  if (!queued)
    return script_failure(CoreError::invalid(
        fmt::format("{} Details: {}", script_refusal_lead(queued.error().code), queued.error().message)));
  const std::string id = std::move(*queued);

  std::optional<bridge::ScriptWriteResult> report;
  // A cancel before Studio began takes the write back; once begun, Studio
  // may be writing and only its report tells what it holds.
  const std::function<bool()> withdraw = [&] { return job.cancelled() && b.withdraw_script_write_before_begin(id); };
  // The bridge is asked to withdraw only once the job is cancelled. If it declines because Studio
  // has begun, the wait simply goes on until a report, a timeout or a disconnect.
  switch (wait_for_report(b, wait, [&] { return b.take_script_apply_result(id); }, report, withdraw)) {
    case WaitEnd::Reported: return read_script_report(std::move(*report));
    case WaitEnd::Withdrawn: return script_failure(CoreError::cancelled());
    case WaitEnd::TimedOut:
      // Nobody waits for this id any more, so the write is given up here. The bridge can refuse a
      // new write with in_progress while an earlier one is open.
      b.clear_script_write(id);
      return script_failure(CoreError::invalid(
          "Roblox Studio did not answer the write request. Check that the plugin is connected and that HTTP "
          "requests to 127.0.0.1 are allowed in Studio."));
    case WaitEnd::Disconnected:
      // The sentence sends the user to the scripts because a write that had begun may have changed
      // some of them before the connection went.
      b.clear_script_write(id);
      return script_failure(CoreError::invalid(
          "Roblox Studio disconnected during the write (pairing or session expired). Check the scripts in Studio."));
  }
  // Each enumerator returns above; this line keeps a result on the path after the switch.
  return script_failure(CoreError::invalid("Studio write could not start."));
}

// ---------------------------------------------------------------------------
// The GUI write job.

std::string_view gui_refusal_lead(Code code) {
  // GUI writes have a refusal that the script leads do not name: the parents must have been
  // inspected before a change can be queued.
  switch (code) {
    case Code::disabled: return "Studio writes are disabled for this project.";
    case Code::needs_inspection: return "Inspect the Studio GUI first so Quorvane can verify the parents.";
    // The bridge words a pending write "is pending"; the user reads one sentence for both kinds.
    case Code::in_progress: return "Another Studio write is still in progress.";
    default: return "Studio GUI write could not start.";
  }
}

// The search is case-sensitive: "class changed" holds "changed", while "Changed class" does not.
bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The kind of failure is read from words in the error text, so a new wording in the plugin can
// move an error to another branch. These words are tested before the rollback list: an error with
// "changed" is a Conflict even when changes were rolled back.
Result<std::vector<std::string>> read_gui_report(bridge::GuiWriteResult r) {
  if (r.ok) return std::move(r.applied);
  const std::string detail = r.error.value_or("");
  // The plugin marks a stale inspection, a changed class, a blocked undo and
  // a vanished parent with these words.
  if (holds(detail, "stale") || holds(detail, "changed") || holds(detail, "missing parent"))
    return zelvador::fail(CoreError::conflict(
        "The Studio GUI changed after Quorvane inspected it. Nothing was kept. Inspect it again. Details: " + detail));
  // Only the number is told: two entries in the list read "2 change(s) rolled back".
  if (!r.rolled_back.empty())
    return zelvador::fail(CoreError::invalid(
        fmt::format("GUI apply failed — {} change(s) rolled back. Details: {}", r.rolled_back.size(), detail)));
  return zelvador::fail(CoreError::invalid("Roblox Studio rejected the GUI change. Details: " + detail));
}

Result<std::vector<std::string>> run_gui_write(bridge::Bridge& b, std::vector<cs::UiChange> changes, bool undo,
                                               const WriteWait& wait) {
  // As with scripts, the connection and the plugin version are checked before anything is queued.
  if (auto refusal = check_studio(b)) return zelvador::fail(std::move(*refusal));
  auto queued = b.queue_gui_write(std::move(changes), undo);
  if (!queued)
    return zelvador::fail(CoreError::invalid(
        fmt::format("{} Details: {}", gui_refusal_lead(queued.error().code), queued.error().message)));
  const std::string id = std::move(*queued);
  std::optional<bridge::GuiWriteResult> report;
  // No withdraw is passed, so this wait ends only by a report, a timeout or a disconnect.
  switch (wait_for_report(b, wait, [&] { return b.take_gui_write_result(id); }, report, {})) {
    case WaitEnd::Reported: return read_gui_report(std::move(*report));
    case WaitEnd::TimedOut:
      // Unlike the script call, this one takes no id.
      b.clear_gui_write();
      return zelvador::fail(
          CoreError::invalid("Roblox Studio did not answer the GUI write request. Check that the plugin is connected."));
    case WaitEnd::Disconnected:
    // This cannot come up without a withdraw callback; it shares the branch so that the switch
    // covers each enumerator.
    case WaitEnd::Withdrawn:
      b.clear_gui_write();
      return zelvador::fail(
          CoreError::invalid("Roblox Studio disconnected during the GUI write. Check StarterGui in Studio."));
  }
  return zelvador::fail(CoreError::invalid("Studio GUI write could not start."));
}

// ---------------------------------------------------------------------------
// The change-set commands.

struct StudioChangeSetArgs {
  std::string changeset_id;
};
constexpr auto codec_record(zelvador::codec::Of<StudioChangeSetArgs>) {
  using namespace zelvador::codec;
  using R = StudioChangeSetArgs;
  return record<R>("StudioChangeSetArgs", required<&R::changeset_id>("changesetId"));
}

// Read from the bridge's status at each call, so a switch made between two commands counts for the
// next one.
bool writes_enabled(CommandContext& c) { return c.state->bridge().status().writes_enabled; }

Result<cs::ChangeSet> apply_studio_changeset(CommandContext& c, const std::string& changeset_id) {
  // Permission is checked before the change set is loaded, so a refusal here reads no change and
  // queues nothing.
  if (!writes_enabled(c))
    return zelvador::fail(CoreError::permission(
        "Studio script writes are disabled for this project. Enable \"Allow Studio script writes\" first."));
  auto& sets = c.state->service()->change_sets();
  // The change set is asked for as Proposed, the status from which an apply starts.
  auto loaded = sets.load_studio_changeset(changeset_id, cs::ChangeSetStatus::Proposed);
  if (!loaded) return zelvador::fail(std::move(loaded).error());
  std::vector<bridge::ScriptWriteTarget> writes;
  // The fields are filled by position: the hash of the source the change was made from, then the
  // new source and its hash. If the script was H1 and the proposal is S2 with hash H2, the target
  // carries H1, S2, H2.
  for (const auto& change : loaded->second)
    writes.push_back({change.path, change.class_name, change.original_sha256, change.proposed_source,
                      change.proposed_sha256});
  auto confirmed = studio_script_apply(*c.state, std::move(writes));
  // The failure wraps a CoreError beside the changed paths. The paths are dropped here because the
  // message already names them.
  if (!confirmed) return zelvador::fail(std::move(confirmed).error().error);
  // What gets recorded are the paths and hashes Studio confirmed, not the ones that were proposed.
  return sets.record_studio_apply(changeset_id, *confirmed);
}

Result<cs::ChangeSet> undo_studio_changeset(CommandContext& c, const std::string& changeset_id) {
  auto& sets = c.state->service()->change_sets();
  // The write permission is handed to the change sets, which decide with it whether the undo may
  // go ahead; this function does not test it itself.
  auto changes = sets.prepare_studio_undo(changeset_id, writes_enabled(c));
  if (!changes) return zelvador::fail(std::move(changes).error());
  std::vector<bridge::ScriptWriteTarget> writes;
  // The mirror of apply: where that sent H1, S2, H2, this sends H2, S1, H1. The hash expected in
  // Studio is the one recorded at apply, so an edit made since then can be told from the applied
  // source.
  for (const auto& change : *changes)
    writes.push_back({change.path, change.class_name, change.applied_sha256.value_or(""), change.original_source,
                      change.original_sha256});
  auto written = studio_script_apply(*c.state, std::move(writes));
  if (!written) {
    ScriptWriteFailure failure = std::move(written).error();
    // Other failures keep their own sentence. Only a Conflict is worded anew, because after an
    // apply it means that somebody's later edit would be lost.
    if (failure.error.kind() != zelvador::ErrorKind::Conflict) return zelvador::fail(std::move(failure.error));
    return zelvador::fail(CoreError::conflict(
        fmt::format("One or more scripts changed after Quorvane applied this change. Undo was blocked to protect newer "
                    "work. Changed: {}.",
                    joined(failure.changed_paths))));
  }
  // Reached only after Studio has confirmed the write, so a blocked or failed undo is not recorded
  // as done.
  return sets.record_studio_undo(changeset_id);
}

}  // namespace

// Blocks the calling thread until the write has ended. The job is submitted before Studio is
// checked, so a write refused at once still appears with the resource manager as a failed job.
ScriptOutcome studio_script_apply(AppState& state, std::vector<bridge::ScriptWriteTarget> writes,
                                  const WriteWait& wait) {
  ResourceJob job(state.service()->resource_manager(), "Studio script apply");
  auto outcome = run_script_write(state.bridge(), job, std::move(writes), wait);
  // The pointer reaches into outcome, so the job is ended before outcome is returned.
  job.finish(outcome ? nullptr : &outcome.error().error);
  return outcome;
}

// The undo flag picks the job's title and goes on to the bridge with the changes. The caller
// supplies the changes for either direction, since nothing is reversed here.
Result<std::vector<std::string>> studio_gui_apply(AppState& state, std::vector<cs::UiChange> changes, bool undo,
                                                  const WriteWait& wait) {
  ResourceJob job(state.service()->resource_manager(), undo ? "Studio GUI undo" : "Studio GUI apply");
  auto outcome = run_gui_write(state.bridge(), std::move(changes), undo, wait);
  job.finish(outcome ? nullptr : &outcome.error());
  return outcome;
}

// Asks for the preview to be removed and waits for Studio's word. It makes no ResourceJob and
// skips check_studio, so it does not demand a compatible plugin first.
Result<void> studio_preview_clear(AppState& state, std::optional<std::string> container, const WriteWait& wait) {
  bridge::Bridge& b = state.bridge();
  const auto round = b.clear_ui_preview(std::move(container));
  // Without a round there is no answer to wait for, and the clear counts as done.
  if (!round) return {};
  std::optional<bridge::PreviewClearResult> report;
  switch (wait_for_report(b, wait, [&] { return b.take_preview_clear_result(*round); }, report, {})) {
    case WaitEnd::Reported:
      // Success after a wait needs the plugin's own ok; silence and a lost connection are both
      // told as failures, since the preview may still be in StarterGui.
      if (report->ok) return {};
      return zelvador::fail(CoreError::invalid("Roblox Studio could not remove the Studio preview. Details: " +
                                               report->error.value_or("")));
    case WaitEnd::TimedOut:
      return zelvador::fail(CoreError::invalid(
          "Roblox Studio did not confirm that the Studio preview was removed. Check StarterGui in Studio."));
    case WaitEnd::Disconnected:
    case WaitEnd::Withdrawn:
      return zelvador::fail(CoreError::invalid(
          "Roblox Studio disconnected before it confirmed that the Studio preview was removed. Check StarterGui in "
          "Studio."));
  }
  return {};
}

// Apply and undo run with the default wait and reply only once the write has ended, so the UI gets
// the recorded change set or the reason there is none.
void register_studio_write_commands(Registry& registry) {
  add_command(registry, "apply_studio_changeset", [](CommandContext& c, StudioChangeSetArgs a) {
    return apply_studio_changeset(c, a.changeset_id);
  });
  add_command(registry, "undo_studio_changeset", [](CommandContext& c, StudioChangeSetArgs a) {
    return undo_studio_changeset(c, a.changeset_id);
  });
  // Reads the change sets alone and never asks the bridge, so the list does not depend on a
  // connected Studio.
  add_command(registry, "list_studio_writes", [](CommandContext& c, ProjectArgs a) {
    return c.state->service()->change_sets().list_studio_writes(a.project_id);
  });
}

}  // namespace quorvane
