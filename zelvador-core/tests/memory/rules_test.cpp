#include <gtest/gtest.h>

#include "compiler.hpp"
#include "memory/memory.hpp"
#include "support/clock.hpp"
#include "text.hpp"

namespace zelvador {
namespace {

using memory::MemoryCategory;
using memory::MemoryEntry;
using memory::MemoryInput;
using memory::MemoryScope;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(MemoryClipText, CountsCharactersAndEndsWithOneEllipsis) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"  hello  ", 10, "hello"},
      {repeat("a", 120), 120, repeat("a", 120)},
      {repeat("a", 121), 120, repeat("a", 119) + "…"},
      {repeat("é", 5), 4, repeat("é", 3) + "…"},  // characters, not bytes
      {"ab cd", 4, "ab …"},                          // the kept part is not trimmed again
      {"abc", 0, "…"},
      {"\u00a0\u3000x\u2028", 1, "x"},  // Unicode white space
      {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(memory::clip_text(c.text, c.limit), c.expected) << c.text;
  EXPECT_EQ(char_count(memory::clip_text(repeat("z", 5000), 4000)), 4000u);
}

TEST(MemoryNormalizeTags, CleansInOrderAndStopsAtTwelve) {
  struct Case {
    std::vector<std::string> tags;
    std::vector<std::string> expected;
  } cases[] = {
      {{"#UI", "ui", " Combat ", "", "#", "##Boss"}, {"ui", "combat", "boss"}},
      {{"# ui", "ui"}, {" ui", "ui"}},  // white space after the hashes stays
      {{"ÉTÉ"}, {"été"}},
      {{"ΟΔΟΣ"}, {"οδος"}},  // a capital sigma ending the word becomes the final sigma
      {{"ΣΑ"}, {"σα"}},
      {{"İ"}, {"i̇"}},  // the full mapping: two characters
      {{repeat("é", 40)}, {repeat("é", 40)}},
      {{repeat("x", 50)}, {repeat("x", 40)}},
  };
  for (const auto& c : cases) EXPECT_EQ(memory::normalize_tags(c.tags), c.expected) << c.tags.front();

  std::vector<std::string> thirteen;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 13; ++i) thirteen.push_back("t" + std::to_string(i));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  auto kept = memory::normalize_tags(thirteen);
  ASSERT_EQ(kept.size(), 12u);
  EXPECT_EQ(kept.back(), "t11");
}

TEST(MemoryLooksLikeSecret, MarkersRunsAndTheGenericPrefix) {
  const std::string key20 = repeat("a", 20);
  struct Case {
    std::string text;
    bool flagged;
  } cases[] = {
      {"use Bearer " + repeat("x", 16) + " here", true},
      {"use bearer " + repeat("x", 15) + " here", false},
      {"BEARER " + repeat("Q", 16), true},
      {"x-api-key: " + repeat("v", 30), false},  // the run after the colon is empty
      {"x-api-key:" + repeat("v", 16), true},
      {"token=abc and later token=" + repeat("t", 20), false},  // only the first token= counts
      {"api_key=" + repeat("k", 16), true},
      {"apikey=" + repeat("k", 15), false},
      {"?token=" + repeat("a", 10) + "." + repeat("b", 10), true},  // markers' runs take "."
      {repeat("0123456789abcdef", 2) + "01234567", false},          // hex alone
      {"sk-" + key20, true},
      {"SK-" + key20, true},
      {"sk-" + repeat("a", 19) + "." + repeat("b", 10), false},  // the generic run stops at "."
      {"sk-short then sk-" + key20, true},                       // every generic occurrence counts
      {"xsk-" + repeat("_", 20), true},                          // inside a word
      {"sk-ant-" + repeat("a", 16), true},
      {"sk-proj-" + repeat("a", 10), false},
      {"sk-proj-" + repeat("a", 15), true},  // the generic prefix's run, "proj-" included, reaches 20
      {"sk-live" + repeat("a", 15), false},
      {"sk-live" + repeat("a", 16), true},
      {"plain words only", false},
  };
  for (const auto& c : cases) EXPECT_EQ(memory::looks_like_secret(c.text), c.flagged) << c.text;
}

MemoryInput input(MemoryScope scope = MemoryScope::Project, std::optional<std::string> project = "p1") {
  MemoryInput in;
  in.scope = scope;
  in.project_id = std::move(project);
  in.category = MemoryCategory::Decision;
  in.title = "Keep remotes thin";
  in.summary = "Validate every remote call on the server.";
  return in;
}

struct MemoryEntryRules : ::testing::Test {
  test::FixedClock clock;
  test::SequentialIds ids;
};

TEST_F(MemoryEntryRules, RefusalsComeInOrderAndTakeNoId) {
  struct Case {
    MemoryInput in;
    std::string message;
  } cases[] = {
      {[] { auto i = input(MemoryScope::Project, std::nullopt); i.title = "  \t"; return i; }(),
       "a memory needs a title and a summary"},
      {[] { auto i = input(MemoryScope::Project, std::nullopt); i.title = "sk-" + repeat("a", 30); return i; }(),
       "project memory needs a project"},
      {[] { auto i = input(); i.details = "token=" + repeat("z", 16); return i; }(),
       "this text looks like it contains an API key or token; memory never stores credentials"},
      {[] { auto i = input(); i.tags = {"Bearer " + repeat("a", 16)}; return i; }(),
       "this text looks like it contains an API key or token; memory never stores credentials"},
      {[] {
         auto i = input();
         i.reusable = memory::ReusableInfo{};
         i.reusable->known_scripts = {"x", "sk-" + repeat("b", 24)};
         return i;
       }(),
       "this text looks like it contains an API key or token; memory never stores credentials"},
  };
  for (auto& c : cases) {
    auto made = memory::new_entry(c.in);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(made.error().message(), c.message);
  }
  // No id was used by the refusals.
  EXPECT_EQ(memory::new_entry(input())->id, test::SequentialIds::nth(1));
}

