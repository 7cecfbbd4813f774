// The scanner's run order, its shared steps and its closing notes.
#include "doctor/scan.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "doctor/findings.hpp"
#include "doctor/rules.hpp"
#include "runtime/runtime.hpp"
#include "util.hpp"

namespace zelvador::doctor {

namespace {

constexpr TargetProfile kMobile{"Mobile", 14.0f, 44.0f, 8, 8, 10000, 4};
constexpr TargetProfile kPc{"PC", 11.0f, 24.0f, 10, 16, 40000, 8};

constexpr std::string_view kQuickNote =
    "Quick scan: {} rules that need script source did not run. Run a Full scan to include them.";
constexpr std::string_view kNoSourceNote =
    "No script source was available, so security, performance and data rules did not run.";
constexpr std::string_view kUnreadNote = "{} of {} known scripts have not been read.";
constexpr std::string_view kNoGuiNote = "No GUI snapshot, so UI and mobile layout rules did not run.";
constexpr std::string_view kNoAssetsNote = "No Asset Bank records for this project, so asset budget rules did not run.";
constexpr std::string_view kSuppressedNote = "{} rule(s) are suppressed for this project.";
constexpr std::string_view kNoRulesNote = "No rules matched the requested categories.";

bool is_class(std::string_view cls, std::initializer_list<std::string_view> classes) {
  return std::ranges::find(classes, cls) != classes.end();
}

void flatten_into(const bridge::GuiNode& node, std::uint64_t depth,
                  std::vector<std::pair<const bridge::GuiNode*, std::uint64_t>>& out) {
  out.emplace_back(&node, depth);
  for (const auto& child : node.children) flatten_into(child, depth + 1, out);
}

std::vector<std::string> coverage_notes(const DoctorScanInput& input, std::size_t applicable,
                                        std::uint64_t known, std::uint64_t analysed) {
  std::vector<std::string> notes;
  if (input.mode == ScanMode::Quick) {
    auto source_rules = std::ranges::count(RULES, RuleInput::ScriptSource, &DoctorRule::input);
    notes.push_back(fmt::format(fmt::runtime(kQuickNote), source_rules));
  } else if (input.scripts.empty()) {
    notes.emplace_back(kNoSourceNote);
  }
  if (known > analysed) notes.push_back(fmt::format(fmt::runtime(kUnreadNote), known - analysed, known));
  if (!input.gui) notes.emplace_back(kNoGuiNote);
  if (input.assets.empty()) notes.emplace_back(kNoAssetsNote);
  if (!input.suppressed_rule_ids.empty())
    notes.push_back(fmt::format(fmt::runtime(kSuppressedNote), input.suppressed_rule_ids.size()));
  if (applicable == 0) notes.emplace_back(kNoRulesNote);
  return notes;
}

}  // namespace

const TargetProfile& target_profile(TargetPlatform target) {
  return target == TargetPlatform::Mobile ? kMobile : kPc;
}

namespace scan {

bool ScanContext::active(std::string_view rule_id) const {
  return active_set.contains(rule_id);
}

FindingDraft ScanContext::draft(std::string_view rule_id, float confidence) const {
  const DoctorRule& r = known_rule(rule_id);
  FindingDraft d;
  d.rule_id = SharedText::of_static(r.id);
  d.rule_version = r.version;
  d.category = r.category;
  d.severity = r.severity_default;
  d.why_it_matters = SharedText::of_static(r.why_it_matters);
  d.confidence = confidence;
  return d;
}

SharedText KeptTexts::keep(std::string_view text, TextPool& pool) {
  if (text.empty()) return {};
  Slot& slot = slot_of(text, std::hash<std::string_view>{}(text));
  if (slot.text.empty()) {
    slot.text = pool.add(text);
    ++used_;
  }
  return slot.text;
}

void KeptTexts::keep(SharedText& text) {
  // A static text or one already shared frees nothing more when kept.
  if (!text.held_alone()) return;
  Slot& slot = slot_of(text, std::hash<std::string_view>{}(text));
  if (slot.text.empty()) {
    slot.text = text;
    ++used_;
  } else {
    text = slot.text;
  }
}

KeptTexts::Slot& KeptTexts::slot_of(std::string_view text, std::size_t hash) {
  // At most half full, so that a probe ends soon.
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.text.empty()) {
      slot.hash = hash;
      return slot;
    }
    if (slot.hash == hash && slot.text.view() == text) return slot;
  }
}

