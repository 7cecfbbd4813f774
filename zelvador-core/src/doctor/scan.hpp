// The scanner: one scan input in, the scan's findings, remote analysis and
// health out. It reads nothing but its input: no store, file or bridge, so
// the same input always gives the same output.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assetbank/assetbank.hpp"
#include "bridge/bridge.hpp"
#include "doctor/health.hpp"
#include "doctor/luau.hpp"
#include "doctor/paths.hpp"
#include "doctor/records.hpp"
#include "doctor/remotes.hpp"
#include "memory/memory.hpp"
#include "projects/projects.hpp"

namespace zelvador::doctor {

struct ScanScript {
  std::string path;  // the Studio path, or the name when the path is empty
  std::string class_name;
  std::string source;
  // The text is the file's that code sync put in Studio, not one read from Studio.
  bool from_sync = false;
  // The SHA-256 of `source`, when known (a synced file's).
  std::string sha256;
};

struct DoctorScanInput {
  std::string project_id;
  ScanMode mode = ScanMode::Full;
  std::vector<Category> categories;  // empty: all
  TargetPlatform target = TargetPlatform::Pc;
  std::vector<ScanScript> scripts;
  std::optional<bridge::ProjectGraph> graph;
  std::optional<std::vector<bridge::GuiNode>> gui;  // the snapshot's roots
  std::optional<memory::Blueprint> blueprint;
  std::vector<assetbank::AssetRecord> assets;
  std::vector<std::string> suppressed_rule_ids;
};

// The budgets of the project's target.
struct TargetProfile {
  std::string_view label;
  float min_text_size = 0;
  float min_button_size = 0;
  std::uint64_t max_gui_depth = 0;
  std::uint64_t max_visible_buttons = 0;
  std::uint64_t max_triangles = 0;
  std::uint64_t max_materials = 0;
};
const TargetProfile& target_profile(TargetPlatform target);

// What the per-script rules made of each script of the project scanned
// last that had a SHA-256, by path: its findings, remote sites and per-frame
// blocks follow from its class, path and text alone under the scan's active
// rules, target and declared remotes (`context`), so a script scanned again
// unchanged under the same ones is not judged again. It holds the scripts of
// the last scan, no others, in memory of its own: none of a scan's pools.
struct ScriptMemo {
  struct Judged {
    std::string sha256;
    std::string class_name;
    SharedText path;
    // The findings its handler rules and its other per-script rules made, in
    // order, without id or times: each names the script alone.
    std::vector<DoctorFinding> handler_findings;
    std::vector<DoctorFinding> script_findings;
    // Of those, the first of each fingerprint in the scan's order.
    std::vector<const DoctorFinding*> firsts;
    std::vector<RemoteSite> sites;
    std::vector<std::pair<std::uint64_t, SharedText>> per_frame;  // each block's first line and snippet
  };
  std::mutex mutex;
  std::string context;
  std::unordered_map<std::string, std::shared_ptr<Judged>> by_path;
};

struct ScanOutput {
  std::vector<DoctorFinding> findings;
  RemoteAnalysis remotes;
  DoctorHealth health;
  // With the memo's findings kept apart: the scripts judged from the memo,
  // in input order, whose findings `findings` leaves out. Each finding names
  // its script alone, a path no other script of the input has.
  std::vector<std::shared_ptr<const ScriptMemo::Judged>> kept;
  // The time the scan's findings are stamped with.
  SharedText now;
};

namespace scan {

// Runs the active rules in their order, sorts the findings and closes with
// the coverage notes and the summary. Never fails.
ScanOutput run(const DoctorScanInput& input);
// How a scan through the memo hands over what an unchanged script found.
enum class MemoFindings {
  Copied,  // among the findings, as if the script were judged again
  Apart,   // in `kept`, neither copied nor sorted (copied when blueprint rules read the findings)
};
// The same, each script whose path no other script of the input shares and
// whose SHA-256 is known judged from `memo` when it holds it, and `memo`
// left holding what this scan judged.
ScanOutput run(const DoctorScanInput& input, ScriptMemo& memo, MemoFindings findings = MemoFindings::Copied);

// A limit held as a 32-bit float, printed to the nearest whole number, ties to even.
std::string whole(float value);

// Stable by severity (highest first), then rule id, then title, bytewise.
void sort_findings(std::vector<DoctorFinding>& findings);
// The findings of the lists, read one after another, sorted the same way.
std::vector<DoctorFinding> sorted_findings(std::vector<std::vector<DoctorFinding>> lists);

// The GUI tree in pre-order, each node with its depth (roots at 0).
std::vector<std::pair<const bridge::GuiNode*, std::uint64_t>> flatten_gui_with_depth(
    std::span<const bridge::GuiNode> roots);
// The first RemoteHandler block that opens on the site's line, or null.
const luau::HotBlock* handler_block(std::span<const luau::HotBlock> blocks, const RemoteSite& site);
// Paths of the remote and bindable objects, in path order.
std::vector<std::string> declared_remotes(const bridge::ProjectGraph& graph);
// Paths of the scripts whose source is not loaded, in path order.
std::vector<std::string> unread_scripts(const bridge::ProjectGraph& graph);

}  // namespace scan

}  // namespace zelvador::doctor
