// The command table and the dispatcher's refusals, run through the real
// dispatcher with small bodies registered under real command names.
#include <future>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/read_only.hpp"
#include "commands/table.hpp"
#include "dispatcher.hpp"
#include "engine/engine.hpp"
#include "state.hpp"
#include "voice_args.hpp"

namespace quorvane {
namespace {

namespace codec = zelvador::codec;

// Uses ASSERT for the total, so a table of the wrong size ends the test there. The later checks
// then run over a table of known length.
TEST(CommandTable, HoldsEveryCommandOnceSortedWithTheSubsystemCounts) {
  const auto all = commands::all();
  ASSERT_EQ(all.size(), 341u);
  std::map<int, int> per_subsystem;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) {
      // A strict less-than between neighbours proves two things at once: the names are in order
      // and no name appears twice, since an equal pair would fail it too.
      EXPECT_LT(all[i - 1].name, all[i].name);
    }
    // Counts rows under the numeric value of the subsystem enum, so a renumbered enumerator shifts
    // the map keys even when the table itself is unchanged.
    ++per_subsystem[std::to_underlying(all[i].subsystem)];
  }
  // Keys are subsystem numbers and values are row counts. The counts add up to the 341 asserted
  // above, so adding a command means changing both the total and its subsystem's entry. Whole maps
  // are compared, so a subsystem missing here or one with no rows also fails.
  const std::map<int, int> expected{{1, 22},  {2, 3},   {3, 10},  {5, 11},  {6, 8},   {8, 28},  {9, 3},
                                    {10, 9},  {11, 26}, {14, 17}, {16, 21}, {18, 24}, {20, 33}, {22, 25},
                                    {23, 6},  {24, 30}, {25, 24}, {26, 13}, {27, 5},  {28, 8},  {29, 15}};
  EXPECT_EQ(per_subsystem, expected);
  // Channels are always the last key.
  for (const auto& c : all)
    for (std::size_t k = 0; k < c.key_count(); ++k)
      if (c.key_slots[k] == "onEvent" || c.key_slots[k] == "onProgress") {
        // With 10 keys the channel has to sit at index 9, because k + 1 must equal 10. A row
        // holding both channel keys would fail as well, since just one of them can be last.
        EXPECT_EQ(k + 1, c.key_count()) << c.name;
      }
}

TEST(CommandTable, MatchesNamesExactly) {
  struct Case {
    const char* name;
    bool found;
  };
  // Near misses around real names: a changed capital, a trailing space, a hyphen for an
  // underscore, a name cut one letter short, and the empty name. Lookup must neither trim, fold
  // case nor match a prefix.
  const Case cases[] = {{"app_info", true},     {"App_info", false},   {"app_info ", false},
                        {"app-info", false},    {"team_roles", true},  {"refine_game_plan", true},
                        {"get_studio_relations", true}, {"list_studio_writes", true}, {"", false}, {"app_inf", false}};
  for (const auto& c : cases) EXPECT_EQ(commands::find(c.name) != nullptr, c.found) << c.name;
  const auto* run = commands::find("run_agent_task");
  // Ends the test on a missing row, because the lines below dereference the pointer.
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->key_count(), 10u);
  EXPECT_EQ(run->keys().front(), "projectId");
  EXPECT_EQ(run->keys().back(), "onEvent");
}

// The driver runs these beside a running Quorvane: a name that left the
// table, or a writer listed by mistake, would run there.
TEST(CommandTable, ReadOnlyNamesAreCommandsThatWriteNothing) {
  // Checks the list in both directions against the table: a listed name must resolve to a row, and
  // the predicate must agree with the list it is asked about.
  for (const auto name : commands::read_only_names()) {
    EXPECT_NE(commands::find(name), nullptr) << name;
    EXPECT_TRUE(commands::only_reads(name)) << name;
  }
  // Each of these writes before it answers: a project folder, a stamp, a
  // recovered apply, a probe file, started work, a process, a record written back.
  for (const auto* writer : {"create_project", "open_project", "update_settings", "list_changesets", "list_snapshots",
                             "data_location", "get_resource_overview", "start_rojo", "open_data_folder",
                             "get_team_state", "take_place_backup", "wipe_all_data"})
    EXPECT_FALSE(commands::only_reads(writer)) << writer;
  // The trailing space makes this a different name, so it must not inherit the answer of
  // list_recent_projects.
  EXPECT_FALSE(commands::only_reads("list_recent_projects "));
}

