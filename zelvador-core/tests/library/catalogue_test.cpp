// The catalogue: records made from an input, use counting, the label table,
// the six filters, the four sort keys and the whole-library counts.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "compiler.hpp"
#include "library/library.hpp"

namespace zelvador {
namespace {

using library::LibraryQuery;
using library::ReusableSystem;
using library::SystemStatus;
using library::SystemType;

// The id is copied before the name is moved. Draft is the default so that a record counts as
// proven only where a test says so.
ReusableSystem entry(std::string name, SystemType type, SystemStatus status = SystemStatus::Draft) {
  ReusableSystem s;
  s.id = name;
  s.name = std::move(name);
  s.system_type = type;
  s.status = status;
  return s;
}

// Keeps the order of the view, so one comparison checks both which systems passed the filter and
// how they were sorted.
std::vector<std::string> names(const library::SystemLibraryView& view) {
  std::vector<std::string> out;
  for (const auto& s : view.systems) out.push_back(s.name);
  return out;
}

// Labels and categories come from a table, not from the spelling of the type: MatchSystem reads
// "Matchmaking", and Combat is filed under "NPC".
TEST(LibraryCatalogue, LabelsAndCategoriesCoverEveryType) {
  EXPECT_EQ(library::label(SystemType::NpcAi), "NPC behaviour");
  EXPECT_EQ(library::category(SystemType::Combat), "NPC");
  EXPECT_EQ(library::label(SystemType::MatchSystem), "Matchmaking");
  EXPECT_EQ(library::category(SystemType::PlayerData), "Data");
  EXPECT_EQ(library::label(SystemType::UiFramework), "Interface framework");
  EXPECT_EQ(library::category(SystemType::Other), "Utility");
  EXPECT_EQ(library::label(SystemType::DailyReward), "Daily rewards");
}

TEST(LibraryCatalogue, InputIsCleanedIntoADraft) {
  library::ReusableSystemInput in;
  in.name = "  " + std::string(130, 'n') + " ";
  in.description = " d ";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 20; ++i) in.tags.push_back(i < 3 ? "  " : "t" + std::to_string(i));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  in.capabilities = {std::string(400, 'c')};
  in.dependencies.assign(20, SystemType::Saving);
  auto s = library::from_input(in);
  ASSERT_TRUE(s) << s.error().debug();
  // The spaces are trimmed before the length is measured: 130 letters are cut to 120 and the
  // ellipsis is added on top of the limit. Cutting first would have spent two of the places on
  // spaces.
  EXPECT_EQ(s->name, std::string(120, 'n') + "…");
  EXPECT_EQ(s->description, "d");
  // Blank tags go before the cap is applied. Of 20 tags the first 3 are blank, 17 remain from t3
  // on, and 16 are kept; capping first would have left only 13.
  ASSERT_EQ(s->tags.size(), 16u);
  EXPECT_EQ(s->tags.front(), "t3");
  EXPECT_EQ(s->capabilities[0], std::string(300, 'c') + "…");
  // Twenty equal dependencies become 16, so the list is capped but repeats are not merged.
  EXPECT_EQ(s->dependencies.size(), 16u);
  EXPECT_EQ(s->engine, "roblox_studio");
  EXPECT_EQ(s->status, SystemStatus::Draft);
  EXPECT_EQ(s->version, 1u);
  EXPECT_EQ(s->id.size(), 36u);
  EXPECT_EQ(s->created_at, s->updated_at);

  // The ideographic space counts as white space too, so this name is empty after trimming and the
  // input is refused.
  in.name = " \u3000 ";
  auto blank = library::from_input(in);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "a reusable system needs a name");
}

