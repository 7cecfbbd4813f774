// Commands served by the shell itself.
#pragma once

namespace quorvane {

class Registry;

void register_shell_commands(Registry& registry);

}  // namespace quorvane
