// The bank's operations on assets already banked: the path rule, versions,
// edits, flags, promotion, deletion and the storage report.
#include <filesystem>
#include <thread>

#include "assetbank/bank_fixture.hpp"
#include "compiler.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using assetbank::AssetStatus;
using assetbank::BankVersion;
using test::expect_error;

// The struct adds no members. It gives these tests a suite name of their own, while helpers such
// as `put`, `stored`, `bank` and `raw` come from the base fixture.
struct BankOperations : test::BankTest {};

// The store leaves out, for a search text, only records a full reading
// would not keep: every text finds what the filter finds over all records.
TEST_F(BankOperations, SearchFindsWhatTheFilterFindsOverTheWholeBank) {
  // The position in this table matters: the loop below numbers the records from 1 and gives the
  // 2nd, 6th and 7th extra properties. Some literals are split, as in "\xa9" "e", because a hex
  // escape takes every hex digit after it and would swallow the letter e.
  const std::pair<const char*, assetbank::AssetType> named[] = {
      {"Sword of Fire", assetbank::AssetType::ThreeDModel}, {"big SWORD", assetbank::AssetType::ThreeDModel},
      {"\xc3\x89p\xc3\xa9" "e", assetbank::AssetType::ThreeDModel},  // Épée
      {"\xe2\x84\xaa" "ey", assetbank::AssetType::Icon},             // Kelvin sign, lower-cased to "key"
      {"Say \"hi\" sign", assetbank::AssetType::UiComponent},     {"Lamp", assetbank::AssetType::Sound},
      {"\xc4\xb0nk_pot 100%", assetbank::AssetType::Other},  // dotted capital I
      {"Ink pot", assetbank::AssetType::Other},
      {"Old Crate", assetbank::AssetType::Material},
      {"Big red old wooden \xe2\x84\xaa" "ite", assetbank::AssetType::ThreeDModel},  // "kite" by its Kelvin sign
  };
  int n = 0;
  for (const auto& [name, type] : named) {
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
    auto a = asset("a" + std::to_string(++n), name);
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
    a.asset_type = type;
    // Record 6, the Lamp, is the only one with a tag and with metadata, so the texts "glow" and
    // "neon" can reach it only through those fields. Record 7 alone has a description, which
    // "box," and "50%" look for.
    a.tags = n == 6 ? std::vector<std::string>{"Glow"} : std::vector<std::string>{};
    a.description = n == 7 ? "A wooden box, 50% off" : "";
    // Only "big SWORD" is archived, so the sword texts have a different set of candidates in the
    // two passes of the loop over `archived`.
    a.archived = n == 2;
    a.metadata = n == 6 ? nlohmann::json{{"style", "Neon"}} : nlohmann::json(nullptr);
    put(a);
    later();
  }
  // The texts include quotes, "%" and "_", which have a meaning of their own in SQL patterns or
  // query syntax and must be matched here as plain characters. Upper case, outer spaces and a
  // decomposed dotted i test that the store folds text no more strictly than the filter does.
  const char* texts[] = {"sword",  "fire sword", "SWORD", "\xc3\xa9p\xc3\xa9" "e", "key", "\"hi\"", "3d",   "ui comp",
                         "sound",  "glow",       "neon",  "50%",            "box,", "model", "zzz",   "  lamp  ",
                         "i\xcc\x87nk", "ink", "_pot", "0%", "!",
                         // more words than the store narrows by, the one only a Kelvin sign holds first or last
                         "kite wooden old red big", "big red old wooden kite", "big red old wooden crate"};
  for (const bool archived : {false, true})
    for (const char* text : texts) {
      assetbank::AssetQuery q;
      q.text = text;
      q.include_archived = archived;
      const auto all = assetbank::list_assets(*store, archived);
      ASSERT_TRUE(all);
      // The expected hits come from the in-memory filter run over every record the store lists
      // with the same archived setting. No result is written out by hand, so a new text or record
      // needs no expected value.
      const auto want = assetbank::asset_bank_filter(*all, q);
      const auto got = bank.asset_bank_search(q);
      ASSERT_TRUE(got);
      // Reducing the hits to id and score keeps a failure message short. The vectors compare
      // element by element, so the order of the hits counts too; the full records are compared
      // right after.
      const auto ids = [](const std::vector<assetbank::AssetSearchHit>& hits) {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        for (const auto& h : hits) out.emplace_back(h.asset.id, h.score);
        return out;
      };
      EXPECT_EQ(ids(*got), ids(want)) << text << (archived ? " with archived" : "");
      EXPECT_TRUE(*got == want) << text << ": the hits differ in their records or matched parts";
      // Comparing two searches would also pass if both found nothing. These texts are known to
      // match one record each, "key" the Icon and the "kite" texts the long name, so an empty
      // result on both sides fails here.
      if (std::string_view(text) == "key" || std::string_view(text).find("kite") != std::string_view::npos) {
        EXPECT_EQ(ids(*got).size(), 1u) << text;
      }
    }
}

