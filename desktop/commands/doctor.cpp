// The Doctor commands: a scan of a project with the Studio snapshots, its
// stored findings in display order, the rule catalogue with the project's
// suppressions marked, the user's judgements of a finding or a rule, the
// regression check and the fix brief.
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

struct FindingArgs {
  std::string finding_id;
};
constexpr auto codec_record(codec::Of<FindingArgs>) {
  using namespace codec;
  return record<FindingArgs>("FindingArgs", required<&FindingArgs::finding_id>("findingId"));
}

struct IgnoreArgs {
  std::string finding_id;
  std::optional<std::string> note;
};
constexpr auto codec_record(codec::Of<IgnoreArgs>) {
  using namespace codec;
  using R = IgnoreArgs;
  return record<R>("IgnoreArgs", required<&R::finding_id>("findingId"), optional<&R::note>("note"));
}

struct SuppressArgs {
  std::string project_id;
  std::string rule_id;
  std::optional<std::string> reason;
};
constexpr auto codec_record(codec::Of<SuppressArgs>) {
  using namespace codec;
  using R = SuppressArgs;
  return record<R>("SuppressArgs", required<&R::project_id>("projectId"), required<&R::rule_id>("ruleId"),
                   optional<&R::reason>("reason"));
}

struct RuleArgs {
  std::string project_id;
  std::string rule_id;
};
constexpr auto codec_record(codec::Of<RuleArgs>) {
  using namespace codec;
  using R = RuleArgs;
  return record<R>("RuleArgs", required<&R::project_id>("projectId"), required<&R::rule_id>("ruleId"));
}

struct RegressionArgs {
  std::string project_id;
  std::vector<std::string> changed;
};
constexpr auto codec_record(codec::Of<RegressionArgs>) {
  using namespace codec;
  using R = RegressionArgs;
  return record<R>("RegressionArgs", required<&R::project_id>("projectId"), required<&R::changed>("changed"));
}

doctor::Doctor& doctor_of(CommandContext& c) { return c.state->service()->doctor(); }

namespace bridge = zelvador::bridge;

// Whether the bridge holds Studio's view of this project: another project's
// graph and scripts would give this one findings and regressions that are
// not its own.
bool serves(bridge::Bridge& studio, const std::string& project_id) { return studio.project_id() == project_id; }

// The graph only while Studio is connected to this project.
std::optional<bridge::ProjectGraph> connected_graph(bridge::Bridge& studio, const std::string& project_id) {
  if (!serves(studio, project_id) || studio.status().state != bridge::BridgeConnectionState::connected)
    return std::nullopt;
  return studio.graph();
}

// Copies of what the bridge holds, taken one after another so the scan runs
// on copies: the graph only while Studio is connected, the scripts only for a
// scan that reads source, with the files code sync put in Studio (those whose
// bytes are still the ones it sent). Nothing while the bridge serves another
// project.
doctor::StudioSnapshots studio_snapshots(bridge::Bridge& studio, const std::string& project_id,
                                         doctor::ScanMode mode) {
  doctor::StudioSnapshots out;
  if (!serves(studio, project_id)) return out;
  out.graph = connected_graph(studio, project_id);
  if (auto gui = studio.gui_snapshot()) out.gui = std::move(gui->roots);
  if (mode == doctor::ScanMode::Quick) return out;
  if (auto sources = studio.script_sources()) out.sources = std::move(sources->scripts);
  if (auto synced = studio.synced_scripts()) out.synced = bridge::synced_sources(*synced);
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
  add_command(registry, "doctor_ignore_finding",
              [](CommandContext& c, IgnoreArgs a) { return doctor_of(c).ignore_finding(a.finding_id, a.note); });
  add_command(registry, "doctor_reopen_finding",
              [](CommandContext& c, FindingArgs a) { return doctor_of(c).reopen_finding(a.finding_id); });
  add_command(registry, "doctor_suppress_rule", [](CommandContext& c, SuppressArgs a) {
    return doctor_of(c).suppress_rule(a.project_id, a.rule_id, a.reason);
  });
  add_command(registry, "doctor_unsuppress_rule",
              [](CommandContext& c, RuleArgs a) { return doctor_of(c).unsuppress_rule(a.project_id, a.rule_id); });
  add_command(registry, "doctor_regression", [](CommandContext& c, RegressionArgs a) {
    const auto graph = connected_graph(c.state->bridge(), a.project_id);
    return doctor_of(c).regression(a.project_id, a.changed, graph ? &*graph : nullptr);
  });
  add_command(registry, "doctor_fix_brief",
              [](CommandContext& c, FindingArgs a) { return doctor_of(c).fix_brief(a.finding_id); });
}

}  // namespace quorvane
