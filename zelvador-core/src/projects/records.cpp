#include "projects/records.hpp"

namespace zelvador {

std::optional<EngineKind> parse_engine(std::string_view text) {
  auto parsed = codec::parse_enum<EngineKind>(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<TargetPlatform> parse_target(std::string_view text) {
  auto parsed = codec::parse_enum<TargetPlatform>(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

namespace outcome_json {

void write(codec::Writer& w, const OpenFolderOutcome& o) {
  w.begin_object();
  w.key("status");
  if (o.status == OpenFolderOutcome::Status::Opened) {
    w.string("opened");
    w.key("project");
    codec::Codec<Project>::write(w, o.project);
  } else {
    w.string("needs_setup");
    w.key("rootPath");
    w.string(o.root_path);
    w.key("suggestedName");
    w.string(o.suggested_name);
  }
  w.end_object();
}

void to_value(const OpenFolderOutcome& o, nlohmann::ordered_json& out) {
  out = nlohmann::ordered_json::object();
  if (o.status == OpenFolderOutcome::Status::Opened) {
    out["status"] = "opened";
    codec::Codec<Project>::to_value(o.project, out["project"]);
  } else {
    out["status"] = "needs_setup";
    out["rootPath"] = o.root_path;
    out["suggestedName"] = o.suggested_name;
  }
}

// A reply only: nothing reads it back.
bool read_text(codec::TextReader& r, OpenFolderOutcome&) { return r.fail("OpenFolderOutcome is never read"); }
bool read_tree(const nlohmann::json&, OpenFolderOutcome&, std::string& err) {
  err = "OpenFolderOutcome is never read";
  return false;
}

}  // namespace outcome_json

}  // namespace zelvador
