// The library's records as text and as a command's value tree: what reads,
// what is refused and with which message.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "library/library.hpp"

namespace zelvador {
namespace {

using library::ReusableSystem;

// A full record in object form; tests change one thing of it.
nlohmann::ordered_json full_system() {
  // The optional fields are left out here, which lets the tests show that their absence is
  // accepted. Every other field is present, so a refusal can be traced to the one thing a test
  // changed.
  return nlohmann::ordered_json::parse(R"({
    "id":"s1","name":"Shop","description":"d","engine":"roblox_studio","systemType":"shop",
    "version":1,"status":"draft","tags":[],"capabilities":[],"dependencies":["inventory"],"contracts":[],
    "requiredAssets":[],"requiredRemotes":[],
    "recipe":{"responsibilities":[],"authority":"","required":[],"optional":[],"integrationPoints":[],
              "configuration":[],"knownLimitations":[],"performanceNotes":[],"uiRequirements":[],
              "supportedTargets":[]},
    "templates":[{"id":"t","language":"luau","role":"server","content":"x","parameters":[],
                  "requiredContracts":[],"knownDependencies":[],"validationState":"draft"}],
    "validation":{"items":[{"title":"Buys","expected":"coins drop","critical":true}]},
    "favorite":false,"createdAt":"c","updatedAt":"u","usageCount":0})");
}

// Success becomes the word "read", so one expected string can stand for either outcome. This one
// reads from text, where a repeated key can still be noticed.
std::string text_error(const std::string& text) {
  auto r = codec::read_json<ReusableSystem>(text);
  return r ? std::string("read") : r.error().message;
}
// The same for a value that is already parsed, the form in which a command's arguments arrive.
std::string tree_error(const nlohmann::json& value) {
  auto r = codec::read_value<ReusableSystem>(value);
  return r ? std::string("read") : r.error().message;
}

TEST(LibraryRecords, ReadOrRefuseWithTheReadersMessage) {
  // Sets or adds one key. Dumping and parsing again turns the ordered object into the plain json
  // type that the tree reader takes, and keeps 1.0 a floating point number.
  const auto with = [](const char* key, nlohmann::ordered_json value) {
    auto j = full_system();
    j[key] = std::move(value);
    return nlohmann::json::parse(j.dump());
  };
  const auto without = [](const char* key) {
    auto j = full_system();
    j.erase(key);
    return nlohmann::json::parse(j.dump());
  };
  // The 25 elements in declaration order: the five optionals as null.
  const nlohmann::json full_array = nlohmann::json::parse(R"(["s1","Shop","d","roblox_studio","shop",null,null,1,
    null,"draft",[],[],[],[],[],[],
    [[],"",[],[],[],[],[],[],[],[]],[],[[]],false,null,"c","u",null,0])");
  nlohmann::json short_array = full_array;
  // One element too few and one too many are refused with different messages, so both lengths
  // around 25 are tried.
  short_array.erase(short_array.end() - 1);
  nlohmann::json long_array = full_array;
  long_array.push_back(1);

