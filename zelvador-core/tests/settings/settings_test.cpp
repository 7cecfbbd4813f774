/*
 * Checks how the text stored under kAppSettingsKey becomes an AppSettings record and how changes
 * get back into the store. Reading fills absent keys with defaults and pulls values into range,
 * while text that can't be read gives the defaults as a whole. Saving refuses bad provider and
 * model choices before it stores anything, then hands the normalised values to the resource
 * manager and the Blender runtime. The quick reads answer only after read() has seen the text now
 * stored, so the order of calls matters in those tests. The last tests cover argument decoding and
 * the fallback route, which work on records without the stored text.
 */
#include <thread>

#include "agent/agent.hpp"
#include "blender/blender.hpp"
#include "resources/resources.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

using agent::FallbackRoute;
using test::error_of;
using test::ServiceTest;
using nlohmann::json;

// Compared as text, so the order of the keys and the compact spacing count as much as the values.
// A new setting or a changed default has to be entered here at the place where the codec writes
// it.
const std::string kDefaultsJson =
    R"({"defaultProviderId":"anthropic","defaultModel":"claude-opus-5","fallbackProviderId":null,"fallbackModel":"",)"
    R"("contextBudgetKb":120,"maxContextFiles":12,"shareFileTree":true,"storePromptHistory":true,)"
    R"("studioAutoConnect":true,"rojoAutoServe":true,"studioCodeSync":true,"promptLanguage":"auto",)"
    R"("smartModel":{"mode":"recommend","optimization":"balanced","maxCostIncrease":"fifty",)"
    R"("allowCrossProvider":false,"showCostTiers":true},"promptPreview":false,)"
    R"("memory":{"projectMemory":true,"crossProjectMemory":false,"autoSuggestions":true,"autoProjectMemory":true,)"
    R"("askBeforeGlobal":true,"showMemoryUse":true,"mutedSuggestions":[]},)"
    R"("team":{"agentLimit":6,"maxConcurrent":null,"performanceMode":"balanced","reviewerDiversity":false},)"
    R"("ui":{"generationMode":"guided","useProjectStyle":true,"useUiMemory":true,"visualCritic":true,)"
    R"("automaticRefinementRounds":0,"mobileChecks":true,"accessibilityChecks":true,"skipDesignApproval":false,)"
    R"("allowScreenshotToProvider":false},)"
    R"("voice":{"enabled":true,"provider":"auto","language":"auto","keepAudio":false,"projectVocabulary":true,)"
    R"("openaiModel":"gpt-4o-mini-transcribe","localModel":"auto","hotkey":"ctrl+space","cleanup":true,)"
    R"("personalWords":[]},)"
    R"("performance":{"reserveRamMb":null,"allowHeavyBackground":true,"pauseHeavyWhenStudioBusy":true},)"
    R"("blender":{"mode":"managed","existingPath":null,"keepWarmMinutes":4,"autoOptimizeForTarget":true,)"
    R"("visualCritic":true,"showAdvancedLogs":false,"previewQuality":"standard"},)"
    R"("bank":{"autoSaveGenerated":false,"showArchived":false},)"
    R"("doctor":{"scanOnOpen":false,"defaultMode":"quick","captureRuntimeLogs":false},)"
    R"("autoAcceptModels":false,"aiNoticeAccepted":false,"aiAutonomous":false,"shareAssetsWithCommunity":null})";

// The settings as the reply writes them, as a value to compare fields in.
json settings_value(const AppSettings& s) { return json::parse(codec::write_json(s)); }

// No setting has been stored yet, so read() must succeed without a row and not report an error.
TEST_F(ServiceTest, EmptyTableGivesTheDefaultsInTheirWrittenForm) {
  auto s = service->settings().read();
  ASSERT_TRUE(s);
  EXPECT_EQ(codec::write_json(*s), kDefaultsJson);
}

