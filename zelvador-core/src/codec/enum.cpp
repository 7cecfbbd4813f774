// Unit enums: the plain string form and the single-key object form, on both paths.
#include <cctype>

#include "codec/engine.hpp"

namespace zelvador::codec {

namespace {

// Sets ordinal to the index of the first equal entry in texts and leaves it untouched when nothing
// matches, so the order of texts is what gives an ordinal its meaning.
bool match(std::span<const std::string_view> texts, std::string_view name, std::size_t& ordinal) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() == name.size() && texts[i] == name) {
      ordinal = i;
      return true;
    }
  }
  return false;
}

// Reads a variant name at the opening quote; an unknown name is placed after its closing quote.
bool variant_name(TextReader& r, std::span<const std::string_view> texts, std::size_t& ordinal) {
  r.eat();
  std::string_view name;
  if (!r.parse_string(name)) return false;
  if (match(texts, name, ordinal)) return true;
  r.fail(text::unknown_variant(name, texts));
  r.fix();
  return false;
}

}  // namespace

// Accepts either "name" or {"name": null}, and both end in the same ordinal. The ordinal is
// written as soon as the name matches, so {"name": 1} returns false with ordinal already changed;
// use it only after a true result.
bool read_enum_text(TextReader& r, std::span<const std::string_view> texts, std::size_t& ordinal) {
  int c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  if (c == '"') return variant_name(r, texts, ordinal);
  if (c != '{') return r.fail_at_peek("expected value");

  if (!r.enter()) return false;
  r.eat();
  c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing an object");
  if (c == '}') return r.fail_at_peek("expected value");
  if (c != '"') return r.fail_at_peek("key must be a string");
  if (!variant_name(r, texts, ordinal) || !r.object_colon()) return false;
  c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  if (c != 'n') return r.invalid_type("unit");
  // The n seen by the peek is consumed here, which is why only the remaining "ull" is asked for.
  r.eat();
  if (!r.parse_ident("ull")) return false;
  r.leave();
  // Only a closing brace may follow the null: {"a": null, "b": null} stops at the comma with
  // "expected value".
  c = r.peek_ws();
  if (c == '}') {
    r.eat();
    return true;
  }
  if (c == -1) return r.fail_here("EOF while parsing an object");
  return r.fail_here("expected value");
}

bool read_enum_tree(const nlohmann::json& v, std::span<const std::string_view> texts, std::size_t& ordinal,
                    std::string& err) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (match(texts, name, ordinal)) return true;
    err = text::unknown_variant(name, texts);
    return false;
  }
  if (v.is_object()) {
    // An empty object fails here too, so begin() below refers to a real entry.
    if (v.size() != 1) {
      err = text::invalid_value("map", "map with a single key");
      return false;
    }
    auto it = v.begin();
    // The name is checked before the value, so an unknown name with a non-null value is reported
    // as an unknown variant.
    if (!match(texts, it.key(), ordinal)) {
      err = text::unknown_variant(it.key(), texts);
      return false;
    }
    if (!it.value().is_null()) {
      err = text::invalid_type(text::found(it.value()), "unit");
      return false;
    }
    return true;
  }
  err = text::invalid_type(text::found(v), "string or map");
  return false;
}

// Drops the underscores and raises the letter after each, as well as the first: "in_progress"
// gives "InProgress". Leading, trailing and doubled underscores add nothing to the result.
std::string debug_text(std::string_view snake) {
  std::string out;
  bool upper = true;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

}  // namespace zelvador::codec
