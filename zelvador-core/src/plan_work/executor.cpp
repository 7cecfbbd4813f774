// The work executor's one-key JSON object on both reading paths.
#include "plan_work/plan_work.hpp"

namespace zelvador::gameplan {

namespace {

constexpr std::string_view kNames[] = {"agent", "manual"};
constexpr std::string_view kUnitNotNewtype = "invalid type: unit variant, expected newtype variant";

bool set_role(WorkExecutor& e, const std::string& text, std::string& err) {
  auto role = codec::parse_enum<team::AgentRole>(text);
  if (!role) {
    err = role.error().message;
    return false;
  }
  e.role = *role;
  return true;
}

bool payload_text(codec::TextReader& r, void* ctx, std::size_t ordinal, bool value) {
  auto& e = *static_cast<WorkExecutor*>(ctx);
  if (!value) return r.fail(std::string(kUnitNotNewtype));
  e.kind = static_cast<WorkExecutor::Kind>(ordinal);
  if (e.kind == WorkExecutor::Kind::Manual) return codec::read_string_text(r, e.note);
  std::string text, err;
  if (!codec::read_string_text(r, text)) return false;
  return set_role(e, text, err) || r.fail(std::move(err));
}

bool payload_tree(const nlohmann::json* value, void* ctx, std::size_t ordinal, std::string& err) {
  auto& e = *static_cast<WorkExecutor*>(ctx);
  if (!value) {
    err = kUnitNotNewtype;
    return false;
  }
  e.kind = static_cast<WorkExecutor::Kind>(ordinal);
  if (e.kind == WorkExecutor::Kind::Manual) return codec::read_string_tree(*value, e.note, err);
  std::string text;
  return codec::read_string_tree(*value, text, err) && set_role(e, text, err);
}

}  // namespace

namespace work_executor_json {

bool read_text(codec::TextReader& r, WorkExecutor& v) {
  v = WorkExecutor{};
  std::size_t ordinal = 0;
  return codec::read_variant_text(r, kNames, ordinal, &v, &payload_text);
}

bool read_tree(const nlohmann::json& j, WorkExecutor& v, std::string& err) {
  v = WorkExecutor{};
  std::size_t ordinal = 0;
  return codec::read_variant_tree(j, kNames, ordinal, &v, &payload_tree, err);
}

void write(codec::Writer& w, const WorkExecutor& v) {
  w.begin_object();
  if (v.is_agent()) {
    w.key("agent");
    w.string(codec::enum_text(v.role));
  } else {
    w.key("manual");
    w.string(v.note);
  }
  w.end_object();
}

void to_value(const WorkExecutor& v, nlohmann::ordered_json& out) {
  out = nlohmann::ordered_json::object();
  if (v.is_agent()) codec::tree::set_string(out["agent"], codec::enum_text(v.role));
  else codec::tree::set_string(out["manual"], v.note);
}

}  // namespace work_executor_json

}  // namespace zelvador::gameplan
