// The job store: loading without status changes, whole-file saves through a
// rename, pruning of finished jobs, and the pending list.
#include <algorithm>
#include <chrono>

#include "animation_workshop/store.hpp"
#include "util.hpp"

namespace zelvador::animation_workshop {

namespace fs = std::filesystem;

namespace {

// The time of an RFC 3339 text of the form the system writes (or with any offset).
std::optional<std::chrono::system_clock::time_point> parse_time(const std::string& s) {
  int y, mo, d, h, mi;
  double sec;
  char zone[8] = {};
  // All seven fields are needed, so a time without a zone is refused. The width 7 leaves room for
  // the terminator in zone.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%7s", &y, &mo, &d, &h, &mi, &sec, zone) < 7) return std::nullopt;
  // Seconds may reach 60 and a fraction, which lets a leap second through.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec < 0 || sec >= 61) return std::nullopt;
  int offset = 0;
  const std::string z(zone);
  if (z == "Z" || z == "z") {
    offset = 0;
  } else if (z.size() == 6 && (z[0] == '+' || z[0] == '-') && z[3] == ':') {
    // Minutes ahead of UTC, taken off below: 12:00 with +02:00 gives 120 and becomes 10:00 UTC.
    offset = (std::stoi(z.substr(1, 2)) * 60 + std::stoi(z.substr(4, 2))) * (z[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Catches days the month does not have, such as 30 February, which the range test above lets
  // through.
  if (!ymd.ok()) return std::nullopt;
  const auto t = sys_days(ymd) + hours(h) + minutes(mi - offset) +
                 duration_cast<system_clock::duration>(duration<double>(sec));
  return time_point_cast<system_clock::duration>(t);
}

}  // namespace

void BuildSlot::Permit::release() {
  // An empty or already released permit does nothing, so an explicit release followed by the
  // destructor frees the slot once.
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex_);
    slot_->taken_ = false;
  }
  slot_->cv_.notify_one();
  slot_ = nullptr;
}

BuildSlot::Permit BuildSlot::acquire(const runtime::CancellationToken& cancel) {
  // Registered before the mutex is taken, because the callback locks the same mutex. That lock
  // keeps a cancellation from falling between the waiter's test and its sleep, where the wake-up
  // would be lost. On return the lock goes first and the registration after it.
  auto wake = cancel.on_cancel([this] {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  });
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !taken_ || cancel.is_cancelled(); });
  // Cancellation wins even when the slot is free, and taken_ is left as it was.
  if (cancel.is_cancelled()) return Permit{};
  taken_ = true;
  return Permit{this};
}

std::shared_ptr<AnimationJobStore> AnimationJobStore::load(fs::path root) {
  std::shared_ptr<AnimationJobStore> store(new AnimationJobStore(root));
  std::error_code ec;
  // A missing root sets ec and gives an empty store; an entry that cannot be listed as a folder
  // only ends its own inner loop.
  for (fs::directory_iterator projects(root, ec), end; !ec && projects != end; projects.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator jobs(projects->path(), inner); !inner && jobs != end; jobs.increment(inner)) {
      auto text = util::read_file(jobs->path() / "job-state.json");
      if (!text) continue;
      auto job = codec::read_json<AnimationJob>(*text);
      if (!job) continue;
      // The folder comes from where the file was found, as it is not in the file itself.
      job->folder = jobs->path();
      store->jobs_[job->id] = std::move(*job);
    }
  }
  return store;
}

std::optional<AnimationJob> AnimationJobStore::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(std::string(id));
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

void AnimationJobStore::save(const AnimationJob& job) {
  // Through a temporary file and a rename: a crash mid-write must not leave a
  // file that loading passes over, losing a proposal.
  // A folder removed meanwhile is not made again.
  std::error_code ec;
  if (fs::is_directory(job.folder, ec))
    (void)util::write_file_atomic(job.file("job-state.json"), codec::write_json_pretty(job));
  // The lock covers only the map, so readers do not wait for the disk. The copy in memory is
  // updated even when nothing was written.
  std::lock_guard lock(mutex_);
  jobs_[job.id] = job;
}

void AnimationJobStore::prune(int days) {
  const auto cutoff = util::now() - std::chrono::hours(24) * days;
  std::vector<AnimationJob> old;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, job] : jobs_) {
      // Presented jobs still wait for an answer and accepted ones are kept, whatever their age.
      if (job.status != AnimationJobStatus::ready && job.status != AnimationJobStatus::changes_requested &&
          job.status != AnimationJobStatus::declined)
        continue;
      auto created = parse_time(job.created_at);
      // A job whose time cannot be read is kept. Jobs are copied out so that the folders are
      // deleted without the lock.
      if (created && *created < cutoff) old.push_back(job);
    }
  }
  for (const auto& job : old) {
    std::error_code ec;
    fs::remove_all(job.folder, ec);
    std::lock_guard lock(mutex_);
    jobs_.erase(job.id);
  }
}

std::vector<AnimationJob> AnimationJobStore::pending(std::string_view project_id) const {
  std::vector<AnimationJob> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, job] : jobs_)
      if (job.project_id == project_id && job.status == AnimationJobStatus::presented) out.push_back(job);
  }
  // The map has no order of its own. Times are compared as text, which is time order as long as
  // they share one format and offset.
  std::stable_sort(out.begin(), out.end(),
                   [](const AnimationJob& a, const AnimationJob& b) { return a.created_at < b.created_at; });
  return out;
}

AnimationJobStore::DecisionTurn AnimationJobStore::decision_turn(const std::string& id) {
  std::unique_lock lock(mutex_);
  // Only turns on the same id wait for each other. A thread that already holds the turn must not
  // ask for it again, or it waits for itself.
  decided_.wait(lock, [&] { return std::find(deciding_.begin(), deciding_.end(), id) == deciding_.end(); });
  deciding_.push_back(id);
  return DecisionTurn(this, id);
}

AnimationJobStore::DecisionTurn::~DecisionTurn() {
  // A turn that was moved from has no store and must not end the turn its successor holds.
  if (!store_) return;
  {
    std::lock_guard lock(store_->mutex_);
    std::erase(store_->deciding_, id_);
  }
  // Waiters for different ids share this condition, so waking just one could pick a thread whose
  // job is still being decided.
  store_->decided_.notify_all();
}

}  // namespace zelvador::animation_workshop
