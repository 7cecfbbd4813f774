#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/records_codec.hpp"
#include "compiler.hpp"

namespace zelvador::agent {
namespace {

using ::testing::HasSubstr;
using reply::ContextNeedKind;

// The fifteen base keys of a stored task, as JSON texts, in written order.
using Fields = std::vector<std::pair<std::string, std::string>>;
Fields base() {
  return {{"id", R"("t1")"},
          {"projectId", R"("p1")"},
          {"agentId", R"("a1")"},
          {"prompt", R"("Add a shop")"},
          {"status", R"("generating")"},
          {"plan", "null"},
          {"error", "null"},
          {"contextFiles", "[]"},
          {"problems", "[]"},
          {"usage", "null"},
          {"providerId", R"("demo")"},
          {"model", R"("demo-1")"},
          {"changesetId", "null"},
          {"createdAt", R"("2025-06-01T08:30:15.250Z")"},
          {"finishedAt", "null"}};
}
Fields without(Fields f, const std::string& key) {
  std::erase_if(f, [&](const auto& kv) { return kv.first == key; });
  return f;
}
Fields with(Fields f, const std::string& key, std::string value) {
  f.emplace_back(key, std::move(value));
  return f;
}
Fields set(Fields f, const std::string& key, std::string value) {
  for (auto& kv : f)
    if (kv.first == key) kv.second = value;
  return f;
}
std::string object(const Fields& f) {
  std::string out = "{";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (const auto& [k, v] : f) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  return out + "}";
}
// The first n values; past the given fields, null.
std::string array(const Fields& f, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + (i < f.size() ? f[i].second : std::string("null"));
  return out + "]";
}

// The base keys followed by keys 16 to 29 holding their defaults.
Fields all_29() {
  Fields f = base();
  for (const char* d : {"[]", "0", "null", "[]", "null", "null", "[]", "null", "null", "null", "null", "null", "null", "[]"})
    f.emplace_back("", d);
  return f;
}

AgentTask base_task() {
  AgentTask t;
  t.id = "t1";
  t.project_id = "p1";
  t.agent_id = "a1";
  t.prompt = "Add a shop";
  t.status = AgentTaskStatus::Generating;
  t.provider_id = "demo";
  t.model = "demo-1";
  t.created_at = "2025-06-01T08:30:15.250Z";
  return t;
}

TEST(AgentTaskReading, AcceptsWhatStoredRowsHold) {
  struct Case {
    std::string name;
    std::string json;
    AgentTask expected;
  };
  auto status = [](AgentTaskStatus s) {
    auto t = base_task();
    t.status = s;
    return t;
  };
  auto edited = [](auto edit) {
    auto t = base_task();
    edit(t);
    return t;
  };
  const Fields full = all_29();
  const Case cases[] = {
      {"base keys only", object(base()), base_task()},
      {"nullable base keys missing",
       object(without(without(without(without(without(base(), "plan"), "error"), "usage"), "changesetId"),
                      "finishedAt")),
       base_task()},
      {"unknown key skipped", object(with(base(), "later", R"({"deep":[1,{"x":null}]})")), base_task()},
      {"round 255", object(with(base(), "round", "255")), edited([](AgentTask& t) { t.round = 255; })},
      {"usage as empty object", object(set(base(), "usage", "{}")), edited([](AgentTask& t) { t.usage = Usage{}; })},
      {"status as single-key object", object(set(base(), "status", R"({"applied":null})")),
       status(AgentTaskStatus::Applied)},
      {"studio item without label", object(with(base(), "studioContext", R"([{"kind":"source","bytes":12}])")),
       edited([](AgentTask& t) { t.studio_context = {{StudioContextKind::Source, "", 12}}; })},
      {"context need without note or reason",
       object(with(base(), "contextRequests", R"([{"kind":"search","value":"shop","allowed":true,"resolvedPaths":["a.lua"]}])")),
       edited([](AgentTask& t) {
         t.context_requests = {{ContextNeedKind::search, "shop", std::nullopt, true, {"a.lua"}, std::nullopt}};
       })},
      {"kind as single-key object",
       object(with(base(), "contextRequests", R"([{"kind":{"studio":null},"value":"x","allowed":false,"resolvedPaths":[]}])")),
       edited([](AgentTask& t) {
         t.context_requests = {{ContextNeedKind::studio, "x", std::nullopt, false, {}, std::nullopt}};
       })},
      {"array of 15", array(base(), 15), base_task()},
      {"array of 29", array(full, 29), base_task()},
      {"maximum counts", object(set(base(), "usage", R"({"inputTokens":18446744073709551615,"outputTokens":0})")),
       edited([](AgentTask& t) { t.usage = Usage{18446744073709551615ull, 0, std::nullopt}; })},
  };
  for (const auto& c : cases) {
    auto read = codec::read_json<AgentTask>(c.json);
    ASSERT_TRUE(read) << c.name << ": " << read.error().message;
    EXPECT_EQ(*read, c.expected) << c.name;
  }
}

TEST(AgentTaskReading, RefusesWithTheFaultNamed) {
  struct Case {
    std::string name;
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {"no contextFiles", object(without(base(), "contextFiles")), "missing field `contextFiles`"},
      {"no id", object(without(base(), "id")), "missing field `id`"},
      {"two status keys", object(with(base(), "status", R"("failed")")), "duplicate field `status`"},
      {"round 256", object(with(base(), "round", "256")), "invalid value: integer `256`"},
      {"round -1", object(with(base(), "round", "-1")), "invalid value: integer `-1`"},
      {"round 1.5", object(with(base(), "round", "1.5")), "invalid type: floating point `1.5`"},
      {"round null", object(with(base(), "round", "null")), "invalid type: null"},
      {"pinnedPaths null", object(with(base(), "pinnedPaths", "null")), "invalid type: null"},
      {"usage as empty array", object(set(base(), "usage", "[]")),
       "invalid length 0, expected struct Usage with 3 elements"},
      {"status capitalised", object(set(base(), "status", R"("Applied")")), "unknown variant `Applied`"},
      {"status as number", object(set(base(), "status", "3")), "expected value"},
      {"studio item without bytes", object(with(base(), "studioContext", R"([{"kind":"source","label":"x"}])")),
       "missing field `bytes`"},
      {"studio item array of one", object(with(base(), "studioContext", R"([["source"]])")),
       "invalid length 2, expected struct StudioContextRef with 3 elements"},
      {"context need without resolvedPaths",
       object(with(base(), "contextRequests", R"([{"kind":"file","value":"a","allowed":true}])")),
       "missing field `resolvedPaths`"},
      {"allowed as number",
       object(with(base(), "contextRequests", R"([{"kind":"file","value":"a","allowed":1,"resolvedPaths":[]}])")),
       "invalid type: integer `1`, expected a boolean"},
      {"array of 14", array(base(), 14), "invalid length 14, expected struct AgentTask with 29 elements"},
      {"array of 30", array(all_29(), 30), "trailing characters"},
      {"a string", R"("t1")", "expected struct AgentTask"},
  };
  for (const auto& c : cases) {
    auto read = codec::read_json<AgentTask>(c.json);
    ASSERT_FALSE(read) << c.name;
    EXPECT_THAT(read.error().message, HasSubstr(c.error)) << c.name;
  }
}

TEST(AgentTaskWriting, WritesEveryKeyInOrderAndReadsBackEqual) {
  EXPECT_EQ(codec::write_json(base_task()),
            R"({"id":"t1","projectId":"p1","agentId":"a1","prompt":"Add a shop","status":"generating","plan":null,)"
            R"("error":null,"contextFiles":[],"problems":[],"usage":null,"providerId":"demo","model":"demo-1",)"
            R"("changesetId":null,"createdAt":"2025-06-01T08:30:15.250Z","finishedAt":null,"pinnedPaths":[],)"
            R"("round":0,"parentTaskId":null,"contextRequests":[],"fallback":null,"voice":null,"studioContext":[],)"
            R"("intelligence":null,"memorySuggestion":null,"teamId":null,"teamTaskId":null,"teamAgentId":null,)"
            R"("promptTranslation":null,"questions":[]})");

  AgentTask t = base_task();
  t.status = AgentTaskStatus::NeedsContext;
  t.plan = "";
  t.context_files = {{"src/shop.lua", 120, "name matches the prompt"}};
  t.problems = {changeset::Problem::make(changeset::ProblemSeverity::Warning, "a.lua", "outside the write scope")};
  t.usage = Usage{10, std::nullopt, 3};
  t.finished_at = "2025-06-01T08:30:16.000Z";
  t.pinned_paths = {"src/shop.lua"};
  t.round = 1;
  t.parent_task_id = "t0";
  t.context_requests = {{ContextNeedKind::file, "b.lua", "needed", true, {"b.lua"}, "found"}};
  t.fallback = FallbackRecord{"anthropic", "provider error: busy", "openai", "gpt"};
  t.voice = nlohmann::json{{"providerId", "openai"}, {"words", 4}};
  t.studio_context = {{StudioContextKind::Hierarchy, "Workspace", 64}};
  t.memory_suggestion = memory::curator::suggest_from_prompt("Remember that we never use wait()", "p", "t");
  t.team_id = "team";
  t.prompt_translation = "Add a shop";
  t.questions = {"Which currency?"};
  auto back = codec::read_json<AgentTask>(codec::write_json(t));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, t);
}

}  // namespace
}  // namespace zelvador::agent
