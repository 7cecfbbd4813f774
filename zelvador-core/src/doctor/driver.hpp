// The scan driver: gathers a project's input for the scanner, merges the
// scan's findings into the stored ones by fingerprint and saves them; with
// the listings of findings, rules and suppressions the Doctor view reads.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doctor/brief.hpp"
#include "doctor/catalogue.hpp"
#include "doctor/health.hpp"
#include "doctor/records.hpp"
#include "doctor/remotes.hpp"
#include "doctor/scan.hpp"
#include "doctor/store.hpp"
#include "error.hpp"
#include "memory/memory.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::doctor {

// The findings and remote sites a scan answers with: the page draws this
// many cards at first, and the rest when asked (doctor_findings lists them all).
constexpr std::size_t kScanAnswerPage = 100;

struct CategoryCount {
  Category category = Category::Architecture;
  std::uint64_t count = 0;
  bool operator==(const CategoryCount&) const = default;
};
constexpr auto codec_record(codec::Of<CategoryCount>) {
  using namespace codec;
  using R = CategoryCount;
  return record<R>("CategoryCount", required<&R::category>("category"), required<&R::count>("count"));
}

// What the whole display list holds, whose first page a scan's answer carries.
struct ListedFindings {
  std::uint64_t total = 0;
  // Open findings by severity, errors with criticals.
  std::uint64_t open_errors = 0;
  std::uint64_t open_warnings = 0;
  std::uint64_t open_infos = 0;
  // Each category with a finding of any status, in category order.
  std::vector<CategoryCount> categories;
  bool operator==(const ListedFindings&) const = default;
};
constexpr auto codec_record(codec::Of<ListedFindings>) {
  using namespace codec;
  using R = ListedFindings;
  return record<R>("ListedFindings", required<&R::total>("total"), required<&R::open_errors>("openErrors"),
                   required<&R::open_warnings>("openWarnings"), required<&R::open_infos>("openInfos"),
                   required<&R::categories>("categories"));
}

// `findings` and `remotes.sites` hold the first kScanAnswerPage of their
// lists; `listed` and `sitesTotal` say what the whole lists hold.
struct DoctorScanResult {
  DoctorHealth health;
  std::vector<DoctorFinding> findings;
  RemoteAnalysis remotes;
  std::vector<DoctorSuppression> suppressions;
  ListedFindings listed;
  std::uint64_t sites_total = 0;
};
constexpr auto codec_record(codec::Of<DoctorScanResult>) {
  using namespace codec;
  using R = DoctorScanResult;
  return record<R>("DoctorScanResult", required<&R::health>("health"), required<&R::findings>("findings"),
                   required<&R::remotes>("remotes"), required<&R::suppressions>("suppressions"),
                   required<&R::listed>("listed"), required<&R::sites_total>("sitesTotal"));
}

// What the display list of these findings holds (they need not be in order).
ListedFindings listed_findings(std::span<const DoctorFinding> findings);
ListedFindings listed_findings(std::span<const DoctorFinding* const> findings);

// The Studio snapshots a scan is given; each may be absent.
struct StudioSnapshots {
  std::optional<bridge::ProjectGraph> graph;
  std::optional<std::vector<bridge::GuiNode>> gui;
  std::optional<std::vector<bridge::ScriptSource>> sources;
  // The files code sync put in Studio, with the text Studio holds: judged
  // where Studio's own text of the script was not read.
  std::vector<bridge::ScriptSource> synced;
};

// What a scan looked at: the rules that ran and the input they had. A stored
// finding the scan did not produce is resolved only when the scan covered it.
struct ScanScope {
  std::vector<std::string> active_rule_ids;
  std::vector<std::string> script_paths;
  bool graph = false;
  bool gui = false;
  bool blueprint = false;

  static ScanScope of(const DoctorScanInput& input);
  // Whether the finding's rule ran with the input it reads: for a source
  // rule, every affected script was among the sources.
  bool covers(const DoctorFinding& finding) const;
};

// The stored findings in stored order, each refreshed, reopened, replaced,
// resolved (when the scope covers it) or left; then the new fingerprints in
// scanner order, each once. A refreshed finding of a suppressed rule is
// suppressed. With `changed`, the positions of the merged findings that
// differ from their stored rows (the new ones among them), in order.
std::vector<DoctorFinding> merge_findings(std::vector<DoctorFinding> stored, std::vector<DoctorFinding> fresh,
                                          std::span<const std::string> suppressed_rule_ids, const ScanScope& scope,
                                          std::vector<std::size_t>* changed = nullptr);
// A merge that leaves the stored findings where they are: each merged
// finding is a stored one as it was, a copy of one that changed, or one of
// the scan's new findings.
struct MergedFindings {
  std::vector<const DoctorFinding*> list;  // in merged order
  std::vector<std::unique_ptr<DoctorFinding>> copies;  // by stored place: the changed ones
  std::vector<DoctorFinding> fresh;  // the scan's findings, the new ones among them
  std::vector<std::size_t> added;  // the places in `fresh` of the new ones, in merged order
};
// The same over stored findings left in place and with, beside `fresh`, the
// findings a scan kept apart from its memo (each script's first of each
// fingerprint; `now` the scan's time): nothing when a kept finding shares
// its fingerprint with a fresh one or is not stored (new, it would take its
// place among the fresh ones), so that the caller merges a whole scan.
std::optional<MergedFindings> merge_findings(std::span<const DoctorFinding* const> stored,
                                             std::vector<DoctorFinding> fresh,
                                             std::span<const std::shared_ptr<const ScriptMemo::Judged>> kept,
                                             const SharedText& now, std::span<const std::string> suppressed_rule_ids,
                                             const ScanScope& scope, std::vector<std::size_t>* changed);
