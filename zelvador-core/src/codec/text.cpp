// The reader's message texts, shared by the JSON text path and the value-tree path.
#include <fmt/format.h>

#include "codec/engine.hpp"
#include "quoted.hpp"

namespace zelvador::codec::text {

namespace {

// Builds the wording of reader failures as plain strings and records nothing itself. A caller
// first describes the offending input with one of the found helpers, then passes that phrase with
// its own expectation text to an invalid-type or invalid-value builder. Position is not part of
// these texts; on the JSON text path TextReader::error appends line and column later.
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Three names give "one of `a`, `b`, `c`". An empty span would give a bare "one of ", so both
  // callers handle the empty case before calling.
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expecting) {
  return fmt::format("invalid type: {}, expected {}", found, expecting);
}

// For input of the right kind but outside the accepted range, such as 300 where the limit is 255;
// a wrong kind goes through invalid_type.
std::string invalid_value(std::string_view found, std::string_view expecting) {
  return fmt::format("invalid value: {}, expected {}", found, expecting);
}

// n is the number of elements present, not the number wanted.
std::string invalid_length(std::size_t n, std::string_view expecting) {
  return fmt::format("invalid length {}, expected {}", n, expecting);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  if (variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(variants));
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  if (fields.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, one_of(fields));
}

// The string between double quotes with quotes, backslashes and control characters escaped.
std::string found_string(std::string_view s) { return "string " + quoted_literal(s); }

std::string found_float(double v) { return fmt::format("floating point `{}`", format_f64(v)); }
std::string found_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }
// Signed and unsigned integers share one wording, so a message does not depend on how the number
// is stored.
std::string found_unsigned(std::uint64_t v) { return fmt::format("integer `{}`", v); }

// The words for null, booleans, sequences and maps match those in TextReader::invalid_type; change
// them together or the two paths will report the same input differently.
std::string found(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer: return found_integer(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return found_unsigned(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return found_float(v.get<double>());
    // get_ref reads the stored string in place instead of copying it.
    case nlohmann::json::value_t::string: return found_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "null";
  }
}

// Only 1 takes the singular: "with 0 elements", "with 1 element", "with 2 elements".
std::string record_length(std::string_view name, std::size_t n) {
  return fmt::format("struct {} with {} element{}", name, n, n == 1 ? "" : "s");
}

std::string missing_argument(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

}  // namespace zelvador::codec::text
