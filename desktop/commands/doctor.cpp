// The Doctor commands: a scan of a project with the Studio snapshots, its
// stored findings in display order, and the rule catalogue with the
// project's suppressions marked.
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "doctor/doctor.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace doctor = zelvador::doctor;

namespace {

struct ScanArgs {
  std::string project_id;
  doctor::ScanMode mode = doctor::ScanMode::Quick;
  std::vector<doctor::Category> categories;
};
constexpr auto codec_record(codec::Of<ScanArgs>) {
  using namespace codec;
  using R = ScanArgs;
  return record<R>("ScanArgs", required<&R::project_id>("projectId"), required<&R::mode>("mode"),
                   required<&R::categories>("categories"));
}

doctor::Doctor& doctor_of(CommandContext& c) { return c.state->service()->doctor(); }

namespace bridge = zelvador::bridge;

// Copies of what the bridge holds, taken one after another so the scan runs
// on copies: the graph only while Studio is connected, the scripts only for a
// scan that reads source. Nothing while the bridge serves another project,
// whose graph and scripts would give this one findings that are not its own.
doctor::StudioSnapshots studio_snapshots(bridge::Bridge& studio, const std::string& project_id,
                                         doctor::ScanMode mode) {
  doctor::StudioSnapshots out;
  if (studio.project_id() != project_id) return out;
  if (studio.status().state == bridge::BridgeConnectionState::connected) out.graph = studio.graph();
  if (auto gui = studio.gui_snapshot()) out.gui = std::move(gui->roots);
  if (mode != doctor::ScanMode::Quick)
    if (auto sources = studio.script_sources()) out.sources = std::move(sources->scripts);
  return out;
}

}  // namespace

void register_doctor_commands(Registry& registry) {
  add_command(registry, "doctor_scan", [](CommandContext& c, ScanArgs a) {
    auto studio = studio_snapshots(c.state->bridge(), a.project_id, a.mode);
    return doctor_of(c).scan(a.project_id, a.mode, std::move(a.categories), std::move(studio));
  });
  add_command(registry, "doctor_findings",
              [](CommandContext& c, ProjectArgs a) { return doctor_of(c).findings(a.project_id); });
  add_command(registry, "doctor_rules",
              [](CommandContext& c, ProjectArgs a) { return doctor_of(c).rules(a.project_id); });
}

}  // namespace quorvane
