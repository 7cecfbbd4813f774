// The finding builder, the fingerprint and the status changes of one finding.
#include "doctor/findings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::doctor {

namespace {

// Turns a rule's draft into a stored finding and moves that finding between statuses.
// build_finding trims and checks the draft, draws an id, fills in the times and computes a
// fingerprint unless the caller hands one over. The fingerprint depends on the rule id and the set
// of affected resources alone, so the same problem gets the same text whatever order its resources
// came in. The ignore, reopen and resolve methods then change the finding in place and stamp
// updated_at.
constexpr std::size_t kEvidenceDetailChars = 400;
constexpr std::size_t kNoteChars = 300;

// Indexed by the numeric value of Category in category_label, so the labels must stay in the order
// of the enumerators; a new category needs its label at the same position.
constexpr std::array<std::string_view, 18> kCategoryLabels = {
    "Architecture", "Security",      "Networking", "Performance",      "Memory",          "UI / UX",
    "Mobile",       "Data persistence", "Dependencies", "Duplication", "Assets",          "Animations",
    "Remote usage", "Studio structure", "Project rules", "Regression", "Publish readiness", "Quorvane context"};

// The text without white space at its ends; kept, not copied, when it has none.
SharedText trimmed(SharedText&& text) {
  // The trimmed view is a part of the text, so equal sizes mean nothing was cut and the text can
  // be moved on.
  const std::string_view t = trim_white_space(text);
  if (t.size() == text.size()) return std::move(text);
  return SharedText(t);
}

void append_escaped(std::string& out, std::string_view resource) {
  // Two searches of one byte each: a search for either byte looks each byte up in the pair.
  if (resource.find('|') == std::string_view::npos && resource.find('\\') == std::string_view::npos) {
    out += resource;
    return;
  }
  for (char c : resource) {
    if (c == '|' || c == '\\') out += '\\';
    out += c;
  }
}

float clamp_confidence(float c) {
  // NaN is handed back as it is, before std::clamp, whose result relies on ordered comparisons.
  if (std::isnan(c)) return c;
  return std::clamp(c, 0.0f, 1.0f);
}

}  // namespace

Evidence Evidence::make(SharedText resource, SharedText detail) {
  const std::string_view t = trim_white_space(detail);
  // Sizes match only when trimming removed nothing and the text fits the limit, and then the
  // detail is moved without a copy. A detail of "abc" takes this path; " abc " has 5 bytes against
  // 3 after trimming and is copied below.
  if (first_chars(t, kEvidenceDetailChars).size() == detail.size())
    return Evidence{std::move(resource), std::move(detail), std::nullopt};
  return Evidence{std::move(resource), SharedText(util::truncate_chars(t, kEvidenceDetailChars)), std::nullopt};
}

Evidence Evidence::make(SharedText resource, SharedText detail, std::uint64_t line) {
  Evidence e = make(std::move(resource), std::move(detail));
  e.line = line;
  return e;
}

// A note of white space alone is stored as empty text, which differs from passing no note.
void DoctorFinding::ignore(const std::optional<std::string>& new_note) {
  status = FindingStatus::Ignored;
  if (new_note)
    note = util::truncate_chars(trim_white_space(*new_note), kNoteChars);
  else
    note.reset();
  updated_at = util::now_rfc3339();
}

// Only a resolved finding changes status here; an ignored or suppressed one keeps its status but
// still takes the new evidence and time. Empty evidence leaves the old evidence in place.
void DoctorFinding::reopen(FindingList<Evidence> new_evidence) {
  if (status == FindingStatus::Resolved) {
    status = FindingStatus::Open;
    resolved_at.reset();
  }
  if (!new_evidence.empty()) evidence = std::move(new_evidence);
  updated_at = util::now_rfc3339();
}

void DoctorFinding::resolve() {
  status = FindingStatus::Resolved;
  resolved_at = util::now_rfc3339();
  // Copied from resolved_at rather than read from the clock again, so the two times are equal.
  updated_at = *resolved_at;
}

