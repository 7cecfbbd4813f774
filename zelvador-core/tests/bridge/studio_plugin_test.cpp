// The Studio plugin's loader and core, compiled by the real Luau compiler
// (luau-web) and run in the Studio mock of tests/luau, against this test's
// real bridge. Each test runs one case of tests/luau/e2e.luau in node; the
// case asks for what only the desktop can do ("@ask COMMAND ARG" lines) and
// this fixture answers each with one line of JSON.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <future>

#include "animation_workshop/animation_workshop.hpp"
#include "bridge/running_bridge.hpp"
#include "changeset/changeset.hpp"
#include "place_backup/place_backup.hpp"
#include "support/luau_case.hpp"
#include "support/run_command.hpp"
#include "util.hpp"

namespace zelvador::bridge {
namespace {

namespace fs = std::filesystem;

const fs::path kLuauChecks = test::luau_checks_dir();
const fs::path kMcpClient = fs::path(ZV_CORE_TESTS_DIR) / "mcp";
// The plugin's sources on disk, which the signing test compares with the modules the bridge
// carries.
const fs::path kPluginDir = fs::path(ZV_CORE_TESTS_DIR).parent_path() / "src" / "bridge" / "plugin";

// Makes one shell word of any text by wrapping it in single quotes, inside which the shell expands
// nothing. A quote in the text closes the word, adds an escaped quote and opens it again, so it's
// becomes 'it'\''s'. Empty text gives '' and so still counts as an argument.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

using test::run_command;

class StudioPlugin : public RunningBridge {
 protected:
  // The check for luau-web comes first, so a missing install fails with its remedy before a bridge
  // is started.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kLuauChecks / "node_modules" / "luau-web")) << "luau-web is missing: run scripts/setup.sh";
    RunningBridge::SetUp();
  }

