// The place backup commands through the real dispatcher: hand-made backup
// folders without Studio, then a running bridge with a fake plugin serving
// snapshot_place and restore_place on its long poll, and the automatic
// backup before an agent's edit on a test clock, also through the official
// MCP client.
#include <fstream>
#include <mutex>

#include "bridge/bridge.hpp"
#include "command_fixture.hpp"
#include "commands/place_backups.hpp"
#include "helpers.hpp"
#include "process.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/run_command.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using zelvador::test::CommandAnswer;
using zelvador::test::FakeCommandLoop;
using zelvador::test::FakeStudioPlugin;
using zelvador::test::PluginCommand;

// The whole error as JSON text, compared byte for byte. Two situations give it: no place open at
// all, and a place whose id differs from the backup's.
constexpr std::string_view kNotThisProject =
    R"({"kind":"invalid","message":"The place open in Roblox Studio is not this project's: open the project's place (or link it) before restoring a backup."})";

// Gives each test its own data folder, port range and one project, whose id is kept in `obby`. No
// plugin is connected until a test calls paired().
struct PlaceBackupCommands : test::CommandTest {
  std::uint16_t base = zelvador::test::free_port_range();
  zelvador::test::ScopedEnv env;
  std::string obby;

  void SetUp() override {
    // Zero means no free range was found; going on would pair the plugin with nothing.
    ASSERT_NE(base, 0);
    // The port has to be in the environment before open(), so that the state created there already
    // sees it.
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    open();
    const Answer a = call("create_project", {{"input", {{"name", "Obby"},
                                                         {"rootPath", (dir.path() / "Obby").string()},
                                                         {"engine", "roblox_studio"},
                                                         {"target", "pc"}}}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    obby = a.value["id"];
  }
  // For calls that must succeed. A failure is reported with the command's name and answer, but the
  // test goes on. The dump and parse turn the answer into a plain Json, which compares without
  // regard to key order.
  Json value(const std::string& name, Json args) {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << " " << a.value.dump();
    return Json::parse(a.value.dump());
  }
  // Each backup is a folder below this one, named by its id. It holds backup.json, backup.sha256
  // and one .rbxm file per root.
  fs::path project_dir() const { return data_dir() / "place-backups" / obby; }
  // Creates the missing parent folders and replaces an existing file. Binary mode keeps the bytes
  // exactly as given, which the size and checksum tests depend on.
  static void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A paired plugin of `version` whose place carries the project's marker.
  FakeStudioPlugin paired(const std::string& version, std::int64_t place_id = 77) {
    // Starting the bridge yields the token that the handshake has to present, so this comes before
    // the plugin connects.
    const std::string code = value("start_roblox_bridge", {{"projectId", obby}})["pairingToken"];
    FakeStudioPlugin plugin(base);
    // The marker ties the open place to the project. The place id matters as well: a backup
    // recorded under another id is refused on restore.
    EXPECT_EQ(plugin.handshake(code, {{"placeName", "Obby Place"},
                                      {"placeId", place_id},
                                      {"gameId", 1},
                                      {"pluginVersion", version},
                                      {"projectMarker", obby}})
                  .status,
              200);
    state->bridge().set_call_hub_waits({std::chrono::milliseconds(300), std::nullopt, std::chrono::seconds(2)});
    return plugin;
  }
};

TEST_F(PlaceBackupCommands, HandMadeFoldersAreListedAndCheckedWithoutStudio) {
  // Writes the keys in another order than the command answers them and leaves out placeId. The
  // list must therefore come from parsed values: placeId becomes 0 and the time gets nine fraction
  // digits.
  const auto record = [&](const std::string& id, const std::string& at, std::uint64_t size) {
    return fmt::format(R"({{"reason":"by you","roots":[{{"count":2,"size":{},"name":"Workspace"}}],"size":{},)"
                       R"("place":"Obby","createdAt":"{}","projectId":"{}","id":"{}"}})",
                       size, size, at, obby, id);
  };
  put(project_dir() / "old" / "backup.json", record("old", "2026-01-01T10:00:00Z", 3));
  put(project_dir() / "old" / "Workspace.rbxm", "abc");
  put(project_dir() / "old" / "backup.sha256", zelvador::util::sha256_hex("abc") + "  Workspace.rbxm\n");
  // The record and the checksum both describe four bytes, "abcd", so the three-byte file written
  // next disagrees with each of them.
  put(project_dir() / "new" / "backup.json", record("new", "2026-01-02T10:00:00.5Z", 4));
  put(project_dir() / "new" / "Workspace.rbxm", "abc");  // one byte short
  put(project_dir() / "new" / "backup.sha256", zelvador::util::sha256_hex("abcd") + "  Workspace.rbxm\n");
  // The id inside the record is "other" while the folder is "misnamed". Such a folder is left out
  // of the list, as is the next one, whose JSON is cut off.
  put(project_dir() / "misnamed" / "backup.json", record("other", "2026-01-03T10:00:00Z", 0));
  put(project_dir() / "damaged" / "backup.json", "{\"id\":");

  // Newest first, and only the two readable records. "new" is listed although its file is damaged:
  // listing does not check the contents.
  EXPECT_EQ(call("list_place_backups", {{"projectId", obby}}).value.dump(),
            fmt::format(R"([{{"id":"new","projectId":"{0}","createdAt":"2026-01-02T10:00:00.500000000Z",)"
                        R"("place":"Obby","placeId":0,"size":4,"roots":[{{"name":"Workspace","size":4,"count":2}}],)"
                        R"("reason":"by you"}},{{"id":"old","projectId":"{0}","createdAt":)"
                        R"("2026-01-01T10:00:00.000000000Z","place":"Obby","placeId":0,"size":3,"roots":)"
                        R"([{{"name":"Workspace","size":3,"count":2}}],"reason":"by you"}}])",
                        obby));
  // No plugin is connected here, yet the answer is about the file. The stored files are checked
  // before the open place is.
  EXPECT_EQ(error_of("restore_place_backup", {{"projectId", obby}, {"backupId", "new"}}),
            R"({"kind":"invalid","message":"The backup's Workspace file was changed or damaged."})");
  EXPECT_EQ(error_of("restore_place_backup", {{"projectId", obby}, {"backupId", "a.b"}}),
            R"({"kind":"not_found","message":"not found: that backup"})");
  // The files of "old" are intact, so this call gets past that check and stops at the next one,
  // the place open in Studio.
  EXPECT_EQ(error_of("restore_place_backup", {{"projectId", obby}, {"backupId", "old"}}), kNotThisProject);

  EXPECT_EQ(error_of("take_place_backup", {{"projectId", "nope"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
  // The project exists this time, so the lookup passes and the missing plugin is what is reported.
  EXPECT_EQ(error_of("take_place_backup", {{"projectId", obby}}),
            R"({"kind":"invalid","message":"Roblox Studio is not connected to Quorvane. Open your place in Studio )"
            R"(with the Quorvane plugin, then try again."})");
}

// The plugin's side of the exchange: a place of `place` bytes in the given
// roots, handed out in pieces of 1,500,000 bytes; restore pieces recorded.
struct FakePlace {
  // Held for the whole of serve(). A test that changes the place while commands may still arrive
  // takes it too.
  std::mutex mutex;
  std::string place;
  Json roots;
  // Replaces only the announcement. Pieces still come from `place`, so a test can make the two
  // contradict each other.
  std::string first_answer;  // replaces the snapshot's first answer when set
  std::vector<Json> restore_calls;
  // Counts piece requests, not announcements. Zero proves that a backup was refused before
  // anything was fetched.
  int pieces_served = 0;

  // Answers one plugin command. snapshot_place without "part" announces id, size, number of pieces
  // and roots; with "part" it hands out that piece. restore_place records what it was sent. Other
  // tools are answered as a failure.
  CommandAnswer serve(const PluginCommand& c) {
    std::lock_guard lock(mutex);
    if (c.tool == "snapshot_place") {
      if (!c.args.contains("part")) {
        if (!first_answer.empty()) return {true, first_answer};
        // Rounds up and gives at least one piece: 3,100,000 bytes make 3 pieces, and an empty
        // place still makes 1.
        const std::size_t chunks = std::max<std::size_t>(1, (place.size() + 1499999) / 1500000);
        return {true, Json{{"id", "snap"}, {"size", place.size()}, {"chunks", chunks}, {"roots", roots},
                           {"place", "Obby Place"}, {"placeId", 77}}
                          .dump()};
      }
      // Parts count from 1, so part 2 starts at byte 1,500,000.
      const std::size_t part = c.args["part"];
      ++pieces_served;
      // substr throws when its start lies past the end, so the start is capped at the size. Part 2
      // of "abc" then starts at byte 3 and is an empty piece, which lets a test announce more
      // pieces than the place has bytes for.
      return {true, base64_encode(std::string_view(place).substr(std::min(place.size(), (part - 1) * 1500000), 1500000))};
    }
    if (c.tool == "restore_place") {
      Json seen = c.args;
      // Keeps the length of the base64 text instead of the text itself, so a test can compare
      // sizes and a failure does not print megabytes.
      seen["data"] = seen["data"].get<std::string>().size();
      restore_calls.push_back(std::move(seen));
      // The last piece's answer is what the restore command returns. The text is fixed and does
      // not depend on how many roots were really sent.
      return {true, c.args["part"] == c.args["chunks"] ? "Restored 2 roots." : "Piece received."};
    }
    return {false, "unexpected " + c.tool};
  }
};

// Takes a backup of two roots, restores it, then follows the same path with an empty place and
// with announcements that do not fit what is sent.
TEST_F(PlaceBackupCommands, TakingAndRestoringGoThroughThePlugin) {
  FakeStudioPlugin plugin = paired("0.22.0");
  FakePlace place;
  // The roots do not line up with the pieces: the first piece holds all of Workspace and the first
  // 500,000 bytes of Lighting. The different letters mark which byte belongs to which root.
  place.place = std::string(1000000, 'w') + std::string(2100000, 'l');
  place.roots = Json::array({{{"name", "Workspace"}, {"size", 1000000}, {"count", 3}},
                             {{"name", "Lighting"}, {"size", 2100000}, {"count", 1}}});
  // The handler refers to `place`, so `place` is declared first and outlives the loop.
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) { return place.serve(c); });

  const Json taken = value("take_place_backup", {{"projectId", obby}});
  EXPECT_EQ(taken["reason"], "by you");
  EXPECT_EQ(taken["place"], "Obby Place");
  EXPECT_EQ(taken["placeId"], 77);
  EXPECT_EQ(taken["size"], 3100000);
  const fs::path folder = project_dir() / taken["id"].get<std::string>();
  // The stream was cut at the announced root sizes, 1,000,000 and then 2,100,000, and not at the
  // piece borders.
  EXPECT_EQ(fs::file_size(folder / "Workspace.rbxm"), 1000000u);
  EXPECT_EQ(fs::file_size(folder / "Lighting.rbxm"), 2100000u);

  EXPECT_EQ(value("restore_place_backup", {{"projectId", obby}, {"backupId", taken["id"]}}), "Restored 2 roots.");
  const Json listed = value("list_place_backups", {{"projectId", obby}});
  // The restore first took a backup of the current place, so there are two now, and that newer one
  // is listed first.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["reason"], "before restoring a backup");
  // 3,100,000 bytes go back in the same piece size they came in: two full pieces and one of
  // 100,000 bytes.
  ASSERT_EQ(place.restore_calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& piece = place.restore_calls[i];
    EXPECT_EQ(piece["id"], taken["id"]);
    EXPECT_EQ(piece["part"], i + 1);
    EXPECT_EQ(piece["chunks"], 3);
    // Base64 turns every 3 bytes into 4 characters and rounds up: 1,500,000 / 3 * 4 = 2,000,000,
    // and 100,000 bytes need 33,334 groups, which is 133,336 characters.
    EXPECT_EQ(piece["data"], i < 2 ? 2000000 : 133336);  // base64 of 1,500,000 and 100,000 bytes
    // The roots travel only with the last piece, when the plugin has all the bytes to split.
    EXPECT_EQ(piece.contains("roots"), i == 2);
  }
  EXPECT_EQ(place.restore_calls[2]["roots"], (Json::array({{{"count", 3}, {"name", "Workspace"}, {"size", 1000000}},
                                                           {{"count", 1}, {"name", "Lighting"}, {"size", 2100000}}})));

  // An empty place: one empty piece.
  place.place.clear();
  place.roots = Json::array();
  // Two backups exist already, so nine more make eleven. Ten are kept, which the next line checks.
  for (int i = 0; i < 9; ++i) (void)value("take_place_backup", {{"projectId", obby}});
  EXPECT_EQ(value("list_place_backups", {{"projectId", obby}}).size(), 10u);
  // The list starts with the newest, so this is one of the empty backups just taken.
  const Json empty = value("list_place_backups", {{"projectId", obby}})[0];
  EXPECT_EQ(empty["size"], 0);
  // Forgets the three pieces of the first restore, so that the count below covers only the empty
  // one.
  place.restore_calls.clear();
  (void)value("restore_place_backup", {{"projectId", obby}, {"backupId", empty["id"]}});
  ASSERT_EQ(place.restore_calls.size(), 1u);
  EXPECT_EQ(place.restore_calls[0]["data"], 0);
  EXPECT_EQ(place.restore_calls[0]["chunks"], 1);
  // The restore added its own backup of the current place, and the oldest one gave way: still ten.
  EXPECT_EQ(value("list_place_backups", {{"projectId", obby}}).size(), 10u);

  place.first_answer = "Backed up!";
  EXPECT_EQ(error_of("take_place_backup", {{"projectId", obby}}),
            R"({"kind":"invalid","message":"Studio answered something unexpected."})");
  // Roots that do not read leave the list empty: nothing is fetched.
  place.first_answer = R"({"id":"x","chunks":2,"size":5,"roots":[{"name":"Workspace","size":"5"}]})";
  // The size is the string "5" and not a number, so no root is read. The result is a valid backup
  // of size 0, whatever total was announced.
  EXPECT_EQ(value("take_place_backup", {{"projectId", obby}})["size"], 0);
  // An announced size far beyond the pieces reserves no more than they can hold.
  place.first_answer =
      R"({"id":"x","chunks":1,"size":18446744073709551615,"roots":[{"name":"Workspace","size":3}]})";
  // The place is still empty, so the one piece brings no bytes. The 3 in the message is the sum of
  // the root sizes, not the announced total.
  EXPECT_EQ(error_of("take_place_backup", {{"projectId", obby}}),
            R"({"kind":"invalid","message":"The backup is incomplete (0 of 3 bytes)."})");
  place.first_answer = R"({"id":"x","chunks":0,"size":5,"roots":[{"name":"Workspace","size":5}]})";
  EXPECT_EQ(error_of("take_place_backup", {{"projectId", obby}}),
            R"({"kind":"invalid","message":"The backup is incomplete (0 of 5 bytes)."})");
  loop.stop();
}

// What a plugin announces is held to the size limit before a piece is
// fetched, and what it sends to the roots it announced.
TEST_F(PlaceBackupCommands, APluginCannotMakeTheDesktopHoldMoreThanABackup) {
  FakeStudioPlugin plugin = paired("0.22.0");
  FakePlace place;
  // Two full pieces, so that a backup which went on after the first would be seen in
  // pieces_served.
  place.place = std::string(3000000, 'x');
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) { return place.serve(c); });
  struct Case {
    std::string first_answer, error;
    int pieces;
  };
  // In order: 1,050,000,000 bytes are 1001 MB of 1,048,576 bytes each. Two root sizes whose sum
  // would wrap around to 1 still count as the largest number, 17592186044415 MB. 700 pieces are
  // refused although the root is tiny. The last case passes the announcement, but its first piece
  // of 1,500,000 bytes already exceeds the 10 expected, so the second is not asked for.
  const Case cases[] = {
      {R"({"id":"x","chunks":700,"size":1050000000,"roots":[{"name":"Workspace","size":1050000000}]})",
       "The place is too large to back up (1001 MB; the limit is 512 MB).", 0},
      {R"({"id":"x","chunks":1,"size":0,"roots":[{"name":"Workspace","size":18446744073709551615},)"
       R"({"name":"Lighting","size":2}]})",
       "The place is too large to back up (17592186044415 MB; the limit is 512 MB).", 0},
      {R"({"id":"x","chunks":700,"size":3,"roots":[{"name":"Workspace","size":3}]})",
       "Studio announced 700 pieces; a backup has at most 358.", 0},
      {R"({"id":"x","chunks":2,"size":10,"roots":[{"name":"Workspace","size":10}]})",
       "The backup is incomplete (1500000 of 10 bytes).", 1},
  };
  for (const auto& c : cases) {
    place.first_answer = c.first_answer;
    // The counter runs on across cases, so it starts anew for each one.
    place.pieces_served = 0;
    EXPECT_EQ(error_of("take_place_backup", {{"projectId", obby}}),
              Json({{"kind", "invalid"}, {"message", c.error}}).dump())
        << c.first_answer;
    EXPECT_EQ(place.pieces_served, c.pieces) << c.first_answer;
  }
  // None of the refused backups left anything behind, not even the project's folder.
  EXPECT_FALSE(fs::exists(project_dir()));
  // The largest place a backup takes is announced in 358 pieces, and taken.
  place.first_answer = R"({"id":"x","chunks":358,"size":3,"roots":[{"name":"Workspace","size":3}]})";
  place.place = "abc";
  place.pieces_served = 0;
  // 512 MB are 536,870,912 bytes, which at 1,500,000 a piece make 358 after rounding up. The first
  // piece brings "abc", the other 357 are empty, and the backup is complete with 3 bytes.
  EXPECT_EQ(value("take_place_backup", {{"projectId", obby}})["size"], 3);
  EXPECT_EQ(place.pieces_served, 358);
  loop.stop();
}

TEST_F(PlaceBackupCommands, ARestoreSendsOnlyWhatWasStored) {
  FakeStudioPlugin plugin = paired("0.22.0");
  FakePlace place;
  place.place = "abcdef";
  // Six bytes split by size: "abcd" is Workspace and "ef" is Lighting. Lighting has no count,
  // which a backup accepts.
  place.roots = Json::array({{{"name", "Workspace"}, {"size", 4}, {"count", 3}}, {{"name", "Lighting"}, {"size", 2}}});
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) { return place.serve(c); });
  const std::string id = value("take_place_backup", {{"projectId", obby}})["id"];
  const fs::path folder = project_dir() / id;
  // One line per root in the announced order: the hash, two spaces, the file name. The files are
  // checked against this before a restore.
  EXPECT_EQ(*zelvador::util::read_file(folder / "backup.sha256"),
            zelvador::util::sha256_hex("abcd") + "  Workspace.rbxm\n" + zelvador::util::sha256_hex("ef") +
                "  Lighting.rbxm\n");
  const std::string changed =
      R"({"kind":"invalid","message":"The backup's Workspace file was changed or damaged."})";

  // The length still fits the record, so only the checksum can tell that the file was changed.
  put(folder / "Workspace.rbxm", "abcX");  // same length, other bytes
  EXPECT_EQ(error_of("restore_place_backup", {{"projectId", obby}, {"backupId", id}}), changed);
  // A link to a file with the very bytes stored is no backup file either.
  put(dir.path() / "elsewhere.rbxm", "abcd");
  fs::remove(folder / "Workspace.rbxm");
  // Size and checksum would both fit here, so the refusal has to come from the file being a link.
  fs::create_symlink(dir.path() / "elsewhere.rbxm", folder / "Workspace.rbxm");
  EXPECT_EQ(error_of("restore_place_backup", {{"projectId", obby}, {"backupId", id}}), changed);
  // The link is removed first because writing through it would change elsewhere.rbxm and leave the
  // link in place.
  fs::remove(folder / "Workspace.rbxm");
  put(folder / "Workspace.rbxm", "abcd");
  // All files are checked before the first piece is sent, so neither refusal had Studio receive a
  // part of a backup.
  EXPECT_TRUE(place.restore_calls.empty()) << "nothing reached Studio";
  EXPECT_EQ(value("restore_place_backup", {{"projectId", obby}, {"backupId", id}}), "Restored 2 roots.");
  EXPECT_EQ(place.restore_calls.size(), 1u);

  // A whole backup folder that is a link is not that backup.
  fs::rename(folder, dir.path() / "moved");
  // The folder's name and contents are those of the backup. It is refused as not found, and not as
  // damaged, because the folder itself is a link.
  fs::create_directory_symlink(dir.path() / "moved", folder);
  EXPECT_EQ(error_of("restore_place_backup", {{"projectId", obby}, {"backupId", id}}),
            R"({"kind":"not_found","message":"not found: that backup"})");
  loop.stop();
}

