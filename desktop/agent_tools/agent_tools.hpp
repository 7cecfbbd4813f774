// The desktop's agent tools on the bridge's MCP server: the model workshop's
// five (Blender builds, previews and presentations, a picture of Studio, an
// Open Cloud request) and the animation workshop's three, the user's answer
// to what they present, and the start-up housekeeping of accepted models.
// Like a command group, they compose areas (Blender, the bridge, place
// backups, the asset bank, agent windows) over the shell's state. The shell,
// the command groups and the benchmarks include this header alone; the
// tools' other headers are theirs and their tests'.
#pragma once

#include "agent_tools/animation_tools.hpp"
#include "agent_tools/model_bank.hpp"
#include "agent_tools/model_tools.hpp"
#include "agent_tools/tool_host.hpp"