void KeptTexts::grow() {
  std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (auto& slot : old) {
    if (slot.text.empty()) continue;
    std::size_t at = slot.hash & mask;
    while (!slots_[at].text.empty()) at = (at + 1) & mask;
    slots_[at] = std::move(slot);
  }
}

bool ScanContext::fill(std::string_view format, std::span<const luau::Excerpt> pieces) {
  filled.clear();
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size();) {
    const std::size_t brace = std::min(format.find('{', at), format.size());
    const std::string_view literal = format.substr(at, brace - at);
    if (literal.find('}') != std::string_view::npos) return false;
    filled.append(literal);
    if (brace == format.size()) break;
    if (brace + 1 >= format.size() || format[brace + 1] != '}' || next == pieces.size()) return false;
    filled.append(pieces[next].head).append(pieces[next].cut);
    ++next;
    at = brace + 2;
  }
  return next == pieces.size();
}

SharedText ScanContext::excerpt(const luau::MaskedLine& line) {
  const auto [head, cut] = luau::excerpt_pieces(line);
  if (cut.empty()) return kept.keep(head, pool);
  return kept.keep(std::string(head).append(cut), pool);
}

namespace {

// The texts and lists of a kept finding in memory of their own, so that what
// is kept from a scan holds none of its pools; the script's path shared. Its
// id and times are this scan's, so they are not kept.
SharedText kept_text(const SharedText& text, const SharedText& path) {
  return text.view() == path.view() ? path : text.detached();
}

DoctorFinding kept_finding(const DoctorFinding& f, const SharedText& path) {
  const TextPool::Heap heap;
  DoctorFinding out = f;  // its lists from the heap
  out.id = out.created_at = out.updated_at = SharedText();
  out.project_id = f.project_id.detached();
  out.rule_id = kept_text(f.rule_id, path);
  out.title = kept_text(f.title, path);
  out.summary = kept_text(f.summary, path);
  out.why_it_matters = kept_text(f.why_it_matters, path);
  out.suggested_action = kept_text(f.suggested_action, path);
  out.fingerprint = f.fingerprint.detached();
  for (auto& e : out.evidence) {
    e.resource = kept_text(e.resource, path);
    e.detail = kept_text(e.detail, path);
  }
  for (auto& r : out.affected_resources) r = kept_text(r, path);
  return out;
}

}  // namespace

void ScanContext::push(FindingDraft draft) {
  kept.keep(draft.title);
  kept.keep(draft.summary);
  kept.keep(draft.suggested_action);
  for (auto& e : draft.evidence) kept.keep(e.detail);
  // A rule finds the same problem in one script many times over: the
  // fingerprint is written here and kept, not made anew for each.
  fingerprint_to(scratch, draft.rule_id, draft.affected_resources);
  SharedText fingerprint = kept.keep(scratch, pool);
  // Its id held in the pool like the texts, so that letting the finding go frees nothing of its own.
  if (auto f = build_finding(project_id, std::move(draft), now, std::move(fingerprint), &pool)) {
    if (record != nullptr) record->push_back(kept_finding(*f, record_path));
    make_room();
    findings.push_back(std::move(*f));
  }
}

void ScanContext::push_again(const DoctorFinding& built) {
  DoctorFinding f = built;
  util::new_uuid_to(scratch);
  f.id = pool.add(scratch);
  f.project_id = project_id;
  f.created_at = f.updated_at = now;
  make_room();
  findings.push_back(std::move(f));
}

void ScanContext::close_list() {
  if (!findings.empty()) earlier.push_back(std::exchange(findings, {}));
}

