// Inner machinery of the record codec: the per-type operation tables and the
// readers and writer they run on. Include "codec/codec.hpp" instead; this file
// is public only so that a type with its own JSON form can be written against
// TextReader, Writer and the tree helpers.
#pragma once

#include <array>
#include <expected>
#include <cstddef>
#include <limits>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "compiler.hpp"
#include "error.hpp"

namespace zelvador::codec {

// Tag through which records, enums and custom types declare themselves (found by ADL).
template <class T>
struct Of {};

// The error of entering the 128th nested array or object.
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// ---------------------------------------------------------------------------
// Streaming reader of JSON text. Errors follow the reader's fixed wording and
// carry the line and column at which reading stopped.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  // Skips whitespace (space, tab, line feed, carriage return); the next byte or -1 at the end.
  int peek_ws();
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat() { ++i_; }
  std::size_t offset() const { return i_; }

  // Failures; each returns false so that `return r.fail...(...)` reads naturally.
  bool fail_at_peek(std::string message);  // at the byte looked at
  bool fail_here(std::string message);     // after what was consumed
  bool fail(std::string message);          // position given later by fix()
  void fix();                              // gives a pending error the current position
  bool failed() const { return failed_; }
  JsonError error() const;

  // One more level of nesting at the bracket looked at; fails past the limit.
  bool enter();
  void leave() { ++depth_; }

  // Tokens. parse_string starts after the opening quote; the view lives until the next string.
  bool parse_ident(std::string_view rest);
  bool parse_string(std::string_view& out);
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  bool parse_number(Number& out);  // at '-' or a digit
  // The invalid-type error for the value at hand, reading a scalar to describe it.
  bool invalid_type(std::string_view expecting);
  bool skip_value();

  // Containers. next_* give 1 for an entry, 0 at the end, -1 on error; `first` starts true.
  int next_element(bool& first);
  int next_key(bool& first);  // on 1 the opening quote is next
  bool object_colon();
  bool end_seq();
  bool end_map();
  // After a failed body: consume what end_seq / end_map would, recording nothing, so
  // that a pending error is placed where the reader stops.
  void end_seq_after_error();
  void end_map_after_error();
  bool end_document();  // only whitespace may follow the top-level value

 private:
  bool fail_at(std::size_t offset, std::string message);
  bool parse_escape();
  bool hex4(std::uint16_t& out);
  bool skip_number();

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 128;
  std::string scratch_;
  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_offset_ = 0;
  std::string message_;
};

// ---------------------------------------------------------------------------
// Writer of compact or pretty JSON text into one growing buffer.
class Writer {
 public:
  // A strict writer fails on a text that is not UTF-8, as a reply's must: it
  // would otherwise go out altered.
  Writer(std::string& out, bool pretty, bool strict = false) : out_(out), pretty_(pretty), strict_(strict) {}

  void null() { out_ += "null"; }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void f64(double v);  // not finite: null
  void f32(float v);
  void string(std::string_view v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void element();
  void end_array();

  void value(const nlohmann::json& v);
  void value(const nlohmann::ordered_json& v);
  // A file path: written as its text; one that is not UTF-8 is a write error
  // (written with U+FFFD all the same, for the writers that cannot fail).
  void path(const std::filesystem::path& p);

  // The first write error; a writer keeps going, its caller decides.
  void fail(std::string message);
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void newline_indent();
  std::string error_;
  std::string& out_;
  bool pretty_;
  bool strict_;
  bool first_ = true;
  int level_ = 0;
};

// Shortest text that reads back as the same value, laid out by the writing rules.
std::string format_f64(double v);
std::string format_f32(float v);
// Appends `v` as a JSON string, escaped by the writing rules (a byte that is
// not UTF-8 as U+FFFD); false when there was such a byte.
bool append_quoted(std::string& out, std::string_view v);

// ---------------------------------------------------------------------------
// Message texts shared by both reading paths.
namespace text {
std::string invalid_type(std::string_view found, std::string_view expecting);
std::string invalid_value(std::string_view found, std::string_view expecting);
std::string invalid_length(std::size_t n, std::string_view expecting);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
std::string unknown_field(std::string_view key, std::span<const std::string_view> fields);
std::string found_string(std::string_view s);  // string "..." with escapes
std::string found_float(double v);
std::string found_integer(std::int64_t v);
std::string found_unsigned(std::uint64_t v);
std::string found(const nlohmann::json& v);  // a tree value
std::string record_length(std::string_view name, std::size_t n);
std::string missing_argument(std::string_view command, std::string_view key);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view message);
}  // namespace text

