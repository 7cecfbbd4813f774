// The blueprint, notebook and export commands through the real dispatcher.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "command_fixture.hpp"
#include "compiler.hpp"
#include "memory/memory.hpp"
#include "store/statement.hpp"
#include "support/clock.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Each test starts from an opened service with two projects: the mobile one, which most commands
// work on, and a plain one that shows the defaults and the empty state. Commands go through call,
// mostly by way of ok or error_of, so results are checked as the JSON a client would receive.
struct DocumentCommands : test::CommandTest {
  std::string mobile_id;
  std::string pc_id;

  void SetUp() override {
    open();
    mobile_id = service()
                    .projects()
                    .create({"Obby Rush", (dir.path() / "obby").string(), zelvador::EngineKind::RobloxStudio,
                             zelvador::TargetPlatform::Mobile})
                    .value()
                    .id;
    // Only a name and a path are given, so engine and platform fall back to their defaults. The
    // blueprint test relies on this when it expects "PC" and an empty intent list.
    pc_id = service().projects().create({"Desk", (dir.path() / "desk").string()}).value().id;
  }
  // A refusal is recorded with EXPECT_TRUE, which does not stop the test. The error value is then
  // returned as if it were the result, so the first failure reported is the one to read.
  OJson ok(const std::string& name, Json args) {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << " " << a.value.dump();
    return a.value;
  }
  // Writes to the mobile project and returns the whole updated blueprint, so callers can check the
  // effect without a second read. An empty text removes the entry.
  OJson entry(const std::string& section, const std::string& key, const std::string& text) {
    return ok("update_blueprint_entry", {{"projectId", mobile_id}, {"section", section}, {"key", key}, {"text", text}});
  }
  // Leaves out the links and flags, which matters for update_note: whatever the input omits there
  // is not carried over from the stored note.
  Json note_input(const std::string& title, const std::string& body = "") {
    return {{"projectId", mobile_id}, {"section", "ideas"}, {"title", title}, {"body", body}};
  }
  static std::string read(const fs::path& p) { return zelvador::util::read_file(p).value(); }
};

