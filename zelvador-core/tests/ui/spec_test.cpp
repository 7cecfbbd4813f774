// The screen specification and its parts, read from stored text and from a
// command's value tree, and written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_reading.hpp"
#include "support/ui_records.hpp"
#include "ui/ui.hpp"

namespace zelvador::ui {
namespace {

using test::OJson;
using test::ui_spec_object;
using test::unplaced;
using test::values_of;
using test::with;
using test::without;

using test::kOk;

using test::read_text;
using test::read_tree;

// Both readers give the same verdict for a single fault.
template <class T>
void expect_both(const std::string& text, const std::string& expected) {
  // The label says which reader disagreed, and neither check stops the other, so one run shows
  // both verdicts.
  EXPECT_EQ(read_text<T>(text), expected) << "text: " << text;
  EXPECT_EQ(read_tree<T>(text), expected) << "tree: " << text;
}

// Covers the smallest accepted object on both readers and the exact compact text that is written
// from it.
TEST(UISpecRecord, TheRequiredKeysAloneReadAndWriteBackEveryKey) {
  // Emptying and leaving out are different things here. sections, animations and colorPalette must
  // be present but may be empty, while taskId and fromTemplate may be missing altogether, which
  // leaves 25 of the 27 keys.
  const OJson minimal = without(with(with(with(ui_spec_object(), "sections", "[]"), "animations", "{}"),
                                     "colorPalette", "{}"),
                                {"taskId", "fromTemplate"});
  ASSERT_EQ(minimal.size(), 25u);
  // The same record in compact and in indented form, so that whitespace is shown to make no
  // difference.
  for (const std::string& text : {minimal.dump(), minimal.dump(2)}) {
    auto spec = codec::read_json<UISpec>(text);
    ASSERT_TRUE(spec) << spec.error().message;
    EXPECT_EQ(spec->task_id, std::nullopt);
    EXPECT_FALSE(spec->from_template);
    // nlohmann::json keeps object keys sorted, so this reader meets them in another order than the
    // text has them and must still build an equal record.
    auto tree = codec::read_value<UISpec>(nlohmann::json::parse(text));
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(*tree, *spec);
  }
  const UISpec spec = *codec::read_json<UISpec>(minimal.dump());
  // The two omitted keys return as null and false, and the empty animations object is written with
  // all six of its members. Key order follows the record's field table, not the input.
  EXPECT_EQ(codec::write_json(spec),
            R"({"id":"spec-1","projectId":"p1","taskId":null,"screenName":"Inventory","screenType":"inventory",)"
            R"("purpose":"Browse and equip items","targetPlatform":"mobile","visualStyle":"clean dark",)"
            R"("layoutType":"columns","sections":[],"navigation":["close returns to the HUD"],)"
            R"("spacingScale":[4,8,16,24],"cornerRadius":8,"colorPalette":{},"typography":{"body":16,"title":24},)"
            R"("iconStyle":"outlined","interactionStates":["hover","pressed"],)"
            R"("animations":{"animationStyle":"","transitionDurationMs":0,"hoverAnimation":"",)"
            R"("pressedAnimation":"","openAnimation":"","closeAnimation":""},)"
            R"("responsiveRules":["stack columns on narrow screens"],"touchTargetSize":48,)"
            R"("safeAreaRules":["keep clear of the top inset"],"accessibilityNotes":"high contrast text",)"
            R"("performanceConstraints":["one ScrollingFrame"],"referenceSources":["house style"],)"
            R"("primaryActions":["equip"],"createdAt":"2026-12-17T10:00:00Z","fromTemplate":false})");
}

// Changes one key at a time in a full spec and requires the same message from the text reader and
// the tree reader.
TEST(UISpecRecord, FieldValuesOnBothReaders) {
  struct Case {
    const char* key;
    const char* value;
    const char* expected;
  };
  // Of the null rows just taskId passes: fromTemplate has a default when missing, yet an explicit
  // null is a type error. Integers must be written as such, so 1e1 is a floating point 10.0 and is
  // refused even though it is a whole number. The u32 limits are tested at 0, 4294967295 and one
  // beyond. With two variants the message says `mobile` or `pc`; longer enums use `one of`.
  const Case cases[] = {
      {"taskId", "null", kOk},
      {"fromTemplate", "null", "invalid type: null, expected a boolean"},
      {"fromTemplate", "false", kOk},
      {"navigation", "null", "invalid type: null, expected a sequence"},
      {"navigation", "[]", kOk},
      {"cornerRadius", "null", "invalid type: null, expected u32"},
      {"cornerRadius", "10.5", "invalid type: floating point `10.5`, expected u32"},
      {"cornerRadius", "1e1", "invalid type: floating point `10.0`, expected u32"},
      {"cornerRadius", "-1", "invalid value: integer `-1`, expected u32"},
      {"cornerRadius", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"cornerRadius", "4294967295", kOk},
      {"cornerRadius", "0", kOk},
      {"touchTargetSize", R"("48")", R"(invalid type: string "48", expected u32)"},
      {"spacingScale", "[]", kOk},
      {"spacingScale", "[4, -8]", "invalid value: integer `-8`, expected u32"},
      {"screenType", R"("HUD")",
       "unknown variant `HUD`, expected one of `hud`, `inventory`, `shop`, `settings`, `quest_log`, "
       "`daily_rewards`, `leaderboard`, `character_screen`, `equipment`, `battle_pass`, `modal`, "
       "`notification`, `game_over`, `loading_screen`, `generic`"},
      {"screenType", R"({"hud": null})", kOk},
      {"targetPlatform", R"("console")", "unknown variant `console`, expected `mobile` or `pc`"},
      {"layoutType", R"("Grid")",
       "unknown variant `Grid`, expected one of `columns`, `rows`, `grid`, `overlay`, `stack`"},
      {"colorPalette", R"({"primary": 3})", "invalid type: integer `3`, expected a string"},
      {"colorPalette", "[]", "invalid type: sequence, expected a map"},
      {"colorPalette", "null", "invalid type: null, expected a map"},
      {"typography", R"({"body": 16.5})", "invalid type: floating point `16.5`, expected u32"},
      {"sections", "[]", kOk},
      {"sections", R"(["ItemGrid"])", R"(invalid type: string "ItemGrid", expected struct SpecSection)"},
      {"animations", "{}", kOk},
      {"animations", "[]", kOk},
      {"animations", "5", "invalid type: integer `5`, expected struct AnimationSpec"},
      {"animations", R"({"transitionDurationMs": null})", "invalid type: null, expected u32"},
      {"animations", R"({"openAnimation": null})", "invalid type: null, expected a string"},
      {"accessibilityNotes", R"(["a"])", "invalid type: sequence, expected a string"},
      {"laterKey", R"({"deep": [1, {"x": null}]})", kOk},
      {"laterList", R"([[], {}, "x"])", kOk},
  };
  // The value is spliced in as JSON text and dumped again, so both readers start from the same
  // string.
  for (const auto& c : cases) expect_both<UISpec>(with(ui_spec_object(), c.key, c.value).dump(), c.expected);
}

// Both readers must agree on which missing key to name, whatever order the keys were removed in.
TEST(UISpecRecord, MissingKeysNameTheFirstInTableOrder) {
  struct Case {
    std::initializer_list<const char*> removed;
    const char* expected;
  };
  // In the second row purpose is removed before id, but id stands earlier in the field table and
  // is the one reported. Keys with a default never appear in the message, as the last two rows
  // show.
  const Case cases[] = {
      {{"createdAt"}, "missing field `createdAt`"},
      {{"purpose", "id"}, "missing field `id`"},
      {{"createdAt", "screenName"}, "missing field `screenName`"},
      {{"animations"}, "missing field `animations`"},
      {{"taskId"}, kOk},
      {{"fromTemplate", "taskId"}, kOk},
  };
  for (const auto& c : cases) expect_both<UISpec>(without(ui_spec_object(), c.removed).dump(), c.expected);
  // A key that differs in the case of one letter is someone else's.
  expect_both<UISpec>(with(without(ui_spec_object(), {"screenName"}), "screenname", R"("Inventory")").dump(),
                      "missing field `screenName`");
}

TEST(UISpecRecord, ArrayFormLengths) {
  struct Case {
    std::size_t n;
    std::string text, tree;
  };
  // p is the position of the first required element that is absent. It equals the number of
  // elements given unless the next field may be left out.
  const auto len = [&](int p) { return "invalid length " + std::to_string(p) + ", expected struct UISpec with 27 elements"; };
  // Two elements report length 3: taskId at position 2 may be absent, so the first real gap is
  // screenName at position 3. Twenty-six pass because the last field, fromTemplate, has a default.
  const Case cases[] = {
      {0, len(0), len(0)},
      {1, len(1), len(1)},
      {2, len(3), len(3)},
      {3, len(3), len(3)},
      {25, len(25), len(25)},
      {26, kOk, kOk},
      {27, kOk, kOk},
  };
  const OJson full = ui_spec_object();
  for (const auto& c : cases) {
    const std::string text = values_of(full, c.n).dump();
    EXPECT_EQ(read_text<UISpec>(text), c.text) << c.n;
    EXPECT_EQ(read_tree<UISpec>(text), c.tree) << c.n;
  }
  // Checks the values as well as the verdict: the shortened array still puts taskId in its place
  // and leaves from_template false.
  auto short_form = codec::read_json<UISpec>(values_of(full, 26).dump());
  ASSERT_TRUE(short_form);
  EXPECT_FALSE(short_form->from_template);
  EXPECT_EQ(short_form->task_id, "t1");
  // The full array and the object form must give equal records, which holds as long as array
  // positions follow the key order of the object.
  EXPECT_EQ(*codec::read_json<UISpec>(values_of(full, 27).dump()), *codec::read_json<UISpec>(full.dump()));

  // The readers word an extra element differently. The text reader takes 27 elements and then
  // finds something other than the closing bracket; the tree reader already knows the array's
  // length and reports 28.
  OJson long_form = values_of(full, 27);
  long_form.push_back("extra");
  EXPECT_EQ(read_text<UISpec>(long_form.dump()), "trailing characters");
  EXPECT_EQ(read_tree<UISpec>(long_form.dump()), "invalid length 28, expected fewer elements in array");
  std::string comma = values_of(full, 27).dump();
  // Puts the comma just before the closing bracket. It has an error of its own, separate from the
  // one for a 28th element.
  comma.insert(comma.size() - 1, ",");
  EXPECT_EQ(read_text<UISpec>(comma), "trailing comma");
}

TEST(UISpecRecord, OnlyObjectsAndArraysAreRecords) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A scalar is refused with its kind and, apart from null, its value, followed by the record name
  // that was expected.
  const Case cases[] = {
      {R"("spec")", R"(invalid type: string "spec", expected struct UISpec)"},
      {"12", "invalid type: integer `12`, expected struct UISpec"},
      {"null", "invalid type: null, expected struct UISpec"},
      {"true", "invalid type: boolean `true`, expected struct UISpec"},
  };
  for (const auto& c : cases) expect_both<UISpec>(c.text, c.expected);
  EXPECT_EQ(codec::read_json<UISpec>("  \n").error().message, "EOF while parsing a value at line 2 column 0");
  EXPECT_EQ(codec::read_json<UISpec>(R"("spec")").error().message,
            R"(invalid type: string "spec", expected struct UISpec at line 1 column 6)");
}

TEST(UISpecRecord, MapsKeepByteOrderAndTheLastOfARepeatedKey) {
  std::string text = with(ui_spec_object(), "colorPalette", "{}").dump();
  const std::string palette = R"("colorPalette":{})";
  // The palette is replaced in the raw text because an object in memory could not hold `primary`
  // twice.
  text.replace(text.find(palette), palette.size(),
               R"("colorPalette":{"primary":"#1","background":"#2","surface":"#3","text":"#4","Accent":"#5",)"
               R"("primary":"#9","ab":"#6","a":"#7"})");
  auto spec = codec::read_json<UISpec>(text);
  ASSERT_TRUE(spec) << spec.error().message;
  // The repeated key keeps its last value, #9. Order is by byte: the capital in Accent sorts
  // before all the lower-case keys, and `a` before `ab`.
  EXPECT_EQ(codec::write_json(spec->color_palette),
            R"({"Accent":"#5","a":"#7","ab":"#6","background":"#2","primary":"#9","surface":"#3","text":"#4"})");

  // A map with number values follows the same order: the sizes go in from title down to caption
  // and come out alphabetically.
  auto typed = codec::read_json<UISpec>(
      with(ui_spec_object(), "typography", R"({"title": 32, "heading": 24, "body": 16, "caption": 12})").dump());
  ASSERT_TRUE(typed);
  const std::string written = codec::write_json(*typed);
  EXPECT_NE(written.find(R"("typography":{"body":16,"caption":12,"heading":24,"title":32})"), std::string::npos);

  // A second map member is the record's duplicate, even when both are empty.
  std::string twice = with(ui_spec_object(), "colorPalette", "{}").dump();
  // Repeats are tolerated inside a map, but a repeated field of the record itself is an error,
  // even if both values are the same empty map.
  twice.replace(twice.find(palette), palette.size(), palette + "," + palette);
  EXPECT_EQ(read_text<UISpec>(twice), "duplicate field `colorPalette`");
}

TEST(UISpecRecord, ValueTreeReportsTheFirstBadKeyInByteOrderAndTextTheFirstInTheText) {
  // screenType comes before cornerRadius in the text; cornerRadius sorts first.
  const std::string text =
      with(with(ui_spec_object(), "screenType", R"("HUD")"), "cornerRadius", "-1").dump();
  // With two faults in one object the readers may disagree on the message. The tree is walked in
  // sorted key order and stops at cornerRadius, so a caller should not expect the same text from
  // both when more than one key is bad.
  EXPECT_EQ(read_tree<UISpec>(text), "invalid value: integer `-1`, expected u32");
  // The first 23 characters end just after the refused variant, which leaves the long list of
  // allowed names out of the comparison.
  EXPECT_EQ(read_text<UISpec>(text).substr(0, 23), "unknown variant `HUD`, ");
}

TEST(UISpecRecord, BothLayoutsReadBackOnBothReaders) {
  const UISpec spec = *codec::read_json<UISpec>(ui_spec_object().dump());
  ASSERT_EQ(spec.sections.size(), 1u);
  // Spot checks on nested values, so that the round trip below is not merely comparing records
  // whose nested parts were lost on the first read.
  EXPECT_EQ(spec.sections[0].components[1].min_size_px, 48u);
  EXPECT_EQ(spec.animations.transition_duration_ms, 150u);
  // Compact and indented output go through both readers, four combinations in all, and each has to
  // give back an equal record.
  for (const std::string& text : {codec::write_json(spec), codec::write_json_pretty(spec)}) {
    EXPECT_EQ(*codec::read_json<UISpec>(text), spec);
    EXPECT_EQ(*codec::read_value<UISpec>(nlohmann::json::parse(text)), spec);
  }
  const std::string pretty = codec::write_json_pretty(spec);
  // Thirty characters reach just into the second key, enough to pin the line break after the brace
  // and the two-space indent.
  EXPECT_EQ(pretty.substr(0, 30), "{\n  \"id\": \"spec-1\",\n  \"project");
  // List elements stand on lines of their own, one level deeper, at four spaces.
  EXPECT_NE(pretty.find("\"spacingScale\": [\n    4,\n    8,"), std::string::npos);
  EXPECT_NE(pretty.find("\"taskId\": \"t1\""), std::string::npos);
}

TEST(DesignSummary, UpperCasesTheScreenNameInAnyScript) {
  // The accented letter lies outside ASCII, so a byte-wise upper-casing would leave it in lower
  // case.
  const UISpec spec = *codec::read_json<UISpec>(test::with(test::ui_spec_object(), "screenName", R"("Paramètres")").dump());
  // The summary joins fields of the spec into fixed lines: the layout line names the section and
  // the layout type, and the last line joins the spacing scale with slashes.
  EXPECT_EQ(design_summary(spec),
            "PARAMÈTRES DESIGN\nStyle: clean dark\nLayout: ItemGrid (Columns, 1 sections)\nPrimary actions: equip\n"
            "Mobile: stack columns on narrow screens\nSpacing 4/8/16/24 · radius 8 · touch target ≥ 48px");
  // One letter becomes two here, ß turning into SS, so the upper-cased name can be longer than the
  // original and must not be written back in place.
  const UISpec german = *codec::read_json<UISpec>(test::with(test::ui_spec_object(), "screenName", R"("Straße")").dump());
  EXPECT_TRUE(design_summary(german).starts_with("STRASSE DESIGN\n"));
}

TEST(SpecParts, SectionsAndComponents) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The reader checks that sizePercent fits a u8 and nothing more: 0 and 255 are accepted,
  // although the block parser clamps sizes to 5 to 100. Anchors match exactly, so `Top` and
  // `centre` fail. In array form four elements are enough, as components has a default, and a
  // short component inside reports its own length and record name.
  const Case sections[] = {
      {R"({"name":"Top","anchor":"top","sizePercent":12,"role":"title"})", kOk},
      {R"({"name":"Top","anchor":"top","sizePercent":12})", "missing field `role`"},
      {R"({"anchor":"top"})", "missing field `name`"},
      {R"({"name":"Top","anchor":"center","sizePercent":0,"role":"r"})", kOk},
      {R"({"name":"Top","anchor":{"fill":null},"sizePercent":255,"role":"r"})", kOk},
      {R"({"name":"Top","anchor":"middle","sizePercent":1,"role":"r"})",
       "unknown variant `middle`, expected one of `top`, `bottom`, `left`, `right`, `center`, `fill`"},
      {R"({"name":"Top","anchor":"Top","sizePercent":1,"role":"r"})",
       "unknown variant `Top`, expected one of `top`, `bottom`, `left`, `right`, `center`, `fill`"},
      {R"({"name":"Top","anchor":"centre","sizePercent":1,"role":"r"})",
       "unknown variant `centre`, expected one of `top`, `bottom`, `left`, `right`, `center`, `fill`"},
      {R"({"name":"Top","anchor":"top","sizePercent":256,"role":"r"})", "invalid value: integer `256`, expected u8"},
      {R"({"name":"Top","anchor":"top","sizePercent":300,"role":"r"})", "invalid value: integer `300`, expected u8"},
      {R"({"name":"Top","anchor":"top","sizePercent":-1,"role":"r"})", "invalid value: integer `-1`, expected u8"},
      {R"({"name":"Top","anchor":"top","sizePercent":30.5,"role":"r"})",
       "invalid type: floating point `30.5`, expected u8"},
      {R"({"name":"Top","anchor":"top","sizePercent":1,"role":"r","components":null})",
       "invalid type: null, expected a sequence"},
      {R"(["Top","top",30,"title"])", kOk},
      {R"(["Top","top",30])", "invalid length 3, expected struct SpecSection with 5 elements"},
      {R"(["Top","top",30,"title",[["Title"]]])", "invalid length 1, expected struct SpecComponent with 6 elements"},
      {R"(["Top","top",30,"title",[5]])", "invalid type: integer `5`, expected struct SpecComponent"},
  };
  for (const auto& c : sections) expect_both<SpecSection>(c.text, c.expected);
  // An enum is a string or a one-key object; the two readers word a null apart.
  const std::string null_anchor = R"({"name":"Top","anchor":null,"sizePercent":1,"role":"r"})";
  // Two calls in place of expect_both, because the messages differ: the text reader stops at the
  // token, while the tree reader can already name the null it holds.
  EXPECT_EQ(read_text<SpecSection>(null_anchor), "expected value");
  EXPECT_EQ(read_tree<SpecSection>(null_anchor), "invalid type: null, expected string or map");
  // A sixth element after the five fields is left over, just as in the larger record.
  EXPECT_EQ(read_text<SpecSection>(R"(["Top","top",30,"title",[],1])"), "trailing characters");

  // name and className are required and the other four may be missing or null, so a two-element
  // array is complete. A size has to be a number: `48px` is read by the block parser but refused
  // in a stored record.
  const Case components[] = {
      {R"({"name":"Title","className":"TextLabel"})", kOk},
      {R"({"name":"Title","className":"TextLabel","textSize":null})", kOk},
      {R"({"name":"Title","className":"TextLabel","textSize":-3})", "invalid value: integer `-3`, expected u32"},
      {R"({"name":"Title","className":"TextLabel","minSizePx":"48px"})",
       R"(invalid type: string "48px", expected u32)"},
      {R"({"name":"Title"})", "missing field `className`"},
      {R"(["Title","TextLabel"])", kOk},
      {R"(["Title","TextLabel","Items","typography.title",24,48])", kOk},
  };
  for (const auto& c : components) expect_both<SpecComponent>(c.text, c.expected);

  // The section left out its components. They read as an empty list and are written as [], not as
  // null.
  const SpecSection bare = *codec::read_json<SpecSection>(R"(["Top","top",30,"title"])");
  EXPECT_TRUE(bare.components.empty());
  EXPECT_EQ(codec::write_json(bare), R"({"name":"Top","anchor":"top","sizePercent":30,"role":"title","components":[]})");
  const SpecComponent named = *codec::read_json<SpecComponent>(R"({"name":"Title","className":"TextLabel"})");
  // The optional members, by contrast, are written as null when they hold nothing, so all six keys
  // appear in the output.
  EXPECT_EQ(codec::write_json(named),
            R"({"name":"Title","className":"TextLabel","text":null,"styleRef":null,"textSize":null,"minSizePx":null})");
}

TEST(SpecParts, AnimationSettingsDefaultAsAWhole) {
  // Both empty forms must produce this text, which has empty strings and a zero where other
  // records would have null.
  const char* const defaults =
      R"({"animationStyle":"","transitionDurationMs":0,"hoverAnimation":"","pressedAnimation":"",)"
      R"("openAnimation":"","closeAnimation":""})";
  // An empty array is accepted here, although the spec itself refuses one with length 0, because
  // no member of this record is required.
  for (const char* text : {"{}", "[]"}) {
    auto a = codec::read_json<AnimationSpec>(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(*a, AnimationSpec{});
    EXPECT_EQ(codec::write_json(*a), defaults);
    EXPECT_EQ(*codec::read_value<AnimationSpec>(nlohmann::json::parse(text)), AnimationSpec{});
  }
  // Elements fill the fields from the front, and those beyond the end of the array keep their
  // defaults.
  const AnimationSpec part = *codec::read_json<AnimationSpec>(R"(["fast subtle tweens",150])");
  EXPECT_EQ(part.animation_style, "fast subtle tweens");
  EXPECT_EQ(part.transition_duration_ms, 150u);
  EXPECT_EQ(part.close_animation, "");
  // The second position is the duration, a number, so the empty string there is reported before
  // the 1 in a text position is reached.
  EXPECT_EQ(read_text<AnimationSpec>(R"(["","",1])"), R"(invalid type: string "", expected u32)");
  // Seven elements for six fields: having defaults for everything does not make the record
  // tolerate extras, and the two readers again word it differently.
  EXPECT_EQ(read_text<AnimationSpec>(R"(["",1,"","","","",""])"), "trailing characters");
  EXPECT_EQ(read_tree<AnimationSpec>(R"(["",1,"","","","",""])"), "invalid length 7, expected fewer elements in array");
  expect_both<AnimationSpec>("5", "invalid type: integer `5`, expected struct AnimationSpec");
}

}  // namespace
}  // namespace zelvador::ui
