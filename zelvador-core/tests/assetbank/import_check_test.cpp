// The import check of a chosen file and the duplicate lookup, pure and
// through the bank over real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "assetbank/assetbank.hpp"
#include "bank_fixture.hpp"
#include "util.hpp"

namespace zelvador::test {
namespace {

namespace ab = assetbank;
namespace fs = std::filesystem;

constexpr std::uint64_t kMb = 1024 * 1024;

std::string problems(const ab::ImportCheck& c) {
  std::string out;
  for (const auto& p : c.problems) out += (out.empty() ? "" : " | ") + p;
  return out;
}

TEST(AssetImportCheck, NamesTypesLimitsAndProblems) {
  struct Case {
    const char* path;
    std::uint64_t size;
    const char* file_name;
    const char* extension;
    std::optional<ab::AssetType> type;
    ab::EngineTarget target;
    const char* problems;
  } cases[] = {
      {"C:\\Models\\..\\tree.glb", 10, "tree.glb", "glb", ab::AssetType::ThreeDModel, ab::EngineTarget::Roblox, ""},
      {"/home/ana/Models/tree.GLB", 10, "tree.GLB", "glb", ab::AssetType::ThreeDModel, ab::EngineTarget::Roblox, ""},
      {"notes.txt", 0, "notes.txt", "txt", std::nullopt, ab::EngineTarget::Generic,
       "'txt' is not a supported import format | the file is empty"},
      {"docs/README", 5, "README", "readme", std::nullopt, ab::EngineTarget::Generic,
       "'readme' is not a supported import format"},
      {"song.wav", 40 * kMb, "song.wav", "wav", ab::AssetType::Sound, ab::EngineTarget::Generic, ""},
      {"photo.png", 40 * kMb, "photo.png", "png", ab::AssetType::Image, ab::EngineTarget::Generic,
       "file is 40 MB; the limit for Image is 32 MB"},
      {"kit.json", 2 * kMb, "kit.json", "json", ab::AssetType::Template, ab::EngineTarget::Generic, ""},
      {"kit.json", 2 * kMb + 1, "kit.json", "json", ab::AssetType::Template, ab::EngineTarget::Generic,
       "file is 2 MB; the limit for Template is 2 MB"},
      {"big.fbx", 128 * kMb + 1, "big.fbx", "fbx", ab::AssetType::ThreeDModel, ab::EngineTarget::Roblox,
       "file is 128 MB; the limit for 3D model is 128 MB"},
      {"cube.obj", 0, "cube.obj", "obj", ab::AssetType::ThreeDModel, ab::EngineTarget::Roblox, "the file is empty"},
  };
  for (const auto& c : cases) {
    const auto check = ab::check_import_size(c.path, c.size, {});
    EXPECT_EQ(check.file_name, c.file_name) << c.path;
    EXPECT_EQ(check.extension, c.extension) << c.path;
    EXPECT_EQ(check.size_bytes, c.size) << c.path;
    EXPECT_EQ(check.asset_type, c.type) << c.path;
    EXPECT_EQ(check.engine_target, c.target) << c.path;
    EXPECT_EQ(problems(check), c.problems) << c.path;
    EXPECT_EQ(check.safe, check.problems.empty()) << c.path;
    EXPECT_FALSE(check.content_hash) << c.path;
  }
}

TEST(AssetImportCheck, HoldsEmbeddedReferencesToThePathRuleAndHashesOnlySafeFiles) {
  const std::vector<std::string> refs = {"textures/bark.png", "HTTPS://x.example/a.png", "file:///etc/passwd",
                                         "data:text/html,hi", "data:image/png;base64,AA", "../secret.png",
                                         "/etc/shadow", "D:\\maps\\a.png", std::string(70, 'h') + "://.."};
  const auto check = ab::check_import_file("tree.glb", "0123456789", refs);
  EXPECT_EQ(problems(check),
            "unsafe embedded reference 'HTTPS://x.example/a.png' | unsafe embedded reference 'file:///etc/passwd' | "
            "unsafe embedded reference 'data:text/html,hi' | unsafe embedded reference '../secret.png' | "
            "unsafe embedded reference '/etc/shadow' | unsafe embedded reference 'D:\\maps\\a.png' | "
            "unsafe embedded reference '" + std::string(60, 'h') + "…'");
  EXPECT_FALSE(check.safe);
  EXPECT_FALSE(check.content_hash);

  const auto safe = ab::check_import_file("tree.glb", "0123456789", std::vector<std::string>{refs[0], refs[4]});
  EXPECT_TRUE(safe.safe);
  EXPECT_EQ(safe.content_hash, util::sha256_hex("0123456789"));
  EXPECT_EQ(safe.content_hash->size(), 64u);
}

TEST(AssetImportCheck, FindsTheFirstAssetWithTheSameContents) {
  const std::vector<ab::AssetHash> rows = {{"a1", "Crate", "beef"}, {"a2", "Barrel", "cafe"}, {"a3", "Keg", "cafe"}};
  const auto dup = ab::find_asset_by_hash("cafe", rows);
  ASSERT_TRUE(dup);
  EXPECT_EQ(codec::write_json(*dup),
            R"({"existingAssetId":"a2","existingName":"Barrel","message":"“Barrel” already exists with identical )"
            R"(contents.","choices":["use_existing","create_variant","import_anyway"]})");
  EXPECT_FALSE(ab::find_asset_by_hash("CAFE", rows));
}

using BankImport = BankTest;

TEST_F(BankImport, ChecksThePickedFileAndOffersTheBankedDuplicate) {
  const fs::path tree = dir.path() / "picked" / "tree.GLB";
  fs::create_directories(tree.parent_path());
  ASSERT_TRUE(util::write_file_atomic(tree, "0123456789"));
  auto reply = bank.asset_bank_check_import(tree.string());
  ASSERT_TRUE(reply) << reply.error().debug();
  EXPECT_TRUE(reply->first.safe);
  EXPECT_EQ(reply->first.content_hash, util::sha256_hex("0123456789"));
  EXPECT_FALSE(reply->second);

  put(asset("barrel-1", "Barrel"));
  ASSERT_TRUE(ab::upsert_asset(*store, stored("barrel-1"), util::sha256_hex("0123456789")));
  reply = bank.asset_bank_check_import(tree.string());
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->second);
  EXPECT_EQ(reply->second->existing_asset_id, "barrel-1");
}

TEST_F(BankImport, NeverReadsAFileItsSizeRefusesAndNamesWhatCannotBeRead) {
  // A sparse 40 MB image that cannot be opened: sized, reported, never read.
  const fs::path photo = dir.path() / "photo.png";
  { std::ofstream(photo) << ""; }
  fs::resize_file(photo, 40 * kMb);
  fs::permissions(photo, fs::perms::none);
  auto reply = bank.asset_bank_check_import(photo.string());
  ASSERT_TRUE(reply) << reply.error().debug();
  EXPECT_EQ(problems(reply->first), "file is 40 MB; the limit for Image is 32 MB");
  EXPECT_EQ(reply->first.size_bytes, 40 * kMb);
  EXPECT_FALSE(reply->first.content_hash);
  EXPECT_FALSE(reply->second);

  const fs::path missing = dir.path() / "gone.glb";
  const fs::path fifo = dir.path() / "pipe.glb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {missing, dir.path(), fifo}) {
    const auto refused = bank.asset_bank_check_import(p.string());
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
    EXPECT_TRUE(refused.error().message().starts_with("could not read " + p.string() + ": "))
        << refused.error().message();
  }
}

}  // namespace
}  // namespace zelvador::test