// Compares two independent declarations of the same arguments: the keys from the codec record of
// the body's struct and the keys in the command's table row. Renaming or reordering a key on one
// side fails here.
TEST(CommandTable, EveryBodysArgumentsRecordReadsItsRowsKeysInOrder) {
  const auto registry = build_registry();
  std::size_t bodies = 0;
  for (const auto& spec : commands::all()) {
    // Rows without a body are passed over here; the test that each command has one is
    // EveryCommandHasABody.
    if (!registry->find(spec.name)) continue;
    ++bodies;
    const auto record = registry->arg_keys(spec.name);
    const auto row = spec.keys();
    // Vectors compare element by element, so order counts as well as content. The order matters to
    // callers, because the first argument that cannot be taken decides the refusal text.
    EXPECT_EQ(std::vector(record.begin(), record.end()), std::vector(row.begin(), row.end())) << spec.name;
  }
  // Every body is under a name of the table.
  EXPECT_EQ(bodies, registry->size());
}

TEST(CommandTable, EveryCommandHasABody) {
  // A name without one would answer that its part is not in this build.
  const auto registry = build_registry();
  // Gathers the names instead of failing at the first, so one run prints the whole list of
  // commands that lack a body.
  std::vector<std::string_view> without;
  for (const auto& spec : commands::all())
    if (!registry->find(spec.name)) without.push_back(spec.name);
  EXPECT_EQ(without, std::vector<std::string_view>{});
  // With no table name left without a body, equal sizes also rule out extra registrations under
  // names outside the table.
  EXPECT_EQ(registry->size(), commands::all().size());
}

// Records of the small bodies below, under the keys of the real commands.
struct DraftArgs {
  std::string project_id;
  std::string text;
};
// The unnamed parameter is a tag that selects the overload for this struct; its value is not used.
// The record ties each member to the camelCase key it is read from.
constexpr auto codec_record(codec::Of<DraftArgs>) {
  using namespace codec;
  using R = DraftArgs;
  // Fields are taken in the order written here. For {"projectId":[1]} the refusal is about
  // projectId, although text is missing too.
  return record<R>("DraftArgs", required<&R::project_id>("projectId"), required<&R::text>("text"));
}

struct LinkKeyArgs {
  std::string project_id;
  std::string key;
  // Stays empty both when windowId is left out and when it is null; the cases below expect the
  // same answer for the two.
  std::optional<std::string> window_id;
};
constexpr auto codec_record(codec::Of<LinkKeyArgs>) {
  using namespace codec;
  using R = LinkKeyArgs;
  return record<R>("LinkKeyArgs", required<&R::project_id>("projectId"), required<&R::key>("key"),
                   optional<&R::window_id>("windowId"));
}

struct ConcurrencyArgs {
  std::string project_id;
  // Unsigned, so the argument -1 is refused while the arguments are read, with "expected u32", and
  // does not wrap to a large number.
  std::uint32_t max_concurrent = 0;
  bool performance_mode = false;
};
constexpr auto codec_record(codec::Of<ConcurrencyArgs>) {
  using namespace codec;
  using R = ConcurrencyArgs;
  return record<R>("ConcurrencyArgs", required<&R::project_id>("projectId"),
                   required<&R::max_concurrent>("maxConcurrent"), required<&R::performance_mode>("performanceMode"));
}

struct HeartbeatArgs {
  std::string project_id;
  std::string agent_id;
};
constexpr auto codec_record(codec::Of<HeartbeatArgs>) {
  using namespace codec;
  using R = HeartbeatArgs;
  return record<R>("HeartbeatArgs", required<&R::project_id>("projectId"), required<&R::agent_id>("agentId"));
}

using test::VoiceInstallArgs;

// Gives each test its own state and an empty registry. Nothing is registered here, so a test adds
// exactly the bodies it needs before it calls.
struct Fixture : ::testing::Test {
  AppState state{nullptr, "graph", "data"};
  std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  // Raised by the registered bodies, so a test can tell a refusal made before the body from a
  // failure made inside it.
  int ran = 0;