TEST_F(BankOperations, PathRuleKeepsReadsInsideTheResolvedBankFolder) {
  const fs::path root = bank.asset_bank_dir();
  EXPECT_EQ(root, fs::path(util::display_path(dir.path())) / "asset-bank");
  fs::create_directories(root / "a1" / "v1");
  dir.write("asset-bank/a1/v1/model.glb", "glb");
  dir.write("secret.txt", "the user's own file");
  // This sibling folder shares the leading text "asset-bank" with the bank, so a rule that
  // compared bare string prefixes would let its files in.
  fs::create_directories(dir.path() / "asset-bank-old");
  fs::create_symlink(dir.path() / "secret.txt", root / "a1" / "v1" / "preview.png");
  // This link points at the folder that holds the bank, so a path can begin inside the bank and
  // still end at secret.txt.
  fs::create_directory_symlink(dir.path(), root / "a1" / "everything");
  fs::create_symlink(root / "a1" / "v1" / "model.glb", root / "a1" / "alias.glb");
  struct Case {
    std::string path;
    bool inside;
  };
  // A path need not exist to be inside, as v9 shows, but it must be absolute. Two dots anywhere
  // refuse it, even in "v1/../v1", which leads back inside, and in the plain file name
  // "rock..glb". Links are judged by where they end: alias.glb stays in the bank and passes,
  // preview.png leaves it and does not.
  const Case cases[] = {
      {(root / "a1/v1/model.glb").string(), true},
      {(root / "a1/v9/not-yet.glb").string(), true},
      {(root / "a1").string(), true},
      {(root / "a1/alias.glb").string(), true},  // a link that stays inside
      {(root / "a1/v1/../v1/model.glb").string(), false},
      {(root / "a1/v1/rock..glb").string(), false},
      {"asset-bank/a1/v1/model.glb", false},
      {(dir.path() / "asset-bank-old/x.glb").string(), false},
      {(dir.path() / "secret.txt").string(), false},
      {(root / "a1/v1/preview.png").string(), false},     // a link to the user's file
      {(root / "a1/everything/secret.txt").string(), false},  // through a linked folder
  };
  for (const auto& c : cases) EXPECT_EQ(bank.is_in_asset_bank(c.path), c.inside) << c.path;
}