// ---------------------------------------------------------------------------
// Operation table of one type; every record field points at its member type's table.
// A container's table also names its kind and its element's table, so that a
// tool can describe a field's type without knowing it beforehand.
enum class TypeShape : std::uint8_t { plain, optional, list, map };

struct TypeOps {
  bool (*read_text)(TextReader&, void*);
  bool (*read_tree)(const nlohmann::json&, void*, std::string&);
  void (*write)(Writer&, const void*);
  void (*to_value)(const void*, nlohmann::ordered_json&);
  TypeShape shape = TypeShape::plain;
  const TypeOps* (*element)() = nullptr;  // a container's element table
};

enum class FieldClass : std::uint8_t {
  required,   // must be present (object key or array element)
  optional,   // may be missing from an object (gives none); still needs its array element
  defaulted,  // missing anywhere: keeps the value a default-constructed record holds
};

struct FieldDesc {
  std::string_view key;
  FieldClass cls;
  const TypeOps* ops;
  void* (*member)(void*);
  void (*clear)(void*);            // optional fields: back to none when missing
  bool (*omit)(const void*);       // output rule: leave the key out when true
  std::string_view alias = {};     // a second key read into the same field (never written)
};

struct RecordDesc {
  std::string_view name;
  const FieldDesc* fields;
  std::size_t count;
  bool container_default;  // every missing field keeps the default record's value
  bool refuse_unknown;     // an unknown key is an error
};

// Writes one value into a fresh string (writer.cpp); the checked form is strict
// and reports a write error.
std::string write_text(const TypeOps& ops, const void* v, bool pretty);
std::expected<std::string, JsonError> write_text_checked(const TypeOps& ops, const void* v, bool pretty);

// The engine proper, in record.cpp.
bool read_record_text(TextReader& r, const RecordDesc& d, void* obj);
bool read_record_tree(const nlohmann::json& v, const RecordDesc& d, void* obj, std::string& err);
void write_record(Writer& w, const RecordDesc& d, const void* obj);
void record_to_value(const RecordDesc& d, const void* obj, nlohmann::ordered_json& out);

// Unit enums, in enum.cpp.
bool read_enum_text(TextReader& r, std::span<const std::string_view> texts, std::size_t& ordinal);
bool read_enum_tree(const nlohmann::json& v, std::span<const std::string_view> texts, std::size_t& ordinal,
                    std::string& err);
std::string debug_text(std::string_view snake);
// Enums whose variants may carry data: `payload` reads a variant's content. `value` is
// false for the plain string form (nothing to read) and true in the single-key form, the
// reader then standing at the content. The unit rule (null content only) is unit_payload.
using PayloadText = bool (*)(TextReader& r, void* ctx, std::size_t ordinal, bool value);
using PayloadTree = bool (*)(const nlohmann::json* value, void* ctx, std::size_t ordinal, std::string& err);
bool read_variant_text(TextReader& r, std::span<const std::string_view> texts, std::size_t& ordinal, void* ctx,
                       PayloadText payload);
bool read_variant_tree(const nlohmann::json& v, std::span<const std::string_view> texts, std::size_t& ordinal,
                       void* ctx, PayloadTree payload, std::string& err);
bool unit_payload_text(TextReader& r, void* ctx, std::size_t ordinal, bool value);
bool unit_payload_tree(const nlohmann::json* value, void* ctx, std::size_t ordinal, std::string& err);

// Scalars and containers, in values.cpp.
bool read_string_text(TextReader& r, std::string& out);
bool read_bool_text(TextReader& r, bool& out);
bool read_unsigned_text(TextReader& r, std::uint64_t& out, std::uint64_t max, std::string_view word);
bool read_signed_text(TextReader& r, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view word);
bool read_f64_text(TextReader& r, double& out);
bool read_f32_text(TextReader& r, float& out);
bool read_string_tree(const nlohmann::json& v, std::string& out, std::string& err);
bool read_bool_tree(const nlohmann::json& v, bool& out, std::string& err);
bool read_unsigned_tree(const nlohmann::json& v, std::uint64_t& out, std::uint64_t max, std::string_view word,
                        std::string& err);
