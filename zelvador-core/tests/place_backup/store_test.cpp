// The place backup store on a temporary folder: the name rule, what a write
// leaves behind, the prune, the list's order and what it leaves out, the
// read's length check, and the base64 decoder.
#include <gtest/gtest.h>

#include <fstream>

#include "place_backup/place_backup.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::place_backup {
namespace {

namespace fs = std::filesystem;

std::string message_of(const CoreError& e) { return e.message(); }

struct Store : ::testing::Test {
  test::TempDir tmp;
  fs::path base = tmp.path() / "place-backups";
  util::ClockFn previous;
  std::chrono::system_clock::time_point at = std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) +
                                             std::chrono::hours(5) + std::chrono::nanoseconds(123456789);
  Store() {
    previous = util::set_clock([this] { return at; });
  }
  ~Store() override { util::set_clock(previous); }

  PlaceBackup write_ok(std::vector<BackupRoot> roots, std::string_view data, std::string_view reason = "by you") {
    auto r = write(base, "p-1", "Obby", 42, std::move(roots), data, reason);
    EXPECT_TRUE(r) << r.error().debug();
    return r ? *r : PlaceBackup{};
  }
  static void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

TEST_F(Store, TheNameRuleGuardsProjectIds) {
  for (const std::string& bad : std::vector<std::string>{"", std::string(81, 'a'), "a b", "a.b", "a/b", "a\\b",
                                                         "caf\xc3\xa9", ".."})
    EXPECT_EQ(message_of(dir(base, bad).error()), "Unknown project.") << bad;
  const std::string longest = std::string(40, 'a') + std::string(20, '-') + std::string(10, '_') + "0123456789";
  ASSERT_EQ(longest.size(), 80u);
  EXPECT_EQ(*dir(base, longest), base / longest);
  EXPECT_FALSE(fs::exists(base));
}

TEST_F(Store, AWriteStoresRootFilesAndAPrettyRecordInOneRename) {
  const PlaceBackup b = write_ok({{"Workspace", 3, 2}, {"Terrain", 2, 1}}, "abcde");
  EXPECT_EQ(b.id.size(), 22u);
  EXPECT_EQ(b.id.substr(0, 16), "20260304-050000-");
  EXPECT_EQ(b.created_at, "2026-03-04T05:00:00.123456789Z");
  const fs::path folder = base / "p-1" / b.id;
  EXPECT_EQ(*util::read_file(folder / "Workspace.rbxm"), "abc");
  EXPECT_EQ(*util::read_file(folder / "Terrain.rbxm"), "de");
  EXPECT_EQ(*util::read_file(folder / "backup.json"),
            "{\n  \"id\": \"" + b.id +
                "\",\n  \"projectId\": \"p-1\",\n  \"createdAt\": \"2026-03-04T05:00:00.123456789Z\",\n"
                "  \"place\": \"Obby\",\n  \"placeId\": 42,\n  \"size\": 5,\n  \"roots\": [\n    {\n"
                "      \"name\": \"Workspace\",\n      \"size\": 3,\n      \"count\": 2\n    },\n    {\n"
                "      \"name\": \"Terrain\",\n      \"size\": 2,\n      \"count\": 1\n    }\n  ],\n"
                "  \"reason\": \"by you\",\n  \"digests\": \"backup.sha256\"\n}");
  EXPECT_EQ(*util::read_file(folder / "backup.sha256"),
            util::sha256_hex("abc") + "  Workspace.rbxm\n" + util::sha256_hex("de") + "  Terrain.rbxm\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "p-1"), fs::directory_iterator()), 1);

  const PlaceBackup empty = write_ok({}, "");
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "p-1" / empty.id), fs::directory_iterator()), 2);
  EXPECT_EQ(*util::read_file(base / "p-1" / empty.id / "backup.sha256"), "");
}

