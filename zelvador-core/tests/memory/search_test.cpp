#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "memory/memory.hpp"
#include "plan/golden.hpp"

namespace zelvador {
namespace {

using memory::MemoryCategory;
using memory::MemoryEntry;
using memory::MemoryQuery;
using memory::MemoryScope;
namespace search = memory::search;
using Words = std::vector<std::string>;

TEST(MemorySearchTokens, SplitFoldFilterStemAndDeduplicate) {
  struct Case {
    std::string text;
    Words expected;
  } cases[] = {
      {"Enemies attack the NPC", {"enemi", "attack", "npc"}},
      {"UI and 3D, ok? é", {"ui", "3d"}},
      {"remote_event", {"remote", "event"}},
      {"RemoteEvent", {"remoteevent"}},
      {"npcs NPCs npc", {"npcs", "npc"}},        // four bytes: not stemmed
      {"Crée un écran pour le joueur", {"ecran", "joueur"}},  // French stop words, folded first
      {"building making games class", {"build", "making", "game", "clas"}},
      {"l'œuvre", {"oeuvre"}},              // the apostrophe splits; "l" is too short
      {"ДРАКОН дракон", {"дракон"}},       // any script, lower-cased
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search::tokens(c.text), c.expected) << c.text;
}

TEST(MemorySearchStem, ByByteLength) {
  struct Case {
    std::string word, stem;
  } cases[] = {
      {"building", "build"}, {"making", "making"}, {"enemies", "enemi"}, {"classes", "class"}, {"played", "play"},
      {"tiles", "tile"},     {"games", "game"},    {"class", "clas"},    {"bugs", "bugs"},     {"", ""},
      {"thing", "thing"},    {"skied", "skied"},
  };
  for (const auto& c : cases) EXPECT_EQ(search::stem(c.word), c.stem) << c.word;
}

TEST(MemorySearchSynonyms, GroupsAddTheirStemsOnce) {
  EXPECT_EQ(search::expand_synonyms(Words{"enemi", "attack", "npc"}),
            (Words{"enemi", "attack", "npc", "enemy", "mob", "monster", "ai", "bot", "creature", "ennemi", "monstre",
                   "combat", "damage", "weapon", "hit", "fight", "degat", "attaque", "arme"}));
  // "touch" is in two groups; words added are not expanded again.
  EXPECT_EQ(search::expand_synonyms(Words{"touch"}),
            (Words{"touch", "client", "local", "input", "control", "mobile", "phone", "tablet"}));
  // Stored stems and stemmed words both match: "throttle" stems to "throttl".
  EXPECT_EQ(search::expand_synonyms(Words{"throttl"}).size(), 10u);
  EXPECT_EQ(search::expand_synonyms(Words{"remoteevent"})[1], "remote");
  EXPECT_EQ(search::expand_synonyms(Words{"dragon"}), Words{"dragon"});
}

MemoryEntry memory_of(std::string id, std::string title, std::string updated = "2025-06-01T08:00:00.000Z") {
  MemoryEntry m;
  m.id = std::move(id);
  m.scope = MemoryScope::Project;
  m.project_id = "p1";
  m.category = MemoryCategory::Decision;
  m.title = std::move(title);
  m.summary = "Nothing in common.";
  m.created_at = updated;
  m.updated_at = std::move(updated);
  m.confidence = 1.0f;
  return m;
}

TEST(MemorySearchScore, FieldWeightsAndReasons) {
  const auto terms = search::expand_synonyms(search::tokens("Enemies attack the NPC"));
  auto m = memory_of("m", "NPC combat");
  auto s = search::score(m, terms);
  EXPECT_EQ(s.score, 6.0f);
  EXPECT_EQ(s.reason, "title: npc, combat");

  m.tags = {"npc", "Boss fight"};
  m.summary = "Mobs hit hard";
  m.details = "Weapons too";
  m.category = MemoryCategory::GameplayPattern;
  s = search::score(m, terms);
  EXPECT_EQ(s.score, 6.0f + 2 * 2.0f + 2 * 1.0f);  // "mobs" has four bytes: not stemmed, no match
  EXPECT_EQ(s.reason, "title: npc, combat · tag: npc, fight · summary: weapon, hit");

  auto cat = memory_of("c", "Nothing");
  cat.category = MemoryCategory::LessonLearned;
  s = search::score(cat, Words{"lesson", "learn"});
  EXPECT_EQ(s.score, 2.0f);
  EXPECT_EQ(s.reason, "category: lesson, learn");
  EXPECT_EQ(search::score(cat, Words{}).reason, "");
}

TEST(MemorySearchQuery, FiltersRankingAndLimit) {
  std::vector<MemoryEntry> ms = {
      memory_of("old", "NPC patrol", "2025-06-01T08:00:00.000Z"),
      memory_of("new", "NPC patrol", "2025-06-01T09:00:00.000Z"),
      memory_of("other", "NPC other project", "2025-06-01T10:00:00.000Z"),
      memory_of("user", "NPC for everyone", "2025-06-01T07:00:00.000Z"),
      memory_of("archived", "NPC archived", "2025-06-01T11:00:00.000Z"),
      memory_of("none", "Lighting", "2025-06-01T12:00:00.000Z"),
  };
  ms[2].project_id = "p2";
  ms[3].scope = MemoryScope::User;
  ms[3].project_id.reset();
  ms[4].archived = true;

  MemoryQuery q;
  q.text = "npc";
  q.project_id = "p1";
  auto ids = [](const std::vector<memory::MemorySearchResult>& rs) {
    Words out;
    for (const auto& r : rs) out.push_back(r.entry.id);
    return out;
  };
  EXPECT_EQ(ids(search::search(ms, q)), (Words{"new", "old", "user"}));
  q.include_archived = true;
  EXPECT_EQ(ids(search::search(ms, q)), (Words{"archived", "new", "old", "user"}));
  q.include_archived = false;

  // Use count and pin raise the rank.
  ms[0].use_count = 3;
  ms[3].user_pinned = true;
  auto ranked = search::search(ms, q);
  EXPECT_EQ(ids(ranked), (Words{"user", "old", "new"}));
  EXPECT_FLOAT_EQ(ranked[1].score, 3.0f + 0.3f * std::log(4.0f));
  EXPECT_FLOAT_EQ(ranked[0].score, 5.0f);

  // Empty text: everything that passes, with empty reasons.
  q.text = "the and of";
  auto all = search::search(ms, q);
  EXPECT_EQ(ids(all), (Words{"user", "old", "none", "new"}));
  EXPECT_EQ(all[2].reason, "");

  // A query tag is only trimmed and lower-cased.
  ms[1].tags = {"ui"};
  q.text.clear();
  q.tags = {" UI "};
  EXPECT_EQ(ids(search::search(ms, q)), Words{"new"});
  q.tags = {"#ui"};
  EXPECT_TRUE(search::search(ms, q).empty());
  q.tags.clear();

  q.pinned_only = true;
  EXPECT_EQ(ids(search::search(ms, q)), Words{"user"});
  q.pinned_only = false;
  q.scope = MemoryScope::User;
  EXPECT_EQ(ids(search::search(ms, q)), Words{"user"});
  q.scope.reset();
  q.category = MemoryCategory::KnownIssue;
  EXPECT_TRUE(search::search(ms, q).empty());
  q.category.reset();

  // Limit 0 gives up to 50.
  std::vector<MemoryEntry> many(60, memory_of("x", "NPC"));
  MemoryQuery unlimited;
  unlimited.text = "npc";
  EXPECT_EQ(search::search(many, unlimited).size(), 50u);
  unlimited.limit = 7;
  EXPECT_EQ(search::search(many, unlimited).size(), 7u);
}

TEST(MemorySearchTask, FloorBonusesAndLimit) {
  intelligence::TaskProfile profile;
  profile.category = intelligence::TaskCategory::Fix;
  struct Case {
    MemoryCategory category;
    std::string title, summary;
    bool pinned;
    std::optional<float> score;
    std::string reason;
  } cases[] = {
      {MemoryCategory::Decision, "Patrol duty", "x", false, 3.0f, "title: patrol"},
      {MemoryCategory::Decision, "Lighting", "patrol", false, std::nullopt, ""},  // 1.0 only
      {MemoryCategory::Decision, "Lighting", "patrol", true, std::nullopt, ""},   // 2.0
      {MemoryCategory::KnownIssue, "Lighting", "patrol", false, std::nullopt, ""},  // 2.5
      {MemoryCategory::KnownIssue, "Lighting", "patrol", true, 3.5f,
       "summary: patrol · Known issue for a Fix task"},
      {MemoryCategory::ProjectRule, "Lighting", "patrol routes", false, 3.0f,
       "summary: patrol, rout · Project rule for a Fix task"},
      {MemoryCategory::SuccessfulPattern, "Patrol", "x", false, 3.0f, "title: patrol"},  // no bonus for a fix
      {MemoryCategory::UiStylePattern, "Lighting", "patrol", false, std::nullopt, ""},  // not a UI task
  };
  const auto terms = search::expand_synonyms(search::tokens("patrol routes"));
  for (const auto& c : cases) {
    auto m = memory_of("m", c.title);
    m.category = c.category;
    m.summary = c.summary;
    m.user_pinned = c.pinned;
    auto r = search::score_for_task(m, terms, profile);
    ASSERT_EQ(r.has_value(), c.score.has_value()) << c.title << " " << c.summary;
    if (!r) continue;
    EXPECT_EQ(r->score, *c.score);
    EXPECT_EQ(r->reason, c.reason);
  }

  std::vector<MemoryEntry> ms = {memory_of("a", "Patrol"), memory_of("b", "Patrol"), memory_of("c", "Patrol")};
  ms[1].eligible_for_ai_context = false;
  ms[2].archived = true;
  EXPECT_EQ(search::relevant_for_task(ms, "patrol", profile, 5).size(), 1u);
  ms[1].eligible_for_ai_context = true;
  ms[2].archived = false;
  EXPECT_EQ(search::relevant_for_task(ms, "patrol", profile, 0).size(), 1u);
  EXPECT_TRUE(search::relevant_for_task(ms, "", profile, 5).empty());

  // Profile words join the prompt's words.
  profile.touches_data = true;
  auto saved = memory_of("d", "DataStore budget");
  auto picked = search::relevant_for_task(std::vector{saved}, "fix it", profile, 5);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].reason, "title: datastore");
}