// One more use at the 32-bit maximum must not wrap to 0, which would sort the most used system
// last. The times are still written; entry leaves both empty, so finding them set shows that
// record_use did it.
TEST(LibraryCatalogue, UseCountStopsAtItsMaximum) {
  ReusableSystem s = entry("A", SystemType::Shop);
  s.usage_count = std::numeric_limits<std::uint32_t>::max();
  library::record_use(s);
  EXPECT_EQ(s.usage_count, std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(s.last_used_at);
  EXPECT_FALSE(s.updated_at.empty());
}

TEST(LibraryCatalogue, FiltersKeepOnlyWhatMatches) {
  std::vector<ReusableSystem> all{entry("Brawl", SystemType::Combat, SystemStatus::Recommended),
                                  entry("Guard", SystemType::NpcAi), entry("Save", SystemType::Saving),
                                  entry("profile", SystemType::PlayerData, SystemStatus::Validated),
                                  entry("Mobile pad", SystemType::Movement)};
  // Guard is the one favourite, so it leads every expected list below that contains it.
  all[1].favorite = true;
  all[2].tags = {"NPC-safe"};
  all[4].recipe.supported_targets = {"pc"};
  struct Case {
    LibraryQuery query;
    std::vector<std::string> expected;
  };
  // Lets each row set a single field of an otherwise default query, so a row tests one filter at a
  // time.
  auto q = [](auto set) {
    LibraryQuery query;
    set(query);
    return query;
  };
  // Blank text filters nothing, and other text is trimmed and matched without regard to case: "
  // npc " finds Guard by its type and Save by its tag, but not Brawl, whose category is "NPC". The
  // category filter itself is exact, so "data" finds nothing. A system without targets passes any
  // target filter; "Mobile pad" fails because it lists only "pc".
  const Case cases[] = {
      {q([](LibraryQuery& x) { x.text = "   "; }), {"Guard", "Brawl", "profile", "Mobile pad", "Save"}},
      {q([](LibraryQuery& x) { x.text = " npc "; }), {"Guard", "Save"}},
      {q([](LibraryQuery& x) { x.category = "Data"; }), {"profile", "Save"}},
      {q([](LibraryQuery& x) { x.category = "data"; }), {}},
      {q([](LibraryQuery& x) { x.target = "mobile"; }), {"Guard", "Brawl", "profile", "Save"}},
      {q([](LibraryQuery& x) { x.validated_only = true; }), {"Brawl", "profile"}},
      {q([](LibraryQuery& x) { x.favorites_only = true; }), {"Guard"}},
      {q([](LibraryQuery& x) { x.system_type = SystemType::Saving; }), {"Save"}},
  };
  for (const auto& c : cases) {
    const auto view = library::catalogue(all, c.query);
    EXPECT_EQ(names(view), c.expected) << c.query.text;
    // These numbers describe the whole library and stay the same for every query. Recommended
    // counts as validated, so Brawl and profile make 2.
    EXPECT_EQ(view.total, 5u);
    EXPECT_EQ(view.validated, 2u);
    EXPECT_EQ(view.categories, (std::vector<std::pair<std::string, std::uint32_t>>{
                                   {"Data", 2}, {"NPC", 2}, {"Player", 1}}));
  }
}

TEST(LibraryCatalogue, OrderIsFavouritesProvenUseThenName) {
  std::vector<ReusableSystem> all{entry("b", SystemType::Shop), entry("a", SystemType::Shop),
                                  entry("Z", SystemType::Shop), entry("fav draft", SystemType::Shop),
                                  entry("fav proven", SystemType::Shop, SystemStatus::Validated)};
  all[0].usage_count = 2;
  all[3].favorite = true;
  all[3].usage_count = 9;
  all[4].favorite = true;
  all[4].usage_count = 1;
  // Each key decides only where the earlier ones tie. Among the favourites the proven one leads
  // with 1 use against 9, "b" follows with its 2 uses, and "Z" comes before "a" because capitals
  // sort before small letters.
  EXPECT_EQ(names(library::catalogue(all, {})),
            (std::vector<std::string>{"fav proven", "fav draft", "b", "Z", "a"}));
  EXPECT_TRUE(library::catalogue({}, {}).categories.empty());
}

}  // namespace
}  // namespace zelvador
