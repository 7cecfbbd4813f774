// Reading and checking a clip: each step of the check, in the order the agent
// is told about mistakes, with the first hard error ending it.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "animation_workshop/clip.hpp"
#include "codec/codec.hpp"
#include "util.hpp"

namespace zelvador::animation_workshop {

namespace {

using Limits = std::array<std::pair<double, double>, 3>;
// Packs the bounds as low and high pairs in x, y, z order, in degrees. Being constexpr, it lets
// the joint table below be written one row per joint.
constexpr Limits lim(double xl, double xh, double yl, double yh, double zl, double zh) {
  return {{{xl, xh}, {yl, yh}, {zl, zh}}};
}

// Seconds within which two times count as the same. Range checks, duplicate removal and loop
// repair share it, so a key that one step treats as lying at the end is treated so by the others.
constexpr double kTimeSlack = 1e-6;

// The result is a view into the caller's text, so that text must outlive it. Input of nothing but
// white space gives an empty view.
std::string_view trim_ws(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first, so that texts of different length are rejected without being
  // lowered.
  return a.size() == b.size() && util::ascii_lower(a) == util::ascii_lower(b);
}

std::string joint_names() {
  std::string out;
  for (const auto& j : R15_JOINTS) {
    if (!out.empty()) out += ", ";
    out += j.name;
  }
  return out;
}

std::string priority_names() {
  std::string out;
  for (auto p : kPriorities) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// Needed before any upper bound check: a comparison such as NaN > 3600 is false, so a NaN would
// otherwise pass as in range.
bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Stable sort by time, then drop keys closer than the slack to the last kept one.
bool sort_and_dedupe(std::vector<ChannelKey>& keys) {
  // Stability decides which duplicate survives: keys with equal times stay in the order they were
  // added, so the first one added is kept.
  std::stable_sort(keys.begin(), keys.end(), [](const ChannelKey& a, const ChannelKey& b) { return a.time < b.time; });
  std::vector<ChannelKey> kept;
  kept.reserve(keys.size());
  // The gap is measured from the last kept key, not from the previous one. With times 0, 0.0000006
  // and 0.0000012 the second is dropped, while the third is 0.0000012 away from 0 and stays.
  for (const auto& k : keys)
    if (kept.empty() || k.time - kept.back().time >= kTimeSlack) kept.push_back(k);
  const bool lost = kept.size() != keys.size();
  keys = std::move(kept);
  return lost;
}

// The largest gap on a single axis, in the unit of the channel: degrees for rot, studs for pos.
double max_axis_difference(const Vec3& a, const Vec3& b) {
  return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
}

// Drops the end key of a looping channel when the channel has keys at both ends. It reads only the
// front and back, so the keys must already be sorted and free of duplicates.
void repair_loop(std::vector<ChannelKey>& keys, bool rot, double duration, std::string_view joint,
                 std::vector<ReportMessage>& notes) {
  if (keys.size() < 2 || keys.front().time >= kTimeSlack || std::fabs(keys.back().time - duration) >= kTimeSlack)
    return;
  // Both references point into the vector, so they are used only before the pop at the end.
  const Vec3& first = keys.front().value;
  const Vec3& last = keys.back().value;
  if (rot && whole_turns_apart(last, first)) return;  // a spin of whole turns stays a spin
  // Half a degree or half a stud passes without a note, but the end key is removed either way. A
  // rot y going from 0 to 350 is noted and loses its end key; 0 to 360 has already returned above
  // with both keys.
  if (max_axis_difference(last, first) > 0.5)
    notes.push_back(fill_template(
        "{joint} {channel} at the end differs from the start: in a loop the end is the start, so the start pose was "
        "used.",
        {{"joint", std::string(joint)}, {"channel", rot ? "rot" : "pos"}}));
  keys.pop_back();
}

}  // namespace

// The position in this table is the joint's index everywhere, including in CheckedClip::channels,
// and read_clip relies on Root being entry 0. Left and right limbs mirror their z limits: -190 to
// 60 for the left shoulder, -60 to 190 for the right. read_clip does not consult the limits; it
// only bounds the size of the angles.
const std::array<R15Joint, kJointCount> R15_JOINTS = {{
    {"Root", "HumanoidRootPart", "LowerTorso", {0, 2.192, 0}, std::nullopt,
     "the whole body, turning at the hips. pos moves it (y up, -z forward). rot x+ leans back (backflip), x- forward "
     "(front flip); y+ turns to its left; z+ leans to its left (cartwheel)"},
    {"Waist", "LowerTorso", "UpperTorso", {0, 2.592, 0}, lim(-60, 60, -70, 70, -40, 40),
     "the chest. x+ arches back, x- bends forward (crunch); y+ twists to its left; z+ bends to its left"},
    {"Neck", "UpperTorso", "Head", {0, 4.29, 0}, lim(-60, 70, -85, 85, -45, 45),
     "the head. x+ looks up, x- looks down; y+ looks to its left; z+ tilts to its left shoulder"},
    {"LeftShoulder", "UpperTorso", "LeftUpperArm", {-0.972, 4.039, 0}, lim(-80, 200, -120, 120, -190, 60),
     "left arm. x+ raises it forward (90 = pointing forward, 180 = straight up), x- swings it back; z- raises it out "
     "to the side (-90 = horizontal); y twists it"},
    {"LeftElbow", "LeftUpperArm", "LeftLowerArm", {-1.472, 3.265, 0}, lim(-10, 160, -90, 90, -20, 20),
     "left forearm. x+ bends the elbow (forearm forward/up), never x-"},
    {"LeftWrist", "LeftLowerArm", "LeftHand", {-1.472, 2.458, 0}, lim(-80, 80, -90, 90, -60, 60),
     "left hand. x bends it, y twists it"},
    {"RightShoulder", "UpperTorso", "RightUpperArm", {0.972, 4.039, 0}, lim(-80, 200, -120, 120, -60, 190),
     "right arm. x+ raises it forward (90 = pointing forward, 180 = straight up), x- swings it back; z+ raises it "
     "out to the side (90 = horizontal); y twists it"},
    {"RightElbow", "RightUpperArm", "RightLowerArm", {1.472, 3.265, 0}, lim(-10, 160, -90, 90, -20, 20),
     "right forearm. x+ bends the elbow (forearm forward/up), never x-"},
    {"RightWrist", "RightLowerArm", "RightHand", {1.472, 2.458, 0}, lim(-80, 80, -90, 90, -60, 60),
     "right hand. x bends it, y twists it"},
    {"LeftHip", "LowerTorso", "LeftUpperLeg", {-0.5, 2.192, 0}, lim(-60, 130, -60, 60, -70, 30),
     "left thigh. x+ lifts the knee forward (90 = thigh horizontal), x- swings the leg back; z- opens it out to the "
     "side"},
    {"LeftKnee", "LeftUpperLeg", "LeftLowerLeg", {-0.5, 1.272, 0}, lim(-160, 10, -20, 20, -15, 15),
     "left shin. x- bends the knee (shin back), never x+"},
    {"LeftAnkle", "LeftLowerLeg", "LeftFoot", {-0.5, 0.262, 0}, lim(-60, 60, -30, 30, -35, 35),
     "left foot. x+ lifts the toes, x- points them (tiptoe)"},
    {"RightHip", "LowerTorso", "RightUpperLeg", {0.5, 2.192, 0}, lim(-60, 130, -60, 60, -30, 70),
     "right thigh. x+ lifts the knee forward (90 = thigh horizontal), x- swings the leg back; z+ opens it out to the "
     "side"},
    {"RightKnee", "RightUpperLeg", "RightLowerLeg", {0.5, 1.272, 0}, lim(-160, 10, -20, 20, -15, 15),
     "right shin. x- bends the knee (shin back), never x+"},
    {"RightAnkle", "RightLowerLeg", "RightFoot", {0.5, 0.262, 0}, lim(-60, 60, -30, 30, -35, 35),
     "right foot. x+ lifts the toes, x- points them (tiptoe)"},
}};

// Either the joint name or the moved part matches, so "Head" and " neck " both give 2. part0 is
// not looked at: "HumanoidRootPart" finds nothing, while "LowerTorso" gives Root.
std::optional<std::size_t> joint_index(std::string_view name) {
  const std::string_view t = trim_ws(name);
  for (std::size_t i = 0; i < R15_JOINTS.size(); ++i)
    if (iequals(t, R15_JOINTS[i].name) || iequals(t, R15_JOINTS[i].part1)) return i;
  return std::nullopt;
}

std::optional<Ease> parse_ease(std::string_view text) {
  std::string n;
  // Anything but an ASCII letter is dropped, so "in_out", "In-Out" and "in out" all become
  // "inout". Text without letters becomes empty and matches no spelling.
  for (char c : trim_ws(text)) {
    if (c >= 'A' && c <= 'Z') n += static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z') n += c;
  }
  // Spellings must be listed in their normalised form, lower case letters only, or they can never
  // match. The whole word has to match: "cubicinout" is not listed and is refused.
  static const std::pair<std::string_view, Ease> spellings[] = {
      {"linear", Ease::Linear},    {"constant", Ease::Constant}, {"step", Ease::Constant},
      {"hold", Ease::Constant},    {"in", Ease::In},             {"easein", Ease::In},
      {"cubicin", Ease::In},       {"out", Ease::Out},           {"easeout", Ease::Out},
      {"cubicout", Ease::Out},     {"inout", Ease::InOut},       {"easeinout", Ease::InOut},
      {"smooth", Ease::InOut},     {"auto", Ease::InOut},        {"cubic", Ease::InOut},
      {"back", Ease::Back},        {"backout", Ease::Back},      {"overshoot", Ease::Back},
      {"elastic", Ease::Elastic},  {"elasticout", Ease::Elastic}, {"bounce", Ease::Bounce},
      {"bounceout", Ease::Bounce},
  };
  for (const auto& [s, e] : spellings)
    if (n == s) return e;
  return std::nullopt;
}

std::string unknown_joint_message(std::string_view key) {
  return fmt::format("Unknown joint \"{}\". The joints are: {}.", key, joint_names());
}

bool whole_turns_apart(const Vec3& a, const Vec3& b) {
  for (int i = 0; i < 3; ++i) {
    // The difference in turns: 720 against 0 gives 2 and counts as whole, 5 against 0 gives about
    // 0.014 and does not. Equal angles are zero turns apart, so they count too.
    const double d = (a[i] - b[i]) / 360.0;
    // Written as a negated less-than so that a NaN difference, for which every comparison is
    // false, returns false instead of counting as whole.
    if (!(std::fabs(d - std::trunc(d)) < 1e-6)) return false;
  }
  return true;
}

std::string number_text(double v) {
  // Values that are not finite get fixed spellings here, so the error messages that quote them
  // read the same everywhere.
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
  // Fixed notation writes all the zeros out: the largest double takes 309 digits and the smallest
  // ones well over 300 characters. 400 leaves room for either with a sign, which is why the error
  // code of to_chars is not examined.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

ReportMessage fill_template(std::string_view templ, std::vector<std::pair<std::string, std::string>> values) {
  std::string text(templ);
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    // The search resumes behind the inserted value, so a value that contains its own mark is not
    // filled again and the loop ends.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  // The unfilled template is kept as the key beside the values, so the sentence can be built again
  // in another language.
  return ReportMessage{std::move(text), std::string(templ), std::move(values)};
}

std::expected<CheckedClip, std::string> read_clip(const nlohmann::json& clip) {
  // 1. A string is parsed once; a string inside it is read as it is.
  nlohmann::json parsed;
  // Points at the argument itself, and at parsed only when the clip came as text, so an object is
  // not copied. parsed is declared outside the branch because the pointer outlives it.
  const nlohmann::json* value = &clip;
  if (clip.is_string()) {
    auto p = codec::parse_arguments(clip.get_ref<const std::string&>());
    if (!p) return std::unexpected("The clip is not valid JSON: " + p.error().message);
    parsed = std::move(*p);
    value = &parsed;
  }
  // 2. The strict reading.
  auto input = codec::read_value<ClipInput>(*value);
  if (!input)
    return std::unexpected("The clip does not follow the format: " + input.error().message +
                           ". Call animation_guide for the format.");
  CheckedClip out;
  // 3. Duration.
  const double duration = input->duration;
  // The finite test has to stand beside the two comparisons, since a NaN duration is neither below
  // the minimum nor above the maximum.
  if (!std::isfinite(duration) || duration < kMinDuration || duration > kMaxDuration)
    return std::unexpected(fmt::format("duration must be between {} and {} seconds.", number_text(kMinDuration),
                                       number_text(kMaxDuration)));
  out.duration = duration;
  out.loop = input->loop;
  // 4. Keys.
  if (input->keys.empty()) return std::unexpected("The clip has no keys.");
  // 5. Priority.
  const std::string_view priority = input->priority ? trim_ws(*input->priority) : std::string_view();
  // A priority of only white space is treated like an absent one and leaves the default "Action".
  if (!priority.empty()) {
    auto it = std::find_if(kPriorities.begin(), kPriorities.end(), [&](auto p) { return iequals(p, priority); });
    if (it == kPriorities.end())
      return std::unexpected(fmt::format("Unknown priority \"{}\": use one of {}.", priority, priority_names()));
    // The table's spelling is stored, not the agent's: " action2 " becomes "Action2".
    out.priority = std::string(*it);
  }
  // 6. Frame rate.
  out.fps = input->fps ? std::clamp<std::uint32_t>(*input->fps, 10, 60) : kDefaultFps;
  // 7. Keys in array order.
  for (const KeyInput& key : input->keys) {
    const double written = key.time;
    if (!std::isfinite(written) || written < -kTimeSlack || written > duration + kTimeSlack)
      return std::unexpected(fmt::format("A key at time {} is outside the clip (0 to {}).", number_text(written),
                                         number_text(duration)));
    // Removes what the slack let through: with a duration of 1.4, a key at 1.4000005 is accepted
    // and becomes 1.4. Later steps can rely on times from 0 to duration.
    const double t = std::clamp(written, 0.0, duration);
    const std::string time = number_text(t);
    // Ease is settled from the outside in: InOut by default, replaced by the key's ease, replaced
    // in turn by the joint entry's own.
    Ease key_ease = Ease::InOut;
    if (key.ease) {
      auto e = parse_ease(*key.ease);
      if (!e) return std::unexpected(fmt::format("Unknown ease \"{}\" at time {}.", *key.ease, time));
      key_ease = *e;
    }
    // Two names can mean one joint. A pose with both "Head" and "Neck" adds two keys at the same
    // time to channel 2; "Head" sorts first, so step 9 keeps it and drops the other.
    for (const auto& [name, entry] : key.pose) {  // ascending byte order of the keys
      auto index = joint_index(name);
      if (!index) return std::unexpected(unknown_joint_message(name));
      Ease ease = key_ease;
      if (entry.ease) {
        auto e = parse_ease(*entry.ease);
        if (!e) return std::unexpected(fmt::format("Unknown ease \"{}\" on {} at time {}.", *entry.ease, name, time));
        ease = *e;
      }
      if (entry.rot) {
        const Vec3& r = *entry.rot;
        // Up to ten turns either way are allowed, 3600 included, so that spins of several turns
        // can be written as plain angles.
        if (!finite3(r) || std::fabs(r[0]) > 3600 || std::fabs(r[1]) > 3600 || std::fabs(r[2]) > 3600)
          return std::unexpected(fmt::format("{} at time {}: rot must be three angles in degrees.", name, time));
        out.channels[*index].rot.push_back({t, r, ease});
      }
      if (!entry.rot && !entry.pos)
        return std::unexpected(fmt::format("{} at time {} has neither rot nor pos.", name, time));
      if (entry.pos) {
        const Vec3& p = *entry.pos;
        // The distance is the length of the vector, not a bound per axis: [20, 20, 12] is about
        // 30.7 studs long and is refused.
        if (!finite3(p) || std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) > 30)
          return std::unexpected(fmt::format("{} at time {}: pos must be within {} studs.", name, time, 30));
        // Only a note: the movement is still added below. It is written per entry, so a limb moved
        // in three keys gives three notes.
        if (*index != 0)
          out.notes.push_back(fill_template(
              "{joint} is moved (pos), not only turned: real bodies only turn at the joints; keep pos for Root.",
              {{"joint", std::string(R15_JOINTS[*index].name)}}));
        out.channels[*index].pos.push_back({t, p, ease});
      }
      // Counts joint entries, not channels: one with both rot and pos adds 1. Duplicates that step
      // 9 removes stay counted.
      ++out.joint_keys;
    }
  }
  // 8. Count.
  if (out.joint_keys == 0) return std::unexpected("The keys pose no joint.");
  if (out.joint_keys > kMaxJointKeys)
    return std::unexpected(fmt::format(
        "Too many joint keys ({}, at most {}): pose the key moments only, easing does the rest.", out.joint_keys,
        kMaxJointKeys));
  // 9. Channels, joint by joint, rot before pos.
  for (std::size_t j = 0; j < kJointCount; ++j) {
    const std::string_view joint = R15_JOINTS[j].name;
    for (const bool rot : {true, false}) {
      auto& keys = rot ? out.channels[j].rot : out.channels[j].pos;
      // Must come before the loop repair. Two keys at the end time would otherwise lose only one
      // of them, and the other would remain as an end key.
      if (sort_and_dedupe(keys))
        out.notes.push_back(fill_template("{joint} has two {channel} keys at the same time: the first was kept.",
                                          {{"joint", std::string(joint)}, {"channel", rot ? "rot" : "pos"}}));
      if (out.loop) repair_loop(keys, rot, duration, joint, out.notes);
    }
  }
  return out;
}

}  // namespace zelvador::animation_workshop
