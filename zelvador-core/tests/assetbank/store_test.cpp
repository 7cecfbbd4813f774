#include <gtest/gtest.h>

#include "assetbank/assetbank.hpp"
#include "store/store_fixture.hpp"

namespace zelvador {
namespace {

using assetbank::AssetHash;
using assetbank::AssetRecord;
using assetbank::AssetStatus;
using assetbank::AssetType;
using assetbank::AssetUsage;
using assetbank::BankVersion;

struct AssetTables : test::StoreTest {
  static AssetRecord asset(std::string id, std::string updated, bool archived = false) {
    AssetRecord a;
    a.id = std::move(id);
    a.name = "Crate";
    a.asset_type = AssetType::ThreeDModel;
    a.created_at = "2025-06-01T08:00:00.000Z";
    a.updated_at = std::move(updated);
    a.archived = archived;
    a.status = AssetStatus::Ready;
    a.metadata = {{"polys", 120}};
    return a;
  }
  static BankVersion version(std::string id, std::uint32_t number, std::optional<std::string> hash = {}) {
    BankVersion v;
    v.id = std::move(id);
    v.asset_id = "a1";
    v.version = number;
    v.status = AssetStatus::Draft;
    v.created_at = "2025-06-01T08:00:00.000Z";
    v.content_hash = std::move(hash);
    return v;
  }
  std::string hash_of(const std::string& id) {
    return raw.column("SELECT ifnull(content_hash, 'NULL') FROM assets WHERE id = '" + id + "'").at(0);
  }
};

TEST_F(AssetTables, AssetKeepsItsCreationAndTheLastHashGiven) {
  ASSERT_TRUE(assetbank::upsert_asset(*store, asset("a1", "2025-06-01T09:00:00.000Z"), std::nullopt));
  EXPECT_EQ(hash_of("a1"), "NULL");
  ASSERT_TRUE(assetbank::upsert_asset(*store, asset("a1", "2025-06-01T09:00:00.000Z"), "h1"));
  AssetRecord later = asset("a1", "2025-06-01T10:00:00.000Z");
  later.created_at = "2025-07-01T00:00:00.000Z";
  later.favorite = true;
  later.usage_count = 4294967295u;
  ASSERT_TRUE(assetbank::upsert_asset(*store, later, std::nullopt));
  EXPECT_EQ(hash_of("a1"), "h1");
  EXPECT_EQ(raw.column("SELECT asset_type || '|' || status || '|' || favorite || '|' || usage_count || '|' || "
                       "created_at FROM assets")[0],
            "three_d_model|ready|1|4294967295|2025-06-01T08:00:00.000Z");
  ASSERT_TRUE(assetbank::upsert_asset(*store, later, "h2"));
  EXPECT_EQ(hash_of("a1"), "h2");
  EXPECT_EQ(**assetbank::get_asset(*store, "a1"), later);

  ASSERT_TRUE(assetbank::upsert_asset(*store, asset("a2", "2025-06-01T09:00:00.000Z"), std::nullopt));
  EXPECT_EQ(*assetbank::list_asset_hashes(*store), (std::vector<AssetHash>{{"a1", "Crate", "h2"}}));
}

TEST_F(AssetTables, ListingLeavesOutArchivedAssetsUnlessAsked) {
  ASSERT_TRUE(assetbank::upsert_asset(*store, asset("old", "2025-06-01T09:00:00.000Z"), std::nullopt));
  ASSERT_TRUE(assetbank::upsert_asset(*store, asset("gone", "2025-06-01T11:00:00.000Z", true), std::nullopt));
  ASSERT_TRUE(assetbank::upsert_asset(*store, asset("new", "2025-06-01T10:00:00.000Z"), std::nullopt));
  struct Case {
    bool include_archived;
    std::vector<std::string> ids;
  };
  for (const Case& c : {Case{false, {"new", "old"}}, Case{true, {"gone", "new", "old"}}}) {
    std::vector<std::string> ids;
    auto listed = assetbank::list_assets(*store, c.include_archived);
    for (const auto& a : *listed) ids.push_back(a.id);
    EXPECT_EQ(ids, c.ids) << c.include_archived;
  }
}

TEST_F(AssetTables, VersionKeepsItsFirstNumberAndNumbersAreUniquePerAsset) {
  ASSERT_TRUE(assetbank::upsert_asset(*store, asset("a1", "2025-06-01T09:00:00.000Z"), std::nullopt));
  ASSERT_TRUE(assetbank::upsert_asset_version(*store, version("v1", 1, "h1")));
  ASSERT_TRUE(assetbank::upsert_asset_version(*store, version("v2", 2)));
  ASSERT_TRUE(assetbank::upsert_asset_version(*store, version("v1", 7)));  // keeps number 1, clears the hash
  EXPECT_EQ(raw.column("SELECT version || '|' || ifnull(content_hash, 'NULL') FROM asset_versions WHERE id = 'v1'")[0],
            "1|NULL");
  auto listed = assetbank::list_asset_versions(*store, "a1");
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "v1");
  EXPECT_EQ((*listed)[0].version, 7u);
  EXPECT_TRUE(assetbank::list_asset_versions(*store, "a9")->empty());

