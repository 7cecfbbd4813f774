// Reading a <ui_changes> block and testing each change before it may reach Studio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler.hpp"
#include "ui/ui.hpp"

namespace zelvador::ui::changes {
namespace {

// What is left after both steps, with the warnings of the reader and the tester in one list.
struct Outcome {
  std::vector<changeset::UiChange> accepted;
  std::vector<std::string> warnings;
};

// Chains the reader and the tester as one call. The reader's warnings are moved into the result
// first and the tester adds to the same list, so they come out in that order. Empty roots set no
// scope limit, and a null snap means no GUI has been inspected.
Outcome run(const std::string& answer, std::vector<std::string> roots = {}, const bridge::GuiSnapshot* snap = nullptr) {
  auto parsed = parse_ui_changes(answer);
  Outcome out{.warnings = std::move(parsed.warnings)};
  out.accepted = validate_ui_changes(std::move(parsed.changes), roots, snap, std::string("task-1"), out.warnings);
  return out;
}

std::string block(const std::string& body) { return "text <ui_changes>" + body + "</ui_changes> after"; }

// A ScreenGui with one TextLabel inside. Children are held by value, so the label must be complete
// before it is put into gui, and gui before it goes into snap. The size values are exact in binary
// floating point, which lets a test compare their printed form as text.
bridge::GuiSnapshot seen_label() {
  bridge::GuiNode label;
  label.name = "Title";
  label.class_name = "TextLabel";
  label.path = "StarterGui.Inv.Title";
  label.text = "Old";
  label.size = std::array<float, 4>{0.5f, 16.0f, 1.0f, -2.25f};
  label.layout_order = -3;
  bridge::GuiNode gui;
  gui.name = "Inv";
  gui.class_name = "ScreenGui";
  gui.path = "StarterGui.Inv";
  gui.children = {label};
  bridge::GuiSnapshot snap;
  snap.roots = {gui};
  return snap;
}

TEST(UiChangesReader, BlocksBodiesAndElements) {
  // An element outside a block is not read at all.
  EXPECT_TRUE(parse_ui_changes("no block <create path=\"StarterGui.A\" class=\"Frame\"/>").changes.empty());
  // Attribute names ignore case and the first one wins, so PATH gives StarterGui.A and the later
  // path is passed over. The body is split at semicolons, and pieces without a name or an equals
  // sign are dropped. Since the split doesn't know entities, "Text=a&amp;b" ends at its semicolon
  // and keeps "a&amp", whereas attribute values are decoded: "&lt;b&gt;" becomes "<b>".
  const auto p = parse_ui_changes(
      "<ui_changes><note><create PATH=\"StarterGui.A\" path=\"StarterGui.B\" class=\"Frame\" reason=\"r\">"
      " Size={1,0,1,0}; BackgroundColor3=#0F1320 ;; nothing; =x; Text=a&amp;b</create>"
      "<create path=\"StarterGui.A.C\" class=\"Frame\" />"
      "<update path=\"StarterGui.A.C\" property=\"Text\" value=\"&lt;b&gt;\">skipped <create path=\"x\"/></update>"
      "<update path=\"StarterGui.A.C\" property=\"Visible\"/>"
      "<delete path=\"StarterGui.Old\"/><delete /><delete/></note></ui_changes>"
      "<ui_changes><create path=\"StarterGui.Second\" class=\"Frame\"/></ui_changes>");
  // Two creates and two updates. The create nested in the body of an update is skipped along with
  // that body, the note wrapper is looked through, and the second block is not read.
  ASSERT_EQ(p.changes.size(), 4u);
  EXPECT_EQ(p.changes[0], (ParsedUiChange{.kind = ParsedKind::Create, .path = "StarterGui.A", .class_name = "Frame",
                                          .properties = {{"Size", "{1,0,1,0}"},
                                                         {"BackgroundColor3", "#0F1320"},
                                                         {"Text", "a&amp"}},
                                          .reason = "r"}));
  EXPECT_TRUE(p.changes[1].properties.empty());
  EXPECT_EQ(p.changes[2].kind, ParsedKind::Update);
  EXPECT_EQ(p.changes[2].value, "<b>");
  // A missing value attribute stays apart from an empty one: it is nullopt, not "".
  EXPECT_EQ(p.changes[3].value, std::nullopt);
  // Deletions turn into warnings instead of changes, and one without a path is named "?".
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "UI deletion of StarterGui.Old is not supported in this milestone; ignored",
                            "UI deletion of ? is not supported in this milestone; ignored"}));
  // Without closing tags the element is kept and reading ends.
  const auto open = parse_ui_changes("<ui_changes><create path=\"StarterGui.A\" class=\"Frame\">Size=1"
                                     "<create path=\"StarterGui.B\" class=\"Frame\"/>");
  ASSERT_EQ(open.changes.size(), 1u);
  // Without its closing tag the text Size=1 is not read as properties, and the create for B after
  // it is lost.
  EXPECT_TRUE(open.changes[0].properties.empty());
}