TEST_F(DocumentCommands, FirstGetStoresTheStartingBlueprint) {
  const OJson b = ok("get_blueprint", {{"projectId", mobile_id}});
  const OJson overview = b["sections"]["overview"];
  // Asserted rather than expected, because the lines below index into the array and must not run
  // on a shorter one.
  ASSERT_EQ(overview.size(), 3u);
  EXPECT_EQ(overview[0]["key"], "Project name");
  EXPECT_EQ(overview[0]["text"], "Obby Rush");
  EXPECT_EQ(overview[1]["text"], "Roblox Studio");
  EXPECT_EQ(overview[2]["text"], "Mobile");
  // Generated entries carry the source "auto", while those written through update_blueprint_entry
  // carry "user".
  for (const auto& e : overview) EXPECT_EQ(e["source"], "auto");
  EXPECT_EQ(b["intent"], OJson::array({"Mobile-first"}));
  EXPECT_EQ(b["styleTokens"], nullptr);
  EXPECT_EQ(b["visualIdentity"]["cornerRadius"], nullptr);
  EXPECT_EQ(b["threeD"]["style"], "");
  // Stored: the second read is the same record.
  EXPECT_EQ(ok("get_blueprint", {{"projectId", mobile_id}}), b);

  const OJson pc = ok("get_blueprint", {{"projectId", pc_id}});
  EXPECT_EQ(pc["sections"]["overview"][2]["text"], "PC");
  EXPECT_EQ(pc["intent"], OJson::array());
  EXPECT_EQ(error_of("get_blueprint", {{"projectId", "nope"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
}

TEST_F(DocumentCommands, EntryIntentAndRulesRulesThroughTheDispatcher) {
  // Keys are trimmed and matched without regard to case, and the first spelling wins. "  inventory
  // " is stored as "inventory", then "INVENTORY" finds the same entry and changes only its text.
  entry("systems", "  inventory ", "Bags");
  OJson b = entry("systems", "INVENTORY", "Backpacks");
  EXPECT_EQ(b["sections"]["systems"][0]["key"], "inventory");
  EXPECT_EQ(b["sections"]["systems"][0]["text"], "Backpacks");
  EXPECT_EQ(b["sections"]["systems"][0]["source"], "user");
  b = entry("systems", "Inventory", "");
  EXPECT_EQ(b["sections"]["systems"], OJson::array());

  // The blank key is refused although the empty text asks for a removal, so a removal needs a name
  // too.
  EXPECT_EQ(error_of("update_blueprint_entry", {{"projectId", mobile_id}, {"section", "systems"}, {"key", " "},
                                                {"text", ""}}),
            R"({"kind":"invalid","message":"a blueprint entry needs a name"})");
  // Sixty distinct keys, 0 to 59, bring the section exactly to its limit, so the next new key is
  // the first to be refused.
  for (int i = 0; i < 60; ++i) entry("known_issues", "issue " + std::to_string(i), "x");
  EXPECT_EQ(error_of("update_blueprint_entry", {{"projectId", mobile_id}, {"section", "known_issues"},
                                                {"key", "new"}, {"text", "x"}}),
            R"({"kind":"invalid","message":"Known issues already has 60 entries"})");
  // An unknown section name is answered with a bare string, not with the kind and message object
  // that the other refusals here use.
  const Answer bad = call("update_blueprint_entry",
                          {{"projectId", mobile_id}, {"section", "lore"}, {"key", "k"}, {"text", "x"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.is_string()) << bad.value.dump();

  // Items are trimmed, blanks dropped and repeats removed without regard to case, keeping the
  // first. Four items become two: "Mobile-first" and "Fast".
  b = ok("set_blueprint_intent", {{"projectId", mobile_id}, {"items", {" Mobile-first", "mobile-first", "", "Fast"}}});
  EXPECT_EQ(b["intent"], OJson::array({"Mobile-first", "Fast"}));
  b = ok("set_blueprint_rules", {{"projectId", mobile_id}, {"items", Json::array()}});
  EXPECT_EQ(b["rules"], OJson::array());

  // The two adjacent literals join into one string. Rules and entry texts are both screened, and
  // both refusals must give this same message.
  const std::string secret =
      R"({"kind":"invalid","message":"this text looks like it contains an API key or token; the blueprint never )"
      R"(stores credentials"})";
  EXPECT_EQ(error_of("set_blueprint_rules", {{"projectId", mobile_id}, {"items", {"use sk-abcdefghijklmnopqrstuv"}}}),
            secret);
  EXPECT_EQ(error_of("update_blueprint_entry", {{"projectId", mobile_id}, {"section", "systems"}, {"key", "Keys"},
                                                {"text", "Bearer abcdefghij0123456789"}}),
            secret);
}

TEST_F(DocumentCommands, DesignRecordersWriteTheirEntries) {
  // An empty token object is filled with defaults rather than stored empty, and the result is also
  // summarised as an entry in the art direction section.
  OJson b = ok("set_style_tokens", {{"projectId", mobile_id}, {"tokens", Json::object()}});
  EXPECT_EQ(b["styleTokens"]["font"], "GothamMedium");
  EXPECT_EQ(b["sections"]["art_direction"][0]["key"], "UI style tokens");
  EXPECT_TRUE(b["sections"]["art_direction"][0]["text"].get<std::string>().starts_with(
      "colors.background = #0F1320 · colors.danger"));
  // Null clears the stored tokens. The identity entry below still lands at index 1, so clearing
  // does not free the first place in the section.
  b = ok("set_style_tokens", {{"projectId", mobile_id}, {"tokens", nullptr}});
  EXPECT_EQ(b["styleTokens"], nullptr);
  // The entry text is built only from the fields that are given: the two primary colours are
  // joined with a slash and 12 becomes "radius 12px".
  b = ok("set_visual_identity", {{"projectId", mobile_id},
                                 {"identity", {{"targetMood", "calm"}, {"panelStyle", "rounded glass"},
                                               {"primaryColors", {"#4C8DFF", "#8B7BFF"}}, {"cornerRadius", 12}}}});
  EXPECT_EQ(b["sections"]["art_direction"][1]["text"],
            "mood: calm · panels: rounded glass · primary #4C8DFF/#8B7BFF · radius 12px");
  b = ok("set_three_d_direction", {{"projectId", mobile_id}, {"direction", {{"style", "stylised"}}}});
  EXPECT_EQ(b["sections"]["art_direction"][2]["text"], "style: stylised");
}

TEST_F(DocumentCommands, AFullArtSectionIsLoggedNotDropped) {
  // Fills the section to its 60 entry limit, leaving no room for the summary entry. The command
  // must still succeed and store the direction itself.
  for (int i = 0; i < 60; ++i) entry("art_direction", "art " + std::to_string(i), "x");
  const OJson b = ok("set_three_d_direction", {{"projectId", mobile_id}, {"direction", {{"style", "voxel"}}}});
  EXPECT_EQ(b["threeD"]["style"], "voxel");
  bool logged = false;
  // Looks through the regular files directly inside the data folder, so the test does not depend
  // on the name of the log file.
  for (const auto& f : fs::directory_iterator(data_dir()))
    if (f.is_regular_file() && read(f.path()).find("3D art direction entry") != std::string::npos) logged = true;
  EXPECT_TRUE(logged);
}

// Four threads write ten distinct keys each, 40 in all and below the section limit of 60. If two
// writers read the same blueprint and each saved its own copy, one entry would be lost and the
// count would fall short.
TEST_F(DocumentCommands, ConcurrentEntriesAreAllKept) {
  std::vector<std::thread> writers;
  // t is captured by value because the loop goes on changing it while the threads run. An ASSERT
  // inside the lambda leaves only that thread's function, not the test.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(service().memories().update_blueprint_entry(
            mobile_id, zelvador::memory::BlueprintSection::Roadmap, "w" + std::to_string(t) + "-" + std::to_string(i),
            "x"));
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
    });
  // Every thread must be joined before the count is read, and destroying a thread that is still
  // joinable would end the process.
  for (auto& w : writers) w.join();
  EXPECT_EQ(ok("get_blueprint", {{"projectId", mobile_id}})["sections"]["roadmap"].size(), 40u);
}

