// The doctor_findings and doctor_suppressions tables, through the store's
// lock and its statement helpers.
#include "doctor/store.hpp"

#include "store/statement.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::doctor {

using store::Db;
using store::read_data;
using store::Row;

namespace {

// A finding found again under a new id takes over the row of its
// fingerprint; the row takes the new id too, so that the id the record
// carries is the id that finds it. Its first creation time, rule and
// category stay.
constexpr std::string_view kUpsertFinding =
    "INSERT INTO doctor_findings (id, project_id, fingerprint, rule_id, rule_version, category, severity, status, "
    "created_at, updated_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)\n"
    "                 ON CONFLICT(project_id, fingerprint) DO UPDATE SET\n"
    "                 id = excluded.id, rule_version = excluded.rule_version, severity = excluded.severity,\n"
    "                 status = excluded.status, updated_at = excluded.updated_at, data = excluded.data";
constexpr std::string_view kUpsertSuppression =
    "INSERT INTO doctor_suppressions (project_id, rule_id, reason, created_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4)\n"
    "                 ON CONFLICT(project_id, rule_id) DO UPDATE SET reason = excluded.reason";

Result<Suppression> read_suppression(const Row& row) {
  auto rule_id = row.text(0);
  if (!rule_id) return fail(rule_id.error());
  auto reason = row.optional_text(1);
  if (!reason) return fail(reason.error());
  return Suppression{std::move(*rule_id), std::move(*reason)};
}

}  // namespace

Result<void> upsert_doctor_finding(Store& store, const DoctorFinding& f) {
  return upsert_doctor_findings(store, std::span(&f, 1));
}

// One commit for a whole scan: a commit per finding is a log flush each,
// seconds for the tens of thousands a large project has.
Result<void> upsert_doctor_findings(Store& store, std::span<const DoctorFinding> findings) {
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      for (const auto& f : findings) {
        const std::string json = codec::write_json(f);
        auto saved = store::execute(db, kUpsertFinding,
                                    {f.id, f.project_id, f.fingerprint, f.rule_id, store::number(f.rule_version),
                                     codec::enum_text(f.category), codec::enum_text(f.severity),
                                     codec::enum_text(f.status), f.created_at, f.updated_at, json});
        if (!saved) return saved;
      }
      return {};
    });
  });
}

Result<std::optional<DoctorFinding>> get_doctor_finding(Store& store, std::string_view id) {
  return store.locked([&](Db& db) {
    return store::query_one(db, "SELECT data FROM doctor_findings WHERE id = ?1", {id}, read_data<DoctorFinding>);
  });
}

Result<std::vector<DoctorFinding>> list_doctor_findings(Store& store, std::string_view project_id,
                                                       store::Unreadable unreadable) {
  return store.locked([&](Db& db) {
    return store::query_listing(db, {"the Doctor's findings", 1, unreadable},
                                "SELECT data, id FROM doctor_findings WHERE project_id = ?1 ORDER BY updated_at DESC",
                                {project_id}, read_data<DoctorFinding>);
  });
}

Result<void> upsert_doctor_suppression(Store& store, std::string_view project_id, std::string_view rule_id,
                                       const std::optional<std::string>& reason) {
  return store.locked([&](Db& db) {
    const std::string now = util::now_rfc3339();
    return store::execute(db, kUpsertSuppression, {project_id, rule_id, store::optional_text(reason), now});
  });
}

Result<std::vector<Suppression>> list_doctor_suppressions(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query_listing(db, {"the Doctor's switched-off rules", 0},
                                "SELECT rule_id, reason FROM doctor_suppressions WHERE project_id = ?1 ORDER BY rule_id",
                                {project_id}, read_suppression);
  });
}

Result<void> delete_doctor_suppression(Store& store, std::string_view project_id, std::string_view rule_id) {
  return store.locked([&](Db& db) {
    return store::execute(db, "DELETE FROM doctor_suppressions WHERE project_id = ?1 AND rule_id = ?2",
                          {project_id, rule_id});
  });
}

}  // namespace zelvador::doctor
