// The record codec: every record and string enum of the system is declared once
// (plain struct + one field table) and read from JSON text or from a command's
// value tree, and written compact or pretty, by this one engine.
//
// Reading paths: read_json (stored text, files, bodies: a repeated key is refused and
// messages end with " at line L column C") and read_value / read_argument (a command's
// value tree: keys visited in ascending byte order, no position). Writing: write_json
// (compact), write_json_pretty, reply_body (checked compact), to_value (tree in field order).
//
// Declaring a record and an enum, right after the struct and in its namespace (before
// any use of the type with the codec):
//
//   enum class Mode : std::uint8_t { quick, guided };
//   constexpr auto codec_enum(codec::Of<Mode>) { return codec::enum_texts("quick", "guided"); }
//
//   struct Plan {
//     std::string name;
//     std::optional<std::string> note;
//     std::vector<std::string> tags;
//     std::uint32_t limit = 4;
//     Mode mode = Mode::quick;
//   };
//   constexpr auto codec_record(codec::Of<Plan>) {
//     using namespace codec;
//     return record<Plan>("Plan",
//         required<&Plan::name>("name"),
//         optional<&Plan::note>("note"),           // may be missing from an object
//         defaulted<&Plan::tags>("tags"),          // missing anywhere: Plan{}.tags
//         defaulted<&Plan::limit>("limit"),
//         required<&Plan::mode>("mode"));
//   }
//
// Field classes are declared, never guessed from the member's type:
//   required   the key (object) or element (array form) must be there;
//   optional   missing from an object gives none; the array form still needs the element;
//   defaulted  missing anywhere keeps the value of a default-constructed record (so the
//              member's initialiser is the default); on a std::optional member this is
//              the "optional with a default" class;
//   record<T>(...).defaults_whole()  every field missing anywhere keeps T{}'s value.
// A std::optional member reads null as none; any other member refuses null.
// Output rules per field: .skip_if_none(), .skip_if_empty(), .skip_if<pred>();
// Integer messages name the C++ width ("u8", "u32", "i64", ...); .usize() makes them
// say "usize" for counts. Records that refuse unknown keys add
// .deny_unknown_fields(); a field read under a second key as well adds
// .alias("other") (listed after its key in the unknown-field message). A type with its own JSON form returns a codec::CustomCodec<T>
// from codec_custom(codec::Of<T>), written against engine.hpp's TextReader and Writer.
//
// Supported member types: std::string, bool, integers, float, double, declared enums and
// records, std::optional, std::vector, std::map<std::string, T>, std::pair, std::tuple,
// std::array, std::filesystem::path, nlohmann::json (a free value). Pairs and tuples
// are expected as "a tuple of size N", std::array as "an array of length N". A field with
// rules of its own names its codec: required<&T::m>("key").with<MyCodec>().
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "codec/engine.hpp"
#include "error.hpp"