  // Sends one call through a new dispatcher and returns its answer. State and registry belong to
  // the fixture, so whatever an earlier call did to them is still there for the next one.
  Answer call(const std::string& name, Json args) {
    // Runs a handed-over task at once on this thread, so the body has finished by the time
    // dispatch returns.
    Dispatcher d(registry, &state, [](std::function<void()> fn) { fn(); });
    std::promise<Answer> p;
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    // The promise is captured by reference, which holds because get() below waits before it goes
    // out of scope. It can be set once, so a second answer to the same call would throw, and a
    // call that gave no answer would block the test.
    d.dispatch(std::move(c), [&](Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  }
};

// Each body adds one to ran, which lets the table below state both the answer and whether the body
// was reached.
TEST_F(Fixture, RefusesBeforeTheBodyRuns) {
  // save_composer_draft: projectId, text. link_roblox_key: projectId, key, windowId (optional).
  add_command(*registry, "save_composer_draft", [this](CommandContext&, DraftArgs a) {
    ++ran;
    return zelvador::Result<OJson>(OJson{{"id", a.project_id}, {"text", a.text}});
  });
  add_command(*registry, "link_roblox_key", [this](CommandContext&, LinkKeyArgs a) {
    ++ran;
    // Turns an empty windowId into a JSON null, which makes "absent" visible in the answer.
    return zelvador::Result<OJson>(a.window_id ? OJson(*a.window_id) : OJson(nullptr));
  });
  add_command(*registry, "set_team_concurrency", [this](CommandContext&, ConcurrencyArgs a) {
    ++ran;
    return zelvador::Result<OJson>(OJson(a.max_concurrent));
  });
  // Neither case for this command reaches the body: one has a channel reference that cannot be
  // taken, the other has no onProgress at all.
  add_command(*registry, "install_voice_engine", [this](CommandContext&, VoiceInstallArgs a) {
    ++ran;
    return zelvador::Result<OJson>(OJson(a.on_progress.send("[0,1]")));
  });

  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* answer;  // JSON of the answer's value
  };
  // The last two rows look alike but differ in cause. no_such_command is in no table row and is
  // "not found"; get_settings is a real command for which this test registered no body, so it gets
  // the "not available" answer with a kind and a message.
  const Case cases[] = {
      {"save_composer_draft", R"({"projectId":"p","text":"t"})", true, R"({"id":"p","text":"t"})"},
      {"save_composer_draft", R"({"projectId":"p","text":"t","extra":1})", true, R"({"id":"p","text":"t"})"},
      // A repeated key keeps its last value.
      {"save_composer_draft", R"({"projectId":"p","text":"first","text":"t"})", true, R"({"id":"p","text":"t"})"},
      {"save_composer_draft", R"({"project_id":"p","text":"t"})", false,
       R"("command save_composer_draft missing required key projectId")"},
      {"save_composer_draft", R"({"projectId":5,"text":"t"})", false,
       R"("invalid args `projectId` for command `save_composer_draft`: invalid type: integer `5`, expected a string")"},
      {"save_composer_draft", R"({"projectId":"p","text":null})", false,
       R"("invalid args `text` for command `save_composer_draft`: invalid type: null, expected a string")"},
      // The first parameter that cannot be taken decides.
      {"save_composer_draft", R"({"projectId":[1]})", false,
       R"("invalid args `projectId` for command `save_composer_draft`: invalid type: sequence, expected a string")"},
      {"link_roblox_key", R"({"projectId":"p","key":"k"})", true, "null"},
      {"link_roblox_key", R"({"projectId":"p","key":"k","windowId":null})", true, "null"},
      {"link_roblox_key", R"({"projectId":"p","key":"k","windowId":"w1"})", true, R"("w1")"},
      {"set_team_concurrency", R"({"projectId":"p","maxConcurrent":-1,"performanceMode":true})", false,
       R"("invalid args `maxConcurrent` for command `set_team_concurrency`: invalid value: integer `-1`, expected u32")"},
      {"set_team_concurrency", R"({"projectId":"p","maxConcurrent":3,"performanceMode":"yes"})", false,
       R"("invalid args `performanceMode` for command `set_team_concurrency`: invalid type: string \"yes\", expected a boolean")"},
      // These calls come without a channel sink: a channel reference cannot be taken.
      {"install_voice_engine", R"({"model":"fast","onProgress":"__CHANNEL__:3"})", false,
       R"("invalid args `onProgress` for command `install_voice_engine`: expected a channel reference")"},
      {"install_voice_engine", R"({"model":"fast"})", false,
       R"("command install_voice_engine missing required key onProgress")"},
      {"no_such_command", "{}", false, R"("command no_such_command not found")"},
      {"get_settings", "{}", false,
       R"({"kind":"invalid","message":"This part of Quorvane is not available in this build yet."})"},
  };
  for (const auto& c : cases) {
    // Remembered per case because ran keeps growing over the loop: an accepted call must raise it
    // by exactly one, a refused call by nothing.
    const int before = ran;
    const Answer a = call(c.name, Json::parse(c.args));
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args;
    // Compares the serialized value, so key order, escaping and the difference between a plain
    // string and a kind/message object all count.
    EXPECT_EQ(a.value.dump(), c.answer) << c.name << " " << c.args;
    EXPECT_EQ(ran - before, c.ok ? 1 : 0) << c.name << " " << c.args;
  }
}

TEST_F(Fixture, FailuresOfTheBodyAnswerTheCommandErrorValue) {
  using zelvador::CoreError;
  struct Case {
    CoreError error;
    const char* answer;
  };
  // Each row pairs an error with its wire form. The kind is not always the name of the factory: db
  // answers "database" and json answers "serialization". Some messages gain a prefix, as "p1"
  // becomes "not found: p1", while invalid and busy pass theirs through.
  const Case cases[] = {
      {CoreError::cancelled(), R"({"kind":"cancelled","message":"the task was cancelled"})"},
      {CoreError::not_found("p1"), R"({"kind":"not_found","message":"not found: p1"})"},
      {CoreError::invalid("Unknown project."), R"({"kind":"invalid","message":"Unknown project."})"},
      {CoreError::busy("this team worker is already running"),
       R"({"kind":"busy","message":"this team worker is already running"})"},
      {CoreError::db({1, "disk I/O error"}), R"({"kind":"database","message":"database error: disk I/O error"})"},
      {CoreError::json({"missing field `x`"}), R"({"kind":"serialization","message":"serialization error: missing field `x`"})"},
  };
  for (const auto& c : cases) {
    // A new registry per row lets the same command name be registered again with a body that
    // returns the next error.
    registry = std::make_shared<Registry>();
    // The error is copied into the closure, so the body does not depend on the loop variable. It
    // takes valid arguments below, which leaves the body as the one source of the failure.
    add_command(*registry, "team_heartbeat", [e = c.error](CommandContext&, HeartbeatArgs) {
      return zelvador::Result<void>(zelvador::fail(e));
    });
    const Answer a = call("team_heartbeat", Json{{"projectId", "p"}, {"agentId", "a"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.dump(), c.answer);
  }
}

TEST_F(Fixture, ABrokenRegistryStopsOnlyTheCallingCommand) {
  // Reaches the shared state through the context, so the poisoning below is seen by this body
  // although each call builds its own dispatcher.
  add_command(*registry, "cancel_agent_task", [](CommandContext& c, ProjectArgs a) {
    return zelvador::Result<OJson>(OJson(c.state->cancel_task(a.project_id)));
  });
  // No task was started for "p", so an intact registry answers false: a normal result, not an
  // error.
  EXPECT_EQ(call("cancel_agent_task", Json{{"projectId", "p"}}).value.dump(), "false");
  state.poison_task_registry_for_test();
  const Answer a = call("cancel_agent_task", Json{{"projectId", "p"}});
  EXPECT_FALSE(a.ok);
  // The value is a bare JSON string, unlike the kind/message objects that a CoreError gives.
  EXPECT_EQ(a.value.dump(), R"("task registry poisoned")");
  // Other registries keep working.
  EXPECT_TRUE(state.begin_asset_job("p").has_value());
}

// A quick body answers on the caller's thread when it can; when it says
// "not now" the call goes on to the command's own body as a task, and its
// argument refusals and failures answer like the body's.
TEST(QuickBodies, AnswerInlineOrHandTheCallToTheBody) {
  AppState state{nullptr, "graph", "data"};
  auto registry = std::make_shared<Registry>();
  bool now = true;
  // Registered under the same name as the quick body. The prefixes "body" and "quick" in the
  // answers show which of the two replied.
  add_command(*registry, "engine_presence", [](CommandContext&, ProjectArgs a) {
    return zelvador::Result<OJson>(OJson("body " + a.project_id));
  });
  // Three outcomes are possible: a value or error in the optional answers the call, nullopt passes
  // it on to the body, and an exception becomes a "failed" answer. The two special ids are tested
  // before the flag, so they behave the same whatever now holds.
  add_quick_command(*registry, "engine_presence",
                    [&now](CommandContext&, ProjectArgs a) -> std::optional<zelvador::Result<OJson>> {
                      if (a.project_id == "boom") throw std::runtime_error("broken");
                      if (a.project_id == "gone")
                        return zelvador::Result<OJson>(zelvador::fail(zelvador::CoreError::not_found("project gone")));
                      if (!now) return std::nullopt;
                      return zelvador::Result<OJson>(OJson("quick " + a.project_id));
                    });
  std::vector<std::function<void()>> tasks;
  // Stores tasks without running them. An empty list therefore proves that the answers so far came
  // straight from dispatch.
  Dispatcher d(registry, &state, [&](std::function<void()> fn) { tasks.push_back(std::move(fn)); });
  std::vector<std::string> answers;
  const auto call = [&](Json args) {
    CommandCall c;
    c.name = "engine_presence";
    c.args = std::move(args);
    d.dispatch(std::move(c), [&](Answer a) { answers.push_back((a.ok ? "ok " : "no ") + a.value.dump()); });
  };

  call(Json{{"projectId", "p"}});
  // An empty object fails on projectId while the arguments are read, so the refusal also arrives
  // inline and no task is queued.
  call(Json::object());
  call(Json{{"projectId", "gone"}});
  call(Json{{"projectId", "boom"}});
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"(ok "quick p")",
                         R"(no "command engine_presence missing required key projectId")",
                         R"(no {"kind":"not_found","message":"not found: project gone"})",
                         R"(no "command engine_presence failed: broken")",
                     }));

