// The finding builder every rule goes through, and the fingerprint that
// identifies a finding across scans.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "doctor/records.hpp"
#include "error.hpp"

namespace zelvador::doctor {

// A new open finding of the project completed from the draft: texts trimmed,
// confidence clamped to 0..1, a fresh id and the same time for createdAt and
// updatedAt (`now` when given: a scan stamps all its findings alike).
// `Invalid` when the draft has no title, no evidence, evidence naming no
// resource, or no affected resource, checked in that order.
// A scan that already wrote the fingerprint (`fingerprint_to`) hands it
// over, and the pool its finding's id is written to.
Result<DoctorFinding> build_finding(SharedText project_id, FindingDraft draft, SharedText now = {},
                                    SharedText fingerprint = {}, TextPool* id_pool = nullptr);

// The rule id, "::" and the affected resources sorted by bytes, without
// repeats, joined with "|". A "|" or "\" inside a resource is escaped with
// "\" so that two resource lists never give one fingerprint.
std::string fingerprint(std::string_view rule_id, std::span<const std::string> resources);
std::string fingerprint(std::string_view rule_id, std::span<const SharedText> resources);
// The same written over `out`, whose room is kept.
void fingerprint_to(std::string& out, std::string_view rule_id, std::span<const SharedText> resources);

// The label the health summary shows for a category.
std::string_view category_label(Category category);

}  // namespace zelvador::doctor
