// A project's 3D session and catalogue files: where they live, what a bad file
// reads as, that a save keeps an unreadable file aside, and that overlapping
// edits of one project are all kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asset3d/asset3d.hpp"
#include "support/asset3d_records.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::asset3d {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty folder, a file store rooted in it and a list of the lines the
// store logs.
struct FilesTest : ::testing::Test {
  test::TempDir dir;
  std::vector<std::string> logged;
  // Members are built in the order they are declared, so this one has to stay below the folder
  // whose path it takes and the list its callback appends to. The callback copies each line,
  // because a string_view does not own its text.
  AssetFiles files{dir.path(), [this](std::string_view line) { logged.emplace_back(line); }};

  // Reads the sample afresh on each call, so a test may change its copy. The sample's project id
  // is p1, which decides the file it is saved to.
  Asset3dSession session() { return *codec::read_json<Asset3dSession>(test::asset_session_object().dump()); }
  std::string read(const fs::path& p) { return *util::read_file(p); }
  // The files beside the catalogue and session files, by name.
  std::vector<std::string> kept_aside() {
    // The `3d` folder must exist by now, since iterating a missing folder throws; callers write or
    // save something first. The iteration order is unspecified, so a test that expects two files
    // checks only their number.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path() / "3d"))
      if (e.path().filename().string().find(".unreadable-") != std::string::npos)
        out.push_back(e.path().filename().string());
    return out;
  }
};

// Absence is a success with nothing in it: the outer result holds a value, and the optional inside
// it is empty.
TEST_F(FilesTest, AProjectWithoutFilesHasNoSessionAndAnEmptyCatalogue) {
  auto loaded = files.load_asset_session("p1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, std::nullopt);
  auto catalog = files.load_asset_catalog("p1");
  ASSERT_TRUE(catalog);
  EXPECT_TRUE(catalog->entries.empty());
  // Loading must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(dir.path() / "3d"));
}

TEST_F(FilesTest, ASessionIsSavedIndentedUnderItsProjectAndReadsBack) {
  const Asset3dSession s = session();
  ASSERT_TRUE(files.save_asset_session(s));  // makes the missing `3d` folder
  const fs::path file = dir.path() / "3d" / "p1.session.json";
  EXPECT_EQ(read(file), codec::write_json_pretty(s));
  // These twenty characters pin the two-space indent and the project id as the first key.
  EXPECT_EQ(read(file).substr(0, 20), "{\n  \"projectId\": \"p1");
  // The text ends at the closing brace, without a final newline.
  EXPECT_EQ(read(file).back(), '}');
  auto loaded = files.load_asset_session("p1");
  // Both layers are checked before the double dereference below: the load succeeded, and there was
  // a session.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, s);

  AssetCatalog catalog{{*codec::read_json<CatalogEntry>(test::catalog_entry_object().dump())}};
  // A catalogue is saved under the id passed in, whereas a session is saved under its own
  // project_id.
  ASSERT_TRUE(files.save_asset_catalog("p1", catalog));
  EXPECT_EQ(read(dir.path() / "3d" / "p1.catalog.json"), codec::write_json_pretty(catalog));
  EXPECT_EQ(*files.load_asset_catalog("p1"), catalog);
  EXPECT_TRUE(kept_aside().empty());
}

TEST_F(FilesTest, ASessionFileWithoutTheDefaultedKeysLoadsAndIsWrittenWhole) {
  // Twelve keys are taken out of the sample, and the session must still read, with a default for
  // each.
  test::OJson bare = test::asset_session_object();
  for (const char* k : {"generationMode", "intent", "shapeLanguage", "partGraph", "modelingStrategy",
                        "characterProfile", "semanticModifications", "critiqueV2", "robloxReady",
                        "robloxReadyVersion", "visualDiffs", "refineRounds"})
    bare.erase(k);
  dir.write("3d/p1.session.json", bare.dump(2));
  // The callback changes nothing; it is there to make the store load the file and write it back.
  auto edited = files.edit_asset_session("p1", [](std::optional<Asset3dSession>& s) -> Result<void> {
    EXPECT_TRUE(s.has_value());
    return {};
  });
  ASSERT_TRUE(edited) << edited.error().debug();
  const auto written = nlohmann::ordered_json::parse(read(dir.path() / "3d" / "p1.session.json"));
  // The full key count shows that the removed keys were written again. Adding a field to the
  // stored session changes this number.
  EXPECT_EQ(written.size(), 31u);
  EXPECT_EQ(written["generationMode"], "guided");
  EXPECT_EQ(written["partGraph"].dump(), R"({"parts":[]})");
  EXPECT_EQ(written["refineRounds"], 0);
}

TEST_F(FilesTest, ACutSessionFileReadsAsNoneAndIsKeptAsideOnTheNextSave) {
  const std::string whole = codec::write_json_pretty(session());
  // Half of the text ends inside the JSON object, so it cannot parse.
  const std::string cut = whole.substr(0, whole.size() / 2);
  dir.write("3d/p1.session.json", cut);
  EXPECT_EQ(*files.load_asset_session("p1"), std::nullopt);
  EXPECT_TRUE(kept_aside().empty());  // a load changes nothing

  // The save finds a file it cannot read and moves it aside before writing, so the damaged text is
  // not lost.
  ASSERT_TRUE(files.save_asset_session(session()));
  const auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  // rfind with position 0 tests for a prefix: the kept file bears the old name followed by the
  // marker.
  EXPECT_EQ(aside[0].rfind("p1.session.json.unreadable-", 0), 0u) << aside[0];
  // Windows does not allow a colon in a file name, so the part after the marker must hold none.
  EXPECT_EQ(aside[0].find(':'), std::string::npos);
  EXPECT_EQ(read(dir.path() / "3d" / aside[0]), cut);
  EXPECT_EQ(**files.load_asset_session("p1"), session());
  // Setting a file aside logs one line that names the kept file; the load before it logged
  // nothing.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(aside[0]), std::string::npos) << logged[0];

  // A readable file is simply replaced.
  ASSERT_TRUE(files.save_asset_session(session()));
  // The second save found a readable file, so the count stays at one.
  EXPECT_EQ(kept_aside().size(), 1u);
}

TEST_F(FilesTest, AnInvalidCatalogueIsEmptyAndKeptAsideBeforeTheNewEntry) {
  dir.write("3d/p1.catalog.json", R"({"entries": [{"id": )");
  EXPECT_TRUE(files.load_asset_catalog("p1")->entries.empty());
  const CatalogEntry variant = *codec::read_json<CatalogEntry>(test::catalog_entry_object().dump());
  // The callback gets a plain catalogue and no optional: an unreadable file is handed over as an
  // empty one. The edit then returns the catalogue as saved.
  auto edited = files.edit_asset_catalog("p1", [&](AssetCatalog& c) -> Result<void> {
    c.entries.push_back(variant);
    return {};
  });
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->entries, std::vector<CatalogEntry>{variant});
  EXPECT_EQ(files.load_asset_catalog("p1")->entries, std::vector<CatalogEntry>{variant});
  const auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(dir.path() / "3d" / aside[0]), R"({"entries": [{"id": )");
  EXPECT_EQ(logged.size(), 1u);
}

