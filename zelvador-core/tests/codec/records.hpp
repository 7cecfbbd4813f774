// Test records covering every field class, enums, nesting, lists, maps and optional values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "codec/codec.hpp"

namespace zelvador::codec_test {

namespace codec = zelvador::codec;

enum class Status : std::uint8_t { retrieving_context, generating, awaiting_approval, applied, rejected,
                                   no_changes, needs_context, context_provided, failed, cancelled };
// The texts come without their enumerators, so they pair up by position: `generating` is second in
// the enum and takes the second text. Change both lists together, or later values get a
// neighbour's text. The unnamed Of<Status> argument carries no data; its type alone picks this
// overload.
constexpr auto codec_enum(codec::Of<Status>) {
  return codec::enum_texts("retrieving_context", "generating", "awaiting_approval", "applied", "rejected",
                           "no_changes", "needs_context", "context_provided", "failed", "cancelled");
}

enum class Pair : std::uint8_t { active, restored };
// Both texts also appear in the refusal of an unknown one: "x" gives "unknown variant `x`,
// expected `active` or `restored`".
constexpr auto codec_enum(codec::Of<Pair>) { return codec::enum_texts("active", "restored"); }

enum class Single : std::uint8_t { plan };
constexpr auto codec_enum(codec::Of<Single>) { return codec::enum_texts("plan"); }

enum class Verdict : std::uint8_t { pass, pass_with_warnings, fail };
constexpr auto codec_enum(codec::Of<Verdict>) { return codec::enum_texts("pass", "pass_with_warnings", "fail"); }

// `count` may be left out but `label` may not: {"label":"a"} and the array ["a"] both read, while
// {"count":1} ends in "missing field `label`".
struct Inner {
  std::string label;
  std::uint32_t count = 0;
  // Sample's defaulted comparison goes through this one for its `inner` member; without it,
  // Sample's operator== would be deleted.
  bool operator==(const Inner&) const = default;
};
constexpr auto codec_record(codec::Of<Inner>) {
  using namespace codec;
  // The order here is the order in which keys are written and in which the array form is filled.
  // The name "Inner" shows up in messages such as "expected struct Inner with 2 elements".
  return record<Inner>("Inner", required<&Inner::label>("label"), defaulted<&Inner::count>("count"));
}

struct Sample {
  std::string name;
  std::int64_t size = 0;
  bool flag = false;
  double ratio = 0;
  std::vector<std::string> tags;
  Inner inner;
  Status status = Status::generating;
  std::optional<std::string> note;
  std::uint32_t limit = 4;
  // `ratio` is compared as a double, so a record holding NaN there is not equal to its own copy.
  bool operator==(const Sample&) const = default;
};
constexpr auto codec_record(codec::Of<Sample>) {
  using namespace codec;
  return record<Sample>("Sample",
                        required<&Sample::name>("name"),
                        required<&Sample::size>("size"),
                        required<&Sample::flag>("flag"),
                        required<&Sample::ratio>("ratio"),
                        defaulted<&Sample::tags>("tags"),
                        required<&Sample::inner>("inner"),
                        required<&Sample::status>("status"),
                        optional<&Sample::note>("note"),
                        defaulted<&Sample::limit>("limit"));
}

// One field of each class, in an order that makes the array form's counting visible.
struct Classes {
  std::string id;                         // required
  std::optional<std::string> note;        // optional: may be missing from an object only
  std::optional<std::uint32_t> level = 9; // optional with a default
  std::vector<std::int32_t> marks;        // defaulted, not nullable
  std::string last;                       // required
  bool operator==(const Classes&) const = default;
};
constexpr auto codec_record(codec::Of<Classes>) {
  using namespace codec;
  // A required field stands last so that an array that is too short shows where reading stopped.
  // With ["x",null], `id` and `note` are filled, `level` and `marks` fall back, and `last` at
  // index 4 cannot be filled, so the message says length 4. With ["x"] it says length 1, because
  // `note` must be present in an array.
  return record<Classes>("Classes",
                         required<&Classes::id>("id"),
                         optional<&Classes::note>("note"),
                         defaulted<&Classes::level>("level"),
                         defaulted<&Classes::marks>("marks"),
                         required<&Classes::last>("last"));
}

// A settings-like record: every missing field keeps the default record's value.
struct Prefs {
  bool visual_critic = true;
  std::uint8_t retries = 3;
  std::optional<Pair> mode = Pair::restored;
  float scale = 1.5f;
  std::map<std::string, std::int32_t> weights;
  bool operator==(const Prefs&) const = default;
};
constexpr auto codec_record(codec::Of<Prefs>) {
  using namespace codec;
  // The closing defaults_whole() outranks the `required` marks: {"scale":2} reads although the
  // other four keys are missing.
  return record<Prefs>("Prefs",
                       required<&Prefs::visual_critic>("visualCritic"),
                       required<&Prefs::retries>("retries"),
                       required<&Prefs::mode>("mode"),
                       required<&Prefs::scale>("scale"),
                       required<&Prefs::weights>("weights"))
      .defaults_whole();
}

// A record read only with its own keys.
struct Strict {
  std::string a;
  std::string b;
  bool operator==(const Strict&) const = default;
};
constexpr auto codec_record(codec::Of<Strict>) {
  using namespace codec;
  // Inner, declared without deny_unknown_fields(), reads an object that also holds an unknown "zz"
  // key.
  return record<Strict>("Strict", required<&Strict::a>("a"), required<&Strict::b>("b")).deny_unknown_fields();
}

// Keys whose byte order differs from their declared order ("B" sorts before "a").
struct Flags {
  bool a = false;
  bool b_upper = false;
  std::size_t count = 0;
  std::optional<std::size_t> limit;
  bool operator==(const Flags&) const = default;
};
constexpr auto codec_record(codec::Of<Flags>) {
  using namespace codec;
  // A member initializer does not make a required key optional: `a` starts as false, yet
  // {"B":true,"count":1} fails with "missing field `a`". With usize() the messages say "expected
  // usize"; std::size_t may be the same type as a fixed-width integer, so the type alone could not
  // tell them apart.
  return record<Flags>("Flags",
                       required<&Flags::a>("a"),
                       required<&Flags::b_upper>("B"),
                       defaulted<&Flags::count>("count").usize(),
                       optional<&Flags::limit>("limit").usize());
}

// Output rules and the remaining value kinds.
struct Shapes {
  std::optional<std::string> hint;
  std::vector<std::string> extra;
  std::map<std::string, std::uint32_t> counts;
  std::pair<std::int32_t, std::int32_t> size{0, 0};
  // The braces zero the three doubles; without them a default-initialized record would hold
  // indeterminate values.
  std::array<double, 3> position{};
  std::vector<std::tuple<std::string, bool, std::string>> checks;
  std::vector<Verdict> verdicts;
  nlohmann::json extra_data;
  bool operator==(const Shapes&) const = default;
};
constexpr auto codec_record(codec::Of<Shapes>) {
  using namespace codec;
  return record<Shapes>("Shapes",
                        optional<&Shapes::hint>("hint").skip_if_none(),
                        defaulted<&Shapes::extra>("extra").skip_if_empty(),
                        defaulted<&Shapes::counts>("counts"),
                        defaulted<&Shapes::size>("size"),
                        defaulted<&Shapes::position>("position"),
                        defaulted<&Shapes::checks>("checks"),
                        defaulted<&Shapes::verdicts>("verdicts"),
                        defaulted<&Shapes::extra_data>("extraData"));
}

// A tree of nodes: each level adds an object and its list.
struct Node {
  std::string name;
  // std::vector may be declared with the still incomplete Node as its element, which a plain Node
  // member could not be.
  std::vector<Node> children;
  bool operator==(const Node&) const = default;
};
constexpr auto codec_record(codec::Of<Node>) {
  using namespace codec;
  return record<Node>("Node", defaulted<&Node::name>("name"), defaulted<&Node::children>("children"));
}

struct One {
  std::vector<std::string> entries;
};
constexpr auto codec_record(codec::Of<One>) {
  using namespace codec;
  return record<One>("One", required<&One::entries>("entries"));
}

// "message" of the first failure, or "ok".
template <class T>
std::string text_error(std::string_view text) {
  auto r = codec::read_json<T>(text);
  return r ? std::string("ok") : r.error().message;
}

template <class T>
std::string tree_error(std::string_view text) {
  // parse_arguments keeps the last of a repeated key, so a case with a duplicate gets as far as
  // read_value. Text that does not parse is answered with a prefix of its own, so a mistyped case
  // cannot pass for a refusal by the record reader.
  auto tree = codec::parse_arguments(text);
  if (!tree) return "bad test input: " + tree.error().message;
  auto r = codec::read_value<T>(*tree);
  return r ? std::string("ok") : r.error().message;
}

struct Case {
  std::string input;
  std::string expected;  // the error text, or "ok"
};

}  // namespace zelvador::codec_test
