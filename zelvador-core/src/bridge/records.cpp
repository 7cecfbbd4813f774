// The one body record whose field answers to three keys: a script of a script
// write names its source `source`, `currentSource` or `newSource`.
#include "records.hpp"

namespace zelvador::bridge {

namespace {

// The array form and the writers use the plain three-field table.
struct ApplyScriptRow {
  std::string path;
  std::string class_name;
  std::string source;
};
constexpr auto codec_record(codec::Of<ApplyScriptRow>) {
  using namespace codec;
  using R = ApplyScriptRow;
  return record<R>("ApplyScriptState", required<&R::path>("path"), defaulted<&R::class_name>("className"),
                   defaulted<&R::source>("source"));
}

// The first three values index seen and kNames, so their order must match kNames, and kUnknown
// must be handled before any indexing.
enum Field { kPath, kClass, kSource, kUnknown };

Field field_of(std::string_view key) {
  if (key == "path") return kPath;
  if (key == "className") return kClass;
  if (key == "source" || key == "currentSource" || key == "newSource") return kSource;
  return kUnknown;
}

// A repeated field is reported under these names, whichever key was used: "currentSource" followed
// by "newSource" is a duplicate "source".
constexpr std::string_view kNames[] = {"path", "className", "source"};

// Fills v while reading, so a failure can leave it partly filled, and a className or source that
// is absent keeps the value v came with.
bool read_map(codec::TextReader& r, ApplyScriptState& v) {
  bool seen[3] = {false, false, false};
  bool first = true;
  for (;;) {
    const int more = r.next_key(first);
    if (more < 0) return false;
    if (more == 0) break;
    r.eat();
    std::string_view key;
    if (!r.parse_string(key)) return false;
    const Field f = field_of(key);
    if (f == kUnknown) {
      // The value of an unknown key still has to be consumed, or the next round would not start at
      // a key.
      if (!r.object_colon() || !r.skip_value()) return false;
      continue;
    }
    // Checked before the value is read, so a second key for the same field fails without
    // overwriting the first value.
    if (seen[f]) return r.fail(codec::text::duplicate_field(kNames[f]));
    seen[f] = true;
    std::string* target = f == kPath ? &v.path : f == kClass ? &v.class_name : &v.source;
    if (!r.object_colon() || !codec::Codec<std::string>::read_text(r, *target)) return false;
  }
  if (!seen[kPath]) return r.fail(codec::text::missing_field("path"));
  return true;
}

}  // namespace

// Picks the reader by the first character: an object goes through read_map, which knows the three
// source keys, while an array is read by position through ApplyScriptRow.
bool read_apply_script_state_text(codec::TextReader& r, ApplyScriptState& v) {
  const int c = r.peek_ws();
  if (c == '[') {
    ApplyScriptRow row;
    if (!codec::Codec<ApplyScriptRow>::read_text(r, row)) return false;
    v = {std::move(row.path), std::move(row.class_name), std::move(row.source)};
    return true;
  }
  if (c != '{') {
    ApplyScriptRow row;
    return codec::Codec<ApplyScriptRow>::read_text(r, row);  // its own type error
  }
  if (!r.enter()) return false;
  r.eat();
  // The result is held instead of returned at once, because leave must balance enter and the map
  // must be closed on failure too.
  bool ok = read_map(r, v);
  r.leave();
  if (ok) ok = r.end_map();
  else r.end_map_after_error();
  r.fix();
  return ok;
}

// The counterpart of the text reader for parsed JSON, with the same keys and the same errors for a
// repeated field or a missing path.
bool read_apply_script_state_tree(const nlohmann::json& j, ApplyScriptState& v, std::string& err) {
  if (!j.is_object()) {
    ApplyScriptRow row;
    if (!codec::Codec<ApplyScriptRow>::read_tree(j, row, err)) return false;
    v = {std::move(row.path), std::move(row.class_name), std::move(row.source)};
    return true;
  }
  bool seen[3] = {false, false, false};
  // A parsed object holds each key once, so here only two different source keys can repeat a
  // field. They come in sorted key order, not in the order of the text.
  for (const auto& [key, value] : j.items()) {
    const Field f = field_of(key);
    if (f == kUnknown) continue;
    if (seen[f]) {
      err = codec::text::duplicate_field(kNames[f]);
      return false;
    }
    seen[f] = true;
    std::string* target = f == kPath ? &v.path : f == kClass ? &v.class_name : &v.source;
    if (!codec::Codec<std::string>::read_tree(value, *target, err)) return false;
  }
  if (!seen[kPath]) {
    err = codec::text::missing_field("path");
    return false;
  }
  return true;
}

namespace {

// Filled by position in the order of KeptScriptSource, where lines comes before sha256;
// ScriptSource has them the other way round. The four leading strings would swap without a compile
// error.
KeptScriptSource kept(const ScriptSource& s) {
  return {s.name, s.class_name, s.path, s.source, s.truncated, s.lines, s.sha256};
}
// Takes the rows by value so that the strings, whole script sources among them, are moved and not
// copied.
std::vector<ScriptSource> unkept(std::vector<KeptScriptSource> in) {
  std::vector<ScriptSource> out;
  out.reserve(in.size());
  for (auto& k : in)
    out.push_back({std::move(k.name), std::move(k.class_name), std::move(k.path), std::move(k.source), k.truncated,
                   std::move(k.sha256), k.lines});
  return out;
}
// Copies every source text, since the snapshot being written is const and must stay intact.
std::vector<KeptScriptSource> kept_all(const std::vector<ScriptSource>& in) {
  std::vector<KeptScriptSource> out;
  out.reserve(in.size());
  for (const auto& s : in) out.push_back(kept(s));
  return out;
}

}  // namespace

// Reads into separate rows first, so v is replaced only when the whole list was read and stays as
// it was on failure.
bool KeptScriptsCodec::read_text(codec::TextReader& r, std::vector<ScriptSource>& v) {
  std::vector<KeptScriptSource> rows;
  if (!codec::Codec<std::vector<KeptScriptSource>>::read_text(r, rows)) return false;
  v = unkept(std::move(rows));
  return true;
}

bool KeptScriptsCodec::read_tree(const nlohmann::json& j, std::vector<ScriptSource>& v, std::string& err) {
  std::vector<KeptScriptSource> rows;
  if (!codec::Codec<std::vector<KeptScriptSource>>::read_tree(j, rows, err)) return false;
  v = unkept(std::move(rows));
  return true;
}

// Goes through the kept rows because the table of ScriptSource has no lines or sha256 and would
// drop both from the output.
void KeptScriptsCodec::write(codec::Writer& w, const std::vector<ScriptSource>& v) {
  codec::Codec<std::vector<KeptScriptSource>>::write(w, kept_all(v));
}

void KeptScriptsCodec::to_value(const std::vector<ScriptSource>& v, nlohmann::ordered_json& out) {
  codec::Codec<std::vector<KeptScriptSource>>::to_value(kept_all(v), out);
}

// Writes the text under "source" alone, so a script read from "newSource" comes out with the key
// "source".
void write_apply_script_state(codec::Writer& w, const ApplyScriptState& v) {
  codec::Codec<ApplyScriptRow>::write(w, ApplyScriptRow{v.path, v.class_name, v.source});
}

// Uses the same row as the text writer, so both outputs have the same keys in the same order.
void apply_script_state_to_value(const ApplyScriptState& v, nlohmann::ordered_json& out) {
  codec::Codec<ApplyScriptRow>::to_value(ApplyScriptRow{v.path, v.class_name, v.source}, out);
}

}  // namespace zelvador::bridge
