/*
 * Writes a provider entry as one flat JSON object, the descriptor's keys first and the flags after
 * them. Both output paths go through to_value, so keys and order are settled in one place. Reading
 * from text is refused, while reading from a parsed tree decodes the same object twice, once per
 * record.
 */
#include "provider/records.hpp"

namespace zelvador::provider::entry_codec {

namespace {

ProviderEntryFlags flags_of(const ProviderEntry& e) {
  return {e.connected, e.has_key_page, e.browser_login, e.account_login, e.tool_installed};
}

}  // namespace

// Entries are only ever written to the web UI; reading one is refused.
bool read_text(codec::TextReader& r, ProviderEntry&) { return r.fail_at_peek("a ProviderEntry is never read"); }

bool read_tree(const nlohmann::json& j, ProviderEntry& v, std::string& error) {
  auto descriptor = codec::read_value<ProviderDescriptor>(j);
  if (!descriptor) {
    error = descriptor.error().message;
    return false;
  }
  auto flags = codec::read_value<ProviderEntryFlags>(j);
  if (!flags) {
    error = flags.error().message;
    return false;
  }
  // Assigned only after both parts decode, so a failed read leaves v untouched.
  v = ProviderEntry{std::move(*descriptor), flags->connected, flags->has_key_page, flags->browser_login,
                    flags->account_login, flags->tool_installed};
  return true;
}

void to_value(const ProviderEntry& v, nlohmann::ordered_json& out) {
  out = codec::to_value(v.descriptor);
  const nlohmann::ordered_json flags = codec::to_value(flags_of(v));
  for (const auto& [key, value] : flags.items()) out[key] = value;
}

void write(codec::Writer& w, const ProviderEntry& v) {
  nlohmann::ordered_json value;
  to_value(v, value);
  w.value(value);
}

}  // namespace zelvador::provider::entry_codec