TEST_F(PlaceBackupCommands, TheRestorePrunesNeitherItsBackupNorAnotherPlace) {
  // The connected place has id 99, which is what the backups' recorded place ids are held against.
  FakeStudioPlugin plugin = paired("0.22.0", 99);
  FakePlace place;
  place.roots = Json::array();
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) { return place.serve(c); });
  // The oldest of ten, from place 77 while Studio shows place 99.
  put(project_dir() / "a0" / "backup.json",
      fmt::format(R"({{"id":"a0","projectId":"{}","createdAt":"2020-01-01T00:00:00Z","place":"","placeId":77,)"
                  R"("size":0,"roots":[],"reason":"by you"}})",
                  obby));
  put(project_dir() / "a0" / "backup.sha256", "");
  // The project matches, but the backup is of place 77 and Studio shows 99, so it is not restored
  // there.
  EXPECT_EQ(error_of("restore_place_backup", {{"projectId", obby}, {"backupId", "a0"}}), kNotThisProject);
  // This record names no place, which reads as id 0. Such a backup can be restored into whichever
  // place the project has open, as happens below.
  put(project_dir() / "a1" / "backup.json",
      fmt::format(R"({{"id":"a1","projectId":"{}","createdAt":"2020-01-01T00:00:01Z","place":"","size":0,)"
                  R"("roots":[],"reason":"by you"}})",
                  obby));
  put(project_dir() / "a1" / "backup.sha256", "");
  // With a0 and a1 these make ten, the most that are kept, so nothing is pruned yet.
  for (int i = 0; i < 8; ++i) (void)value("take_place_backup", {{"projectId", obby}});
  // Room for one more: a1 is now the oldest of nine, and the next backup makes ten again.
  fs::remove_all(project_dir() / "a0");
  (void)value("take_place_backup", {{"projectId", obby}});
  ASSERT_EQ(value("list_place_backups", {{"projectId", obby}}).size(), 10u);
  // The restore takes its own backup first, an eleventh. Pruning by age alone would delete a1, the
  // very backup being restored.
  EXPECT_EQ(value("restore_place_backup", {{"projectId", obby}, {"backupId", "a1"}}), "Restored 2 roots.");
  EXPECT_TRUE(fs::exists(project_dir() / "a1"));
  loop.stop();
}