  test::expect_error(assetbank::upsert_asset_version(*store, version("v3", 2)), ErrorKind::Db);
  BankVersion orphan = version("v4", 1);
  orphan.asset_id = "a9";
  test::expect_error(assetbank::upsert_asset_version(*store, orphan), ErrorKind::Db);
  EXPECT_EQ(raw.number("SELECT count(*) FROM asset_versions"), 2);
}

TEST_F(AssetTables, UsageIsOneRowPerAssetAndProjectAndOutlivesTheAsset) {
  ASSERT_TRUE(assetbank::upsert_asset(*store, asset("a1", "2025-06-01T09:00:00.000Z"), std::nullopt));
  ASSERT_TRUE(assetbank::upsert_asset_version(*store, version("v1", 1)));
  const AssetUsage first{"a1", "p1", 1, "2025-06-01T09:00:00.000Z", "Assets/Crate"};
  const AssetUsage second{"a1", "p1", 4294967295u, "2025-06-01T11:00:00.000Z", std::nullopt};
  const AssetUsage other{"a1", "p2", 1, "2025-06-01T10:00:00.000Z", std::nullopt};
  const AssetUsage elsewhere{"a2", "p1", 3, "2025-06-01T12:00:00.000Z", std::nullopt};
  for (const auto& u : {first, other, second, elsewhere}) ASSERT_TRUE(assetbank::upsert_asset_usage(*store, u));
  EXPECT_EQ(raw.number("SELECT count(*) FROM asset_usage WHERE asset_id = 'a1'"), 2);
  EXPECT_EQ(*assetbank::list_project_asset_usage(*store, "p1"), (std::vector<AssetUsage>{elsewhere, second}));

  ASSERT_TRUE(assetbank::delete_asset(*store, "a1"));
  ASSERT_TRUE(assetbank::delete_asset(*store, "a1"));
  EXPECT_FALSE(*assetbank::get_asset(*store, "a1"));
  EXPECT_EQ(raw.number("SELECT count(*) FROM asset_versions"), 0);
  auto kept = assetbank::list_asset_usage(*store, "a1");
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_TRUE(assetbank::list_asset_usage(*store, "a9")->empty());
}

// A use whose version is outside 0 to 4294967295 does not read: the
// listings leave it out and answer the other uses.
TEST_F(AssetTables, UsageVersionOutsideU32IsLeftOutOfTheListing) {
  ASSERT_TRUE(assetbank::upsert_asset_usage(*store, {"a1", "p1", 1, "2025-06-01T09:00:00.000Z", std::nullopt}));
  ASSERT_TRUE(assetbank::upsert_asset_usage(*store, {"a1", "p2", 2, "2025-06-01T09:00:00.000Z", std::nullopt}));
  for (const char* bad : {"4294967296", "-1", "'one'"}) {
    raw.exec(std::string("UPDATE asset_usage SET version = ") + bad + " WHERE project_id = 'p1'");
    const auto uses = assetbank::list_asset_usage(*store, "a1");
    ASSERT_TRUE(uses) << uses.error().debug();
    ASSERT_EQ(uses->size(), 1u) << bad;
    EXPECT_EQ(uses->front().project_id, "p2");
    EXPECT_TRUE(assetbank::list_project_asset_usage(*store, "p1")->empty()) << bad;
  }
}

}  // namespace
}  // namespace zelvador
