// Line diffs for the review: a linear-space Myers edit script (forward and
// backward searches meeting in a middle snake, no time limit), runs of
// deletions and insertions merged into replacements, then hunks with three
// lines of context.
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "changeset/changeset.hpp"

namespace zelvador::changeset {

namespace {

// It also decides when two changes share a hunk: an equal run of up to 6 lines between them stays
// whole, and one of 7 or more splits the hunk.
constexpr std::size_t kContext = 3;

// Lines keep their break: "\n", "\r\n" or a lone "\r"; a last piece without
// a break is a line too.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    } else if (text[i] == '\r') {
      const std::size_t end = (i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1;
      lines.push_back(text.substr(start, end - start));
      start = end;
      // Stops on the last character of the break, so the loop's ++i lands on the next line;
      // otherwise the "\n" of "\r\n" would count as a line of its own.
      i = end - 1;
    }
  }
  // Text that ends in a break has start == size here, so "a\n" is one line and "" is none.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

enum class OpTag { Equal, Delete, Insert, Replace };

// Half-open line ranges, 0-based. A Delete has new_len 0 and an Insert has old_len 0; the index on
// the empty side only marks the position.
struct Op {
  OpTag tag;
  std::size_t old_index, old_len, new_index, new_len;
  std::size_t old_end() const { return old_index + old_len; }
  std::size_t new_end() const { return new_index + new_len; }
};

// Collects the raw script and merges it: consecutive equals join, and the
// deletions and insertions between two equal runs become one replacement.
class Recorder {
 public:
  // Only the length grows when a run continues, so calls must arrive in file order, each starting
  // where the last one ended.
  void equal(std::size_t o, std::size_t n, std::size_t len) {
    flush_changes();
    if (eq_) {
      eq_->old_len += len;
      eq_->new_len += len;
    } else {
      eq_ = Op{OpTag::Equal, o, len, n, len};
    }
  }
  void remove(std::size_t o, std::size_t len, std::size_t n) {
    flush_equal();
    if (del_) {
      del_->old_len += len;
    } else {
      del_ = Op{OpTag::Delete, o, len, n, 0};
    }
  }
  void insert(std::size_t o, std::size_t n, std::size_t len) {
    flush_equal();
    if (ins_) {
      ins_->new_len += len;
    } else {
      ins_ = Op{OpTag::Insert, o, 0, n, len};
    }
  }
  std::vector<Op> finish() {
    flush_equal();
    flush_changes();
    return std::move(ops_);
  }

 private:
  void flush_equal() {
    if (eq_) ops_.push_back(*eq_);
    eq_.reset();
  }
  void flush_changes() {
    if (del_ && ins_) {
      // Each side takes its start from its own op, since either may come first. For one line
      // changed to another the search reports insert(0, 0, 1), then remove(0, 1, 1), and this
      // gives old 0 length 1, new 0 length 1.
      ops_.push_back(Op{OpTag::Replace, del_->old_index, del_->old_len, ins_->new_index, ins_->new_len});
    } else if (del_) {
      ops_.push_back(*del_);
    } else if (ins_) {
      ops_.push_back(*ins_);
    }
    del_.reset();
    ins_.reset();
  }
  // eq_ is never set together with del_ or ins_, because each kind flushes the other before it is
  // stored.
  std::optional<Op> eq_, del_, ins_;
  std::vector<Op> ops_;
};

// A V array indexed by diagonal k in [-max, max].
class Diagonals {
 public:
  explicit Diagonals(std::size_t max) : offset_(static_cast<std::ptrdiff_t>(max)), v_(2 * max + 2, 0) {}
  std::size_t& operator[](std::ptrdiff_t k) { return v_[static_cast<std::size_t>(k + offset_)]; }

