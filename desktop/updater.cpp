#include "updater.hpp"

#include <string>

#include "command_error.hpp"
#include "production/production.hpp"

namespace quorvane {

namespace production = zelvador::production;

Answer updater_check() {
  auto found = production::check_for_update(production::AppVersion::current());
  if (!found) return Answer::rejected(into_command_error(found.error()));
  if (!*found) return Answer::of(nullptr);
  OJson out;
  out["version"] = (*found)->update.version.fmt();
  out["notesUrl"] = (*found)->notes_url ? OJson(*(*found)->notes_url) : OJson(nullptr);
  out["installable"] = false;
  out["action"] = std::string(kInstallNotOffered);
  return Answer::of(std::move(out));
}

Answer updater_install_refused() { return Answer::refused(std::string(kInstallNotOffered)); }

}  // namespace quorvane
