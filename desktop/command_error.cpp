#include "command_error.hpp"

namespace quorvane {

nlohmann::ordered_json into_command_error(zelvador::CoreError e) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["kind"] = std::string(e.kind_name());
  value["message"] = e.message();
  try {
    // The writer refuses invalid UTF-8; find out now rather than on the wire.
    (void)value.dump();
    return value;
  } catch (const nlohmann::json::exception& err) {
    return nlohmann::ordered_json(std::string(err.what()));
  }
}

}  // namespace quorvane
