/*
 * Words the reader's complaints about JSON arguments and parses channel references for the
 * templates in args.hpp. The readers there join describe_json and integer_type_name into one
 * message, so the text "a" read as an unsigned 32-bit parameter gives: invalid type: string "a",
 * expected u32.
 */
#include "args.hpp"

#include <charconv>

#include <fmt/format.h>

namespace quorvane {

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    // Dumping keeps the quotes and escapes. The replace handler matters because the default one
    // throws on invalid UTF-8.
    case Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string integer_type_name(bool is_signed, int bits) { return fmt::format("{}{}", is_signed ? 'i' : 'u', bits); }

void check_key_count(std::string_view name, std::size_t count);

namespace detail {

std::optional<std::uint64_t> channel_id(const Json& v) {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (!s.starts_with(kPrefix)) return std::nullopt;
  std::uint64_t id = 0;
  const char* first = s.data() + kPrefix.size();
  const char* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(first, last, id);
  // The digits must fill the rest of the string: "__CHANNEL__:7" gives 7, while no digits, a sign,
  // trailing text or a number beyond 64 bits gives nothing.
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return id;
}

}  // namespace detail
}  // namespace quorvane
