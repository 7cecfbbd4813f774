// Saved-data rules: a DataStore used from the client, with no pcall, or
// written inside a repeating loop.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "doctor/rules.hpp"

namespace zelvador::doctor::scan {

namespace {

using luau::HotBlockKind;
using luau::MaskedLine;

constexpr std::string_view kClientTitle = "DataStore used from the client in {}";
constexpr std::string_view kClientSummary = "This script runs on the client, where DataStore calls are not permitted.";
constexpr std::string_view kClientAction =
    "Move the save to a server Script and have the client ask for it through a remote the server validates.";
constexpr std::string_view kPcallTitle = "DataStore call with no error handling in {}";
constexpr std::string_view kPcallSummary =
    "No `pcall` appears anywhere in this script, so a failed request would go unnoticed.";
constexpr std::string_view kPcallAction =
    "Wrap the call in `pcall` and decide what happens when it fails — retry, or tell the player.";
constexpr std::string_view kLoopTitle = "Save inside a repeating loop in {}";
constexpr std::string_view kLoopSummary = "A DataStore write sits inside a {}.";
constexpr std::string_view kLoopAction =
    "Save on meaningful moments — a change worth keeping, a player leaving, a shutdown — rather than on a timer.";

// Every entry of kSaves is also listed here, which lets data_rules stop early: a script with no
// line matching this list can have no save line either. A write call added to kSaves has to be
// added here too.
constexpr luau::Needles kDataStore = {"DataStoreService", ":SetAsync", ":UpdateAsync", ":GetAsync"};
constexpr luau::Needles kSaves = {":SetAsync", ":UpdateAsync"};

const MaskedLine* first_datastore_line(std::span<const MaskedLine> lines) {
  for (const auto& l : lines)
    if (luau::contains_any(l.code, kDataStore)) return &l;
  return nullptr;
}

// Reads do not count: a loop that only calls :GetAsync yields null here, although the same line
// makes the script a DataStore user.
const MaskedLine* first_save_line(std::span<const MaskedLine> range) {
  for (const auto& l : range)
    if (luau::contains_any(l.code, kSaves)) return &l;
  return nullptr;
}

// Starts a draft about one script. The title is a format with a single placeholder, filled with
// the short path, while the affected resource keeps the full path.
FindingDraft script_draft(ScanContext& ctx, std::string_view rule_id, float confidence, const ScriptView& v,
                          std::string_view title) {
  FindingDraft d = ctx.draft(rule_id, confidence);
  d.title = ctx.text(title, short_path(v.path));
  d.affected_resources = one_resource(v.path);
  return d;
}

}  // namespace

void data_rules(ScanContext& ctx, const ScriptView& v) {
  // The first DataStore line serves as evidence for both the client rule and the pcall rule, so
  // those two findings point at the same place.
  const MaskedLine* d = first_datastore_line(v.lines);
  if (d == nullptr) return;
  const SharedText& path = v.path;

  // Only a script known to run on the client is reported; one whose side is Either is passed over.
  if (ctx.active("ROBLOX_DATA_003") && v.side == ScriptSide::Client) {
    FindingDraft f = script_draft(ctx, "ROBLOX_DATA_003", 0.9f, v, kClientTitle);
    f.summary = constant(kClientSummary);
    f.evidence = evidence_list(Evidence::make(path, ctx.excerpt(*d), d->number));
    f.suggested_action = constant(kClientAction);
    ctx.push(std::move(f));
  }

  // One mention anywhere in the script's code quiets this rule, whether or not it wraps the
  // DataStore call. An xpcall counts too, because its name contains "pcall".
  if (ctx.active("ROBLOX_DATA_002") &&
      std::ranges::none_of(v.lines, [](const MaskedLine& l) { return l.code.find("pcall") != std::string::npos; })) {
    FindingDraft f = script_draft(ctx, "ROBLOX_DATA_002", 0.8f, v, kPcallTitle);
    f.summary = constant(kPcallSummary);
    f.evidence = evidence_list(Evidence::make(path, ctx.excerpt(*d), d->number));
    f.suggested_action = constant(kPcallAction);
    ctx.push(std::move(f));
  }

  if (!ctx.active("ROBLOX_DATA_001")) return;
  for (const auto& b : v.blocks) {
    // Per-frame blocks and while loops are the repeating ones judged here; a hot block of any
    // other kind is skipped even when it saves.
    if (!luau::is_per_frame(b.kind) && b.kind != HotBlockKind::WhileLoop) continue;
    const MaskedLine* s = first_save_line(luau::block_range(v.lines, b));
    if (s == nullptr) continue;
    FindingDraft f = script_draft(ctx, "ROBLOX_DATA_001", 0.85f, v, kLoopTitle);
    f.summary = ctx.text(kLoopSummary, luau::kind_label(b.kind));
    f.evidence = evidence_list(Evidence::make(path, b.snippet, b.start_line),
                  Evidence::make(path, ctx.excerpt(*s), s->number));
    f.suggested_action = constant(kLoopAction);
    ctx.push(std::move(f));
    // One finding per script is enough: the first block in order that holds a write is reported
    // and later ones are not looked at.
    return;
  }
}

}  // namespace zelvador::doctor::scan
