// Asset bank search: the text score and its matched parts, the filters and
// the sort orders with their ties.
#include <gtest/gtest.h>

#include "assetbank/assetbank.hpp"

namespace zelvador {
namespace {

namespace ab = assetbank;

// The id doubles as the day of the month, so it must be a single digit from 1 to 9, and a higher
// id means a newer record.
ab::AssetRecord asset(std::string id, std::string name, std::vector<std::string> tags = {},
                      ab::AssetType type = ab::AssetType::Other) {
  ab::AssetRecord a;
  a.id = id;
  a.name = std::move(name);
  a.tags = std::move(tags);
  a.asset_type = type;
  a.created_at = "2025-06-0" + id + "T00:00:00.000Z";
  a.updated_at = a.created_at;
  return a;
}

// Each hit becomes "id:score,part " in result order, so one string comparison checks order, score
// and matched parts. No hits give an empty string.
std::string run(const std::vector<ab::AssetRecord>& assets, const ab::AssetQuery& q) {
  std::string out;
  for (const auto& h : ab::asset_bank_filter(assets, q)) {
    out += h.asset.id + ":" + std::to_string(h.score);
    for (const auto& m : h.matched) out += "," + m;
    out += " ";
  }
  return out;
}

ab::AssetQuery text(std::string t) {
  ab::AssetQuery q;
  q.text = std::move(t);
  return q;
}

TEST(AssetBankFilter, TextScore) {
  // Letter case is ignored. The whole name scores 100, its start 70 and text further inside it 50,
  // while words found in another order score 40. A whole tag scores 30, part of one 15, and the
  // asset type 8.
  struct Case {
    ab::AssetRecord a;
    const char* text;
    const char* expected;
  } cases[] = {
      {asset("1", "sword"), "Sword", "1:100,name "},
      {asset("1", "Sword of Fire"), "Sword", "1:70,name "},
      {asset("1", "Big sword"), "Sword", "1:50,name "},
      {asset("1", "Sword of Fire"), "fire sword", "1:40,name "},
      {asset("1", "Oak", {"tree"}), "tree", "1:30,tag "},
      {asset("1", "Oak", {"trees"}), "tree", "1:15,tag "},
      {asset("1", "Rock", {}, ab::AssetType::ThreeDModel), "3d", "1:8,type "},
      {asset("1", "Rock"), "sword", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(run({c.a}, text(c.text)), c.expected) << c.a.name << " / " << c.text;
}

TEST(AssetBankFilter, FiltersAndOrder) {
  auto archived = asset("1", "Old sword");
  archived.archived = true;
  auto owned = asset("2", "Their sword");
  owned.project_id = "other";
  auto mine = asset("3", "My sword");
  mine.project_id = "p1";
  auto bank = asset("4", "Bank sword", {"forest"});
  bank.favorite = true;
  const std::vector<ab::AssetRecord> all = {archived, owned, mine, bank};

  ab::AssetQuery q;  // no text: every record that passes, newest first
  q.project_id = "p1";
  EXPECT_EQ(run(all, q), "4:0 3:0 ");
  q.scope = ab::AssetScope::Project;
  EXPECT_EQ(run(all, q), "3:0 ");
  // With project scope but no project id, the unowned bank record is what remains.
  q.project_id.reset();
  EXPECT_EQ(run(all, q), "4:0 ");
  // Blank text counts as no text, so scores are 0. The new query also drops the scope set above.
  q = text("   ");
  q.include_archived = true;
  q.sort = ab::AssetSort::Oldest;
  EXPECT_EQ(run(all, q), "1:0 4:0 ");
  q = text("sword");
  q.tags = {"  Forest "};
  EXPECT_EQ(run(all, q), "4:50,name ");
  q = text("sword");
  q.limit = 0;
  EXPECT_EQ(run(all, q), "");
  q = text("sword");
  q.sort = ab::AssetSort::Alphabetical;
  EXPECT_EQ(run(all, q), "4:50,name ");
  // Both names start with "sword" and tie at 70, so the sort decides: the used record leads
  // although the other is newer.
  auto used = asset("5", "sword two");
  used.last_used_at = "2025-07-01T00:00:00.000Z";
  auto never = asset("6", "sword one");
  q.sort = ab::AssetSort::RecentlyUsed;
  EXPECT_EQ(run({never, used}, q), "5:70,name 6:70,name ");
  q.favorite = false;  // false does not filter
  // The score ranks before the sort: 70 beats the favourite's 50.
  q.sort = ab::AssetSort::Favorites;
  EXPECT_EQ(run({never, bank}, q), "6:70,name 4:50,name ");
}

}  // namespace
}  // namespace zelvador