// Without suppressed findings; open first, then severity (highest first),
// rule id and title; ties keep their order.
std::vector<DoctorFinding> display_order(std::vector<DoctorFinding> findings);
// The title of the first open QUORVANE_CTX_001 finding, or nothing.
std::vector<std::string> context_coverage_note(std::span<const DoctorFinding> findings);

// What the graph read from each synced script of the project scanned last,
// by path, with the SHA-256 of the text it was read from: what a script
// refers to follows from its path and text alone, so a text scanned again
// unchanged is not read again.
struct ReferenceMemo {
  struct Read {
    std::string sha256;
    std::vector<bridge::Reference> references;
    std::uint64_t scan = 0;  // the last scan that kept it
  };
  std::mutex mutex;
  std::string project_id;
  std::uint64_t scans = 0;
  std::unordered_map<std::string, Read> by_path;
};

class Doctor {
 public:
  // `data_dir` holds the projects' protected-feature files.
  Doctor(Store& store, std::filesystem::path data_dir);

  // One scan of the project: `NotFound` "project {id}" for an unknown
  // project; the store's error for a failed read or save (findings saved
  // before a failed save stay saved).
  Result<DoctorScanResult> scan(std::string_view project_id, ScanMode mode, std::vector<Category> categories,
                                StudioSnapshots snapshots);
  // The project's stored findings in display order, without suppressed ones.
  Result<std::vector<DoctorFinding>> findings(std::string_view project_id);
  // The catalogue with the project's suppressions marked.
  Result<std::vector<DoctorRuleInfo>> rules(std::string_view project_id);
  // The project's suppressions, by rule id.
  Result<std::vector<DoctorSuppression>> suppressions(std::string_view project_id);

  // The user's judgements of one finding, each under its project's lock:
  // `NotFound` "no such finding" for an unknown id, else the store's error.
  // Ignored with the note trimmed and cut to 300 characters (none clears it).
  Result<DoctorFinding> ignore_finding(std::string_view finding_id, const std::optional<std::string>& note);
  // Open again whatever its status, without note or resolvedAt.
  Result<DoctorFinding> reopen_finding(std::string_view finding_id);

  // Switches the rule off for the project and suppresses its open findings;
  // answers the project's suppressions. `Invalid` "no rule called {id}",
  // storing nothing, unless the id is a catalogue id byte for byte; the
  // store's error (`Db` for a project that does not exist).
  Result<std::vector<DoctorSuppression>> suppress_rule(std::string_view project_id, std::string_view rule_id,
                                                       const std::optional<std::string>& reason);
  // Switches the rule back on (a rule never switched off changes nothing)
  // and opens its suppressed findings; answers the project's suppressions.
  Result<std::vector<DoctorSuppression>> unsuppress_rule(std::string_view project_id, std::string_view rule_id);

  // The brief that hands the finding to an agent, with the first rules of
  // its project's stored blueprint (an unreadable blueprint gives none).
  // `NotFound` "no such finding". Writes nothing.
  Result<FixBrief> fix_brief(std::string_view finding_id);
  // The project's protected features that the changed paths touch, through
  // the graph when one is given. The protected-feature file's error; a
  // missing file touches nothing.
  Result<testlab::RegressionMatrix> regression(std::string_view project_id, std::span<const std::string> changed,
                                               const bridge::ProjectGraph* graph);
  // Whether what was examined stands in the way of publishing: the open
  // findings, the protected features and their playtests, the bugs, the
  // feature evidence and, when paths changed, what they touch. Reads only.
  Result<testlab::ReleaseReport> release_report(std::string_view project_id, std::span<const std::string> changed,
                                                const bridge::ProjectGraph* graph);

  // Held around every read-change-save of a project's findings, so that a
  // scan and a user's judgement of a finding do not overwrite each other.
  std::unique_lock<std::mutex> lock_project(std::string_view project_id);

 private:
  Result<DoctorScanInput> gather(std::string_view project_id, ScanMode mode, std::vector<Category> categories,
                                 StudioSnapshots snapshots);
  // Reads the finding, takes its project's lock, reads it again and saves
  // what `change` makes of it.
  Result<DoctorFinding> judge(std::string_view finding_id, const std::function<void(DoctorFinding&)>& change);
  // Sets every finding of the rule whose status is `from` to `to`.
  Result<void> move_rule_findings(std::string_view project_id, std::string_view rule_id, FindingStatus from,
                                  FindingStatus to);

  Store& store_;
  std::filesystem::path data_dir_;
  std::mutex locks_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks_;
  FindingListing listing_;
  ReferenceMemo references_;
  ScriptMemo judged_;
};

}  // namespace zelvador::doctor
