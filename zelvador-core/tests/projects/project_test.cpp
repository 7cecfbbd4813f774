/*
 * Drives project creation, opening, forgetting, listing, searching and reading through a service
 * on temporary folders, and checks both the answers and what is left on disk. A project lives in
 * two places: the manifest inside its folder, which carries its id, and a row in the service's
 * store, which remembers the path. The tests pull the two apart by moving, deleting or
 * hand-writing one of them, then look at which one wins. Expected timestamps are exact because the
 * fixture's clock stands still until a test advances it.
 */
#include <fstream>

#include "agent/agent.hpp"
#include "projects/projects.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using projects::kForgottenProjectsKey;
using projects::kSeenProjectRootsKey;
using projects::read_string_list_setting;
using test::error_of;
using test::SequentialIds;
using test::ServiceTest;

// The id a project gets when SequentialIds is in place and nothing has drawn an id before it. In
// the hand-written manifest of the "taken" folder it only serves as a ready-made id.
const std::string kFirstId = SequentialIds::nth(1);

// Paths come back relative to `root` with forward slashes, so one expected list fits every
// platform. Directories are left out, which means an empty folder gives an empty list and a stray
// empty subfolder goes unnoticed.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
  // Directory iteration has no specified order; without the sort, comparing against a fixed list
  // could fail at random.
  std::sort(out.begin(), out.end());
  return out;
}

// Puts `text` in the manifest's place without going through the service, so a test can plant
// content that `create` would not write. An earlier manifest is replaced, which lets a loop reuse
// one folder.
void write_manifest_text(const fs::path& root, const std::string& text) {
  fs::create_directories(root / ".zelvador");
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // service reads the complete text afterwards.
  std::ofstream(root / ".zelvador" / "project.json", std::ios::binary) << text;
}

// `extra` is spliced in just before the closing brace and so has to bring its own leading comma,
// as in `,"extra":true`. The id goes in unescaped, so it must not contain quotes or backslashes.
std::string manifest_json(const std::string& id, const std::string& extra = "") {
  return R"({"schemaVersion":1,"id":")" + id +
         R"(","name":"Obby","engine":"roblox_studio","target":"pc","createdAt":"2025-01-01T00:00:00.000Z")" + extra +
         "}";
}

TEST_F(ServiceTest, CreateInAnEmptyFolderWritesTheManifestTemplateAndRow) {
  // Has to be constructed before `create`, or the id drawn there would not be the predictable
  // `kFirstId`.
  SequentialIds ids;
  const fs::path root = projects.path() / "games" / "Obby";  // parents are made
  auto project = create("  Obby Rush  ", root);
  EXPECT_EQ(project.id, kFirstId);
  EXPECT_EQ(project.name, "Obby Rush");
  // The stored path is the canonical one, which may differ from `root` where the temporary
  // directory is itself reached through a link.
  EXPECT_EQ(project.root_path, fs::canonical(root).string());
  EXPECT_EQ(project.created_at, "2025-06-01T08:30:15.250Z");
  EXPECT_TRUE(project.available);
  // Compared as whole text, so key order, the two-space indent and the missing final newline are
  // all part of what is checked.
  EXPECT_EQ(read(root / ".zelvador" / "project.json"),
            "{\n  \"schemaVersion\": 1,\n  \"id\": \"" + kFirstId +
                "\",\n  \"name\": \"Obby Rush\",\n  \"engine\": \"roblox_studio\",\n  \"target\": \"pc\",\n"
                "  \"createdAt\": \"2025-06-01T08:30:15.250Z\"\n}");
  EXPECT_EQ(files_under(root),
            (std::vector<std::string>{".zelvador/project.json", ".zelvadorignore", "default.project.json",
                                      "src/client/Main.client.luau", "src/server/Main.server.luau",
                                      "src/shared/Config.luau"}));
  // `createdAt` and `lastOpenedAt` are equal here because the clock does not move between creating
  // and listing.
  EXPECT_EQ(codec::write_json(*service->projects().list_recent()),
            R"([{"id":")" + kFirstId + R"(","name":"Obby Rush","rootPath":")" + project.root_path +
                R"(","engine":"roblox_studio","target":"pc","createdAt":"2025-06-01T08:30:15.250Z",)"
                R"("lastOpenedAt":"2025-06-01T08:30:15.250Z","available":true,"folderState":"present",)"
                R"("folderNowHolds":null,"otherManifest":null}])");
  // Besides its row, the project's root is noted in a settings list, again under the canonical
  // path.
  EXPECT_EQ(read_string_list_setting(service->store(), kSeenProjectRootsKey),
            std::vector<std::string>{project.root_path});
  // Registration gave the project its agent; asking again returns the same one.
  auto agent = service->runner().get_agent(project.id);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->name, "Builder");
  EXPECT_EQ(agent->provider_id, "anthropic");
  EXPECT_EQ(service->runner().get_agent(project.id)->id, agent->id);
}