bool read_signed_tree(const nlohmann::json& v, std::int64_t& out, std::int64_t min, std::int64_t max,
                      std::string_view word, std::string& err);
bool read_f64_tree(const nlohmann::json& v, double& out, std::string& err);
bool read_f32_tree(const nlohmann::json& v, float& out, std::string& err);
// Optional values: true with `is_null` set when the token null was read.
bool read_null_text(TextReader& r, bool& is_null);
// A list: calls `elem` for each element, the reader standing at it.
bool read_seq_text(TextReader& r, std::string_view expecting, void* ctx, bool (*elem)(TextReader&, void*));
// A fixed-size array or tuple: `elem(r, ctx, i)` for i in 0..n-1.
bool read_tuple_text(TextReader& r, std::size_t n, std::string_view expecting, void* ctx,
                     bool (*elem)(TextReader&, void*, std::size_t));
// A map keyed by text: `entry` is called with the key, before the colon.
bool read_map_text(TextReader& r, void* ctx, bool (*entry)(TextReader&, void*, std::string_view));
bool read_any_text(TextReader& r, nlohmann::json& out, bool keep_last_key);
bool check_array_tree(const nlohmann::json& v, std::string_view expecting, std::string& err);
bool check_tuple_tree(const nlohmann::json& v, std::size_t n, std::string_view expecting, std::string& err);

// Value-tree steps kept out of line, so that a record's codec does not instantiate
// the JSON library's templates in every file that uses it (tree.cpp).
namespace tree {
void set_null(nlohmann::ordered_json& out);
void set_bool(nlohmann::ordered_json& out, bool v);
void set_signed(nlohmann::ordered_json& out, std::int64_t v);
void set_unsigned(nlohmann::ordered_json& out, std::uint64_t v);
void set_double(nlohmann::ordered_json& out, double v);
// The double nearest the float's shortest decimal, so 0.6f is 0.6 and not 0.6000000238418579.
void set_float(nlohmann::ordered_json& out, float v);
void set_string(nlohmann::ordered_json& out, std::string_view v);
void set_value(nlohmann::ordered_json& out, const nlohmann::json& v);
void make_array(nlohmann::ordered_json& out);
void make_object(nlohmann::ordered_json& out);
nlohmann::ordered_json& append(nlohmann::ordered_json& array);
nlohmann::ordered_json& member(nlohmann::ordered_json& object, std::string_view key);
std::size_t size(const nlohmann::json& v);
const nlohmann::json& at(const nlohmann::json& array, std::size_t i);
void copy(nlohmann::json& out, const nlohmann::json& v);
// The member under `key`, or null when absent or when `object` is not an object.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key);
// Calls `f` for each member of an object, in ascending key order, until it fails.
bool each_member(const nlohmann::json& object, void* ctx,
                 bool (*f)(void*, const std::string& key, const nlohmann::json& value));
}  // namespace tree

// ---------------------------------------------------------------------------
// Per-type codecs. A type is one of the kinds below, a declared record or enum,
// or a type with its own JSON form (codec_custom).
template <class T>
struct Codec;

// The container kind of T and its element's table (after ops_for).
template <class T>
struct ShapeOf;

template <class T>
inline constexpr TypeOps ops_for = {
    [](TextReader& r, void* p) { return Codec<T>::read_text(r, *static_cast<T*>(p)); },
    [](const nlohmann::json& v, void* p, std::string& e) { return Codec<T>::read_tree(v, *static_cast<T*>(p), e); },
    [](Writer& w, const void* p) { Codec<T>::write(w, *static_cast<const T*>(p)); },
    [](const void* p, nlohmann::ordered_json& out) { Codec<T>::to_value(*static_cast<const T*>(p), out); },
    ShapeOf<T>::shape,
    ShapeOf<T>::element,
};

