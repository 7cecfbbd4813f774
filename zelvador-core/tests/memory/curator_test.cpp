// The memory curator: the first sentence and feature title tables, the
// remember phrases, the change-set proposals and their gates, and, on a
// service, accepting, muting and the feature history of a change set.
#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "changeset/changeset.hpp"
#include "memory/memory.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

using intelligence::TaskCategory;
using intelligence::TaskClass;
using memory::MemoryCategory;
using memory::MemorySuggestion;
namespace curator = memory::curator;

// Runs the memory curator's rules from plain text functions up to a live service. The first tests
// call the curator directly with tables of prompts and a hand-built change set, and need no store.
// The CuratorService tests write a task and a change set to the fixture's store, ask for
// suggestions through a task lookup, and accept or mute them. Accepting writes either a blueprint
// entry or a memory, and both are read back: they remove the matching suggestion from the next
// request and appear in the feature history.
TEST(Curator, FirstSentenceAndFeatureTitle) {
  // A full stop ends the sentence when a space or another stop follows, so "v1.2 shipped" stays
  // whole while "Done..." loses all its dots. A line break ends it too, and leading blanks are
  // trimmed.
  const std::pair<std::string, std::string> sentences[] = {
      {"Added sprint. Tuned speed.", "Added sprint"}, {"Done...", "Done"}, {"  One line\r\nTwo", "One line"},
      {"", ""},                                       {"v1.2 shipped", "v1.2 shipped"}};
  for (const auto& [in, out] : sentences) EXPECT_EQ(curator::first_sentence(in), out) << in;
  // The leading verb, article and "new" are skipped, a small word such as "with" or "for" ends the
  // title, and four words are the limit: "enemy patrol AI behaviour tree" loses "tree". When the
  // small word comes at once, as in "Add to the lobby", no word is left and the title falls back
  // to "Feature".
  const std::pair<std::string, std::string> titles[] = {
      {"Add a new inventory system with slots", "Inventory System"},
      {"Please create the shop UI for mobile", "Shop UI"},
      {"Make it faster", "It Faster"},
      {"Add to the lobby", "Feature"},
      {"", "Feature"},
      {"build a multi-step quest log and rewards", "Multi-step Quest Log"},
      {"Add enemy patrol AI behaviour tree", "Enemy Patrol AI Behaviour"},
      {"add ßig hall", "SSig Hall"},
      // An apostrophe inside a word keeps it whole.
      {"Add the player's coin counter", "Player's Coin Counter"},
      // A French request: its verb and article are skipped, its own small
      // words end the title or join its words in their small letter.
      {"ajoute une échelle", "Échelle"},
      {"Ajoute un module de combat pour les boss", "Module de combat"},
      {"Crée un système d'inventaire avec des emplacements", "Système d'inventaire"},
      {"ajoute l’écran de victoire", "Écran de victoire"},
      {"Fais une boutique d'armes et de potions", "Boutique d'armes"},
      {"Ajoute un mode de jeu en équipe", "Mode de jeu"},
  };
  for (const auto& [in, out] : titles) EXPECT_EQ(curator::feature_title(in), out) << in;
}