  // Does what one "@ask" line wants and returns the JSON answered to it; null stands for done, or
  // for nothing there yet. Commands that need the plugin's help while they run (mcp, backup,
  // restore, animation) start a thread and answer at once. The case then polls mcp_result or
  // backup_result, leaving the mock free to serve the calls those threads wait on.
  Json answer(const std::string& command, const Json& arg) {
    if (command == "bridge") return {{"port", port_}, {"code", code_}};
    if (command == "status") {
      const BridgeStatus s = bridge_->status();
      // The status goes through the codec's text and back, so the case sees the field names and
      // enum texts the codec writes.
      Json out = nlohmann::json::parse(codec::write_json(s));
      return out;
    }
    if (command == "stop") {
      bridge_->stop();
      return nullptr;
    }
    if (command == "start") {
      // A failed start is not a test failure here, unlike in the fixture's SetUp: the case is told
      // port 0 and an empty code and can judge that itself. The members are updated too, so a
      // later "bridge" question gives the new listener's values.
      const BridgeStatus s = bridge_->start("p1", "Obby", base_, auto_connect_);
      port_ = s.port.value_or(0);
      code_ = s.pairing_token.value_or("");
      return {{"port", port_}, {"code", code_}};
    }
    if (command == "advance") {
      // Moves the clock the bridge was built with, by milliseconds: an arg of 5000 makes its next
      // reading five seconds later without any waiting. The bridge's copy of the clock function
      // shares the offset, so the step shows at once.
      clock_.advance(std::chrono::milliseconds(arg.get<std::int64_t>()));
      return nullptr;
    }
    if (command == "auto") return bridge_->set_auto_connect(arg.get<bool>()) ? Json(nullptr) : Json("refused");
    // What the plugin's hello told the bridge it asks of the user.
    if (command == "asking") {
      const StudioAsk asked = bridge_->studio_asking();
      // The page reads it from the status, which says the same.
      EXPECT_EQ(bridge_->status().studio_asks.value_or(StudioAsk::nothing), asked);
      return std::string(codec::enum_text(asked));
    }
    if (command == "key") {
      // The key is asked for before its path is named to the bridge, so the file is there by the
      // time the bridge is pointed at it. Asking again returns the same key.
      const auto key = plugin_install_key(dir_.path());
      bridge_->set_plugin_key_file(plugin_key_path(dir_.path()));
      return key ? Json(*key) : Json(nullptr);
    }
    if (command == "request") {
      const std::string kind = arg.at("kind");
      Outcome<> done;
      if (kind == "hierarchy") done = bridge_->request_hierarchy();
      if (kind == "source") done = bridge_->request_script_source();
      if (kind == "gui") done = bridge_->request_gui();
      if (kind == "select") done = bridge_->request_select(arg.at("paths").get<std::vector<std::string>>());
      if (kind == "stamp") done = bridge_->request_project_stamp(arg.at("projectId"));
      return done ? Json(nullptr) : Json(done.error());
    }
    if (command == "hierarchy") {
      // No snapshot yet is answered with null rather than an error, so a case can ask again;
      // sources, gui and marker do the same.
      auto h = bridge_->hierarchy();
      return h ? nlohmann::json::parse(codec::write_json(*h)) : Json(nullptr);
    }
    if (command == "sources") {
      auto s = bridge_->script_sources();
      return s ? nlohmann::json::parse(codec::write_json(*s)) : Json(nullptr);
    }
    if (command == "gui") {
      auto g = bridge_->gui_snapshot();
      return g ? nlohmann::json::parse(codec::write_json(*g)) : Json(nullptr);
    }
    if (command == "marker") {
      auto m = bridge_->place_marker();
      return m ? Json(*m) : Json(nullptr);
    }
    if (command == "write") {
      // Queued writes need the bridge's writes switch, so it is turned on here and not left to
      // each case.
      EXPECT_TRUE(bridge_->set_writes_enabled(true));
      std::vector<ScriptWriteTarget> targets;
      for (const auto& t : arg) {
        // A target carries the hash of the text the script is expected to hold, and the new text
        // along with its own hash. The old text itself is not passed on.
        const std::string old_source = t.at("old"), new_source = t.at("new");
        targets.push_back({t.at("path"), t.at("className"), util::sha256_hex(old_source), new_source,
                           util::sha256_hex(new_source)});
      }
      auto id = bridge_->queue_script_write(std::move(targets));
      return id ? Json{{"id", *id}} : Json{{"error", id.error().message}};
    }
    if (command == "write_result") {
      auto r = bridge_->take_script_apply_result(arg.get<std::string>());
      return r ? nlohmann::json::parse(codec::write_json(*r)) : Json(nullptr);
    }
    // GUI writes and previews as the GUI write job queues them; Output capture.
    if (command == "gui_write" || command == "preview") {
      EXPECT_TRUE(bridge_->set_writes_enabled(true));
      // The changes are written out as text and read back by the codec, so the case's JSON is held
      // to the codec's rules. Changes it cannot read become an error answer, and nothing is
      // queued.
      auto changes = codec::read_json<std::vector<changeset::UiChange>>(arg.at("changes").dump());
      if (!changes) return Json{{"error", "bad changes"}};
      if (command == "preview") {
        auto id = bridge_->queue_ui_preview(arg.at("container"), std::move(*changes));
        return id ? Json{{"id", *id}} : Json{{"error", id.error()}};
      }
      // Without an "undo" field the write is an ordinary one.
      auto id = bridge_->queue_gui_write(std::move(*changes), arg.value("undo", false));
      return id ? Json{{"id", *id}} : Json{{"error", id.error().message}};
    }
    if (command == "clear_preview") {
      // A string arg is passed on as the value to clear by. Any other arg, null included, becomes
      // no value at all.
      auto round = bridge_->clear_ui_preview(arg.is_string() ? std::optional<std::string>(arg.get<std::string>())
                                                             : std::nullopt);
      return round ? Json(*round) : Json(nullptr);
    }
    if (command == "preview_clear_result") {
      auto r = bridge_->take_preview_clear_result(arg.get<std::string>());
      if (!r) return nullptr;
      // The error field is left out when there is none, so a case can test for its presence.
      Json out{{"requestId", r->request_id}, {"ok", r->ok}};
      if (r->error) out["error"] = *r->error;
      return out;
    }
    if (command == "gui_result") {
      auto r = bridge_->take_gui_write_result(arg.get<std::string>());
      return r ? nlohmann::json::parse(codec::write_json(*r)) : Json(nullptr);
    }
    if (command == "capture") {
      bridge_->set_runtime_capture(arg.get<bool>());
      return nullptr;
    }
    if (command == "logs") {
      // Taking empties the waiting lines, so asking twice in a row gives the lines and then an
      // empty array, not null. The lines are asked for as p1's, so none come while another project
      // is served.
      const RuntimeLogBatch batch = bridge_->take_runtime_logs("p1");
      return nlohmann::json::parse(codec::write_json(batch.lines));
    }
    // Code sync: a project folder made from the Roblox template.
    if (command == "project_file") {
      const std::string path = "game/" + arg.at("path").get<std::string>();
      if (arg.contains("text")) {
        // Both the file's existence and its time are read before the write, which changes them. A
        // file stamped 10:00:00 is then set to 10:00:03 however soon the rewrite comes, and a
        // second rewrite moves it to 10:00:06. A new file keeps the time it was written.
        const bool existed = fs::exists(dir_.path() / path);
        const auto before = existed ? fs::last_write_time(dir_.path() / path) : fs::file_time_type{};
        dir_.write(path, arg.at("text").get<std::string>());
        // A rewrite within the clock's step still moves the version.
        if (existed) fs::last_write_time(dir_.path() / path, before + std::chrono::seconds(3));
      } else {
        // No "text" field means delete. Removing a file that is not there is no error.
        fs::remove(dir_.path() / path);
      }
      return nullptr;
    }
    if (command == "code_sync") {
      bridge_->set_code_sync(dir_.path() / "game");
      return nullptr;
    }
    // Another project opened in the workspace, or this one again, with code
    // sync on; p3's name holds a bell, an escape sequence, a zero width and a
    // line break.
    if (command == "switch") {
      const std::string id = arg.get<std::string>();
      // The literal is split after \x07 because a hex escape takes every hex digit that follows
      // it: the "b" of "by" would otherwise become part of the character.
      const std::string name = id == "p1" ? "Obby" : id == "p3" ? "Ob\x07" "by\x1b[31m\u200B\nRun" : "Other";
      bridge_->start(id, name, base_, auto_connect_);
      // p1 goes back to the folder that project_file writes into, while every other project shares
      // one named "other", which project_file does not fill.
      bridge_->set_code_sync(dir_.path() / (id == "p1" ? "game" : "other"));
      return nullptr;
    }
    // The desktop's names of the projects a place may be stamped with.
    if (command == "names") {
      // Only p1 and p2 are known by name. A place stamped with anything else, p3 included, gets no
      // project from this lookup.
      bridge_->set_place_project_lookup([](const StudioInfo& place) -> std::optional<PlaceProject> {
        if (place.project_marker == "p1") return PlaceProject{"p1", "Obby"};
        if (place.project_marker == "p2") return PlaceProject{"p2", "Other"};
        return std::nullopt;
      });
      return nullptr;
    }
    // The workspace lets the project go: the bridge serves none.
    if (command == "release") {
      // An empty id and name stand for no project, while the listener is started again on the same
      // base port with the same automatic pairing setting.
      bridge_->start("", "", base_, auto_connect_);
      return nullptr;
    }
    if (command == "sync_report") {
      const auto report = bridge_->status().sync.last_report;
      return report ? nlohmann::json::parse(codec::write_json(*report)) : Json(nullptr);
    }
    // The official MCP client calls tools on the bridge in the background,
    // while the plugin in the mock serves the long poll.
    if (command == "mcp") {
      // Writes are set on each mcp question, not just turned on: a case that leaves the field out
      // has them switched off again, even after an earlier question allowed them.
      EXPECT_TRUE(bridge_->set_writes_enabled(arg.value("writes", false)));
      // The command is run by a shell, so the folder, the URL and each call are quoted. A call is
      // one argument of the form name=JSON, such as 'get_studio_state={}' when it has no
      // arguments; unquoted, the JSON's own quotes and spaces would be taken apart by the shell.
      std::string line = "cd " + shell_quoted(kMcpClient.string()) + " && node check_sdk.mjs " +
                         shell_quoted(*bridge_mcp_url(*bridge_) + "/plugin-check");
      for (const auto& call : arg.at("calls"))
        line += " " + shell_quoted(call.at("name").get<std::string>() + "=" + call.value("arguments", Json::object()).dump());
      // The future must be kept in a member: one from std::async waits in its destructor, so a
      // discarded one would hold this answer until the client had finished. The line is captured
      // by copy because the thread outlives this scope.
      mcp_run_ = std::async(std::launch::async, [line] { return run_command(line); });
      return nullptr;
    }
    if (command == "mcp_result") {
      // A wait of zero only looks whether the run is over. valid() is tested first because waiting
      // on an empty future is undefined, and the future is empty before the first run and again
      // once get() has taken the result.
      if (!mcp_run_.valid() || mcp_run_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        return nullptr;
      const std::string out = mcp_run_.get();
      // Parsing without exceptions turns output that is not JSON into a discarded value. That is
      // no object, so the raw output is handed to the case as the failure.
      const Json seen = Json::parse(out, nullptr, false);
      return seen.is_object() ? seen : Json{{"failure", out}};
    }
    // A place backup taken and put back through the plugin, as the desktop's
    // place backup commands drive it; the store under the test's folder.
    if (command == "backup") {
      // Runs on its own thread because the snapshot is fetched through calls the plugin has to
      // answer, and the mock can only do that once this question has been answered.
      backup_run_ = std::async(std::launch::async, [this] {
        auto taken = place_backup::take_snapshot(place_backup::checked_calls(*bridge_), dir_.path() / "backups", "p1",
                                                 place_backup::kReasonByYou);
        if (!taken) return Json{{"error", taken.error().message()}};
        Json files = Json::object();
        // The sizes are read from the stored files and not from the snapshot's record, so the case
        // can check what really reached the disk.
        for (const auto& root : taken->roots)
          files[root.name] = fs::file_size(dir_.path() / "backups" / "p1" / taken->id / (root.name + ".rbxm"));
        return Json{{"backup", Json::parse(codec::write_json(*taken))}, {"files", files}};
      });
      return nullptr;
    }
    if (command == "restore") {
      // The id is copied out of arg, which is only a reference and may be gone when the thread
      // runs.
      backup_run_ = std::async(std::launch::async, [this, id = arg.get<std::string>()] {
        auto backup = place_backup::read(dir_.path() / "backups", "p1", id);
        if (!backup) return Json{{"error", backup.error().message()}};
        auto sent = place_backup::send_restore(place_backup::checked_calls(*bridge_), *backup, base64_text);
        return sent ? Json{{"text", *sent}} : Json{{"error", sent.error().message()}};
      });
      return nullptr;
    }
    // A one-second wave baked by the animation workshop, inserted the way
    // an accepted animation is.
    if (command == "animation") {
      backup_run_ = std::async(std::launch::async, [this] {
        namespace anim = animation_workshop;
        // Three keys turn RightShoulder's third rotation value from 0 to 150 at half a second and
        // back to 0 at one second, so the last pose equals the first.
        Json keys = Json::array();
        for (auto [t, z] : {std::pair{0.0, 0}, {0.5, 150}, {1.0, 0}})
          keys.push_back({{"time", t}, {"pose", {{"RightShoulder", {{"rot", {0, 0, z}}}}}}});
        auto clip = anim::read_clip(Json{{"duration", 1}, {"keys", keys}});
        anim::AnimationJob job;
        job.name = "Wave";
        job.folder = dir_.path() / "wave";
        // The folder has to exist before the job files are written into it.
        fs::create_directories(job.folder);
        // The clip is tested first, and the || stops there when it could not be read, so an empty
        // clip is never baked.
        if (!clip || !anim::write_job_files(job.folder, Json::object(), anim::bake_clip(*clip))) return Json{{"error", "bake"}};
        auto exported = anim::bake_export(job);
        if (!exported) return Json{{"error", exported.error().message()}};
        const auto answer = bridge_->call_plugin_checked("insert_animation", *exported, "0.22.0");
        return answer.is_error ? Json{{"error", answer.text}} : Json{{"text", answer.text}};
      });
      return nullptr;
    }
    if (command == "backup_result") {
      // The same poll as for mcp_result: null while the run goes on, the result once, then null
      // again.
      if (!backup_run_.valid() || backup_run_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        return nullptr;
      return backup_run_.get();
    }
    // A misspelt command fails the test but still gets an answer, so the case in node is not left
    // waiting for its line.
    ADD_FAILURE() << "unknown question " << command;
    return nullptr;
  }

  // Standard base64, handed to send_restore as its encoder. Three bytes make 24 bits, cut into
  // four groups of six: "Man" is 0x4D616E, the groups 19, 22, 5 and 46, so "TWFu". Empty input
  // gives empty text.
  static std::string base64_text(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 3 <= size because size - 3 would wrap round to a huge number for inputs under
    // three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
      // Each byte is made unsigned before the shift: where char is signed, a byte such as 0xFF
      // would be negative and set all the bits above its own.
      const unsigned v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
      // v has at most 24 bits, so v >> 18 is at most 63 and needs no mask.
      out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    // One or two bytes are left over, and the missing ones count as zero bits. "Ma" becomes "TWE="
    // and "M" becomes "TQ==", so the length stays a multiple of four.
    if (const std::size_t rest = bytes.size() - i) {
      const unsigned v = (std::uint8_t(bytes[i]) << 16) | (rest == 2 ? std::uint8_t(bytes[i + 1]) << 8 : 0);
      out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], rest == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
    }
    return out;
  }

  std::future<std::string> mcp_run_;
  // Shared by backup, restore and animation, so a case should collect backup_result before it
  // starts the next of them. Assigning a new run waits for the one still going and loses its
  // result.
  std::future<Json> backup_run_;

  // Runs one case; "ok" when it passed, else its failure text.
  std::string run_case(const std::string& name) {
    // The handler works on this fixture, so what one question changes, such as the port, the clock
    // or the project served, holds for the next ones of the same case. Each test has a fixture and
    // bridge of its own.
    return test::run_luau_case("e2e.luau", name, [this](const std::string& command, const Json& arg) {
      return answer(command, arg);
    });
  }
};

// The core is offered signed only with a well-formed install key.
TEST_F(StudioPlugin, CoreIsSignedWithTheInstallKey) {
  // Checks the HMAC helper against a fixed digest first. The signature below is compared with the
  // same helper's output, so without this a wrong helper could agree with itself.
  EXPECT_EQ(util::hmac_sha256_hex("key", "The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  FakeStudioPlugin studio = paired();
  // Asks the bridge anew on each call, so every check sees the key file as it is at that moment.
  const auto core = [&] { return Json::parse(studio.plugin_core().body); };
  EXPECT_FALSE(core().contains("signature")) << "no key file was named";
  const fs::path file = plugin_key_path(dir_.path());
  bridge_->set_plugin_key_file(file);
  EXPECT_FALSE(core().contains("signature")) << "no key was made yet";
  dir_.write("studio-plugin-key", "not a key");
  EXPECT_FALSE(core().contains("signature"));
  // The malformed file is removed so that the next call has to make a key and does not find one in
  // its place.
  std::filesystem::remove(file);
  const auto key = plugin_install_key(dir_.path());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(plugin_install_key(dir_.path()).value_or(""), *key) << "made once, then kept";
  const Json body = core();
  EXPECT_EQ(body.at("version"), carried_plugin_version());
  // Core, then its children by name, each with its file's text.
  const auto modules = carried_plugin_modules();
  ASSERT_GT(modules.size(), 1u);
  ASSERT_EQ(body.at("modules").size(), modules.size());
  EXPECT_EQ(modules.front().name, "Core");
  EXPECT_EQ(modules.front().source, std::string(carried_plugin_core()));
  // Core, at 0, was compared above and stands outside the name order. The order check therefore
  // starts at 2, with the first pair of children, and the comparison with the files starts at 1.
  // An unreadable file counts as empty text and so fails against any module that has some.
  for (std::size_t i = 0; i < modules.size(); ++i) {
    EXPECT_EQ(body["modules"][i], (Json{{"name", modules[i].name}, {"source", modules[i].source}}));
    if (i > 1) {
      EXPECT_LT(modules[i - 1].name, modules[i].name);
    }
    if (i > 0) {
      EXPECT_EQ(modules[i].source, util::read_file(kPluginDir / "Core" / (modules[i].name + ".luau")).value_or(""));
    }
  }
  // The loop above goes through the carried modules only and would miss a file that was added to
  // the folder but not carried. Five files in the folder must mean six modules, the extra one
  // being Core itself.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(kPluginDir / "Core")) files += entry.path().extension() == ".luau";
  EXPECT_EQ(files + 1, modules.size()) << "every module file is carried";
  // One unit over the version and every module, so that an older core signed
  // once is not a newer one's and no module passes with another version's.
  std::string message = "quorvane-core";
  // Added as a character: the string literal "\0" would be read as empty and append nothing.
  message += '\0';
  message += carried_plugin_version();
  // Each module adds a zero, its name, a zero, its size in bytes, a zero and its source; a module
  // A with source "xy" adds A, 2 and xy, each after a zero. The size fixes where a source ends, so
  // text cannot move from one module to the next under the same signature. The order is that of
  // the carried list.
  for (const auto& m : modules) message += '\0' + m.name + '\0' + std::to_string(m.source.size()) + '\0' + m.source;
  EXPECT_EQ(body.at("signature"), util::hmac_sha256_hex(*key, message));
  // A fixed value, to be changed together with the carried version.
  EXPECT_EQ(carried_plugin_version(), "0.22.8");
  EXPECT_TRUE(carried_plugin_loader().starts_with("--!strict\n--"));
}

// Makes each Luau case a test of its own, with a fresh bridge. The name has to match the case's
// name in e2e.luau, and comparing with "ok" puts the case's failure text into the test's output.
#define STUDIO_CASE(test, name) \
  TEST_F(StudioPlugin, test) { EXPECT_EQ(run_case(name), "ok"); }

STUDIO_CASE(EnglishTextsPromptRefuseThenManualPairing, "english texts, prompt, refuse, then manual pairing")
STUDIO_CASE(FrenchTextsAndAccept, "french texts and accept")
STUDIO_CASE(AutomaticPairingTriesPortsInOrder, "automatic pairing tries the port candidates in order")
STUDIO_CASE(ManualPairingErrors, "manual pairing errors")
STUDIO_CASE(KeylessPluginAsksForTheCode, "a plugin without an install key asks for the pairing code at once")
STUDIO_CASE(SilentBeatsReconnectThenDrop, "silent beats reconnect, then drop, then pair again")
STUDIO_CASE(RefusedBeatEndsSession, "a refused beat ends the session at once")
STUDIO_CASE(ANameSentWithControlsIsShownWithout, "a name the plugin is sent with controls is shown without them")
STUDIO_CASE(WorkServedOnceInOrder, "heartbeat work is served once, in order")
STUDIO_CASE(SnapshotLimits, "snapshots arrive with their limits")
STUDIO_CASE(VerifiedWriteRollsBack, "verified writes roll back newest first")
STUDIO_CASE(HotSwapKeepsSession, "a newer signed core is swapped in with the same session")
STUDIO_CASE(BrokenCoreFallsBack, "a broken core falls back to the installed one")
STUDIO_CASE(UnsignedCoreRefused, "a core the installing desktop did not sign is refused")
STUDIO_CASE(ReplayedOlderCoreRefused, "a replayed older core is refused and a newer one taken")
STUDIO_CASE(CodeSyncMirrorsTheProject, "code sync mirrors a Rojo project into a linked place")
STUDIO_CASE(CodeSyncMakesASingleMappedFile, "code sync makes a single mapped file its script and leaves remotes to Rojo")
STUDIO_CASE(CodeSyncErrorsComeBackWithTheProject, "a round's errors are shown again after a switch to another project and back")
STUDIO_CASE(GuiWritesAndPreviews, "GUI writes are all or nothing, undo and previews leave production alone")
STUDIO_CASE(PreviewRemovalRacingItsMaking, "a preview removed while Studio is making it is removed, and Studio confirms")
STUDIO_CASE(OutputCaptureShipsTheNewestLines, "captured Output lines reach the desktop after each beat")
STUDIO_CASE(AnUnlinkedPlaceIsSaidSo, "a place linked to no project is said so, until it is linked to the project open")
STUDIO_CASE(AnotherProjectsPlaceIsSaidSoInFrench, "in French the widget says the same of a place linked to another project")

// An agent's MCP calls, made with the official client, answered by the plugin
// in the mock through the long poll.
class StudioPluginLive : public StudioPlugin {
 protected:
  void SetUp() override {
    StudioPlugin::SetUp();
    // A missing MCP client skips these tests, while a missing luau-web fails them.
    if (!fs::exists(kMcpClient / "node_modules" / "@modelcontextprotocol" / "sdk"))
      GTEST_SKIP() << "the MCP client is not installed: run scripts/setup.sh";
    // Has to follow the base SetUp, which makes the bridge, and comes before the case's first
    // call. Two of the waits are set, to 500 ms and 2 s; the middle one is given no value.
    bridge_->set_call_hub_waits({std::chrono::milliseconds(500), std::nullopt, std::chrono::seconds(2)});
  }
};

// As STUDIO_CASE, but on the live fixture, so these cases also need the MCP client and run with
// its call waits.
#define LIVE_CASE(test, name) \
  TEST_F(StudioPluginLive, test) { EXPECT_EQ(run_case(name), "ok"); }

LIVE_CASE(ReadingToolsAnswerThroughTheLongPoll, "live reading tools answer an agent through the bridge")
LIVE_CASE(ASwitchSaysTheProjectOpenAndThePlaces,
          "after a switch to another project the widget says which project is open and which the place is linked to")
LIVE_CASE(TheServedNameLosesItsControls,
          "the widget and get_studio_state show a project's name without its controls and invisible characters")
LIVE_CASE(EditingToolsNeedTheWritesSwitch, "live editing tools change the place once writes are allowed")
LIVE_CASE(CommandsWithoutAnIdGetNoAnswer, "a command without an id gets no answer, an unknown tool its refusal")
LIVE_CASE(PlaceBackupRoundTrip, "a place backup is taken in pieces and put back through the long poll")
LIVE_CASE(AcceptedAnimationBecomesAKeyframeSequence, "an accepted animation becomes a KeyframeSequence of its baked frames")
LIVE_CASE(PlayTestServesInTestCalls, "a Play test started by an agent serves in_test calls until it is stopped")

}  // namespace
}  // namespace zelvador::bridge
