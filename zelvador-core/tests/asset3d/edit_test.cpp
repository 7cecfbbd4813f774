// Instructions in plain words read against the winged creature's part graph:
// the edits they give, the parts they name and the question when unclear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset3d/asset3d.hpp"
#include "codec/codec.hpp"
#include "support/asset3d_sessions.hpp"

namespace zelvador::asset3d {
namespace {

// Plans the stored session for its side effect: plan_operations writes the parts it chose into the
// session's own part graph, which is returned, while the plan itself is dropped. The list holds
// body, head, jaw, two left legs, wing_left, tail and rig.
std::vector<AssetPart> creature_parts() {
  Asset3dSession session = test::stored_dragon_session("p1");
  (void)plan_operations(session);
  return session.part_graph.parts;
}

// Joins the edits into one string to compare, with a semicolon after each, so both their content
// and their order count. No edits give an empty string, which is how a case that ends in a
// question is marked.
std::string edits_of(const EditInterpretation& e) {
  std::string out;
  for (const auto& m : e.modifications) {
    nlohmann::json j = nlohmann::json::parse(codec::write_json(m));
    // The note repeats the instruction, so it is left out of the expected text and compared by
    // itself in the test.
    j.erase("note");
    // Indexing a missing key adds it as null, so an unset field ends up erased whether the codec
    // writes it as null or leaves it out.
    for (const char* key : {"value", "textValue"})
      if (j[key].is_null()) j.erase(key);
    out += j.dump() + ";";
  }
  return out;
}

TEST(EditIntents, InstructionsBecomeEditsOrQuestions) {
  const auto parts = creature_parts();
  struct Case {
    const char* instruction;
    std::string edits;
    std::string answer;  // what the refine command says when there is no edit
  };
  // The reply when nothing was understood, as opposed to the replies that ask which part was
  // meant.
  const std::string could_not =
      "I could not turn that into a change. Try e.g. \"make the head 20% larger\" or \"remove the horns\".";
  // A stated percentage is added to or taken from 1: 12.5% bigger is 1.125, and 150% smaller would
  // be -0.5 and is raised to 0.1. Without a number the word decides: bigger 1.2, longer 1.3,
  // shorter 0.75. The plural legs takes both legs, while a singular leg that fits two parts gives
  // a question. Wings resolves to wing_left alone, since the graph lists no right wing.
  const Case cases[] = {
      {"make it more low-poly and make the wings bigger",
       R"({"class":"simplify_geometry","targets":["body","head","jaw","leg_front_left","leg_back_left","wing_left","tail","rig"],"value":0.6};)"
       R"({"class":"scale_part","targets":["wing_left"],"value":1.2};)",
       ""},
      {"make both wings 50% bigger", R"({"class":"scale_part","targets":["wing_left"],"value":1.5};)", ""},
      {"make the wings 12.5% bigger", R"({"class":"scale_part","targets":["wing_left"],"value":1.125};)", ""},
      {"make the legs longer",
       R"({"class":"scale_part","targets":["leg_back_left","leg_front_left"],"value":1.3};)", ""},
      {"make the front leg longer", "",
       "\"make the front leg longer\" is ambiguous \u2014 did you mean leg_back_left or leg_front_left? Please name the part."},
      // The part outliner's own words for a part name it alone.
      {"make the leg front left 50% bigger", R"({"class":"scale_part","targets":["leg_front_left"],"value":1.5};)", ""},
      {"make the left leg longer", "",
       "\"make the left leg longer\" is ambiguous \u2014 did you mean leg_back_left or leg_front_left? Please name the part."},
      {"make the tail 30% smaller", R"({"class":"scale_part","targets":["tail"],"value":0.70000005};)", ""},
      // Shrinking by more than the whole part still leaves a tenth of it, never a mirrored scale.
      {"make the tail 150% smaller", R"({"class":"scale_part","targets":["tail"],"value":0.1};)", ""},
      {"make the tail shorter", R"({"class":"scale_part","targets":["tail"],"value":0.75};)", ""},
      {"shorten the tail", "", could_not},
      {"make the wings thinner by 50%",
       R"({"class":"change_proportion","targets":["wing_left"],"value":0.8};)", ""},
      {"remove it", "", "\"remove it\" is ambiguous \u2014 which part did you mean? Please name the part."},
      {"remove the tail", R"({"class":"remove_part","targets":["tail"]};)", ""},
      {"add horns", R"({"class":"add_part","targets":[],"textValue":"horns"};)", ""},
      {"add a crest", R"({"class":"add_part","targets":[],"textValue":"crest"};)", ""},
      {"add something", R"({"class":"add_part","targets":[],"textValue":"detail"};)", ""},
      // A colour goes on the shapes; the rig takes no material.
      {"change the colour to red",
       R"({"class":"change_color","targets":["body","head","jaw","leg_front_left","leg_back_left","wing_left","tail"],"textValue":"#E5484D"};)",
       ""},
      {"change the material to gold",
       R"({"class":"change_surface_style","targets":["body","head","jaw","leg_front_left","leg_back_left","wing_left","tail"],"textValue":"#F2B138"};)",
       ""},
      {"make it red", "", could_not},
      {"reduce the jaw", R"({"class":"scale_part","targets":["jaw"],"textValue":"#E5484D","value":0.8};)", ""},
      {"change the body colour to #FF8800", R"({"class":"change_color","targets":["body"],"textValue":"#ff8800"};)", ""},
      {"wing left", "", could_not},
      {"make the year bigger", "", could_not},
      {"restyle it", R"({"class":"change_global_style","targets":[]};)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instruction);
    const auto e = interpret_edit(c.instruction, parts);
    EXPECT_EQ(edits_of(e), c.edits);
    // The reply is only compared when there is no edit; the cases with edits leave it empty.
    if (e.modifications.empty()) {
      EXPECT_EQ(no_edit_text(e), c.answer);
    }
    // One instruction can give two edits, and both must carry its full text.
    for (const auto& m : e.modifications) EXPECT_EQ(m.note, c.instruction);
  }
}

TEST(EditIntents, PercentagesPartsAndMirrors) {
  const struct {
    const char* text;
    std::optional<float> factor;
  } percents[] = {{"50%", 1.5f}, {"12.5%", 1.125f}, {"by 5 %", std::nullopt}, {".5%", 1.05f}, {"no sign", std::nullopt},
                  {"20% then 40%", 1.2f}};
  // The factor is on the growing side, 1 plus the percentage over 100. The sign must follow the
  // number directly, so a space before it gives nothing, and the first of two percentages is
  // taken.
  for (const auto& p : percents) EXPECT_EQ(percentage_factor(p.text), p.factor) << p.text;

  std::vector<AssetPart> parts(4);
  parts[0].qv_object_id = "arm_l";
  parts[1].qv_object_id = "arm_r";
  parts[2].qv_object_id = "ear_left";
  // A stored partner goes before the id's ending: by its name alone this part would look for
  // ear_right, which is not in the list.
  parts[2].symmetry_partner = "ear_twin";
  parts[3].qv_object_id = "fin_right";
  // The side ending is swapped, here _l for _r, and the result counts only if a part has that id.
  EXPECT_EQ(mirror_part_id(parts, "arm_l"), "arm_r");
  EXPECT_EQ(mirror_part_id(parts, "ear_left"), "ear_twin");  // the partner, present or not
  EXPECT_EQ(mirror_part_id(parts, "fin_right"), std::nullopt);  // fin_left is no part
  EXPECT_EQ(mirror_part_id(parts, "tail"), std::nullopt);

  // The side word settles which arm is meant; fin_right shares the side but not the noun.
  const auto one = resolve_parts(parts, "make the right arm bigger");
  EXPECT_EQ(one.match, PartMatch::One);
  EXPECT_EQ(one.ids, std::vector<std::string>{"arm_r"});
  // With "all", the singular noun takes both arms in one edit instead of raising a question.
  const auto both = interpret_edit("make all arm bigger", parts);
  ASSERT_EQ(both.modifications.size(), 1u);
  EXPECT_EQ(both.modifications[0].targets, (std::vector<std::string>{"arm_l", "arm_r"}));
  // Three hex digits are not read as a colour.
  EXPECT_EQ(colour_from_text("to #abc"), std::nullopt);
}

}  // namespace
}  // namespace zelvador::asset3d