// The prompt's wording picks the category: "never" gives a project rule, "j'aime" a preference,
// "because" a lesson learned, and the remaining rows fall to Decision. In "Keep in mind that saves
// go first; also remember that x is fine" the phrase that comes first wins, so the later "remember
// that" stays in the summary as plain text.
TEST(Curator, RememberPhrasesGiveTheTextAfterTheEarliestPhrase) {
  // Rows that expect no suggestion give just a prompt and nullopt; their default category and
  // empty title are not compared. Expected titles hold at most eight words of the summary, with
  // the first letter raised.
  struct Case {
    std::string prompt;
    std::optional<std::string> summary;
    MemoryCategory category = MemoryCategory::Decision;
    std::string title;
  } cases[] = {
      {"Please remember that we never use wait()", "we never use wait()", MemoryCategory::ProjectRule,
       "We never use wait()"},
      {"Remember: x", std::nullopt},
      {"Add a shop", std::nullopt},
      {"souviens-toi que j'aime les menus sombres", "j'aime les menus sombres", MemoryCategory::Preference,
       "J'aime les menus sombres"},
      {"Keep in mind that saves go first; also remember that x is fine", "saves go first; also remember that x is fine",
       MemoryCategory::Decision, "Saves go first; also remember that x is"},
      // "İ" grows when lower-cased; the text after the phrase stays the prompt's own.
      {"İİİİ REMEMBER THIS: \"Combat is server-side because of exploits\"",
       "Combat is server-side because of exploits", MemoryCategory::LessonLearned,
       "Combat is server-side because of exploits"},
      {"remember that the shop opens at noon\nthanks", "the shop opens at noon", MemoryCategory::Decision,
       "The shop opens at noon"},
      {"remember this, one two three four five six seven eight nine.", "one two three four five six seven eight nine.",
       MemoryCategory::Decision, "One two three four five six seven eight"},
  };
  for (const auto& c : cases) {
    const auto s = curator::suggest_from_prompt(c.prompt, "p1", "t1");
    // Presence is asserted before the contents, since the checks below dereference both the
    // suggestion and the expected summary. A row that rightly gives no suggestion ends at the next
    // line.
    ASSERT_EQ(s.has_value(), c.summary.has_value()) << c.prompt;
    if (!s) continue;
    EXPECT_EQ(s->summary, *c.summary);
    EXPECT_EQ(s->category, c.category) << c.prompt;
    EXPECT_EQ(s->title, c.title);
    EXPECT_EQ(s->kind, SuggestionKind::ExplicitRemember);
    EXPECT_EQ(s->project_id, "p1");
    EXPECT_EQ(s->source_reference, "t1");
    EXPECT_EQ(s->reason, "You asked Quorvane to remember this.");
    EXPECT_TRUE(s->tags.empty());
    EXPECT_FALSE(s->blueprint);
  }
}

// The id is sixteen characters long so that a summary can be seen to shorten it to eight,
// "01234567". One change goes in each of the two lists, files and studio, because proposals must
// name paths from both, and the summary has two sentences so that dropping the second one shows.
changeset::ChangeSet applied_changeset() {
  changeset::ChangeSet c;
  c.id = "0123456789abcdef";
  c.project_id = "p1";
  c.task_id = "t1";
  c.status = changeset::ChangeSetStatus::Applied;
  c.summary = "Added the inventory. Tuned slots.";
  c.changes.push_back({});
  c.changes[0].path = "src/Inventory.lua";
  c.studio_changes.push_back({});
  c.studio_changes[0].path = "ServerScriptService.Slots";
  return c;
}

// The two touches flags are set for every profile built here; they account for the "server" and
// "datastore" tags expected on a pattern proposal.
intelligence::TaskProfile profile(TaskCategory category, TaskClass cls) {
  intelligence::TaskProfile p;
  p.category = category;
  p.task_class = cls;
  p.touches_server = true;
  p.touches_data = true;
  return p;
}

