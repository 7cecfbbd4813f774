/*
 * Exercises the library's table functions against a real store, checking results twice: through
 * the typed readers and through raw SQL on the stored columns. Writes go through the upserts, and
 * raw reads then show which columns a second write leaves alone and how enum values are spelled on
 * disk. The link tests cover rows tying a project to a system at a pinned version, including one
 * damaged by hand.
 */
#include <gtest/gtest.h>

#include "library/library.hpp"
#include "store/store_fixture.hpp"
#include "support/clock.hpp"

namespace zelvador {
namespace {

using library::IntegrationState;
using library::ProjectSystem;
using library::ReusableSystem;
using library::SystemStatus;
using library::SystemType;

// Everything but id and name is fixed, and the expected column text further down is built from
// these values: usage 3 and favourite true appear as "3" and "1".
ReusableSystem system(std::string id, std::string name) {
  ReusableSystem s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.engine = "roblox";
  s.system_type = SystemType::Shop;
  s.status = SystemStatus::Draft;
  s.favorite = true;
  s.usage_count = 3;
  s.created_at = "2025-06-01T08:00:00.000Z";
  s.updated_at = "2025-06-01T08:00:00.000Z";
  return s;
}

using LibraryTables = test::StoreTest;

// The second upsert rewrites status, favourite and name, but the type and engine columns stay as
// first inserted. The typed reader still returns the changed record whole, so those two columns
// must not be taken for the record's current values.
TEST_F(LibraryTables, SystemKeepsItsFirstTypeAndEngineColumns) {
  ASSERT_TRUE(library::upsert_reusable_system(*store, system("s1", "Shop")));
  // Type and status are held as JSON strings, quotes included, while engine is bare text. A query
  // filtering on either enum column has to include the quotes.
  EXPECT_EQ(raw.column("SELECT system_type || '|' || status || '|' || engine || '|' || favorite || '|' || "
                       "usage_count FROM reusable_systems")[0],
            R"("shop"|"draft"|roblox|1|3)");
  ReusableSystem changed = system("s1", "Storefront");
  changed.system_type = SystemType::Inventory;
  changed.engine = "unity";
  changed.status = SystemStatus::Validated;
  changed.favorite = false;
  ASSERT_TRUE(library::upsert_reusable_system(*store, changed));
  EXPECT_EQ(raw.column("SELECT system_type || '|' || status || '|' || engine || '|' || favorite || '|' || name "
                       "FROM reusable_systems")[0],
            R"("shop"|"validated"|roblox|0|Storefront)");
  EXPECT_EQ(**library::get_reusable_system(*store, "s1"), changed);
}

TEST_F(LibraryTables, SystemsListByNameAndDeletingOneLeavesProjectsPinned) {
  ASSERT_TRUE(library::upsert_reusable_system(*store, system("s1", "shop")));
  ASSERT_TRUE(library::upsert_reusable_system(*store, system("s2", "Saving")));
  std::vector<std::string> names;
  auto listed = library::list_reusable_systems(*store);
  // "shop" was inserted first under the lower id, so the expected order can come only from the
  // names.
  for (const auto& s : *listed) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Saving", "shop"}));

  ASSERT_TRUE(library::upsert_project_system(*store, "p1", "s1", 1, IntegrationState::Validated));
  ASSERT_TRUE(library::delete_reusable_system(*store, "s1"));
  // Deleting an id that is already gone succeeds too, and reading it gives a successful result
  // holding no system, not an error.
  ASSERT_TRUE(library::delete_reusable_system(*store, "s1"));
  EXPECT_FALSE(*library::get_reusable_system(*store, "s1"));
  EXPECT_EQ(*library::list_project_systems(*store, "p1"),
            (std::vector<ProjectSystem>{{"s1", 1, IntegrationState::Validated}}));
}

TEST_F(LibraryTables, ProjectSystemKeepsItsFirstIntegrationTime) {
  test::FixedClock clock;
  ASSERT_TRUE(library::upsert_project_system(*store, "p1", "s1", 1, IntegrationState::IntegratedUnvalidated));
  clock.advance(std::chrono::seconds(1));
  // 4294967295 is the largest 32-bit unsigned value; it has to come back unchanged, not as a
  // negative number.
  ASSERT_TRUE(library::upsert_project_system(*store, "p1", "s2", 4294967295u, IntegrationState::NotIntegrated));
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(library::upsert_project_system(*store, "p1", "s1", 2, IntegrationState::Validated));
  // The row for s1 was written again two seconds later with a new version and state, yet its time
  // is still that of the first write.
  EXPECT_EQ(raw.column("SELECT integration_state || '|' || integrated_at FROM project_systems WHERE system_id = "
                       "'s1'")[0],
            R"("validated"|2025-06-01T08:30:15.250Z)");
  EXPECT_EQ(*library::list_project_systems(*store, "p1"),
            (std::vector<ProjectSystem>{{"s1", 2, IntegrationState::Validated},
                                        {"s2", 4294967295u, IntegrationState::NotIntegrated}}));
  // A project with no links lists as empty, but linking a system to p9 is refused by the database.
  EXPECT_TRUE(library::list_project_systems(*store, "p2")->empty());
  test::expect_error(library::upsert_project_system(*store, "p9", "s1", 1, IntegrationState::Validated), ErrorKind::Db);
}

// A bare state text does not read as the quoted JSON the column holds: the
// link is left out, named with why, and the project's others are listed.
TEST_F(LibraryTables, BareIntegrationStateIsLeftOutOfTheListing) {
  ASSERT_TRUE(library::upsert_project_system(*store, "p1", "s1", 1, IntegrationState::Validated));
  ASSERT_TRUE(library::upsert_project_system(*store, "p1", "s2", 1, IntegrationState::Validated));
  // Raw SQL is needed here because the upsert would write the state with its quotes.
  raw.exec("UPDATE project_systems SET integration_state = 'validated' WHERE system_id = 's1'");
  std::vector<std::string> logged;
  // Set after the writes, so the single line counted below comes from the listing. Each view is
  // copied into a string of its own.
  store->set_event_log([&](std::string_view line) { logged.emplace_back(line); });
  auto listed = library::list_project_systems(*store, "p1");
  ASSERT_TRUE(listed) << listed.error().debug();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().system_id, "s2");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("left out of the project's systems the row s1 that does not read: "));
  EXPECT_NE(logged[0].find("expected value"), std::string::npos) << logged[0];
}

}  // namespace
}  // namespace zelvador