TEST_F(Store, AWriteRefusesBeforeWritingAnything) {
  struct Case {
    std::vector<BackupRoot> roots;
    std::string data;
    std::string message;
  } cases[] = {
      {{{"Workspace", 10}, {"Lighting", 20}}, std::string(25, 'x'), "The backup is incomplete (25 of 30 bytes)."},
      // A sum that wraps round to the data length is still incomplete.
      {{{"Workspace", ~std::uint64_t(0)}, {"Lighting", 4}}, "abc",
       "The backup is incomplete (3 of 18446744073709551615 bytes)."},
      {{{"Work space", 1}}, "a", "The backup names an unknown service."},
      {{{"Workspace.x", 1}}, "a", "The backup names an unknown service."},
  };
  for (const auto& c : cases) {
    auto r = write(base, "p-1", "Obby", 0, c.roots, c.data, "by you");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_FALSE(fs::exists(base));
  EXPECT_EQ(write(base, "p.1", "", 0, {}, "", "").error().message(), "Unknown project.");
  EXPECT_TRUE(write(base, "p-1", "", 0, {{"StarterCharacterScripts", 1}}, "a", "by you"));
}

TEST_F(Store, AWriteThatFailsLeavesNoFolderBehind) {
  // A folder path so long that the backup's folder can be made but no file
  // in it opened: the write fails after it has begun.
  fs::path deep = tmp.path();
  while (deep.native().size() < 4040) deep /= std::string(std::min<std::size_t>(200, 4040 - deep.native().size()), 'd');
  const fs::path far = deep / "place-backups";
  const BackupRoot root{std::string(80, 'W'), 1, 1};
  auto first = write(far, "p-1", "Obby", 0, {root}, "a", "by you");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::Io) << first.error().debug();
  EXPECT_FALSE(fs::exists(far / "p-1"));
  // A project folder that was there stays, holding what it held.
  put(far / "p-1" / "kept.txt", "x");
  ASSERT_FALSE(write(far, "p-1", "Obby", 0, {root}, "a", "by you"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(far / "p-1")) left.push_back(util::path_utf8(e.path().filename()));
  EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
}

TEST_F(Store, TextsAreCutByCharacters) {
  std::string place, reason;
  for (int i = 0; i < 150; ++i) place += "\xc3\xa9";
  for (int i = 0; i < 250; ++i) reason += "r";
  auto b = write(base, "p-1", place, 0, {}, "", reason);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->place, place.substr(0, 200));
  EXPECT_EQ(b->reason, reason.substr(0, 200));
}

TEST_F(Store, TheEleventhWriteKeepsTheTenNewestAndForeignFolders) {
  put(base / "p-1" / "notes" / "readme.txt", "mine");
  std::vector<std::string> ids;
  for (int i = 0; i < 11; ++i) {
    at += std::chrono::minutes(1);
    ids.push_back(write_ok({{"Workspace", 1}}, "w").id);
  }
  const auto kept = list(base, "p-1");
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front().id, ids.back());
  EXPECT_EQ(kept.back().id, ids[1]);
  EXPECT_FALSE(fs::exists(base / "p-1" / ids[0]));
  EXPECT_TRUE(fs::exists(base / "p-1" / "notes" / "readme.txt"));
}

TEST_F(Store, APruneSparesTheBackupARestoreSends) {
  std::vector<std::string> ids;
  for (int i = 0; i < 11; ++i) {
    at += std::chrono::minutes(1);
    auto r = write(base, "p-1", "", 0, {}, "", "by you", ids.empty() ? std::nullopt : std::optional(std::string_view(ids[0])));
    ASSERT_TRUE(r);
    ids.push_back(r->id);
  }
  EXPECT_TRUE(fs::exists(base / "p-1" / ids[0]));
  EXPECT_EQ(list(base, "p-1").size(), 11u);
}

TEST_F(Store, AnEditedRecordNeitherListsNorPrunesAnotherFolder) {
  const PlaceBackup b = write_ok({{"Workspace", 1}}, "w");
  // A copy of a backup under another name, and records that name "../..".
  fs::copy(base / "p-1" / b.id, base / "p-1" / "copy", fs::copy_options::recursive);
  std::string json = *util::read_file(base / "p-1" / b.id / "backup.json");
  std::string climbing = json;
  climbing.replace(climbing.find(b.id), b.id.size(), "../..");
  put(base / "p-1" / "climb" / "backup.json", climbing);
  std::string bad_root = json;
  bad_root.replace(bad_root.find("\"Workspace\""), 11, "\"../../x\"");
  put(base / "p-1" / "20260101-000000-aaaaaa" / "backup.json", bad_root);
  for (int i = 0; i < 11; ++i) {
    at += std::chrono::minutes(1);
    write_ok({}, "");
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "place-backups" / "p-1" / "copy"));
  EXPECT_TRUE(fs::exists(base));
  for (const auto& listed : list(base, "p-1")) EXPECT_NE(listed.id, "../..");
  EXPECT_EQ(read(base, "p-1", "20260101-000000-aaaaaa").error().message(), "not found: that backup");
}