TEST_F(PlaceBackupCommands, AnOldPluginIsTooOld) {
  // No command loop runs here, so the answer has to come from the version given in the handshake
  // and not from asking the plugin.
  FakeStudioPlugin plugin = paired("0.18.0");
  EXPECT_EQ(error_of("take_place_backup", {{"projectId", obby}}),
            R"({"kind":"invalid","message":"The Quorvane plugin in Studio is too old for this (version 0.19.0 )"
            R"(needed). Restart Roblox Studio: Quorvane has already updated it."})");
}

// The automatic backup on a test clock, with the events it emits.
struct AutomaticBackups : PlaceBackupCommands {
  // The clock the backups read. It stands still until a test moves it, so ten minutes pass without
  // waiting.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::mutex events_mutex;
  std::vector<Json> events;

  // The base SetUp comes first, because it creates the state that the hook and the emitter are
  // installed on.
  void SetUp() override {
    PlaceBackupCommands::SetUp();
    place_backups::set_test_clock([this] { return now; });
    place_backups::install_backup_hook(*state);
    state->set_event_emitter([this](std::string_view event, const OJson& payload) {
      // Events may come from another thread than the test's. The event's name is stored in its
      // payload, so one comparison covers both.
      std::lock_guard lock(events_mutex);
      Json seen = Json::parse(payload.dump());
      seen["event"] = std::string(event);
      events.push_back(std::move(seen));
    });
  }
  // The clock is not part of the fixture and its function refers to this object, so it has to be
  // taken back before the object is gone.
  void TearDown() override { place_backups::set_test_clock({}); }
  // Returns a copy, so a test can look at it while further events arrive.
  std::vector<Json> seen() {
    std::lock_guard lock(events_mutex);
    return events;
  }
};