TEST_F(MemoryEntryRules, NewEntryCleansAndFillsTheSystemFields) {
  auto in = input(MemoryScope::User, "p1");
  in.title = repeat("t", 121);
  in.details = "   ";
  in.tags = {"#UI", "ui"};
  in.source_reference = "  cs-1 ";
  auto m = memory::new_entry(in);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->title, repeat("t", 119) + "…");
  EXPECT_EQ(m->project_id, std::nullopt);  // a user memory has no project
  EXPECT_EQ(m->details, std::nullopt);
  EXPECT_EQ(m->tags, (std::vector<std::string>{"ui"}));
  EXPECT_EQ(m->source_type, memory::MemorySourceType::User);
  EXPECT_EQ(m->source_reference, "  cs-1 ");
  EXPECT_EQ(m->created_at, "2025-06-01T08:30:15.250Z");
  EXPECT_EQ(m->updated_at, m->created_at);
  EXPECT_EQ(m->confidence, 1.0f);
  EXPECT_TRUE(m->user_created);
  EXPECT_FALSE(m->auto_generated);
  EXPECT_FALSE(m->archived);

  auto task = memory::new_entry(input(MemoryScope::Task, "p9"));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->project_id, "p9");
}

TEST_F(MemoryEntryRules, ApplyInputKeepsIdentityAndUseAndLeavesARefusedUpdateAlone) {
  auto m = *memory::new_entry(input());
  m.use_count = 4;
  m.last_used_at = "2025-06-01T09:00:00.000Z";
  m.archived = true;
  m.confidence = 0.5f;
  const MemoryEntry before = m;
  clock.advance(std::chrono::seconds(5));

  auto bad = input();
  bad.summary = " ";
  ASSERT_FALSE(memory::apply_input(m, bad));
  EXPECT_EQ(m, before);

  auto moved = input(MemoryScope::User, "p1");
  moved.title = "New title";
  ASSERT_TRUE(memory::apply_input(m, moved));
  EXPECT_EQ(m.id, before.id);
  EXPECT_EQ(m.created_at, before.created_at);
  EXPECT_EQ(m.use_count, 4u);
  EXPECT_EQ(m.last_used_at, before.last_used_at);
  EXPECT_TRUE(m.archived);
  EXPECT_EQ(m.updated_at, "2025-06-01T08:30:20.250Z");
  EXPECT_EQ(m.title, "New title");
  EXPECT_EQ(m.project_id, std::nullopt);
  EXPECT_EQ(m.confidence, 1.0f);
}

TEST(MemoryInputCodec, ArrayFormAndDefaults) {
  auto object = codec::read_json<MemoryInput>(
      R"({"scope":"project","category":"decision","title":"T","summary":"S"})");
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_TRUE(object->eligible_for_ai_context);
  EXPECT_EQ(object->reusable, std::nullopt);
  auto array = codec::read_json<MemoryInput>(R"(["project",null,"decision","T","S"])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, *object);
  struct Case {
    std::string json;
    std::string message;
  } refused[] = {
      {R"(["project"])", "invalid length 2, expected struct MemoryInput with 12 elements"},
      {R"(["project",null,"decision"])", "invalid length 3, expected struct MemoryInput with 12 elements"},
      {R"({"scope":"project","category":"decision","title":"T","summary":"S","eligibleForAiContext":null})",
       "invalid type: null, expected a boolean"},
      {R"({"scope":"Project","category":"decision","title":"T","summary":"S"})",
       "unknown variant `Project`, expected one of `task`, `project`, `user`"},
  };
  for (const auto& c : refused) {
    auto r = codec::read_json<MemoryInput>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
  // Command arguments are read from the value tree, where a long array is named by its length.
  auto long_array = codec::read_value<MemoryInput>(
      nlohmann::json::parse(R"(["project",null,"decision","T","S",null,[],null,null,false,true,null,1])"));
  ASSERT_FALSE(long_array);
  EXPECT_EQ(long_array.error().message, "invalid length 13, expected fewer elements in array");
  auto reusable = codec::read_json<MemoryInput>(R"(["user",null,"decision","T","S",null,[],null,null,false,true,[]])");
  ASSERT_TRUE(reusable) << reusable.error().message;
  EXPECT_EQ(reusable->reusable, memory::ReusableInfo{});
}

TEST(MemoryEntryCodec, TwelveElementsAreEnoughAndAbsentKeysTakeTheirDefaults) {
  auto short_form = codec::read_json<MemoryEntry>(
      R"(["m1","user",null,"decision","T","S",null,[],"user",null,"2025-06-01T08:00:00.000Z","2025-06-01T08:00:00.000Z"])");
  ASSERT_TRUE(short_form) << short_form.error().message;
  EXPECT_TRUE(short_form->eligible_for_ai_context);
  EXPECT_EQ(short_form->confidence, 0.0f);
  auto too_short = codec::read_json<MemoryEntry>(
      R"(["m1","user",null,"decision","T","S",null,[],"user",null,"2025-06-01T08:00:00.000Z"])");
  ASSERT_FALSE(too_short);
  EXPECT_NE(too_short.error().message.find("invalid length 11, expected struct MemoryEntry with 21 elements"),
            std::string::npos)
      << too_short.error().message;
}

}  // namespace
}  // namespace zelvador
