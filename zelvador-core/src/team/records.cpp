// The two records with a JSON form of their own: a message's addressee (a
// tag with the agent's id beside it) and the team view (the coordinator's
// keys with two of the view's own after them).
#include <array>

#include "team/records.hpp"

namespace zelvador::team {

namespace {

// Reads and writes the JSON of message targets and writes that of the team view. A target is read
// from an object, whose keys may come in any order, or from an array of tag and content; both
// apply the same content rules, and the tree reader reaches them by writing its value to text
// first. Each record has two writers, one for a stream and one for an ordered tree, and they must
// give the same keys in the same order. The view's writers walk the field tables of its two
// records into a single object.
constexpr std::array<std::string_view, 2> kTargetTags = {"agent", "team"};
constexpr std::string_view kTargetType = "adjacently tagged enum MessageTarget";
constexpr std::string_view kTeamContent = "unit variant MessageTarget::Team";
// The position of "agent" in kTargetTags. Tags are passed around as positions in that array, so
// reordering it means changing this too.
constexpr std::size_t kAgent = 0;

// The content for `tag`, the reader standing at it.
bool read_content_text(codec::TextReader& r, std::size_t tag, MessageTarget& v) {
  // An agent's content must be a string and the team's must be null. Reading the team clears
  // v.agent, so an id already in the target does not survive.
  if (tag == kAgent) {
    std::string id;
    if (!codec::Codec<std::string>::read_text(r, id)) return false;
    v.agent = std::move(id);
    return true;
  }
  // The first letter decides the type error; after an "n", anything but "ull" is a malformed word
  // instead.
  if (r.peek_ws() != 'n') return r.invalid_type(kTeamContent);
  r.eat();
  if (!r.parse_ident("ull")) return false;
  v.agent.reset();
  return true;
}

// The content held from an `id` that came before the tag.
bool take_content(codec::TextReader& r, std::size_t tag, const nlohmann::json& held, MessageTarget& v) {
  // The same two rules as read_content_text, applied to a value already parsed; change both
  // together.
  if (tag == kAgent) {
    if (!held.is_string()) return r.fail(codec::text::invalid_type(codec::text::found(held), "a string"));
    v.agent = held.get<std::string>();
    return true;
  }
  if (!held.is_null()) return r.fail(codec::text::invalid_type(codec::text::found(held), kTeamContent));
  v.agent.reset();
  return true;
}

bool read_tag_text(codec::TextReader& r, std::size_t& tag) {
  return codec::read_variant_text(r, kTargetTags, tag, nullptr, &codec::unit_payload_text);
}

bool read_target_object(codec::TextReader& r, MessageTarget& v) {
  // The state tells which of the two keys has been seen. {"id":"a1","kind":"agent"} goes from
  // Nothing to Content to Done, the reverse order from Nothing to Tag to Done.
  enum { Nothing, Tag, Content, Done } state = Nothing;
  std::size_t tag = 0;
  nlohmann::json held;
  bool first = true;
  for (;;) {
    const int more = r.next_key(first);
    if (more < 0) return false;
    if (more == 0) break;
    r.eat();
    std::string_view key_view;
    if (!r.parse_string(key_view)) return false;
    const std::string key(key_view);
    if (!r.object_colon()) return false;
    if (key == "kind") {
      if (state == Tag || state == Done) return r.fail(codec::text::duplicate_field("kind"));
      if (!read_tag_text(r, tag)) return false;
      if (state == Content) {
        if (!take_content(r, tag, held, v)) return false;
        state = Done;
      } else {
        state = Tag;
      }
    } else if (key == "id") {
      if (state == Content || state == Done) return r.fail(codec::text::duplicate_field("id"));
      if (state == Tag) {
        if (!read_content_text(r, tag, v)) return false;
        state = Done;
      } else {
        // Without the tag the right type is not known yet, so any value is held and judged once
        // "kind" arrives.
        if (!codec::read_any_text(r, held, false)) return false;
        state = Content;
      }
    } else if (!r.skip_value()) {
      return false;
    }
  }
  // An object with only an "id" also lands here: its held value was never checked, and the missing
  // tag is what gets reported.
  if (state == Nothing || state == Content) return r.fail(codec::text::missing_field("kind"));
  // {"kind":"team"} is complete without an id, while an agent needs one.
  if (state == Tag) {
    if (tag == kAgent) return r.fail(codec::text::missing_field("id"));
    v.agent.reset();
  }
  return true;
}

// The array form is stricter than the object: ["agent","a1"] and ["team",null] are read, but
// ["team"] is refused as length 1. Elements after the second are left to the caller's closing
// step.
bool read_target_array(codec::TextReader& r, MessageTarget& v) {
  bool first = true;
  int more = r.next_element(first);
  if (more < 0) return false;
  if (more == 0) return r.fail(codec::text::invalid_length(0, kTargetType));
  if (r.peek_ws() != '"') return r.invalid_type("variant identifier");
  r.eat();
  std::string_view name;
  if (!r.parse_string(name)) return false;
  // The array's size stands for "no match", since no valid position can equal it.
  std::size_t tag = kTargetTags.size();
  for (std::size_t i = 0; i < kTargetTags.size(); ++i)
    if (kTargetTags[i] == name) tag = i;
  if (tag == kTargetTags.size()) return r.fail(codec::text::unknown_variant(name, kTargetTags));
  more = r.next_element(first);
  if (more < 0) return false;
  if (more == 0) return r.fail(codec::text::invalid_length(1, kTargetType));
  return read_content_text(r, tag, v);
}

}  // namespace

bool read_message_target_text(codec::TextReader& r, MessageTarget& v) {
  const int c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  if (c != '{' && c != '[') return r.invalid_type(kTargetType);
  if (!r.enter()) return false;
  r.eat();
  bool ok = c == '{' ? read_target_object(r, v) : read_target_array(r, v);
  // Pairs with enter() and must run after a failed read too, so the result is held in ok rather
  // than returned at once.
  r.leave();
  // After a good read the closing step can still fail the whole; after a bad one ok stays false
  // whatever the closing finds.
  if (ok) ok = c == '{' ? r.end_map() : r.end_seq();
  else if (c == '{') r.end_map_after_error();
  else r.end_seq_after_error();
  r.fix();
  return ok;
}

bool read_message_target_tree(const nlohmann::json& j, MessageTarget& v, std::string& err) {
  // Read only from stored text; a tree (a command argument) gets the same rules through its text.
  codec::TextReader r(codec::write_value(j));
  if (read_message_target_text(r, v)) return true;
  err = r.error().message;
  return false;
}

// The team is written as {"kind":"team"} with no "id", a form the object reader accepts.
void write_message_target(codec::Writer& w, const MessageTarget& v) {
  w.begin_object();
  w.key("kind");
  w.string(v.agent ? "agent" : "team");
  if (v.agent) {
    w.key("id");
    w.string(*v.agent);
  }
  w.end_object();
}

// An ordered tree keeps insertion order, so "kind" has to be set before "id".
void message_target_to_value(const MessageTarget& v, nlohmann::ordered_json& out) {
  codec::tree::make_object(out);
  codec::tree::set_string(codec::tree::member(out, "kind"), v.agent ? "agent" : "team");
  if (v.agent) codec::tree::set_string(codec::tree::member(out, "id"), *v.agent);
}

bool read_team_view_text(codec::TextReader& r, TeamStateView&) {
  return r.fail_at_peek("the team view is written, never read");
}

bool read_team_view_tree(const nlohmann::json&, TeamStateView&, std::string& err) {
  err = "the team view is written, never read";
  return false;
}

namespace {

// The fields of `d` in `obj`, each key and value, inside an object the caller opened.
void write_fields(codec::Writer& w, const codec::RecordDesc& d, const void* obj) {
  void* o = const_cast<void*>(obj);  // member() is shared with the readers; writing only reads
  // Keys come out in the order of the record's table, and every field is written, empty ones
  // included.
  for (std::size_t i = 0; i < d.count; ++i) {
    w.key(d.fields[i].key);
    d.fields[i].ops->write(w, d.fields[i].member(o));
  }
}

void fields_to_value(const codec::RecordDesc& d, const void* obj, nlohmann::ordered_json& out) {
  void* o = const_cast<void*>(obj);
  for (std::size_t i = 0; i < d.count; ++i)
    d.fields[i].ops->to_value(d.fields[i].member(o), codec::tree::member(out, d.fields[i].key));
}

}  // namespace

// Both tables share one object, so a key added to one must not exist in the other.
void write_team_view(codec::Writer& w, const TeamStateView& v) {
  w.begin_object();
  write_fields(w, codec::record_desc_v<TeamCoordinator>, &v.coordinator);
  write_fields(w, codec::record_desc_v<TeamViewExtras>, &v.extras);
  w.end_object();
}

void team_view_to_value(const TeamStateView& v, nlohmann::ordered_json& out) {
  codec::tree::make_object(out);
  fields_to_value(codec::record_desc_v<TeamCoordinator>, &v.coordinator, out);
  fields_to_value(codec::record_desc_v<TeamViewExtras>, &v.extras, out);
}

}  // namespace zelvador::team