TEST_F(DocumentCommands, NotesSaveUpdateFlagDeleteAndBecomeMemories) {
  OJson note = ok("save_note", {{"input", note_input("  Combat loop ", "Hit, then dodge.")}});
  EXPECT_EQ(note.size(), 11u);
  EXPECT_EQ(note["title"], "Combat loop");
  EXPECT_EQ(note["links"], OJson({{"memoryId", nullptr}, {"studioPath", nullptr}, {"changesetId", nullptr},
                                  {"taskId", nullptr}}));
  EXPECT_EQ(note["createdAt"], note["updatedAt"]);
  const std::string id = note["id"];

  EXPECT_EQ(error_of("save_note", {{"input", note_input(" ")}}),
            R"({"kind":"invalid","message":"a note needs a title"})");
  // Both the project and the title are bad here, and the answer names the project, so that check
  // comes first.
  EXPECT_EQ(error_of("save_note", {{"input", {{"projectId", "gone"}, {"section", "ideas"}, {"title", ""}}}}),
            R"({"kind":"not_found","message":"not found: project gone"})");
  // Input may also be an array of values in field order. Project, section and title are enough,
  // two values are too few and eight are refused. The note "Short" saved here counts in the
  // listing further down.
  EXPECT_TRUE(call("save_note", {{"input", Json::array({mobile_id, "ideas", "Short"})}}).ok);
  EXPECT_FALSE(call("save_note", {{"input", Json::array({mobile_id, "ideas"})}}).ok);
  EXPECT_FALSE(call("save_note", {{"input", Json::array({mobile_id, "ideas", "T", "", Json::array(), false,
                                                          Json::object(), 1})}})
                   .ok);

  Json with_link = note_input("Combat loop", "Hit, then dodge.");
  with_link["links"] = {{"studioPath", "ReplicatedStorage.Modules.Combat"}};
  note = ok("update_note", {{"id", id}, {"input", with_link}});
  EXPECT_EQ(note["links"]["studioPath"], "ReplicatedStorage.Modules.Combat");
  // An update replaces the note's input as a whole, so leaving out the links clears the path set
  // just before.
  note = ok("update_note", {{"id", id}, {"input", note_input("Combat loop", "Hit, then dodge.")}});
  EXPECT_EQ(note["links"]["studioPath"], nullptr);

  // A null flag means no change: archived stays false while pinned is set.
  note = ok("set_note_flags", {{"id", id}, {"pinned", true}, {"archived", nullptr}});
  EXPECT_EQ(note["pinned"], true);
  EXPECT_EQ(note["archived"], false);

  // With no summary given, the note's body is used. The new memory refers back to the note, and
  // the note's memoryId link is filled in, as the listing below shows.
  const OJson memory =
      ok("note_to_memory", {{"noteId", id}, {"scope", "project"}, {"category", "decision"}, {"summary", nullptr}});
  EXPECT_EQ(memory["userPinned"], true);
  EXPECT_EQ(memory["sourceType"], "notebook");
  EXPECT_EQ(memory["sourceReference"], id);
  EXPECT_EQ(memory["summary"], "Hit, then dodge.");
  const OJson listed = ok("list_notes", {{"projectId", mobile_id}});
  // The two notes are "Combat loop" and "Short"; the refused saves left nothing behind. The pinned
  // and last changed note is expected first.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["links"]["memoryId"], memory["id"]);

  // With neither a body nor a summary there is nothing to fall back on, so the conversion is
  // refused.
  const OJson empty = ok("save_note", {{"input", note_input("Empty")}});
  EXPECT_EQ(error_of("note_to_memory", {{"noteId", empty["id"]}, {"scope", "project"}, {"category", "decision"}}),
            R"({"kind":"invalid","message":"a memory needs a title and a summary"})");

  EXPECT_EQ(ok("delete_note", {{"id", id}}), nullptr);
  EXPECT_EQ(error_of("delete_note", {{"id", id}}), R"({"kind":"not_found","message":"not found: note )" + id + "\"}");
  EXPECT_EQ(error_of("set_note_flags", {{"id", id}}), R"({"kind":"not_found","message":"not found: note )" + id + "\"}");
  // A known project without notes gives an empty list, while an unknown project is an error.
  EXPECT_EQ(ok("list_notes", {{"projectId", pc_id}}), OJson::array());
  EXPECT_EQ(error_of("list_notes", {{"projectId", "gone"}}),
            R"({"kind":"not_found","message":"not found: project gone"})");
}

