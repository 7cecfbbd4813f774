// The ignore patterns each engine adds to a project's workspace.
#include <array>

#include "workspace/workspace.hpp"

namespace zelvador {

namespace {

// Entries ending in a slash match folders only once IgnoreMatcher reads them; "*.rbxl.lock" needs
// its own entry because "*.rbxl" matches only names that end there.
constexpr std::array<std::string_view, 8> kRoblox = {
    "Packages/", "ServerPackages/", "DevPackages/", "sourcemap.json", "*.rbxl", "*.rbxlx", "*.rbxm", "*.rbxl.lock"};
constexpr std::array<std::string_view, 9> kUnity = {
    "Library/", "Temp/", "Obj/", "Build/", "Builds/", "Logs/", "UserSettings/", "*.csproj", "*.sln"};
constexpr std::array<std::string_view, 8> kUnreal = {
    "Binaries/", "Build/", "DerivedDataCache/", "Intermediate/", "Saved/", "*.sln", "*.uasset", "*.umap"};

}  // namespace

// Names compare exactly, case included; an unknown engine gets an empty span. The spans view
// static arrays, so they stay valid after the call.
std::span<const std::string_view> engine_ignore_patterns(std::string_view engine) {
  if (engine == "roblox_studio") return kRoblox;
  if (engine == "unity") return kUnity;
  if (engine == "unreal") return kUnreal;
  return {};
}

}  // namespace zelvador
