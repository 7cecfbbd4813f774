// The running build's description, the checks on outside links (web pages
// the app may open, links of its own scheme) and the summary of work still
// running that the close guard shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"

namespace zelvador::production {

// The version text of this release.
inline constexpr std::string_view APP_VERSION = QUORVANE_VERSION;

struct SemVer {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  // Reads "1.2.3" (leading v/V, spaces and -pre/+build suffixes allowed);
  // fails with Invalid naming the missing or extra number.
  static Result<SemVer> parse(std::string_view text);
  std::string fmt() const;
  auto operator<=>(const SemVer&) const = default;
};

constexpr auto codec_record(codec::Of<SemVer>) {
  using namespace codec;
  return record<SemVer>("SemVer", required<&SemVer::major>("major"), required<&SemVer::minor>("minor"),
                        required<&SemVer::patch>("patch"));
}

enum class ReleaseChannel { stable, beta, dev };
constexpr auto codec_enum(codec::Of<ReleaseChannel>) { return codec::enum_texts("stable", "beta", "dev"); }

struct AppVersion {
  SemVer semantic_version;
  std::optional<std::uint32_t> build_number;
  ReleaseChannel channel = ReleaseChannel::dev;
  std::optional<std::string> build_id;
  std::optional<std::string> build_date;
  std::string platform;
  std::string architecture;

  // The running build, with its real platform and architecture and the
  // channel it was built for.
  static AppVersion current();
};

// Tests only: the channel `AppVersion::current` reports in place of the
// build's (none: the build's again). Returns the previous replacement.
std::optional<ReleaseChannel> set_build_channel(std::optional<ReleaseChannel> channel);

constexpr auto codec_record(codec::Of<AppVersion>) {
  using namespace codec;
  return record<AppVersion>("AppVersion", required<&AppVersion::semantic_version>("semanticVersion"),
                            optional<&AppVersion::build_number>("buildNumber"),
                            required<&AppVersion::channel>("channel"), optional<&AppVersion::build_id>("buildId"),
                            optional<&AppVersion::build_date>("buildDate"),
                            required<&AppVersion::platform>("platform"),
                            required<&AppVersion::architecture>("architecture"));
}

// "Development · Linux x64" and the like.
std::string platform_label(const AppVersion& version);

enum class ExternalUrlRefusal { NotSecure, NotOfficial, NotWebAddress };
std::string_view refusal_text(ExternalUrlRefusal refusal);

// Whether a link holds a White_Space or control character, or a backslash.
bool contains_space_or_control(std::string_view s);

// The hosts `validate_external_url` accepts (and their sub-domains).
const std::vector<std::string>& allowed_hosts();

// The normalised https address when it is one of our own pages, else why not.
std::variant<std::string, ExternalUrlRefusal> validate_external_url(std::string_view text);

struct DeepLinkAction {
  enum class Kind { complete_login, open_project, open_asset } kind;
  std::string value;  // the token, project id or asset id
};
// Written tagged by "action", with the snake_case keys links have always used.
namespace deep_link_json {
bool read_text(codec::TextReader& r, DeepLinkAction& out);
bool read_tree(const nlohmann::json& v, DeepLinkAction& out, std::string& err);
void write(codec::Writer& w, const DeepLinkAction& action);
void to_value(const DeepLinkAction& action, nlohmann::ordered_json& out);
}  // namespace deep_link_json
constexpr codec::CustomCodec<DeepLinkAction> codec_custom(codec::Of<DeepLinkAction>) {
  return {&deep_link_json::read_text, &deep_link_json::read_tree, &deep_link_json::write, &deep_link_json::to_value};
}

enum class DeepLinkError { NotOurLink, UnknownAction, MissingParameter, InvalidParameter };
std::string_view deep_link_error_text(DeepLinkError error);

// Parses a "quorvane://" link strictly; nothing is percent-decoded.
std::variant<DeepLinkAction, DeepLinkError> parse_deep_link_url(std::string_view text);

struct ActiveWorkInput {
  std::uint64_t running_agents = 0;
  std::uint64_t blender_jobs = 0;
  std::uint64_t pending_changesets = 0;
  std::uint64_t unsent_drafts = 0;
  std::uint64_t active_playtests = 0;
};

constexpr auto codec_record(codec::Of<ActiveWorkInput>) {
  using namespace codec;
  return record<ActiveWorkInput>("ActiveWorkInput",
                                 defaulted<&ActiveWorkInput::running_agents>("runningAgents").usize(),
                                 defaulted<&ActiveWorkInput::blender_jobs>("blenderJobs").usize(),
                                 defaulted<&ActiveWorkInput::pending_changesets>("pendingChangesets").usize(),
                                 defaulted<&ActiveWorkInput::unsent_drafts>("unsentDrafts").usize(),
                                 defaulted<&ActiveWorkInput::active_playtests>("activePlaytests").usize());
}

// One phrase per count that is not zero ("2 agents working", ...).
std::vector<std::string> work_summary(const ActiveWorkInput& work);

struct CloseGuard {
  bool confirm = false;
  std::vector<std::string> items;
  std::string headline;
};
constexpr auto codec_record(codec::Of<CloseGuard>) {
  using namespace codec;
  return record<CloseGuard>("CloseGuard", required<&CloseGuard::confirm>("confirm"),
                            required<&CloseGuard::items>("items"), required<&CloseGuard::headline>("headline"));
}
CloseGuard close_guard(const ActiveWorkInput& work);

}  // namespace zelvador::production