// A file that is there but does not read gets a notice naming it, until the
// save that sets it aside; a missing or good file, or a bad id, gets none.
TEST_F(FilesTest, AFileThatDoesNotReadHasANoticeNamingItUntilItIsSetAside) {
  const fs::path session_file = dir.path() / "3d" / "p1.session.json";
  const fs::path catalog_file = dir.path() / "3d" / "p1.catalog.json";
  EXPECT_EQ(files.session_file_notice("p1"), std::nullopt);
  EXPECT_EQ(files.catalog_file_notice("p1"), std::nullopt);
  // An id that is not a plain name gives no notice here, where a load gives an Invalid error.
  EXPECT_EQ(files.session_file_notice("../p1"), std::nullopt);

  struct Case {
    const char* bad;
    // A callable and not a stored value, because the notice is asked for again after each write
    // and after the save.
    std::function<std::optional<std::string>()> notice;
    std::string expected;
    std::function<Result<void>()> save;
  };
  const CatalogEntry entry = *codec::read_json<CatalogEntry>(test::catalog_entry_object().dump());
  const Case cases[] = {
      {"3d/p1.session.json", [&] { return files.session_file_notice("p1"); },
       "The 3D session file " + util::path_utf8(session_file) +
           " could not be read; it is set aside when a new asset is started.",
       [&] { return files.save_asset_session(session()); }},
      {"3d/p1.catalog.json", [&] { return files.catalog_file_notice("p1"); },
       "The 3D catalogue file " + util::path_utf8(catalog_file) +
           " could not be read; it is set aside when the catalogue is next saved.",
       [&] { return files.save_asset_catalog("p1", AssetCatalog{{entry}}); }},
  };
  for (const auto& c : cases) {
    // Three ways not to read: JSON that is cut short, and two valid JSON values that are not
    // objects.
    for (const char* text : {"{\"projectId\": ", "5", "null"}) {
      dir.write(c.bad, text);
      EXPECT_EQ(c.notice(), c.expected) << c.bad << " " << text;
    }
    // Saving sets the bad file aside and writes a good one in its place, which ends the notice.
    ASSERT_TRUE(c.save());
    EXPECT_EQ(c.notice(), std::nullopt) << c.bad;
  }
  // Each file was overwritten with three bad texts, but only the last was there at the save, so
  // one copy is kept per file.
  EXPECT_EQ(kept_aside().size(), 2u);
}