TEST(Curator, ChangeSetProposalsFollowStatusCategoryAndClass) {
  const auto c = applied_changeset();
  const auto two = curator::suggest_for_changeset(c, "Add a new inventory system with slots",
                                                  profile(TaskCategory::Feature, TaskClass::Moderate));
  // Asserted, not just expected, because the checks below index both elements. The order is part
  // of the rule: the pattern comes first and the blueprint update second, and later tests pick
  // suggestions by that position.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].kind, SuggestionKind::SuccessfulPattern);
  EXPECT_EQ(two[0].category, MemoryCategory::SuccessfulPattern);
  EXPECT_EQ(two[0].title, "Inventory System");
  // The text is the first sentence of the change set's summary, then the shortened id, then the
  // paths with the file change ahead of the studio change.
  EXPECT_EQ(two[0].summary,
            "Added the inventory. Validated by applying ChangeSet 01234567 (src/Inventory.lua, "
            "ServerScriptService.Slots).");
  EXPECT_EQ(two[0].tags, (std::vector<std::string>{"server", "datastore", "inventory"}));
  EXPECT_EQ(two[0].source_reference, c.id);
  EXPECT_EQ(two[1].kind, SuggestionKind::BlueprintUpdate);
  EXPECT_EQ(two[1].category, MemoryCategory::ArchitecturePattern);
  EXPECT_EQ(two[1].title, "Blueprint: Systems → Inventory System");
  EXPECT_EQ(two[1].summary, "Added the inventory");
  EXPECT_TRUE(two[1].tags.empty());
  // Both proposals come from one change set, so an id made from the change set alone would make
  // them collide.
  EXPECT_NE(two[1].id, two[0].id);
  EXPECT_EQ(two[1].blueprint,
            (memory::BlueprintProposal{memory::BlueprintSection::Systems, "Inventory System",
                                       "Added the inventory Scripts: src/Inventory.lua, ServerScriptService.Slots.",
                                       true}));

  // The first five rows expect nothing: the status is not Applied, the category is Question or
  // Edit, or the class is Simple. The two Fix rows show that a Fix proposes no blueprint update,
  // and that a Critical one about frame drops gives an optimization lesson in place of the
  // successful pattern. The last row shows a lesson and a blueprint update together, in that
  // order.
  struct Case {
    changeset::ChangeSetStatus status;
    TaskCategory category;
    TaskClass cls;
    std::string prompt;
    std::vector<SuggestionKind> kinds;
  } cases[] = {
      {changeset::ChangeSetStatus::Proposed, TaskCategory::Feature, TaskClass::Complex, "x", {}},
      {changeset::ChangeSetStatus::Reverted, TaskCategory::Feature, TaskClass::Complex, "x", {}},
      {changeset::ChangeSetStatus::Applied, TaskCategory::Question, TaskClass::Complex, "x", {}},
      {changeset::ChangeSetStatus::Applied, TaskCategory::Edit, TaskClass::Complex, "x", {}},
      {changeset::ChangeSetStatus::Applied, TaskCategory::Feature, TaskClass::Simple, "x", {}},
      {changeset::ChangeSetStatus::Applied, TaskCategory::Fix, TaskClass::Moderate, "x", {SuggestionKind::SuccessfulPattern}},
      {changeset::ChangeSetStatus::Applied, TaskCategory::Fix, TaskClass::Critical, "Fix the frame drops",
       {SuggestionKind::OptimizationLesson}},
      {changeset::ChangeSetStatus::Applied, TaskCategory::Refactor, TaskClass::Moderate, "Add a feature flag",
       {SuggestionKind::OptimizationLesson, SuggestionKind::BlueprintUpdate}},
  };
  for (const auto& k : cases) {
    // Works on a copy, so a status set for one row cannot reach the next; the paths and summary
    // stay those of the Applied change set checked above.
    auto changed = c;
    changed.status = k.status;
    std::vector<SuggestionKind> kinds;
    for (const auto& s : curator::suggest_for_changeset(changed, k.prompt, profile(k.category, k.cls)))
      kinds.push_back(s.kind);
    EXPECT_EQ(kinds, k.kinds) << k.prompt << " " << int(k.category) << " " << int(k.cls);
  }
}