// An element's table is reached through a function: a record holding a list
// of its own kind names its table while its declaration is still incomplete,
// and clang refuses to take the address of that table as a constant there.
template <class T>
const TypeOps* element_ops() {
  return &ops_for<T>;
}
template <TypeShape S, const TypeOps* (*E)()>
struct Shaped {
  static constexpr TypeShape shape = S;
  static constexpr const TypeOps* (*element)() = E;
};
template <class T>
struct ShapeOf : Shaped<TypeShape::plain, nullptr> {};
template <class T>
struct ShapeOf<std::optional<T>> : Shaped<TypeShape::optional, &element_ops<T>> {};
template <class T, class A>
struct ShapeOf<std::vector<T, A>> : Shaped<TypeShape::list, &element_ops<T>> {};
template <class T>
struct ShapeOf<std::map<std::string, T>> : Shaped<TypeShape::map, &element_ops<T>> {};

// The operation table of a field read and written by codec C instead of its type's own.
template <class C, class T>
inline constexpr TypeOps ops_via = {
    [](TextReader& r, void* p) { return C::read_text(r, *static_cast<T*>(p)); },
    [](const nlohmann::json& v, void* p, std::string& e) { return C::read_tree(v, *static_cast<T*>(p), e); },
    [](Writer& w, const void* p) { C::write(w, *static_cast<const T*>(p)); },
    [](const void* p, nlohmann::ordered_json& out) { C::to_value(*static_cast<const T*>(p), out); },
};

template <class T>
concept DeclaredRecord = requires { codec_record(Of<T>{}); };
template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires { codec_enum(Of<T>{}); };
template <class T>
concept CustomType = requires { codec_custom(Of<T>{}); };

template <>
struct Codec<std::string> {
  static bool read_text(TextReader& r, std::string& v) { return read_string_text(r, v); }
  static bool read_tree(const nlohmann::json& j, std::string& v, std::string& e) { return read_string_tree(j, v, e); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static void to_value(const std::string& v, nlohmann::ordered_json& out) { tree::set_string(out, v); }
};

template <>
struct Codec<bool> {
  static bool read_text(TextReader& r, bool& v) { return read_bool_text(r, v); }
  static bool read_tree(const nlohmann::json& j, bool& v, std::string& e) { return read_bool_tree(j, v, e); }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static void to_value(bool v, nlohmann::ordered_json& out) { tree::set_bool(out, v); }
};

template <class T>
constexpr std::string_view integer_word() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Integers; `Word` overrides the type word of messages ("usize" for counts).
template <class T, class Word = void>
struct IntCodec {
  static constexpr std::string_view word() {
    if constexpr (std::is_void_v<Word>) return integer_word<T>();
    else return Word::value;
  }
  static bool read_text(TextReader& r, T& v) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x;
      if (!read_signed_text(r, x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), word())) return false;
      v = static_cast<T>(x);
    } else {
      std::uint64_t x;
      if (!read_unsigned_text(r, x, std::numeric_limits<T>::max(), word())) return false;
      v = static_cast<T>(x);
    }
    return true;
  }
  static bool read_tree(const nlohmann::json& j, T& v, std::string& e) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x;
      if (!read_signed_tree(j, x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), word(), e)) return false;
      v = static_cast<T>(x);
    } else {
      std::uint64_t x;
      if (!read_unsigned_tree(j, x, std::numeric_limits<T>::max(), word(), e)) return false;
      v = static_cast<T>(x);
    }
    return true;
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) w.integer(v);
    else w.unsigned_integer(v);
  }
  static void to_value(T v, nlohmann::ordered_json& out) {
    if constexpr (std::is_signed_v<T>) tree::set_signed(out, v);
    else tree::set_unsigned(out, v);
  }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Codec<T> : IntCodec<T> {};

template <>
struct Codec<double> {
  static bool read_text(TextReader& r, double& v) { return read_f64_text(r, v); }
  static bool read_tree(const nlohmann::json& j, double& v, std::string& e) { return read_f64_tree(j, v, e); }
  static void write(Writer& w, double v) { w.f64(v); }
  static void to_value(double v, nlohmann::ordered_json& out) { tree::set_double(out, v); }
};

template <>
struct Codec<float> {
  static bool read_text(TextReader& r, float& v) { return read_f32_text(r, v); }
  static bool read_tree(const nlohmann::json& j, float& v, std::string& e) { return read_f32_tree(j, v, e); }
  static void write(Writer& w, float v) { w.f32(v); }
  static void to_value(float v, nlohmann::ordered_json& out) { tree::set_float(out, v); }
};

