// The record engine: object form and array form on both reading paths, and the
// writers, all driven by a record's field table.
#include <memory>
#include <vector>

#include "codec/engine.hpp"

namespace zelvador::codec {

namespace {

// Cannot clash with a real index, since a found index is below d.count.
constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

std::size_t find_field(const RecordDesc& d, std::string_view key) {
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldDesc& f = d.fields[i];
    // An empty alias means the field has none; without that test the key "" would match the first
    // such field.
    if (f.key == key || (!f.alias.empty() && f.alias == key)) return i;
  }
  return kNoField;
}

// Lists the accepted names for the unknown-field message, each alias right after its key.
std::vector<std::string_view> keys_of(const RecordDesc& d) {
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < d.count; ++i) {
    keys.push_back(d.fields[i].key);
    if (!d.fields[i].alias.empty()) keys.push_back(d.fields[i].alias);
  }
  return keys;
}

// Which fields were met; records rarely pass 64 fields.
class Seen {
 public:
  // Up to 64 flags live inside the object and 65 or more go to the heap. As p_ may point into the
  // object itself, a Seen must stay where it was built; it is handed on by reference.
  explicit Seen(std::size_t n) {
    if (n > sizeof small_) {
      big_ = std::make_unique<bool[]>(n);
      p_ = big_.get();
    }
    std::fill(p_, p_ + n, false);
  }
  bool& operator[](std::size_t i) { return p_[i]; }

 private:
  bool small_[64];
  std::unique_ptr<bool[]> big_;
  bool* p_ = small_;
};

// Settles the fields an object did not name; the first required one is an error.
bool settle_missing(const RecordDesc& d, void* obj, Seen& seen, std::string& err) {
  for (std::size_t i = 0; i < d.count; ++i) {
    if (seen[i]) continue;
    const FieldDesc& f = d.fields[i];
    // With container_default a missing field of whatever class keeps what obj already holds.
    if (d.container_default) continue;
    if (f.cls == FieldClass::optional) {
      // Clearing matters when obj is reused: an old value would otherwise pass for one that was
      // read.
      f.clear(obj);
    } else if (f.cls == FieldClass::required) {
      err = text::missing_field(f.key);
      return false;
    }
  }
  return true;
}

// Decides for the array form only. Optional fields are not included, so an array too short to
// reach one fails, while an object that leaves it out gets it cleared.
bool keeps_default(const RecordDesc& d, const FieldDesc& f) {
  return d.container_default || f.cls == FieldClass::defaulted;
}

bool visit_map_text(TextReader& r, const RecordDesc& d, void* obj) {
  Seen seen(d.count);
  bool first = true;
  std::size_t next = 0;
  for (;;) {
    int more = r.next_key(first);
    if (more < 0) return false;
    if (more == 0) break;
    r.eat();
    std::string_view key;
    if (!r.parse_string(key)) return false;
    // Stored text holds the fields in the writer's order, absent ones left
    // out: the keys after the last field met are tried first.
    std::size_t i = next;
    while (i < d.count && d.fields[i].key != key) ++i;
    // With fields a, b, c and the keys a, c, b: after a, next is 1 and c is found at 2; next
    // becomes 3, so b falls through to the full search. Aliases are matched only by that search,
    // and so is a repeated key, which then meets its seen flag.
    if (i == d.count) i = find_field(d, key);
    if (i == kNoField) {
      if (d.refuse_unknown) {
        auto keys = keys_of(d);
        return r.fail(text::unknown_field(key, keys));
      }
      if (!r.object_colon() || !r.skip_value()) return false;
      continue;
    }
    const FieldDesc& f = d.fields[i];
    // A key and its alias share one flag, so giving both counts as a duplicate.
    if (seen[i]) return r.fail(text::duplicate_field(f.key));
    seen[i] = true;
    next = i + 1;
    if (!r.object_colon() || !f.ops->read_text(r, f.member(obj))) return false;
  }
  std::string err;
  if (!settle_missing(d, obj, seen, err)) return r.fail(std::move(err));
  return true;
}