TEST_F(BankOperations, AddVersionRefusesAnApprovedNumberAndTheAssetFollowsTheVersion) {
  put(asset("a1"));
  // The numbers leave gaps on purpose for the calls below: 2 is taken by a draft, 4 is approved,
  // and 5 and 6 are free.
  put_version("a1", 2, AssetStatus::Draft);
  put_version("a1", 4, AssetStatus::Approved);
  later();
  BankVersion v;
  // A blank id asks the bank to make one, which is checked below by its length of 36, that of a
  // UUID in text form. The wrong `asset_id` must give way to the id passed as the argument.
  v.id = "  ";
  v.asset_id = "someone-else";
  v.version = 5;
  v.status = AssetStatus::Exported;
  v.created_at = "t";
  v.preview_path = "/bank/p.png";
  v.content_hash = "h5";
  auto added = bank.asset_bank_add_version("a1", v);
  ASSERT_TRUE(added) << added.error().message();
  auto versions = *assetbank::list_asset_versions(*store, "a1");
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[2].asset_id, "a1");
  EXPECT_EQ(versions[2].id.size(), 36u);
  // The new version becomes the asset's current one, and its status and preview are copied to the
  // asset. The returned record must equal the stored one, so a caller need not read it again.
  EXPECT_EQ(added->current_version_id, versions[2].id);
  EXPECT_EQ(added->status, AssetStatus::Exported);
  EXPECT_EQ(added->preview_path, "/bank/p.png");
  EXPECT_EQ(added->updated_at, "2025-06-01T08:30:16.250Z");
  EXPECT_EQ(stored("a1"), *added);
  EXPECT_EQ(raw.column("SELECT content_hash FROM assets")[0], "h5");

  // Without a preview the asset's stays; without a hash the stored one stays.
  v.id = "v6";
  v.version = 6;
  v.preview_path.reset();
  v.content_hash.reset();
  ASSERT_TRUE(bank.asset_bank_add_version("a1", v));
  EXPECT_EQ(stored("a1").preview_path, "/bank/p.png");
  EXPECT_EQ(raw.column("SELECT content_hash FROM assets")[0], "h5");

  // The id is new, so the refusal can only come from the version number. The approved number is
  // found before anything reaches the store, hence Conflict and not Db.
  v.id = "v4b";
  v.version = 4;
  expect_error(bank.asset_bank_add_version("a1", v), ErrorKind::Conflict,
               "version 4 is already approved; add a new version instead");
  v.version = 2;  // a draft's number passes the rule; the store's uniqueness decides
  expect_error(bank.asset_bank_add_version("a1", v), ErrorKind::Db);
  expect_error(bank.asset_bank_add_version("nope", v), ErrorKind::NotFound, "not found: asset nope");
}

TEST_F(BankOperations, UpdateTrimsCutsAndStoresNothingOnRefusal) {
  auto a = asset("a1");
  a.tags = {"old"};
  a.description = "kept";
  put(a);
  later();
  // A missing argument leaves its field alone, so the name and description stay. The tags are
  // trimmed, lower-cased, stripped of empties and freed of duplicates: " Tree", "TREE " and ""
  // become the single tag "tree".
  auto tagged = bank.asset_bank_update("a1", std::nullopt, std::nullopt, std::vector<std::string>{" Tree", "TREE ", ""});
  ASSERT_TRUE(tagged);
  auto want = a;
  want.tags = {"tree"};
  want.updated_at = "2025-06-01T08:30:16.250Z";
  EXPECT_EQ(*tagged, want);

  // The clock moves first so that a write made by the refused call would show in the update time.
  // The new description is valid, yet it must not be stored when the name beside it is blank.
  later();
  expect_error(bank.asset_bank_update("a1", std::string(" \t "), std::string("new words"), std::nullopt),
               ErrorKind::Invalid, "an asset needs a name");
  EXPECT_EQ(stored("a1"), want);

  // Each text is one character over its limit of 80 or 600. The ellipsis is added after the cut
  // and does not count towards the limit. Outer spaces go before the cut; otherwise the two
  // leading ones would use up places and leave fewer than 80 letters.
  const std::string long_name(81, 'n'), long_text(601, 'd');
  auto cut = bank.asset_bank_update("a1", "  " + long_name + " ", long_text, std::nullopt);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->name, std::string(80, 'n') + "…");
  EXPECT_EQ(cut->description, std::string(600, 'd') + "…");
  EXPECT_EQ(cut->tags, want.tags);
  expect_error(bank.asset_bank_update("nope", std::nullopt, std::nullopt, std::nullopt), ErrorKind::NotFound,
               "not found: asset nope");
}