namespace {

template <class S>
void fingerprint_of(std::string& out, std::string_view rule_id, std::span<const S> resources) {
  out.clear();
  const auto append = [&](std::span<const std::string_view> sorted) {
    // Room for the rule id, the "::" and one separator per resource. Escapes are not counted, so a
    // resource that needs them may still make the string grow.
    std::size_t size = rule_id.size() + 2 + sorted.size();
    for (const auto r : sorted) size += r.size();
    out.reserve(size);
    out += rule_id;
    out += "::";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) out += '|';
      append_escaped(out, sorted[i]);
    }
  };
  // Most findings name one resource: no list to sort.
  if (resources.size() == 1) {
    const std::string_view only = resources[0];
    append(std::span(&only, 1));
    return;
  }
  // A finding over many uses names each script once per use, one after
  // another: those repeats go before the sort, which then has far fewer to
  // order (often none, when the scripts came in order).
  std::vector<std::string_view> sorted;
  // The views borrow the resources' text, so sorting moves no strings; they are used only within
  // this call.
  sorted.reserve(resources.size());
  for (const auto& r : resources)
    if (const std::string_view v = r; sorted.empty() || sorted.back() != v) sorted.push_back(v);
  if (!std::ranges::is_sorted(sorted)) std::ranges::sort(sorted);
  // The loop above drops only neighbouring repeats. A, A, B, A becomes A, B, A, sorts to A, A, B
  // and ends here as A, B. An empty list gives the rule id and "::" alone.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  append(sorted);
}

}  // namespace

std::string fingerprint(std::string_view rule_id, std::span<const std::string> resources) {
  std::string out;
  fingerprint_of(out, rule_id, resources);
  return out;
}

std::string fingerprint(std::string_view rule_id, std::span<const SharedText> resources) {
  std::string out;
  fingerprint_of(out, rule_id, resources);
  return out;
}

void fingerprint_to(std::string& out, std::string_view rule_id, std::span<const SharedText> resources) {
  fingerprint_of(out, rule_id, resources);
}

Result<DoctorFinding> build_finding(SharedText project_id, FindingDraft draft, SharedText now,
                                    SharedText fingerprint_text, TextPool* id_pool) {
  // Trimmed before the check, so a title of white space alone is refused; the later error messages
  // quote this trimmed title.
  SharedText title = trimmed(std::move(draft.title));
  if (title.empty()) return fail(CoreError::invalid("a finding needs a title"));
  if (draft.evidence.empty())
    return fail(CoreError::invalid(
        fmt::format("finding '{}' has no evidence; a diagnosis without evidence is not reportable", title)));
  for (const auto& e : draft.evidence)
    if (trim_white_space(e.resource).empty())
      return fail(CoreError::invalid(fmt::format("finding '{}' has evidence that names no resource", title)));
  if (draft.affected_resources.empty())
    return fail(CoreError::invalid(fmt::format("finding '{}' names no affected resource", title)));

  // All checks have passed by now, so a refused draft draws no id.
  DoctorFinding f;
  if (id_pool != nullptr) {
    // A scan draws an id for each of its many findings: written over room kept for it.
    thread_local std::string id;
    util::new_uuid_to(id);
    f.id = id_pool->add(id);
  } else {
    f.id = util::new_uuid();
  }
  f.project_id = std::move(project_id);
  f.rule_id = std::move(draft.rule_id);
  f.rule_version = draft.rule_version;
  f.category = draft.category;
  f.severity = draft.severity;
  f.title = std::move(title);
  f.summary = trimmed(std::move(draft.summary));
  f.why_it_matters = trimmed(std::move(draft.why_it_matters));
  f.evidence = std::move(draft.evidence);
  // Must run before affected_resources is moved out of the draft on the next statement, and reads
  // f.rule_id because the draft's own was already moved. A fingerprint handed in is taken without
  // comparing it to the resources.
  f.fingerprint =
      fingerprint_text.empty() ? SharedText(fingerprint(f.rule_id, draft.affected_resources)) : std::move(fingerprint_text);
  f.affected_resources = std::move(draft.affected_resources);
  f.confidence = clamp_confidence(draft.confidence);
  f.deterministic = draft.deterministic;
  f.suggested_action = trimmed(std::move(draft.suggested_action));
  f.auto_fix_available = draft.auto_fix_available;
  f.requires_user_approval = true;
  f.source = draft.source;
  f.status = FindingStatus::Open;
  f.created_at = now.empty() ? SharedText(util::now_rfc3339()) : std::move(now);
  // Copied from created_at after it is settled, so a new finding has equal times even when the
  // clock was read here.
  f.updated_at = f.created_at;
  return f;
}

std::string_view category_label(Category category) { return kCategoryLabels[static_cast<std::size_t>(category)]; }

}  // namespace zelvador::doctor