template <class T, template <class> class Inner = Codec>
struct OptionalCodec {
  static bool read_text(TextReader& r, std::optional<T>& v) {
    bool is_null = false;
    if (!read_null_text(r, is_null)) return false;
    if (is_null) {
      v.reset();
      return true;
    }
    return Inner<T>::read_text(r, v.emplace());
  }
  static bool read_tree(const nlohmann::json& j, std::optional<T>& v, std::string& e) {
    if (j.is_null()) {
      v.reset();
      return true;
    }
    return Inner<T>::read_tree(j, v.emplace(), e);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Inner<T>::write(w, *v);
    else w.null();
  }
  static void to_value(const std::optional<T>& v, nlohmann::ordered_json& out) {
    if (v) Inner<T>::to_value(*v, out);
    else tree::set_null(out);
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

template <class T, template <class> class Inner = Codec, class A = std::allocator<T>>
struct VectorCodec {
  using V = std::vector<T, A>;
  static bool read_text(TextReader& r, V& v) {
    v.clear();
    return read_seq_text(r, "a sequence", &v, [](TextReader& r, void* p) {
      return Inner<T>::read_text(r, static_cast<V*>(p)->emplace_back());
    });
  }
  static bool read_tree(const nlohmann::json& j, V& v, std::string& e) {
    if (!check_array_tree(j, "a sequence", e)) return false;
    v.clear();
    const std::size_t n = tree::size(j);
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      if (!Inner<T>::read_tree(tree::at(j, i), v.emplace_back(), e)) return false;
    return true;
  }
  static void write(Writer& w, const V& v) {
    w.begin_array();
    for (const auto& x : v) {
      w.element();
      Inner<T>::write(w, x);
    }
    w.end_array();
  }
  static void to_value(const V& v, nlohmann::ordered_json& out) {
    tree::make_array(out);
    for (const auto& x : v) Inner<T>::to_value(x, tree::append(out));
  }
};
template <class T, class A>
struct Codec<std::vector<T, A>> : VectorCodec<T, Codec, A> {};

// Map keyed by text: written in the map's (ascending) order.
template <class T>
struct Codec<std::map<std::string, T>> {
  using M = std::map<std::string, T>;
  static bool read_text(TextReader& r, M& m) {
    m.clear();
    return read_map_text(r, &m, [](TextReader& r, void* p, std::string_view key) {
      auto& m = *static_cast<M*>(p);
      auto [it, fresh] = m.try_emplace(std::string(key));
      if (!fresh) return r.fail(text::duplicate_field(key));
      if (!r.object_colon()) return false;
      return Codec<T>::read_text(r, it->second);
    });
  }
  static bool read_tree(const nlohmann::json& j, M& m, std::string& e) {
    if (!j.is_object()) {
      e = text::invalid_type(text::found(j), "a map");
      return false;
    }
    m.clear();
    struct Ctx {
      M& m;
      std::string& e;
    } ctx{m, e};
    return tree::each_member(j, &ctx, [](void* p, const std::string& k, const nlohmann::json& x) {
      auto& c = *static_cast<Ctx*>(p);
      return Codec<T>::read_tree(x, c.m[k], c.e);
    });
  }
  static void write(Writer& w, const M& m) {
    w.begin_object();
    for (const auto& [k, x] : m) {
      w.key(k);
      Codec<T>::write(w, x);
    }
    w.end_object();
  }
  static void to_value(const M& m, nlohmann::ordered_json& out) {
    tree::make_object(out);
    for (const auto& [k, x] : m) Codec<T>::to_value(x, tree::member(out, k));
  }
};

// Fixed-size tuples: pairs, triples and arrays of N numbers.
template <class Tuple, std::size_t N, class Self>
struct TupleCodec {
  static std::string expecting() { return Self::expecting(); }
  static bool read_text(TextReader& r, Tuple& t) {
    static const std::string exp = Self::expecting();
    return read_tuple_text(r, N, exp, &t, [](TextReader& r, void* p, std::size_t i) {
      return Self::read_element_text(r, *static_cast<Tuple*>(p), i);
    });
  }
  static bool read_tree(const nlohmann::json& j, Tuple& t, std::string& e) {
    if (!check_tuple_tree(j, N, Self::expecting(), e)) return false;
    for (std::size_t i = 0; i < N; ++i)
      if (!Self::read_element_tree(tree::at(j, i), t, i, e)) return false;
    return true;
  }
  static void write(Writer& w, const Tuple& t) {
    w.begin_array();
    Self::write_elements(w, t);
    w.end_array();
  }
  static void to_value(const Tuple& t, nlohmann::ordered_json& out) {
    tree::make_array(out);
    Self::value_elements(t, out);
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> : TupleCodec<std::tuple<Ts...>, sizeof...(Ts), Codec<std::tuple<Ts...>>> {
  using Tuple = std::tuple<Ts...>;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  static std::string expecting() { return "a tuple of size " + std::to_string(sizeof...(Ts)); }
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  template <std::size_t... I>
  static bool text_at(TextReader& r, Tuple& t, std::size_t i, std::index_sequence<I...>) {
    bool ok = true;
    ((i == I ? (ok = Codec<Ts>::read_text(r, std::get<I>(t)), 0) : 0), ...);
    return ok;
  }
  static bool read_element_text(TextReader& r, Tuple& t, std::size_t i) {
    return text_at(r, t, i, std::index_sequence_for<Ts...>{});
  }
  template <std::size_t... I>
  static bool tree_at(const nlohmann::json& j, Tuple& t, std::size_t i, std::string& e, std::index_sequence<I...>) {
    bool ok = true;
    ((i == I ? (ok = Codec<Ts>::read_tree(j, std::get<I>(t), e), 0) : 0), ...);
    return ok;
  }
  static bool read_element_tree(const nlohmann::json& j, Tuple& t, std::size_t i, std::string& e) {
    return tree_at(j, t, i, e, std::index_sequence_for<Ts...>{});
  }
  static void write_elements(Writer& w, const Tuple& t) {
    std::apply([&](const auto&... x) { ((w.element(), Codec<std::decay_t<decltype(x)>>::write(w, x)), ...); }, t);
  }
  static void value_elements(const Tuple& t, nlohmann::ordered_json& out) {
    std::apply([&](const auto&... x) { (Codec<std::decay_t<decltype(x)>>::to_value(x, tree::append(out)), ...); },
               t);
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  using P = std::pair<A, B>;
  using T = std::tuple<A, B>;
  static bool read_text(TextReader& r, P& p) {
    T t;
    if (!Codec<T>::read_text(r, t)) return false;
    p = {std::move(std::get<0>(t)), std::move(std::get<1>(t))};
    return true;
  }
  static bool read_tree(const nlohmann::json& j, P& p, std::string& e) {
    T t;
    if (!Codec<T>::read_tree(j, t, e)) return false;
    p = {std::move(std::get<0>(t)), std::move(std::get<1>(t))};
    return true;
  }
  static void write(Writer& w, const P& p) { Codec<T>::write(w, T(p.first, p.second)); }
  static void to_value(const P& p, nlohmann::ordered_json& out) { Codec<T>::to_value(T(p.first, p.second), out); }
};

template <class E, std::size_t N>
struct Codec<std::array<E, N>> : TupleCodec<std::array<E, N>, N, Codec<std::array<E, N>>> {
  using A = std::array<E, N>;
  static std::string expecting() { return "an array of length " + std::to_string(N); }
  static bool read_element_text(TextReader& r, A& a, std::size_t i) { return Codec<E>::read_text(r, a[i]); }
  static bool read_element_tree(const nlohmann::json& j, A& a, std::size_t i, std::string& e) {
    return Codec<E>::read_tree(j, a[i], e);
  }
  static void write_elements(Writer& w, const A& a) {
    for (const auto& x : a) {
      w.element();
      Codec<E>::write(w, x);
    }
  }
  static void value_elements(const A& a, nlohmann::ordered_json& out) {
    for (const auto& x : a) Codec<E>::to_value(x, tree::append(out));
  }
};

template <>
struct Codec<std::filesystem::path> {
  static bool read_text(TextReader& r, std::filesystem::path& v) {
    std::string s;
    if (!read_string_text(r, s)) return false;
    v = std::move(s);
    return true;
  }
  static bool read_tree(const nlohmann::json& j, std::filesystem::path& v, std::string& e) {
    std::string s;
    if (!read_string_tree(j, s, e)) return false;
    v = std::move(s);
    return true;
  }
  static void write(Writer& w, const std::filesystem::path& v) { w.path(v); }
  static void to_value(const std::filesystem::path& v, nlohmann::ordered_json& out) { tree::set_string(out, v.native()); }
};

// A free JSON value, kept whole (object keys in ascending order).
template <>
struct Codec<nlohmann::json> {
  static bool read_text(TextReader& r, nlohmann::json& v) { return read_any_text(r, v, false); }
  static bool read_tree(const nlohmann::json& j, nlohmann::json& v, std::string&) {
    tree::copy(v, j);
    return true;
  }
  static void write(Writer& w, const nlohmann::json& v) { w.value(v); }
  static void to_value(const nlohmann::json& v, nlohmann::ordered_json& out) { tree::set_value(out, v); }
};

// ---------------------------------------------------------------------------
// Declared unit enums: codec_enum(Of<E>) returns the texts in declared order.
template <class E>
inline constexpr auto enum_texts_v = codec_enum(Of<E>{});

template <DeclaredEnum E>
struct Codec<E> {
  static constexpr std::span<const std::string_view> texts() { return enum_texts_v<E>; }
  static bool read_text(TextReader& r, E& v) {
    std::size_t ord = 0;
    if (!read_enum_text(r, texts(), ord)) return false;
    v = static_cast<E>(ord);
    return true;
  }
  static bool read_tree(const nlohmann::json& j, E& v, std::string& e) {
    std::size_t ord = 0;
    if (!read_enum_tree(j, texts(), ord, e)) return false;
    v = static_cast<E>(ord);
    return true;
  }
  static void write(Writer& w, E v) { w.string(texts()[static_cast<std::size_t>(v)]); }
  static void to_value(E v, nlohmann::ordered_json& out) { tree::set_string(out, texts()[static_cast<std::size_t>(v)]); }
};

// ---------------------------------------------------------------------------
// Declared records.
template <class>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using record = C;
  using type = M;
};
template <auto M>
using member_t = typename member_traits<decltype(M)>::type;
template <auto M>
using record_of_t = typename member_traits<decltype(M)>::record;

template <auto M>
void* member_of(void* r) {
  return &(static_cast<record_of_t<M>*>(r)->*M);
}
template <auto M>
void clear_member(void* r) {
  static_cast<record_of_t<M>*>(r)->*M = member_t<M>{};
}
template <class T>
bool omit_none(const void* m) {
  return !static_cast<const T*>(m)->has_value();
}
template <class T>
bool omit_empty(const void* m) {
  return static_cast<const T*>(m)->empty();
}
template <class T, auto Pred>
bool omit_when(const void* m) {
  return Pred(*static_cast<const T*>(m));
}

struct UsizeWord {
  static constexpr std::string_view value = "usize";
};
template <class T>
struct UsizeCodec;  // integers, and optional values and lists of them, named "usize"
template <class T>
  requires std::is_integral_v<T>
struct UsizeCodec<T> : IntCodec<T, UsizeWord> {};
template <class T>
struct UsizeCodec<std::optional<T>> : OptionalCodec<T, UsizeCodec> {};
template <class T>
struct UsizeCodec<std::vector<T>> : VectorCodec<T, UsizeCodec> {};
template <class T>
struct UsizeShapeOf;
template <class T>
inline constexpr TypeOps usize_ops_for = {
    [](TextReader& r, void* p) { return UsizeCodec<T>::read_text(r, *static_cast<T*>(p)); },
    [](const nlohmann::json& v, void* p, std::string& e) {
      return UsizeCodec<T>::read_tree(v, *static_cast<T*>(p), e);
    },
    [](Writer& w, const void* p) { UsizeCodec<T>::write(w, *static_cast<const T*>(p)); },
    [](const void* p, nlohmann::ordered_json& out) { UsizeCodec<T>::to_value(*static_cast<const T*>(p), out); },
    UsizeShapeOf<T>::shape,
    UsizeShapeOf<T>::element,
};
template <class T>
const TypeOps* usize_element_ops() {
  return &usize_ops_for<T>;
}
template <class T>
struct UsizeShapeOf : ShapeOf<T> {};
template <class T>
struct UsizeShapeOf<std::optional<T>> : Shaped<TypeShape::optional, &usize_element_ops<T>> {};
template <class T>
struct UsizeShapeOf<std::vector<T>> : Shaped<TypeShape::list, &usize_element_ops<T>> {};

// One field of a record's table, as written in the declaration.
template <auto M>
struct FieldDecl {
  using T = member_t<M>;
  std::string_view key;
  FieldClass cls;
  bool (*omit)(const void*) = nullptr;
  const TypeOps* ops = &ops_for<T>;
  std::string_view alias_key = {};

  // Output rules: leave the key out when the value is none / empty / matches Pred.
  constexpr FieldDecl skip_if_none() const { return with_omit(&omit_none<T>); }
  constexpr FieldDecl skip_if_empty() const { return with_omit(&omit_empty<T>); }
  template <auto Pred>
  constexpr FieldDecl skip_if() const {
    return with_omit(&omit_when<T, Pred>);
  }
  // A second spelling read into the same field; giving both is a duplicate field.
  constexpr FieldDecl alias(std::string_view other) const {
    FieldDecl f = *this;
    f.alias_key = other;
    return f;
  }
  // Counts: messages name "usize" instead of "u64".
  constexpr FieldDecl usize() const {
    FieldDecl f = *this;
    f.ops = &usize_ops_for<T>;
    return f;
  }
  // A special case of one record: this field is read and written by C (static
  // read_text, read_tree, write and to_value over the member's type).
  template <class C>
  constexpr FieldDecl with() const {
    FieldDecl f = *this;
    f.ops = &ops_via<C, T>;
    return f;
  }

  constexpr FieldDesc desc() const {
    return FieldDesc{key, cls, ops, &member_of<M>, cls == FieldClass::optional ? &clear_member<M> : nullptr,
                     omit, alias_key};
  }

 private:
  constexpr FieldDecl with_omit(bool (*f)(const void*)) const {
    FieldDecl s = *this;
    s.omit = f;
    return s;
  }
};

template <class T, std::size_t N>
struct RecordDecl {
  std::string_view name;
  std::array<FieldDesc, N> fields;
  bool container_default = false;
  bool refuse_unknown = false;

  // Every missing field (object key or array element) keeps the default record's value.
  constexpr RecordDecl defaults_whole() const {
    RecordDecl r = *this;
    r.container_default = true;
    return r;
  }
  // An unknown key fails the read with "unknown field".
  constexpr RecordDecl deny_unknown_fields() const {
    RecordDecl r = *this;
    r.refuse_unknown = true;
    return r;
  }
};

template <class T>
inline constexpr auto record_decl_v = codec_record(Of<T>{});
template <class T>
inline constexpr RecordDesc record_desc_v = {record_decl_v<T>.name, record_decl_v<T>.fields.data(),
                                             record_decl_v<T>.fields.size(), record_decl_v<T>.container_default,
                                             record_decl_v<T>.refuse_unknown};

// A record is read into a fresh T{}: its missing fields take its own defaults, not the
// initialiser of an enclosing record's member.
template <DeclaredRecord T>
struct Codec<T> {
  static bool read_text(TextReader& r, T& v) {
    v = T{};
    return read_record_text(r, record_desc_v<T>, &v);
  }
  static bool read_tree(const nlohmann::json& j, T& v, std::string& e) {
    v = T{};
    return read_record_tree(j, record_desc_v<T>, &v, e);
  }
  static void write(Writer& w, const T& v) { write_record(w, record_desc_v<T>, &v); }
  static void to_value(const T& v, nlohmann::ordered_json& out) { record_to_value(record_desc_v<T>, &v, out); }
};

// A type with its own JSON form: codec_custom(Of<T>) returns a CustomCodec<T>.
template <class T>
struct CustomCodec {
  bool (*read_text)(TextReader&, T&);
  bool (*read_tree)(const nlohmann::json&, T&, std::string&);
  void (*write)(Writer&, const T&);
  void (*to_value)(const T&, nlohmann::ordered_json&);
};

template <class T>
  requires(CustomType<T> && !DeclaredRecord<T> && !DeclaredEnum<T>)
struct Codec<T> {
  static constexpr CustomCodec<T> c = codec_custom(Of<T>{});
  static bool read_text(TextReader& r, T& v) { return c.read_text(r, v); }
  static bool read_tree(const nlohmann::json& j, T& v, std::string& e) { return c.read_tree(j, v, e); }
  static void write(Writer& w, const T& v) { c.write(w, v); }
  static void to_value(const T& v, nlohmann::ordered_json& out) { c.to_value(v, out); }
};

}  // namespace zelvador::codec
