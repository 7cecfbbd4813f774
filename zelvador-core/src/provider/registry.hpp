// The catalogue of built-in AI providers, keyed and walked by id. Each entry
// says how the provider describes itself; the clients that talk to each
// provider hang off these entries.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "error.hpp"

namespace zelvador::provider {

struct ProviderDescriptor {
  std::string id;
  std::string display_name;
  bool requires_api_key = true;
};

class ProviderRegistry {
 public:
  // Every built-in provider under its descriptor id. Never fails.
  static ProviderRegistry builtin();

  // The provider whose id equals `id` byte for byte; `NotFound` "AI provider {id}".
  Result<ProviderDescriptor> get(std::string_view id) const;

  // Entries in id order.
  const std::map<std::string, ProviderDescriptor, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, ProviderDescriptor, std::less<>> entries_;
};

// The credential entry name of a provider's API key: "provider:{id}:api-key".
std::string api_key_entry(std::string_view provider_id);

}  // namespace zelvador::provider
