// Performance rules: expensive lookups every frame, loops with no yield,
// child lookups repeated in loops, and many independent per-frame loops.
#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "doctor/rules.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::doctor::scan {

namespace {

using luau::HotBlockKind;

// The placeholders are filled by position, the lookup's pattern first and the script's short path
// second, so a reworded title has to keep that order.
constexpr std::string_view kFrameTitle = "`{}` runs every frame in {}";
constexpr std::string_view kFrameSummary = "`{}` is inside a {} connection, so it runs on every frame rather than once.";
constexpr std::string_view kFrameAction =
    "Move `{}` outside the loop and keep the result, or refresh it only when the thing it looks up actually changes.";
constexpr std::string_view kCalledHere = "`{}` called here";

constexpr std::string_view kYieldTitle = "Loop with no yield in {}";
constexpr std::string_view kYieldSummary =
    "This loop repeats forever without yielding, so nothing else on its thread can run.";
constexpr std::string_view kYieldAction =
    "Add a `task.wait()` inside the loop, or drive the work from an event instead of a loop.";
// One of these on one line of the loop is enough to keep the rule quiet, so each needle added here
// makes it report less.
constexpr luau::Needles kYields = {"wait(", "task.wait", "Heartbeat:Wait", ":Wait()"};

constexpr std::string_view kRepeatTitle = "`{}` repeated in a loop in {}";
constexpr std::string_view kRepeatSummary = "`{}` is called on each pass of a {}.";
constexpr std::string_view kRepeatAction = "Look the child up once before the loop and reuse the reference.";
constexpr std::string_view kHere = "`{}` here";
// Handed to first_lookup in place of its default list, so that this rule answers to child lookups
// alone.
constexpr std::array<std::string_view, 2> kChildLookups = {"WaitForChild", "FindFirstChild"};

constexpr std::string_view kLoopsTitle = "{} scripts each open their own per-frame loop";
constexpr std::string_view kLoopsSummary = "Each of these scripts connects to a per-frame event independently.";
constexpr std::string_view kLoopsAction =
    "Consider one shared update loop that steps each system, so the per-frame cost is budgeted in one place.";

// Gives at most one finding a block: first_lookup stops at the first expensive call, so a block
// with lookups on its third and fifth lines is reported for the third only.
void expensive_per_frame(ScanContext& ctx, const ScriptView& v, const luau::HotBlock& b) {
  if (!luau::is_per_frame(b.kind) || !ctx.active("ROBLOX_PERF_001")) return;
  const auto match = luau::first_lookup(v.lines, b);
  if (!match) return;
  const SharedText& path = v.path;
  const auto p = match->pattern;
  const auto label = luau::kind_label(b.kind);
  FindingDraft d = ctx.draft("ROBLOX_PERF_001", 0.9f);
  d.title = ctx.text(kFrameTitle, p, short_path(path));
  d.summary = ctx.text(kFrameSummary, p, label);
  // The first entry shows where the block opens and the second the lookup inside it, which may be
  // many lines further down.
  d.evidence = evidence_list(Evidence::make(path, ctx.text("{}: {}", label, b.snippet), b.start_line),
                Evidence::make(path, ctx.text(kCalledHere, p), match->line));
  d.affected_resources = one_resource(path);
  d.suggested_action = ctx.text(kFrameAction, p);
  ctx.push(std::move(d));
}

// Judges `while` loops only, and on the text of the block alone: a yield inside a function the
// loop calls is not seen here.
void loop_without_yield(ScanContext& ctx, const ScriptView& v, const luau::HotBlock& b) {
  if (b.kind != HotBlockKind::WhileLoop || !ctx.active("ROBLOX_PERF_003")) return;
  // The range begins with the loop's own opening line, so `while task.wait() do` counts as
  // yielding even when its body has no wait.
  for (const auto& line : luau::block_range(v.lines, b))
    if (luau::contains_any(line.code, kYields)) return;
  const SharedText& path = v.path;
  FindingDraft d = ctx.draft("ROBLOX_PERF_003", 0.85f);
  d.title = ctx.text(kYieldTitle, short_path(path));
  d.summary = constant(kYieldSummary);
  d.evidence = evidence_list(Evidence::make(path, b.snippet, b.start_line));
  d.affected_resources = one_resource(path);
  d.suggested_action = constant(kYieldAction);
  ctx.push(std::move(d));
}

// Independent of the yield rule: a `while` loop that calls `FindFirstChild` and never waits can
// get a finding from each of them.
void repeated_child_lookup(ScanContext& ctx, const ScriptView& v, const luau::HotBlock& b) {
  if (b.kind != HotBlockKind::WhileLoop && b.kind != HotBlockKind::RepeatLoop && b.kind != HotBlockKind::InputHandler)
    return;
  if (!ctx.active("ROBLOX_PERF_004")) return;
  const auto first = luau::first_lookup(v.lines, b, kChildLookups);
  if (!first) return;
  const SharedText& path = v.path;
  FindingDraft d = ctx.draft("ROBLOX_PERF_004", 0.7f);
  d.title = ctx.text(kRepeatTitle, first->pattern, short_path(path));
  d.summary = ctx.text(kRepeatSummary, first->pattern, luau::kind_label(b.kind));
  d.evidence = evidence_list(Evidence::make(path, b.snippet, b.start_line),
                Evidence::make(path, ctx.text(kHere, first->pattern), first->line));
  d.affected_resources = one_resource(path);
  d.suggested_action = constant(kRepeatAction);
  ctx.push(std::move(d));
}

}  // namespace

