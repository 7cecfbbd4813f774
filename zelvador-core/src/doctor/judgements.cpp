// The user's side of the Doctor: ignoring and reopening one finding,
// switching a rule off and on for a project, the fix brief and the
// regression check.
#include <algorithm>

#include "doctor/driver.hpp"
#include "doctor/store.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::doctor {

namespace {

// Applies a user's decisions about findings and rules to the store, and answers two read-only
// questions, the fix brief and the regression check. Decisions on one finding go through judge,
// which changes a fresh copy under the project's lock and saves it. Switching a rule off or on
// changes its suppression and then the status of its stored findings, both under one hold of that
// lock. Store errors are handed back to the caller, except that a brief does without the
// blueprint's rules when they can't be read.
CoreError no_such_finding() { return CoreError::not_found("no such finding"); }

// Tells apart a failed read, whose error is passed on, and a read that found nothing, which
// becomes the not-found error.
Result<DoctorFinding> read_finding(Store& store, std::string_view id) {
  auto found = get_doctor_finding(store, id);
  if (!found) return fail(found.error());
  if (!*found) return fail(no_such_finding());
  return std::move(**found);
}

}  // namespace

Result<DoctorFinding> Doctor::judge(std::string_view finding_id, const std::function<void(DoctorFinding&)>& change) {
  auto first = read_finding(store_, finding_id);
  if (!first) return first;
  // The lock is per project and the caller gives only a finding id, so the first read, made
  // without the lock, serves to learn the project.
  auto hold = lock_project(first->project_id);
  // A scan may have saved the finding since the first read; judge what it left.
  auto finding = read_finding(store_, finding_id);
  if (!finding) return finding;
  change(*finding);
  if (auto saved = upsert_doctor_finding(store_, *finding); !saved) return fail(saved.error());
  return finding;
}

Result<DoctorFinding> Doctor::ignore_finding(std::string_view finding_id, const std::optional<std::string>& note) {
  return judge(finding_id, [&](DoctorFinding& f) { f.ignore(note); });
}

Result<DoctorFinding> Doctor::reopen_finding(std::string_view finding_id) {
  // The earlier status isn't checked: reopening a finding that is already open succeeds too,
  // clearing its note and renewing its update time.
  return judge(finding_id, [](DoctorFinding& f) {
    f.status = FindingStatus::Open;
    f.note.reset();
    f.resolved_at.reset();
    f.updated_at = util::now_rfc3339();
  });
}

// Takes no lock itself, so callers hold the project's lock around it.
Result<void> Doctor::move_rule_findings(std::string_view project_id, std::string_view rule_id, FindingStatus from,
                                        FindingStatus to) {
  auto stored = list_doctor_findings(store_, project_id);
  if (!stored) return fail(stored.error());
  std::vector<DoctorFinding> moved;
  const std::string now = util::now_rfc3339();
  for (auto& f : *stored) {
    // A finding in any status but `from` stays as it is: switching a rule off and on again reopens
    // only those stored as Suppressed.
    if (f.rule_id != rule_id || f.status != from) continue;
    f.status = to;
    f.updated_at = now;
    moved.push_back(std::move(f));
  }
  return upsert_doctor_findings(store_, moved);
}

Result<std::vector<DoctorSuppression>> Doctor::suppress_rule(std::string_view project_id, std::string_view rule_id,
                                                             const std::optional<std::string>& reason) {
  if (rule(rule_id) == nullptr) return fail(CoreError::invalid("no rule called " + std::string(rule_id)));
  {
    auto hold = lock_project(project_id);
    if (auto stored = upsert_doctor_suppression(store_, project_id, rule_id, reason); !stored)
      return fail(stored.error());
    if (auto moved = move_rule_findings(project_id, rule_id, FindingStatus::Open, FindingStatus::Suppressed); !moved)
      return fail(moved.error());
  }
  return suppressions(project_id);
}

Result<std::vector<DoctorSuppression>> Doctor::unsuppress_rule(std::string_view project_id,
                                                               std::string_view rule_id) {
  {
    // Unlike suppress_rule, the id isn't looked up among the rules first.
    auto hold = lock_project(project_id);
    if (auto deleted = delete_doctor_suppression(store_, project_id, rule_id); !deleted) return fail(deleted.error());
    if (auto moved = move_rule_findings(project_id, rule_id, FindingStatus::Suppressed, FindingStatus::Open); !moved)
      return fail(moved.error());
  }
  return suppressions(project_id);
}

Result<FixBrief> Doctor::fix_brief(std::string_view finding_id) {
  auto finding = read_finding(store_, finding_id);
  if (!finding) return fail(finding.error());
  // Read as a scan reads it: the stored blueprint only, so a brief stores none.
  std::vector<std::string> rules;
  // A failed read or an absent blueprint leaves `rules` empty, and the brief is still made.
  if (auto b = memory::get_blueprint(store_, finding->project_id); b && *b) rules = std::move((*b)->rules);
  return fix_brief_of(*finding, rules);
}

Result<testlab::RegressionMatrix> Doctor::regression(std::string_view project_id,
                                                     std::span<const std::string> changed,
                                                     const bridge::ProjectGraph* graph) {
  auto features = memory::read_protected_features(data_dir_, project_id);
  if (!features) return fail(features.error());
  return memory::affected_protected_features(*features, changed, graph);
}

}  // namespace zelvador::doctor