void ScanContext::make_room() {
  if (!close_full_lists || findings.size() < findings.capacity()) return;
  // A scan of a large project makes hundreds of thousands of findings: a
  // full list is closed, not moved to a larger one, so that each finding is
  // moved once, by the sort.
  const std::size_t next = std::max<std::size_t>(64, 2 * findings.size());
  close_list();
  findings.reserve(next);
}

void ScanContext::join_lists() {
  if (earlier.empty()) return;
  close_list();
  std::size_t total = 0;
  for (const auto& list : earlier) total += list.size();
  findings.reserve(total);
  for (auto& list : earlier)
    findings.insert(findings.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  earlier.clear();
}

std::string whole(float value) { return fmt::format("{}", static_cast<long long>(std::nearbyint(value))); }

unsigned scan_threads(std::size_t n) {
  // As many as ripgrep takes by itself: the processors it may run on, at most 12.
  return n < 64 ? 1 : std::clamp(runtime::usable_processors(), 1u, 12u);
}

unsigned helpers_for(unsigned threads, std::size_t tasks) {
  return tasks == 0 ? 0 : static_cast<unsigned>(std::min<std::size_t>(threads, tasks)) - 1;
}

namespace {

// Asks for a finding's memory ahead of its use: the moves of a sort reach
// findings in no order the processor foresees.
void prefetch(const DoctorFinding* f) {
  const auto* bytes = reinterpret_cast<const char*>(f);
  for (std::size_t at = 0; at < sizeof(DoctorFinding); at += 64) __builtin_prefetch(bytes + at);
}

}  // namespace

std::vector<DoctorFinding> sorted_findings(std::vector<std::vector<DoctorFinding>> lists) {
  constexpr std::size_t kOwnThreadMembers = 2048;
  // A scan has few rules and many findings of each: the findings are grouped
  // by severity and rule id in their order, the groups put in order, and only
  // within a group are titles compared, the position breaking ties as a
  // stable sort would. Each finding is then moved once.
  // A group's titles mostly differ only after a long wording they share:
  // each member carries the eight bytes after it, so that most comparisons
  // are of one number. Bytes past a title's end count as zero, so that a
  // smaller key is a smaller title; equal keys compare the titles.
  struct Member {
    std::uint64_t key;
    std::string_view title;
    std::size_t place;
    bool operator<(const Member& other) const {
      if (key != other.key) return key < other.key;
      if (const int c = title.compare(other.title); c != 0) return c < 0;
      return place < other.place;
    }
  };
  struct Group {
    DoctorSeverity severity;
    std::string_view rule_id;
    std::vector<Member> members;
    std::size_t shared = std::string_view::npos;  // the bytes every member's title begins with alike
  };
  const auto key_of = [](std::string_view title, std::size_t shared) {
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < 8; ++k)
      key = key << 8 | (shared + k < title.size() ? static_cast<unsigned char>(title[shared + k]) : 0u);
    return key;
  };
  std::vector<DoctorFinding*> at;  // each finding by its place in the lists read one after another
  std::size_t total = 0;
  for (const auto& list : lists) total += list.size();
  // The sorted list is made ready on another thread, when one is free, while
  // the order is found.
  std::vector<DoctorFinding> out;
  std::vector<std::size_t> from;  // from[k]: the place in `at` of the finding that goes to k
  const auto find_order = [&] {
    at.reserve(total);
    std::vector<Group> groups;
    std::size_t last = 0;
    for (auto& list : lists)
      for (auto& f : list) at.push_back(&f);
    for (std::size_t i = 0; i < at.size(); ++i) {
      const DoctorFinding& f = *at[i];
      const auto same = [&](const Group& g) { return g.severity == f.severity && g.rule_id == f.rule_id; };
      if (groups.empty() || !same(groups[last])) {
        last = static_cast<std::size_t>(std::ranges::find_if(groups, same) - groups.begin());
        if (last == groups.size()) groups.push_back(Group{f.severity, f.rule_id, {}});
      }
      Group& g = groups[last];
      const std::string_view title = f.title;
      if (g.members.empty()) {
        g.shared = title.size();
      } else {
        const std::string_view first = g.members.front().title;
        std::size_t same_bytes = 0;
        const std::size_t most = std::min(g.shared, title.size());
        while (same_bytes < most && first[same_bytes] == title[same_bytes]) ++same_bytes;
        g.shared = same_bytes;
      }
      g.members.push_back(Member{0, title, i});
    }
    std::ranges::sort(groups, [](const Group& a, const Group& b) {
      if (a.severity != b.severity) return a.severity > b.severity;
      return a.rule_id < b.rule_id;
    });
    // The groups are sorted apart, a large one in pieces on several threads
    // and the pieces then merged: (title, position) orders every member, so
    // the result is the one a single sort gives.
    {
      struct Piece {
        Group* group;
        std::size_t from, to;
      };
      const unsigned threads = scan_threads(total);
      std::vector<Piece> pieces;
      for (auto& g : groups) {
        const std::size_t n = g.members.size();
        const std::size_t count =
            n < kOwnThreadMembers ? 1 : std::min<std::size_t>(threads, n / (kOwnThreadMembers / 2));
        const std::size_t per = (n + count - 1) / count;
        for (std::size_t from = 0; from < n; from += per) pieces.push_back(Piece{&g, from, std::min(n, from + per)});
      }
      // The largest first, so that no thread is left with a long one at the end.
      std::ranges::stable_sort(pieces, std::greater{}, [](const Piece& p) { return p.to - p.from; });
      std::atomic<std::size_t> next{0};
      const auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < pieces.size();) {
          const auto first = pieces[k].group->members.begin();
          const auto begin = first + static_cast<std::ptrdiff_t>(pieces[k].from);
          const auto end = first + static_cast<std::ptrdiff_t>(pieces[k].to);
          for (auto m = begin; m != end; ++m) m->key = key_of(m->title, pieces[k].group->shared);
          if (!std::is_sorted(begin, end)) std::sort(begin, end);
        }
      };
      runtime::share_work(helpers_for(threads, pieces.size()), work);
      // Each large group's pieces merged pairwise, each group on some thread.
      std::vector<Group*> large;
      for (auto& g : groups)
        if (g.members.size() >= kOwnThreadMembers) large.push_back(&g);
      std::atomic<std::size_t> next_large{0};
      const auto merge = [&] {
        for (std::size_t k; (k = next_large.fetch_add(1)) < large.size();) {
          auto& members = large[k]->members;
          const std::size_t n = members.size();
          const std::size_t count = std::min<std::size_t>(threads, n / (kOwnThreadMembers / 2));
          const std::size_t per = (n + count - 1) / count;
          for (std::size_t width = per; width < n; width *= 2)
            for (std::size_t from = 0; from + width < n; from += 2 * width) {
              const auto first = members.begin() + static_cast<std::ptrdiff_t>(from);
              std::inplace_merge(first, first + static_cast<std::ptrdiff_t>(width),
                                 members.begin() + static_cast<std::ptrdiff_t>(std::min(n, from + 2 * width)));
            }
        }
      };
      runtime::share_work(helpers_for(threads, large.size()), merge);
    }
    from.reserve(total);
    for (const auto& g : groups)
      for (const auto& m : g.members) from.push_back(m.place);
  };
  std::atomic<int> next_step{0};
  runtime::share_work(1, [&] {
    for (int step; (step = next_step.fetch_add(1)) < 2;) {
      if (step == 0) {
        find_order();
        continue;
      }
      out.reserve(total);
      out.resize(total);
    }
  });
  // Each finding is moved once, from its list straight to its place, the
  // places taken in ranges on several threads; the emptied lists are let go
  // on those threads too.
  const unsigned threads = scan_threads(total);
  const std::size_t per = (total + threads - 1) / std::max(1u, threads);
  std::atomic<std::size_t> next_list{0};
  const auto place = [&](std::size_t begin) {
    const std::size_t end = std::min(total, begin + per);
    for (std::size_t k = begin; k < end; ++k) {
      // The finding a few places on is fetched while this one moves.
      if (k + 4 < end) prefetch(at[from[k + 4]]);
      out[k] = std::move(*at[from[k]]);
    }
  };
  std::atomic<std::size_t> next_range{0};
  runtime::share_work(helpers_for(threads, threads), [&] {
    for (std::size_t r; (r = next_range.fetch_add(1)) < threads;) place(r * per);
  });
  const auto let_go = [&] {
    for (std::size_t k; (k = next_list.fetch_add(1)) < lists.size();) std::vector<DoctorFinding>().swap(lists[k]);
  };
  runtime::share_work(helpers_for(threads, lists.size()), let_go);
  return out;
}