TEST_F(ServiceTest, UnreadableStoredTextGivesEveryDefaultAndStaysAsItIs) {
  // A value of the wrong type, an unknown variant, a repeated key or an integer its field can't
  // hold makes the whole text unreadable. The fourth text has two valid team objects and fails
  // only because the key appears twice. A number that fits its type but lies outside the allowed
  // range is different: it is clamped, as the loading cases further down show.
  const std::string texts[] = {
      R"({"contextBudgetKb":"120","ui":{"generationMode":"polished"}})",
      R"({"defaultModel":null})",
      R"({"promptLanguage":"french"})",
      R"({"team":{"agentLimit":3},"team":{"agentLimit":4}})",
      R"({"memory":{"mutedSuggestions":["nope"]}})",
      R"({"ui":null})",
      R"({"team":{"agentLimit":-1}})",
      R"({"ui":{"automaticRefinementRounds":256}})",
      "not json",
  };
  for (const auto& text : texts) {
    ASSERT_TRUE(service->store().put_setting(kAppSettingsKey, text));
    EXPECT_EQ(codec::write_json(*service->settings().read()), kDefaultsJson) << text;
    // Reading doesn't repair the row. The text stays in place until a save replaces it.
    EXPECT_EQ(*service->store().get_setting(kAppSettingsKey), std::optional<std::string>(text));
  }
}

TEST_F(ServiceTest, ASaveOverAnUnreadableTextKeepsThatTextAside) {
  // A user's real settings, made unreadable by one value an older build wrote.
  const std::string unreadable =
      R"({"defaultProviderId":"openai","defaultModel":"gpt-5","contextBudgetKb":300,"maxContextFiles":40,)"
      R"("promptLanguage":"english","team":{"agentLimit":"four"}})";
  ASSERT_TRUE(service->store().put_setting(kAppSettingsKey, unreadable));
  // The key ends in the fixture clock's time at the moment of the save, which is why the later
  // check, one minute on, looks for 08:31 instead of 08:30.
  const std::string kept_key = "app_settings.unreadable.2025-06-01T08:30:15.250Z";

  // This read gives the defaults, so the save below stores a budget of 120 and not the user's 300.
  // The copy kept aside is then the only place where the 300 survives.
  AppSettings changed = *service->settings().read();
  changed.share_file_tree = false;
  ASSERT_TRUE(service->settings().update(changed));
  EXPECT_EQ(*service->store().get_setting(kept_key), std::optional<std::string>(unreadable));
  // Keeping the text aside is logged once, and the line names the key so that the old settings can
  // be found again.
  const auto lines = event_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept unreadable settings under " + kept_key), std::string::npos) << lines[0];

  // The new text reads, so later saves keep nothing more.
  clock.advance(std::chrono::minutes(1));
  ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
    s.share_file_tree = true;
    return {};
  }));
  EXPECT_EQ(*service->store().get_setting("app_settings.unreadable.2025-06-01T08:31:15.250Z"), std::nullopt);
  EXPECT_EQ(event_lines().size(), 1u);
}

TEST_F(ServiceTest, ARefusedSaveKeepsNothingAndLeavesTheTextInPlace) {
  ASSERT_TRUE(service->store().put_setting(kAppSettingsKey, "not json"));
  AppSettings s = *service->settings().read();
  // An empty default model is one of the choices update() refuses.
  s.default_model.clear();
  EXPECT_FALSE(service->settings().update(s));
  EXPECT_EQ(*service->store().get_setting(kAppSettingsKey), std::optional<std::string>("not json"));
  // No copy under the dated key means the refusal comes before the old text is set aside, so a
  // failed save leaves both keys as they were.
  EXPECT_EQ(*service->store().get_setting("app_settings.unreadable.2025-06-01T08:30:15.250Z"), std::nullopt);
}

