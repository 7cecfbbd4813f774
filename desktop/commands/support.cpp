// The update commands beside the shell's self-updater (the check of a release
// manifest against this build, whether an update may be installed now) and
// the time spent in Quorvane.
#include <variant>

#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "production/production.hpp"
#include "service.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
namespace production = zelvador::production;

namespace codec = zelvador::codec;

namespace {

struct VerifyUpdateArgs {
  production::UpdateManifest manifest;
};
constexpr auto codec_record(codec::Of<VerifyUpdateArgs>) {
  using namespace codec;
  using R = VerifyUpdateArgs;
  return record<R>("VerifyUpdateArgs", required<&R::manifest>("manifest"));
}

struct InstallReadinessArgs {
  production::UpdateState update;
  production::ActiveWorkInput work;
};
constexpr auto codec_record(codec::Of<InstallReadinessArgs>) {
  using namespace codec;
  using R = InstallReadinessArgs;
  return record<R>("InstallReadinessArgs", required<&R::update>("update"), required<&R::work>("work"));
}

}  // namespace

void register_support_commands(Registry& registry) {
  add_command(registry, "verify_update", [](CommandContext&, VerifyUpdateArgs a) {
    const auto build = production::AppVersion::current();
    // Only whether the address is ours counts; the refusal's own text is not shown.
    const bool address_ok = std::holds_alternative<std::string>(production::validate_external_url(a.manifest.package_url));
    const production::Ed25519Verifier verifier(production::release_public_key());
    auto checked = production::verify_manifest(a.manifest, build, address_ok, verifier);
    if (auto* refusal = std::get_if<production::UpdateRefusal>(&checked))
      return reply(Result<production::VerifiedUpdate>(
          zelvador::fail(CoreError::permission(production::update_refusal_message(*refusal)))));
    return reply(Result<production::VerifiedUpdate>(std::get<production::VerifiedUpdate>(std::move(checked))));
  });
  add_command(registry, "usage_summary", [](CommandContext& c) { return reply(core(c).support().usage_summary()); });
  add_command(registry, "update_install_readiness", [](CommandContext&, InstallReadinessArgs a) {
    return reply(Result<production::InstallReadiness>(production::install_readiness(a.update, a.work)));
  });
}

}  // namespace quorvane