// Creating over existing files must not overwrite them. The planted `default.project.json` has
// content the template would not produce, so a rewrite would show.
TEST_F(ServiceTest, CreateKeepsTheFolderFilesThatExist) {
  const fs::path root = projects.path() / "rojo";
  projects.write("rojo/default.project.json", "{\"name\":\"mine\"}");
  create("Mine", root, EngineKind::RobloxStudio);
  EXPECT_EQ(read(root / "default.project.json"), "{\"name\":\"mine\"}");
  // A Rojo project is the user's own: no starter script is added beside it.
  EXPECT_EQ(files_under(root),
            (std::vector<std::string>{".zelvador/project.json", ".zelvadorignore", "default.project.json"}));
  // The files added depend on the engine: a Unity project gets the manifest alone, without even
  // the ignore file that the Roblox folder above receives.
  const fs::path unity = projects.path() / "unity";
  create("U", unity, EngineKind::Unity);
  EXPECT_EQ(files_under(unity), std::vector<std::string>{".zelvador/project.json"});
}

// Each refusal is checked by kind and by the start of its message. "taken" and "broken" both hold
// a manifest file, yet give Conflict and Json, so an existing manifest is parsed and not merely
// noticed.
TEST_F(ServiceTest, CreateRefusesBadInput) {
  projects.write("file.txt", "x");
  write_manifest_text(projects.path() / "taken", manifest_json(kFirstId));
  write_manifest_text(projects.path() / "broken", "{not json");
  struct Case {
    std::string name;
    std::string root;
    ErrorKind kind;
    // Only a prefix, because the text after "serialization error: " is the parser's own detail.
    std::string message_start;
  };
  const std::string base = projects.path().string();
  const Case cases[] = {
      {"   ", base + "/a", ErrorKind::Invalid, "the project name must be 1 to 80 characters"},
      {std::string(81, 'x'), base + "/a", ErrorKind::Invalid, "the project name must be 1 to 80 characters"},
      {"Obby", "games/obby", ErrorKind::Invalid, "choose an absolute folder for the project"},
      {"Obby", base + "/file.txt", ErrorKind::Invalid, "the project location is a file, not a folder"},
      {"Obby", base + "/taken", ErrorKind::Conflict,
       "This folder is already a Quorvane project. Use Open Project instead."},
      {"Obby", base + "/broken", ErrorKind::Json, "serialization error: "},
  };
  for (const auto& c : cases) {
    auto error = error_of(service->projects().create({c.name, c.root, EngineKind::RobloxStudio, TargetPlatform::Pc}));
    ASSERT_TRUE(error) << c.root;
    EXPECT_EQ(error->kind(), c.kind) << c.root;
    EXPECT_TRUE(error->message().starts_with(c.message_start)) << error->message();
  }
  // Both bad-name cases point at this folder, so its absence shows the name is refused before
  // anything is made on disk.
  EXPECT_FALSE(fs::exists(projects.path() / "a"));
  EXPECT_TRUE(service->projects().list_recent()->empty());
  // Eighty two-byte letters are eighty characters.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "é";
  EXPECT_EQ(create(eighty, projects.path() / "long").name, eighty);
}

