/*
 * Reads version texts into three numbers, describes the running build and turns that description
 * into a label for display. The platform and, on common processors, the architecture are fixed at
 * compile time. The channel is too, but a replacement kept under a mutex takes precedence, and
 * AppVersion::current looks it up on each call, so a change shows in the next AppVersion and not
 * in those already made.
 */
#include <sys/utsname.h>

#include <charconv>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "production/release.hpp"
#include "quoted.hpp"
#include "text.hpp"

namespace zelvador::production {

namespace {

// Accepts plain digits only, leading zeros included. A number too large for 32 bits, such as
// 4294967296, is refused through ec.
std::optional<std::uint32_t> parse_component(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
  return v;
}

}  // namespace

// " v1.4.2-beta.1" is trimmed to "1.4.2" and gives 1, 4, 2, while "1.2" fails with no patch
// number. Errors quote the text as it was passed in.
Result<SemVer> SemVer::parse(std::string_view text) {
  std::string_view s = trim_white_space(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // The suffix goes before the split because it may hold dots of its own. A pre-release therefore
  // reads as the same version as its final release.
  s = s.substr(0, s.find_first_of("-+"));

  std::vector<std::string_view> pieces;
  // There is at least one piece, even for empty text, and "1..3" yields an empty middle piece,
  // which is then reported as a missing minor number.
  for (std::size_t start = 0;;) {
    const std::size_t dot = s.find('.', start);
    pieces.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  static constexpr std::string_view names[] = {"major", "minor", "patch"};
  std::uint32_t numbers[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = i < pieces.size() ? parse_component(pieces[i]) : std::nullopt;
    if (!n) return fail(CoreError::invalid(fmt::format("version {} has no {} number", quoted_literal(text), names[i])));
    numbers[i] = *n;
  }
  if (pieces.size() > 3)
    return fail(CoreError::invalid(fmt::format("version {} has more than three numbers", quoted_literal(text))));
  return SemVer{numbers[0], numbers[1], numbers[2]};
}

std::string SemVer::fmt() const { return fmt::format("{}.{}.{}", major, minor, patch); }

namespace {

constexpr ReleaseChannel kBuildChannel =
#if defined(QUORVANE_RELEASE_CHANNEL_stable)
    ReleaseChannel::stable;
#elif defined(QUORVANE_RELEASE_CHANNEL_beta)
    ReleaseChannel::beta;
#else
    ReleaseChannel::dev;
#endif

std::mutex g_channel_mutex;
std::optional<ReleaseChannel> g_channel_override;

}  // namespace

// The swap leaves the previous replacement in the parameter, which is returned so that a caller
// can put it back. Passing none brings back the compiled channel.
std::optional<ReleaseChannel> set_build_channel(std::optional<ReleaseChannel> channel) {
  const std::lock_guard lock(g_channel_mutex);
  std::swap(g_channel_override, channel);
  return channel;
}

AppVersion AppVersion::current() {
  AppVersion v;
  auto parsed = SemVer::parse(APP_VERSION);
  // A version text that does not parse gives a default SemVer, as this function has no way to
  // report an error.
  v.semantic_version = parsed ? *parsed : SemVer{};
  {
    const std::lock_guard lock(g_channel_mutex);
    v.channel = g_channel_override.value_or(kBuildChannel);
  }
  // The build reports where it really runs.
#if defined(__linux__)
  v.platform = "linux";
#elif defined(__APPLE__)
  v.platform = "macos";
#else
  v.platform = "windows";
#endif
#if defined(__x86_64__)
  v.architecture = "x86_64";
#elif defined(__aarch64__)
  v.architecture = "aarch64";
#else
  // Other processors are named by the system at run time, or "unknown" if the call fails.
  struct utsname u {};
  v.architecture = ::uname(&u) == 0 ? u.machine : "unknown";
#endif
  return v;
}

// Values without a display name are shown as they are. Beta on macOS and aarch64 gives "Beta ·
// macOS ARM64".
std::string platform_label(const AppVersion& v) {
  std::string_view channel = v.channel == ReleaseChannel::stable ? "Stable"
                             : v.channel == ReleaseChannel::beta ? "Beta"
                                                                 : "Development";
  std::string_view platform = v.platform == "windows" ? "Windows"
                              : v.platform == "macos" ? "macOS"
                              : v.platform == "linux" ? "Linux"
                                                      : std::string_view(v.platform);
  std::string_view arch = v.architecture == "x86_64"    ? "x64"
                          : v.architecture == "aarch64" ? "ARM64"
                                                        : std::string_view(v.architecture);
  return fmt::format("{} \u00b7 {} {}", channel, platform, arch);
}

}  // namespace zelvador::production
