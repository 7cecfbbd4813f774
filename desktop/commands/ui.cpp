// The UI design studio's commands. The studio itself is not in this build:
// `set_ui_spec` already reads the user's edited specification, so that a bad
// edit is refused with the reader's message, and otherwise answers that its
// part is not built yet.
#include <string>

#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "ui/ui.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace ui = zelvador::ui;

namespace {

struct SetUiSpecArgs {
  std::string project_id;
  ui::UISpec spec;
};
constexpr auto codec_record(codec::Of<SetUiSpecArgs>) {
  using namespace codec;
  using R = SetUiSpecArgs;
  return record<R>("SetUiSpecArgs", required<&R::project_id>("projectId"), required<&R::spec>("spec"));
}

}  // namespace

void register_ui_commands(Registry& registry) {
  add_command(registry, "set_ui_spec", [](CommandContext&, SetUiSpecArgs) { return not_available(); });
}

}  // namespace quorvane
