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
  };
}

Endpoints Endpoints::all_at(const std::string& origin) {
  return Endpoints{origin, origin, origin, origin, origin, origin, origin, origin};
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

}  // namespace zelvador::http