TEST_F(ServiceTest, LoadingTakesDefaultsForAbsentKeysAndNormalises) {
  struct Case {
    std::string stored;
    std::string pointer;
    json expected;
  };
  // Numbers are pulled to the nearest bound: a budget of 0 becomes 8 and 5000 becomes 2000, and an
  // agentLimit of 9 ends at 6. Provider ids and the Blender path keep their outer spaces, though a
  // blank optional one becomes null, whereas the default model is trimmed. A variant may also be
  // written as an object with a null value. The long personal word has 70 characters and is cut to
  // 60 by character, so the two-byte é counts once. Unsupported voice choices fall back to their
  // defaults.
  const Case cases[] = {
      {"{}", "/contextBudgetKb", 120},
      // Unanswered until the user answers; an answer stands as stored.
      {"{}", "/shareAssetsWithCommunity", nullptr},
      {R"({"shareAssetsWithCommunity":null})", "/shareAssetsWithCommunity", nullptr},
      {R"({"shareAssetsWithCommunity":true})", "/shareAssetsWithCommunity", true},
      {R"({"shareAssetsWithCommunity":false})", "/shareAssetsWithCommunity", false},
      {R"({"ui":{"generationMode":{"polished":null}}})", "/ui/generationMode", "polished"},
      {R"({"ui":{"generationMode":"polished"}})", "/ui/useProjectStyle", true},
      {R"({"contextBudgetKb":0})", "/contextBudgetKb", 8},
      {R"({"contextBudgetKb":5000})", "/contextBudgetKb", 2000},
      {R"({"maxContextFiles":0})", "/maxContextFiles", 1},
      {R"({"maxContextFiles":250})", "/maxContextFiles", 100},
      {R"({"defaultModel":"  gpt-5  "})", "/defaultModel", "gpt-5"},
      {R"({"fallbackProviderId":" \t"})", "/fallbackProviderId", nullptr},
      {R"({"fallbackProviderId":" openai"})", "/fallbackProviderId", " openai"},
      {R"({"defaultProviderId":" anthropic"})", "/defaultProviderId", " anthropic"},
      {R"({"team":{"agentLimit":0,"maxConcurrent":0}})", "/team", json::parse(R"({"agentLimit":1,"maxConcurrent":1,"performanceMode":"balanced","reviewerDiversity":false})")},
      {R"({"team":{"agentLimit":9,"maxConcurrent":8}})", "/team/maxConcurrent", 6},
      {R"({"team":{"agentLimit":9}})", "/team/agentLimit", 6},
      {R"({"ui":{"automaticRefinementRounds":5}})", "/ui/automaticRefinementRounds", 2},
      {R"({"performance":{"reserveRamMb":100}})", "/performance/reserveRamMb", 512},
      {R"({"performance":{"reserveRamMb":100000}})", "/performance/reserveRamMb", 65536},
      {R"({"blender":{"keepWarmMinutes":0,"existingPath":" "}})", "/blender/keepWarmMinutes", 1},
      {R"({"blender":{"keepWarmMinutes":45,"existingPath":" "}})", "/blender/existingPath", nullptr},
      {R"({"blender":{"existingPath":" /opt/blender "}})", "/blender/existingPath", " /opt/blender "},
      {R"({"voice":{"provider":"openai"}})", "/voice/provider", "auto"},
      {R"({"voice":{"localModel":"Fast"}})", "/voice/localModel", "auto"},
      {R"({"voice":{"localModel":"fast"}})", "/voice/localModel", "fast"},
      {R"({"voice":{"hotkey":"f9"}})", "/voice/hotkey", "f9"},
      {R"({"voice":{"hotkey":"f10"}})", "/voice/hotkey", "ctrl+space"},
      {R"({"voice":{"openaiModel":"   "}})", "/voice/openaiModel", "gpt-4o-mini-transcribe"},
      {R"({"voice":{"openaiModel":")" + std::string(100, 'm') + R"("}})", "/voice/openaiModel", std::string(80, 'm')},
      {R"({"voice":{"personalWords":[" Zorb ","  ","é)" + std::string(69, 'x') + R"("]}})", "/voice/personalWords",
       json::array({"Zorb", "é" + std::string(59, 'x')})},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(service->store().put_setting(kAppSettingsKey, c.stored));
    // The pointer picks one field out of the written record, so a case says nothing about the
    // others. The stored text in the message tells which case failed.
    EXPECT_EQ(settings_value(*service->settings().read()).at(json::json_pointer(c.pointer)), c.expected) << c.stored;
  }
}

TEST_F(ServiceTest, AReadFollowsTheStoredTextWhereverItChanges) {
  // Through the store directly, as another writer would, and back again.
  for (const auto& [stored, budget] : std::vector<std::pair<std::string, int>>{
           {R"({"contextBudgetKb":500})", 500}, {R"({"contextBudgetKb":0})", 8}, {R"({"contextBudgetKb":500})", 500},
           {R"({"contextBudgetKb":500})", 500}, {"not json", 120}}) {
    // The list goes from 500 to 8 and back to 500, then stores the same text twice. A record held
    // over from an earlier text would show up as the wrong budget. The last text is unreadable and
    // gives the default of 120.
    ASSERT_TRUE(service->store().put_setting(kAppSettingsKey, stored));
    EXPECT_EQ(service->settings().read()->context_budget_kb, static_cast<std::uint32_t>(budget)) << stored;
  }
  AppSettings changed = *service->settings().read();
  changed.context_budget_kb = 300;
  ASSERT_TRUE(service->settings().update(changed));
  EXPECT_EQ(service->settings().read()->context_budget_kb, 300u);

  // Without waiting: only the record of the text now stored, once read.
  EXPECT_EQ(service->settings().read_now()->context_budget_kb, 300u);
  // Writing to the store directly leaves the settings service without a record for the new text.
  // read_now() then answers with nothing, not with the old 300, until read() has loaded the 77.
  ASSERT_TRUE(service->store().put_setting(kAppSettingsKey, R"({"contextBudgetKb":77})"));
  EXPECT_FALSE(service->settings().read_now());
  EXPECT_EQ(service->settings().read()->context_budget_kb, 77u);
  EXPECT_EQ(service->settings().read_now()->context_budget_kb, 77u);
}

