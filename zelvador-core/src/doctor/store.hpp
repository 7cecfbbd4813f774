// The Doctor's table operations: its findings and the rules a project has
// switched off (the doctor_findings and doctor_suppressions tables). Each
// operation is one hold of the store's lock; a listing leaves out a row
// that does not read (named in the event log) unless asked to fail whole.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "doctor/records.hpp"
#include "error.hpp"
#include "store/store.hpp"

namespace zelvador::doctor {

// Inserts the finding, or, when the project already has one with its
// fingerprint, updates that row: it takes the finding's id, so the
// finding is found by the id it carries, and keeps its creation time,
// rule and category. `Db` when the id belongs to another fingerprint.
Result<void> upsert_doctor_finding(Store& store, const DoctorFinding& finding);
// Each finding as above, in one transaction: all are saved, or none.
Result<void> upsert_doctor_findings(Store& store, std::span<const DoctorFinding> findings);
// The findings at those positions, in their order, the same way.
Result<void> upsert_doctor_findings(Store& store, std::span<const DoctorFinding> findings,
                                    std::span<const std::size_t> which);
// The finding of `id`, or nothing when there is none.
Result<std::optional<DoctorFinding>> get_doctor_finding(Store& store, std::string_view id);
// The project's findings, newest update first.
Result<std::vector<DoctorFinding>> list_doctor_findings(Store& store, std::string_view project_id,
                                                       store::Unreadable unreadable = store::Unreadable::LeaveOut);

// list_doctor_findings of one project after another, kept between calls:
// while nothing but this connection wrote to the store since, only the rows
// it changed are read again, so scanning a large project again reads what
// the scan before it changed, not every finding.
class FindingListing {
 public:
  struct Kept {
    std::int64_t rowid = 0;
    DoctorFinding finding;
  };
  // The rows as kept, shared rather than copied, in listing order.
  using Rows = std::vector<std::shared_ptr<const Kept>>;

  Result<std::vector<DoctorFinding>> list(Store& store, std::string_view project_id);
  Result<Rows> rows(Store& store, std::string_view project_id);
  // upsert_doctor_findings of the findings at those positions; while the
  // listing kept is the project's and nothing else wrote since, it takes
  // the rows as saved (each as it reads back), so that the next listing
  // reads none of them again.
  Result<void> save(Store& store, std::string_view project_id, std::span<const DoctorFinding* const> findings,
                    std::span<const std::size_t> which);

 private:
  Result<Rows> read_all(store::Db& db);
  // The kept rows with those of `rowids` read again; none when the table's
  // count of the project's rows shows a change that was not named.
  Result<std::optional<Rows>> read_changed(store::Db& db, std::vector<std::int64_t> rowids);

  std::mutex mutex_;
  bool kept_ = false;
  std::string project_id_;
  Store::Stamp stamp_;
  Rows rows_;  // in listing order
  std::unordered_set<std::int64_t> unreadable_;
};

// Switches the rule off for the project; again, it replaces the reason
// (none clears it) and keeps the first time.
Result<void> upsert_doctor_suppression(Store& store, std::string_view project_id, std::string_view rule_id,
                                       const std::optional<std::string>& reason);
// The project's switched-off rules, by rule id in byte order.
Result<std::vector<Suppression>> list_doctor_suppressions(Store& store, std::string_view project_id);
// Switches the rule back on; an unknown pair changes nothing.
Result<void> delete_doctor_suppression(Store& store, std::string_view project_id, std::string_view rule_id);

}  // namespace zelvador::doctor