  struct Case {
    const char* what;
    nlohmann::json value;
    std::string expected;
  };
  // A variant name must match in case, yet it may also come as an object with that single key and
  // null. The version accepts 4294967295 and refuses the next number, and 1.0 is refused although
  // it is whole. An unknown key is skipped together with its nested value, but null does not stand
  // in for a required string.
  const Case cases[] = {
      {"optionals absent", full_system(), "read"},
      {"favorite missing", without("favorite"), "missing field `favorite`"},
      {"capital variant", with("systemType", "Inventory"), "unknown variant `Inventory`, expected one of "},
      {"variant as a unit object", with("systemType", {{"inventory", nullptr}}), "read"},
      {"u32 top", with("version", 4294967295u), "read"},
      {"u32 over", with("version", 4294967296u), "invalid value: integer `4294967296`, expected u32"},
      {"negative", with("version", -1), "invalid value: integer `-1`, expected u32"},
      {"float", with("version", 1.0), "invalid type: floating point `1.0`, expected u32"},
      {"unknown key skipped", with("extra", nlohmann::ordered_json::parse(R"([1,{"a":2}])")), "read"},
      {"25 elements", full_array, "read"},
      {"24 elements", short_array, "invalid length 24, expected struct ReusableSystem with 25 elements"},
      {"26 elements", long_array, "invalid length 26, expected fewer elements in array"},
      {"neither form", 7, "invalid type: integer `7`, expected struct ReusableSystem"},
      {"null required", with("name", nullptr), "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const std::string got = tree_error(c.value);
    // Only the beginning is compared, because a message such as the unknown variant one goes on
    // with a long list.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.what << ": " << got;
  }
  EXPECT_NE(tree_error(with("systemType", "Inventory")).find("`daily_reward`"), std::string::npos);

  // The text path refuses a repeated key and says where; the tree path has
  // already kept the last value.
  std::string twice = full_system().dump();
  twice.insert(1, R"("name":"First",)");
  const std::string refused = text_error(twice);
  EXPECT_TRUE(refused.starts_with("duplicate field `name` at line 1 column ")) << refused;
  EXPECT_EQ(text_error(full_system().dump()), "read");
}

TEST(LibraryRecords, WrittenRecordReadsBackEqualAndDropsUnknownKeys) {
  auto j = full_system();
  j["extra"] = 1;
  auto read = codec::read_value<ReusableSystem>(nlohmann::json::parse(j.dump()));
  ASSERT_TRUE(read) << read.error().message;
  // The optional fields were absent from the object and read as empty.
  EXPECT_FALSE(read->source_project_id);
  EXPECT_FALSE(read->last_used_at);
  const std::string written = codec::write_json(*read);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  // On writing, an empty optional is spelled out as null instead of being left out, so the output
  // has the key even though the input did not.
  EXPECT_NE(written.find(R"("sourceProjectId":null)"), std::string::npos);
  // Reading the written text must give an equal record, so nothing but the unknown key is lost on
  // the way.
  EXPECT_EQ(*codec::read_json<ReusableSystem>(written), *read);
}

TEST(LibraryRecords, InputTakesDefaultsInBothForms) {
  struct Case {
    const char* value;
    std::string expected;
  };
  // The name alone is enough in both forms, and an array may end early with defaults for the rest.
  // A default applies only to something absent: an explicit null recipe is refused. An empty array
  // lacks the name, and a fourteenth element is one too many. Inside a validation item nothing is
  // filled in, so a missing `critical` is an error.
  const Case cases[] = {
      {R"(["Sprint"])", "read"},
      {R"({"name":"Sprint","recipe":null})", "invalid type: null, expected struct SystemRecipe"},
      {R"([])", "invalid length 0, expected struct ReusableSystemInput with 13 elements"},
      {R"(["a","",  "other",null,null,[],[],[],[],[],[],{"responsibilities":[],"authority":"","required":[],
          "optional":[],"integrationPoints":[],"configuration":[],"knownLimitations":[],"performanceNotes":[],
          "uiRequirements":[],"supportedTargets":[]},[[]],1])",
       "invalid length 14, expected fewer elements in array"},
      {R"({"description":"x"})", "missing field `name`"},
      {R"({"name":"x","validation":{"items":[{"title":"a","expected":"b"}]}})", "missing field `critical`"},
  };
  for (const auto& c : cases) {
    auto r = codec::read_value<library::ReusableSystemInput>(nlohmann::json::parse(c.value));
    const std::string got = r ? std::string("read") : r.error().message;
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.value << ": " << got;
  }
  // Checks the defaults themselves, since the table above only shows that the short array is
  // accepted.
  auto one = codec::read_value<library::ReusableSystemInput>(nlohmann::json::parse(R"(["Sprint"])"));
  EXPECT_EQ(one->system_type, library::SystemType::Other);
  EXPECT_TRUE(one->validation.items.empty());
}

}  // namespace
}  // namespace zelvador