void sort_findings(std::vector<DoctorFinding>& findings) {
  std::vector<std::vector<DoctorFinding>> lists;
  lists.push_back(std::move(findings));
  findings = sorted_findings(std::move(lists));
}

std::vector<std::pair<const bridge::GuiNode*, std::uint64_t>> flatten_gui_with_depth(
    std::span<const bridge::GuiNode> roots) {
  std::vector<std::pair<const bridge::GuiNode*, std::uint64_t>> out;
  for (const auto& root : roots) flatten_into(root, 0, out);
  return out;
}

const luau::HotBlock* handler_block(std::span<const luau::HotBlock> blocks, const RemoteSite& site) {
  for (const auto& b : blocks)
    if (b.start_line == site.line && b.kind == luau::HotBlockKind::RemoteHandler) return &b;
  return nullptr;
}

std::vector<std::string> declared_remotes(const bridge::ProjectGraph& graph) {
  std::vector<std::string> out;
  for (const auto& [path, node] : graph.nodes)
    if (is_class(node.class_name, {"RemoteEvent", "RemoteFunction", "BindableEvent", "BindableFunction"}))
      out.push_back(path);
  return out;
}

std::vector<std::string> unread_scripts(const bridge::ProjectGraph& graph) {
  std::vector<std::string> out;
  for (const auto& [path, node] : graph.nodes)
    if (is_class(node.class_name, {"Script", "LocalScript", "ModuleScript"}) && !node.source_loaded)
      out.push_back(path);
  return out;
}