TEST_F(FilesTest, AnIdThatIsNotOnePathComponentIsRefusedBeforeAnyFile) {
  // Sits one level above the `3d` folder, exactly where the id "../x" would lead if it were joined
  // into the path unchecked.
  dir.write("x.session.json", codec::write_json_pretty(session()));
  // Covers both kinds of slash on every platform, the colon, the empty id and the two dot names.
  for (const char* id : {"../x", "..\\x", "a/b", "a:b", "", ".", ".."}) {
    auto loaded = files.load_asset_session(id);
    ASSERT_FALSE(loaded) << id;
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Invalid) << id;
    EXPECT_EQ(files.load_asset_catalog(id).error().kind(), ErrorKind::Invalid) << id;
    EXPECT_EQ(files.save_asset_catalog(id, {}).error().kind(), ErrorKind::Invalid) << id;
    Asset3dSession s = session();
    s.project_id = id;
    EXPECT_EQ(files.save_asset_session(s).error().kind(), ErrorKind::Invalid) << id;
    // Both arguments become folder names, so each is checked in turn with the other one valid.
    EXPECT_EQ(files.asset_job_dir(id, "a1").error().kind(), ErrorKind::Invalid) << id;
    EXPECT_EQ(files.asset_job_dir("p1", id).error().kind(), ErrorKind::Invalid) << id;
    EXPECT_EQ(files.edit_asset_session(id, [](auto&) -> Result<void> { return {}; }).error().kind(),
              ErrorKind::Invalid);
  }
  // Refusal comes first: none of these calls got as far as making the folder.
  EXPECT_FALSE(fs::exists(dir.path() / "3d"));
  EXPECT_EQ(*files.asset_job_dir("p1", "a1"), dir.path() / "3d" / "p1" / "assets" / "a1");
  EXPECT_FALSE(fs::exists(dir.path() / "3d"));  // the job folder is neither made nor looked at
}

TEST_F(FilesTest, UnreadableBytesAreAnIoError) {
  // A folder at the file's path exists but cannot be read as a file, which forces a read failure
  // without touching permissions.
  fs::create_directories(dir.path() / "3d" / "p1.session.json");  // a folder where the file should be
  auto loaded = files.load_asset_session("p1");
  ASSERT_FALSE(loaded);
  // Bytes that cannot be read are an error, unlike text that does not parse, which loads as no
  // session.
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
  fs::create_directories(dir.path() / "3d" / "p1.catalog.json");
  // The catalogue treats the same situation as empty instead of failing.
  EXPECT_TRUE(files.load_asset_catalog("p1")->entries.empty());
}

TEST_F(FilesTest, EditsThatOverlapOnOneProjectAreAllKept) {
  // The threads dereference the session in their callbacks, so one must be stored before they
  // start.
  ASSERT_TRUE(files.save_asset_session(session()));
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  // The counter is captured by value because it changes while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Load, change and save must act as one step. If two threads loaded the same state, the
        // later save would drop the other's log line and the final count would fall short.
        auto r = files.edit_asset_session("p1", [&](std::optional<Asset3dSession>& s) -> Result<void> {
          s->log.push_back(std::to_string(t) + "-" + std::to_string(i));
          return {};
        });
        ASSERT_TRUE(r);
        (void)files.edit_asset_catalog("p1", [](AssetCatalog& c) -> Result<void> {
          c.entries.emplace_back();
          return {};
        });
      }
    });
  for (auto& th : threads) th.join();
  // The sample has one log line already, so 4 times 25 edits bring it to 101.
  EXPECT_EQ((*files.load_asset_session("p1"))->log.size(), 1u + kThreads * kEach);
  EXPECT_EQ(files.load_asset_catalog("p1")->entries.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(FilesTest, AFailedChangeWritesNothingAndNoSessionRemovesTheFile) {
  ASSERT_TRUE(files.save_asset_session(session()));
  const std::string before = read(dir.path() / "3d" / "p1.session.json");
  auto refused = files.edit_asset_session("p1", [](std::optional<Asset3dSession>& s) -> Result<void> {
    // Changes a loaded copy; as the callback then fails, that copy is dropped and the file keeps
    // its old bytes.
    s->request = "changed";
    return fail(CoreError::invalid("no"));
  });
  EXPECT_FALSE(refused);
  EXPECT_EQ(read(dir.path() / "3d" / "p1.session.json"), before);
  auto moved = files.edit_asset_session("p1", [](std::optional<Asset3dSession>& s) -> Result<void> {
    // An edit may not move a session to another project: the changed id is refused, and no file
    // appears under it.
    s->project_id = "p2";
    return {};
  });
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), ErrorKind::Invalid);
  EXPECT_FALSE(fs::exists(dir.path() / "3d" / "p2.session.json"));
  auto removed = files.edit_asset_session("p1", [](std::optional<Asset3dSession>& s) -> Result<void> {
    // Emptying the optional is how an edit deletes the stored session.
    s.reset();
    return {};
  });
  ASSERT_TRUE(removed);
  EXPECT_FALSE(fs::exists(dir.path() / "3d" / "p1.session.json"));
}

}  // namespace
}  // namespace zelvador::asset3d