// Beside a running instance the store only reads, and the writer is another
// connection: the quick reads still follow what it stores.
TEST_F(ServiceTest, AQuickReadFollowsAWriterInAnotherConnection) {
  // From here on the service's own store can't be used to change the text, so each new value has
  // to come through the second connection opened on the same database file.
  ASSERT_TRUE(service->store().refuse_writes());
  auto writer = Store::open(data.app() / "zelvador.db");
  ASSERT_TRUE(writer);
  for (const auto& [stored, budget] : std::vector<std::pair<std::string, std::uint32_t>>{
           {R"({"contextBudgetKb":500})", 500}, {R"({"contextBudgetKb":77})", 77}}) {
    ASSERT_TRUE((*writer)->put_setting(kAppSettingsKey, stored));
    // The quick read must notice a commit made by the other connection. Had it kept its record
    // from the round before, it would answer 500 when 77 is stored.
    EXPECT_FALSE(service->settings().read_now()) << stored;
    // This full read has to come before the two quick ones below, since it is what makes the
    // record they return.
    EXPECT_EQ(service->settings().read()->context_budget_kb, budget);
    EXPECT_EQ(service->settings().read_now()->context_budget_kb, budget);
    EXPECT_EQ(service->settings().read_now_text(), codec::write_json(*service->settings().read()));
  }
}

// The written answer is the record read() gives, written, and follows the
// stored text as read_now does.
TEST_F(ServiceTest, TheWrittenAnswerIsTheReadRecordWritten) {
  // The first read() prepares the answer; read_now_text() gives nothing for a text that hasn't
  // been read.
  const std::string first = codec::write_json(*service->settings().read());
  EXPECT_EQ(service->settings().read_now_text(), first);
  for (const std::string stored : {R"({"contextBudgetKb":500})", R"({"contextBudgetKb":0})", "not json"}) {
    ASSERT_TRUE(service->store().put_setting(kAppSettingsKey, stored));
    // Even the unreadable text follows this rule: no answer at first, then the written defaults
    // once read() has run.
    EXPECT_FALSE(service->settings().read_now_text()) << stored;
    const std::string expected = codec::write_json(*service->settings().read());
    EXPECT_EQ(service->settings().read_now_text(), expected) << stored;
    // Asked twice on purpose: handing out the text must not use it up or change it.
    EXPECT_EQ(service->settings().read_now_text(), expected) << stored;
  }
}

TEST_F(ServiceTest, PersonalWordsKeepTheFirstTwoHundredNonBlankOnes) {
  VoiceSettings voice;
  // The first ten entries are blank and the other 240 run from w10 to w249. Each of those has a
  // leading space and more than 60 characters, so trimming and cutting both take effect.
  for (int i = 0; i < 250; ++i) voice.personal_words.push_back(i < 10 ? "  " : " w" + std::to_string(i) + std::string(70, 'x'));
  const auto words = normalize_voice_settings(voice).personal_words;
  ASSERT_EQ(words.size(), 200u);
  // Blanks are dropped before counting, so the 200 kept words are w10 to w209. Trimming comes
  // before the cut: w10 plus 57 letters makes 60 characters, where cutting first would leave only
  // 56 letters after the space is removed.
  EXPECT_EQ(words.front(), "w10" + std::string(57, 'x'));
  EXPECT_EQ(words.back(), "w209" + std::string(56, 'x'));
}

