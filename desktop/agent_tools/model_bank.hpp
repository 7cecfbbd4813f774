// Where an accepted model goes besides Studio: its file copied into the
// project, and the asset bank.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "model_workshop/model_workshop.hpp"

namespace quorvane {

class AppState;

// The name a model's maker is credited by: the signed-in account's, or none
// without a stored account session.
std::optional<std::string> model_creator(AppState& state);

// Copies model.glb to the project's free assets/models/{name}.glb, never
// over an existing file (a name taken meanwhile moves on to the next
// number); the path written, or none when the copy failed.
std::optional<std::filesystem::path> copy_model_into_project(const std::filesystem::path& project_root,
                                                             const zelvador::model_workshop::ModelJob& job);

// Start-up: finishes or undoes the bank saves a kill cut short, banks the
// accepted models not banked yet, oldest first, then prunes finished jobs
// older than 30 days.
void model_housekeeping(AppState& state);

}  // namespace quorvane