TEST_F(DocumentCommands, ExportWritesTheDocumentAndRefusesBadDestinations) {
  const fs::path out = dir.path() / "exports";
  fs::create_directories(out);
  const auto exp = [&](const std::string& project, const fs::path& dest) {
    return call("export_memory", {{"projectId", project}, {"destination", dest.string()}});
  };
  const std::string ext = R"({"kind":"invalid","message":"export destination must end with .json"})";
  // The ending is matched case-sensitively, and a bare ".json" counts as a name without an
  // extension, which is also how std::filesystem treats it.
  for (const char* name : {"a.JSON", "a.txt", "a", ".json"}) {
    EXPECT_EQ(exp(pc_id, out / name).value.dump(), ext) << name;
    EXPECT_FALSE(fs::exists(out / name));
  }
  EXPECT_EQ(exp("gone", out / "a.txt").value.dump(), R"({"kind":"not_found","message":"not found: project gone"})");

  const Answer empty = exp(pc_id, out / "backup.old.json");
  ASSERT_TRUE(empty.ok) << empty.value.dump();
  const std::string text = read(out / "backup.old.json");
  // The command answers with the size of the written document in bytes.
  EXPECT_EQ(empty.value.get<std::uint64_t>(), text.size());
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"quorvane-memory/1\",\n  \"exportedAt\": \"")) << text;
  // The blueprint is null because nothing in this test has read one for this project. Exporting
  // does not create the starting blueprint as get_blueprint does.
  EXPECT_NE(text.find("\"projectMemories\": [],\n  \"userMemories\": [],\n  \"notes\": [],\n  \"blueprint\": null\n}"),
            std::string::npos)
      << text;
  EXPECT_FALSE(text.ends_with("\n"));
  const OJson doc = OJson::parse(text);
  EXPECT_EQ(doc["project"].size(), 8u);

  // A second export replaces the first whole.
  ok("save_note", {{"input", note_input("Idée", "é")}});
  ASSERT_TRUE(exp(mobile_id, out / "backup.old.json").ok);
  const OJson second = OJson::parse(read(out / "backup.old.json"));
  EXPECT_EQ(second["notes"][0]["title"], "Idée");
  EXPECT_NE(read(out / "backup.old.json").find("Idée"), std::string::npos);

  const Answer missing = exp(pc_id, out / "no-folder" / "x.json");
  EXPECT_TRUE(missing.value.dump().starts_with(R"({"kind":"invalid","message":"cannot write )" +
                                               (out / "no-folder" / "x.json").string() + ": "))
      << missing.value.dump();

  // Both paths end in .json but lie in folders the application keeps its own data in. Each must be
  // refused, leaving an existing file unchanged and a missing one absent.
  for (const fs::path& inside : {data_dir() / "zelvador.json", dir.path() / "obby" / ".zelvador" / "project.json"}) {
    const bool existed = fs::exists(inside);
    const std::string before = existed ? read(inside) : "";
    const Answer refused = exp(mobile_id, inside);
    EXPECT_FALSE(refused.ok) << inside;
    EXPECT_EQ(refused.value["kind"], "invalid");
    EXPECT_EQ(fs::exists(inside), existed);
    if (existed) {
      EXPECT_EQ(read(inside), before);
    }
  }
}

