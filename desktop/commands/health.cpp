// The support commands: the health report, the diagnostic bundle and its
// export, the problem report, and opening the data folder on the desktop.
#include <fstream>
#include <sstream>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "helpers.hpp"
#include "paths.hpp"
#include "text.hpp"
#include "util.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;
namespace production = zelvador::production;

namespace codec = zelvador::codec;

namespace {

struct BundleArgs {
  production::BundleOptions options;
};
constexpr auto codec_record(codec::Of<BundleArgs>) {
  using namespace codec;
  using R = BundleArgs;
  return record<R>("BundleArgs", required<&R::options>("options"));
}

// What the Studio bridge tells the health checks: whether it listens, and
// whether a Studio session is paired.
struct BridgeFacts {
  bool running = false;
  bool studio_connected = false;
};
BridgeFacts bridge_facts(CommandContext& c) {
  using State = zelvador::bridge::BridgeConnectionState;
  const auto status = c.state->bridge().status();
  return {status.state == State::connecting || status.state == State::connected, status.state == State::connected};
}

// The bundle as the support commands build it: its logs and recent errors are
// the commands that failed lately, with what they answered (redacted, as a
// message may carry a path or a key).
Result<production::DiagnosticBundle> build_bundle(CommandContext& c, const production::BundleOptions& options) {
  const BridgeFacts bridge = bridge_facts(c);
  std::vector<production::LogEntry> logs;
  std::vector<std::string> errors;
  for (const AppState::Failure& f : c.state->recent_failures()) {
    std::string message = production::redact_error_text(f.message);
    errors.push_back(f.command + ": " + message);
    logs.push_back({f.at, production::LogLevel::error, f.command, std::move(message)});
  }
  return core(c).support().diagnostic_bundle(options, bridge.running, bridge.studio_connected, std::move(logs),
                                             std::move(errors));
}

struct ProblemArgs {
  std::string description;
};
constexpr auto codec_record(codec::Of<ProblemArgs>) {
  using namespace codec;
  using R = ProblemArgs;
  return record<R>("ProblemArgs", required<&R::description>("description"));
}

constexpr std::size_t kLongestDescription = 5000;

// Writes the report into Documents/Quorvane/Reports and opens that folder;
// the bundle it carries stays in the data folder's diagnostics.
Result<std::string> report_problem(CommandContext& c, std::string_view description_text) {
  const std::string description(zelvador::first_chars(description_text, kLongestDescription));
  const auto documents = documents_dir();
  if (!documents) return zelvador::fail(zelvador::CoreError::invalid("the Documents folder could not be found"));
  // The answer is the report's path: one no text can carry is refused before anything is written.
  const auto folder = *documents / "Quorvane" / "Reports";
  if (auto shown = zelvador::util::path_text(folder, "XDG_DOCUMENTS_DIR (in user-dirs.dirs or the environment)",
                                             "Quorvane's reports");
      !shown)
    return zelvador::fail(std::move(shown).error());
  production::BundleOptions options;
  options.include_logs = options.include_health = options.include_recent_errors = true;
  auto bundle = build_bundle(c, options);
  if (!bundle) return zelvador::fail(std::move(bundle).error());
  auto exported = core(c).support().export_diagnostic_bundle(*bundle);
  if (!exported) return zelvador::fail(std::move(exported).error());
  std::ifstream in(*exported, std::ios::binary);
  std::ostringstream bundle_text;
  if (!in || !(bundle_text << in.rdbuf()))
    return zelvador::fail(zelvador::CoreError::io(std::make_error_code(std::errc::io_error)));

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return zelvador::fail(zelvador::CoreError::io(ec));
  const std::string stamp = zelvador::util::now_rfc3339();
  std::string file_stamp = stamp;
  for (char& ch : file_stamp)
    if (ch == '.' || ch == ':') ch = '-';
  const auto path = folder / ("quorvane-report-" + file_stamp + ".txt");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string text = problem_report_text(stamp, description, bundle_text.str());
  if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
    return zelvador::fail(zelvador::CoreError::io(std::make_error_code(std::errc::io_error)));
  desktop_launcher()->open_url(folder.string());
  return zelvador::util::display_path(path);
}

}  // namespace

void register_health_commands(Registry& registry) {
  add_command(registry, "quorvane_health", [](CommandContext& c) {
    const BridgeFacts bridge = bridge_facts(c);
    return reply(Result<production::HealthReport>(core(c).support().health(bridge.running, bridge.studio_connected)));
  });
  add_command(registry, "diagnostic_bundle", [](CommandContext& c, BundleArgs a) {
    return reply(build_bundle(c, a.options));
  });
  add_command(registry, "export_diagnostic_bundle", [](CommandContext& c, BundleArgs a) {
    auto bundle = build_bundle(c, a.options);
    if (!bundle) return reply(Result<std::string>(zelvador::fail(bundle.error())));
    return reply(core(c).support().export_diagnostic_bundle(*bundle));
  });
  add_command(registry, "report_problem",
              [](CommandContext& c, ProblemArgs a) { return reply(report_problem(c, a.description)); });
  add_command(registry, "open_data_folder", [](CommandContext& c) -> Result<std::string> {
    // The probe creates the folder when it is missing, so there is something to open.
    auto where = production::storage_check(core(c).data_dir());
    if (!where) return zelvador::fail(std::move(where).error());
    desktop_launcher()->open_url(where->path);
    return std::move(where->path);
  });
}

}  // namespace quorvane
