/*
 * Saves doctor findings and suppressions through the public functions, then checks the outcome
 * both through the matching reads and through raw SQL on the same tables. The two views matter
 * because a finding lives twice in its row: as separate columns and as a JSON record in the data
 * column, and a second save may change one and not the other. Each test starts by saving its own
 * rows, and a refused save is checked by reading back what the table still holds.
 */
#include <gtest/gtest.h>

#include "doctor/doctor.hpp"
#include "store/store_fixture.hpp"
#include "support/clock.hpp"

namespace zelvador {
namespace {

using doctor::Category;
using doctor::DoctorFinding;
using doctor::DoctorSeverity;
using doctor::FindingStatus;
using doctor::Suppression;

// Builds an open rule finding where only id, fingerprint and update time vary. The creation time
// is fixed, so two calls with equal arguments compare equal, and ordering tests can differ by
// update time alone.
DoctorFinding finding(std::string id, std::string fingerprint, std::string updated) {
  DoctorFinding f;
  f.id = std::move(id);
  f.project_id = "p1";
  f.rule_id = "remote-no-validation";
  f.rule_version = 1;
  f.category = Category::Security;
  f.severity = DoctorSeverity::Warning;
  f.status = FindingStatus::Open;
  f.title = "Remote trusts the client";
  f.fingerprint = std::move(fingerprint);
  f.created_at = "2025-06-01T08:00:00.000Z";
  f.updated_at = std::move(updated);
  return f;
}

using DoctorTables = test::StoreTest;

TEST_F(DoctorTables, FindingIsStoredWithBareEnumColumns) {
  ASSERT_TRUE(doctor::upsert_doctor_finding(*store, finding("f1", "fp1", "2025-06-01T09:00:00.000Z")));
  // The columns hold the plain lowercase word, without the quotes a JSON string would carry, so
  // SQL can compare them directly.
  EXPECT_EQ(raw.column("SELECT category || '|' || severity || '|' || status FROM doctor_findings")[0],
            "security|warning|open");
  const std::string data = raw.column("SELECT data FROM doctor_findings")[0];
  // Compares everything from the source key to the closing brace, which pins key order and shows
  // that unset optionals are written as null rather than left out. If the key were absent, substr
  // would throw out_of_range instead of comparing.
  EXPECT_EQ(data.substr(data.find("\"source\"")),
            R"("source":"rule","status":"open","note":null,"fingerprint":"fp1",)"
            R"("createdAt":"2025-06-01T08:00:00.000Z","updatedAt":"2025-06-01T09:00:00.000Z","resolvedAt":null})");
  EXPECT_EQ(**doctor::get_doctor_finding(*store, "f1"), finding("f1", "fp1", "2025-06-01T09:00:00.000Z"));
}

// The same problem found again under a new id takes over its row: the id the
// record carries finds it, and the user's first judgement of it stays.
TEST_F(DoctorTables, RefoundFindingIsFoundByTheIdItCarries) {
  ASSERT_TRUE(doctor::upsert_doctor_finding(*store, finding("f1", "fp1", "2025-06-01T09:00:00.000Z")));
  // Same fingerprint as f1 but a different id, and every field changed below tells whether the row
  // or the new record wins.
  DoctorFinding again = finding("f2", "fp1", "2025-06-01T10:00:00.000Z");
  again.created_at = "2025-06-01T10:00:00.000Z";
  again.rule_id = "renamed-rule";
  again.category = Category::Networking;
  again.severity = DoctorSeverity::Critical;
  again.rule_version = 2;
  ASSERT_TRUE(doctor::upsert_doctor_finding(*store, again));

  EXPECT_EQ(raw.number("SELECT count(*) FROM doctor_findings"), 1);
  auto found = doctor::get_doctor_finding(*store, "f2");
  ASSERT_TRUE(found && *found);
  // The record comes back exactly as last saved, including the 10:00 creation time and the new
  // rule id, although the columns checked below keep the old ones.
  EXPECT_EQ(**found, again);
  // An unknown id is a successful lookup holding an empty optional, not an error. The outer
  // dereference would be invalid on a failed lookup.
  EXPECT_FALSE(*doctor::get_doctor_finding(*store, "f1"));
  // On a repeat save the id, severity and rule version columns follow the new record, while
  // creation time, rule id and category keep their first values: 08:00 stays although the record
  // says 10:00.
  EXPECT_EQ(raw.column("SELECT id || '|' || created_at || '|' || rule_id || '|' || category || '|' || severity || "
                       "'|' || rule_version FROM doctor_findings")[0],
            "f2|2025-06-01T08:00:00.000Z|remote-no-validation|security|critical|2");
  EXPECT_EQ(doctor::list_doctor_findings(*store, "p1")->at(0).id, "f2");
}

TEST_F(DoctorTables, FindingWhoseIdBelongsToAnotherFingerprintIsRefused) {
  ASSERT_TRUE(doctor::upsert_doctor_finding(*store, finding("f1", "fp1", "2025-06-01T09:00:00.000Z")));
  // Fingerprint fp2 matches no row, so this cannot be a takeover, and id f1 is already held by
  // fp1.
  test::expect_error(doctor::upsert_doctor_finding(*store, finding("f1", "fp2", "2025-06-01T10:00:00.000Z")),
                     ErrorKind::Db);
  // Its id and fingerprint are both unused, which leaves the project as the only ground for
  // refusal.
  DoctorFinding orphan = finding("f9", "fp9", "2025-06-01T10:00:00.000Z");
  orphan.project_id = "p9";
  test::expect_error(doctor::upsert_doctor_finding(*store, orphan), ErrorKind::Db);
  EXPECT_EQ(raw.column("SELECT fingerprint FROM doctor_findings"), std::vector<std::string>{"fp1"});
}

TEST_F(DoctorTables, FindingsSavedTogetherAreAllSavedOrNone) {
  ASSERT_TRUE(doctor::upsert_doctor_finding(*store, finding("f1", "fp1", "2025-06-01T09:00:00.000Z")));
  // The first entry would succeed alone; the second reuses f1 under another fingerprint. Since fp2
  // is absent afterwards, the failure also undid the entry before it.
  const std::vector<DoctorFinding> refused{finding("f2", "fp2", "2025-06-01T10:00:00.000Z"),
                                           finding("f1", "fp3", "2025-06-01T10:00:00.000Z")};
  test::expect_error(doctor::upsert_doctor_findings(*store, refused), ErrorKind::Db);
  EXPECT_EQ(raw.column("SELECT fingerprint FROM doctor_findings"), std::vector<std::string>{"fp1"});

  // One batch can mix both cases: f2 adds a row, while f3 takes over the row of fp1 and replaces
  // the id f1.
  const std::vector<DoctorFinding> fine{finding("f2", "fp2", "2025-06-01T10:00:00.000Z"),
                                        finding("f3", "fp1", "2025-06-01T11:00:00.000Z")};
  ASSERT_TRUE(doctor::upsert_doctor_findings(*store, fine));
  EXPECT_EQ(raw.column("SELECT id || '|' || fingerprint FROM doctor_findings ORDER BY fingerprint"),
            (std::vector<std::string>{"f3|fp1", "f2|fp2"}));
}

TEST_F(DoctorTables, FindingsListNewestFirst) {
  ASSERT_TRUE(doctor::upsert_doctor_finding(*store, finding("f1", "fp1", "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(doctor::upsert_doctor_finding(*store, finding("f2", "fp2", "2025-06-01T11:00:00.000Z")));
  // Saved last but updated at 10:00, so it must land between f2 (11:00) and f1 (09:00). Neither
  // insertion order nor the shared creation time could give that result.
  ASSERT_TRUE(doctor::upsert_doctor_finding(*store, finding("f3", "fp3", "2025-06-01T10:00:00.000Z")));
  std::vector<std::string> ids;
  // Naming the result keeps the vector alive during the loop; before C++23, dereferencing a
  // temporary in the range expression would leave it dangling.
  auto listed = doctor::list_doctor_findings(*store, "p1");
  for (const auto& f : *listed) ids.push_back(f.id.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"f2", "f3", "f1"}));
  EXPECT_TRUE(doctor::list_doctor_findings(*store, "p2")->empty());
}

TEST_F(DoctorTables, SuppressionKeepsItsFirstTimeAndTakesTheLastReason) {
  test::FixedClock clock;
  ASSERT_TRUE(doctor::upsert_doctor_suppression(*store, "p1", "rule-b", "noise"));
  // Were the second save to overwrite the creation time, the column would read 08:35:15.250
  // instead of 08:30:15.250.
  clock.advance(std::chrono::minutes(5));
  ASSERT_TRUE(doctor::upsert_doctor_suppression(*store, "p1", "rule-b", "still noise"));
  ASSERT_TRUE(doctor::upsert_doctor_suppression(*store, "p1", "Rule-c", "caps"));
  // Saving without a reason clears the earlier one; it does not mean "keep what was there".
  ASSERT_TRUE(doctor::upsert_doctor_suppression(*store, "p1", "Rule-c", std::nullopt));
  ASSERT_TRUE(doctor::upsert_doctor_suppression(*store, "p1", "rule-a", std::nullopt));
  EXPECT_EQ(raw.column("SELECT created_at FROM doctor_suppressions WHERE rule_id = 'rule-b'")[0],
            "2025-06-01T08:30:15.250Z");
  // Rule ids sort by byte value, so the capital R of Rule-c comes before both lowercase ids.
  EXPECT_EQ(*doctor::list_doctor_suppressions(*store, "p1"),
            (std::vector<Suppression>{{"Rule-c", std::nullopt}, {"rule-a", std::nullopt}, {"rule-b", "still noise"}}));

  ASSERT_TRUE(doctor::delete_doctor_suppression(*store, "p1", "rule-a"));
  // Deleting a suppression that is already gone succeeds, and so does naming a project that has
  // none. The latter must leave rule-b of p1 alone, hence two remaining.
  ASSERT_TRUE(doctor::delete_doctor_suppression(*store, "p1", "rule-a"));
  ASSERT_TRUE(doctor::delete_doctor_suppression(*store, "p2", "rule-b"));
  EXPECT_EQ(doctor::list_doctor_suppressions(*store, "p1")->size(), 2u);
  EXPECT_TRUE(doctor::list_doctor_suppressions(*store, "p2")->empty());
  test::expect_error(doctor::upsert_doctor_suppression(*store, "p9", "rule-a", std::nullopt), ErrorKind::Db);
}

}  // namespace
}  // namespace zelvador
