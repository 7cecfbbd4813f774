// Inner header of the scanner: what its rule steps share during one scan.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doctor/catalogue.hpp"
#include "doctor/luau.hpp"
#include "doctor/scan.hpp"

#include <fmt/format.h>

namespace zelvador::doctor::scan {

// A rule's constant wording, held where it stands.
inline SharedText constant(std::string_view literal) { return SharedText::of_static(literal); }
// Evidence entries moved into a list, not copied from an initializer list.
template <class... E>
FindingList<Evidence> evidence_list(E&&... entries) {
  FindingList<Evidence> out;
  out.reserve(sizeof...(entries));
  (out.push_back(std::forward<E>(entries)), ...);
  return out;
}
// A list of one affected resource, shared.
inline FindingList<SharedText> one_resource(const SharedText& resource) { return FindingList<SharedText>(1, resource); }
inline bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// One script as the per-script pass sees it.
struct ScriptView {
  const ScanScript* script = nullptr;
  SharedText path;  // the script's path, shared by its findings and remote sites
  luau::MaskedLines lines;
  std::vector<luau::HotBlock> blocks;
  ScriptSide side = ScriptSide::Either;
};

// A per-frame block of any script of the scan, sharing the script's path and the block's snippet.
struct PerFrameUse {
  SharedText path;
  std::uint64_t start_line = 0;
  SharedText snippet;
};

// The texts one context's findings hold, each kept once. Open addressing:
// keeping a text costs no allocation of its own.
class KeptTexts {
 public:
  // The kept text equal to `text`, written to `pool` and kept when there is none.
  SharedText keep(std::string_view text, TextPool& pool);
  // `text` itself kept, or replaced by the kept one equal to it.
  void keep(SharedText& text);

 private:
  struct Slot {
    std::size_t hash = 0;
    SharedText text;  // empty: a free slot
  };
  Slot& slot_of(std::string_view text, std::size_t hash);
  void grow();

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

struct ScanContext {
  const DoctorScanInput& input;
  const TargetProfile& profile;
  std::vector<std::string> active_ids;
  std::vector<DoctorFinding> findings;
  // active_ids as a set, for the many tests a scan makes.
  std::unordered_set<std::string_view> active_set;
  // The time every finding of the scan is stamped with.
  SharedText now;
  // The project's id, as its findings hold it.
  SharedText project_id;
  // The texts this context's findings hold: a repeated wording (most are)
  // is kept once, shared by every finding that says it, and a new one is
  // written to the context's pool.
  KeptTexts kept;
  TextPool pool;
  // Room where a fingerprint is written before it is kept.
  std::string scratch;
  // Where each finding pushed is also kept, with texts of its own, when set.
  std::vector<DoctorFinding>* record = nullptr;
  SharedText record_path;  // the kept path of the script being recorded
  // The findings of earlier steps, in order, before `findings`: the lists
  // the threads of a step made stay as they are until the sort.
  std::vector<std::vector<DoctorFinding>> earlier;
  // Whether a full `findings` goes to `earlier` rather than being moved to
  // a larger list: for contexts whose lists are read one after another
  // alone (no rule of theirs reads the findings before it).
  bool close_full_lists = false;

  // A rule text with its placeholders filled in, kept. Texts put in plain
  // "{}" places are written straight in, with no format read for them.
  template <class... A>
  SharedText text(std::string_view format, A&&... args) {
    if constexpr (((std::is_convertible_v<const A&, std::string_view> ||
                    std::is_same_v<std::remove_cvref_t<A>, luau::Excerpt>) && ...)) {
      const std::array<luau::Excerpt, sizeof...(A)> pieces{piece_of(args)...};
      if (fill(format, pieces)) return kept.keep(filled, pool);
    }
    fmt::memory_buffer out;
    fmt::format_to(std::back_inserter(out), fmt::runtime(format), std::forward<A>(args)...);
    return kept.keep(std::string_view(out.data(), out.size()), pool);
  }
  // Room where such a text is written before it is kept.
  std::string filled;
  // `format` with each "{}" replaced by the next piece, into `filled`;
  // false, with nothing to use, for any other brace or a count that differs.
  bool fill(std::string_view format, std::span<const luau::Excerpt> pieces);
  static luau::Excerpt piece_of(const luau::Excerpt& e) { return e; }
  template <class T>
  static luau::Excerpt piece_of(const T& text) {
    return {std::string_view(text), {}};
  }
  // A line's excerpt (luau::line_excerpt), kept.
  SharedText excerpt(const luau::MaskedLine& line);

  bool active(std::string_view rule_id) const;
  // A draft with the catalogue's id, version, category, severity and why-text.
  FindingDraft draft(std::string_view rule_id, float confidence) const;
  // Appends the built finding; a draft the builder refuses is dropped.
  void push(FindingDraft draft);
  // Appends a copy of a finding an earlier scan built, with an id and the time of this scan.
  void push_again(const DoctorFinding& built);
  // `findings` goes to the end of `earlier`.
  void close_list();
  // Room for one more finding in `findings`.
  void make_room();
  // Every finding so far in `findings`, in order.
  void join_lists();
};

// Threads for work over `n` scripts or sites: one below 64.
unsigned scan_threads(std::size_t n);
// The threads beside the caller's own that `tasks` tasks can keep busy, of `threads`.
unsigned helpers_for(unsigned threads, std::size_t tasks);

// Remote and security rules.
// The rules of a handler the site connects, found in `view` (its script as the first script of its path shows it).
void remote_handler_rules(ScanContext& ctx, const RemoteSite& site, const ScriptView& view);
void unhandled_remote_rule(ScanContext& ctx, const RemoteAnalysis& analysis);
void client_state_rule(ScanContext& ctx, const ScriptView& view);

// Performance rules: the block rules per hot block, then the per-frame count once.
void performance_block_rules(ScanContext& ctx, const ScriptView& view, const luau::HotBlock& block);
void per_frame_count_rule(ScanContext& ctx, std::span<const PerFrameUse> uses);

// Saved-data rules of one script.
void data_rules(ScanContext& ctx, const ScriptView& view);

// Graph rules: architecture (the require cycles those the coverage found),
// then context health.
void architecture_rules(ScanContext& ctx, const bridge::ProjectGraph& graph, const bridge::GraphCoverage& coverage);
void context_rules(ScanContext& ctx, const bridge::ProjectGraph& graph, const bridge::GraphCoverage& coverage);

// UI and mobile rules.
void hover_rule(ScanContext& ctx, const ScriptView& view);
void gui_rules(ScanContext& ctx, std::span<const bridge::GuiNode> roots);

// Asset rules.
void asset_rules(ScanContext& ctx, std::span<const assetbank::AssetRecord> assets);

// Project-rule and intent rules, over the findings so far.
void blueprint_rules(ScanContext& ctx, const memory::Blueprint& blueprint);

}  // namespace zelvador::doctor::scan
