// A registered project: the folder the system works on, its engine and
// target, as kept in the `projects` table and shown in the recent list.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zelvador {

enum class EngineKind { RobloxStudio, Unity, Unreal };
enum class TargetPlatform { Mobile, Pc };

// Stored and wire names, in declared order.
inline constexpr std::array<std::string_view, 3> kEngineKindNames{"roblox_studio", "unity", "unreal"};
inline constexpr std::array<std::string_view, 2> kTargetPlatformNames{"mobile", "pc"};

std::string_view engine_name(EngineKind engine);
std::string_view target_name(TargetPlatform target);
// The value whose name equals `text` exactly, or nothing.
std::optional<EngineKind> parse_engine(std::string_view text);
std::optional<TargetPlatform> parse_target(std::string_view text);

struct Project {
  std::string id;
  std::string name;
  std::string root_path;  // display form of the canonical folder
  EngineKind engine = EngineKind::RobloxStudio;
  TargetPlatform target = TargetPlatform::Pc;
  std::string created_at;
  std::string last_opened_at;
  bool available = true;  // never stored: worked out when a row is read

  bool operator==(const Project&) const = default;
};

}  // namespace zelvador
