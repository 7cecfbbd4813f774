// The structural templates, the design written back in the designer's line
// form, and the component library's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler.hpp"
#include "ui/ui.hpp"

namespace zelvador::ui {
namespace {

using memory::UIStyleTokens;
using memory::VisualIdentity;

// Finds the first component of that name in section order, or null when no section has it. The
// pointer reaches into the spec passed in, so it is valid only while that spec lives unchanged;
// pass a named spec and not a temporary.
const SpecComponent* component(const UISpec& spec, std::string_view name) {
  for (const auto& s : spec.sections)
    for (const auto& c : s.components)
      if (c.name == name) return &c;
  return nullptr;
}

// Keeps the order of the sections, so comparing the result with a list checks their order as well
// as their names.
std::vector<std::string> section_names(const UISpec& spec) {
  std::vector<std::string> out;
  for (const auto& s : spec.sections) out.push_back(s.name);
  return out;
}

// One row for each screen type under test. The row's title_text is the text of the component named
// Title, and a row with an empty one also accepts a structure that has no Title at all.
TEST(StructuralTemplate, EachScreenTypeGetsItsStructureAndTitle) {
  struct Case {
    ScreenType type;
    std::vector<std::string> sections;
    LayoutType layout;
    std::string title_text;
    std::string screen_name;
  };
  const Case cases[] = {
      {ScreenType::Hud, {"TopLeft", "TopRight", "Bottom"}, LayoutType::Overlay, "", "HUD"},
      {ScreenType::Equipment, {"TitleBar", "CategoryRail", "ItemGrid", "DetailsPanel"}, LayoutType::Columns,
       "Inventory", "Equipment"},
      {ScreenType::Shop, {"TitleBar", "CategoryTabs", "OfferGrid"}, LayoutType::Columns, "Shop", "Shop"},
      {ScreenType::Settings, {"TitleBar", "SettingsList"}, LayoutType::Columns, "Settings", "Settings"},
      {ScreenType::Leaderboard, {"TitleBar", "List", "Details"}, LayoutType::Columns, "Leaderboard", "Leaderboard"},
      {ScreenType::GameOver, {"Dialog"}, LayoutType::Stack, "Game Over", "Game Over"},
      {ScreenType::LoadingScreen, {"Loading"}, LayoutType::Stack, "", "Loading Screen"},
      {ScreenType::Generic, {"TitleBar", "Content"}, LayoutType::Columns, "Screen", "UI screen"},
  };
  for (const auto& c : cases) {
    // A failed check inside the loop prints the label of the screen type, since the line number is
    // the same for each row.
    SCOPED_TRACE(std::string(screen_type_label(c.type)));
    // The variable and the namespace share the name spec. A name in front of :: is looked up among
    // namespaces and types alone, so spec:: still means the namespace here and in the check on
    // normalize_spec below.
    const UISpec spec = spec::structural_template("p1", c.type, TargetPlatform::Pc, UIStyleTokens{}, VisualIdentity{});
    EXPECT_EQ(section_names(spec), c.sections);
    EXPECT_EQ(spec.layout_type, c.layout);
    EXPECT_EQ(spec.screen_name, c.screen_name);
    EXPECT_TRUE(spec.from_template);
    const SpecComponent* title = component(spec, "Title");
    // A missing Title and a Title without text both read as the empty string, which is what the
    // HUD and loading screen rows expect.
    EXPECT_EQ(title && title->text ? *title->text : "", c.title_text);
    // Normalisation leaves every structure as it is.
    EXPECT_EQ(spec::normalize_spec(spec), spec);
  }
}

// Builds the same screen for Mobile and PC from default tokens and an empty identity, so a
// difference between the two comes from the platform. The later parts change the tokens and the
// identity to show which value wins.
TEST(StructuralTemplate, PlatformSizesDefaultsAndIdentity) {
  const UISpec mobile =
      spec::structural_template("p1", ScreenType::Inventory, TargetPlatform::Mobile, UIStyleTokens{}, VisualIdentity{});
  const UISpec pc =
      spec::structural_template("p1", ScreenType::Inventory, TargetPlatform::Pc, UIStyleTokens{}, VisualIdentity{});
  // The lookups here are dereferenced directly, so these component names must exist in the
  // template; renaming one there means renaming it here. The sizes are optionals, and an empty
  // optional equals no number, so each equality also proves that the size is set.
  EXPECT_EQ(component(mobile, "EquipButton")->min_size_px, 48u);
  EXPECT_EQ(component(mobile, "SlotTemplate")->min_size_px, 48u);
  // A slot has a minimum size but no text size, while the grid further down has neither. Sizes are
  // given by the kind of component and not to each one alike.
  EXPECT_FALSE(component(mobile, "SlotTemplate")->text_size);
  // The PC button is at least 36 px although the PC touch target is 32, so a button's minimum is
  // not simply the touch target. On Mobile both happen to be 48.
  EXPECT_EQ(component(pc, "EquipButton")->min_size_px, 36u);
  EXPECT_EQ(component(mobile, "EquipButton")->text_size, 16u);
  EXPECT_EQ(component(mobile, "Title")->text_size, 24u);
  EXPECT_FALSE(component(mobile, "Grid")->text_size);
  EXPECT_FALSE(component(mobile, "Grid")->min_size_px);
  EXPECT_EQ(component(mobile, "CloseButton")->text, "\u2715");
  EXPECT_EQ(mobile.touch_target_size, 48u);
  EXPECT_EQ(pc.touch_target_size, 32u);
  EXPECT_EQ(mobile.safe_area_rules.size(), 2u);
  EXPECT_TRUE(pc.safe_area_rules.empty());
  EXPECT_EQ(pc.performance_constraints.size(), 3u);
  // The identity passed in is empty, so the style text, the radius of 10, the icon style and the
  // animation values from here on are the template's own defaults.
  EXPECT_EQ(mobile.visual_style, "Compact dark interface, low visual clutter, rounded panels");
  EXPECT_EQ(mobile.corner_radius, 10u);
  EXPECT_EQ(mobile.spacing_scale, (std::vector<std::uint32_t>{4, 8, 16, 24}));
  EXPECT_EQ(mobile.icon_style, "flat, single color");
  EXPECT_EQ(mobile.animations.animation_style, "fast subtle tweens");
  EXPECT_EQ(mobile.animations.transition_duration_ms, 150u);

  const UISpec hud =
      spec::structural_template("p1", ScreenType::Hud, TargetPlatform::Pc, UIStyleTokens{}, VisualIdentity{});
  EXPECT_EQ(component(hud, "MenuButton")->text, "\u2630");
  const UISpec board =
      spec::structural_template("p1", ScreenType::QuestLog, TargetPlatform::Pc, UIStyleTokens{}, VisualIdentity{});
  EXPECT_EQ(component(board, "DetailTitle")->text_size, 24u);
  EXPECT_EQ(component(board, "DetailBody")->text, "\u2026");

  VisualIdentity only_radius;
  // Zero is a real choice and must not be taken for unset: the result is a radius of 0 and the
  // style text "radius 0px", not the default of 10 and the default description.
  only_radius.corner_radius = 0;
  UIStyleTokens tokens;
  // The tokens carry a radius for "sm" alone. With an empty identity the template still gives 10,
  // as the last check shows, so this 4 is not picked up as the corner radius.
  tokens.radius = {{"sm", 4}};
  // An emptied spacing list has to stay empty in the spec; no default scale such as 4, 8, 16, 24
  // is put in its place.
  tokens.spacing.clear();
  const UISpec flat = spec::structural_template("p1", ScreenType::Shop, TargetPlatform::Pc, tokens, only_radius);
  EXPECT_EQ(flat.corner_radius, 0u);
  EXPECT_EQ(flat.visual_style, "radius 0px");
  EXPECT_TRUE(flat.spacing_scale.empty());
  EXPECT_EQ(spec::structural_template("p1", ScreenType::Shop, TargetPlatform::Pc, tokens, VisualIdentity{}).corner_radius,
            10u);
}

// Compares the complete text, so the order of the lines, the separators and the final line feed
// all count. A "<" becomes &lt; wherever it stands and ">" is left alone. A double quote becomes
// &quot; in the attributes of the opening tag but stays as it is in the lines below it.
TEST(SpecPromptText, WritesTheDesignerLineFormWithEveryTextEscaped) {
  UISpec s;
  s.screen_name = "Bag \"<1>\"";
  s.screen_type = ScreenType::Inventory;
  s.target_platform = TargetPlatform::Mobile;
  s.layout_type = LayoutType::Columns;
  s.purpose = "hold <items>";
  s.visual_style = "dark";
  // The two components show both extremes. Close has text, style and minimum size but no text
  // size, and Pad has none of the optional values, so its line ends after the type.
  s.sections = {SpecSection{"Top<Bar", Anchor::Top, 12, "title",
                            {SpecComponent{"Close", "Text<Button", "say \"x\"", "colors.<p", std::nullopt, 48},
                             SpecComponent{"Pad", "UIPadding", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}};
  s.navigation = {"A", "<B"};
  s.spacing_scale = {4, 8};
  s.corner_radius = 10;
  s.touch_target_size = 48;
  // Entered with title first but written with <body first, which fits an order by name, as "<"
  // sorts before "t".
  s.typography = {{"title", 28}, {"<body", 16}};
  s.interaction_states = {"default", "<hover"};
  s.animations.animation_style = "snappy";
  s.animations.transition_duration_ms = 150;
  s.animations.open_animation = "fade";
  s.animations.close_animation = "fade";
  s.animations.hover_animation = "glow";
  s.animations.pressed_animation = "shrink";
  // Each responsive rule gets a line of its own with the prefix repeated, unlike navigation and
  // states, which are joined on one line.
  s.responsive_rules = {"one", "two", "<three"};
  s.accessibility_notes = "contrast";
  s.performance_constraints = {"few layers"};
  EXPECT_EQ(spec::spec_prompt_text(s),
            "<ui_spec screen=\"Bag &quot;&lt;1>&quot;\" type=\"Inventory\" platform=\"Mobile\" layout=\"Columns\">\n"
            "purpose: hold &lt;items>\n"
            "visual_style: dark\n"
            "section Top&lt;Bar [Top 12%] role: title\n"
            "  - Close (Text&lt;Button) text=\"say \"x\"\" style=colors.&lt;p min=48px\n"
            "  - Pad (UIPadding)\n"
            "navigation: A \u2192 &lt;B\n"
            "spacing: 4/8 | radius: 10 | touch_target: 48 | font sizes: &lt;body=16, title=28\n"
            "palette: \n"
            "states: default, &lt;hover\n"
            "animations: snappy (150ms) open=fade close=fade hover=glow pressed=shrink\n"
            "responsive: one\nresponsive: two\nresponsive: &lt;three\n"
            "accessibility: contrast\n"
            "performance: few layers\n"
            "</ui_spec>\n");

  // Shows which lines survive without content. Purpose, visual style, spacing and palette are
  // written even when empty, while sections, navigation, states, animations, responsive,
  // accessibility and performance lines disappear.
  UISpec empty;
  empty.target_platform = TargetPlatform::Pc;
  EXPECT_EQ(spec::spec_prompt_text(empty),
            "<ui_spec screen=\"\" type=\"UI screen\" platform=\"PC\" layout=\"Stack\">\npurpose: \nvisual_style: \n"
            "spacing:  | radius: 0 | touch_target: 0 | font sizes: \npalette: \n</ui_spec>\n");
}

// Ties the writer to the parser: a change to the line form in one of them has to be made in the
// other. It compares the section names and one button, not the whole spec.
TEST(SpecPromptText, TheTemplateReadsBackAsTheSameDesign) {
  const UISpec tpl =
      spec::structural_template("p1", ScreenType::Inventory, TargetPlatform::Mobile, UIStyleTokens{}, VisualIdentity{});
  UISpec blank;
  blank.target_platform = TargetPlatform::Mobile;
  const UISpec back = spec::parse_ui_spec(spec::spec_prompt_text(tpl), blank);
  EXPECT_EQ(section_names(back), section_names(tpl));
  ASSERT_NE(component(back, "EquipButton"), nullptr);
  EXPECT_EQ(component(back, "EquipButton")->style_ref, "colors.primary");
  EXPECT_EQ(component(back, "EquipButton")->min_size_px, 48u);
}

// Sets just the name and the type, leaving the other fields at their defaults.
UIComponentInput input(std::string name, ComponentType type = ComponentType::Button) {
  UIComponentInput in;
  in.name = std::move(name);
  in.component_type = type;
  return in;
}

TEST(UiComponentNew, LimitsReplacementAndPropertyFilter) {
  std::vector<UIComponent> list;
  ASSERT_TRUE(new_component(list, "p1", input("buy button")));
  // Copied, not referenced, because the calls below change the list and may move or remove this
  // element.
  const std::string old_id = list[0].id;
  ASSERT_TRUE(new_component(list, "p1", input("Other")));
  // Matches "buy button" once the outer spaces are trimmed and case is ignored. The old entry goes
  // and the new one is appended under a new id, so the list stays at two and keeps the new
  // spelling.
  auto made = new_component(list, "p1", input("  Buy Button  "));
  ASSERT_TRUE(made);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.back().name, "Buy Button");
  EXPECT_NE(list.back().id, old_id);
  EXPECT_EQ(list.back().origin, "generated");
  EXPECT_TRUE(list.back().reusable);
  EXPECT_EQ(list.back().asset_kind, AssetKind::UiComponent);
  EXPECT_EQ(list.back().source_project, "p1");

  EXPECT_EQ(new_component(list, "p1", input(std::string(61, 'n')))->name, std::string(60, 'n'));

  UIComponentInput panel = input("Panel", ComponentType::Panel);
  // For a Panel the filter drops Text and Size.X and keeps the other three without reporting an
  // error.
  panel.properties = {{"BackgroundColor3", "#112233"}, {"Font", "Gotham"}, {"Text", "hi"}, {"TextSize", "14"},
                      {"Size.X", "1"}};
  EXPECT_EQ(new_component(list, "p1", panel)->properties,
            (std::map<std::string, std::string>{{"BackgroundColor3", "#112233"}, {"Font", "Gotham"}, {"TextSize", "14"}}));
  // The same properties on a Button: Text is now allowed and Size.X still is not, which makes
  // four. The 130 characters of Text are cut to 120.
  panel.component_type = ComponentType::Button;
  panel.properties["Text"] = std::string(130, 'x');
  const auto button = new_component(list, "p1", panel);
  EXPECT_EQ(button->properties.size(), 4u);
  EXPECT_EQ(button->properties.at("Text"), std::string(120, 'x'));

  std::vector<UIComponent> full(200);
  for (std::size_t i = 0; i < full.size(); ++i) full[i].name = "c" + std::to_string(i);
  // c1 is already in the full list, so this would be a replacement, and it is refused all the
  // same: the limit is checked before a component of the same name makes room.
  EXPECT_EQ(new_component(full, "p1", input("c1")).error().message(), "at most 200 components per project");
  // The list is still full, yet the blank name is what gets reported, so the name is checked
  // before the limit. Neither refusal changes the list.
  EXPECT_EQ(new_component(full, "p1", input("   ")).error().message(), "a component needs a name");
  EXPECT_EQ(full.size(), 200u);
}

TEST(ProjectComponentsText, ListsReusableComponentsEscaped) {
  std::vector<UIComponent> list;
  for (int i = 0; i < 25; ++i) {
    UIComponent c;
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
    c.name = "C" + std::to_string(i);
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
    c.component_type = ComponentType::ProgressBar;
    c.visual_style = "green";
    list.push_back(c);
  }
  list[0].name = "<Buy> & go";
  // Entered with TextSize first; the text lists Font first because the properties are kept in a
  // map sorted by key.
  list[0].properties = {{"TextSize", "<16"}, {"Font", "Gotham"}};
  list[1].reusable = false;
  const std::string text = project_components_text(list);
  // Of 25 components 24 are reusable, and the text stops after 20. Twenty lines without a line
  // feed at the end hold 19 line feeds.
  EXPECT_EQ(std::ranges::count(text, '\n'), 19);
  // C1 is skipped as not reusable, so C2 follows the first entry. Here too just the "<" is
  // escaped, while ">" and "&" stay.
  EXPECT_TRUE(text.starts_with("- &lt;Buy> & go (Progress bar): green [Font=Gotham, TextSize=&lt;16]\n- C2 (Progress bar)"));
  for (auto& c : list) c.reusable = false;
  EXPECT_EQ(project_components_text(list), "");
}

}  // namespace
}  // namespace zelvador::ui