  answers.clear();
  now = false;
  call(Json{{"projectId", "p"}});
  // The quick body has declined and the task is still waiting, so no answer may exist yet.
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(tasks.size(), 1u);
  // Running the queued task by hand reaches the ordinary body with the original arguments, hence
  // "body p".
  tasks.front()();
  EXPECT_EQ(answers, std::vector<std::string>{R"(ok "body p")"});
}

// A quick body's record goes out written for a transport that takes text,
// the same text its tree would give; failures and the other transports keep
// the tree.
TEST(QuickBodies, RecordsGoOutWrittenWhenTheTransportTakesText) {
  using zelvador::engine::EnginePresence;
  AppState state{nullptr, "graph", "data"};
  auto registry = std::make_shared<Registry>();
  // Needed as the command's own body, but not expected to run: the quick body below answers in
  // each call.
  add_command(*registry, "engine_presence",
              [](CommandContext&, ProjectArgs) { return zelvador::Result<std::vector<EnginePresence>>(); });
  add_quick_command(*registry, "engine_presence",
                    [](CommandContext&, ProjectArgs a) -> std::optional<zelvador::Result<std::vector<EnginePresence>>> {
                      if (a.project_id == "gone")
                        return zelvador::Result<std::vector<EnginePresence>>(
                            zelvador::fail(zelvador::CoreError::not_found("project gone")));
                      EnginePresence p;
                      // The bullet, the quotes, and in the next field the newline, tab, backslash,
                      // control byte and accented letter all need correct escaping or passing
                      // through. A text writer that treated any of them differently from the tree
                      // writer would show up in the comparison.
                      p.headline = "Roblox Studio \xE2\x80\xA2 \"Ready\"";
                      p.detail = "line\nnext\ttab \\ \x01 \xC3\xA9";
                      p.session_name = a.project_id;
                      p.supported = true;
                      p.actions.can_focus = true;
                      // The second element is left at its defaults, so unset fields are compared
                      // between the two forms as well.
                      return zelvador::Result<std::vector<EnginePresence>>(std::vector<EnginePresence>{p, {}});
                    });
  // A task handed over here fails the test, because the quick body must settle each call itself.
  Dispatcher d(registry, &state, [](std::function<void()>) { FAIL() << "the quick body answers"; });
  const auto call = [&](std::string id, bool text) {
    CommandCall c;
    c.name = "engine_presence";
    c.args = Json{{"projectId", id}};
    c.text_answer = text;
    Answer out;
    // Filling a local by reference works because the answer arrives before dispatch returns.
    d.dispatch(std::move(c), [&](Answer a) { out = std::move(a); });
    return out;
  };

  const Answer tree = call("Place", false);
  ASSERT_TRUE(tree.ok);
  EXPECT_FALSE(tree.text);
  const Answer written = call("Place", true);
  ASSERT_TRUE(written.ok);
  ASSERT_TRUE(written.text);
  // Byte equality with the tree's own text; the parse below then shows that the text leads back to
  // the same tree.
  EXPECT_EQ(*written.text, tree.json());
  EXPECT_EQ(OJson::parse(*written.text), tree.value);

  const Answer failed = call("gone", true);
  EXPECT_FALSE(failed.ok);
  // Text was asked for, yet a failure keeps its tree and leaves text empty.
  EXPECT_FALSE(failed.text);
  EXPECT_EQ(failed.json(), R"({"kind":"not_found","message":"not found: project gone"})");
}