TEST_F(ServiceTest, UpdateRefusesWithExactTextsAndStoresNothing) {
  struct Case {
    std::string settings;
    ErrorKind kind;
    std::string message;
  };
  // The provider id is looked up exactly as given. Its leading space makes the lookup fail and
  // shows up as the second space in the message. A fallback provider needs a model that isn't
  // blank, and it must itself be a known provider.
  const Case cases[] = {
      {R"({"defaultProviderId":" anthropic"})", ErrorKind::NotFound, "not found: AI provider  anthropic"},
      {R"({"defaultModel":"   "})", ErrorKind::Invalid, "choose a default model"},
      {R"({"fallbackProviderId":"openai","fallbackModel":"  "})", ErrorKind::Invalid,
       "choose a model for the fallback provider"},
      {R"({"fallbackProviderId":"nope","fallbackModel":"m"})", ErrorKind::NotFound, "not found: AI provider nope"},
  };
  for (const auto& c : cases) {
    // Decoding accepts all of these, blanks included, because it checks only shape and type. The
    // refusals therefore come from update() itself.
    auto input = codec::read_value<AppSettings>(json::parse(c.settings));
    ASSERT_TRUE(input) << c.settings;
    auto error = error_of(service->settings().update(*input));
    ASSERT_TRUE(error) << c.settings;
    EXPECT_EQ(error->kind(), c.kind) << c.settings;
    EXPECT_EQ(error->message(), c.message) << c.settings;
    // The table starts empty in this test, so nullopt proves that no refused record was written,
    // not even in part.
    EXPECT_EQ(*service->store().get_setting(kAppSettingsKey), std::nullopt) << c.settings;
  }
}

TEST_F(ServiceTest, UpdateStoresTheNormalisedRecordAndAppliesItsParts) {
  // Three numbers are out of range here so that the checks below can tell normalised values from
  // raw ones: maxConcurrent 9 becomes 6, reserveRamMb 100 becomes 512 and keepWarmMinutes 45
  // becomes 30.
  auto input = codec::read_value<AppSettings>(json::parse(
      R"({"defaultModel":" claude-sonnet ","fallbackProviderId":"anthropic","fallbackModel":"m",)"
      R"("team":{"maxConcurrent":9,"performanceMode":"eco"},"performance":{"reserveRamMb":100},)"
      R"("blender":{"keepWarmMinutes":45,"mode":"existing"}})"));
  ASSERT_TRUE(input);
  auto stored = service->settings().update(*input);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->default_model, "claude-sonnet");
  // The caller gets back the very record that was stored, not its own input, so it can show the
  // values now in force without another read.
  EXPECT_EQ(*service->store().get_setting(kAppSettingsKey), std::optional(codec::write_json(*stored)));
  // The policy is read straight after update() returns, so the new limits must already be applied
  // by then and not wait for a restart.
  const auto policy = service->resource_manager().policy();
  EXPECT_EQ(policy.max_agent_workers, std::optional<std::uint64_t>(6));
  EXPECT_EQ(policy.performance.reserve_ram_mb, std::optional<std::uint64_t>(512));
  EXPECT_EQ(policy.mode, PerformanceMode::Eco);
  EXPECT_EQ(service->blender_runtime().settings().keep_warm_minutes, 30u);
  EXPECT_EQ(service->blender_runtime().settings().mode, BlenderMode::Existing);
  // A later run applies what is stored when the service opens.
  service.reset();
  service = open();
  EXPECT_EQ(service->resource_manager().policy().performance.reserve_ram_mb, std::optional<std::uint64_t>(512));
  EXPECT_EQ(service->blender_runtime().settings().keep_warm_minutes, 30u);
}

TEST_F(ServiceTest, ConcurrentReadModifyWriteLosesNoUpdate) {
  // Starts at 8, the lowest budget allowed, so clamping doesn't shift the count.
  ASSERT_TRUE(
      service->settings().update(codec::read_value<AppSettings>(json::parse(R"({"contextBudgetKb":8})")).value()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
          // The increment is lost if another thread stores between this call's read and its write.
          // modify() has to hold the two together; separate read() and update() calls from the
          // caller would not.
          s.context_budget_kb += 1;
          return {};
        }));
    });
  for (auto& t : threads) t.join();
  // 8 plus 4 threads times 25 increments gives 108. A smaller number means that updates overwrote
  // each other.
  EXPECT_EQ(service->settings().read()->context_budget_kb, 108u);
}

