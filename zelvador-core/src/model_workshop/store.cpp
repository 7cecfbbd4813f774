// The model job store: the table in memory, job-state.json per job folder,
// pruning, the listings and the build slot.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "model_workshop/model_workshop.hpp"
#include "process/process.hpp"
#include "util.hpp"

namespace zelvador::model_workshop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInterruptedAtClose = "The build was interrupted when Quorvane closed.";

// The time of an RFC 3339 text ("T", "t" or a space between date and time).
std::optional<std::chrono::system_clock::time_point> read_time(std::string_view text) {
  if (text.size() < 20) return std::nullopt;
  std::string t(text);
  if (t[10] == 't' || t[10] == ' ') t[10] = 'T';
  std::tm tm{};
  const char* rest = ::strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!rest) return std::nullopt;
  double fraction = 0;
  if (*rest == '.') {
    char* end = nullptr;
    fraction = std::strtod(rest, &end);
    if (end == rest + 1) return std::nullopt;
    rest = end;
  }
  long offset = 0;
  if (*rest == 'Z' || *rest == 'z') {
    ++rest;
  } else if ((*rest == '+' || *rest == '-') && std::strlen(rest) == 6 && rest[3] == ':') {
    const int sign = *rest == '-' ? -1 : 1;
    offset = sign * (std::atol(std::string(rest + 1, 2).c_str()) * 3600 + std::atol(rest + 4) * 60);
    rest += 6;
  } else {
    return std::nullopt;
  }
  if (*rest) return std::nullopt;
  const std::time_t secs = ::timegm(&tm) - offset;
  return std::chrono::system_clock::from_time_t(secs) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(fraction));
}

// Deeper than any folder a job keeps (the shaders are four levels): a tree
// an older version left deeper is counted down to here.
constexpr int kDeepestCounted = 16;

// The blocks of the entry `name` of the open folder `dir` and of everything
// below it, in bytes, never through a link.
std::uintmax_t bytes_of(int dir, const char* name, int depth) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  std::uintmax_t bytes = static_cast<std::uintmax_t>(st.st_blocks) * 512;
  if (!S_ISDIR(st.st_mode) || depth >= kDeepestCounted) return bytes;
  const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return bytes;
  DIR* listing = ::fdopendir(sub);
  if (listing == nullptr) {
    ::close(sub);
    return bytes;
  }
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view entry = e->d_name;
    if (entry != "." && entry != "..") bytes += bytes_of(sub, e->d_name, depth + 1);
  }
  ::closedir(listing);
  return bytes;
}

// A project's folder on the disk: what it takes, and what each entry takes.
struct FolderUse {
  std::uintmax_t total = 0;
  std::map<std::string, std::uintmax_t> entries;
};

FolderUse folder_use(const fs::path& folder) {
  FolderUse use;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return use;
  struct stat st {};
  if (::fstat(dir, &st) == 0) use.total = static_cast<std::uintmax_t>(st.st_blocks) * 512;
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return use;
  }
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    const std::uintmax_t bytes = bytes_of(dir, e->d_name, 1);
    use.entries[std::string(entry)] = bytes;
    use.total += bytes;
  }
  ::closedir(listing);
  return use;
}

// At least as many bytes as the pretty text of `v` at `depth` takes, or
// more than `budget` once that is passed: a string's byte may become an
// escape of six, or a replacement character of three.
std::uintmax_t pretty_bound(const nlohmann::ordered_json& v, std::uintmax_t depth, std::uintmax_t budget) {
  const auto text_bound = [](std::string_view text) {
    std::uintmax_t n = 2;
    for (const unsigned char c : text) n += c < 0x20 ? 6 : c == '"' || c == '\\' ? 2 : c >= 0x80 ? 3 : 1;
    return n;
  };
  if (v.is_string()) return text_bound(v.get_ref<const std::string&>());
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>()).size();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>()).size();
  if (!v.is_structured()) return 25;  // the longest number in its shortest digits, or a word
  std::uintmax_t n = 2 + 1 + 2 * depth;  // brackets, the closing one on a line of its own
  for (auto it = v.begin(); it != v.end() && n <= budget; ++it) {
    n += 2 + 2 * (depth + 1);  // a line of its own and a comma
    if (v.is_object()) n += text_bound(it.key()) + 2;
    n += pretty_bound(*it, depth + 1, budget - std::min(budget, n));
  }
  return n;
}

}  // namespace