TEST_F(AutomaticBackups, OneBackupPerTenMinutesWhateverItsOutcome) {
  // No project: no attempt and no event.
  place_backups::backup_before_change(*state, std::nullopt);
  EXPECT_TRUE(seen().empty());

  // From here on the same call without a project id finds one: the project comes from the place
  // that is paired.
  FakeStudioPlugin plugin = paired("0.22.0");
  FakePlace place;
  place.place = "abc";
  place.roots = Json::array({{{"name", "Workspace"}, {"size", 3}}});
  place.first_answer = "not json";
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) { return place.serve(c); });
  place_backups::backup_before_change(*state, std::nullopt);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0], (Json{{"event", "place-backup"}, {"projectId", obby},
                             {"error", "Studio answered something unexpected."}}));
  // The failed attempt started the wait.
  place.first_answer.clear();
  // Nine minutes after the failed attempt: still waiting, and nothing is emitted for an attempt
  // that is skipped.
  now += std::chrono::minutes(9);
  place_backups::backup_before_change(*state, std::nullopt);
  EXPECT_EQ(seen().size(), 1u);
  // Exactly ten minutes in all, which is enough for the next attempt.
  now += std::chrono::minutes(1);
  place_backups::backup_before_change(*state, std::nullopt);
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_EQ(seen()[1]["backup"]["reason"], "before an AI change");
  EXPECT_EQ(seen()[1]["backup"]["size"], 3);
  // Two attempts, but the failed one stored nothing.
  EXPECT_EQ(value("list_place_backups", {{"projectId", obby}}).size(), 1u);
  loop.stop();
}