// Needs no fixture, since only decoding is tested. An object is read by field name and an array by
// position.
TEST(CreateProjectInputArgument, ReadsBothFormsAndNamesWhatIsMissing) {
  struct Case {
    std::string input;
    std::string error;  // empty: reads
  };
  // The unknown key `extra` in the first input is ignored. The third input lacks both `rootPath`
  // and `target`, and the error names `rootPath`, the first one missing. An array that is too
  // short is reported by its length, not by a field name.
  const Case cases[] = {
      {R"({"name":"A","rootPath":"/a","engine":"unity","target":"mobile","extra":1})", ""},
      {R"(["A","/a","roblox_studio","pc"])", ""},
      {R"({"name":"A","engine":"unity"})", "missing field `rootPath`"},
      {R"({"name":"A","rootPath":"/a","engine":"unity"})", "missing field `target`"},
      {R"({"name":"A","rootPath":"/a","engine":"godot","target":"pc"})",
       "unknown variant `godot`, expected one of `roblox_studio`, `unity`, `unreal`"},
      {R"({"name":"A","rootPath":"/a","engine":"unity","target":"desktop"})",
       "unknown variant `desktop`, expected `mobile` or `pc`"},
      {R"(["A","/a","unity"])", "invalid length 3, expected struct CreateProjectInput with 4 elements"},
  };
  for (const auto& c : cases) {
    auto read = codec::read_value<CreateProjectInput>(nlohmann::json::parse(c.input));
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.input << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.input;
      EXPECT_EQ(read.error().message, c.error) << c.input;
    }
  }
}

TEST_F(ServiceTest, OpenFolderOpensAProjectOrAsksForSetup) {
  fs::create_directories(projects.path() / "Empty Game");
  // The spaces around the path are trimmed: the answer carries the canonical path, and the
  // suggested name is the folder's own.
  auto setup = service->projects().open_folder(" " + (projects.path() / "Empty Game").string() + " ");
  ASSERT_TRUE(setup);
  EXPECT_EQ(codec::write_json(*setup), R"({"status":"needs_setup","rootPath":")" +
                                           fs::canonical(projects.path() / "Empty Game").string() +
                                           R"(","suggestedName":"Empty Game"})");
  // Asking for setup is only a question: nothing is written to the folder and no row is added, so
  // a user who backs out leaves no trace.
  EXPECT_TRUE(files_under(projects.path() / "Empty Game").empty());
  EXPECT_TRUE(service->projects().list_recent()->empty());

  // The filesystem root has no last component to take a name from, so the suggestion is empty and
  // the call still succeeds.
  auto root = service->projects().open_folder("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->suggested_name, "");

  // A folder that does not exist is an error, unlike an existing one without a manifest, which is
  // offered for setup.
  const std::string missing = (projects.path() / "missing").string();
  auto error = error_of(service->projects().open_folder(missing));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "not found: folder " + missing);

  const auto created = create("Obby", projects.path() / "obby");
  auto opened = service->projects().open_folder((projects.path() / "obby").string());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, OpenFolderOutcome::Status::Opened);
  // Checked from both ends because the part between holds the path and times; the start fixes the
  // order of `status` and `project`, the end fixes the folder fields.
  const std::string written = codec::write_json(*opened);
  EXPECT_TRUE(written.starts_with(R"({"status":"opened","project":{"id":")" + created.id)) << written;
  EXPECT_TRUE(
      written.ends_with(R"("available":true,"folderState":"present","folderNowHolds":null,"otherManifest":null}})"))
      << written;
}

// A folder reached through links of the user's own is registered by the
// path those links name, as the folder's uses open it again.
TEST_F(ServiceTest, AFolderChosenThroughTheUsersOwnLinksIsRegisteredByThePathTheyName) {
  // Made canonical first, so that the only links on the paths below are the two this test creates.
  const fs::path base = fs::canonical(projects.path());
  const Project obby = create("Obby", base / "games" / "obby");
  fs::create_directory_symlink(base / "games", base / "mine");
  // A relative link target is resolved from the directory holding the link, so this one leads to
  // `base/games/obby`.
  fs::create_directory_symlink("games/obby", base / "shortcut");
  // Three spellings of one folder: through a linked parent with a trailing separator (the empty
  // last component adds it), through a link to the folder itself, and with a "." in the middle.
  for (const fs::path& chosen : {base / "mine" / "obby" / "", base / "shortcut", base / "mine" / "." / "obby"}) {
    SCOPED_TRACE(chosen.string());
    auto opened = service->projects().open_folder(chosen.string());
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_EQ(opened->status, OpenFolderOutcome::Status::Opened);
    EXPECT_EQ(opened->project.id, obby.id);
    EXPECT_EQ(opened->project.root_path, obby.root_path);
  }
}

