/*
 * Golden tests that pin, byte for byte, how the test lab's records and enums are written as JSON
 * and how bad input is refused. Tables hold values of unrelated record types behind std::function
 * closures, so one loop can run a whole table and name the failing row. Input goes in along two
 * paths with different behaviour: stored text is read in text order and its refusals carry a line
 * and column, while a parsed value tree is read in key order and its refusals carry none. The
 * sample records and their texts come from the support header, and many cases are small edits of
 * those texts, so changing a sample can move fragments and columns here. The tests share no
 * mutable state and can run in any order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "memory/memory.hpp"
#include "support/testlab_records.hpp"

namespace zelvador::testlab_test {
namespace {

using memory::ProtectedFeature;

// One record's text: what writing the value gives, and whether the text reads
// back as the value from stored text and from a command's value tree.
struct GoldenRun {
  std::string written;
  bool text_reads_back = false;
  bool tree_reads_back = false;
  // Message of the last refused read; a refusal of the tree replaces one of the text. It stays
  // empty when a read succeeds but gives a different value, or when parse_arguments itself turns
  // the text down, so a failed row with nothing after its colon points to one of those two.
  std::string failure;
};

// Writes the value, then reads the golden text rather than the text just written. A writer and a
// reader that are wrong in the same way would agree with each other, but not with the fixed text.
template <class T>
GoldenRun golden_run(const T& value, const std::string& text) {
  // Only the first member is given here; the flags start as false and the message as empty, so a
  // path that is never reached counts as a failure.
  GoldenRun run{codec::write_json(value)};
  auto from_text = codec::read_json<T>(text);
  run.text_reads_back = from_text && *from_text == value;
  if (!from_text) run.failure = from_text.error().message;
  auto tree = codec::parse_arguments(text);
  // When the text does not parse as a tree there is nothing to convert, and tree_reads_back keeps
  // its false.
  if (tree) {
    auto from_tree = codec::read_value<T>(*tree);
    run.tree_reads_back = from_tree && *from_tree == value;
    if (!from_tree) run.failure = from_tree.error().message;
  }
  return run;
}

// The record type is hidden inside run, which lets a FeatureSpec row and a Bug row share one
// array. The text is kept here as well, because the loop compares it with what was written.
struct GoldenCase {
  std::string name;
  std::function<GoldenRun()> run;
  std::string text;
};

// The closure captures its own copies of value and text, since it runs later in the loop, long
// after these parameters are gone. T is deduced from the argument, so a row must pass the record
// type itself and not something convertible to it.
template <class T>
GoldenCase golden(std::string name, T value, std::string text) {
  return {std::move(name), [value, text] { return golden_run(value, text); }, text};
}

// Sets only the ids, the name and the two times. The remaining members keep the defaults of
// FeatureSpec, so the golden text for this value also pins those defaults: type "other",
// importance "normal", state "unvalidated", and null for the three unset optional members.
FeatureSpec fresh_feature() {
  FeatureSpec f;
  f.id = "f2";
  f.project_id = "p1";
  f.name = "Shop";
  f.created_at = "2025-06-01T08:00:00.000Z";
  f.updated_at = "2025-06-01T08:00:00.000Z";
  return f;
}

// Builds on fresh_feature so that the two golden texts differ only in the state and in the three
// optional members, which change from null to strings.
FeatureSpec stale_feature() {
  FeatureSpec f = fresh_feature();
  f.state = ValidationState::Stale;
  f.last_validated_at = "2025-06-01T09:00:00.000Z";
  f.last_validated_changeset = "cs1";
  f.stale_reason = "ServerScriptService/Shop changed";
  return f;
}

// A new member, a renamed key or a changed key order in a record breaks its row here, because the
// comparison is on the whole text and not on parsed JSON.
TEST(TestLabRecordTexts, EveryRecordWritesExactlyItsTextAndReadsItBack) {
  // Filled in as little as possible, so its row shows that an unset optional member is written as
  // null instead of being left out, and that severity and status default to "medium" and "open".
  Bug bare_bug;
  bare_bug.id = "b2";
  bare_bug.project_id = "p1";
  bare_bug.created_at = "t";
  const GoldenCase cases[] = {
      golden("feature as edited", sample_feature(), kSampleFeatureText),
      golden("new feature", fresh_feature(),
             R"({"id":"f2","projectId":"p1","name":"Shop","description":"","featureType":"other","playerGoal":"",)"
             R"("entryConditions":[],"expectedBehavior":"","successConditions":[],"failureConditions":[],)"
             R"("affectedSystems":[],"affectedScripts":[],"affectedUi":[],"affectedAssets":[],"contracts":[],)"
             R"("dependencies":[],"protected":false,"importance":"normal","state":"unvalidated",)"
             R"("definitionOfDone":{"items":[]},"lastValidatedAt":null,"lastValidatedChangeset":null,)"
             R"("staleReason":null,"createdAt":"2025-06-01T08:00:00.000Z","updatedAt":"2025-06-01T08:00:00.000Z"})"),
      golden("stale feature", stale_feature(),
             R"({"id":"f2","projectId":"p1","name":"Shop","description":"","featureType":"other","playerGoal":"",)"
             R"("entryConditions":[],"expectedBehavior":"","successConditions":[],"failureConditions":[],)"
             R"("affectedSystems":[],"affectedScripts":[],"affectedUi":[],"affectedAssets":[],"contracts":[],)"
             R"("dependencies":[],"protected":false,"importance":"normal","state":"stale",)"
             R"("definitionOfDone":{"items":[]},"lastValidatedAt":"2025-06-01T09:00:00.000Z",)"
             R"("lastValidatedChangeset":"cs1","staleReason":"ServerScriptService/Shop changed",)"
             R"("createdAt":"2025-06-01T08:00:00.000Z","updatedAt":"2025-06-01T08:00:00.000Z"})"),
      golden("done item", DoneItem{"d1", "Controls \b\f\r\x01\x7f", false, std::nullopt},
             "{\"id\":\"d1\",\"statement\":\"Controls \\b\\f\\r\\u0001\x7f\",\"satisfied\":false,"
             "\"evidenceScenarioId\":null}"),
      golden("scenario", sample_scenario(), kSampleScenarioText),
      golden("scenario not run", TestScenario{.id = "s2", .feature_id = "f2", .created_at = "t"},
             R"({"id":"s2","featureId":"f2","featureName":"","title":"","description":"","kind":"happy_path",)"
             R"("preconditions":[],"steps":[],"expectedResult":"","targetPlatform":"","priority":"normal",)"
             R"("automationLevel":"user_confirmed","requiredContext":[],"proves":[],"status":"not_run",)"
             R"("results":[],"lastRunAt":null,"createdAt":"t"})"),
      golden("user's step result",
             StepResult{"st1", ScenarioStatus::Running, DecidedBy::Static, std::nullopt, std::nullopt, {}, "t"},
             R"({"stepId":"st1","status":"running","decidedBy":"static","observed":null,"notes":null,)"
             R"("assertionOutcomes":[],"at":"t"})"),
      golden("assertion without expected", RuntimeAssertion{{"k", "l", "h"}, AssertionKind::StateTransition, {}},
             R"({"point":{"key":"k","label":"l","how":"h"},"kind":"state_transition","expected":null})"),
      golden("unknown outcome", AssertionOutcome{"c", AssertionResult::Unknown, std::nullopt, std::nullopt, "n"},
             R"({"claim":"c","result":"unknown","observed":null,"baseline":null,"note":"n"})"),
      golden("session", sample_session(), kSampleSessionText),
      golden("playtest", sample_playtest(), kSamplePlaytestText),
      golden("bug", sample_bug(), kSampleBugText),
      golden("bug with nothing optional", bare_bug,
             R"({"id":"b2","projectId":"p1","title":"","description":"","steps":[],"expected":"","actual":"",)"
             R"("evidence":[],"affectedResources":[],"severity":"medium","status":"open","feature":null,)"
             R"("sessionId":null,"caseId":null,"taskId":null,"changesetId":null,"recentChanges":[],)"
             R"("createdAt":"t","resolvedAt":null})"),
      golden("protected feature", ProtectedFeature{"e1", "p1", "Combat", {"A"}, {}, {"hits land"}, "t"},
             R"({"id":"e1","projectId":"p1","name":"Combat","scripts":["A"],"contracts":[],)"
             R"("knownTests":["hits land"],"createdAt":"t"})"),
      golden("regression matrix", RegressionMatrix{{"B", "C", "B"}, {{"Combat", {"B", "C \u2192 A"}, {}}}},
             R"({"changed":["B","C","B"],"affected":[{"feature":"Combat","via":["B","C )"
             "\xe2\x86\x92"
             R"( A"],"knownTests":[]}]})"),
  };
  // EXPECT is used instead of ASSERT so that one broken record does not hide the rows after it.
  for (const auto& c : cases) {
    const GoldenRun run = c.run();
    EXPECT_EQ(run.written, c.text) << c.name;
    EXPECT_TRUE(run.text_reads_back) << c.name << ": " << run.failure;
    EXPECT_TRUE(run.tree_reads_back) << c.name << ": " << run.failure;
  }
}

// The layout is two spaces per level. The objects sit inside a list, which puts their keys at four
// spaces and the elements of a filled inner list at six. Empty lists stay on one line as [].
TEST(TestLabRecordTexts, TheProtectedFileIsIndentedWithKeysAtFourSpacesAndNoFinalNewline) {
  const std::vector<ProtectedFeature> list = {{"e1", "p1", "Combat", {"A", "B"}, {}, {}, "t"}};
  EXPECT_EQ(codec::write_json_pretty(list),
            "[\n  {\n    \"id\": \"e1\",\n    \"projectId\": \"p1\",\n    \"name\": \"Combat\",\n"
            "    \"scripts\": [\n      \"A\",\n      \"B\"\n    ],\n    \"contracts\": [],\n"
            "    \"knownTests\": [],\n    \"createdAt\": \"t\"\n  }\n]");
  // An empty list gets no line break between its brackets, so the whole text is two characters
  // long.
  EXPECT_EQ(codec::write_json_pretty(std::vector<ProtectedFeature>{}), "[]");
}

// ---- array forms -------------------------------------------------------------

// The record's golden object turned into its array form, `extra` elements
// added (null) or, when negative, taken off the end.
std::string as_array(const std::string& object_text, int extra) {
  // Array forms are positional, so the members must stay in the order they were written; plain
  // nlohmann::json would sort them by key and put values in the wrong places. The parsed object
  // needs a name of its own because items() only refers to it, and a temporary would be gone while
  // the loop still runs.
  const auto object = nlohmann::ordered_json::parse(object_text);
  auto array = nlohmann::ordered_json::array();
  for (const auto& [key, value] : object.items()) array.push_back(value);
  // Taking elements off needs at least that many members, since size() - 1 wraps around on an
  // empty array. The smallest record used here has one member: {"items":[...]} with extra -1
  // becomes [].
  for (; extra < 0; ++extra) array.erase(array.size() - 1);
  for (; extra > 0; --extra) array.push_back(nullptr);
  return array.dump();
}

// The four messages are "ok" or the refusal for an array one element short or one too long, from
// stored text and from a tree. The two text messages have their position cut off when it is the
// expected one.
struct ArrayRun {
  bool exact_reads_back = false;
  std::string short_text, short_tree, long_text, long_tree;
};

// Builds the arrays from the record's own written object, so the expected element order is by
// construction the order in which the keys are written.
template <class T>
ArrayRun array_run(const T& value) {
  const std::string object = codec::write_json(value);
  ArrayRun run;
  auto exact = codec::read_json<T>(as_array(object, 0));
  run.exact_reads_back = exact && *exact == value;
  // The flag picks the reader: a parsed tree when true, stored text when false. Parsing into plain
  // json does no harm to order here, as only object keys get sorted, not array elements.
  const auto message = [](const std::string& text, bool tree) {
    if (tree) {
      auto r = codec::read_value<T>(nlohmann::json::parse(text));
      return r ? std::string("ok") : r.error().message;
    }
    auto r = codec::read_json<T>(text);
    return r ? std::string("ok") : r.error().message;
  };
  // One form lacks the last element and the other has an additional null at the end, so each is
  // exactly one away from the right length.
  const std::string short_form = as_array(object, -1), long_form = as_array(object, 1);
  run.short_text = message(short_form, false);
  run.short_tree = message(short_form, true);
  run.long_text = message(long_form, false);
  run.long_tree = message(long_form, true);
  // Positions depend on the text; the reader stops at the closing bracket
  // of a short array and after the comma before the element too many.
  const std::string at_close = fmt::format(" at line 1 column {}", short_form.size());
  // The long form ends in "null]", which is five characters, so size minus 4 is the one-based
  // column of the n, just after the comma. For [1,null], eight characters long, the comma is in
  // column 3 and the result is 4. This depends on dump() writing a single line and on the
  // additional element being null.
  const std::string at_comma = fmt::format(" at line 1 column {}", long_form.size() - 4);
  // The suffix is removed only when it matches exactly. A refusal at another position keeps its
  // suffix and then fails the comparison in the test, so the column is checked even though the
  // expected messages there do not mention it.
  if (run.short_text.ends_with(at_close)) run.short_text.resize(run.short_text.size() - at_close.size());
  if (run.long_text.ends_with(at_comma)) run.long_text.resize(run.long_text.size() - at_comma.size());
  return run;
}

// Name and count are the struct name and member count that the refusal messages must quote, so
// adding a member to a record means raising its count in the table.
struct ArrayCase {
  std::function<ArrayRun()> run;
  std::string name;
  std::size_t count;
};

// The value is copied into the closure, which allows a row to pass a part of a temporary sample:
// the copy is made before that temporary is destroyed.
template <class T>
ArrayCase arrays(T value, std::string name, std::size_t count) {
  return {[value] { return array_run(value); }, std::move(name), count};
}

// An object may leave out optional members, but the array form of these records may not: dropping
// even a last element that could be null is refused.
TEST(TestLabRecordTexts, ArrayFormsNeedEveryElementAndNoMore) {
  // Held in locals because several rows take nested parts from them. The [0] lookups in the table
  // need the samples to keep at least one step, assertion, result, outcome, precheck, observation,
  // case and done item.
  const TestScenario scenario = sample_scenario();
  const TestSession session = sample_session();
  const ArrayCase cases[] = {
      arrays(sample_feature(), "FeatureSpec", 25),
      arrays(sample_feature().definition_of_done.items[0], "DoneItem", 4),
      arrays(sample_feature().definition_of_done, "FeatureDefinitionOfDone", 1),
      arrays(scenario, "TestScenario", 18),
      arrays(scenario.steps[0], "TestStep", 4),
      arrays(scenario.steps[0].assertions[0], "RuntimeAssertion", 3),
      arrays(scenario.steps[0].assertions[0].point, "ObservationPoint", 3),
      arrays(scenario.results[0], "StepResult", 7),
      arrays(scenario.results[0].assertion_outcomes[0], "AssertionOutcome", 5),
      // The last element, interruptionReason, is needed as well.
      arrays(session, "TestSession", 19),
      arrays(session.prechecks[0], "Precheck", 4),
      arrays(session.observations, "ObservationLog", 2),
      arrays(session.observations.observations[0], "Observation", 4),
      arrays(sample_playtest().cases[0], "PlaytestCase", 10),
      arrays(sample_playtest(), "PlaytestSession", 11),
      arrays(sample_bug(), "Bug", 19),
      arrays(ProtectedFeature{"e1", "p1", "Combat", {}, {}, {}, "t"}, "ProtectedFeature", 7),
      arrays(RegressionMatrix{{"A"}, {}}, "RegressionMatrix", 2),
      arrays(AffectedFeature{"Combat", {"A"}, {}}, "AffectedFeature", 3),
  };
  for (const auto& c : cases) {
    const ArrayRun run = c.run();
    // Expects the length that was found and the full count, with the singular for one: TestStep
    // gives "invalid length 3, expected struct TestStep with 4 elements", while
    // FeatureDefinitionOfDone gives "invalid length 0, ... with 1 element".
    const std::string shorter = fmt::format("invalid length {}, expected struct {} with {} element{}", c.count - 1,
                                            c.name, c.count, c.count == 1 ? "" : "s");
    EXPECT_TRUE(run.exact_reads_back) << c.name;
    EXPECT_EQ(run.short_text, shorter) << c.name;
    EXPECT_EQ(run.short_tree, shorter) << c.name;
    // The two readers word an extra element differently. Stored text is refused with "trailing
    // characters" at the element, whereas a tree is refused by its total length, for example
    // "invalid length 5" for a TestStep.
    EXPECT_EQ(run.long_text, "trailing characters") << c.name;
    EXPECT_EQ(run.long_tree, fmt::format("invalid length {}, expected fewer elements in array", c.count + 1)) << c.name;
  }
}

// ---- reading refusals ---------------------------------------------------------

template <class T>
std::string stored_error(const std::string& text) {
  // Tells only whether the text is accepted, not what was read. An "ok" row therefore says nothing
  // about the resulting value.
  auto r = codec::read_json<T>(text);
  return r ? std::string("ok") : r.error().message;
}

// The golden text with one member replaced (or, with an empty `to`, removed).
std::string with(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, so the fragment has to be long enough to hit the
  // intended member. A fragment that is not found yields a text that is not JSON, and the row then
  // fails with a syntax message instead of quietly reading the unchanged sample.
  const auto at = text.find(from);
  if (at == std::string::npos) return "missing in the sample: " + from;
  text.replace(at, from.size(), to);
  return text;
}

// The expected string joins cause and column, so a single comparison in the loop covers both.
struct RefusalCase {
  std::string name;
  std::function<std::string()> read;
  std::string expected;  // "ok", or the message with its position
};

// Reading `text` as a T stops right after `stop` (the end of the text when
// empty) with `message`; "ok" when it reads.
template <class T>
RefusalCase stored(std::string name, std::string text, std::string message = "ok", std::string_view stop = {}) {
  // An accepted text has no position, so "ok" stays as it is. Otherwise the end of the first
  // occurrence of stop is the one-based column of its last character: in {"a":null} the fragment
  // "a":null starts at offset 1 and is 8 long, giving column 9. A missing top-level member is
  // noticed only at the closing brace, hence the text's full length when stop is empty; {} gives
  // column 2. A given stop must occur in the edited text, and first at the intended place.
  if (message != "ok") {
    const std::size_t at = stop.empty() ? text.size() : text.find(stop) + stop.size();
    message += fmt::format(" at line 1 column {}", at);
  }
  // The column has been worked out by now and only the text goes into the closure, so the
  // string_view is not used after this call returns.
  return {std::move(name), [text] { return stored_error<T>(text); }, std::move(message)};
}

// Stored text is refused at the first problem met from left to right, which is why the column
// matters as much as the message.
TEST(TestLabRecordTexts, StoredTextRefusalsNameTheCauseAndWhereReadingStopped) {
  const std::string f = kSampleFeatureText;
  const std::string s = kSampleSessionText;
  // The message lists the accepted texts in the order of the enumerators, so reordering
  // ValidationState changes it too.
  const std::string states = "expected one of `unvalidated`, `partial`, `pass`, `pass_with_warnings`, `fail`, `stale`";
  // Both rows made from this text stop at the changed member, status or evidence, so createdAt
  // behind them is not reached.
  const std::string a_case =
      R"({"id":"c","feature":"f","title":"t","steps":[],"expectedResult":"e","status":"pass","evidence":[],)"
      R"("createdAt":"t"})";
  // The count is 2^32, one more than an unsigned 32-bit integer can hold. A second row lowers it
  // by one to show that the largest value is still accepted.
  const std::string observation = R"({"key":"k","value":"v","count":4294967296,"at":"t"})";
  // Some edits keep the JSON balanced by giving the rest of the old value to an unknown key:
  // "definitionOfDone":{},"x":[ leaves the old items under "x", which is ignored, and the error
  // comes at the inner {}. A repeated key is refused right after its second name, before its
  // value. An enum may also be written as an object with one key holding null, but not with a
  // second key. Whole numbers written as 1.0 or 1e3 are refused for an integer, and the message
  // shows 1e3 as 1000.0.
  const RefusalCase cases[] = {
      stored<FeatureSpec>("no protected", with(f, R"("protected":true,)", ""), "missing field `protected`"),
      stored<FeatureSpec>("Protected is another key", with(f, R"("protected")", R"("Protected")"),
                          "missing field `protected`"),
      stored<FeatureSpec>("empty object", "{}", "missing field `id`"),
      stored<FeatureSpec>("protected null", with(f, R"("protected":true)", R"("protected":null)"),
                          "invalid type: null, expected a boolean", R"("protected":null)"),
      stored<FeatureSpec>("satisfied null", with(f, R"("satisfied":true)", R"("satisfied":null)"),
                          "invalid type: null, expected a boolean", R"("satisfied":null)"),
      stored<FeatureSpec>("staleReason null and an unknown key",
                          with(f, R"("staleReason":null)", R"("staleReason":null,"notes":{"a":[1]})")),
      stored<FeatureSpec>("state passed", with(f, R"("state":"pass")", R"("state":"passed")"),
                          "unknown variant `passed`, " + states, R"("state":"passed")"),
      stored<FeatureSpec>("state as a one-key object", with(f, R"("state":"pass")", R"("state":{"pass":null})")),
      stored<FeatureSpec>("state object holding true", with(f, R"("state":"pass")", R"("state":{"pass":true})"),
                          "invalid type: boolean `true`, expected unit", R"("state":{"pass":true)"),
      stored<FeatureSpec>("state object with a second key",
                          with(f, R"("state":"pass")", R"("state":{"pass":null,"fail":null})"), "expected value",
                          R"("state":{"pass":null)"),
      stored<FeatureSpec>("definition of done without items",
                          with(f, R"("definitionOfDone":{"items":[)", R"("definitionOfDone":{},"x":[)"),
                          "missing field `items`", R"("definitionOfDone":{})"),
      stored<FeatureSpec>("a string", R"("x")", R"(invalid type: string "x", expected struct FeatureSpec)"),
      stored<TestScenario>(
          "title twice",
          with(kSampleScenarioText, R"("title":"Dash once",)", R"("title":"Dash once","title":"Dash once",)"),
          "duplicate field `title`", R"("title":"Dash once","title")"),
      stored<TestScenario>("capitalised kind",
                           with(kSampleScenarioText, R"("kind":"edge_case")", R"("kind":"Edge_Case")"),
                           "unknown variant `Edge_Case`, expected one of `happy_path`, `edge_case`, `failure_path`, "
                           "`persistence`, `authority`, `ui_flow`",
                           R"("kind":"Edge_Case")"),
      stored<StepResult>("running step result",
                         R"({"stepId":"a","status":"running","decidedBy":"user","assertionOutcomes":[],"at":"t"})"),
      stored<TestSession>("no currentScenario", with(s, R"("currentScenario":18446744073709551615,)", ""),
                          "missing field `currentScenario`"),
      stored<TestSession>("negative currentScenario", with(s, "18446744073709551615", "-1"),
                          "invalid value: integer `-1`, expected u64", R"("currentScenario":-1)"),
      stored<TestSession>("currentScenario with a fraction", with(s, "18446744073709551615", "1.0"),
                          "invalid type: floating point `1.0`, expected u64", R"("currentScenario":1.0)"),
      stored<TestSession>("currentScenario with an exponent", with(s, "18446744073709551615", "1e3"),
                          "invalid type: floating point `1000.0`, expected u64", R"("currentScenario":1e3)"),
      stored<TestSession>("observations null",
                          with(s, R"("observations":{"observations")", R"("observations":null,"x":{"observations")"),
                          "invalid type: null, expected struct ObservationLog", R"("observations":null)"),
      stored<TestSession>("unknown state", with(s, "waiting_for_user", "waiting"),
                          "unknown variant `waiting`, expected one of `not_started`, `preparing`, `running`, "
                          "`waiting_for_user`, `interrupted`, `analyzing`, `pass`, `fail`, `cancelled`",
                          R"("state":"waiting")"),
      stored<Observation>("count of 2^32", observation, "invalid value: integer `4294967296`, expected u32",
                          R"("count":4294967296)"),
      stored<Observation>("count of 2^32 - 1", with(observation, "4294967296", "4294967295")),
      stored<PlaytestCase>("running case", with(a_case, R"("status":"pass")", R"("status":"running")"),
                           "unknown variant `running`, expected one of `not_run`, `pass`, `fail`, `blocked`, `skipped`",
                           R"("status":"running")"),
      stored<PlaytestCase>("evidence null", with(a_case, R"("evidence":[])", R"("evidence":null)"),
                           "invalid type: null, expected a sequence", R"("evidence":null)"),
      stored<PlaytestSession>("no cases, console",
                              R"({"id":"k","projectId":"p","startedAt":"t","target":"console","features":[],)"
                              R"("cases":[],"result":"failures"})"),
      stored<Bug>("critical severity", with(kSampleBugText, R"("severity":"blocker")", R"("severity":"critical")"),
                  "unknown variant `critical`, expected one of `low`, `medium`, `high`, `blocker`",
                  R"("severity":"critical")"),
      stored<Bug>(
          "won't fix", with(kSampleBugText, "wont_fix", "won't_fix"),
          "unknown variant `won't_fix`, expected one of `open`, `investigating`, `fixed`, `reopened`, `wont_fix`",
          R"("status":"won't_fix")"),
      stored<Bug>("a priority key", with(kSampleBugText, R"("title")", R"("priority":"high","title")")),
      stored<ProtectedFeature>("no createdAt",
                               R"({"id":"e","projectId":"p","name":"n","scripts":[],"contracts":[],"knownTests":[]})",
                               "missing field `createdAt`"),
      stored<AffectedFeature>("via null", R"({"feature":"f","via":null,"knownTests":[]})",
                              "invalid type: null, expected a sequence", R"("via":null)"),
      stored<RegressionMatrix>("one element", "[[]]",
                               "invalid length 1, expected struct RegressionMatrix with 2 elements"),
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

// ---- enums ---------------------------------------------------------------------

template <codec::DeclaredEnum E>
std::vector<std::string> enum_run(std::initializer_list<std::pair<E, const char*>> expected) {
  // Each enumerator's ordinal follows the list, its text is the listed one,
  // and the text reads back as the enumerator; the answer is what differs.
  std::vector<std::string> wrong;
  // A wrong size is noted but does not end the run, so the result can also say which of the listed
  // entries are off. Without this check an enumerator missing from the list would go unnoticed.
  if (codec::enum_texts_v<E>.size() != expected.size()) wrong.push_back("count");
  // Counts along with the list, so enumerators must be numbered from 0 without gaps and be listed
  // in that order; the sixth entry must have the ordinal 5.
  std::size_t i = 0;
  for (const auto& [value, text] : expected) {
    if (static_cast<std::size_t>(value) != i) wrong.push_back(fmt::format("ordinal of {}", text));
    if (codec::enum_text(value) != text) wrong.push_back(fmt::format("text of {}", text));
    // The text is put in quotes to make it a JSON string, then must read back as the same
    // enumerator. This catches a text that is written correctly but read as something else.
    auto read = codec::read_json<E>(fmt::format("\"{}\"", text));
    if (!read || *read != value) wrong.push_back(fmt::format("reading {}", text));
    ++i;
  }
  // Empty means full agreement. Comparing with an empty vector in the caller makes a failure print
  // the list of differences.
  return wrong;
}

// The enum type is spelled out in each call because it cannot be deduced from nested braces.
TEST(TestLabEnums, OrdinalsAndTextsFollowTheListsExactly) {
  using Wrong = std::vector<std::string>;
  // Other is last, with ordinal 11, yet a fresh feature is written as "other". The default thus
  // differs from the zero value, which would be Movement.
  EXPECT_EQ(enum_run<FeatureType>({{FeatureType::Movement, "movement"},
                                   {FeatureType::Interaction, "interaction"},
                                   {FeatureType::Combat, "combat"},
                                   {FeatureType::Inventory, "inventory"},
                                   {FeatureType::Economy, "economy"},
                                   {FeatureType::Progression, "progression"},
                                   {FeatureType::Persistence, "persistence"},
                                   {FeatureType::Ui, "ui"},
                                   {FeatureType::Ai, "ai"},
                                   {FeatureType::StateMachine, "state_machine"},
                                   {FeatureType::Monetization, "monetization"},
                                   {FeatureType::Other, "other"}}),
            Wrong{});
  EXPECT_EQ(
      enum_run<Importance>(
          {{Importance::Normal, "normal"}, {Importance::Important, "important"}, {Importance::Critical, "critical"}}),
      Wrong{});
  EXPECT_EQ(enum_run<ValidationState>({{ValidationState::Unvalidated, "unvalidated"},
                                       {ValidationState::Partial, "partial"},
                                       {ValidationState::Pass, "pass"},
                                       {ValidationState::PassWithWarnings, "pass_with_warnings"},
                                       {ValidationState::Fail, "fail"},
                                       {ValidationState::Stale, "stale"}}),
            Wrong{});
  EXPECT_EQ(enum_run<ScenarioKind>({{ScenarioKind::HappyPath, "happy_path"},
                                    {ScenarioKind::EdgeCase, "edge_case"},
                                    {ScenarioKind::FailurePath, "failure_path"},
                                    {ScenarioKind::Persistence, "persistence"},
                                    {ScenarioKind::Authority, "authority"},
                                    {ScenarioKind::UiFlow, "ui_flow"}}),
            Wrong{});
  // Priority runs from critical down; severity from low up.
  EXPECT_EQ(enum_run<ScenarioPriority>({{ScenarioPriority::Critical, "critical"},
                                        {ScenarioPriority::High, "high"},
                                        {ScenarioPriority::Normal, "normal"},
                                        {ScenarioPriority::Low, "low"}}),
            Wrong{});
  // A lower ordinal means milder here but more urgent in ScenarioPriority, so ordinals of the two
  // cannot be compared or cast into each other. The defaults seen in the golden texts are not the
  // zero values either: "medium" has ordinal 1 and the priority "normal" has 2.
  EXPECT_EQ(enum_run<BugSeverity>({{BugSeverity::Low, "low"},
                                   {BugSeverity::Medium, "medium"},
                                   {BugSeverity::High, "high"},
                                   {BugSeverity::Blocker, "blocker"}}),
            Wrong{});
  EXPECT_EQ(enum_run<AutomationLevel>({{AutomationLevel::Deterministic, "deterministic"},
                                       {AutomationLevel::StudioAssisted, "studio_assisted"},
                                       {AutomationLevel::UserConfirmed, "user_confirmed"},
                                       {AutomationLevel::NotAutomatableYet, "not_automatable_yet"}}),
            Wrong{});
  // Running takes ordinal 1 here and is absent from CaseStatus, so Pass is 2 in this enum and 1 in
  // that one. Converting between them has to go by name, not by number.
  EXPECT_EQ(enum_run<ScenarioStatus>({{ScenarioStatus::NotRun, "not_run"},
                                      {ScenarioStatus::Running, "running"},
                                      {ScenarioStatus::Pass, "pass"},
                                      {ScenarioStatus::Fail, "fail"},
                                      {ScenarioStatus::Blocked, "blocked"},
                                      {ScenarioStatus::Skipped, "skipped"}}),
            Wrong{});
  EXPECT_EQ(enum_run<CaseStatus>({{CaseStatus::NotRun, "not_run"},
                                  {CaseStatus::Pass, "pass"},
                                  {CaseStatus::Fail, "fail"},
                                  {CaseStatus::Blocked, "blocked"},
                                  {CaseStatus::Skipped, "skipped"}}),
            Wrong{});
  EXPECT_EQ(enum_run<DecidedBy>(
                {{DecidedBy::Evidence, "evidence"}, {DecidedBy::User, "user"}, {DecidedBy::Static, "static"}}),
            Wrong{});
  EXPECT_EQ(enum_run<AssertionKind>({{AssertionKind::Equal, "equal"},
                                     {AssertionKind::NotEqual, "not_equal"},
                                     {AssertionKind::GreaterThan, "greater_than"},
                                     {AssertionKind::LessThan, "less_than"},
                                     {AssertionKind::Changed, "changed"},
                                     {AssertionKind::Unchanged, "unchanged"},
                                     {AssertionKind::Exists, "exists"},
                                     {AssertionKind::NotExists, "not_exists"},
                                     {AssertionKind::EventOccurred, "event_occurred"},
                                     {AssertionKind::EventCount, "event_count"},
                                     {AssertionKind::StateTransition, "state_transition"}}),
            Wrong{});
  EXPECT_EQ(
      enum_run<AssertionResult>(
          {{AssertionResult::Pass, "pass"}, {AssertionResult::Fail, "fail"}, {AssertionResult::Unknown, "unknown"}}),
      Wrong{});
  // The texts "running", "pass" and "fail" also occur in ScenarioStatus but with other ordinals:
  // Pass is 6 here and 2 there.
  EXPECT_EQ(enum_run<TestSessionState>({{TestSessionState::NotStarted, "not_started"},
                                        {TestSessionState::Preparing, "preparing"},
                                        {TestSessionState::Running, "running"},
                                        {TestSessionState::WaitingForUser, "waiting_for_user"},
                                        {TestSessionState::Interrupted, "interrupted"},
                                        {TestSessionState::Analyzing, "analyzing"},
                                        {TestSessionState::Pass, "pass"},
                                        {TestSessionState::Fail, "fail"},
                                        {TestSessionState::Cancelled, "cancelled"}}),
            Wrong{});
  EXPECT_EQ(enum_run<PlaytestResult>({{PlaytestResult::InProgress, "in_progress"},
                                      {PlaytestResult::AllPassed, "all_passed"},
                                      {PlaytestResult::Failures, "failures"},
                                      {PlaytestResult::Incomplete, "incomplete"}}),
            Wrong{});
  // The text is "wont_fix" without an apostrophe; the refusal table checks that "won't_fix" is not
  // taken for it.
  EXPECT_EQ(enum_run<BugStatus>({{BugStatus::Open, "open"},
                                 {BugStatus::Investigating, "investigating"},
                                 {BugStatus::Fixed, "fixed"},
                                 {BugStatus::Reopened, "reopened"},
                                 {BugStatus::WontFix, "wont_fix"}}),
            Wrong{});
}

// ---- command arguments -----------------------------------------------------------

// The argument under `feature` of save_feature, or under `input` of
// create_feature, read from the call's value tree: "ok" or the refusal.
template <class T>
std::string argument_answer(const nlohmann::json& args, std::string_view command, std::string_view key) {
  // The error of read_argument is used directly as the whole message, unlike read_json and
  // read_value, whose errors carry it in a message member.
  auto r = codec::read_argument<T>(args, command, key);
  return r ? std::string("ok") : r.error();
}

// Parsing into plain json sorts the keys and loses the order of the text. That is the order in
// which the argument tests expect errors to show up.
nlohmann::json sample_feature_tree() { return nlohmann::json::parse(kSampleFeatureText); }

// Replaces the member when the key exists and adds it otherwise, so the same helper serves for bad
// values and for unknown keys.
nlohmann::json feature_with(const std::string& key, nlohmann::json value) {
  auto f = sample_feature_tree();
  f[key] = std::move(value);
  return f;
}

// Erasing a key that is not there does nothing, so a misspelled key leaves the sample complete and
// its row fails by answering "ok".
nlohmann::json feature_without(std::initializer_list<const char*> keys) {
  auto f = sample_feature_tree();
  for (const char* k : keys) f.erase(k);
  return f;
}

// Takes the first n values of the sample in written order and fills up with nulls beyond them: 24
// drops the last value, and 26 gives the 25 values and one null.
nlohmann::json feature_array(std::size_t n) {
  // Started as an explicit array, because a default json value is null and would stay so for n of
  // 0.
  auto a = nlohmann::json::array();
  // Needs the ordered type, since the position of a value decides which member it becomes. The
  // values are then converted to plain json through their text.
  const auto object = nlohmann::ordered_json::parse(kSampleFeatureText);
  for (const auto& [key, value] : object.items())
    if (a.size() < n) a.push_back(nlohmann::json::parse(value.dump()));
  while (a.size() < n) a.push_back(nullptr);
  return a;
}

// Begins the message when the argument is present but cannot be read. An argument that is absent
// altogether is answered with a different sentence, without this prefix.
const std::string kSaveRefusal = "invalid args `feature` for command `save_feature`: ";

// Present keys are read first and in sorted order, and missing ones are looked for only
// afterwards, so which of two errors is reported depends on key names and not on the order in
// which a caller sent them.
TEST(TestLabArguments, AFeatureArgumentReadsKeysInByteOrderAndNamesNoPosition) {
  using J = nlohmann::json;
  struct Case {
    std::string name;
    J feature;
    std::string expected;  // "ok" or the message after the refusal's prefix
  };
  const std::string types =
      "one of `movement`, `interaction`, `combat`, `inventory`, `economy`, `progression`, `persistence`, `ui`, "
      "`ai`, `state_machine`, `monetization`, `other`";
  // In nlohmann's brace lists, entries that are all pairs starting with a string make an object,
  // and anything else makes an array: {{"pass", true}} is an object, {"HUD", 3} an array. J::array
  // is spelled out where the shape must not depend on that rule. Nested records follow the same
  // length rules as the outer one, as the done item with three and with five elements shows.
  const Case cases[] = {
      {"as sent", sample_feature_tree(), "ok"},
      {"optional texts null, unknown key kept out", feature_with("notes", {{"a", J::array({1})}}), "ok"},
      {"no name", feature_without({"name"}), "missing field `name`"},
      {"no name nor updatedAt", feature_without({"updatedAt", "name"}), "missing field `name`"},
      {"Name for name",
       [] {
         // Two edits are needed, so the row builds its value in a lambda that is called on the
         // spot. "Name" counts as an unknown key and does not stand in for "name".
         auto f = feature_without({"name"});
         f["Name"] = "Dash";
         return f;
       }(),
       "missing field `name`"},
      {"no protected", feature_without({"protected"}), "missing field `protected`"},
      {"protected null", feature_with("protected", nullptr), "invalid type: null, expected a boolean"},
      {"name null", feature_with("name", nullptr), "invalid type: null, expected a string"},
      {"Combat", feature_with("featureType", "Combat"), "unknown variant `Combat`, expected " + types},
      {"importance object", feature_with("importance", {{"critical", nullptr}}), "ok"},
      {"state empty object", feature_with("state", J::object()), "invalid value: map, expected map with a single key"},
      {"state object holding true", feature_with("state", {{"pass", true}}),
       "invalid type: boolean `true`, expected unit"},
      {"state a number", feature_with("state", 2), "invalid type: integer `2`, expected string or map"},
      {"affectedUi a string", feature_with("affectedUi", "HUD"), "invalid type: string \"HUD\", expected a sequence"},
      {"affectedUi with a number", feature_with("affectedUi", {"HUD", 3}),
       "invalid type: integer `3`, expected a string"},
      {"bad affectedAssets before bad name",
       [] {
         // Both members are wrong, but "affectedAssets" sorts before "name" and is reported first.
         // In the written text of a feature the name comes earlier.
         auto f = feature_with("name", 5);
         f["affectedAssets"] = 1.5;
         return f;
       }(),
       "invalid type: floating point `1.5`, expected a sequence"},
      {"value error before a missing key",
       [] {
         // The bad state is reported although id is missing too, because a missing key is certain
         // only once the present ones have been read.
         auto f = feature_without({"id"});
         f["state"] = "x";
         return f;
       }(),
       "unknown variant `x`, expected one of `unvalidated`, `partial`, `pass`, `pass_with_warnings`, `fail`, `stale`"},
      {"done as an empty array", feature_with("definitionOfDone", J::array()),
       "invalid length 0, expected struct FeatureDefinitionOfDone with 1 element"},
      {"done as one empty list", feature_with("definitionOfDone", J::array({J::array()})), "ok"},
      {"done as two lists", feature_with("definitionOfDone", J::array({J::array(), J::array()})),
       "invalid length 2, expected fewer elements in array"},
      {"done as an empty object", feature_with("definitionOfDone", J::object()), "missing field `items`"},
      {"done with a number item", feature_with("definitionOfDone", {{"items", {5}}}),
       "invalid type: integer `5`, expected struct DoneItem"},
      {"done item without satisfied",
       feature_with("definitionOfDone", {{"items", {{{"id", "d"}, {"statement", "s"}}}}}), "missing field `satisfied`"},
      {"done item short array", feature_with("definitionOfDone", {{"items", {{"d", "s", true}}}}),
       "invalid length 3, expected struct DoneItem with 4 elements"},
      {"done item long array", feature_with("definitionOfDone", {{"items", {{"d", "s", true, nullptr, 1}}}}),
       "invalid length 5, expected fewer elements in array"},
      {"empty id, createdAt no time",
       [] {
         // Reading checks types, not contents: an empty id and a time that is no time both pass,
         // so a caller that cares has to check them itself.
         auto f = feature_with("id", "");
         f["createdAt"] = "yesterday";
         return f;
       }(),
       "ok"},
      {"25 elements", feature_array(25), "ok"},
      {"24 elements", feature_array(24), "invalid length 24, expected struct FeatureSpec with 25 elements"},
      {"20 elements", feature_array(20), "invalid length 20, expected struct FeatureSpec with 25 elements"},
      {"26 elements", feature_array(26), "invalid length 26, expected fewer elements in array"},
      {"a string", "Dash", "invalid type: string \"Dash\", expected struct FeatureSpec"},
      {"null", nullptr, "invalid type: null, expected struct FeatureSpec"},
  };
  for (const auto& c : cases) {
    // Rows hold only the part after the prefix; "ok" has none to add.
    const std::string expected = c.expected == "ok" ? c.expected : kSaveRefusal + c.expected;
    EXPECT_EQ(argument_answer<FeatureSpec>({{"feature", c.feature}}, "save_feature", "feature"), expected) << c.name;
  }
  // With no feature key in the arguments there is no value to read, and the answer names the
  // command and the key instead of a type error.
  EXPECT_EQ(argument_answer<FeatureSpec>(J::object(), "save_feature", "feature"),
            "command save_feature missing required key feature");
  // The rows above show only acceptance. Here the value is compared as well, to prove that an
  // unknown key leaves no trace in the record.
  auto read = codec::read_value<FeatureSpec>(feature_with("notes", "x"));
  // An ASSERT, since the next line dereferences the result and must not run when reading failed.
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, sample_feature());
  // The array form has to give the same record as the object form, which also confirms that the
  // positions match the members.
  EXPECT_EQ(codec::read_value<FeatureSpec>(feature_array(25)).value(), sample_feature());
}

// Unlike FeatureSpec, where even a missing "protected" is refused, an input with just a name is
// complete. Leaving a member out differs from sending null, though: null is refused for
// description, protected and contracts, and accepted for importance.
TEST(TestLabArguments, AFeatureInputNeedsOnlyItsNameAndDefaultsTheRest) {
  using J = nlohmann::json;
  struct Case {
    std::string name;
    J input;
    std::string expected;
  };
  // One value per member of FeatureSpecInput in order, from the name to the importance, which is
  // null. Apart from the name and the type these equal the defaults, which the comparison with
  // moving below relies on. Being a lambda, it hands out a fresh array that a row can extend.
  const auto sixteen = [] {
    J a = J::array({"Dash", "", "movement", "", J::array(), "", J::array(), J::array(), J::array(), J::array(),
                    J::array(), J::array(), J::array(), J::array(), false, nullptr});
    return a;
  };
  // The array form may stop early here, so ["Dash"] is accepted, whereas a FeatureSpec needs its
  // 25 elements. An empty array still fails because the name is required, and that message quotes
  // the full 16. An element that is present must be valid: null in third place is refused,
  // although leaving that place out is fine.
  const Case cases[] = {
      {"only a name", {{"name", "Dash"}}, "ok"},
      {"empty object", J::object(), "missing field `name`"},
      {"Name and feature_type skipped", {{"name", "Dash"}, {"Name", 1}, {"feature_type", 1}, {"state", 1}}, "ok"},
      {"importance null", {{"name", "Dash"}, {"importance", nullptr}}, "ok"},
      {"importance a number",
       {{"name", "Dash"}, {"importance", 2}},
       "invalid type: integer `2`, expected string or map"},
      {"description null", {{"name", "Dash"}, {"description", nullptr}}, "invalid type: null, expected a string"},
      {"protected null", {{"name", "Dash"}, {"protected", nullptr}}, "invalid type: null, expected a boolean"},
      {"contracts null", {{"name", "Dash"}, {"contracts", nullptr}}, "invalid type: null, expected a sequence"},
      {"description before name", {{"name", 5}, {"description", 7}}, "invalid type: integer `7`, expected a string"},
      {"value error before missing name", {{"description", 7}}, "invalid type: integer `7`, expected a string"},
      {"one element", J::array({"Dash"}), "ok"},
      {"empty array", J::array(), "invalid length 0, expected struct FeatureSpecInput with 16 elements"},
      {"third element null", J::array({"Dash", "", nullptr}), "invalid type: null, expected string or map"},
      {"third element an object", J::array({"Dash", "", {{"combat", nullptr}}}), "ok"},
      {"sixteen elements", sixteen(), "ok"},
      {"seventeen elements",
       [&] {
         // Adds a seventeenth element to a complete array, so the length is the only thing wrong.
         J a = sixteen();
         a.push_back(1);
         return a;
       }(),
       "invalid length 17, expected fewer elements in array"},
      {"a string", "Dash", "invalid type: string \"Dash\", expected struct FeatureSpecInput"},
  };
  for (const auto& c : cases) {
    const std::string expected =
        c.expected == "ok" ? c.expected : "invalid args `input` for command `create_feature`: " + c.expected;
    EXPECT_EQ(argument_answer<FeatureSpecInput>({{"input", c.input}}, "create_feature", "input"), expected) << c.name;
  }
  // Members not named in the initializer keep their defaults, so the comparison checks that a
  // short array leaves the rest untouched.
  const FeatureSpecInput bare{.name = "Dash"};
  EXPECT_EQ(codec::read_value<FeatureSpecInput>(J::array({"Dash"})).value(), bare);
  const FeatureSpecInput moving{.name = "Dash", .feature_type = FeatureType::Movement};
  EXPECT_EQ(codec::read_value<FeatureSpecInput>(sixteen()).value(), moving);
  // The name keeps its surrounding spaces, so reading does not trim; the expected value below has
  // the same " Dash ".
  const FeatureSpecInput read =
      codec::read_value<FeatureSpecInput>(
          J{{"name", " Dash "}, {"featureType", "combat"}, {"affectedScripts", {"A"}}, {"importance", "critical"}})
          .value();
  FeatureSpecInput expected{.name = " Dash ", .feature_type = FeatureType::Combat};
  expected.affected_scripts = {"A"};
  expected.importance = Importance::Critical;
  EXPECT_EQ(read, expected);
  // An importance sent as null gives the same value as one left out, so code using the input
  // cannot tell the two apart.
  EXPECT_EQ(codec::read_value<FeatureSpecInput>(J{{"name", "Dash"}, {"importance", nullptr}}).value(), bare);
}

}  // namespace
}  // namespace zelvador::testlab_test
