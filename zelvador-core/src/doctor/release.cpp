// Gathering the release report's inputs from the Doctor's findings, the
// protected features and the test lab's records.
#include "doctor/driver.hpp"
#include "doctor/store.hpp"
#include "projects/projects.hpp"
#include "testlab/testlab.hpp"

namespace zelvador::doctor {

namespace {

std::optional<testlab::ReleaseValidation> feature_evidence(Store& store, std::string_view project_id) {
  // Unreadable evidence leaves the report without it rather than failing it;
  // a part of it would be a verdict on what it holds alone.
  auto features = testlab::list_features(store, project_id, store::Unreadable::Fail);
  if (!features) return std::nullopt;
  auto scenarios = testlab::list_test_scenarios(store, project_id, store::Unreadable::Fail);
  if (!scenarios) return std::nullopt;
  return testlab::release_validation(*features, *scenarios);
}

}  // namespace

Result<testlab::ReleaseReport> Doctor::release_report(std::string_view project_id,
                                                      std::span<const std::string> changed,
                                                      const bridge::ProjectGraph* graph) {
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  // A finding, playtest or bug that does not read could be the one that
  // holds the release back: the report is not made without it.
  auto findings = list_doctor_findings(store_, project_id, store::Unreadable::Fail);
  if (!findings) return fail(findings.error());
  testlab::ReleaseInputs in;
  in.project_id = std::string(project_id);
  in.project_name = project->name;
  in.target = project->target == TargetPlatform::Mobile ? "mobile" : "pc";
  auto playtests = testlab::list_playtest_sessions(store_, project_id, store::Unreadable::Fail);
  if (!playtests) return fail(playtests.error());
  in.playtests = std::move(*playtests);
  auto bugs = testlab::list_bugs(store_, project_id, store::Unreadable::Fail);
  if (!bugs) return fail(bugs.error());
  in.bugs = std::move(*bugs);
  auto protected_list = memory::read_protected_features(data_dir_, project_id);
  if (!protected_list) return fail(protected_list.error());
  for (const auto& f : *protected_list) in.protected_features.push_back(f.name);
  if (!changed.empty()) {
    auto touched = regression(project_id, changed, graph);
    if (!touched) return fail(touched.error());
    in.touched = std::move(*touched);
  }
  for (const auto* f : counted_findings(*findings)) {
    auto line = "[" + f->rule_id + "] " + f->title;
    if (f->severity == DoctorSeverity::Error || f->severity == DoctorSeverity::Critical)
      in.errors.push_back(std::move(line));
    else if (f->severity == DoctorSeverity::Warning)
      in.warnings.push_back(std::move(line));
  }
  const auto health = summarize(project_id, ScanMode::Full, *findings, 0, 0, context_coverage_note(*findings));
  in.analysis_incomplete = health.state == HealthState::IncompleteAnalysis;
  in.coverage_gaps = health.coverage_gaps;
  in.validation = feature_evidence(store_, project_id);
  return testlab::build_release_report(in);
}

}  // namespace zelvador::doctor
