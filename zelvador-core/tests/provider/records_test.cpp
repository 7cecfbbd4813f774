#include <gtest/gtest.h>

#include "provider/demo.hpp"
#include "provider/records.hpp"

namespace zelvador::provider {
namespace {

TEST(ProviderRecords, EntryWritesDescriptorKeysThenFlagsInOneObject) {
  const ProviderEntry entry = ProviderEntry::from_descriptor(DemoProvider().descriptor(), true);
  EXPECT_EQ(codec::write_json(entry),
            R"j({"id":"demo","displayName":"Offline demo (no AI)","requiresApiKey":false,"apiKeyHint":null,)j"
            R"j("privacyNote":"Runs entirely on this computer. Nothing is sent anywhere. It does not understand your prompt: it only proposes a sample module to exercise the review flow. Include \"need context\" in a prompt to try the missing-context request.",)j"
            R"j("models":[{"id":"demo-echo","displayName":"Demo echo","description":"Canned response for testing","isDefault":true}],)j"
            R"j("supportsModelDiscovery":false,"acceptsCustomModels":false,)j"
            R"j("connected":true,"hasKeyPage":false,"browserLogin":false,"accountLogin":false,"toolInstalled":false})j");
  EXPECT_EQ(codec::write_json(std::vector<ProviderEntry>{}), "[]");
}

TEST(ProviderRecords, CommandArgumentsNameTheirMissingKey) {
  auto ok = codec::read_value<ConnectProviderArgs>(nlohmann::json{{"providerId", "openai"}, {"apiKey", " k "}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->api_key, " k ");
  auto missing = codec::read_value<ConnectProviderArgs>(nlohmann::json{{"providerId", "openai"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `apiKey`");
}

}  // namespace
}  // namespace zelvador::provider
