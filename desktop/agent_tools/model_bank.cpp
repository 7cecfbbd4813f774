/*
 * Saves accepted models to the asset bank and copies a model's file into the project. The user's
 * accept and the start-up pass both bank through one helper, which saves the model and then marks
 * the stored job as banked. Only the accept goes on to a community share. The copy into the
 * project stands apart and neither reads nor sets that mark.
 */
#include "agent_tools/model_bank.hpp"

#include <fmt/format.h>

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

// Having no current account is not an error: the naming rule is then asked without names.
std::optional<std::string> model_creator(AppState& state) {
  auto signed_in = state.service()->accounts().current_account();
  if (!signed_in) return mw::model_creator_name(std::nullopt);
  const auto& account = signed_in->account;
  mw::AccountNames names{account.display_name, account.email, std::nullopt};
  if (account.discord) names.discord = mw::AccountNames::Discord{account.discord->username, account.discord->global_name};
  return mw::model_creator_name(names);
}

// Returns a path, a message for a permission failure, or neither when the output cannot be read or
// the write fails otherwise.
ModelCopy copy_model_into_project(const zelvador::HeldRoot& root, const mw::ModelJob& job) {
  auto bytes = mw::read_job_output(job, "model.glb");
  if (!bytes) return {};
  // Two accepts of one name at once: each claims its own file.
  const auto name = [&job](unsigned n) {
    // A job named Chair gives Chair.glb first, then "Chair 2.glb".
    return n == 1 ? job.name + ".glb" : fmt::format("{} {}.glb", job.name, n);
  };
  auto made = zelvador::write_new_project_file(root, "assets/models", name, *bytes);
  if (made) return {std::move(*made), std::nullopt};
  if (made.error().kind() == zelvador::ErrorKind::Permission)
    return {std::nullopt, fmt::format("The model was not copied into the project: {}.", made.error().message())};
  return {};
}

namespace {

zelvador::Result<zelvador::assetbank::AssetRecord> bank_job(AppState& state, const mw::ModelJob& job,
                                                            std::optional<std::string> creator) {
  auto saved = state.service()->asset_bank().asset_bank_save_model(mw::model_summary(job, std::move(creator)));
  if (!saved) return saved;
  // The job is read afresh, so the mark does not write the caller's older copy back. It follows
  // the save, so a failed save leaves the job unmarked.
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
  // One job's failure does not stop the rest; pruning waits until all were tried.
  for (const auto& job : state.model_jobs().jobs_to_bank()) (void)bank_job(state, job, creator);
  state.model_jobs().prune(30);
}

}  // namespace quorvane