namespace zelvador::codec {

// ---------------------------------------------------------------------------
// Declaration form.
template <auto M>
constexpr FieldDecl<M> required(std::string_view key) {
  return {key, FieldClass::required};
}
template <auto M>
constexpr FieldDecl<M> optional(std::string_view key) {
  return {key, FieldClass::optional};
}
template <auto M>
constexpr FieldDecl<M> defaulted(std::string_view key) {
  return {key, FieldClass::defaulted};
}

// A record's table: its type name (for "struct {Name}") and its fields in written order.
template <class T, auto... Ms>
constexpr RecordDecl<T, sizeof...(Ms)> record(std::string_view name, FieldDecl<Ms>... fields) {
  static_assert((std::is_same_v<record_of_t<Ms>, T> && ...), "a field of another record");
  return {name, {fields.desc()...}};
}

// An enum's texts in declared order (the enumerators must run 0, 1, 2, ...).
template <class... S>
constexpr std::array<std::string_view, sizeof...(S)> enum_texts(S... texts) {
  return {std::string_view(texts)...};
}

// ---------------------------------------------------------------------------
// Reading. Errors carry the reader's message; read_json adds " at line L column C".

// Reads a whole document; anything but whitespace after the value is "trailing characters".
template <class T>
std::expected<T, JsonError> read_json(std::string_view text) {
  TextReader r(text);
  T value{};
  if (!Codec<T>::read_text(r, value) || !r.end_document()) return std::unexpected(r.error());
  return value;
}

// Reads from a command's value tree (keys in ascending order, no position in messages).
template <class T>
std::expected<T, JsonError> read_value(const nlohmann::json& v) {
  T value{};
  std::string err;
  if (!Codec<T>::read_tree(v, value, err)) return std::unexpected(JsonError{std::move(err), 0, 0});
  return value;
}

// One argument of a command call, read from the call's argument object (the value
// tree). The error is the text the call is answered with: "command {command} missing
// required key {key}" when the key is absent, else "invalid args `{key}` for command
// `{command}`: {reader's message}".
template <class T>
std::expected<T, std::string> read_argument(const nlohmann::json& args, std::string_view command,
                                            std::string_view key) {
  const nlohmann::json* v = tree::find(args, key);
  if (!v) return std::unexpected(text::missing_argument(command, key));
  auto r = read_value<T>(*v);
  if (!r) return std::unexpected(text::invalid_argument(command, key, r.error().message));
  return std::move(*r);
}

// An optional argument: absent or null gives none.
template <class T>
std::expected<std::optional<T>, std::string> read_optional_argument(const nlohmann::json& args,
                                                                    std::string_view command, std::string_view key) {
  const nlohmann::json* v = tree::find(args, key);
  if (!v || v->is_null()) return std::optional<T>();
  auto r = read_value<T>(*v);
  if (!r) return std::unexpected(text::invalid_argument(command, key, r.error().message));
  return std::optional<T>(std::move(*r));
}

// A generic value from stored text: a repeated key is refused, nesting limited as for records.
std::expected<nlohmann::json, JsonError> parse_json(std::string_view text);
// A command's arguments: a repeated key keeps its last value, nesting limited the same way.
std::expected<nlohmann::json, JsonError> parse_arguments(std::string_view text);
// An answer from outside the program (a service, a provider, another program's output
// or file), before anything else walks it: a repeated key keeps its last value, as the
// libraries that wrote it expect, and nesting is limited the same way, so that a hostile
// answer is refused ("recursion limit exceeded at line L column C") instead of recursed.
std::expected<nlohmann::json, JsonError> parse_answer(std::string_view text);
// The same, object keys kept in the answer's order (an answer passed on as it came).
std::expected<nlohmann::ordered_json, JsonError> parse_answer_ordered(std::string_view text);
// Whether a reading error is the nesting limit's (the text was refused, not found wrong).
bool is_too_deep(const JsonError& e);

// ---------------------------------------------------------------------------
// Writing. Never fails: non-finite numbers become null, invalid UTF-8 becomes U+FFFD.

template <class T>
std::string write_json(const T& v) {
  return write_text(ops_for<T>, &v, false);
}

// One entry per line, two spaces per level, no final line break.
template <class T>
std::string write_json_pretty(const T& v) {
  return write_text(ops_for<T>, &v, true);
}

// A command's reply body: the compact text, or the write error (a file path that is
// not UTF-8: "path contains invalid UTF-8 characters"; any other such text: "text
// contains invalid UTF-8 characters"), which the shell answers as "JSON error: " and
// the error's text.
template <class T>
std::expected<std::string, JsonError> reply_body(const T& v) {
  return write_text_checked(ops_for<T>, &v, false);
}

// The record as a value tree, keys in declared order.
template <class T>
nlohmann::ordered_json to_value(const T& v) {
  nlohmann::ordered_json out;
  Codec<T>::to_value(v, out);
  return out;
}

// Writes a generic value with the writing rules (object keys in the tree's order).
std::string write_value(const nlohmann::json& v);
std::string write_value(const nlohmann::ordered_json& v);
// A reply body of a value tree, checked as reply_body checks a record.
std::expected<std::string, JsonError> reply_value(const nlohmann::ordered_json& v);

// ---------------------------------------------------------------------------
// String enums standalone (bare-text database columns, messages).

template <DeclaredEnum E>
std::string_view enum_text(E v) {
  return enum_texts_v<E>[static_cast<std::size_t>(v)];
}

// The variant named exactly `text`, or "unknown variant `text`, expected ..." (no position).
template <DeclaredEnum E>
std::expected<E, JsonError> parse_enum(std::string_view text) {
  const auto& texts = enum_texts_v<E>;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<E>(i);
  return std::unexpected(JsonError{text::unknown_variant(text, texts), 0, 0});
}

// The variant's CamelCase debug name ("pass_with_warnings" -> "PassWithWarnings").
template <DeclaredEnum E>
std::string enum_debug(E v) {
  return debug_text(enum_text(v));
}

// ---------------------------------------------------------------------------
// Command replies.

// The error object of a failed command: {"kind", "message"} in that order.
nlohmann::ordered_json error_value(const CoreError& e);

}  // namespace zelvador::codec
