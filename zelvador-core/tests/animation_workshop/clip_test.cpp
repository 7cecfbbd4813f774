// The clip reader's refusals, word for word, and the checks' sentences,
// defaults and repairs.
#include <gtest/gtest.h>

#include "animation_workshop/animation_workshop.hpp"

namespace zelvador::animation_workshop {
namespace {

using nlohmann::json;

// Folds success and refusal into one string, so a table row needs a single comparison. A clip that
// is wrongly accepted yields "(read)" and shows up as a plain mismatch.
std::string refusal(const json& clip) {
  auto r = read_clip(clip);
  return r ? std::string("(read)") : r.error();
}

// Wraps refusals about the clip's shape. Refusals about its content are compared without this
// frame, so a mistake caught at the wrong stage fails the test even when its inner wording is
// right.
std::string format_refusal(const std::string& message) {
  return "The clip does not follow the format: " + message + ". Call animation_guide for the format.";
}

// A clip with one key posing `pose` at time 0 and rest at the end.
json one_key(json pose, json extra = json::object()) {
  json clip = {{"duration", 1}, {"keys", json::array({{{"time", 0}, {"pose", pose}}})}};
  // The merge is by top-level field: a field in `extra` replaces one of the same name whole, so
  // passing `keys` here would discard the pose.
  clip.update(extra);
  return clip;
}

// Several rows sit on an edge. fps has to be an integer in u32 range: 30.0 is refused by type
// although it is whole, while -1 and 4294967296 (one past the largest u32) are refused by value.
// The positional form of a clip takes exactly six elements, so five and seven both fail. The field
// list shows seven names because `looped` is an alias; giving both spellings counts as `loop`
// twice.
TEST(AnimationClipReader, RefusesWithTheReadersMessages) {
  // nlohmann turns a brace list into an object when each element is a pair starting with a string,
  // and into an array otherwise. So {{{"Time", 0}}} is an array holding one object. Empty
  // containers have to be spelled json::array() or json::object(), because {} alone is null.
  const struct {
    json clip;
    std::string message;
  } cases[] = {
      {one_key({{"Root", {{"rot", {0, 0, 0}}}}}, {{"Duration", 1}}),
       "unknown field `Duration`, expected one of `name`, `duration`, `loop`, `looped`, `priority`, `fps`, `keys`"},
      {{{"duration", 1}, {"keys", {{{"Time", 0}}}}},
       "unknown field `Time`, expected one of `time`, `ease`, `pose`, `label`"},
      {one_key({{"Root", {{"scale", 1}}}}), "unknown field `scale`, expected one of `rot`, `pos`, `ease`"},
      {{{"keys", json::array()}}, "missing field `duration`"},
      {{{"duration", 1}}, "missing field `keys`"},
      {{{"duration", 1}, {"keys", {{{"pose", json::object()}}}}}, "missing field `time`"},
      {one_key({{"Root", {{"rot", {0, 0, 0}}}}}, {{"loop", true}, {"looped", false}}), "duplicate field `loop`"},
      {one_key({{"Root", {{"rot", {0, 0, 0}}}}}, {{"fps", 30.0}}),
       "invalid type: floating point `30.0`, expected u32"},
      {one_key({{"Root", {{"rot", {0, 0, 0}}}}}, {{"fps", -1}}), "invalid value: integer `-1`, expected u32"},
      {one_key({{"Root", {{"rot", {0, 0, 0}}}}}, {{"fps", 4294967296}}),
       "invalid value: integer `4294967296`, expected u32"},
      {one_key({{"Root", {{"rot", {0, 0}}}}}), "invalid length 2, expected an array of length 3"},
      {one_key({{"Root", {{"pos", {0, 0, 0, 0}}}}}), "invalid length 4, expected fewer elements in array"},
      {one_key({{"Root", {{"rot", {0, "a", 0}}}}}), "invalid type: string \"a\", expected f64"},
      {{{"duration", "2"}, {"keys", json::array()}}, "invalid type: string \"2\", expected f64"},
      {one_key({{"Root", {{"rot", {0, 0, 0}}}}}, {{"loop", 1}}), "invalid type: integer `1`, expected a boolean"},
      {one_key({{"Root", {{"rot", {0, 0, 0}}}}}, {{"priority", 5}}), "invalid type: integer `5`, expected a string"},
      {{{"duration", 1}, {"keys", {{{"time", 0}, {"pose", json::array()}}}}},
       "invalid type: sequence, expected a map"},
      {{{"duration", 1}, {"keys", 3}}, "invalid type: integer `3`, expected a sequence"},
      {{{"duration", 1}, {"keys", {true}}}, "invalid type: boolean `true`, expected struct KeyInput"},
      {one_key({{"Root", 1.5}}), "invalid type: floating point `1.5`, expected struct JointKeyInput"},
      {json(5), "invalid type: integer `5`, expected struct ClipInput"},
      {json::array({"x"}), "invalid length 1, expected struct ClipInput with 6 elements"},
      {json::array({nullptr, 1, false, nullptr, nullptr}), "invalid length 5, expected struct ClipInput with 6 elements"},
      {{{"duration", 1}, {"keys", {json::array()}}}, "invalid length 0, expected struct KeyInput with 4 elements"},
      {json::array({nullptr, 1, false, nullptr, nullptr, json::array(), 7}),
       "invalid length 7, expected fewer elements in array"},
      {json("\"a string\""), "invalid type: string \"a string\", expected struct ClipInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.clip), format_refusal(c.message)) << c.clip.dump();
}

// json(R"(...)") builds a string value and parses nothing, so the reader itself has to unwrap the
// text. It unwraps once only: the refusal table's text that holds another JSON string is still
// refused as a string.
TEST(AnimationClipReader, ReadsTheFormsTheAgentMayUse) {
  // A string holding the object, the looped alias, an array-form key, blanks
  // and case around a part name.
  auto r = read_clip(json(R"({"duration": 1.5, "looped": true, "fps": 5,
      "keys": [[0, "Ease-In-Out", {" leftupperarm ": {"rot": [0, 0, -90]}}, "ready"]]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->loop);
  EXPECT_EQ(r->fps, 10u);
  EXPECT_EQ(r->priority, "Action");
  // " leftupperarm " names the part that the LeftShoulder joint turns, which is index 3 in the
  // joint order. The size is asserted first because the next line indexes into the list.
  ASSERT_EQ(r->channels[3].rot.size(), 1u);
  EXPECT_EQ(r->channels[3].rot[0].ease, Ease::InOut);
  // Text that is not JSON has its own sentence and does not get the format frame.
  EXPECT_EQ(refusal("{"), "The clip is not valid JSON: EOF while parsing an object at line 1 column 1");
  // Null and blank both mean the default. Other values are trimmed and matched without case, then
  // stored in the one canonical spelling. Only the first element names the pair type; the rest
  // take it from there.
  for (const auto& [given, spelled] : {std::pair<json, std::string>{nullptr, "Action"}, {"   ", "Action"},
                                       {"action2", "Action2"}, {" IDLE ", "Idle"}}) {
    auto c = read_clip(one_key({{"Root", {{"rot", {0, 0, 0}}}}}, {{"priority", given}}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->priority, spelled);
  }
  // Out-of-range rates are pulled to the nearest limit of 10 to 60 and not refused: 0 becomes 10,
  // 120 becomes 60. Null takes the default of 30, and 24 passes unchanged.
  for (const auto& [fps, baked] : {std::pair<json, std::uint32_t>{0, 10}, {120, 60}, {nullptr, 30}, {24, 24}}) {
    auto c = read_clip(one_key({{"Root", {{"rot", {0, 0, 0}}}}}, {{"fps", fps}}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->fps, baked);
  }
}

TEST(AnimationClipChecks, NameEachMistakeInOneSentence) {
  // A valid pose, so that a row using it breaks only the rule it is there for.
  const json rest = {{"Root", {{"rot", {0, 0, 0}}}}};
  // The default duration of 2 is what the time rows are measured against: 2.00001 and -0.5 both
  // fall outside 0 to 2.
  const auto keyed = [&](json key, double duration = 2) {
    return json{{"duration", duration}, {"keys", json::array({key})}};
  };
  // This order is also the index order of `channels`: Root is 0, LeftShoulder 3, LeftElbow 4,
  // RightAnkle 14.
  const std::string joints =
      "Root, Waist, Neck, LeftShoulder, LeftElbow, LeftWrist, RightShoulder, RightElbow, RightWrist, LeftHip, "
      "LeftKnee, LeftAnkle, RightHip, RightKnee, RightAnkle";
  // The pos limit applies to the length of the offset, not to each axis: (18, 0, 24.001) has no
  // part above 30, yet its length is just over 30. The wobble row shows that this sentence repeats
  // the joint as the clip spelled it, "neck".
  const struct {
    json clip;
    std::string sentence;
  } cases[] = {
      {keyed({{"time", 0}, {"pose", rest}}, 0.09), "duration must be between 0.1 and 30 seconds."},
      {keyed({{"time", 0}, {"pose", rest}}, 30.5), "duration must be between 0.1 and 30 seconds."},
      {{{"duration", 1}, {"keys", json::array()}}, "The clip has no keys."},
      {one_key(rest, {{"priority", "fast"}}),
       "Unknown priority \"fast\": use one of Core, Idle, Movement, Action, Action2, Action3, Action4."},
      {keyed({{"time", 2.00001}, {"pose", rest}}), "A key at time 2.00001 is outside the clip (0 to 2)."},
      {keyed({{"time", -0.5}, {"pose", rest}}), "A key at time -0.5 is outside the clip (0 to 2)."},
      {keyed({{"time", 0.5}, {"ease", "sine"}, {"pose", rest}}), "Unknown ease \"sine\" at time 0.5."},
      {keyed({{"time", 0.25}, {"pose", {{"Tail", {{"rot", {0, 0, 0}}}}}}}), "Unknown joint \"Tail\". The joints are: " + joints + "."},
      {keyed({{"time", 0}, {"pose", {{"HumanoidRootPart", {{"rot", {0, 0, 0}}}}}}}),
       "Unknown joint \"HumanoidRootPart\". The joints are: " + joints + "."},
      {keyed({{"time", 1}, {"pose", {{"neck", {{"rot", {0, 0, 0}}, {"ease", "wobble"}}}}}}),
       "Unknown ease \"wobble\" on neck at time 1."},
      {keyed({{"time", 1}, {"pose", {{"Neck", {{"rot", {0, 0, 3600.5}}}}}}}),
       "Neck at time 1: rot must be three angles in degrees."},
      {keyed({{"time", 1}, {"pose", {{"Neck", json::object()}}}}), "Neck at time 1 has neither rot nor pos."},
      {keyed({{"time", 1}, {"pose", {{"Root", {{"pos", {18, 0, 24.001}}}}}}}),
       "Root at time 1: pos must be within 30 studs."},
      {keyed({{"time", 0}, {"pose", json::object()}}), "The keys pose no joint."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.clip), c.sentence) << c.clip.dump();

  json many = {{"duration", 30}, {"keys", json::array()}};
  // 27 keys posing 15 joints each make 405 joint keys, and the single Neck key below adds the
  // last. All times stay within the 30 seconds, so no time check can refuse the clip first.
  for (int i = 0; i < 27; ++i) {
    json pose;
    for (std::size_t j = 0; j < 15; ++j) pose[std::string(R15_JOINTS[j].name)] = {{"rot", {0, 0, 1}}};
    many["keys"].push_back({{"time", i}, {"pose", pose}});
  }
  many["keys"].push_back({{"time", 29.5}, {"pose", {{"Neck", {{"rot", {0, 0, 0}}}}}}});  // 406 in all
  EXPECT_EQ(refusal(many), "Too many joint keys (406, at most 400): pose the key moments only, easing does the rest.");

  // Limits met exactly pass; a key just before zero moves to zero.
  auto edge = read_clip(json{{"duration", 30},
                             {"keys", {{{"time", -0.0000005}, {"pose", {{"Root", {{"pos", {18, 0, 24}}}}}}},
                                       {{"time", 30}, {"pose", {{"Neck", {{"rot", {0, 0, 3600}}}}}}}}}});
  // 18² + 24² = 900 = 30², so this offset is exactly 30 studs long. The duration of 30, the key at
  // time 30 and the angle of 3600 sit on their limits as well.
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->channels[0].pos[0].time, 0.0);
}

TEST(AnimationClipChecks, KeepTheFirstOfSameTimeKeysAndRepairLoops) {
  auto twice = read_clip(json{{"duration", 1},
                              {"keys", {{{"time", 0.5}, {"pose", {{"LeftElbow", {{"rot", {10, 0, 0}}}}}}},
                                        {{"time", 0.5}, {"pose", {{"LeftElbow", {{"rot", {20, 0, 0}}}}}}},
                                        {{"time", 0.5000001}, {"pose", {{"LeftElbow", {{"rot", {30, 0, 0}}}}}}}}}});
  ASSERT_TRUE(twice);
  // Keys 0.0000001 apart count as simultaneous, so all three fall together and the value 10 of the
  // first survives.
  ASSERT_EQ(twice->channels[4].rot.size(), 1u);
  EXPECT_EQ(twice->channels[4].rot[0].value[0], 10);
  // Two keys were dropped, yet the joint and channel get one note between them.
  ASSERT_EQ(twice->notes.size(), 1u);
  EXPECT_EQ(twice->notes[0].text, "LeftElbow has two rot keys at the same time: the first was kept.");
  // `key` keeps the sentence with its placeholders unfilled, while `text` holds the filled one.
  EXPECT_EQ(twice->notes[0].key, "{joint} has two {channel} keys at the same time: the first was kept.");

  // Two spellings of one joint in one key: the one sorting first by bytes stays.
  auto spelled = read_clip(one_key({{"LeftUpperArm", {{"rot", {1, 0, 0}}}}, {"LeftShoulder", {{"rot", {2, 0, 0}}}}}));
  ASSERT_TRUE(spelled);
  // Both names lead to index 3. "LeftShoulder" wins because S sorts before U, although the clip
  // lists it second.
  EXPECT_EQ(spelled->channels[3].rot[0].value[0], 2);

  // Builds a looping clip whose middle key differs from the start, so the outcome depends only on
  // how `last` compares with `first`.
  const auto loop = [](json first, json last, const char* channel) {
    return read_clip(json{{"duration", 1},
                          {"loop", true},
                          {"keys", {{{"time", 0}, {"pose", {{"Root", {{channel, first}}}}}},
                                    {{"time", 0.5}, {"pose", {{"Root", {{channel, {0, 1, 0}}}}}}},
                                    {{"time", 1}, {"pose", {{"Root", {{channel, last}}}}}}}}});
  };
  // 360 degrees is the same pose as 0, but dropping that key would lose the turn, so all three
  // keys stay and no note is made.
  auto spin = loop({0, 0, 0}, {0, 360, 0}, "rot");
  EXPECT_EQ(spin->channels[0].rot.size(), 3u);
  EXPECT_TRUE(spin->notes.empty());
  // A real difference at the end: the last key is dropped, leaving two, and the user is told.
  auto drift = loop({0, 0, 0}, {0, 0, -4}, "pos");
  EXPECT_EQ(drift->channels[0].pos.size(), 2u);
  ASSERT_EQ(drift->notes.size(), 1u);
  EXPECT_EQ(drift->notes[0].text,
            "Root pos at the end differs from the start: in a loop the end is the start, so the start pose was used.");
  // 0.3 degrees is close enough to count as the same pose, so the end key goes without a note.
  auto close = loop({0, 0, 0}, {0, 0, 0.3}, "rot");
  EXPECT_EQ(close->channels[0].rot.size(), 2u);
  EXPECT_TRUE(close->notes.empty());

  auto moved = read_clip(json{{"duration", 1},
                              {"keys",
                               {{{"time", 0}, {"pose", {{"LeftHip", {{"pos", {0, 0, 0}}}}}}},
                                {{"time", 0.5}, {"pose", {{"LeftHip", {{"pos", {0, 1, 0}}}}}}},
                                {{"time", 1}, {"pose", {{"LeftHip", {{"pos", {0, 0, 0}}}}}}}}}});
  // Moving a joint other than Root is noted and not refused, so the clip still reads.
  ASSERT_EQ(moved->notes.size(), 3u);
  EXPECT_EQ(moved->notes[0].text,
            "LeftHip is moved (pos), not only turned: real bodies only turn at the joints; keep pos for Root.");
}

TEST(AnimationClipChecks, SmallHelpers) {
  // Part names work as well as joint names, with blanks and case ignored: LowerTorso gives Root's
  // index 0 and RightFoot gives RightAnkle's 14.
  EXPECT_EQ(joint_index(" lowertorso "), 0u);
  EXPECT_EQ(joint_index("RIGHTFOOT"), 14u);
  EXPECT_FALSE(joint_index("HumanoidRootPart"));
  // Case, blanks, underscores and hyphens do not matter, and a direction such as "out" is dropped
  // from back and bounce.
  for (const auto& [text, ease] : {std::pair<const char*, Ease>{"in_out", Ease::InOut}, {"EaseInOut", Ease::InOut},
                                   {" ease in out ", Ease::InOut}, {"step", Ease::Constant},
                                   {"back_out", Ease::Back}, {"Bounce-Out", Ease::Bounce}, {"cubic", Ease::InOut}})
    EXPECT_EQ(parse_ease(text), ease) << text;
  EXPECT_FALSE(parse_ease("sine"));
  EXPECT_TRUE(whole_turns_apart({0, 720, -360}, {0, 0, 0}));
  // Half a degree short of a full turn is already too far.
  EXPECT_FALSE(whole_turns_apart({0, 359.5, 0}, {0, 0, 0}));
  for (const auto& [v, text] : {std::pair<double, const char*>{0.1, "0.1"}, {30, "30"}, {1.25, "1.25"},
                                {2.00001, "2.00001"}, {-0.5, "-0.5"}})
    EXPECT_EQ(number_text(v), text);
  // Filling is a single pass: the "{a}" brought in by `b` stays literal, so a value that contains
  // braces cannot pull in another value.
  const auto m = fill_template("{a} and {b} and {a}", {{"a", "1"}, {"b", "{a}"}});
  EXPECT_EQ(m.text, "1 and {a} and 1");
}

}  // namespace
}  // namespace zelvador::animation_workshop