// A project with a feature task and its applied change set in the store.
struct CuratorService : test::ServiceTest {
  // Initialised after the ServiceTest base, whose create and projects it uses, and made anew for
  // each test because gtest builds a fresh fixture every time.
  Project project = create("Game", projects.path() / "game");
  memory::Memories& memories() { return service->memories(); }
  // Gives the curator the prompt and profile behind a task id, read from the store at the time of
  // the call. It captures this, so it must not be used after the fixture is gone.
  curator::TaskLookup tasks = [this](std::string_view id) -> Result<std::optional<curator::TaskFacts>> {
    auto t = agent::AgentStore(service->store()).get_task(id);
    if (!t) return fail(t.error());
    // An unknown task is a successful answer holding an empty optional; the error path is kept for
    // a store that could not be read.
    if (!*t) return std::optional<curator::TaskFacts>();
    // A stored task may carry no intelligence. The prompt is still handed over then, with the
    // profile left empty.
    std::optional<intelligence::TaskProfile> p;
    if ((*t)->intelligence) p = (*t)->intelligence->profile;
    return std::optional<curator::TaskFacts>({(*t)->prompt, p});
  };

  // Stores a linked pair: task "task-<id>" and an Applied change set naming it, both in the
  // fixture's project and with the same creation time. Unless studio is set, the studio change is
  // dropped, which leaves one script modified instead of two.
  changeset::ChangeSet store_changeset(std::string id, TaskCategory category, std::string created_at,
                                       bool studio = false) {
    auto c = applied_changeset();
    c.id = id;
    c.project_id = project.id;
    c.task_id = "task-" + id;
    c.created_at = created_at;
    if (!studio) c.studio_changes.clear();
    agent::AgentTask t;
    t.id = c.task_id;
    t.project_id = project.id;
    t.prompt = "Add a new inventory system with slots";
    t.created_at = created_at;
    // The optional must be filled before the next lines write through it with the arrow operator.
    t.intelligence = intelligence::TaskIntelligence{};
    t.intelligence->profile = profile(category, TaskClass::Complex);
    t.intelligence->profile.class_number = 3;
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a change set.
    EXPECT_TRUE(agent::AgentStore(service->store()).upsert_task(t));
    EXPECT_TRUE(changeset::HistoryStore(service->store()).upsert_changeset(c));
    return c;
  }
};

TEST_F(CuratorService, AcceptingBlueprintUpdatesAndMemoriesShowsInTheFeatureHistory) {
  // The three times run from newest to oldest, and the history below is checked in that order:
  // cs-new, cs-old, cs-studio. All three change src/Inventory.lua.
  const auto c = store_changeset("cs-new", TaskCategory::Feature, "2025-06-01T09:00:00.000Z");
  store_changeset("cs-old", TaskCategory::Fix, "2025-06-01T08:00:00.000Z");
  store_changeset("cs-studio", TaskCategory::Fix, "2025-06-01T07:00:00.000Z", true);
  auto suggestions = memories().memory_suggestions_for_changeset(c.id, tasks).value();
  ASSERT_EQ(suggestions.size(), 2u);

  // Accepting a blueprint update creates no memory, hence nullopt. It is accepted twice on
  // purpose: the second run must succeed as well and add nothing, which the roadmap check below
  // looks for.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(memories().accept_memory_suggestion(suggestions[1]).value(), std::nullopt);
  const auto blueprint = memory::get_blueprint(service->store(), project.id).value().value();
  const auto& roadmap = *memory::section_entries(blueprint, memory::BlueprintSection::Roadmap);
  const auto completed = std::ranges::find(roadmap, std::string("Completed"), &memory::BlueprintEntry::key);
  ASSERT_NE(completed, roadmap.end());
  // The first and last positions being equal means that the second acceptance did not append the
  // title to the Completed entry again.
  EXPECT_EQ(completed->text.find("Inventory System"), completed->text.rfind("Inventory System"));
  // The Systems key is now there: no second blueprint update.
  EXPECT_EQ(memories().memory_suggestions_for_changeset(c.id, tasks).value().size(), 1u);

  // This time the inner optional holds an entry, because a pattern is saved as a memory. Its
  // source reference is the change set's id, which ties the two together.
  const auto saved = memories().accept_memory_suggestion(suggestions[0]).value().value();
  EXPECT_EQ(saved.source_type, memory::MemorySourceType::Curator);
  EXPECT_EQ(saved.source_reference, c.id);
  // The proposals have gone from two to one to none: what has been accepted is not offered again.
  EXPECT_TRUE(memories().memory_suggestions_for_changeset(c.id, tasks).value().empty());

  const auto history = curator::feature_history(service->store(), project.id, tasks).value();
  ASSERT_EQ(history.size(), 3u);
  // Comparing the written JSON fixes field names, their order and the nested lists in one step.
  // The taskClass of 3 is the class_number set in store_changeset, and one acceptance accounts for
  // both the systems and the roadmap entries under blueprintUpdated.
  EXPECT_EQ(codec::write_json(history[0]),
            R"({"changesetId":"cs-new","taskId":"task-cs-new","title":"Inventory System","createdAt":)"
            R"("2025-06-01T09:00:00.000Z","providerId":"","model":"","taskClass":3,"scriptsModified":1,)"
            R"("status":"applied","undoAvailable":true,"memoriesCreated":[{"id":")" +
                saved.id +
                R"(","title":"Inventory System","scope":"project","category":"successful_pattern","reason":""}],)"
                R"("blueprintUpdated":[{"section":"systems","key":"Inventory System"},)"
                R"({"section":"roadmap","key":"Completed"}]})");
  // The older change set touches the same file as cs-new and offers no undo, while the one with a
  // studio change still does and counts two scripts.
  EXPECT_FALSE(history[1].undo_available);
  EXPECT_TRUE(history[2].undo_available);
  EXPECT_EQ(history[2].scripts_modified, 2u);
}

