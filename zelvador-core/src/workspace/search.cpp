// Text search over the listed files: path hits and line hits, bounded by
// the hit limit and the content size limit.
#include <climits>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "text.hpp"
#include "util.hpp"
#include "workspace/lower.hpp"
#include "workspace/state.hpp"

namespace zelvador {

namespace {

// Calls `line(number, text)` for each line; CR before LF is not part of it.
// Stops when `line` returns false.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  std::uint64_t number = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    if (nl != std::string_view::npos && l.ends_with('\r')) l.remove_suffix(1);
    if (!line(++number, l)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

bool ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

SearchHit line_hit(const std::string& path, std::uint64_t n, std::string_view line) {
  return SearchHit{path, n, util::truncate_chars(trim_white_space(line), kPreviewChars)};
}

// Finds the lower-case needle in text whose ASCII letters are folded as
// they are compared (Horspool's skips, also folded), so that ASCII text is
// searched where it lies, without a lower-cased copy.
class FoldedFinder {
 public:
  explicit FoldedFinder(std::string_view needle) : needle_(needle) {
    skip_.fill(needle.size());
    for (std::size_t i = 0; i + 1 < needle.size(); ++i) {
      const auto c = static_cast<unsigned char>(needle[i]);
      skip_[c] = needle.size() - 1 - i;
      if (c >= 'a' && c <= 'z') skip_[c - 32] = needle.size() - 1 - i;
    }
  }

  std::size_t find(std::string_view text, std::size_t from) const {
    const std::size_t m = needle_.size();
    for (std::size_t i = from; i + m <= text.size(); i += skip_[static_cast<unsigned char>(text[i + m - 1])]) {
      std::size_t j = m;
      while (j > 0 && fold(text[i + j - 1]) == needle_[j - 1]) --j;
      if (j == 0) return i;
    }
    return std::string_view::npos;
  }

 private:
  static char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
  std::string_view needle_;
  std::array<std::size_t, 256> skip_{};
};

// Adds the line hits of one file while fewer than `limit` hits are held.
// ASCII text is searched whole with its letters folded, which keeps byte
// offsets and so finds the same lines as the line-by-line test, only faster.
void search_text(const std::string& path, std::string_view text, const std::string& needle,
                 const FoldedFinder& finder, std::size_t limit, std::vector<SearchHit>& hits) {
  if (hits.size() >= limit) return;
  if (ascii(text) && needle.find_first_of("\r\n") == std::string::npos) {
    std::uint64_t number = 1;
    std::size_t counted = 0;  // newlines are counted up to here
    for (std::size_t at = finder.find(text, 0); at != std::string::npos && hits.size() < limit;) {
      const auto before = text.rfind('\n', at);
      const std::size_t start = before == std::string::npos ? 0 : before + 1;
      number += static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                      text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
      counted = start;
      const auto nl = text.find('\n', at);
      std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      hits.push_back(line_hit(path, number, line));
      if (nl == std::string_view::npos) break;
      at = finder.find(text, nl + 1);
    }
    return;
  }
  for_each_line(text, [&](std::uint64_t n, std::string_view l) {
    if (hits.size() >= limit) return false;
    if (workspace::to_lower(l).find(needle) != std::string::npos) hits.push_back(line_hit(path, n, l));
    return true;
  });
}

// The hits of one file: its path hit first, then up to `limit` line hits of
// its text, when it could be read.
std::vector<SearchHit> file_hits(const std::string& path, const Result<std::string>& text, const std::string& needle,
                                 const FoldedFinder& finder, std::size_t limit) {
  std::vector<SearchHit> hits;
  if (workspace::to_lower(path).find(needle) != std::string::npos) hits.push_back(SearchHit{path, std::nullopt, path});
  if (text) {
    std::vector<SearchHit> lines;
    search_text(path, *text, needle, finder, limit, lines);
    hits.insert(hits.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
  return hits;
}

// One file's result, handed from the thread that searched it to the merge.
struct FileResult {
  std::vector<SearchHit> hits;
  std::atomic<bool> done{false};
};

// Below this many files the threads cost more than they save.
constexpr std::size_t kParallelFrom = 64;
constexpr unsigned kMaxSearchThreads = 8;

}  // namespace

Result<std::vector<SearchHit>> Workspace::search(std::string_view query, std::size_t limit, bool* cut,
                                                 std::vector<std::string>* not_utf8) const {
  const std::string needle = workspace::to_lower(trim_white_space(query));
  if (needle.empty()) return std::vector<SearchHit>{};
  // Sizes are not read: opening the file tells its size anyway.
  workspace::Walked walked = walk(false);
  if (cut != nullptr) *cut = walked.cut;
  if (not_utf8 != nullptr) *not_utf8 = std::move(walked.not_utf8);
  const std::vector<workspace::WalkedFile>& files = walked.files;
  const FoldedFinder finder(needle);
  // A file whose path text names it as it is on disk is opened by that text
  // beneath the root the walk checked; any other goes through the guard.
  const auto one = [&](const workspace::WalkedFile& f) {
    const std::string& path = f.file.path;
    const bool direct = f.plain && state_->root.native().size() + 1 + path.size() < PATH_MAX;
    return file_hits(path,
                     direct ? workspace::read_text_beneath(state_->root_fd, path, kSearchSizeLimit)
                            : read_text_up_to(path, kSearchSizeLimit),
                     needle, finder, limit);
  };

  // Files are searched in parallel but merged in listing order: a file's path
  // hit does not look at the limit, its line hits stop at it, and once the
  // limit is met no further file is started.
  std::vector<SearchHit> hits;
  const auto merge = [&](std::vector<SearchHit>& found) {
    for (auto& h : found) {
      if (h.line && hits.size() >= limit) break;
      hits.push_back(std::move(h));
    }
    return hits.size() >= limit;
  };

  const unsigned threads =
      files.size() < kParallelFrom ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxSearchThreads);
  if (threads == 1) {
    for (const auto& file : files) {
      auto found = one(file);
      if (merge(found)) break;
    }
  } else {
    std::vector<FileResult> results(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> enough{false};
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        while (!enough.load(std::memory_order_relaxed)) {
          const std::size_t i = next.fetch_add(1);
          if (i >= files.size()) break;
          results[i].hits = one(files[i]);
          results[i].done.store(true, std::memory_order_release);
          results[i].done.notify_one();
        }
      });
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      results[i].done.wait(false, std::memory_order_acquire);
      if (merge(results[i].hits)) {
        enough = true;
        break;
      }
    }
    // A worker that claimed a file past the limit finishes it before the join.
    enough = true;
  }
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace zelvador