 private:
  std::ptrdiff_t offset_;
  std::vector<std::size_t> v_;
};

// Compares two id sequences and reports the script to the Recorder from left to right. The inputs
// are held by reference and must outlive it. Both V arrays are sized once for the whole input,
// which is enough for every smaller range.
class Myers {
 public:
  Myers(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, Recorder& out)
      : a_(a), b_(b), out_(out), vf_(max_d(a.size(), b.size())), vb_(max_d(a.size(), b.size())) {}

  void run() { conquer(0, a_.size(), 0, b_.size()); }

 private:
  // Each search covers about half of at most n + m edits, rounded up, with one round to spare: n =
  // 3 and m = 4 give 5.
  static std::size_t max_d(std::size_t n, std::size_t m) { return (n + m + 1) / 2 + 1; }

  std::size_t prefix(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) const {
    std::size_t k = 0;
    while (a0 + k < a1 && b0 + k < b1 && a_[a0 + k] == b_[b0 + k]) ++k;
    return k;
  }
  std::size_t suffix(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) const {
    std::size_t k = 0;
    while (a1 - k > a0 && b1 - k > b0 && a_[a1 - k - 1] == b_[b1 - k - 1]) ++k;
    return k;
  }

  // Trims the common ends, reports what is left directly when one side is empty, and otherwise
  // splits at the middle snake and handles both halves the same way.
  void conquer(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    // An explicit stack keeps deep splits of large files off the call stack.
    struct Frame {
      std::size_t a0, a1, b0, b1;
      bool tail;  // emit a pending common suffix
      std::size_t sa, sb, slen;
    };
    std::vector<Frame> stack{{a0, a1, b0, b1, false, 0, 0, 0}};
    while (!stack.empty()) {
      Frame f = stack.back();
      stack.pop_back();
      if (f.tail) {
        out_.equal(f.sa, f.sb, f.slen);
        continue;
      }
      const std::size_t p = prefix(f.a0, f.a1, f.b0, f.b1);
      if (p > 0) out_.equal(f.a0, f.b0, p);
      f.a0 += p;
      f.b0 += p;
      const std::size_t s = suffix(f.a0, f.a1, f.b0, f.b1);
      f.a1 -= s;
      f.b1 -= s;
      // Pushed before the two halves, so it is popped after them and the suffix is reported in its
      // place in the file.
      if (s > 0) stack.push_back({0, 0, 0, 0, true, f.a1, f.b1, s});
      if (f.a0 == f.a1 && f.b0 == f.b1) continue;
      if (f.b0 == f.b1) {
        out_.remove(f.a0, f.a1 - f.a0, f.b0);
        continue;
      }
      if (f.a0 == f.a1) {
        out_.insert(f.a0, f.b0, f.b1 - f.b0);
        continue;
      }
      // Both ranges are non-empty here and differ in their first and last lines, because the
      // common ends were trimmed above.
      const auto [x, y] = middle_snake(f.a0, f.a1, f.b0, f.b1);
      // The right half goes on the stack first so that the left one is popped first; the Recorder
      // depends on that order.
      stack.push_back({x, f.a1, y, f.b1, false, 0, 0, 0});
      stack.push_back({f.a0, x, f.b0, y, false, 0, 0, 0});
    }
  }