TEST_F(BankOperations, PromoteKeepsTheOriginAndWritesNothingTheSecondTime) {
  auto a = asset("a1");
  a.project_id = "p1";
  put(a);
  // This asset already names p1 as its origin while it belongs to p2. Promotion must keep p1 and
  // not overwrite it with the project the asset is leaving.
  auto b = asset("b1");
  b.project_id = "p2";
  b.source_project_id = "p1";
  put(b);
  later();
  auto promoted = bank.asset_bank_promote("a1");
  ASSERT_TRUE(promoted);
  EXPECT_FALSE(promoted->project_id);
  EXPECT_EQ(promoted->source_project_id, "p1");
  EXPECT_EQ(promoted->updated_at, "2025-06-01T08:30:16.250Z");
  // The raw text of the row is kept so that the second promotion can be shown to change nothing,
  // not even the update time, although the clock has moved on.
  const std::string row = raw.column("SELECT data FROM assets WHERE id = 'a1'")[0];
  later();
  EXPECT_EQ(*bank.asset_bank_promote("a1"), *promoted);
  EXPECT_EQ(raw.column("SELECT data FROM assets WHERE id = 'a1'")[0], row);
  EXPECT_EQ(bank.asset_bank_promote("b1")->source_project_id, "p1");
  EXPECT_EQ(raw.number("SELECT count(*) FROM assets WHERE project_id IS NOT NULL"), 0);
}

TEST_F(BankOperations, FlagsAlwaysMoveTheUpdateTimeAndLeaveTheStatus) {
  put(asset("a1"));
  struct Case {
    bool archive;
    bool value;
  };
  // The second case sets a value the asset already has, and the update time must still move. This
  // differs from promotion, where a repeated call writes nothing.
  for (const Case c : {Case{true, true}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    later();
    auto a = c.archive ? bank.asset_bank_set_archived("a1", c.value) : bank.asset_bank_set_favorite("a1", c.value);
    ASSERT_TRUE(a);
    EXPECT_EQ(c.archive ? a->archived : a->favorite, c.value);
    EXPECT_EQ(a->status, AssetStatus::Ready);
    EXPECT_EQ(a->updated_at, util::format_rfc3339(clock.now()));
    EXPECT_EQ(stored("a1"), *a);
  }
  // In SQL `||` joins text, so "11" means both flag columns are set. It also shows that the
  // favourite calls did not undo the earlier archiving.
  EXPECT_EQ(raw.column("SELECT archived || favorite FROM assets")[0], "11");
  expect_error(bank.asset_bank_set_favorite("nope", true), ErrorKind::NotFound, "not found: asset nope");
}

TEST_F(BankOperations, SearchLeavesArchivedAssetsOutUnlessAsked) {
  put(asset("a1", "Rock"));
  auto gone = asset("a2", "Rock");
  gone.archived = true;
  put(gone);
  assetbank::AssetQuery q;
  q.include_archived = false;
  auto hits = bank.asset_bank_search(q);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].asset.id, "a1");
  q.include_archived = true;
  EXPECT_EQ(bank.asset_bank_search(q)->size(), 2u);
}

TEST_F(BankOperations, DeleteImpactCountsProjectsAndDeleteKeepsTheirUsage) {
  put(asset("a1", "Rock"));
  struct Case {
    std::vector<std::string> projects;
    std::string message;
  };
  // The cases run in order on one asset and their usage rows add up. The third records p1 again,
  // which updates the existing row, so the count is 2 and not 3.
  const Case cases[] = {
      {{}, "“Rock” is not used by any project."},
      {{"p1"}, "“Rock” is used by 1 project. Their copies are kept; only the library entry is removed."},
      {{"p1", "p2"}, "“Rock” is used by 2 projects. Their copies are kept; only the library entry is removed."},
  };
  for (const auto& c : cases) {
    for (const auto& p : c.projects)
      ASSERT_TRUE(assetbank::upsert_asset_usage(*store, {"a1", p, 1, "t", std::nullopt}));
    auto impact = bank.asset_bank_delete_impact("a1");
    ASSERT_TRUE(impact);
    EXPECT_EQ(impact->message, c.message);
    EXPECT_EQ(impact->safe, c.projects.empty());
    EXPECT_EQ(impact->used_by.size(), c.projects.size());
  }
  put_version("a1", 1);
  dir.write("asset-bank/a1/v1/model.glb", "glb");
  auto deleted = bank.asset_bank_delete("a1");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->asset_name, "Rock");
  // The result describes the asset as it was before deletion. `safe` is false because two projects
  // use it, but it only informs the caller and does not stop the deletion.
  EXPECT_FALSE(deleted->safe);
  EXPECT_FALSE(*assetbank::get_asset(*store, "a1"));
  EXPECT_EQ(raw.number("SELECT count(*) FROM asset_versions"), 0);
  EXPECT_FALSE(fs::exists(bank.asset_bank_dir() / "a1"));
  // Usage rows outlive the asset, unlike its versions and its folder. They do not make the asset
  // count as existing, so a second delete still reports it as not found.
  EXPECT_EQ(assetbank::list_asset_usage(*store, "a1")->size(), 2u);
  expect_error(bank.asset_bank_delete("a1"), ErrorKind::NotFound, "not found: asset a1");
}