// An export with a row that does not read fails whole: no document is
// written (an earlier one at the destination stays as it was) and the error
// names the row, whichever part of the document it was for.
TEST_F(DocumentCommands, AnExportWithARowThatDoesNotReadWritesNoDocumentAndNamesTheRow) {
  const fs::path dest = dir.path() / "memory.json";
  const auto exp = [&] { return call("export_memory", {{"projectId", mobile_id}, {"destination", dest.string()}}); };
  entry("systems", "inventory", "Bags");
  const std::string note = ok("save_note", {{"input", note_input("Combat loop")}})["id"];
  ok("save_note", {{"input", note_input("Shop")}});
  ASSERT_TRUE(service().settings().modify([](zelvador::AppSettings& s) -> zelvador::Result<void> {
    s.memory.cross_project_memory = true;
    return {};
  }));
  // Only a project memory carries a project id. Both scopes use the same title and summary, yet
  // each save must give its own row, since the cases below damage them one at a time.
  const auto memory = [&](const std::string& scope) -> std::string {
    Json in = {{"scope", scope}, {"category", "decision"}, {"title", "Keep remotes thin"}, {"summary", "On the server."}};
    if (scope == "project") in["projectId"] = mobile_id;
    return ok("save_memory", {{"input", in}})["id"];
  };
  const std::string user_memory = memory("user");
  const std::string project_memory = memory("project");
  ASSERT_TRUE(exp().ok);
  const std::string before = read(dest);

  // Names one row to damage. Blueprints are found by project_id, so for that case the id is the
  // project's own.
  struct Case {
    const char* part;
    const char* table;
    const char* key;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"the blueprint", "blueprints", "project_id", mobile_id},
      {"a note", "notes", "id", note},
      {"a user memory", "memories", "id", user_memory},
      {"a project memory", "memories", "id", project_memory},
  };
  // Table and column names are formatted into the statement because SQL parameters can stand only
  // for values. The id and the data are bound as ?1 and ?2.
  const auto set_data = [&](const Case& c, const std::string& data) {
    ASSERT_TRUE(service().store().locked([&](zelvador::store::Db& db) {
      return zelvador::store::execute(db, fmt::format("UPDATE {} SET data = ?2 WHERE {} = ?1", c.table, c.key),
                                      {c.id, data});
    }));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const auto stored = service().store().locked([&](zelvador::store::Db& db) {
      return zelvador::store::query_one(db, fmt::format("SELECT data FROM {} WHERE {} = ?1", c.table, c.key), {c.id},
                                        [](const zelvador::store::Row& r) { return r.text(0); });
    });
    // Two layers are checked: that the query worked, and that it found a row. This is why the text
    // is reached with a double dereference below.
    ASSERT_TRUE(stored && *stored);
    // A lone opening brace is JSON that cannot be parsed, while the row itself stays in its table.
    set_data(c, "{");
    const Answer failed = exp();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, OJson({{"kind", "database"},
                                   {"message", "database error: The memory export cannot be made: the row " + c.id +
                                                   " of the data folder's database is damaged."}}));
    // Compared inside EXPECT_TRUE so that a failure prints the short message instead of two whole
    // documents.
    EXPECT_TRUE(read(dest) == before) << "a document was written";
    // Puts the row back so that the next case has a single damaged row; otherwise its error could
    // name this one.
    set_data(c, **stored);
  }
}

}  // namespace
}  // namespace quorvane