// The four valid entries are one UUID spelled four ways, and each has to come back exactly as its
// manifest spells it, without being normalised. The last entry is one digit short.
TEST_F(ServiceTest, ManifestIdsInEveryUuidFormAreKeptAsWritten) {
  const std::pair<std::string, bool> ids[] = {
      {"6F9619FF8B86D011B42D00C04FC964FF", true},
      {"6f9619ff-8b86-d011-b42d-00c04fc964ff", true},
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", true},
      {"urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff", true},
      {"my-game", false},
      {"6f9619ff-8b86-d011-b42d-00c04fc964f", false},
  };
  int n = 0;
  for (const auto& [id, valid] : ids) {
    // Each id gets a folder of its own, so no manifest replaces another.
    const fs::path root = projects.path() / std::to_string(n++);
    // The additional key shows that unknown manifest fields do not stop a folder from opening.
    write_manifest_text(root, manifest_json(id, R"(,"extra":true)"));
    auto opened = service->projects().open_folder(root.string());
    if (valid) {
      ASSERT_TRUE(opened) << id;
      EXPECT_EQ(opened->project.id, id);
    } else {
      ASSERT_FALSE(opened) << id;
      EXPECT_EQ(opened.error().message(), "the project manifest has an invalid id");
    }
  }
}

// A folder with an unreadable manifest must not be answered with `needs_setup`, since setting it
// up would treat an existing project as a new one. The inputs are a negative version, a missing
// `target` and an unknown engine.
TEST_F(ServiceTest, DamagedManifestsAreErrorsNotSetups) {
  const std::string cases[] = {
      R"({"schemaVersion":-1,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"a","engine":"unity","target":"pc","createdAt":"t"})",
      R"({"schemaVersion":7,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"a","engine":"unity","createdAt":"t"})",
      R"({"schemaVersion":7,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"a","engine":"godot","target":"pc","createdAt":"t"})",
  };
  for (const auto& text : cases) {
    write_manifest_text(projects.path() / "p", text);
    auto error = error_of(service->projects().open_folder((projects.path() / "p").string()));
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->kind(), ErrorKind::Json) << text;
  }
  write_manifest_text(projects.path() / "p", R"({"schemaVersion":7,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"a","engine":"unity","createdAt":"t"})");
  // Column 107 is the closing brace of the text: only when the object ends is it known that
  // `target` is absent. The complaint is about the field even though the version is 7.
  EXPECT_EQ(service->projects().open_folder((projects.path() / "p").string()).error().message(),
            "serialization error: missing field `target` at line 1 column 107");
}

TEST_F(ServiceTest, OpenProjectReRegistersFromItsFolder) {
  const auto project = create("Obby", projects.path() / "obby");
  // Five seconds on from 08:30:15.250 gives the 08:30:20.250 expected for `last_opened_at`, while
  // `created_at` has to stay as it was.
  clock.advance(std::chrono::seconds(5));
  auto opened = service->projects().open(project.id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->last_opened_at, "2025-06-01T08:30:20.250Z");
  EXPECT_EQ(opened->created_at, project.created_at);

  EXPECT_EQ(service->projects().open("nope").error().message(), "not found: project nope");
  // The same folder without the project's manifest is another folder.
  fs::remove(projects.path() / "obby" / ".zelvador" / "project.json");
  EXPECT_EQ(service->projects().open(project.id).error().message(),
            project.root_path +
                " is no longer the folder of Obby: another folder stands at its path, so Quorvane reads and writes "
                "nothing there; choosing the folder again, which checks its manifest and owner, makes it Obby's again");
  // With nothing left at the stored path the answer changes from "another folder stands there" to
  // "not found", so the two situations stay distinguishable to the user.
  fs::rename(projects.path() / "obby", projects.path() / "moved");
  EXPECT_EQ(service->projects().open(project.id).error().message(),
            "not found: project folder " + project.root_path + " (moved or deleted?)");
  // The failed opens do not delete the row; the project stays listed and is only marked
  // unavailable.
  EXPECT_FALSE(service->projects().list_recent()->at(0).available);
}