// A varied list, made the same on every run: mixed case, accents, French
// and stop words, suffixes that stem, numbers, tags and details, every
// category, both scopes, archived and kept-out memories, use counts and pins.
std::vector<MemoryEntry> ranking_fixture() {
  static const char* words[] = {"Enemies", "attack",  "NPCs",     "inventory", "backpack", "DataStore", "saving",
                                "écran",   "boutons", "joueur",   "the",       "and",      "UI",        "3D",
                                "lag",     "throttled", "classes", "spawned",  "remote_event", "RemoteEvent",
                                "mobile",  "touch",   "loot",     "Monstre",   "œuvre",    "combat",    "fps",
                                "pour",    "avec",    "building", "Leaderstats", "coins",  "checkpoint", "DRAGON"};
  constexpr std::size_t kWords = std::size(words);
  std::vector<MemoryEntry> out;
  std::uint64_t x = 0x2545f4914f6cdd1dull;
  const auto next = [&x] { return (x = x * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  const auto phrase = [&](std::size_t n, const char* joint) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) s += joint;
      s += words[next() % kWords];
      if (next() % 5 == 0) s += std::to_string(next() % 100);
    }
    return s;
  };
  for (int i = 0; i < 400; ++i) {
    MemoryEntry m;
    m.id = "m" + std::to_string(i);
    m.scope = next() % 4 == 0 ? MemoryScope::User : MemoryScope::Project;
    if (m.scope == MemoryScope::Project) m.project_id = next() % 5 == 0 ? "p2" : "p1";
    m.category = static_cast<MemoryCategory>(next() % 19);
    m.title = phrase(1 + next() % 4, " ");
    const char* joint = next() % 2 ? ", " : " ";
    m.summary = phrase(3 + next() % 8, joint);
    if (next() % 3 == 0) m.details = phrase(2 + next() % 6, "; ");
    for (std::uint64_t t = next() % 4; t > 0; --t) m.tags.push_back(phrase(1 + next() % 2, " "));
    m.created_at = m.updated_at = "2025-06-01T08:" + std::to_string(10 + next() % 50) + ":00.000Z";
    m.use_count = static_cast<std::uint32_t>(next() % 7);
    m.user_pinned = next() % 11 == 0;
    m.archived = next() % 13 == 0;
    m.eligible_for_ai_context = next() % 9 != 0;
    m.confidence = 1.0f;
    out.push_back(std::move(m));
  }
  return out;
}

