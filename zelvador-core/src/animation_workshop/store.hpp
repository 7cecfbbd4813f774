// Animation jobs and their store: every job in memory for the life of the
// process and one `job-state.json` per job folder, so that proposals waiting
// for the user survive a restart; and the one-permit slot of preview renders.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::animation_workshop {

enum class AnimationJobStatus : std::uint8_t { ready, presented, accepted, changes_requested, declined };
constexpr auto codec_enum(codec::Of<AnimationJobStatus>) {
  return codec::enum_texts("ready", "presented", "accepted", "changes_requested", "declined");
}

struct AnimationJob {
  std::string id;
  std::string project_id;
  std::optional<std::string> window_id;
  std::string name;
  AnimationJobStatus status = AnimationJobStatus::ready;
  nlohmann::json report;
  std::optional<std::string> base_job_id;
  std::string created_at;
  std::optional<std::string> render_note;
  // Where the job's files are; never written.
  std::filesystem::path folder;
  // The path of one of the job's files.
  std::filesystem::path file(std::string_view name) const { return folder / name; }
};
constexpr auto codec_record(codec::Of<AnimationJob>) {
  using namespace codec;
  return record<AnimationJob>("AnimationJob", required<&AnimationJob::id>("id"),
                              required<&AnimationJob::project_id>("projectId"),
                              optional<&AnimationJob::window_id>("windowId"), required<&AnimationJob::name>("name"),
                              required<&AnimationJob::status>("status"), required<&AnimationJob::report>("report"),
                              optional<&AnimationJob::base_job_id>("baseJobId"),
                              required<&AnimationJob::created_at>("createdAt"),
                              defaulted<&AnimationJob::render_note>("renderNote"));
}

// One permit: one preview render at a time in the whole application.
class BuildSlot {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      release();
      slot_ = std::exchange(o.slot_, nullptr);
      return *this;
    }
    ~Permit() { release(); }
    explicit operator bool() const { return slot_ != nullptr; }
    void release();

   private:
    friend class BuildSlot;
    explicit Permit(BuildSlot* s) : slot_(s) {}
    BuildSlot* slot_ = nullptr;
  };
  // Waits for the permit; an empty permit when the token is cancelled first.
  Permit acquire(const runtime::CancellationToken& cancel);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool taken_ = false;
};

class AnimationJobStore {
 public:
  // A store over the folder, filled from the `job-state.json` files two levels
  // down; unreadable ones are passed over. Never fails, creates nothing.
  static std::shared_ptr<AnimationJobStore> load(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // A copy of the job with exactly this id.
  std::optional<AnimationJob> get(std::string_view id) const;
  // Writes the job's file (a failure is not reported) and keeps a copy.
  void save(const AnimationJob& job);
  // Removes ready, changes_requested and declined jobs older than the days.
  void prune(int days);
  // The project's presented jobs, oldest first.
  std::vector<AnimationJob> pending(std::string_view project_id) const;
  BuildSlot& build_slot() { return slot_; }

  // One decision per job at a time: holding a turn, a second decision on the
  // same job waits until the first has ended (and then finds its outcome).
  class DecisionTurn {
   public:
    DecisionTurn(DecisionTurn&& o) noexcept : store_(std::exchange(o.store_, nullptr)), id_(std::move(o.id_)) {}
    DecisionTurn& operator=(DecisionTurn&&) = delete;
    ~DecisionTurn();

   private:
    friend class AnimationJobStore;
    DecisionTurn(AnimationJobStore* s, std::string id) : store_(s), id_(std::move(id)) {}
    AnimationJobStore* store_;
    std::string id_;
  };
  DecisionTurn decision_turn(const std::string& id);

 private:
  explicit AnimationJobStore(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, AnimationJob> jobs_;
  std::vector<std::string> deciding_;
  std::condition_variable decided_;
  BuildSlot slot_;
};

}  // namespace zelvador::animation_workshop
