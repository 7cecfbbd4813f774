// Where an accepted model goes besides Studio: its file copied into the
// project, and the asset bank.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "model_workshop/model_workshop.hpp"
#include "workspace/workspace.hpp"

namespace quorvane {

class AppState;

// The name a model's maker is credited by: the signed-in account's, or none
// without a stored account session.
std::optional<std::string> model_creator(AppState& state);

// What copying an accepted model into the project did.
struct ModelCopy {
  std::optional<std::string> file;        // below the project folder, "/"-separated
  std::optional<std::string> not_copied;  // for the user, when a link stood on the way
};
// Copies model.glb, whole, beneath the project's folder held as `root` to
// its free assets/models/{name}.glb, else "{name} 2.glb", "{name} 3.glb",
// ... (a name taken meanwhile moves on to the next number), never over an
// existing file and never through a link: a link on the way is named in
// `not_copied`, and nothing is written through it. Any other failure leaves
// both empty.
ModelCopy copy_model_into_project(const zelvador::HeldRoot& root, const zelvador::model_workshop::ModelJob& job);

// Start-up: finishes or undoes the bank saves a kill cut short, banks the
// accepted models not banked yet, oldest first, then prunes finished jobs
// older than 30 days.
void model_housekeeping(AppState& state);

}  // namespace quorvane