// A copy opens as its project only by the user's word (see Registration).
TEST_F(ServiceTest, MovedFolderTakesOverTheOneRowOfItsId) {
  const auto project = create("Obby", projects.path() / "obby");
  // The manifest travels with the folder, so the same id now turns up at a new path while the old
  // path is gone.
  fs::rename(projects.path() / "obby", projects.path() / "moved");
  auto moved = service->projects().open_folder((projects.path() / "moved").string());
  ASSERT_TRUE(moved);
  auto listed = *service->projects().list_recent();
  // One row per id: opening the moved folder updates the stored path instead of adding a second
  // entry.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, project.id);
  EXPECT_EQ(listed[0].root_path, fs::canonical(projects.path() / "moved").string());
}

TEST_F(ServiceTest, ForgetRemovesTheRowAndSnapshotsAndOpeningBringsItBack) {
  const auto project = create("Obby", projects.path() / "obby");
  // Planted by hand so that there is something for `forget` to delete.
  fs::create_directories(data.app() / "snapshots" / project.id / "s1");
  ASSERT_TRUE(service->projects().forget(project.id));
  EXPECT_TRUE(service->projects().list_recent()->empty());
  EXPECT_FALSE(fs::exists(data.app() / "snapshots" / project.id));
  // Only the app's own data goes; the user's folder keeps its manifest, and that is what lets the
  // later `open_folder` restore the same id.
  EXPECT_TRUE(fs::exists(projects.path() / "obby" / ".zelvador" / "project.json"));
  EXPECT_EQ(read_string_list_setting(service->store(), kForgottenProjectsKey), std::vector<std::string>{project.id});
  EXPECT_EQ(event_lines().back(),
            "2025-06-01T08:30:15.250Z forgot project " + project.id + " \"Obby\" (removed by the user)");

  auto back = service->projects().open_folder((projects.path() / "obby").string());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->project.id, project.id);
  // Opening the folder again also takes the id off the forgotten list, so the two states do not
  // overlap.
  EXPECT_TRUE(read_string_list_setting(service->store(), kForgottenProjectsKey).empty());
}

TEST_F(ServiceTest, ForgettingAnUnregisteredIdTouchesNoFolder) {
  // A folder beside the snapshots root that ".." would name.
  fs::create_directories(data.app() / "snapshots");
  fs::create_directories(data.app() / "keep");
  // Joined to the snapshots root, ".." is the app data folder with `zelvador.db` in it, "." is the
  // root itself and "../keep" is its neighbour. Deleting by such an id would remove far more than
  // one project's snapshots.
  for (const std::string id : {"..", ".", "../keep", "nope"}) {
    ASSERT_TRUE(service->projects().forget(id)) << id;
    // Forgetting an unknown id succeeds and is still logged, with an empty name because there is
    // no row to take one from.
    EXPECT_EQ(event_lines().back(), "2025-06-01T08:30:15.250Z forgot project " + id + " \"\" (removed by the user)");
  }
  EXPECT_TRUE(fs::exists(data.app() / "snapshots"));
  EXPECT_TRUE(fs::exists(data.app() / "keep"));
  EXPECT_TRUE(fs::exists(data.app() / "zelvador.db"));
}

