// The clip of key poses an agent writes, read strictly (unknown keys are
// refused so a misspelling is reported), and the checks that turn it into a
// `CheckedClip`: defaults, names, limits, channels and loop repair.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"

namespace zelvador::animation_workshop {

using Vec3 = std::array<double, 3>;

// ---------------------------------------------------------------------------
// The three levels of a clip as the agent gives them; absent fields stay none.
struct JointKeyInput {
  std::optional<Vec3> rot;
  std::optional<Vec3> pos;
  std::optional<std::string> ease;
};
constexpr auto codec_record(codec::Of<JointKeyInput>) {
  using namespace codec;
  return record<JointKeyInput>("JointKeyInput", defaulted<&JointKeyInput::rot>("rot"),
                               defaulted<&JointKeyInput::pos>("pos"), defaulted<&JointKeyInput::ease>("ease"))
      .deny_unknown_fields();
}

struct KeyInput {
  double time = 0;
  std::optional<std::string> ease;
  std::map<std::string, JointKeyInput> pose;
  std::optional<std::string> label;
};
constexpr auto codec_record(codec::Of<KeyInput>) {
  using namespace codec;
  return record<KeyInput>("KeyInput", required<&KeyInput::time>("time"), defaulted<&KeyInput::ease>("ease"),
                          defaulted<&KeyInput::pose>("pose"), defaulted<&KeyInput::label>("label"))
      .deny_unknown_fields();
}

struct ClipInput {
  std::optional<std::string> name;
  double duration = 0;
  bool loop = false;
  std::optional<std::string> priority;
  std::optional<std::uint32_t> fps;
  std::vector<KeyInput> keys;
};
constexpr auto codec_record(codec::Of<ClipInput>) {
  using namespace codec;
  return record<ClipInput>("ClipInput", defaulted<&ClipInput::name>("name"),
                           required<&ClipInput::duration>("duration"),
                           defaulted<&ClipInput::loop>("loop").alias("looped"),
                           defaulted<&ClipInput::priority>("priority"), defaulted<&ClipInput::fps>("fps"),
                           required<&ClipInput::keys>("keys"))
      .deny_unknown_fields();
}

// ---------------------------------------------------------------------------
// The R15 character's joints, in the order every joint list follows.
struct R15Joint {
  std::string_view name;
  std::string_view part0;
  std::string_view part1;  // the part the joint moves
  Vec3 position;           // the pivot at rest, character space
  std::optional<std::array<std::pair<double, double>, 3>> limits;  // x, y, z; none for Root
  std::string_view description;
};
inline constexpr std::size_t kJointCount = 15;
extern const std::array<R15Joint, kJointCount> R15_JOINTS;

enum class Ease : std::uint8_t { Linear, Constant, In, Out, InOut, Back, Elastic, Bounce };

inline constexpr std::array<std::string_view, 7> kPriorities = {"Core",    "Idle",    "Movement", "Action",
                                                                "Action2", "Action3", "Action4"};
inline constexpr double kMinDuration = 0.1;
inline constexpr double kMaxDuration = 30;
inline constexpr std::uint32_t kDefaultFps = 30;
inline constexpr std::size_t kMaxJointKeys = 400;

// The joint named by its joint name or its moved part, trimmed, ignoring ASCII case.
std::optional<std::size_t> joint_index(std::string_view name);
// The ease of an accepted spelling, after normalising (letters only, lower case).
std::optional<Ease> parse_ease(std::string_view text);
// "Unknown joint \"{key}\". The joints are: ...".
std::string unknown_joint_message(std::string_view key);
// True when the two rotations differ by whole turns on every axis.
bool whole_turns_apart(const Vec3& a, const Vec3& b);

// A number in its shortest exact form, without a fraction when whole ("0.1", "30").
std::string number_text(double v);

// ---------------------------------------------------------------------------
// A message kept with its English template, so that the UI can translate it.
struct ReportMessage {
  std::string text;
  std::string key;
  std::vector<std::pair<std::string, std::string>> values;  // in fill order
  bool operator==(const ReportMessage&) const = default;
};
// Fills each "{name}" of the template with its value, pair by pair.
ReportMessage fill_template(std::string_view templ, std::vector<std::pair<std::string, std::string>> values);

struct ChannelKey {
  double time = 0;
  Vec3 value{};
  Ease ease = Ease::InOut;
};
struct Channels {
  std::vector<ChannelKey> rot;
  std::vector<ChannelKey> pos;
};

struct CheckedClip {
  std::string priority = "Action";
  std::array<Channels, kJointCount> channels;
  std::vector<ReportMessage> notes;
  double duration = 0;
  std::size_t joint_keys = 0;
  std::uint32_t fps = kDefaultFps;
  bool loop = false;
};

// The clip argument checked, or the one sentence that tells the agent what to fix.
std::expected<CheckedClip, std::string> read_clip(const nlohmann::json& clip);

}  // namespace zelvador::animation_workshop