TEST_F(AutomaticBackups, ASnapshotPastItsLimitStoresNothing) {
  // Sets the clock again, now with a limit of 200 ms for a snapshot. `now` does not move in this
  // test, so the limit is measured in real time.
  place_backups::set_test_clock([this] { return now; }, std::chrono::milliseconds(200));
  FakeStudioPlugin plugin = paired("0.22.0");
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) {
    // The announcement is answered at once and only the piece is late: 600 ms against the limit of
    // 200.
    if (c.args.contains("part")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      return CommandAnswer{true, "YWJj"};
    }
    return CommandAnswer{true, R"({"id":"s","chunks":1,"size":3,"roots":[{"name":"Workspace","size":3}]})"};
  });
  place_backups::backup_before_change(*state, std::nullopt);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0]["error"], "Studio took too long to copy the place.");
  // Long enough for the late piece to have arrived, so the empty list shows that it was dropped
  // and not merely still on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(value("list_place_backups", {{"projectId", obby}}).size(), 0u);
  loop.stop();
}

using zelvador::test::run_command;
using test::run_invoke;

TEST_F(AutomaticBackups, TheOfficialMcpClientsEditsAreBackedUpFirst) {
  const fs::path client = fs::path(ZV_TEST_SUPPORT_DIR).parent_path() / "mcp";
  // The client needs its node modules. Without them the test is skipped rather than failed.
  if (!fs::exists(client / "node_modules" / "@modelcontextprotocol" / "sdk"))
    GTEST_SKIP() << "the MCP client is not installed: run scripts/setup.sh";
  FakeStudioPlugin plugin = paired("0.22.0");
  (void)value("set_studio_writes", {{"enabled", true}});
  FakePlace place;
  place.place = "abc";
  place.roots = Json::array({{{"name", "Workspace"}, {"size", 3}}});
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) {
    // The edits get a plain answer here; the snapshot that precedes them is left to the fake
    // place.
    if (c.tool == "write_script" || c.tool == "execute_luau") return CommandAnswer{true, c.tool + " done"};
    return place.serve(c);
  });
  const std::string url = *state->bridge().mcp_url();
  const auto edit = [&](const std::string& call) {
    // The call is put in single quotes for the shell, so its text must not contain one.
    const std::string out = run_command("cd '" + client.string() + "' && node check_sdk.mjs '" + url + "' '" + call + "'");
    // Without exceptions, output that is not JSON becomes a discarded value. The check below then
    // fails with the client's output, and the caller gets a null Json.
    const Json answer = Json::parse(out, nullptr, false);
    EXPECT_TRUE(answer.is_object() && !answer.contains("failure")) << out;
    return answer.is_object() ? answer["calls"][0] : Json();
  };
  for (int minute : {0, 5, 11}) {
    // The loop's values are minutes since the start, so the clock moves by 0, 5 and 6. The edit at
    // 5 falls within the ten minutes of the first backup; the one at 11 does not.
    now = now + std::chrono::minutes(minute == 0 ? 0 : minute == 5 ? 5 : 6);
    // The raw string needs its own delimiter, because the Luau call ends in )" and would close a
    // plain one.
    EXPECT_EQ(edit(R"js(write_script={"path":"ServerScriptService.Main","source":"print(1)"})js")["isError"], false);
  }
  (void)edit(R"js(execute_luau={"code":"print(1)","in_test":true})js");
  auto events = seen();
  // One event for minute 0 and one for minute 11. The execute_luau call came at minute 11 too and
  // added none.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e["backup"]["reason"], "before an AI change");
  EXPECT_EQ(value("list_place_backups", {{"projectId", obby}}).size(), 2u);

  // A snapshot that fails is told by the event; the edit is answered all the same.
  now += std::chrono::minutes(11);
  {
    // The loop is still running, so the change is made under the lock that serve() takes.
    std::lock_guard lock(place.mutex);
    place.first_answer = "not json";
  }
  const Json answered = edit(R"js(execute_luau={"code":"print(2)"})js");
  // The backup is a precaution and not a condition: its failure does not hold back the edit or
  // mark it as an error.
  EXPECT_EQ(answered["isError"], false);
  EXPECT_EQ(answered["text"], "execute_luau done");
  events = seen();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["error"], "Studio answered something unexpected.");
  loop.stop();
}

