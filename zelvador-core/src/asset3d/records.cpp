#include "asset3d/records.hpp"

namespace zelvador::asset3d {

std::string_view asset_type_label(AssetType type) {
  static constexpr std::string_view labels[] = {"Model",    "Prop",     "Character", "Creature", "Environment",
                                                "Weapon",   "Vehicle",  "Building",  "Rig",      "Animation",
                                                "Material", "Variant",  "Optimization", "Export", "Model"};
  return labels[static_cast<std::size_t>(type)];
}

// The view and the job's operations are only ever written: a read refuses.
namespace view_json {
constexpr const char* kWrittenOnly = "a session view is only written";
bool read_text(codec::TextReader& r, Asset3dSessionView&) { return r.fail_at_peek(kWrittenOnly); }
bool read_tree(const nlohmann::json&, Asset3dSessionView&, std::string& e) {
  e = kWrittenOnly;
  return false;
}
void write(codec::Writer& w, const Asset3dSessionView& v) {
  const auto& d = codec::record_desc_v<Asset3dSession>;
  void* s = const_cast<Asset3dSession*>(&v.session);  // member() is shared with the readers; this only reads
  w.begin_object();
  for (std::size_t i = 0; i < d.count; ++i) {
    w.key(d.fields[i].key);
    d.fields[i].ops->write(w, d.fields[i].member(s));
  }
  w.key("runtime");
  codec::Codec<BlenderStatus>::write(w, v.runtime);
  w.key("manifest");
  codec::Codec<std::optional<ExportSummary>>::write(w, v.manifest);
  w.end_object();
}
void to_value(const Asset3dSessionView& v, nlohmann::ordered_json& out) {
  out = codec::to_value(v.session);
  codec::Codec<BlenderStatus>::to_value(v.runtime, out["runtime"]);
  codec::Codec<std::optional<ExportSummary>>::to_value(v.manifest, out["manifest"]);
}
}  // namespace view_json

namespace operation_json {
constexpr const char* kOperationWrittenOnly = "a worker operation is only written";
bool read_text(codec::TextReader& r, WorkerOperation&) { return r.fail_at_peek(kOperationWrittenOnly); }
bool read_tree(const nlohmann::json&, WorkerOperation&, std::string& e) {
  e = kOperationWrittenOnly;
  return false;
}
void write(codec::Writer& w, const WorkerOperation& v) {
  w.begin_object();
  w.key("op");
  w.string(v.op);
  for (const auto& [name, value] : v.params) {  // std::map: ascending byte order
    w.key(name);
    w.value(value);
  }
  w.end_object();
}
void to_value(const WorkerOperation& v, nlohmann::ordered_json& out) {
  out = nlohmann::ordered_json::object();
  out["op"] = v.op;
  for (const auto& [name, value] : v.params) out[name] = value;
}
}  // namespace operation_json

}  // namespace zelvador::asset3d