TEST_F(BankOperations, DeleteRemovesOnlyTheBanksOwnFolderOfAPlainId) {
  const fs::path bank_dir = bank.asset_bank_dir();
  dir.write("outside/keep.txt", "kept");
  struct Case {
    std::string id;
    bool link;  // the id's folder is a link to `outside`
    bool folder_goes;
  };
  // An id of letters, digits, "_" and "-" has its folder removed. The dot in "rock.v2" is enough
  // to keep the folder, and a link in the folder's place is left as it is. The record goes in all
  // three cases.
  const Case cases[] = {
      {"Rock_2-b", false, true},
      {"rock.v2", false, false},
      {"linked", true, false},
  };
  for (const auto& c : cases) {
    put(asset(c.id));
    if (c.link) fs::create_directory_symlink(dir.path() / "outside", bank_dir / c.id);
    else dir.write("asset-bank/" + c.id + "/v1/model.glb", "glb");
    ASSERT_TRUE(bank.asset_bank_delete(c.id));
    EXPECT_FALSE(*assetbank::get_asset(*store, c.id)) << c.id;
    // `symlink_status` looks at the link itself and not at its target, so this tells whether the
    // link was removed even though the folder behind it still exists.
    EXPECT_EQ(fs::exists(fs::symlink_status(bank_dir / c.id)), !c.folder_goes) << c.id;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "outside/keep.txt"));
}

TEST_F(BankOperations, StorageCountsAssetsVersionsAndImageBytes) {
  EXPECT_EQ(*bank.asset_bank_storage(), assetbank::AssetBankStorage{});
  const fs::path preview = dir.write("p.png", std::string(1000, 'p'));
  const fs::path thumb = dir.write("t.png", std::string(500, 't'));
  auto a = asset("a1");
  a.preview_path = preview.string();
  a.thumbnail_path = thumb.string();
  put(a);
  auto b = asset("b1");
  b.archived = true;
  // A path to a file that does not exist adds no bytes and does not make the report fail. The
  // archived asset and its version are still counted.
  b.preview_path = (dir.path() / "missing.png").string();
  b.thumbnail_path = b.preview_path;
  put(b);
  put_version("a1", 1);
  put_version("b1", 3);
  // Versions are counted as rows, so numbers 1 and 3 give 2. The 1000 preview bytes and 500
  // thumbnail bytes come from the first asset's files alone.
  EXPECT_EQ(*bank.asset_bank_storage(), (assetbank::AssetBankStorage{2, 1, 2, 1000, 500}));
}

// Every read-change-write of an asset holds the bank's lock: a favourite set
// while uses are counted loses neither.
TEST_F(BankOperations, ConcurrentChangesOfOneAssetAllLand) {
  put(asset("a1"));
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        // All three calls rewrite the same asset, so an unlocked read and write in one thread
        // could put back an old usage count over another thread's. A failed assertion here leaves
        // only this thread's lambda.
        ASSERT_TRUE(bank.asset_bank_use_in_project("a1", t % 2 ? "p1" : "p2", std::nullopt, false));
        ASSERT_TRUE(bank.asset_bank_set_favorite("a1", true));
        ASSERT_TRUE(bank.asset_bank_update("a1", std::nullopt, std::nullopt, std::vector<std::string>{"t"}));
      }
    });
  // Destroying a `std::jthread` joins it, so all the work is finished before the asset is read.
  // Four threads of 25 rounds give 100 uses, and repeated uses by the same project each count.
  threads.clear();
  const auto a = stored("a1");
  EXPECT_EQ(a.usage_count, 100u);
  EXPECT_TRUE(a.favorite);
}

}  // namespace
}  // namespace zelvador