// A reply is its data or an error: a text that is not UTF-8, as a tree or
// as a record written for the page, fails the call with the writer's text,
// and nothing of it goes; a U+FFFD the data holds goes as it is.
TEST(RepliesAsWritten, ATextThatIsNotUtf8FailsTheCallAndNeverGoesAltered) {
  using zelvador::engine::EnginePresence;
  // The outer quotes belong to the expected text: the failure goes out as a JSON string.
  const std::string unwritable_text = R"("JSON error: text contains invalid UTF-8 characters")";
  struct Case {
    const char* name;
    Answer answer;
    bool ok;
    std::string text;
  };
  // The bad inputs are a byte that cannot occur in UTF-8, a lead byte without its continuation
  // inside a key, and two bytes of a three-byte character deep in an array. The refusal row shows
  // that an error answer is checked too and loses its own message.
  const Case cases[] = {
      {"a tree", Answer::of(OJson{{"path", "src/a\xFF.lua"}}), false, unwritable_text},
      {"a key", Answer::of(OJson{{"src/\xC3", 1}}), false, unwritable_text},
      {"nested", Answer::of(OJson::array({OJson{{"ok", "fine"}}, OJson::array({"x\xE2\x82"})})), false, unwritable_text},
      {"the data's own U+FFFD", Answer::of(OJson{{"path", "src/a\xEF\xBF\xBD.lua"}}), true,
       "{\"path\":\"src/a\xEF\xBF\xBD.lua\"}"},
      {"a refusal", Answer::rejected(OJson{{"kind", "io"}, {"message", "no \xFF"}}), false, unwritable_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer out = written_out(c.answer);
    EXPECT_EQ(out.ok, c.ok);
    ASSERT_TRUE(out.text);
    EXPECT_EQ(*out.text, c.text);
    EXPECT_EQ(c.answer.json(), c.text);
    // U+FFFD may appear just where the data held it. Finding it in a failed row would mean that
    // bad bytes were replaced instead of refused.
    EXPECT_EQ(out.text->find("\xEF\xBF\xBD") != std::string::npos, c.ok);
  }

  // A record the page takes as text is written by the same checked writer.
  AppState state{nullptr, "graph", "data"};
  auto registry = std::make_shared<Registry>();
  add_command(*registry, "engine_presence", [](CommandContext&, ProjectArgs a) {
    EnginePresence p;
    // Puts the bad byte into a record field, so the failure arises while the reply is written and
    // not in the arguments, which are plain ASCII.
    p.session_name = a.project_id == "odd" ? "Place \xFF" : a.project_id;
    return zelvador::Result<std::vector<EnginePresence>>(std::vector<EnginePresence>{p});
  });
  Dispatcher d(registry, &state, [](std::function<void()> fn) { fn(); });
  // With and without text_answer the outcome must match, so a transport's choice of form cannot
  // change what is refused.
  for (const bool text : {true, false}) {
    CommandCall c;
    c.name = "engine_presence";
    c.args = Json{{"projectId", "odd"}};
    c.text_answer = text;
    Answer out;
    d.dispatch(std::move(c), [&](Answer a) { out = written_out(std::move(a)); });
    EXPECT_FALSE(out.ok) << text;
    EXPECT_EQ(out.text.value_or(""), unwritable_text) << text;
  }
}

}  // namespace
}  // namespace quorvane
