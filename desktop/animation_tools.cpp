// Until the animation workshop is built, its tools answer that they are not
// there, so an agent stops instead of retrying.
#include "animation_tools.hpp"

namespace quorvane {

ToolReply handle_animation_tool(AppState&, const std::optional<std::string>&, const std::string&,
                                const nlohmann::json&) {
  return ToolReply::error("The animation tools are not available in this build of Quorvane yet.");
}

}  // namespace quorvane