TEST(UiChangesReader, TheLimitEndsTheBlockOnlyPastOneHundredTwenty) {
  // With 120 creates the reader goes on and reports the deletion behind them, which shows that a
  // deletion doesn't count towards the limit. The 121st create ends the block before the deletion
  // is reached, so the limit warning stands alone.
  for (int n : {120, 121}) {
    std::string body;
    for (int i = 0; i < n; ++i) body += "<create path=\"StarterGui.F" + std::to_string(i) + "\" class=\"Frame\"/>";
    const auto p = parse_ui_changes(block(body + "<delete path=\"StarterGui.X\"/>"));
    EXPECT_EQ(p.changes.size(), 120u);
    const std::vector<std::string> expected =
        n == 120 ? std::vector<std::string>{"UI deletion of StarterGui.X is not supported in this milestone; ignored"}
                 : std::vector<std::string>{"more than 120 UI changes; the rest was ignored"};
    EXPECT_EQ(p.warnings, expected) << n;
  }
}

TEST(UiChangesTester, EachRefusalLeavesItsWarning) {
  struct Case {
    std::string element;
    std::string warning;  // empty: accepted
  };
  const Case cases[] = {
      {"<create path=\" StarterGui.Inv.Panel \" class=\"Frame\"/>", ""},
      {"<create path=\"StarterGui..A\" class=\"Frame\"/>", "invalid UI path \"StarterGui..A\""},
      {"<create path=\"StarterGui.A.\" class=\"Frame\"/>", "invalid UI path \"StarterGui.A.\""},
      {"<create path=\"Workspace.A\" class=\"Frame\"/>", "invalid UI path \"Workspace.A\""},
      {"<create path=\"StarterGui.A\x01" "B\" class=\"Frame\"/>", "invalid UI path \"StarterGui.A\\u{1}B\""},
      {"<create path=\"StarterGui.Other\" class=\"Frame\"/>", "StarterGui.Other is outside the approved UI scope"},
      {"<create path=\"StarterGui.InvX\" class=\"Frame\"/>", "StarterGui.InvX is outside the approved UI scope"},
      {"<create path=\"StarterGui\" class=\"Frame\"/>", "StarterGui has no parent"},
      {"<create path=\"StarterGui.Inv.P\" class=\"Part\"/>", "cannot create a Part at StarterGui.Inv.P: class not allowed"},
      {"<create path=\"StarterGui.Inv.F\" class=\"Folder\"/>",
       "cannot create a Folder at StarterGui.Inv.F: class not allowed"},
      {"<create path=\"StarterGui.Inv.Q.R\" class=\"Frame\"/>",
       "StarterGui.Inv.Q.R: expected parent StarterGui.Inv.Q is unknown (inspect the GUI first or create it in the "
       "same set)"},
      {"<create path=\"StarterGui.Inv.Title\" class=\"TextLabel\"/>",
       "StarterGui.Inv.Title already exists; use an update instead"},
      {"<update path=\"StarterGui.Inv.Title\" value=\"x\"/>", "StarterGui.Inv.Title: update without a property"},
      {"<update path=\"StarterGui.Inv.Title\" property=\"\"/>", "StarterGui.Inv.Title: update without a property"},
      {"<update path=\"StarterGui.Inv.Ghost\" property=\"Text\"/>",
       "StarterGui.Inv.Ghost: unknown instance; inspect the GUI first"},
      {"<update path=\"StarterGui.Inv.Ghost\" property=\"Text\" class=\"Frame\"/>",
       "StarterGui.Inv.Ghost: instance not seen in the GUI inspection; refusing a blind update"},
      {"<update path=\"StarterGui.Inv.Title\" property=\"CanvasSize\" class=\"ScrollingFrame\"/>",
       "StarterGui.Inv.Title: property CanvasSize is not allowed on TextLabel"},
  };
  const auto snap = seen_label();
  for (const auto& c : cases) {
    const auto out = run(block(c.element), {"StarterGui.Inv"}, &snap);
    if (c.warning.empty()) {
      ASSERT_EQ(out.accepted.size(), 1u) << c.element;
      // The message after << is evaluated only when the check fails, and then the list has a first
      // entry, so front() is never called on an empty one.
      EXPECT_TRUE(out.warnings.empty()) << out.warnings.front();
    } else {
      EXPECT_TRUE(out.accepted.empty()) << c.element;
      // The whole list is compared, so a refusal must leave exactly one warning, not a chain of
      // follow-ups.
      EXPECT_EQ(out.warnings, std::vector<std::string>{c.warning}) << c.element;
    }
  }
  // A Folder is fine directly under StarterGui, though the table refuses one inside the ScreenGui.
  EXPECT_EQ(run(block("<create path=\"StarterGui.Top\" class=\"Folder\"/>")).accepted.size(), 1u);
}

