// Reading the UI Designer's block over a base design.
#include <gtest/gtest.h>

#include <string>

#include "ui/ui.hpp"

namespace zelvador::ui {
namespace {

// A base whose values differ from what the blocks write, so a test can tell a kept value from a
// parsed one. from_template starts true because parsing is expected to clear it.
UISpec base_spec(TargetPlatform platform = TargetPlatform::Mobile) {
  UISpec s;
  s.id = "spec-1";
  s.project_id = "p1";
  s.screen_type = ScreenType::Inventory;
  s.screen_name = "Base";
  s.target_platform = platform;
  s.corner_radius = 8;
  s.color_palette = {{"background", "#101010"}};
  s.reference_sources = {"house style"};
  s.responsive_rules = {"base rule"};
  s.sections = {SpecSection{.name = "Old", .anchor = Anchor::Top, .size_percent = 20}};
  s.from_template = true;
  return s;
}

TEST(UiSpecParser, AFullBlockIsLaidOverTheBase) {
  const std::string text =
      "<ui_spec>\r\n"
      "Screen: Backpack\r\n"
      "purpose: Browse items\n"
      "layout: Grid\n"
      "spacing: 24, 8/8 16\n"
      "radius: 12px\n"
      "touch_target: >= 48 px\n"
      "palette: primary=#4c8dff, accent=blue\n"
      "colors: primary=#00ff00, text=ffffff\n"
      "typography: body=16px, title=big, heading=300\n"
      "navigation: HUD → Inventory > Details, \n"
      "responsive: one\n"
      "responsive: two\n"
      "reference: mockup\n"
      "duration: 200ms\n"
      "not a key line\n"
      "- Orphan (TextButton)\n"
      "section TitleBar [top 12%] role: title and close\n"
      "- Title (TextLabel) text=\"Inventory\" style=title extra\n"
      "- CloseButton (TextButton) text=\"X\" min=44px\n"
      "- Icon (ImageLabel) min=64pxpx\n"
      "- Spacer\n"
      "section ItemGrid [fill]\n"
      "- Slot (ImageButton) text=\"\"\n"
      "Section Wrong\n"
      "section DetailsPanel\n"
      "</ui_spec>";
  // Line endings are mixed and `Screen` is capitalised on purpose: neither may disturb the keys.
  // Lines that match no rule are skipped without failing the parse.
  const UISpec s = spec::parse_ui_spec(text, base_spec());
  EXPECT_FALSE(s.from_template);
  EXPECT_EQ(s.id, "spec-1");
  EXPECT_EQ(s.screen_name, "Backpack");
  EXPECT_EQ(s.purpose, "Browse items");
  EXPECT_EQ(s.layout_type, LayoutType::Grid);
  // `24, 8/8 16` splits at commas, slashes and spaces, then comes out sorted and without the
  // repeated 8.
  EXPECT_EQ(s.spacing_scale, (std::vector<std::uint32_t>{8, 16, 24}));
  EXPECT_EQ(s.corner_radius, 12u);
  EXPECT_EQ(s.touch_target_size, 48u);
  // The palette is merged into the base: background survives, the later `colors` line replaces
  // primary, hex digits are upper-cased with or without a leading #, and `blue` is dropped because
  // it is not hex.
  EXPECT_EQ(s.color_palette, (std::map<std::string, std::string>{
                                 {"background", "#101010"}, {"primary", "#00FF00"}, {"text", "FFFFFF"}}));
  // `title=big` is not a number and is dropped; `heading=300` is capped at 120.
  EXPECT_EQ(s.typography, (std::map<std::string, std::uint32_t>{{"body", 16}, {"heading", 120}}));
  // Both arrows separate steps, and the empty piece after the final comma is discarded.
  EXPECT_EQ(s.navigation, (std::vector<std::string>{"HUD", "Inventory", "Details"}));
  // Repeated responsive lines add up but replace the base rule, whereas a reference line is
  // appended to what the base already lists.
  EXPECT_EQ(s.responsive_rules, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(s.reference_sources, (std::vector<std::string>{"house style", "mockup"}));
  EXPECT_EQ(s.animations.transition_duration_ms, 200u);
  // The base's section `Old` is gone. `Section Wrong` opens nothing, as this keyword must be lower
  // case, and the `Orphan` component, placed before the first section, is dropped.
  ASSERT_EQ(s.sections.size(), 3u);
  const auto& title = s.sections[0];
  EXPECT_EQ(title.name, "TitleBar");
  EXPECT_EQ(title.anchor, Anchor::Top);
  EXPECT_EQ(title.size_percent, 12);
  EXPECT_EQ(title.role, "title and close");
  ASSERT_EQ(title.components.size(), 4u);
  // The style name is kept although typography ended up with no `title` entry, and the stray word
  // `extra` is ignored.
  EXPECT_EQ(title.components[0], (SpecComponent{.name = "Title", .class_name = "TextLabel", .text = "Inventory",
                                                .style_ref = "title", .text_size = 16}));
  // An explicit min=44px wins over the touch target of 48, which Slot below receives because it
  // gives none.
  EXPECT_EQ(title.components[1], (SpecComponent{.name = "CloseButton", .class_name = "TextButton", .text = "X",
                                                .text_size = 16, .min_size_px = 44}));
  EXPECT_EQ(title.components[2], (SpecComponent{.name = "Icon", .class_name = "ImageLabel", .min_size_px = 64}));
  // With no class in brackets the component becomes a Frame, with neither a text size nor a
  // minimum size.
  EXPECT_EQ(title.components[3], (SpecComponent{.name = "Spacer", .class_name = "Frame"}));
  EXPECT_EQ(s.sections[1].anchor, Anchor::Fill);
  EXPECT_EQ(s.sections[1].size_percent, 50);
  // An empty quoted text is made absent; an ImageButton is a button.
  EXPECT_EQ(s.sections[1].components.at(0),
            (SpecComponent{.name = "Slot", .class_name = "ImageButton", .min_size_px = 48}));
  EXPECT_EQ(s.sections[2], (SpecSection{.name = "DetailsPanel", .anchor = Anchor::Fill, .size_percent = 50}));
}

TEST(UiSpecParser, ValuesThatDoNotReadKeepOrFallBack) {
  struct Case {
    const char* block;
    std::uint8_t size;
    std::uint32_t radius;
    std::uint32_t duration;
    LayoutType layout;
    std::string screen;
  };
  // Out-of-range numbers are clamped: 3% to 5, 120% to 100, radius 99 to 64, 5000ms to 2000. A
  // size of 300% instead falls back to 50. An unreadable radius keeps the base's 8, but an
  // unreadable duration becomes 150, not the base's 0. An empty `SCREEN:` gives Inventory, not
  // Base. Text on the same line as the opening tag is lost, and the closing tag may be missing.
  const Case cases[] = {
      {"section A [top 3%]", 5, 8, 0, LayoutType::Stack, "Base"},
      {"section A [120% bottom]", 100, 8, 0, LayoutType::Stack, "Base"},
      {"section A [top 300%]", 50, 8, 0, LayoutType::Stack, "Base"},
      {"section A [+40]]]\nradius: big\nduration: fast", 40, 8, 150, LayoutType::Stack, "Base"},
      {"section A\nduration: 150 ms\nlayout: grid of items", 50, 8, 150, LayoutType::Columns, "Base"},
      {"section A\nradius: -4\nduration: 5000ms\nSCREEN:", 50, 8, 2000, LayoutType::Stack, "Inventory"},
      {"<ui_spec> screen: Lost\nsection A\nradius: 99px", 50, 64, 0, LayoutType::Stack, "Base"},
  };
  for (const auto& c : cases) {
    const UISpec s = spec::parse_ui_spec(c.block, base_spec());
    // Must stop the test on a mismatch, since the next line indexes the first section.
    ASSERT_EQ(s.sections.size(), 1u) << c.block;
    EXPECT_EQ(s.sections[0].size_percent, c.size) << c.block;
    EXPECT_EQ(s.corner_radius, c.radius) << c.block;
    EXPECT_EQ(s.animations.transition_duration_ms, c.duration) << c.block;
    EXPECT_EQ(s.layout_type, c.layout) << c.block;
    EXPECT_EQ(s.screen_name, c.screen) << c.block;
  }
}

TEST(UiSpecParser, BoundsAndPlatformDefaults) {
  // A block without sections yields an empty list; the base's section is not kept as a fallback.
  EXPECT_TRUE(spec::parse_ui_spec("<ui_spec>\nscreen: X\n</ui_spec>", base_spec()).sections.empty());
  std::string many;
  for (int i = 0; i < 13; ++i) many += "section S" + std::to_string(i) + "\n";
  many += "- " + std::string(45, 'n') + " (TextButton)\n";
  for (int i = 0; i < 6; ++i) many += "- B" + std::to_string(i) + " (TextButton)\n";
  many += "spacing: 8px/16\n";
  const UISpec pc = spec::parse_ui_spec(many, base_spec(TargetPlatform::Pc));
  ASSERT_EQ(pc.sections.size(), 12u);
  EXPECT_EQ(pc.sections[11].name, "S11");
  // A spacing entry must be a bare number: `8px` is skipped and 16 remains, although radius and
  // duration do accept a px or ms ending.
  EXPECT_EQ(pc.spacing_scale, std::vector<std::uint32_t>{16});
  // The 13th section, which held the components, is dropped; a 12-section
  // design keeps five components of its last.
  many = "section A\n- " + std::string(45, 'n') + " (TextButton)\n";
  // Together with the long name this makes seven components, of which the first five are kept.
  for (int i = 0; i < 6; ++i) many += "- B" + std::to_string(i) + " (TextButton)\n";
  const UISpec s = spec::parse_ui_spec(many, base_spec(TargetPlatform::Pc));
  ASSERT_EQ(s.sections.at(0).components.size(), 5u);
  // A 45-character name is cut to 40 characters and an ellipsis is added after them.
  EXPECT_EQ(s.sections[0].components[0].name, std::string(40, 'n') + "…");
  // A button with no min of its own gets 36 on Pc and 48 on the mobile base.
  EXPECT_EQ(s.sections[0].components[0].min_size_px, 36u);
  EXPECT_EQ(spec::parse_ui_spec(many, base_spec()).sections[0].components[0].min_size_px, 48u);
}

}  // namespace
}  // namespace zelvador::ui