// Elements are matched to fields by position. Those beyond d.count are not read here; the caller
// goes straight on to end_seq().
bool visit_seq_text(TextReader& r, const RecordDesc& d, void* obj) {
  bool first = true;
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldDesc& f = d.fields[i];
    int more = r.next_element(first);
    if (more < 0) return false;
    if (more == 1) {
      if (!f.ops->read_text(r, f.member(obj))) return false;
    } else if (!keeps_default(d, f)) {
      // Here i equals the number of elements present: [1] for a record of three required fields
      // reports length 1.
      return r.fail(text::invalid_length(i, text::record_length(d.name, d.count)));
    }
  }
  return true;
}

}  // namespace

// On failure obj may be partly filled, since each field is read straight into its place.
bool read_record_text(TextReader& r, const RecordDesc& d, void* obj) {
  int c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  bool ok;
  if (c == '[' || c == '{') {
    if (!r.enter()) return false;
    r.eat();
    ok = c == '[' ? visit_seq_text(r, d, obj) : visit_map_text(r, d, obj);
    // Leaves the level whether or not the body succeeded, to balance the enter() above.
    r.leave();
    if (ok) {
      ok = c == '[' ? r.end_seq() : r.end_map();
    } else if (c == '[') {
      // The closing step after an error does not touch ok, so the read still fails.
      r.end_seq_after_error();
    } else {
      r.end_map_after_error();
    }
  } else {
    ok = r.invalid_type(std::string("struct ").append(d.name));
  }
  r.fix();
  return ok;
}

bool read_record_tree(const nlohmann::json& v, const RecordDesc& d, void* obj, std::string& err) {
  if (v.is_object()) {
    Seen seen(d.count);
    // With several bad entries, the one whose key sorts first is reported, not the first in the
    // document.
    for (const auto& [key, value] : v.items()) {  // ascending byte order of the keys
      std::size_t i = find_field(d, key);
      if (i == kNoField) {
        if (d.refuse_unknown) {
          auto keys = keys_of(d);
          err = text::unknown_field(key, keys);
          return false;
        }
        continue;
      }
      const FieldDesc& f = d.fields[i];
      // Keys in a tree are unique, so this is reached only when a field's key and alias are both
      // present.
      if (seen[i]) {
        err = text::duplicate_field(f.key);
        return false;
      }
      seen[i] = true;
      if (!f.ops->read_tree(value, f.member(obj), err)) return false;
    }
    return settle_missing(d, obj, seen, err);
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < d.count; ++i) {
      const FieldDesc& f = d.fields[i];
      if (i < v.size()) {
        if (!f.ops->read_tree(v[i], f.member(obj), err)) return false;
      } else if (!keeps_default(d, f)) {
        err = text::invalid_length(i, text::record_length(d.name, d.count));
        return false;
      }
    }
    // Checked after the elements are read, so a bad element is reported ahead of the excess
    // length.
    if (v.size() > d.count) {
      err = text::invalid_length(v.size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  err = text::invalid_type(text::found(v), std::string("struct ").append(d.name));
  return false;
}

// Writes fields in table order, the order visit_map_text tries first. A field without an omit test
// is always written.
void write_record(Writer& w, const RecordDesc& d, const void* obj) {
  void* o = const_cast<void*>(obj);  // member() is shared with the readers; writing only reads
  w.begin_object();
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldDesc& f = d.fields[i];
    const void* m = f.member(o);
    if (f.omit && f.omit(m)) continue;
    w.key(f.key);
    f.ops->write(w, m);
  }
  w.end_object();
}

void record_to_value(const RecordDesc& d, const void* obj, nlohmann::ordered_json& out) {
  void* o = const_cast<void*>(obj);
  // Replaces whatever out held. An ordered_json object keeps insertion order, so the fields stay
  // in table order as in write_record.
  out = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldDesc& f = d.fields[i];
    const void* m = f.member(o);
    if (f.omit && f.omit(m)) continue;
    f.ops->to_value(m, out[std::string(f.key)]);
  }
}

}  // namespace zelvador::codec