  // Returns a point that cuts both ranges in two. Forward x counts old lines used from the start
  // and backward x those used from the end, so the searches have met on a diagonal when the two
  // add up to at least n.
  std::pair<std::size_t, std::size_t> middle_snake(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    const std::size_t n = a1 - a0, m = b1 - b0;
    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(m);
    const bool odd = (delta & 1) != 0;
    // The arrays keep values from earlier calls. Seeding slot 1 is enough, since round 0 reads
    // only that slot and round d reads what round d - 1 wrote.
    vf_[1] = 0;
    vb_[1] = 0;
    const auto dmax = static_cast<std::ptrdiff_t>(max_d(n, m));
    for (std::ptrdiff_t d = 0; d < dmax; ++d) {
      for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
        // Coming from k + 1 keeps x, which inserts a new line; coming from k - 1 adds one to x,
        // which deletes an old line. The neighbour that got further wins.
        std::size_t x = (k == -d || (k != d && vf_[k - 1] < vf_[k + 1])) ? vf_[k + 1] : vf_[k - 1] + 1;
        const auto y = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) - k);
        const std::size_t x0 = x, y0 = y;
        if (x < n && y < m) x += prefix(a0 + x, a1, b0 + y, b1);
        vf_[k] = x;
        // With an odd delta the paths can first meet in the forward pass. The backward values
        // compared are those of round d - 1, hence the tighter bound. The cut is the start of the
        // snake.
        if (odd && std::abs(k - delta) <= d - 1 && vf_[k] + vb_[-(k - delta)] >= n) return {a0 + x0, b0 + y0};
      }
      for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
        std::size_t x = (k == -d || (k != d && vb_[k - 1] < vb_[k + 1])) ? vb_[k + 1] : vb_[k - 1] + 1;
        auto y = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) - k);
        // On outer diagonals y can pass m, and m - y would then wrap around as an unsigned value.
        if (x < n && y < m) {
          const std::size_t adv = suffix(a0, a0 + n - x, b0, b0 + m - y);
          x += adv;
          y += adv;
        }
        vb_[k] = x;
        // With an even delta they meet in the backward pass, after this round's forward values are
        // stored. The point is turned from a distance to the end into an index: for one differing
        // line on each side it is (0, 1).
        if (!odd && std::abs(k - delta) <= d && vb_[k] + vf_[-(k - delta)] >= n) return {a0 + n - x, b0 + m - y};
      }
    }
    // Not reached without a time limit: the searches always meet.
    return {a1, b0};
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  Recorder& out_;
  Diagonals vf_, vb_;
};

std::vector<Op> edit_script(const std::vector<std::string_view>& old_lines, const std::vector<std::string_view>& new_lines) {
  // Lines compared by number: equal lines get the same id.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(old_lines.size() + new_lines.size());
  auto intern = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    // A known line keeps its first id, so "x", "y", "x" become 0, 1, 0. Both texts must go through
    // the same map for their ids to be comparable.
    for (auto l : lines) out.push_back(ids.emplace(l, static_cast<std::uint32_t>(ids.size())).first->second);
    return out;
  };
  const auto a = intern(old_lines);
  const auto b = intern(new_lines);
  Recorder rec;
  Myers(a, b, rec).run();
  return rec.finish();
}

// Cuts the script into hunks. The outer equal runs are shortened first: a leading run of 10 lines
// keeps only its last 3, starting at index 7.
std::vector<std::vector<Op>> group_ops(std::vector<Op> ops) {
  std::vector<std::vector<Op>> groups;
  if (ops.empty()) return groups;
  if (ops.front().tag == OpTag::Equal) {
    Op& first = ops.front();
    const std::size_t cut = first.old_len > kContext ? first.old_len - kContext : 0;
    first.old_index += cut;
    first.new_index += cut;
    first.old_len -= cut;
    first.new_len -= cut;
  }
  if (ops.back().tag == OpTag::Equal) {
    Op& last = ops.back();
    last.old_len = last.new_len = std::min(last.old_len, kContext);
  }
  std::vector<Op> pending;
  for (const Op& op : ops) {
    if (op.tag == OpTag::Equal && op.old_len > 2 * kContext) {
      // A long equal run closes one group and opens the next. A run of 10 lines at old index 20
      // gives 20 to 22 to the first and 27 to 29 to the second.
      pending.push_back(Op{OpTag::Equal, op.old_index, kContext, op.new_index, kContext});
      groups.push_back(std::move(pending));
      const std::size_t skip = op.old_len - kContext;
      pending = {Op{OpTag::Equal, op.old_index + skip, kContext, op.new_index + skip, kContext}};
      continue;
    }
    pending.push_back(op);
  }
  // Identical texts leave a single Equal here and so yield no hunk.
  if (!(pending.empty() || (pending.size() == 1 && pending.front().tag == OpTag::Equal))) {
    groups.push_back(std::move(pending));
  }
  return groups;
}