std::string status_title(ModelJobStatus status) {
  std::string text(codec::enum_text(status));
  for (auto& c : text)
    if (c == '_') c = ' ';
  if (!text.empty()) text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string job_state_text(const ModelJob& job) { return codec::write_json_pretty(job); }

bool job_state_fits(const ModelJob& job) {
  return pretty_bound(codec::to_value(job), 0, kJobStateBytes) <= kJobStateBytes;
}

std::optional<ModelJob> read_job_state(std::string_view text) {
  auto job = codec::read_json<ModelJob>(text);
  if (!job) return std::nullopt;
  return std::move(*job);
}

std::shared_ptr<ModelJobStore> ModelJobStore::load(fs::path root) {
  std::shared_ptr<ModelJobStore> store(new ModelJobStore(root));
  std::error_code ec;
  fs::directory_iterator projects(root, ec);
  if (ec) return store;
  for (const auto& project : projects) {
    std::error_code inner;
    fs::directory_iterator jobs(project.path(), inner);
    if (inner) continue;
    for (const auto& entry : jobs) {
      // The folder was a script's for a while: a FIFO there must not hold up the start.
      auto text = process::read_left_file(entry.path(), "job-state.json", kJobStateBytes);
      if (!text) continue;
      auto job = read_job_state(*text);
      if (!job) continue;
      job->folder = entry.path();
      if (job->status == ModelJobStatus::building) {
        job->status = ModelJobStatus::failed;
        job->error = std::string(kInterruptedAtClose);
      }
      if (!store->jobs_.contains(job->id)) store->order_.push_back(job->id);
      store->jobs_[job->id] = std::move(*job);
    }
  }
  return store;
}

std::optional<ModelJob> ModelJobStore::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

void ModelJobStore::save(const ModelJob& job) {
  // Through a temporary file: a crash mid-write must not leave a state file
  // that loading passes over, losing a proposal.
  // A folder that is gone (pruned, removed by hand) is not made again.
  if (std::error_code ec; fs::is_directory(job.folder, ec))
    (void)util::write_file_atomic(job.file("job-state.json"), job_state_text(job));
  std::lock_guard lock(mutex_);
  if (!jobs_.contains(job.id)) order_.push_back(job.id);
  jobs_[job.id] = job;
}

void ModelJobStore::prune(int days) {
  const auto cutoff = util::now() - std::chrono::hours(24) * days;
  std::vector<ModelJob> old;
  {
    std::lock_guard lock(mutex_);
    for (const auto& id : order_) {
      const ModelJob& job = jobs_.at(id);
      const auto s = job.status;
      if (s == ModelJobStatus::building || s == ModelJobStatus::presented || s == ModelJobStatus::accepted) continue;
      const auto created = read_time(job.created_at);
      if (created && *created < cutoff) old.push_back(job);
    }
  }
  for (const auto& job : old) remove_job(job);
  // Each window opened keeps shaders of its own, and windows are not opened
  // twice: a copy its builds have not renewed for as long is nobody's.
  std::error_code ec;
  for (fs::directory_iterator project(root_, ec), end; !ec && project != end; project.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator it(project->path(), inner); !inner && it != end; it.increment(inner)) {
      struct stat st {};
      if (!it->path().filename().string().starts_with(".shaders-") || ::lstat(it->path().c_str(), &st) != 0 ||
          !S_ISDIR(st.st_mode))
        continue;
      if (std::chrono::system_clock::from_time_t(st.st_mtime) < cutoff) process::remove_tree(it->path());
    }
  }
}

std::uintmax_t ModelJobStore::project_bytes(const std::string& project_id) const {
  return folder_use(root_ / project_id).total;
}

std::uintmax_t ModelJobStore::make_room(const std::string& project_id, std::uintmax_t cap, std::string_view spare) {
  const fs::path folder = root_ / project_id;
  FolderUse use = folder_use(folder);
  if (use.total <= cap) return use.total;
  // What lies in this folder frees room here, whatever project its record names.
  const auto lying_here = [&](ModelJobStatus status) {
    return sorted_matching(
        [&](const ModelJob& j) { return j.status == status && j.folder.parent_path() == folder && j.id != spare; });
  };
  // A failed job keeps nothing anyone looks at again; a declined one, what the user said no to.
  std::vector<ModelJob> doomed = lying_here(ModelJobStatus::failed);
  std::ranges::move(lying_here(ModelJobStatus::declined), std::back_inserter(doomed));
  for (const auto& job : doomed) {
    if (use.total <= cap) break;
    remove_job(job);
    const auto it = use.entries.find(job.folder.filename().string());
    if (it == use.entries.end()) continue;
    use.total -= std::min(use.total, it->second);
    use.entries.erase(it);
  }
  return use.total;
}

void ModelJobStore::remove_job(const ModelJob& job) {
  process::remove_tree(job.folder);
  std::lock_guard lock(mutex_);
  jobs_.erase(job.id);
  std::erase(order_, job.id);
}

std::vector<ModelJob> ModelJobStore::sorted_matching(const std::function<bool(const ModelJob&)>& match) const {
  std::vector<ModelJob> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& id : order_)
      if (const ModelJob& job = jobs_.at(id); match(job)) out.push_back(job);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ModelJob& a, const ModelJob& b) { return a.created_at < b.created_at; });
  return out;
}

std::vector<ModelJob> ModelJobStore::jobs_to_bank() const {
  return sorted_matching([](const ModelJob& j) { return j.status == ModelJobStatus::accepted && !j.banked; });
}

std::vector<ModelJob> ModelJobStore::pending(const std::string& project_id) const {
  return sorted_matching(
      [&](const ModelJob& j) { return j.status == ModelJobStatus::presented && j.project_id == project_id; });
}

ModelJobStore::Slot ModelJobStore::acquire_build_slot() {
  std::unique_lock lock(slot_mutex_);
  slot_free_.wait(lock, [this] { return !slot_taken_; });
  slot_taken_ = true;
  return Slot(*this);
}

ModelJobStore::Slot::~Slot() {
  if (!store_) return;
  {
    std::lock_guard lock(store_->slot_mutex_);
    store_->slot_taken_ = false;
  }
  store_->slot_free_.notify_one();
}

std::unique_lock<std::mutex> ModelJobStore::lock_decision(const std::string& job_id) {
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lock(decisions_mutex_);
    auto& slot = decisions_[job_id];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  // The map keeps the mutex for the life of the store: a job is answered a
  // handful of times at most.
  return std::unique_lock<std::mutex>(*m);
}

}  // namespace zelvador::model_workshop