TEST_F(CuratorService, MutedKindsAndMissingFactsGiveFewerProposals) {
  const auto c = store_changeset("cs-1", TaskCategory::Feature, "2025-06-01T09:00:00.000Z");
  auto muted = curator::mute_memory_suggestion(service->settings(), SuggestionKind::SuccessfulPattern).value();
  // Muting a kind twice must leave it in the settings once, as the next check shows.
  muted = curator::mute_memory_suggestion(service->settings(), SuggestionKind::SuccessfulPattern).value();
  EXPECT_EQ(muted.memory.muted_suggestions, std::vector<SuggestionKind>{SuggestionKind::SuccessfulPattern});
  auto left = memories().memory_suggestions_for_changeset(c.id, tasks).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].kind, SuggestionKind::BlueprintUpdate);

  // An unknown change set is an error, unlike a known one with nothing to propose, which gives an
  // empty list.
  auto unknown = memories().memory_suggestions_for_changeset("nope", tasks);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "not found: ChangeSet nope");
  // With automatic suggestions off, the blueprint update that was still offered above goes too,
  // and the call succeeds with an empty list.
  ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
    s.memory.auto_suggestions = false;
    return {};
  }));
  EXPECT_TRUE(memories().memory_suggestions_for_changeset(c.id, tasks).value().empty());
}

TEST_F(CuratorService, ABlueprintProposalWithACredentialIsRefusedAndNothingIsWritten) {
  const auto c = store_changeset("cs-1", TaskCategory::Feature, "2025-06-01T09:00:00.000Z");
  // Position 1 is the blueprint update; its text is replaced after the proposal was made, so the
  // check has to happen on acceptance and not just when the suggestion is built.
  auto s = memories().memory_suggestions_for_changeset(c.id, tasks).value().at(1);
  s.blueprint->text = "Use Bearer abcdefghij012345";
  auto r = memories().accept_memory_suggestion(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
  // The project had no blueprint before, and the refusal must come before any write, so there is
  // still none, not even one with just a roadmap entry.
  EXPECT_FALSE(memory::get_blueprint(service->store(), project.id).value());
}

}  // namespace
}  // namespace zelvador