TEST_F(ServiceTest, ProjectFilesAreListedSearchedAndReadThroughTheGuard) {
  const auto project = create("Obby", projects.path() / "obby");
  // This file must not appear in the listing below, nor does the manifest in `.zelvador`, although
  // both exist on disk.
  projects.write("obby/Packages/lib.luau", "ignored");
  projects.write("obby/README.md", "# hello world\n");
  auto files = service->projects().list_files(project.id);
  ASSERT_TRUE(files);
  std::vector<std::string> listed;
  for (const auto& f : *files) listed.push_back(codec::write_json(f));
  // The sizes are byte counts, for example 14 for "# hello world" plus its newline. The others
  // belong to the generated starter files, so editing those templates means updating the numbers
  // here.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        R"({"path":".zelvadorignore","size":236,"kind":{"label":"File","language":null}})",
                        R"({"path":"README.md","size":14,"kind":{"label":"Markdown","language":"markdown"}})",
                        R"({"path":"default.project.json","size":382,"kind":{"label":"Rojo project","language":"json"}})",
                        R"({"path":"src/client/Main.client.luau","size":505,"kind":{"label":"LocalScript","language":"luau"}})",
                        R"({"path":"src/server/Main.server.luau","size":339,"kind":{"label":"Server Script","language":"luau"}})",
                        R"({"path":"src/shared/Config.luau","size":146,"kind":{"label":"ModuleScript","language":"luau"}})",
                    }));
  auto hits = service->projects().search_files(project.id, "hello");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  // Lines count from 1, and the preview leaves out the line break.
  EXPECT_EQ(codec::write_json(hits->at(0)), R"({"path":"README.md","line":1,"preview":"# hello world"})");
  EXPECT_EQ(*service->projects().read_file(project.id, "README.md"), "# hello world\n");
  // The manifest does exist, so the refusal is PathDenied and not NotFound: the guard goes by the
  // path.
  EXPECT_EQ(service->projects().read_file(project.id, ".zelvador/project.json").error().kind(), ErrorKind::PathDenied);
  EXPECT_EQ(service->projects().list_files("nope").error().message(), "not found: project nope");
  fs::remove_all(projects.path() / "obby");
  EXPECT_EQ(service->projects().list_files(project.id).error().kind(), ErrorKind::NotFound);
  // Failing to list a deleted folder does not unregister the project.
  EXPECT_EQ(service->projects().list_recent()->size(), 1u);
}

// The listing's text is written without an entry list: it must be the
// entries' JSON byte for byte, names that need escaping or are not UTF-8
// included, for each engine's kinds.
TEST_F(ServiceTest, ListingTextIsTheEntriesWrittenAsJson) {
  // The names cover the file kinds, mixed case, quotes, a backslash, a tab, a control character,
  // non-ASCII letters and bytes that are not UTF-8. The literal after `\xfe` is split because the
  // "b" that follows would otherwise be read as another hex digit.
  const std::vector<std::string> names = {
      "src/a.server.luau", "src/B.CLIENT.LUAU", "src/pkg/init.luau", "src/old.lua", "x.project.json",
      "m.model.json", "n.meta.json", "selene.toml", "wally.toml", ".luaurc", "tree.rbxmx", "tree.rbxm",
      "data.json", "notes.md", "Makefile", "say \"hi\".luau", "back\\slash.lua", "tab\tname.txt",
      "caf\u00e9/\u00fcber.luau", "emoji \U0001F600.md", "bad\xff\xfe" "bytes.lua", "ctl\x01name.lua",
      "a.cs", "b.cpp", "dir.with.dot/README", "empty.txt"};
  for (const auto engine : {EngineKind::RobloxStudio, EngineKind::Unity, EngineKind::Unreal}) {
    const std::string folder = fmt::format("listing{}", static_cast<int>(engine));
    const auto project = create("Listing", projects.path() / folder, engine);
    // Sizes run from 0 for the first name to 25 * 37 = 925 for the last, so no two of these files
    // share a size and the numbers have one to three digits.
    for (std::size_t i = 0; i < names.size(); ++i)
      projects.write(folder + "/" + names[i], std::string(i * 37, 'x'));
    const auto entries = service->projects().list_files(project.id);
    const auto text = service->projects().list_files_text(project.id);
    ASSERT_TRUE(entries && text);
    // Without this the comparison below would also pass if both listings were empty.
    EXPECT_GT(entries->size(), 20u);
    EXPECT_EQ(*text, codec::write_json(*entries)) << folder;
  }
  const auto empty = create("Empty", projects.path() / "empty", EngineKind::Unity);
  // A new Unity project holds only its manifest, which is not listed, so this covers the empty
  // array.
  EXPECT_EQ(*service->projects().list_files_text(empty.id), "[]");
  EXPECT_EQ(service->projects().list_files_text("nope").error().message(), "not found: project nope");
}

TEST_F(ServiceTest, ManySearchHitsStopAtTwoHundred) {
  const auto project = create("Obby", projects.path() / "obby", EngineKind::Unity);
  std::string text;
  // One match per line gives 300 possible hits, of which 200 are returned; reaching the limit is
  // not an error.
  for (int i = 0; i < 300; ++i) text += "needle\n";
  projects.write("obby/a.txt", text);
  EXPECT_EQ(service->projects().search_files(project.id, "needle")->size(), 200u);
}

}  // namespace
}  // namespace zelvador
