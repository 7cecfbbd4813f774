#include "resources/registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "util.hpp"

namespace zelvador::resources {

namespace fs = std::filesystem;

namespace {

// Where one job entry's text lies in the file, so that each entry is read
// on its own and a bad one costs only itself.
struct EntrySpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool read_span(codec::TextReader& r, EntrySpan& v) {
  r.peek_ws();
  v.begin = r.offset();
  if (!r.skip_value()) return false;
  v.end = r.offset();
  return true;
}
bool read_span_tree(const nlohmann::json&, EntrySpan&, std::string& e) {
  e = "a job entry is read from stored text only";
  return false;
}
void write_span(codec::Writer& w, const EntrySpan&) { w.null(); }
void span_value(const EntrySpan&, nlohmann::ordered_json& out) { out = nullptr; }

constexpr codec::CustomCodec<EntrySpan> codec_custom(codec::Of<EntrySpan>) {
  return {read_span, read_span_tree, write_span, span_value};
}

struct LooseRegistry {
  std::vector<EntrySpan> jobs;
  std::vector<std::string> overrides;
};
constexpr auto codec_record(codec::Of<LooseRegistry>) {
  using namespace codec;
  return record<LooseRegistry>("PersistedJobs", defaulted<&LooseRegistry::jobs>("jobs"),
                               defaulted<&LooseRegistry::overrides>("overrides"));
}

// The file is rewritten on every change while the manager's lock is held, so
// it is replaced whole through a temporary file and a rename, without waiting
// for the disk: readers and a crash of the program never see half a file.
bool replace_whole(const fs::path& path, std::string_view text) {
  const fs::path tmp = fs::path(path) += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, util::kPrivateFileMode);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) written = false;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (written && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace

LoadedRegistry read_registry(const fs::path& path) {
  LoadedRegistry out;
  auto text = util::read_file(path);
  if (!text) return out;
  auto loose = codec::read_json<LooseRegistry>(*text);
  if (!loose) {
    out.unreadable = true;
    return out;
  }
  out.content.overrides = std::move(loose->overrides);
  const std::string_view all(*text);
  for (const auto& span : loose->jobs) {
    auto job = codec::read_json<ResourceJob>(all.substr(span.begin, span.end - span.begin));
    if (job)
      out.content.jobs.push_back(std::move(*job));
    else
      out.unreadable = true;
  }
  return out;
}

std::string RegistryText::encode(std::span<const ResourceJob> jobs, std::span<const std::string> overrides) {
  std::unordered_map<std::string, std::pair<ResourceJob, std::string>> kept;
  kept.reserve(jobs.size());
  std::string out;
  out.reserve(last_size_ + 1024);
  out += R"({"jobs":[)";
  for (const auto& job : jobs) {
    auto it = kept_.find(job.id);
    if (it == kept_.end() || it->second.first != job) {
      it = kept_.insert_or_assign(job.id, std::pair(job, codec::write_json(job))).first;
    }
    if (out.back() != '[') out += ',';
    out += it->second.second;
    kept.insert(kept_.extract(it));
  }
  out += R"(],"overrides":)";
  out += codec::write_json(std::vector<std::string>(overrides.begin(), overrides.end()));
  out += '}';
  kept_ = std::move(kept);
  last_size_ = out.size();
  return out;
}

void write_registry(const fs::path& path, std::string_view text, bool& unreadable) {
  if (unreadable) {
    std::error_code ec;
    fs::rename(path, fs::path(path) += ".unreadable", ec);
    // Gone already is as good as moved aside; anything else waits for the next save.
    if (ec && fs::exists(path)) return;
    unreadable = false;
  }
  (void)replace_whole(path, text);
}

void trim_registry(std::vector<ResourceJob>& jobs) {
  if (jobs.size() <= kRegistryBound) return;
  std::size_t excess = jobs.size() - kRegistryBound;
  std::vector<ResourceJob> kept;
  kept.reserve(jobs.size());
  for (auto& job : jobs) {
    if (excess > 0 && !is_open(job.status)) {
      --excess;
      continue;
    }
    kept.push_back(std::move(job));
  }
  jobs = std::move(kept);
}

void append_override(std::vector<std::string>& log, std::string entry) {
  log.push_back(std::move(entry));
  if (log.size() > kOverrideLogBound) log.resize(kOverrideLogBound);
}

}  // namespace zelvador::resources