// The commands through the headless driver on a fresh data folder.
TEST(PlaceBackupsAndKeyThroughTheDriver, AFreshDataFolderAnswers) {
  zelvador::test::TempDir dir;
  // Both data folders lie in the temporary folder and stay the same for every run, so the project
  // created first is found by the later commands.
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"}};
  const auto created = run_invoke(env, "create_project",
                                  Json{{"input", {{"name", "Obby"}, {"rootPath", (dir.path() / "Obby").string()},
                                                  {"engine", "roblox_studio"}, {"target", "pc"}}}}
                                      .dump());
  ASSERT_EQ(created.status, 0) << created.out;
  const std::string obby = Json::parse(created.out)["id"];
  // Shared by two cases below: a key of 19 characters, and a longer one with a space inside.
  const std::string shape =
      R"({"kind":"invalid","message":"This does not look like a Roblox API key. Copy the whole key from the Creator )"
      R"(Dashboard, right after creating it."})";
  // `reply` is the exact output without its line end, and `status` the exit code: 0 for an answer,
  // 1 for an error. Listing an unknown project, or an id with a dot, is an empty list and not an
  // error.
  struct Case {
    std::string name, args, reply;
    int status;
  } cases[] = {
      {"list_place_backups", R"({"projectId":"never-backed-up"})", "[]", 0},
      {"list_place_backups", R"({"projectId":"bad.id"})", "[]", 0},
      {"take_place_backup", R"({"projectId":"nope"})", R"({"kind":"not_found","message":"not found: project nope"})", 1},
      {"take_place_backup", Json{{"projectId", obby}}.dump(),
       R"({"kind":"invalid","message":"Roblox Studio is not connected to Quorvane. Open your place in Studio with the )"
       R"(Quorvane plugin, then try again."})",
       1},
      {"roblox_key_status", Json{{"projectId", obby}}.dump(), R"({"linked":false,"name":null,"putOff":false})", 0},
      {"link_roblox_key", R"({"projectId":"nope","key":""})", R"({"kind":"not_found","message":"not found: project nope"})",
       1},
      {"link_roblox_key", Json{{"projectId", obby}, {"key", " "}}.dump(),
       R"({"kind":"invalid","message":"Paste the API key first."})", 1},
      {"link_roblox_key", Json{{"projectId", obby}, {"key", std::string(19, 'k')}}.dump(), shape, 1},
      {"link_roblox_key", Json{{"projectId", obby}, {"key", "0123456789 0123456789"}}.dump(), shape, 1},
  };
  for (const auto& c : cases) {
    const auto r = run_invoke(env, c.name, c.args);
    EXPECT_EQ(r.out, c.reply + "\n") << c.name << " " << c.args;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
  // Unlinking deletes from the desktop's keyring, which the test run starts.
  const char* keyring = std::getenv("QUORVANE_SECRET_SERVICE");
  // Only a run that declares the keyring as required goes on. The cases above have been checked by
  // then, so the skip leaves out just the unlinking.
  if (!keyring || std::string_view(keyring) != "required") GTEST_SKIP() << "no keyring for unlink_roblox_key";
  const auto unlinked = run_invoke(env, "unlink_roblox_key", Json{{"projectId", obby}}.dump());
  // Nothing was linked for this project, and unlinking still succeeds, with null as its answer.
  EXPECT_EQ(unlinked.out, "null\n");
}

}  // namespace
}  // namespace quorvane