namespace {

// What a script's judgement depends on beyond its own class, path and text,
// each part written with its length so that no two differ by where one ends.
std::string memo_context(const DoctorScanInput& input, std::span<const std::string> active_ids,
                         std::span<const std::string> declared) {
  std::string out;
  const auto add = [&](std::string_view part) { out.append(fmt::format("{}:", part.size())).append(part); };
  add(input.project_id);
  add(target_profile(input.target).label);
  out.append(fmt::format("{}:", active_ids.size()));
  for (const auto& id : active_ids) add(id);
  for (const auto& path : declared) add(path);
  return out;
}

// The first of each fingerprint among the script's findings in the order a
// scan's sort gives them, when every finding names the script alone.
bool find_firsts(ScriptMemo::Judged& judged) {
  std::vector<const DoctorFinding*> all;
  all.reserve(judged.handler_findings.size() + judged.script_findings.size());
  for (const auto* list : {&judged.handler_findings, &judged.script_findings})
    for (const auto& f : *list) {
      if (f.affected_resources.size() != 1 || f.affected_resources.front() != judged.path) return false;
      all.push_back(&f);
    }
  std::ranges::stable_sort(all, [](const DoctorFinding* a, const DoctorFinding* b) {
    if (a->severity != b->severity) return a->severity > b->severity;
    if (a->rule_id != b->rule_id) return a->rule_id < b->rule_id;
    return a->title < b->title;
  });
  judged.firsts.clear();
  for (const DoctorFinding* f : all)
    if (std::ranges::none_of(judged.firsts, [&](const DoctorFinding* g) { return g->fingerprint == f->fingerprint; }))
      judged.firsts.push_back(f);
  return true;
}

ScanOutput run_with(const DoctorScanInput& input, ScriptMemo* memo, MemoFindings memo_findings) {
  // 1. The rules that apply, less the suppressed ones.
  auto applicable = applicable_rules(RULES, input.categories, !input.scripts.empty(), input.mode);
  // 2, 3. The target's budgets and an empty list.
  ScanContext ctx{input, target_profile(input.target), active_rule_ids(applicable, input.suppressed_rule_ids),
                  {},    {},                           SharedText(util::now_rfc3339()),
                  SharedText(input.project_id)};
  ctx.active_set.insert(ctx.active_ids.begin(), ctx.active_ids.end());

  // 4-6. Each script on some thread, in ranges taken in turn: masked, its
  // blocks and remote sites found, then its handler rules and its per-script
  // rules run while it is at hand, and its masked text let go, so that a
  // scan holds a few scripts' text at a time rather than the project's.
  // The handler findings of all scripts come first, then the unhandled
  // remotes, then the per-script findings, as if the steps ran one by one.
  const std::size_t n = input.scripts.size();
  std::vector<std::string> declared = input.graph ? declared_remotes(*input.graph) : std::vector<std::string>{};
  std::vector<ScriptView> views(n);
  std::vector<std::vector<RemoteSite>> sites_of(n);
  const auto see = [&](std::size_t i, TextPool& pool) {
    ScriptView& v = views[i];
    v.script = &input.scripts[i];
    v.path = pool.add(v.script->path);
    v.lines = luau::mask_lines(v.script->source);
    v.blocks = luau::hot_blocks(v.lines, &pool);
    v.side = script_side(v.script->class_name, v.script->path);
    sites_of[i] = remotes::script_sites(v.path, v.side, v.lines, declared, &pool);
  };
  // A site's handler is looked for in the first script of the site's path.
  // A path several scripts share (sibling scripts of one name) keeps that
  // first script seen for the whole scan, seen before the others.
  std::vector<std::size_t> first_of(n);
  std::vector<bool> seen_early(n);
  {
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(n);
    TextPool pool;
    for (std::size_t i = 0; i < n; ++i) {
      first_of[i] = first.try_emplace(input.scripts[i].path, i).first->second;
      if (first_of[i] != i && !seen_early[first_of[i]]) {
        seen_early[first_of[i]] = true;
        see(first_of[i], pool);
      }
    }
  }
  // A script of a path of its own and a known SHA-256 is judged from the
  // memo when the memo judged the same class and text under the same context;
  // else it is judged here and what it gave kept for the next scan.
  std::unordered_map<std::string, std::shared_ptr<ScriptMemo::Judged>> remembered;
  std::vector<std::shared_ptr<ScriptMemo::Judged>> from_memo(memo != nullptr ? n : 0);
  std::vector<std::shared_ptr<ScriptMemo::Judged>> judged(memo != nullptr ? n : 0);
  // Blueprint rules read every finding before them: then the memo's are copied.
  const bool apart = memo != nullptr && memo_findings == MemoFindings::Apart &&
                     !(input.blueprint && (ctx.active("ROBLOX_RULES_001") || ctx.active("ROBLOX_INTENT_001")));
  std::string context;
  if (memo != nullptr) {
    context = memo_context(input, ctx.active_ids, declared);
    {
      std::lock_guard hold(memo->mutex);
      if (memo->context == context) remembered = std::move(memo->by_path);
      memo->by_path.clear();
      memo->context.clear();
    }
    for (std::size_t i = 0; i < n; ++i) {
      const ScanScript& s = input.scripts[i];
      if (s.sha256.empty() || first_of[i] != i || seen_early[i]) continue;
      if (const auto it = remembered.find(s.path);
          it != remembered.end() && it->second->sha256 == s.sha256 && it->second->class_name == s.class_name) {
        from_memo[i] = it->second;
        continue;
      }
      judged[i] = std::make_shared<ScriptMemo::Judged>();
      judged[i]->sha256 = s.sha256;
      judged[i]->class_name = s.class_name;
      judged[i]->path = SharedText(s.path);
    }
  }
  const unsigned threads = scan_threads(n);
  // Eight ranges a thread at least; more, down to 64 scripts a range, so
  // that the last range taken is short and no thread waits long for another.
  const std::size_t fine = std::min<std::size_t>(std::size_t{threads} * 32, n / 64);
  const std::size_t range_count = std::min<std::size_t>(n, std::max<std::size_t>(std::size_t{threads} * 8, fine));
  const std::size_t per_range = range_count == 0 ? 0 : (n + range_count - 1) / range_count;
  // Each range's two lists of findings are made in contexts of its own, so that threads share no count.
  const auto part = [&] {
    ScanContext p{ctx.input, ctx.profile, {}, {}, ctx.active_set, SharedText(ctx.now.view()),
                  SharedText(ctx.project_id.view())};
    p.close_full_lists = true;
    return p;
  };
  std::vector<ScanContext> handler_parts, script_parts;
  // Each range's remote sites and per-frame blocks, in script order.
  std::vector<std::vector<RemoteSite>> sites_in(range_count);
  std::vector<std::vector<PerFrameUse>> per_frame_in(range_count);
  handler_parts.reserve(range_count);
  script_parts.reserve(range_count);
  for (std::size_t r = 0; r < range_count; ++r) {
    handler_parts.push_back(part());
    script_parts.push_back(part());
  }
  {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      TextPool pool;
      const TextPool::Use lists_in(pool);
      for (std::size_t r; (r = next.fetch_add(1)) < range_count;) {
        for (std::size_t i = r * per_range; i < std::min(n, (r + 1) * per_range); ++i) {
          if (const ScriptMemo::Judged* m = memo != nullptr ? from_memo[i].get() : nullptr) {
            if (!apart)
              for (const auto& f : m->handler_findings) handler_parts[r].push_again(f);
            for (const auto& [line, snippet] : m->per_frame) per_frame_in[r].push_back(PerFrameUse{m->path, line, snippet});
            if (!apart)
              for (const auto& f : m->script_findings) script_parts[r].push_again(f);
            sites_in[r].insert(sites_in[r].end(), m->sites.begin(), m->sites.end());
            continue;
          }
          ScriptMemo::Judged* keep = memo != nullptr ? judged[i].get() : nullptr;
          if (keep != nullptr) {
            handler_parts[r].record = &keep->handler_findings;
            script_parts[r].record = &keep->script_findings;
            handler_parts[r].record_path = script_parts[r].record_path = keep->path;
          }
          if (!seen_early[i]) see(i, pool);
          ScriptView& v = views[i];
          for (const auto& site : sites_of[i]) remote_handler_rules(handler_parts[r], site, views[first_of[i]]);
          for (const auto& block : v.blocks) {
            if (luau::is_per_frame(block.kind)) {
              per_frame_in[r].push_back(PerFrameUse{v.path, block.start_line, block.snippet});
              if (keep != nullptr) keep->per_frame.emplace_back(block.start_line, block.snippet.detached());
            }
            performance_block_rules(script_parts[r], v, block);
          }
          data_rules(script_parts[r], v);
          client_state_rule(script_parts[r], v);
          hover_rule(script_parts[r], v);
          if (keep != nullptr) {
            handler_parts[r].record = script_parts[r].record = nullptr;
            handler_parts[r].record_path = script_parts[r].record_path = SharedText();
            keep->sites.reserve(sites_of[i].size());
            for (const auto& site : sites_of[i]) {
              RemoteSite& kept = keep->sites.emplace_back(site);
              kept.script = kept_text(site.script, keep->path);
              kept.excerpt = site.excerpt.detached();
            }
            // Kept only when its findings are about it alone, so that no
            // other script's, nor a rule over many, has their fingerprints.
            if (!find_firsts(*keep)) judged[i].reset();
          }
          if (!seen_early[i]) v = ScriptView{};
          sites_in[r].insert(sites_in[r].end(), std::make_move_iterator(sites_of[i].begin()),
                             std::make_move_iterator(sites_of[i].end()));
          std::vector<RemoteSite>().swap(sites_of[i]);
        }
        // Let go here, where the tables were made, not on the thread that joins the lists.
        handler_parts[r].kept = KeptTexts();
        script_parts[r].kept = KeptTexts();
      }
    };
    runtime::share_work(helpers_for(threads, range_count), work);
  }
  ScanOutput out;
  out.now = ctx.now;
  if (memo != nullptr) {
    // The memo keeps the scripts of this scan, no others: those judged from
    // it stay where they are, those judged here take their path's place.
    std::unordered_set<const ScriptMemo::Judged*> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (from_memo[i] != nullptr) {
        if (apart) out.kept.push_back(from_memo[i]);
        kept.insert(from_memo[i].get());
      } else if (judged[i]) {
        kept.insert(judged[i].get());
        remembered.insert_or_assign(input.scripts[i].path, std::move(judged[i]));
      }
    }
    if (remembered.size() != kept.size())
      std::erase_if(remembered, [&](const auto& e) { return !kept.contains(e.second.get()); });
    std::lock_guard hold(memo->mutex);
    memo->context = std::move(context);
    memo->by_path = std::move(remembered);
  }
  const auto take_lists = [&](std::vector<ScanContext>& parts) {
    for (auto& p : parts) {
      p.close_list();
      for (auto& list : p.earlier) ctx.earlier.push_back(std::move(list));
    }
  };
  // The remote analysis is joined on another thread, when one is free, while
  // the per-frame count is made in a context of its own; its finding goes
  // after the others.
  ScanContext per_frame_part = part();
  std::atomic<int> next_step{0};
  runtime::share_work(1, [&] {
    for (int step; (step = next_step.fetch_add(1)) < 2;) {
      if (step == 1) {
        out.remotes = remotes::join_sites(std::move(sites_in), std::move(declared));
        continue;
      }
      std::vector<PerFrameUse> per_frame;
      std::size_t uses_count = 0;
      for (const auto& uses : per_frame_in) uses_count += uses.size();
      per_frame.reserve(uses_count);
      for (auto& uses : per_frame_in)
        per_frame.insert(per_frame.end(), std::make_move_iterator(uses.begin()), std::make_move_iterator(uses.end()));
      // 7.
      per_frame_count_rule(per_frame_part, per_frame);
    }
  });
  take_lists(handler_parts);
  unhandled_remote_rule(ctx, out.remotes);
  ctx.close_list();
  take_lists(script_parts);
  per_frame_part.join_lists();
  ctx.findings = std::move(per_frame_part.findings);

  // 8. Graph rules.
  std::uint64_t known = 0;
  std::uint64_t analysed = input.scripts.size();
  if (input.graph) {
    const auto coverage = bridge::graph_coverage(*input.graph);
    architecture_rules(ctx, *input.graph, coverage);
    context_rules(ctx, *input.graph, coverage);
    known = coverage.scripts_known;
    analysed = coverage.scripts_analyzed;
  }
  // 9-11.
  if (input.gui) gui_rules(ctx, *input.gui);
  asset_rules(ctx, input.assets);
  if (input.blueprint) {
    // These rules read every finding so far.
    ctx.join_lists();
    blueprint_rules(ctx, *input.blueprint);
  }

  // 12-14.
  ctx.close_list();
  out.findings = sorted_findings(std::move(ctx.earlier));
  std::vector<std::span<const DoctorFinding>> counted{out.findings};
  for (const auto& m : out.kept) {
    counted.emplace_back(m->handler_findings);
    counted.emplace_back(m->script_findings);
  }
  out.health = summarize(input.project_id, input.mode, counted, known, analysed,
                         coverage_notes(input, applicable.size(), known, analysed));
  out.health.scripts_from_sync = static_cast<std::uint64_t>(std::ranges::count(input.scripts, true, &ScanScript::from_sync));
  return out;
}

}  // namespace

ScanOutput run(const DoctorScanInput& input) { return run_with(input, nullptr, MemoFindings::Copied); }

ScanOutput run(const DoctorScanInput& input, ScriptMemo& memo, MemoFindings findings) {
  return run_with(input, &memo, findings);
}

}  // namespace scan

}  // namespace zelvador::doctor