TEST_F(ServiceTest, SettingsArgumentsReadByTheirRules) {
  struct Case {
    std::string args;
    std::string error;  // empty: reads
  };
  // An object may leave out any key, and an array fills the fields in order and may stop early.
  // Null is accepted only for an optional field, so fallbackProviderId takes it while defaultModel
  // and ui don't. Integers must fit the width of their field: 256 is too large for a u8 and -5
  // can't be a u32. The messages are compared word for word.
  const Case cases[] = {
      {"{}", ""},
      {"[]", ""},
      {R"(["openai"])", ""},
      {R"({"team":[3]})", ""},
      {R"({"fallbackProviderId":null})", ""},
      {R"({"ui":null})", "invalid type: null, expected struct UiSettings"},
      {R"({"ui":true})", "invalid type: boolean `true`, expected struct UiSettings"},
      {R"({"defaultModel":null})", "invalid type: null, expected a string"},
      {R"({"blender":{"keepWarmMinutes":-5}})", "invalid value: integer `-5`, expected u32"},
      {R"({"ui":{"automaticRefinementRounds":256}})", "invalid value: integer `256`, expected u8"},
      {R"({"team":{"agentLimit":null}})", "invalid type: null, expected usize"},
      {R"({"blender":{"mode":"auto"}})", "unknown variant `auto`, expected `managed` or `existing`"},
      {R"({"smartModel":{"maxCostIncrease":"fifty_percent"}})",
       "unknown variant `fifty_percent`, expected one of `zero`, `twenty_five`, `fifty`, `hundred`, `unlimited`"},
      {R"({"voice":{"personalWords":null}})", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto read = codec::read_value<AppSettings>(json::parse(c.args));
    if (c.error.empty()) {
      // The streamed part runs only when the expectation fails, so error() is not called on a
      // successful read.
      EXPECT_TRUE(read) << c.args << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.args;
      EXPECT_EQ(read.error().message, c.error) << c.args;
    }
  }
  // The single element lands in the first field, the default provider, and the model after it
  // keeps its default.
  auto one = codec::read_value<AppSettings>(json::parse(R"(["openai"])"));
  EXPECT_EQ(one->default_provider_id, "openai");
  EXPECT_EQ(one->default_model, "claude-opus-5");
  // The same positional rule holds one level down: the 3 becomes the agent limit and the other
  // three team fields keep their defaults.
  auto team = codec::read_value<AppSettings>(json::parse(R"({"team":[3]})"));
  EXPECT_EQ(team->team, (TeamSettings{3, std::nullopt, PerformanceMode::Balanced, false}));
}

TEST_F(ServiceTest, FallbackRouteOutcomes) {
  struct Case {
    std::optional<std::string> provider;
    std::string model;
    FallbackRoute::Kind kind;
    std::string reason;
  };
  // The checks run in a fixed order. No provider, or the one already in use, gives None without a
  // reason. Next a blank model is reported, then an unknown provider, then a missing key. The demo
  // provider is available although no key has been stored for it.
  const Case cases[] = {
      {std::nullopt, "m", FallbackRoute::Kind::None, ""},
      {"anthropic", "m", FallbackRoute::Kind::None, ""},
      {"openai", "  ", FallbackRoute::Kind::Unavailable, "no fallback model is configured"},
      {"nope", "m", FallbackRoute::Kind::Unavailable, "not found: AI provider nope"},
      {"openai", "gpt-5", FallbackRoute::Kind::Unavailable, "OpenAI is not connected"},
      {"demo", "demo-echo", FallbackRoute::Kind::Available, ""},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.fallback_provider_id = c.provider;
    s.fallback_model = c.model;
    // The second argument is the provider the fallback would stand in for, which is why the case
    // naming anthropic yields no route.
    auto route = service->runner().fallback_route(s, "anthropic");
    EXPECT_EQ(route.kind, c.kind) << c.provider.value_or("none");
    EXPECT_EQ(route.reason, c.reason) << c.provider.value_or("none");
  }
  // With a key stored, the openai and gpt-5 pair that was unavailable in the table becomes a
  // usable route that carries the key and the model.
  ASSERT_TRUE(secrets->set("provider:openai:api-key", "sk-test"));
  AppSettings s;
  s.fallback_provider_id = "openai";
  s.fallback_model = "gpt-5";
  auto route = service->runner().fallback_route(s, "anthropic");
  ASSERT_EQ(route.kind, FallbackRoute::Kind::Available);
  EXPECT_EQ(route.route.api_key, std::optional<std::string>("sk-test"));
  EXPECT_EQ(route.route.model, "gpt-5");
  // The key is fetched again on each call, so a store that starts failing shows at once. Its error
  // is passed on as the reason and is not reported as a provider that isn't connected.
  secrets->fail_with("locked");
  EXPECT_EQ(service->runner().fallback_route(s, "anthropic").reason, "secure credential store error: locked");
}

}  // namespace
}  // namespace zelvador