TEST_F(Store, TheListIsNewestFirstStableAndLeavesDamageOut) {
  const std::string record = R"({"id":"ID","projectId":"p-1","createdAt":"TIME","place":"","size":0,"roots":[],"reason":"by you"})";
  const auto make = [&](std::string id, std::string time) {
    std::string r = record;
    r.replace(r.find("ID"), 2, id);
    r.replace(r.find("TIME"), 4, time);
    put(base / "p-1" / id / "backup.json", r);
  };
  make("a", "2026-01-01T10:00:00Z");
  make("b", "2026-01-01T12:00:00+03:00");  // 09:00 UTC
  make("c", "2026-01-01T10:30:00.5Z");
  put(base / "p-1" / "d" / "backup.json", "{not json");
  put(base / "p-1" / "e" / "backup.json", R"({"id":"e","projectId":"p-1","createdAt":"2026-01-01T10:00:00Z","place":"","size":0,"roots":[]})");
  put(base / "p-1" / "f" / "other.txt", "");
  put(base / "p-1" / "g.partial" / "x", "");
  const auto listed = list(base, "p-1");
  std::vector<std::string> ids;
  for (const auto& b : listed) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(listed[2].created_at, "2026-01-01T09:00:00.000000000Z");
  EXPECT_TRUE(list(base, "never").empty());
  EXPECT_TRUE(list(base, "bad.id").empty());
}

TEST_F(Store, ArrayFormsAndDefaultsRead) {
  put(base / "p-1" / "a" / "backup.json",
      R"(["a","p-1","2026-01-01T10:00:00Z","Obby",7,3,[["Workspace",3]],"by you"])");
  put(base / "p-1" / "a" / "Workspace.rbxm", "abc");
  put(base / "p-1" / "a" / "backup.sha256", "not a digest line\n" + util::sha256_hex("abc") + "  Workspace.rbxm");
  put(base / "p-1" / "b" / "backup.json",
      R"({"id":"b","projectId":"p-1","createdAt":"2026-01-01T10:00:00Z","place":"","size":0,"roots":[{"name":"Lighting","size":0}],"reason":""})");
  put(base / "p-1" / "b" / "Lighting.rbxm", "");
  put(base / "p-1" / "b" / "backup.sha256", util::sha256_hex("") + "  Lighting.rbxm\n");
  auto a = read(base, "p-1", "a");
  ASSERT_TRUE(a) << a.error().debug();
  EXPECT_EQ(a->backup.roots, (std::vector<BackupRoot>{{"Workspace", 3, 0}}));
  EXPECT_EQ(a->data, "abc");
  auto b = read(base, "p-1", "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->backup.place_id, 0u);
}

TEST_F(Store, AReadChecksEveryRootFilesLengthAndDigest) {
  const PlaceBackup b = write_ok({{"Workspace", 3}, {"Lighting", 2}}, "abcde");
  const fs::path folder = base / "p-1" / b.id;
  auto whole = read(base, "p-1", b.id);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data, "abcde");
  EXPECT_EQ(whole->backup, b);

  const std::string lighting_changed = "The backup's Lighting file was changed or damaged.";
  put(folder / "Lighting.rbxm", "XY");  // other bytes, same length
  EXPECT_EQ(read(base, "p-1", b.id).error().message(), lighting_changed);
  // The stored bytes through a link, or a folder in the file's place.
  put(tmp.path() / "lighting.rbxm", "de");
  fs::remove(folder / "Lighting.rbxm");
  fs::create_symlink(tmp.path() / "lighting.rbxm", folder / "Lighting.rbxm");
  EXPECT_EQ(read(base, "p-1", b.id).error().message(), lighting_changed);
  fs::remove(folder / "Lighting.rbxm");
  fs::create_directory(folder / "Lighting.rbxm");
  EXPECT_EQ(read(base, "p-1", b.id).error().message(), lighting_changed);
  fs::remove(folder / "Lighting.rbxm");
  put(folder / "Lighting.rbxm", "de");
  ASSERT_TRUE(read(base, "p-1", b.id));

  // The record through a link, a backup whose digest file went (refused),
  // one from before digests were kept (held to its lengths), and a digest
  // file that does not read.
  fs::rename(folder / "backup.json", tmp.path() / "backup.json");
  fs::create_symlink(tmp.path() / "backup.json", folder / "backup.json");
  EXPECT_EQ(read(base, "p-1", b.id).error().message(), "not found: that backup");
  fs::remove(folder / "backup.json");
  fs::rename(tmp.path() / "backup.json", folder / "backup.json");
  fs::rename(folder / "backup.sha256", tmp.path() / "backup.sha256");
  const std::string no_digest = "The backup carries no digest of its files, so it cannot be checked.";
  const auto refusal = [&] {
    auto r = read(base, "p-1", b.id);
    return r ? std::string("(restored)") : r.error().message();
  };
  EXPECT_EQ(refusal(), no_digest) << "its record says it had digests";
  put(folder / "Lighting.rbxm", "XY");
  EXPECT_EQ(refusal(), no_digest) << "a same-size change is not restored";
  put(folder / "Lighting.rbxm", "de");
  const std::string with_mark = *util::read_file(folder / "backup.json");
  put(folder / "backup.json", codec::write_json_pretty(b));  // as backups were written before digests
  EXPECT_TRUE(read(base, "p-1", b.id)) << "a backup from before digests were kept";
  put(folder / "Lighting.rbxm", "xyz");
  EXPECT_EQ(read(base, "p-1", b.id).error().message(), lighting_changed) << "its lengths still hold";
  put(folder / "Lighting.rbxm", "de");
  fs::create_symlink(tmp.path() / "backup.sha256", folder / "backup.sha256");
  EXPECT_EQ(read(base, "p-1", b.id).error().message(),
            "The backup carries no digest of its files, so it cannot be checked.");
  fs::remove(folder / "backup.sha256");
  put(folder / "backup.sha256", util::sha256_hex("abc") + "  Workspace.rbxm\n");
  EXPECT_EQ(read(base, "p-1", b.id).error().message(), lighting_changed) << "a root without its digest";
  fs::remove(folder / "backup.sha256");
  fs::rename(tmp.path() / "backup.sha256", folder / "backup.sha256");
  put(folder / "backup.json", with_mark);
  ASSERT_TRUE(read(base, "p-1", b.id));

  put(folder / "Workspace.rbxm", "ab");
  EXPECT_EQ(read(base, "p-1", b.id).error().message(), "The backup's Workspace file was changed or damaged.");
  fs::remove(folder / "Workspace.rbxm");
  EXPECT_EQ(read(base, "p-1", b.id).error().kind_name(), "io");

  for (const std::string id : {"a.b", "a/b", "..", "missing"})
    EXPECT_EQ(read(base, "p-1", id).error().message(), "not found: that backup") << id;
  fs::create_directories(base / "p-1" / "bare");
  EXPECT_EQ(read(base, "p-1", "bare").error().message(), "not found: that backup");
  EXPECT_EQ(read(base, "p.1", b.id).error().message(), "Unknown project.");

  // A record whose roots pass the size limit is refused before any is read.
  put(base / "p-1" / "huge" / "backup.json",
      R"({"id":"huge","projectId":"p-1","createdAt":"2026-01-01T10:00:00Z","place":"","size":0,)"
      R"("roots":[{"name":"Workspace","size":536870913}],"reason":""})");
  put(base / "p-1" / "huge" / "backup.sha256", "");
  EXPECT_EQ(read(base, "p-1", "huge").error().message(),
            "The place is too large to back up (512 MB; the limit is 512 MB).");
}

