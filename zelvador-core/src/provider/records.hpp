// The codec tables of the provider records and of the provider commands'
// arguments: include this where they are read or written as JSON.
#pragma once

#include "codec/codec.hpp"
#include "provider/interface.hpp"

namespace zelvador::provider {

constexpr auto codec_record(codec::Of<ModelOption>) {
  using namespace codec;
  return record<ModelOption>("ModelOption", required<&ModelOption::id>("id"),
                             required<&ModelOption::display_name>("displayName"),
                             required<&ModelOption::description>("description"),
                             required<&ModelOption::is_default>("isDefault"));
}

constexpr auto codec_record(codec::Of<ProviderDescriptor>) {
  using namespace codec;
  using D = ProviderDescriptor;
  return record<D>("ProviderDescriptor", required<&D::id>("id"), required<&D::display_name>("displayName"),
                   required<&D::requires_api_key>("requiresApiKey"), required<&D::api_key_hint>("apiKeyHint"),
                   required<&D::privacy_note>("privacyNote"), required<&D::models>("models"),
                   required<&D::supports_model_discovery>("supportsModelDiscovery"),
                   required<&D::accepts_custom_models>("acceptsCustomModels"));
}

// The entry's flags; written after the descriptor's keys in one object.
struct ProviderEntryFlags {
  bool connected = false;
  bool has_key_page = false;
  bool browser_login = false;
  bool account_login = false;
  bool tool_installed = false;
};
constexpr auto codec_record(codec::Of<ProviderEntryFlags>) {
  using namespace codec;
  using F = ProviderEntryFlags;
  return record<F>("ProviderEntry", required<&F::connected>("connected"), required<&F::has_key_page>("hasKeyPage"),
                   required<&F::browser_login>("browserLogin"), required<&F::account_login>("accountLogin"),
                   required<&F::tool_installed>("toolInstalled"));
}

// The descriptor's keys and the five flags side by side, with no nested key.
namespace entry_codec {
bool read_text(codec::TextReader& r, ProviderEntry& v);
bool read_tree(const nlohmann::json& j, ProviderEntry& v, std::string& error);
void write(codec::Writer& w, const ProviderEntry& v);
void to_value(const ProviderEntry& v, nlohmann::ordered_json& out);
}  // namespace entry_codec
constexpr codec::CustomCodec<ProviderEntry> codec_custom(codec::Of<ProviderEntry>) {
  return {&entry_codec::read_text, &entry_codec::read_tree, &entry_codec::write, &entry_codec::to_value};
}

// Arguments of the commands that name one provider.
struct ProviderIdArgs {
  std::string provider_id;
};
constexpr auto codec_record(codec::Of<ProviderIdArgs>) {
  using namespace codec;
  return record<ProviderIdArgs>("ProviderIdArgs", required<&ProviderIdArgs::provider_id>("providerId"));
}

struct ConnectProviderArgs {
  std::string provider_id;
  std::string api_key;
};
constexpr auto codec_record(codec::Of<ConnectProviderArgs>) {
  using namespace codec;
  using A = ConnectProviderArgs;
  return record<A>("ConnectProviderArgs", required<&A::provider_id>("providerId"), required<&A::api_key>("apiKey"));
}

}  // namespace zelvador::provider