std::string ranking_lines(const std::vector<memory::MemorySearchResult>& results) {
  std::string out;
  char score[32];
  for (const auto& r : results) {
    std::snprintf(score, sizeof score, "%a", static_cast<double>(r.score));
    out += r.entry.id + " " + score + " " + r.reason + "\n";
  }
  return out;
}

// The rankings of searches and task choices over the fixture, pinned to the
// byte in fixtures/memory/ranking.txt: scores in hexadecimal, reasons whole.
TEST(MemorySearchRanking, PinnedOnAFixture) {
  const auto ms = ranking_fixture();
  std::string got;
  const auto section = [&](const std::string& name, const std::vector<memory::MemorySearchResult>& results) {
    got += "== " + name + "\n" + ranking_lines(results);
  };
  struct Query {
    std::string name;
    MemoryQuery q;
  };
  std::vector<Query> queries;
  const auto query = [&](std::string name, std::string text) -> MemoryQuery& {
    queries.push_back({std::move(name), {}});
    queries.back().q.text = std::move(text);
    return queries.back().q;
  };
  query("enemies", "Enemies attack the player's inventory on mobile").project_id = "p1";
  query("french", "Crée un écran pour le joueur avec des boutons");
  query("stems", "saved savings throttle classes spawning").limit = 200;
  query("tags", "").tags = {" Loot "};
  query("archived", "dragon combat").include_archived = true;
  auto& user = query("user pinned", "lag fps");
  user.scope = MemoryScope::User;
  user.pinned_only = true;
  query("category", "lesson learned pattern").category = MemoryCategory::LessonLearned;
  query("nothing kept", "the and of a");
  // Over the list's kept words the answers are the same to the byte.
  const search::MemoryTerms kept(ms);
  for (const auto& [name, q] : queries) {
    const auto results = search::search(ms, q);
    EXPECT_EQ(ranking_lines(search::search(ms, kept, q)), ranking_lines(results)) << name;
    section("search " + name, results);
  }

  intelligence::TaskProfile profile;
  profile.category = intelligence::TaskCategory::Feature;
  profile.touches_server = true;
  profile.touches_ui = true;
  const auto task = [&](const std::string& name, std::string_view prompt, std::size_t limit) {
    const auto results = search::relevant_for_task(ms, prompt, profile, limit);
    EXPECT_EQ(ranking_lines(search::relevant_for_task(ms, kept, prompt, profile, limit)), ranking_lines(results))
        << name;
    section(name, results);
  };
  task("task feature", "Enemies attack the player's inventory", 20);
  profile.category = intelligence::TaskCategory::Fix;
  profile.touches_data = true;
  profile.ui.is_ui_task = true;
  task("task fix", "l'écran lag RemoteEvent 3D", 50);
  test::expect_golden_in("memory", "ranking.txt", got);
}

TEST(MemoryCategoryLabel, SearchLabels) {
  EXPECT_EQ(memory::category_label(MemoryCategory::Decision), "Decision");
  EXPECT_EQ(memory::category_label(MemoryCategory::UiStylePattern), "UI style pattern");
  EXPECT_EQ(memory::category_label(MemoryCategory::AnimationPattern), "Animation pattern");
}

}  // namespace
}  // namespace zelvador