TEST_F(Store, AFolderThatIsALinkIsNeitherListedNorRead) {
  const PlaceBackup b = write_ok({{"Workspace", 3}}, "abc");
  const fs::path outside = tmp.path() / "outside";
  put(outside / "backup.json", R"({"id":"linked","projectId":"p-1","createdAt":"2026-01-01T10:00:00Z","place":"",)"
                               R"("size":3,"roots":[{"name":"Workspace","size":3}],"reason":""})");
  put(outside / "Workspace.rbxm", "abc");
  put(outside / "backup.sha256", util::sha256_hex("abc") + "  Workspace.rbxm\n");
  fs::create_directory_symlink(outside, base / "p-1" / "linked");
  const auto listed = list(base, "p-1");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, b.id);
  EXPECT_EQ(read(base, "p-1", "linked").error().message(), "not found: that backup");
}

TEST(Base64, DecodesTheStandardAlphabetLeniently) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"QUJD", "ABC"},         {"QQ==", "A"},          {"QQ", "A"},           {"Q Q", "A"},
      {"Q\tQ\n=\r=\f", "A"},  {"QUI", "AB"},           {"", ""},              {"+/+/", "\xfb\xff\xbf"},
      {"Q", std::nullopt},    {"QUJD-", std::nullopt}, {"QU!D", std::nullopt}, {"QUJDQ", std::nullopt},
      {"QUJD\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    if (c.bytes) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), "Bad base64 data.");
    }
  }
  std::string out = "keep";
  EXPECT_FALSE(base64_decode_append("Q", out));
  EXPECT_EQ(out, "keep");
}

}  // namespace
}  // namespace zelvador::place_backup