// Called for each block of a script with the context of the range being scanned. Each rule checks
// the block's kind and its own activation, so none depends on another having run. Their order is
// the order findings are pushed in, which the final sort uses to break ties between equal titles.
void performance_block_rules(ScanContext& ctx, const ScriptView& view, const luau::HotBlock& block) {
  expensive_per_frame(ctx, view, block);
  loop_without_yield(ctx, view, block);
  repeated_child_lookup(ctx, view, block);
}

// Runs once a scan, after the uses of all ranges are joined, because the count spans scripts.
// Scripts are counted but uses are listed: uses from A, B, C and C again give a title that says 3
// and four evidence entries, while A, A, B is two scripts and gives nothing.
void per_frame_count_rule(ScanContext& ctx, std::span<const PerFrameUse> uses) {
  // A script's uses come one after another: each script is looked up once.
  std::unordered_set<std::string_view> scripts;
  // Comparing addresses only saves hashing. Where equal paths lie at different addresses, the set
  // still compares their text and counts them once. It holds views, so `uses` must outlive it.
  for (std::size_t i = 0; i < uses.size(); ++i)
    if (i == 0 || uses[i].path.data() != uses[i - 1].path.data()) scripts.insert(uses[i].path);
  if (scripts.size() < 3 || !ctx.active("ROBLOX_PERF_002")) return;
  FindingDraft d = ctx.draft("ROBLOX_PERF_002", 0.8f);
  d.title = ctx.text(kLoopsTitle, scripts.size());
  d.summary = constant(kLoopsSummary);
  // One entry per use, tens of thousands on a large project: filled in
  // ranges on several threads, each entry in its place.
  d.evidence.resize(uses.size());
  // Both lists get their final size before any thread starts. The threads then write to separate
  // elements, and neither list can reallocate under them.
  d.affected_resources.resize(uses.size());
  const unsigned threads = scan_threads(uses.size());
  // Rounded up so that the ranges cover every use: 100 uses on 8 threads give 13 a range, and the
  // last one holds the 9 from 91 on.
  const std::size_t per = (uses.size() + threads - 1) / threads;
  const auto fill = [&](std::size_t from) {
    // Rounding up can leave a range that starts past the end, and the bound makes it do nothing:
    // 64 uses on 12 threads give 6 a range, so range 11 would start at 66.
    for (std::size_t i = from; i < std::min(uses.size(), from + per); ++i) {
      d.evidence[i] = Evidence::make(uses[i].path, uses[i].snippet, uses[i].start_line);
      d.affected_resources[i] = uses[i].path;
    }
  };
  // Each range number is handed out once, whichever thread asks, so the result is the same however
  // many helpers join in. The draft and the counter are captured by reference and must stay in
  // place until the work is done.
  std::atomic<std::size_t> next_range{0};
  runtime::share_work(helpers_for(threads, threads), [&] {
    for (std::size_t r; (r = next_range.fetch_add(1)) < threads;) fill(r * per);
  });
  d.suggested_action = constant(kLoopsAction);
  ctx.push(std::move(d));
}

}  // namespace zelvador::doctor::scan
