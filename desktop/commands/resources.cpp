// The resource commands: the small snapshot for the top bar's indicator, the
// overview for the Performance panel, and the panel's job actions. Both
// readings first hand the manager the shell's current activity.
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "resources/resources.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
namespace codec = zelvador::codec;
namespace resources = zelvador::resources;

namespace {

struct JobActionArgs {
  std::string job_id;
  std::string action;
};
constexpr auto codec_record(codec::Of<JobActionArgs>) {
  using namespace codec;
  using R = JobActionArgs;
  return record<R>("JobActionArgs", required<&R::job_id>("jobId"), required<&R::action>("action"));
}

resources::ResourceManager& manager(CommandContext& c) { return c.state->service()->resource_manager(); }

Result<resources::ResourceJob> job_action(resources::ResourceManager& m, const JobActionArgs& a) {
  if (a.action == "pause") return m.pause(a.job_id, "user");
  if (a.action == "resume") return m.resume(a.job_id);
  if (a.action == "retry") return m.retry(a.job_id);
  if (a.action == "cancel") return m.cancel(a.job_id);
  if (a.action == "dismiss") return m.dismiss(a.job_id);
  if (a.action == "run_anyway") return m.run_anyway(a.job_id);
  return zelvador::fail(CoreError::invalid("unknown action " + a.action));
}

}  // namespace

void register_resource_commands(Registry& registry) {
  add_command(registry, "get_resource_snapshot", [](CommandContext& c) {
    c.state->refresh_busy_snapshot();
    return Result<resources::ResourceSnapshot>(manager(c).snapshot());
  });
  add_command(registry, "get_resource_overview", [](CommandContext& c) {
    c.state->refresh_busy_snapshot();
    // Waiting jobs are reconsidered here alone, so the answer already shows
    // the ones that can run now as running.
    (void)manager(c).start_waiting();
    return Result<resources::ResourceOverview>(manager(c).overview());
  });
  add_command(registry, "resource_job_action",
              [](CommandContext& c, JobActionArgs a) { return job_action(manager(c), a); });
}

}  // namespace quorvane