TEST(UiChangesTester, RecordsCarryParentsOldValuesAndCutValues) {
  const auto snap = seen_label();
  const std::string long_value(300, 'v');
  // 200 characters but 400 bytes. It must come through whole, which shows that the limit on values
  // counts characters, while the 300 letters of long_value are cut to 200.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  // Eight elements, of which only the repeated create is refused, so seven records remain. Panel
  // doesn't exist in the snapshot: Label and its update are accepted because the creates before
  // them in the same set make their targets known.
  const auto out = run(block("<create path=\"StarterGui.Inv.Panel\" class=\"Frame\" reason=\"why\">"
                             "Size={1,0,1,0}; Text=no; Name=" + long_value + "</create>"
                             "<create path=\"StarterGui.Inv.Panel\" class=\"Frame\"/>"
                             "<create path=\"StarterGui.Inv.Panel.Label\" class=\"TextLabel\">Text=" + wide + "</create>"
                             "<update path=\"StarterGui.Inv.Panel.Label\" property=\"Text\" value=\"new\"/>"
                             "<update path=\"StarterGui.Inv.Title\" property=\"Text\" value=\"T\" class=\"Frame\"/>"
                             "<update path=\"StarterGui.Inv.Title\" property=\"Size\" value=\"{1,0,1,0}\"/>"
                             "<update path=\"StarterGui.Inv.Title\" property=\"LayoutOrder\" value=\"2\"/>"
                             "<update path=\"StarterGui.Inv.Title\" property=\"Font\"/>"),
                       {}, &snap);
  // A property that is not allowed costs only itself: the create stays, with Size and Name.
  EXPECT_EQ(out.warnings, (std::vector<std::string>{"StarterGui.Inv.Panel: property Text is not allowed on Frame",
                                                    "StarterGui.Inv.Panel already exists; use an update instead"}));
  ASSERT_EQ(out.accepted.size(), 7u);
  const auto& panel = out.accepted[0];
  EXPECT_EQ(panel.kind, changeset::UiChangeKind::CreateInstance);
  EXPECT_EQ(panel.expected_parent, "StarterGui.Inv");
  EXPECT_EQ(panel.properties,
            (std::vector<std::pair<std::string, std::string>>{{"Size", "{1,0,1,0}"}, {"Name", std::string(200, 'v')}}));
  EXPECT_EQ(panel.reason, "why");
  EXPECT_EQ(panel.task_id, "task-1");
  // 36 characters is the length of a uuid in its usual text form, and each record gets its own.
  EXPECT_EQ(panel.id.size(), 36u);
  EXPECT_NE(panel.id, out.accepted[1].id);
  EXPECT_EQ(out.accepted[1].properties.at(0).second, wide);
  const auto& created_update = out.accepted[2];
  EXPECT_EQ(created_update.kind, changeset::UiChangeKind::UpdateProperty);
  // The update names no class; TextLabel is taken from the create earlier in the set. As the
  // snapshot has no such node, there is no old value either.
  EXPECT_EQ(created_update.class_name, "TextLabel");
  EXPECT_EQ(created_update.old_value, std::nullopt);
  EXPECT_EQ(created_update.new_value, "new");
  // The seen node decides the class, not the attribute.
  EXPECT_EQ(out.accepted[3].class_name, "TextLabel");
  EXPECT_EQ(out.accepted[3].old_value, "Old");
  // Whole numbers are printed without a decimal part, so 16.0 reads 16.
  EXPECT_EQ(out.accepted[4].old_value, "{0.5,16,1,-2.25}");
  EXPECT_EQ(out.accepted[5].old_value, "-3");
  // The snapshot holds no font for the label and the element gives no value, so both sides stay
  // empty and the change is still accepted.
  EXPECT_EQ(out.accepted[6].old_value, std::nullopt);
  EXPECT_EQ(out.accepted[6].new_value, std::nullopt);
}

