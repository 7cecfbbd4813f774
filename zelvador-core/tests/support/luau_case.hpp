// One case of a Luau test file of tests/luau, run in the Studio mock in node:
// the case's questions to the desktop ("@ask COMMAND ARG" lines) are answered
// by the caller, one line of JSON each.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvador::test {

// tests/luau, where the Luau checks and their node packages live.
std::filesystem::path luau_checks_dir();

using LuauAnswer = std::function<nlohmann::json(const std::string& command, const nlohmann::json& arg)>;
// Runs the case `name` of `file` (in tests/luau); "ok" when it passed, else
// what it printed.
std::string run_luau_case(const std::string& file, const std::string& name, const LuauAnswer& answer);

}  // namespace zelvador::test
