// The Doctor commands: a scan of a project with the Studio snapshots, its
// stored findings in display order, and the rule catalogue with the
// project's suppressions marked.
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

// The bridge does not hand out copies of its graph, GUI snapshot or script
// sources yet: until it does, a scan has none of them and its coverage notes
// say so.
doctor::StudioSnapshots studio_snapshots() { return {}; }

}  // namespace

void register_doctor_commands(Registry& registry) {
  add_command(registry, "doctor_scan", [](CommandContext& c, ScanArgs a) {
    return doctor_of(c).scan(a.project_id, a.mode, std::move(a.categories), studio_snapshots());
  });
  add_command(registry, "doctor_findings",
              [](CommandContext& c, ProjectArgs a) { return doctor_of(c).findings(a.project_id); });
  add_command(registry, "doctor_rules",
              [](CommandContext& c, ProjectArgs a) { return doctor_of(c).rules(a.project_id); });
}

}  // namespace quorvane