TEST(UiChangesAllowlist, ClassesPropertiesAndTheComponentFilter) {
  // Source is refused in any letter case and for every class tried, and so are dotted and empty
  // names.
  for (const char* cls : {"Frame", "UICorner", "ScreenGui", "TextLabel", "Part"})
    for (const char* source : {"Source", "source", "SOURCE", "Size.X", ""})
      EXPECT_FALSE(allowed_property(cls, source)) << cls << " " << source;
  EXPECT_TRUE(allowed_property("UICorner", "CornerRadius"));
  EXPECT_FALSE(allowed_property("UICorner", "Size"));
  EXPECT_TRUE(allowed_property("Folder", "Size"));
  EXPECT_TRUE(allowed_property("TextLabel", "PlaceholderText"));
  EXPECT_TRUE(allowed_property("ImageButton", "AutoButtonColor"));
  EXPECT_FALSE(allowed_property("ScreenGui", "Size"));
  // A class outside the list has no allowed property, not even Name.
  EXPECT_FALSE(allowed_property("Part", "Name"));
  EXPECT_FALSE(allowed_class("Part"));
  // Class names must match in letter case, unlike attribute names in the reader.
  EXPECT_FALSE(allowed_class("frame"));
  EXPECT_TRUE(allowed_class("UITextSizeConstraint"));

  std::map<std::string, std::string> props = {
      {"AutoButtonColor", "true"}, {"Font", "Gotham"}, {"Text", std::string(150, 't')}, {"TextSize", "16"}};
  // Text is cut at 120 characters here, tighter than the 200 that apply to a change's values.
  const auto button = component_properties(props, ComponentType::Button);
  EXPECT_EQ(button.size(), 4u);
  EXPECT_EQ(button.at("Text"), std::string(120, 't'));
  // The component type decides what is kept: a Panel loses Text and AutoButtonColor, and both are
  // left out without a warning.
  EXPECT_EQ(component_properties(props, ComponentType::Panel),
            (std::map<std::string, std::string>{{"Font", "Gotham"}, {"TextSize", "16"}}));
  // Names no class allows never count towards the limit.
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 30; ++i) props["Custom" + std::to_string(100 + i)] = "x";
  // The map is sorted, so all thirty added names lie between AutoButtonColor and Font. A walk
  // through it meets them before three of the four properties that must survive, which is why
  // counting them would show.
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  EXPECT_EQ(component_properties(props, ComponentType::Button).size(), 4u);
}

}  // namespace
}  // namespace zelvador::ui::changes
