// The asset bank's records as stored text: which texts read, what they read
// as, and how they are written back.
#include <gtest/gtest.h>

#include "assetbank/assetbank.hpp"
#include "support/record_reading.hpp"

namespace zelvador {
namespace {

using assetbank::AssetRecord;
using assetbank::BankVersion;

// The 16 required keys of an asset, with `extra` spliced in before the end.
std::string asset_text(const std::string& extra = "", const std::string& license = R"({"thirdParty":false})") {
  return R"({"id":"a1","name":"Crate","assetType":"three_d_model","sourceType":"quorvane_generated",)"
         R"("description":"","tags":[],"createdAt":"t0","updatedAt":"t1","usageCount":0,"favorite":false,)"
         R"("archived":false,"visibility":"private_local","metadata":null,"engineTargets":[],"status":"draft")" +
         (license.empty() ? std::string() : ",\"license\":" + license) + extra + "}";
}

// The asset's text with the first `from` replaced by `to`.
std::string asset_with(const std::string& from, const std::string& to) {
  // `from` must occur in the text. If it does not, `find` gives `npos` and `replace` throws, so a
  // mistyped case fails loudly and does not test the unchanged text.
  std::string text = asset_text();
  return text.replace(text.find(from), from.size(), to);
}

// The nullable keys are left out, so the cases can add `sourceVersion` through `extra` without
// making it a duplicate.
std::string version_text(const std::string& extra) {
  return R"({"id":"v1","assetId":"a1","version":1,"status":"draft","createdAt":"t0","files":[],"metadata":null)" +
         extra + "}";
}

TEST(AssetBankRecords, ReadingRefusesWhatTheRecordsDoNotAllow) {
  struct Case {
    std::string text;
    std::string want;
  };
  // An unknown key such as "shade" is skipped, but a known key given twice is refused. `metadata`
  // may be null yet must be present. `usageCount` takes whole numbers up to 4294967295, the
  // largest 32-bit value, and one more is refused, as are a negative, a fraction and null.
  const Case cases[] = {
      {asset_text(), test::kOk},
      {asset_with(R"("usageCount":0)", R"("usageCount":4294967295)"), test::kOk},
      {asset_text(R"(,"shade":"blue")"), test::kOk},
      {asset_text("", ""), "missing field `license`"},
      {asset_text("", "null"), "invalid type: null, expected struct LicenseInfo"},
      {asset_text("", "{}"), "missing field `thirdParty`"},
      {asset_text("", R"({"thirdParty":null})"), "invalid type: null, expected a boolean"},
      {asset_with(R"("metadata":null,)", ""), "missing field `metadata`"},
      {asset_with("three_d_model", "model"),
       "unknown variant `model`, expected one of `three_d_model`, `rig`, `animation`, `material`, `texture`, "
       "`image`, `icon`, `ui_component`, `ui_kit`, `sound`, `music`, `template`, `game_system`, `other`"},
      {asset_text(R"(,"id":"a2")"), "duplicate field `id`"},
      {asset_with(R"("usageCount":0)", R"("usageCount":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {asset_with(R"("usageCount":0)", R"("usageCount":-1)"), "invalid value: integer `-1`, expected u32"},
      {asset_with(R"("usageCount":0)", R"("usageCount":2.5)"), "invalid type: floating point `2.5`, expected u32"},
      {asset_with(R"("usageCount":0)", R"("usageCount":null)"), "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::read_text<AssetRecord>(c.text), c.want) << c.text;

  // A record may also be written as an array with its fields by position. This one stops just
  // before the last field, the license.
  const std::string array23 =
      R"(["a1","Crate","rig",null,null,"project","",[],"t0","t1",null,0,false,true,"team",null,null,null,null,[],)"
      R"("archived",null,null])";
  EXPECT_EQ(test::read_text<AssetRecord>(array23), "invalid length 23, expected struct AssetRecord with 24 elements");
  // The closing bracket is cut off and a license appended as element 24, which completes the same
  // array. This shows that only the length was wrong before.
  EXPECT_EQ(test::read_text<AssetRecord>(array23.substr(0, array23.size() - 1) + R"(,{"thirdParty":true}])"),
            test::kOk);
  EXPECT_EQ(test::read_text<assetbank::LicenseInfo>("[null,null,null,null]"),
            "invalid length 4, expected struct LicenseInfo with 5 elements");
  EXPECT_EQ(test::read_text<BankVersion>(R"(["v1","a1",1,"draft","t0",null,null,null,[],null])"),
            "invalid length 10, expected struct BankVersion with 11 elements");
}

TEST(AssetBankRecords, WritingGivesEveryKeyInOrderAndSortsMetadata) {
  // The unknown key is read without error but not kept, so it is missing from the text written
  // back. Optional fields the input lacked are written as null, not left out.
  auto read = codec::read_json<AssetRecord>(asset_text(R"(,"shade":"blue")"));
  ASSERT_TRUE(read);
  EXPECT_EQ(codec::write_json(*read),
            R"({"id":"a1","name":"Crate","assetType":"three_d_model","projectId":null,"sourceProjectId":null,)"
            R"("sourceType":"quorvane_generated","description":"","tags":[],"createdAt":"t0","updatedAt":"t1",)"
            R"("lastUsedAt":null,"usageCount":0,"favorite":false,"archived":false,"visibility":"private_local",)"
            R"("currentVersionId":null,"thumbnailPath":null,"previewPath":null,"metadata":null,"engineTargets":[],)"
            R"("status":"draft","baseAssetId":null,"baseVersionId":null,"license":{"licenseType":null,)"
            R"("licenseNotes":null,"creator":null,"sourceReference":null,"thirdParty":false}})");

  // Free metadata keeps its value, an object's keys come back sorted.
  for (const std::string& metadata : {std::string(R"({"zeta":1,"alpha":[1,"x"]})"), std::string("[3,{}]"),
                                      std::string(R"("text")"), std::string("7")}) {
    auto a = codec::read_json<AssetRecord>(asset_with(R"("metadata":null)", "\"metadata\":" + metadata));
    ASSERT_TRUE(a) << metadata;
    const std::string written = codec::write_json(*a);
    // The 11 is the length of `"metadata":` with its quotes and colon, so `at` is where the value
    // starts. The value ends before `engineTargets`, the next key in the fixed order.
    const auto at = written.find("\"metadata\":") + 11;
    EXPECT_EQ(written.substr(at, written.find(",\"engineTargets\"") - at),
              metadata == R"({"zeta":1,"alpha":[1,"x"]})" ? R"({"alpha":[1,"x"],"zeta":1})" : metadata);
  }

  // An absent, a null and a given source version.
  struct Case {
    std::string extra;
    std::optional<std::uint32_t> source_version;
  };
  // An absent key and a null one both read as no value and are both written as null, so the
  // difference between them is lost after one round trip.
  for (const Case& c : {Case{"", std::nullopt}, Case{R"(,"sourceVersion":null)", std::nullopt},
                        Case{R"(,"sourceVersion":3)", 3u}}) {
    auto v = codec::read_json<BankVersion>(version_text(c.extra));
    ASSERT_TRUE(v) << c.extra;
    EXPECT_EQ(v->source_version, c.source_version);
    const std::string written = codec::write_json(*v);
    // The comma in the searched text makes the match exact: a value such as 30 would not pass for
    // 3.
    EXPECT_NE(written.find(c.source_version ? R"("sourceVersion":3,)" : R"("sourceVersion":null,)"),
              std::string::npos)
        << written;
  }
}

}  // namespace
}  // namespace zelvador
