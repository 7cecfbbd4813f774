/*
 * Keeps one process-wide table of base addresses behind a mutex. Readers get a copy made under the
 * lock, so a later replacement leaves the strings they hold unchanged. Writers either swap the
 * whole table and get the old one back, which lets them restore it, or redirect the two Roblox
 * entries together once the origin has passed the loopback check.
 */
#include <charconv>
#include <mutex>

#include "http/http.hpp"

namespace zelvador::http {

namespace {
std::mutex g_mutex;
Endpoints& table() {
  static Endpoints t = Endpoints::production();
  return t;
}
}  // namespace

Endpoints Endpoints::production() {
  return Endpoints{
      .anthropic = "https://api.anthropic.com",
      .openai = "https://api.openai.com",
      .gemini = "https://generativelanguage.googleapis.com",
      .xai = "https://api.x.ai",
      .openrouter_site = "https://openrouter.ai",
      .rojo_releases = "https://github.com",
      .roblox_open_cloud = "https://apis.roblox.com",
      .roblox_creator_dashboard = "https://create.roblox.com",
      .whisper_releases = "https://github.com",
      .voice_downloads = "https://quorvane.app",
      .model_hub = "https://huggingface.co",
      .account_site = "https://quorvane.com",
      .updates = "https://quorvane.com",
  };
}

Endpoints Endpoints::all_at(const std::string& origin) {
  Endpoints e{origin, origin, origin, origin, origin, origin, origin, origin, origin, origin, origin};
  e.updates = origin;
  return e;
}

Endpoints endpoints() {
  std::lock_guard lock(g_mutex);
  return table();
}

Endpoints set_endpoints(Endpoints t) {
  std::lock_guard lock(g_mutex);
  std::swap(table(), t);
  return t;
}

std::optional<std::string> loopback_origin(std::string_view text) {
  std::string_view port;
  for (const std::string_view host : {"http://127.0.0.1:", "http://[::1]:"})
    if (text.starts_with(host)) port = text.substr(host.size());
  // `port` stays empty when neither prefix matched, so this refuses other hosts and a missing port
  // alike; the leading-zero test also rules out port 0.
  if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // `from_chars` stops at the first non-digit without an error: "80/x" yields 80, and only the
  // comparison of `end` refuses it.
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  return std::string(text);
}

bool point_roblox_at(std::string_view origin) {
  const auto taken = loopback_origin(origin);
  if (!taken) return false;
  std::lock_guard lock(g_mutex);
  table().roblox_open_cloud = *taken;
  table().roblox_creator_dashboard = *taken;
  return true;
}

}  // namespace zelvador::http
