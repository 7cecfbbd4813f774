// `set_ui_spec` through the dispatcher: the edited specification is read
// before the command runs; a good one reaches the command, which is not in
// this build yet.
#include <gtest/gtest.h>

#include <string>

#include "command_fixture.hpp"
#include "support/ui_records.hpp"

namespace quorvane::test {
namespace {

using zelvador::test::OJson;
using zelvador::test::ui_spec_object;
using zelvador::test::values_of;
using zelvador::test::with;

const char* const kNotBuilt =
    R"({"kind":"invalid","message":"This part of Quorvane is not available in this build yet."})";

std::string refused(const std::string& reason) {
  return Json("invalid args `spec` for command `set_ui_spec`: " + reason).dump();
}

TEST_F(CommandTest, SetUiSpecReadsTheEditedSpecificationFirst) {
  open();
  OJson required = ui_spec_object();
  required.erase("taskId");
  required.erase("fromTemplate");
  OJson long_form = values_of(ui_spec_object(), 27);
  long_form.push_back(true);
  const auto short_by = [](int p) {
    return "invalid length " + std::to_string(p) + ", expected struct UISpec with 27 elements";
  };
  struct Case {
    OJson spec;
    std::string answer;
  };
  const Case cases[] = {
      {required, kNotBuilt},
      {values_of(ui_spec_object(), 27), kNotBuilt},
      {values_of(ui_spec_object(), 26), kNotBuilt},
      {with(ui_spec_object(), "screenType", R"({"hud": null})"), kNotBuilt},
      {values_of(ui_spec_object(), 2), refused(short_by(3))},
      {values_of(ui_spec_object(), 25), refused(short_by(25))},
      {long_form, refused("invalid length 28, expected fewer elements in array")},
      {with(ui_spec_object(), "screenType", R"("HUD")"),
       refused("unknown variant `HUD`, expected one of `hud`, `inventory`, `shop`, `settings`, `quest_log`, "
               "`daily_rewards`, `leaderboard`, `character_screen`, `equipment`, `battle_pass`, `modal`, "
               "`notification`, `game_over`, `loading_screen`, `generic`")},
      {with(ui_spec_object(), "fromTemplate", "null"), refused("invalid type: null, expected a boolean")},
      {with(ui_spec_object(), "cornerRadius", "10.5"), refused("invalid type: floating point `10.5`, expected u32")},
      {with(ui_spec_object(), "cornerRadius", "-1"), refused("invalid value: integer `-1`, expected u32")},
      {with(ui_spec_object(), "cornerRadius", "4294967296"),
       refused("invalid value: integer `4294967296`, expected u32")},
      {with(ui_spec_object(), "touchTargetSize", R"("48")"), refused(R"(invalid type: string "48", expected u32)")},
      {with(ui_spec_object(), "sections", R"([{"name":"A","anchor":"middle","sizePercent":1,"role":"r"}])"),
       refused("unknown variant `middle`, expected one of `top`, `bottom`, `left`, `right`, `center`, `fill`")},
      {with(ui_spec_object(), "sections", R"([["A","top",10]])"),
       refused("invalid length 3, expected struct SpecSection with 5 elements")},
      {with(ui_spec_object(), "sections", R"([["A","top",10,"r",[["Title"]]]])"),
       refused("invalid length 1, expected struct SpecComponent with 6 elements")},
      {with(with(ui_spec_object(), "screenType", R"("HUD")"), "cornerRadius", "-1"),
       refused("invalid value: integer `-1`, expected u32")},
      {OJson("spec"), refused(R"(invalid type: string "spec", expected struct UISpec)")},
      {OJson(3), refused("invalid type: integer `3`, expected struct UISpec")},
      {OJson(nullptr), refused("invalid type: null, expected struct UISpec")},
  };
  for (const auto& c : cases) {
    const Answer a = call("set_ui_spec", Json{{"projectId", "p1"}, {"spec", Json::parse(c.spec.dump())}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.dump(), c.answer) << c.spec.dump();
  }
  EXPECT_EQ(call("set_ui_spec", Json{{"projectId", "p1"}}).value.dump(),
            Json("command set_ui_spec missing required key spec").dump());
}

}  // namespace
}  // namespace quorvane::test
