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

enum class ReleaseChannel { stable, beta, dev };

struct AppVersion {
  SemVer semantic_version;
  std::optional<std::uint32_t> build_number;
  ReleaseChannel channel = ReleaseChannel::dev;
  std::optional<std::string> build_id;
  std::optional<std::string> build_date;
  std::string platform;
  std::string architecture;

  // The running build, with its real platform and architecture.
  static AppVersion current();
};

// "Development · Linux x64" and the like.
std::string platform_label(const AppVersion& version);

enum class ExternalUrlRefusal { NotSecure, NotOfficial, NotWebAddress };
std::string_view refusal_text(ExternalUrlRefusal refusal);

// The hosts `validate_external_url` accepts (and their sub-domains).
const std::vector<std::string>& allowed_hosts();

// The normalised https address when it is one of our own pages, else why not.
std::variant<std::string, ExternalUrlRefusal> validate_external_url(std::string_view text);

struct DeepLinkAction {
  enum class Kind { complete_login, open_project, open_asset } kind;
  std::string value;  // the token, project id or asset id
};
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

// One phrase per count that is not zero ("2 agents working", ...).
std::vector<std::string> work_summary(const ActiveWorkInput& work);

struct CloseGuard {
  bool confirm = false;
  std::vector<std::string> items;
  std::string headline;
};
CloseGuard close_guard(const ActiveWorkInput& work);

// Trims Unicode White_Space from both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zelvador::production
