// The fixed table of the desktop commands: name, serving subsystem, the form
// of the call and the argument keys in the order the command takes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::commands {

inline constexpr std::size_t kCommandCount = 341;
inline constexpr std::size_t kMaxKeys = 10;

// The subsystem that serves a command, by its number in the system's list.
enum class Subsystem : std::uint8_t {
  Core = 1,
  Shell = 2,
  Providers = 3,
  AgentRuns = 5,
  ChangeSets = 6,
  StudioTools = 8,
  ResourceJobs = 9,
  Doctor = 10,
  Memory = 11,
  GamePlanning = 14,
  AgentTeam = 16,
  UiDesign = 18,
  TestLab = 20,
  Assets3d = 22,
  Workshops = 23,
  AssetBank = 24,
  SystemLibrary = 25,
  RobloxTooling = 26,
  Voice = 27,
  AgentWindows = 28,
  AccountSupport = 29,
};

// How a call carries its arguments, beyond the plain keyed object.
enum class Form {
  Plain,           // the application state and keyed members
  NoState,         // keyed members only (or nothing at all)
  AppHandle,       // the application handle as well as the state
  RawBody,         // the request body is the whole payload
  RawBodyHeaders,  // the body and the request headers
  Sync,            // runs inside the dispatcher, before it returns
};

struct CommandSpec {
  std::string_view name;
  Subsystem subsystem;
  Form form;
  std::array<std::string_view, kMaxKeys> key_slots;

  constexpr std::size_t key_count() const {
    std::size_t n = 0;
    while (n < kMaxKeys && !key_slots[n].empty()) ++n;
    return n;
  }
  constexpr std::span<const std::string_view> keys() const { return {key_slots.data(), key_count()}; }
};

// Every command, sorted by name.
std::span<const CommandSpec> all();
// The command with exactly this name (byte for byte), or null.
const CommandSpec* find(std::string_view name);

}  // namespace quorvane::commands
