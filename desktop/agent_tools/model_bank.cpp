#include "agent_tools/model_bank.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "account/account.hpp"
#include "agent_tools/model_tools.hpp"
#include "assetbank/assetbank.hpp"
#include "commands/community.hpp"
#include "service.hpp"
#include "state.hpp"
#include "util.hpp"

namespace quorvane {

namespace fs = std::filesystem;
namespace mw = zelvador::model_workshop;

namespace {

// Writes `bytes` to `target` only when no entry of that name exists (the
// name is claimed atomically); false when it is taken or the write failed.
bool write_new_file(const fs::path& target, std::string_view bytes, bool& taken) {
  taken = false;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    taken = errno == EEXIST;
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      std::error_code ec;
      fs::remove(target, ec);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace

std::optional<std::string> model_creator(AppState& state) {
  auto signed_in = state.service()->accounts().current_account();
  if (!signed_in) return mw::model_creator_name(std::nullopt);
  const auto& account = signed_in->account;
  mw::AccountNames names{account.display_name, account.email, std::nullopt};
  if (account.discord) names.discord = mw::AccountNames::Discord{account.discord->username, account.discord->global_name};
  return mw::model_creator_name(names);
}

std::optional<fs::path> copy_model_into_project(const fs::path& project_root, const mw::ModelJob& job) {
  auto bytes = mw::read_job_output(job, "model.glb");
  if (!bytes) return std::nullopt;
  std::error_code ec;
  fs::create_directories(project_root / "assets" / "models", ec);
  if (ec) return std::nullopt;
  // Two accepts of one name at once: each claims its own file.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path target = model_target_path(project_root, job.name);
    bool taken = false;
    if (write_new_file(target, *bytes, taken)) return target;
    if (!taken) return std::nullopt;
  }
  return std::nullopt;
}

namespace {

zelvador::Result<zelvador::assetbank::AssetRecord> bank_job(AppState& state, const mw::ModelJob& job,
                                                            std::optional<std::string> creator) {
  auto saved = state.service()->asset_bank().asset_bank_save_model(mw::model_summary(job, std::move(creator)));
  if (!saved) return saved;
  if (auto now = state.model_jobs().get(job.id)) {
    now->banked = true;
    state.model_jobs().save(*now);
  }
  return saved;
}

}  // namespace

zelvador::Result<void> bank_accepted_model(AppState& state, const mw::ModelJob& job) {
  auto saved = bank_job(state, job, model_creator(state));
  if (!saved) return zelvador::fail(std::move(saved).error());
  // Only a model the user just accepted goes to the community; the start-up
  // banking shares nothing.
  (void)start_community_share(state.service(), std::move(*saved));
  return {};
}

void model_housekeeping(AppState& state) {
  // A save a kill cut short is finished or undone before its job is banked again.
  (void)state.service()->asset_bank().finish_interrupted_saves();
  const auto creator = model_creator(state);
  for (const auto& job : state.model_jobs().jobs_to_bank()) (void)bank_job(state, job, creator);
  state.model_jobs().prune(30);
}

}  // namespace quorvane
