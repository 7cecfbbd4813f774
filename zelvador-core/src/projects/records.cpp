/*
 * Turns engine and target names into enum values, and writes the result of opening a folder as a
 * JSON object whose keys depend on its status. Two writers do this, one streaming into a
 * codec::Writer and one building an ordered_json tree, and the header hands both to the codec as
 * function pointers. They share the status and reason texts but list the keys separately, so a
 * field added to one belongs in the other, at the same place and under the same condition.
 */
#include "projects/records.hpp"

namespace zelvador {

std::optional<EngineKind> parse_engine(std::string_view text) {
  auto parsed = codec::parse_enum<EngineKind>(text);
  // The parse error is dropped: "unity" gives EngineKind::Unity, an unknown name just nullopt.
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<TargetPlatform> parse_target(std::string_view text) {
  auto parsed = codec::parse_enum<TargetPlatform>(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

namespace outcome_json {

namespace {

std::string_view status_text(OpenFolderOutcome::Status status) {
  switch (status) {
    case OpenFolderOutcome::Status::Opened: return "opened";
    case OpenFolderOutcome::Status::Conflict: return "conflict";
    // NeedsSetup lands here, as would a status added without its own case.
    default: return "needs_setup";
  }
}

std::string_view reason_text(OpenFolderOutcome::Reason reason) {
  // Repeats the texts codec_enum gives Reason in the header, so a renamed reason must change in
  // both.
  return reason == OpenFolderOutcome::Reason::AnotherProject ? "another_project" : "registered_elsewhere";
}

}  // namespace

void write(codec::Writer& w, const OpenFolderOutcome& o) {
  w.begin_object();
  w.key("status");
  w.string(status_text(o.status));
  switch (o.status) {
    case OpenFolderOutcome::Status::Opened:
      w.key("project");
      codec::Codec<Project>::write(w, o.project);
      break;
    case OpenFolderOutcome::Status::NeedsSetup:
      w.key("rootPath");
      w.string(o.root_path);
      w.key("suggestedName");
      w.string(o.suggested_name);
      break;
    case OpenFolderOutcome::Status::Conflict:
      w.key("reason");
      w.string(reason_text(o.reason));
      w.key("rootPath");
      w.string(o.root_path);
      w.key("project");
      codec::Codec<Project>::write(w, o.project);
      w.key("message");
      w.string(o.message);
      w.key("manifestId");
      w.string(o.manifest_id);
      w.key("manifestName");
      w.string(o.manifest_name);
      w.key("registeredHere");
      codec::Codec<std::optional<Project>>::write(w, o.registered_here);
      w.key("choices");
      codec::Codec<std::vector<FolderChoice>>::write(w, o.choices);
      // Here an empty name leaves the key out, while NeedsSetup writes it even when empty;
      // registeredHere and manifestProject keep their keys even without a project.
      if (!o.suggested_name.empty()) {
        w.key("suggestedName");
        w.string(o.suggested_name);
      }
      w.key("manifestProject");
      codec::Codec<std::optional<Project>>::write(w, o.manifest_project);
      w.key("manifestTracked");
      w.boolean(o.manifest_tracked);
      break;
  }
  w.end_object();
}

void to_value(const OpenFolderOutcome& o, nlohmann::ordered_json& out) {
  // Replaces whatever out held, so no earlier key survives; ordered_json then keeps the keys in
  // the order assigned below.
  out = nlohmann::ordered_json::object();
  out["status"] = status_text(o.status);
  switch (o.status) {
    case OpenFolderOutcome::Status::Opened: codec::Codec<Project>::to_value(o.project, out["project"]); break;
    case OpenFolderOutcome::Status::NeedsSetup:
      out["rootPath"] = o.root_path;
      out["suggestedName"] = o.suggested_name;
      break;
    case OpenFolderOutcome::Status::Conflict:
      out["reason"] = reason_text(o.reason);
      out["rootPath"] = o.root_path;
      codec::Codec<Project>::to_value(o.project, out["project"]);
      out["message"] = o.message;
      out["manifestId"] = o.manifest_id;
      out["manifestName"] = o.manifest_name;
      codec::Codec<std::optional<Project>>::to_value(o.registered_here, out["registeredHere"]);
      codec::Codec<std::vector<FolderChoice>>::to_value(o.choices, out["choices"]);
      if (!o.suggested_name.empty()) out["suggestedName"] = o.suggested_name;
      codec::Codec<std::optional<Project>>::to_value(o.manifest_project, out["manifestProject"]);
      out["manifestTracked"] = o.manifest_tracked;
      break;
  }
}

// A reply only: nothing reads it back.
bool read_text(codec::TextReader& r, OpenFolderOutcome&) { return r.fail("OpenFolderOutcome is never read"); }
// Fills the tree reader's place in the codec: it sets err and leaves the outcome untouched.
bool read_tree(const nlohmann::json&, OpenFolderOutcome&, std::string& err) {
  err = "OpenFolderOutcome is never read";
  return false;
}

}  // namespace outcome_json

}  // namespace zelvador