std::string line_text(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

// Needs a non-empty group, and adds to the counts so that they build up over all hunks of a file.
DiffHunk render_hunk(const std::vector<Op>& group, const std::vector<std::string_view>& old_lines,
                     const std::vector<std::string_view>& new_lines, FileDiff& counts) {
  const Op& first = group.front();
  const Op& last = group.back();
  const std::size_t old_count = last.old_end() > first.old_index ? last.old_end() - first.old_index : 0;
  const std::size_t new_count = last.new_end() > first.new_index ? last.new_end() - first.new_index : 0;
  DiffHunk hunk;
  hunk.header = fmt::format("@@ -{},{} +{},{} @@", first.old_index + 1, old_count, first.new_index + 1, new_count);
  auto removed = [&](const Op& op) {
    for (std::size_t i = 0; i < op.old_len; ++i) {
      const std::size_t o = op.old_index + i;
      hunk.lines.push_back({DiffLineKind::Remove, o + 1, std::nullopt, line_text(old_lines[o])});
    }
    counts.deletions += op.old_len;
  };
  auto added = [&](const Op& op) {
    for (std::size_t i = 0; i < op.new_len; ++i) {
      const std::size_t n = op.new_index + i;
      hunk.lines.push_back({DiffLineKind::Add, std::nullopt, n + 1, line_text(new_lines[n])});
    }
    counts.additions += op.new_len;
  };
  for (const Op& op : group) {
    switch (op.tag) {
      case OpTag::Equal:
        for (std::size_t i = 0; i < op.old_len; ++i) {
          hunk.lines.push_back(
              {DiffLineKind::Context, op.old_index + i + 1, op.new_index + i + 1, line_text(old_lines[op.old_index + i])});
        }
        break;
      case OpTag::Delete: removed(op); break;
      case OpTag::Insert: added(op); break;
      case OpTag::Replace:
        removed(op);
        added(op);
        break;
    }
  }
  return hunk;
}

}  // namespace

// Fills in only the hunks and counts. The line texts are copied, so the result does not depend on
// the inputs staying alive.
FileDiff diff_texts(std::string_view old_text, std::string_view new_text) {
  const auto old_lines = split_lines(old_text);
  const auto new_lines = split_lines(new_text);
  FileDiff out;
  for (const auto& group : group_ops(edit_script(old_lines, new_lines))) {
    out.hunks.push_back(render_hunk(group, old_lines, new_lines, out));
  }
  return out;
}

FileDiff diff_file_change(const FileChange& change) {
  static const std::string empty;
  const std::string& old_text = change.old_content ? *change.old_content : empty;
  // A Delete is compared with empty text even if new content is set, so every old line shows as
  // removed.
  const std::string& new_text =
      change.kind == FileChangeKind::Delete ? empty : (change.new_content ? *change.new_content : empty);
  FileDiff out = diff_texts(old_text, new_text);
  out.path = change.path;
  out.kind = change.kind;
  out.reason = change.reason;
  return out;
}

// Reuses the file diff by presenting the script as a modified file, with its name, class and
// optional reason joined into the label shown as the reason.
FileDiff diff_studio_change(const StudioScriptChange& change) {
  std::string label = fmt::format("{} \u00b7 {} in Roblox Studio", change.name, change.class_name);
  if (change.reason) label += fmt::format(" \u2014 {}", *change.reason);
  return diff_file_change(FileChange{.kind = FileChangeKind::Modify,
                                     .path = change.path,
                                     .old_content = change.original_source,
                                     .old_hash = change.original_sha256,
                                     .new_content = change.proposed_source,
                                     .reason = std::move(label)});
}

}  // namespace zelvador::changeset
