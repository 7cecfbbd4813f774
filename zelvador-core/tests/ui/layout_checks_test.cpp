// A screen design bounded, laid out and checked: the clipping rule, the band layout,
// colour contrast and the deterministic checks' thresholds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler.hpp"
#include "provider/provider.hpp"
#include "ui/ui.hpp"

namespace zelvador::ui {
namespace {

// A spec with nothing but an id, a name and a platform. It has no spacing scale and no responsive
// rule, and the checks report both, so tests that compare whole message lists set these two first.
UISpec bare(TargetPlatform platform) {
  UISpec s;
  s.id = "s";
  s.screen_name = "Daily Rewards";
  s.target_platform = platform;
  return s;
}

// The size is a percentage of the screen and is passed on unclamped. That lets the normalising
// test hand in values outside the accepted range.
SpecSection section(std::string name, Anchor anchor, std::uint8_t size, std::vector<SpecComponent> components = {}) {
  return SpecSection{std::move(name), anchor, size, "", std::move(components)};
}

// Messages stay in the order the checks reported them, so comparing the result with a list also
// tests that order.
std::vector<std::string> messages(const VisualCriticResult& r) {
  std::vector<std::string> out;
  for (const auto& i : r.issues) out.push_back(i.message);
  return out;
}

// The input breaks nearly every limit once, and each expectation below shows whether the offending
// value is dropped, clamped or replaced.
TEST(UiSpecBounds, ClipTextAndNormalizeKeepTheirLimits) {
  // Blanks are trimmed before the length is measured, so seven characters fit a limit of 3 without
  // an ellipsis.
  EXPECT_EQ(spec::clip_text("  abc  ", 3), "abc");
  // The ellipsis comes on top of the limit: a text cut at 3 is 4 characters long.
  EXPECT_EQ(spec::clip_text("abcd", 3), "abc…");
  // The limit counts characters, not bytes. Each é takes two bytes in UTF-8, and a byte count of 4
  // would leave two of them.
  EXPECT_EQ(spec::clip_text("ééééé", 4), "éééé…");

  UISpec s = bare(TargetPlatform::Pc);
  // A blank name falls back to the name of the screen type, here Inventory.
  s.screen_name = "   ";
  s.screen_type = ScreenType::Inventory;
  // Steps out of order and repeated: 24, 8, 8, 16 must come back as 8, 16, 24.
  s.spacing_scale = {24, 8, 8, 16};
  // A value that is no hex colour is dropped with its key. The others are trimmed and put in upper
  // case, and a missing # is not added.
  s.color_palette = {{"accent", "blue"}, {"primary", " #4c8dff "}, {"plain", "a0a0a0"}};
  // Text sizes are clamped and not dropped: 2 rises to 6 and 500 falls to 120.
  s.typography = {{"tiny", 2}, {"huge", 500}};
  s.corner_radius = 90;
  s.touch_target_size = 300;
  s.animations.transition_duration_ms = 5000;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 13; ++i) s.sections.push_back(section("S" + std::to_string(i), Anchor::Top, 3));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  s.sections[0].size_percent = 120;
  // Six components test the cap of five, and names of 45 characters are cut to 40 plus the
  // ellipsis. The blank text and the empty style reference must both turn into no value at all.
  for (int i = 0; i < 6; ++i) s.sections[0].components.push_back(SpecComponent{std::string(45, 'n'), "Frame", "  ", "", {}, {}});
  // A blank entry disappears, and one of 130 characters is cut to 120 plus the ellipsis.
  s.navigation = {"  ", "a", std::string(130, 'b')};
  const UISpec n = spec::normalize_spec(s);
  EXPECT_EQ(n.screen_name, "Inventory");
  EXPECT_EQ(n.spacing_scale, (std::vector<std::uint32_t>{8, 16, 24}));
  EXPECT_EQ(n.color_palette, (std::map<std::string, std::string>{{"plain", "A0A0A0"}, {"primary", "#4C8DFF"}}));
  EXPECT_EQ(n.typography, (std::map<std::string, std::uint32_t>{{"huge", 120}, {"tiny", 6}}));
  EXPECT_EQ(n.corner_radius, 64u);
  EXPECT_EQ(n.touch_target_size, 200u);
  EXPECT_EQ(n.animations.transition_duration_ms, 2000u);
  // Thirteen sections went in and twelve are kept. The assertion stops the test before the
  // indexing below could run past a shorter list.
  ASSERT_EQ(n.sections.size(), 12u);
  // Sizes are held between 5 and 100: the first section asked for 120, the second for 3.
  EXPECT_EQ(n.sections[0].size_percent, 100);
  EXPECT_EQ(n.sections[1].size_percent, 5);
  ASSERT_EQ(n.sections[0].components.size(), 5u);
  EXPECT_EQ(n.sections[0].components[0].name, std::string(40, 'n') + "…");
  EXPECT_EQ(n.sections[0].components[0].text, std::nullopt);
  EXPECT_EQ(n.sections[0].components[0].style_ref, std::nullopt);
  EXPECT_EQ(n.navigation, (std::vector<std::string>{"a", std::string(120, 'b') + "…"}));
}

// Every band is cut from the rectangle the earlier ones left, with a gap of one spacing step after
// it, so the order of the sections decides where they land.
TEST(UiSpecLayout, BandsTakeTheirShareOfTheFreeRectangle) {
  UISpec s = bare(TargetPlatform::Pc);
  s.spacing_scale = {8};
  s.color_palette = {{"surface", "#101010"}};
  // Six sections and two components give eight boxes. A section's components follow it directly,
  // which puts List and Corner at 6 and 7, after Mods at 5.
  s.sections = {section("Top Bar", Anchor::Top, 12), section("Next", Anchor::Top, 10), section("L1", Anchor::Left, 30),
                section("L2", Anchor::Left, 30), section("Mid", Anchor::Center, 10),
                section("Mods", Anchor::Fill, 50, {{"List", "UIListLayout"}, {"Corner", "UICorner"}})};
  const UIPreview p = spec::layout_preview(s);
  EXPECT_EQ(p.viewport, (std::array<std::uint32_t, 2>{1280, 720}));
  ASSERT_EQ(p.boxes.size(), 8u);
  const auto& top = p.boxes[0];
  // The path drops the blanks from screen and section names, while the box's name keeps them.
  EXPECT_EQ(top.path, "StarterGui.DailyRewards.TopBar");
  EXPECT_EQ(top.name, "Top Bar");
  EXPECT_EQ(top.fill, "#101010");
  // The share is taken from the whole screen: 12 % of 720 is 86.4.
  EXPECT_FLOAT_EQ(top.h, 86.4f);
  // The second top band starts one gap below the first, at 86.4 + 8.
  EXPECT_FLOAT_EQ(p.boxes[1].y, 94.4f);
  // A left band takes its share of the width, 30 % of 1280, and the next one starts at 384 + 8 =
  // 392.
  EXPECT_FLOAT_EQ(p.boxes[2].w, 384.0f);
  EXPECT_FLOAT_EQ(p.boxes[3].x, 392.0f);
  // 1280 - 2 * (384 + 8) = 496 left; the 30 % floor gives 148.8, centred.
  EXPECT_FLOAT_EQ(p.boxes[4].w, 148.8f);
  // The free area begins at 2 * 392 = 784. Half of the 347.2 left beside the band is 173.6, which
  // puts it at 957.6.
  EXPECT_FLOAT_EQ(p.boxes[4].x, 784.0f + (496.0f - 148.8f) * 0.5f);
  // What follows a centred band starts right of it, not over its right half.
  EXPECT_FLOAT_EQ(p.boxes[5].x, p.boxes[4].x + p.boxes[4].w + 8);
  // Layout modifiers get a box with no width at their section's origin. They stay listed under
  // their own path but take no room from drawn components.
  EXPECT_EQ(p.boxes[6].class_name, "UIListLayout");
  EXPECT_EQ(p.boxes[6].w, 0.0f);
  EXPECT_EQ(p.boxes[6].x, p.boxes[5].x);
  EXPECT_EQ(p.boxes[7].path, "StarterGui.DailyRewards.Mods.Corner");

  // Without sections there is nothing to draw, yet the viewport is still set, from the platform.
  UISpec empty = bare(TargetPlatform::Mobile);
  EXPECT_TRUE(spec::layout_preview(empty).boxes.empty());
  EXPECT_EQ(spec::layout_preview(empty).viewport, (std::array<std::uint32_t, 2>{812, 375}));
}

// The section is found by path. The added dot matters: without it a section Top would also claim
// the components of TopBar. The result points into p.boxes, so it holds only while that preview
// lives and its boxes stay unchanged. It is null when no section matches.
const PreviewBox* section_of(const UIPreview& p, const PreviewBox& b) {
  for (const auto& s : p.boxes)
    if (s.depth == 1 && b.path.starts_with(s.path + ".")) return &s;
  return nullptr;
}

// Half a pixel of slack on every side absorbs float rounding, the same slack the screen-edge cases
// further down show for the checks.
bool inside(const PreviewBox& b, const PreviewBox& s) {
  return b.x >= s.x - 0.5f && b.y >= s.y - 0.5f && b.x + b.w <= s.x + s.w + 0.5f && b.y + b.h <= s.y + s.h + 0.5f;
}

// Takes a design through the critic and then the gate, so a test sees the count a session would
// report and not just the critic's messages. The two true flags switch on the touch and contrast
// checks, whose issues must not slip into this count.
std::string clipping_detail(const UISpec& spec, const UIPreview& p) {
  const VisualCriticResult r = critic::deterministic_checks(spec, p, true, true);
  const UiGateReport gate = ui_gate_report(spec, {}, {}, {}, {}, r, true);
  const auto check = std::ranges::find(gate.checks, std::string("no_obvious_clipping"), &UiGateCheck::name);
  // A missing row gives an empty string, which matches none of the expected counts, so the
  // caller's comparison fails instead of the end iterator being read.
  return check == gate.checks.end() ? "" : check->detail;
}

// A band keeps its share of the screen whatever its components ask for; what does
// not fit runs past the band, and the gate counts it.
TEST(UiSpecLayout, BandsKeepTheirSizeAndTheGateCountsWhatSpills) {
  // A 12 % band on a phone is 45px; a 32px title and a 48px button need 104 with the
  // gaps, and a 120px tab is wider than a 5 % rail.
  UISpec s = bare(TargetPlatform::Mobile);
  // A scale with one step makes every gap 8, which keeps the positions below easy to work out by
  // hand.
  s.spacing_scale = {8};
  // A rule is set so that the critic does not add its message about a missing one.
  s.responsive_rules = {"scale"};
  s.sections = {section("Bar", Anchor::Top, 12,
                        {{"Title", "TextLabel", "Bag", {}, 24, {}}, {"Close", "TextButton", "X", {}, {}, 48},
                         {"Pad", "UIPadding"}}),
                section("Rail", Anchor::Left, 5, {{"Tab", "TextButton", "Weapons", {}, {}, 120}}),
                section("Body", Anchor::Fill, 100, {{"Grid", "ScrollingFrame"}, {"Note", "TextLabel", "n", {}, 20, {}}})};
  // The boxes run Bar, Title, Close, Pad, Rail, Tab, Body, Grid, Note, numbered from 0.
  const UIPreview p = spec::layout_preview(s);
  EXPECT_FLOAT_EQ(p.boxes[0].h, 45.0f);
  // Three gaps of 8 leave 45 - 24 = 21, and the title cannot have more than that although it asks
  // for 32.
  EXPECT_FLOAT_EQ(p.boxes[1].h, 21.0f);
  // The button follows at 8 + 21 + 8 = 37. It keeps its 48px and ends at 85, well below the band's
  // edge at 45.
  EXPECT_FLOAT_EQ(p.boxes[2].y, 37.0f);
  EXPECT_FLOAT_EQ(p.boxes[2].h, 48.0f);
  // The rail starts one gap under the bar, at 45 + 8, and its width is 5 % of 812.
  EXPECT_FLOAT_EQ(p.boxes[4].y, 53.0f);
  EXPECT_FLOAT_EQ(p.boxes[4].w, 40.6f);
  EXPECT_FLOAT_EQ(p.boxes[5].w, 120.0f);
  // Where every component fits its equal slot, the slots stay equal.
  EXPECT_FLOAT_EQ(p.boxes[7].h, (p.boxes[6].h - 3 * 8) / 2);
  EXPECT_FLOAT_EQ(p.boxes[8].h, p.boxes[7].h);
  const std::vector<std::string> said = messages(critic::deterministic_checks(s, p, false, false));
  // Close and Tab are the two that spill. Pad is a modifier and must not be counted, whatever its
  // box looks like.
  EXPECT_EQ(std::ranges::count_if(said, [](const std::string& m) { return m.find("extends outside the") != std::string::npos; }), 2)
      << testing::PrintToString(said);
  EXPECT_NE(std::ranges::find(said, "Close extends outside the Bar section"), said.end());
  EXPECT_NE(std::ranges::find(said, "Tab extends outside the Rail section"), said.end());
  // The same two issues reach the gate. Title ends at 29 and Close starts at 37, so no overlap is
  // added to them.
  EXPECT_EQ(clipping_detail(s, p), "2 clipping/overlap issue(s)");

  // A band the earlier ones left no height gets none; the button it still places lands
  // on the footer, and is counted.
  UISpec squeezed = bare(TargetPlatform::Pc);
  // Footer and Main together ask for the full 720px, which leaves no room for the gaps between the
  // bands.
  squeezed.spacing_scale = {8};
  squeezed.responsive_rules = {"scale"};
  squeezed.sections = {section("Footer", Anchor::Bottom, 20), section("Main", Anchor::Top, 80),
                       section("Extra", Anchor::Top, 10, {{"Buy", "TextButton", "Buy", {}, {}, 48}})};
  const UIPreview q = spec::layout_preview(squeezed);
  // The footer takes 144 and a gap, so the free area ends at 568. Main fills it, and its own gap
  // moves the top to 576. What is left for Extra is 568 - 576 = -8.
  EXPECT_FLOAT_EQ(q.boxes[2].h, -8.0f);
  // The button still gets its gap below the band's top, 576 + 8. The footer begins at 720 - 144 =
  // 576, so the two overlap.
  EXPECT_FLOAT_EQ(q.boxes[3].y, 584.0f);
  // The button is counted once, and the band of negative height adds no issue of its own.
  EXPECT_EQ(clipping_detail(squeezed, q), "1 clipping/overlap issue(s)");

  // A component that needs more than its equal slot takes it from the others, so a
  // stack that fits only unevenly still fits: 24 + 64 + 24 in a 144px band.
  UISpec uneven = bare(TargetPlatform::Pc);
  // The band is 20 % of 720, or 144px. Four gaps leave 112, an equal slot of about 37 for three
  // components, which is too little for a 64px button.
  uneven.spacing_scale = {8};
  uneven.responsive_rules = {"scale"};
  uneven.sections = {section("Head", Anchor::Top, 20,
                             {{"Name", "TextLabel", "a", {}, 14, {}}, {"Buy", "TextButton", "Buy", {}, {}, 64},
                              {"Price", "TextLabel", "b", {}, 14, {}}})};
  const UIPreview u = spec::layout_preview(uneven);
  EXPECT_FLOAT_EQ(u.boxes[0].h, 144.0f);
  // Once the button has its 64, the other 48 are shared by the two labels, 24 for each. A label
  // with 14px text needs 22, so both still fit.
  EXPECT_FLOAT_EQ(u.boxes[1].h, 24.0f);
  EXPECT_FLOAT_EQ(u.boxes[2].h, 64.0f);
  // The last label must end exactly one gap above the band's lower edge, which shows that the
  // whole height was handed out.
  EXPECT_FLOAT_EQ(u.boxes[3].y + u.boxes[3].h + 8, 144.0f);
  EXPECT_EQ(clipping_detail(uneven, u), "0 clipping/overlap issue(s)");
}

// The demo's own design, whose title bar holds a 48px button under its title, fits its
// bands on both screens, and the gate finds nothing drawn over something else.
TEST(UiSpecLayout, TheDemoDesignFitsItsBands) {
  // The phone is 375px high and the desktop screen 720, so the same percentages give very
  // different bands and both have to be tried.
  for (const TargetPlatform platform : {TargetPlatform::Mobile, TargetPlatform::Pc}) {
    provider::ChatRequest ask;
    ask.system = "<ui_design_request/>";
    const char* screen = platform == TargetPlatform::Mobile ? R"(<screen type="Inventory" platform="Mobile">)"
                                                            : R"(<screen type="Inventory" platform="PC">)";
    ask.messages.push_back({provider::ChatRole::User, screen});
    const std::string reply = provider::demo_reply(ask);
    // Text ahead of the block is cut off. If the reply had no such tag, find would return npos and
    // substr would throw, ending the test here.
    const std::string block = reply.substr(reply.find("<ui_spec"));
    const UISpec design = spec::parse_ui_spec(
        block, spec::structural_template("p1", ScreenType::Inventory, platform, {}, {}));
    // This keeps the loop below from passing merely because a failed parse left no boxes to look
    // at.
    ASSERT_EQ(design.sections.size(), 4u);
    const UIPreview p = spec::layout_preview(design);
    for (const auto& b : p.boxes) {
      // Sections themselves are passed over, and so are boxes without width, such as layout
      // modifiers, which have no area to fit anywhere.
      if (b.depth != 2 || b.w <= 0) continue;
      const PreviewBox* s = section_of(p, b);
      // An assertion and not an expectation, because the next line dereferences the pointer.
      ASSERT_NE(s, nullptr) << b.path;
      EXPECT_TRUE(inside(b, *s)) << b.path << " y " << b.y << " h " << b.h << " in " << s->y << " + " << s->h;
    }
    // The loop tests containment only. The gate's count also covers boxes lying on one another
    // inside a band.
    EXPECT_EQ(clipping_detail(design, p), "0 clipping/overlap issue(s)");
  }
}

// Designs the preview cannot draw apart are counted by the gate: a stack taller than
// the whole screen, a section drawn over another, and a component placed past its section.
TEST(UiDeterministicChecks, WhatThePreviewDrawsOverSomethingElseIsClipping) {
  // Six buttons of 64px with seven gaps need 440px, more than the 375 of the phone, so no sharing
  // of slots can make them fit.
  UISpec tall = bare(TargetPlatform::Mobile);
  tall.spacing_scale = {8};
  tall.responsive_rules = {"scale"};
  std::vector<SpecComponent> buttons;
  for (const char* name : {"A", "B", "C", "D", "E", "F"}) buttons.push_back({name, "TextButton", name, {}, {}, 64});
  tall.sections = {section("Menu", Anchor::Top, 50, buttons), section("Footer", Anchor::Bottom, 10)};
  const UIPreview tp = spec::layout_preview(tall);
  const std::vector<std::string> said = messages(critic::deterministic_checks(tall, tp, false, false));
  EXPECT_NE(std::ranges::find(said, "F extends outside the Menu section"), said.end());
  // Here it is enough that the gate does not report zero. The exact number would tie the test to
  // details of the layout.
  EXPECT_NE(clipping_detail(tall, tp), "0 clipping/overlap issue(s)");

  // Board fills the free area before Side is placed, so the later section has to be drawn over it.
  UISpec covered = bare(TargetPlatform::Pc);
  covered.spacing_scale = {8};
  covered.responsive_rules = {"scale"};
  covered.sections = {section("Board", Anchor::Fill, 100, {{"Score", "TextLabel", "Score", {}, 20, {}}}),
                      section("Side", Anchor::Right, 30, {{"Help", "TextLabel", "Help", {}, 20, {}}})};
  const UIPreview cp = spec::layout_preview(covered);
  // One message and no more: the labels Score and Help sit in different sections and are not
  // compared with one another. The pair is named in box order.
  EXPECT_EQ(messages(critic::deterministic_checks(covered, cp, false, false)),
            (std::vector<std::string>{"Board overlaps Side"}));
  EXPECT_EQ(clipping_detail(covered, cp), "1 clipping/overlap issue(s)");

  // Boxes written by hand give exact coordinates, so the checks are tested apart from the layout.
  UIPreview hand;
  hand.viewport = {1280, 720};
  // The name is what follows the last dot. The path is copied and not moved, because the name is
  // computed from it right afterwards.
  const auto box = [](std::string path, std::uint8_t depth, float y, float h) {
    return PreviewBox{.path = path, .name = path.substr(path.rfind('.') + 1), .class_name = "Frame", .x = 0, .y = y,
                      .w = 100, .h = h, .depth = depth};
  };
  // Two 30px labels need 64px; the section has 40 and the next one starts at 48.
  hand.boxes = {box("G.Top", 1, 0, 40), box("G.Top.Title", 2, 4, 30), box("G.Top.Coins", 2, 38, 30),
                box("G.Body", 1, 48, 300), box("G.Body.Grid", 2, 52, 200)};
  // The spec of the case before is reused for its spacing scale and responsive rule, which leaves
  // the geometry as the one thing to report. Coins ends at 38 + 30 = 68, past the section's 40. It
  // also reaches into Body and Grid, but that is not reported a second time.
  const VisualCriticResult hr = critic::deterministic_checks(covered, hand, false, false);
  EXPECT_EQ(messages(hr), (std::vector<std::string>{"Coins extends outside the Top section"}));
  EXPECT_EQ(hr.issues[0].path, "G.Top.Coins");
  EXPECT_EQ(clipping_detail(covered, hand), "1 clipping/overlap issue(s)");
}

TEST(UiSpecContrast, RatiosFollowTheWcagFormula) {
  // The ratio is (lighter + 0.05) / (darker + 0.05) over relative luminance, so white and black
  // give 1.05 / 0.05 = 21, the highest possible value.
  EXPECT_NEAR(*spec::contrast_ratio("#000000", "#FFFFFF"), 21.0f, 0.01f);
  EXPECT_NEAR(*spec::contrast_ratio("#FFFFFF", "#8C8C8C"), 3.36f, 0.01f);
  // Neither the # nor the letter case matters: a colour is read without the sign, and also with
  // two of them.
  EXPECT_NEAR(*spec::contrast_ratio("a0a0a0", "##ffffff"), 2.61f, 0.01f);
  // Anything but hex digits, or five digits instead of six, gives no ratio. A caller has to test
  // the result before dereferencing it.
  EXPECT_EQ(spec::contrast_ratio("rgb(26, 32, 51)", "#000000"), std::nullopt);
  EXPECT_EQ(spec::contrast_ratio("#12345", "#000000"), std::nullopt);
}

// Every text the preview draws on a colour of its own is judged with the palette's
// text, as a warning: the default inventory's Equip on its primary button reads at
// 2.9:1, and the design still passes its gate.
TEST(UiDeterministicChecks, TextOnAButtonOrAColouredBoxIsJudgedAsThePreviewDrawsIt) {
  // Keeps the contrast issues and joins message and path into one string. The word poor is added
  // just for that severity, so its absence in the expected lists proves the issues are warnings.
  const auto contrast_issues = [](const VisualCriticResult& r) {
    std::vector<std::string> out;
    for (const auto& i : r.issues)
      if (i.category == CriticCategory::Contrast)
        out.push_back(i.message + " @" + i.path.value_or("") + (i.severity == CriticRating::Poor ? " poor" : ""));
    return out;
  };
  const UISpec inventory = spec::structural_template("p1", ScreenType::Inventory, TargetPlatform::Pc, {}, {});
  const UIPreview drawn = spec::layout_preview(inventory);
  // The last flag switches on the contrast checks. The same design is judged again below with the
  // flag off and gives no contrast issue.
  const VisualCriticResult judged = critic::deterministic_checks(inventory, drawn, false, true);
  const auto found = contrast_issues(judged);
  const std::string panel = "@StarterGui.Inventory.DetailsPanel.";
  EXPECT_EQ(found, (std::vector<std::string>{"EquipButton text on primary has a 2.9:1 contrast ratio " + panel + "EquipButton",
                                             "UseButton text on secondary has a 3.0:1 contrast ratio " + panel + "UseButton",
                                             "DropButton text on danger has a 2.5:1 contrast ratio " + panel + "DropButton"}));
  // Three warnings do not add up to a worse rating: the score stays at Warning.
  EXPECT_EQ(judged.contrast_score, CriticRating::Warning);
  EXPECT_NE(std::ranges::find(judged.recommendations, "Aim for at least 4.5:1 between text and the color it is drawn on"),
            judged.recommendations.end());
  EXPECT_EQ(contrast_issues(critic::deterministic_checks(inventory, drawn, false, false)), std::vector<std::string>{});

  UISpec s = bare(TargetPlatform::Pc);
  s.spacing_scale = {8};
  s.responsive_rules = {"scale"};
  // The text colour is nearly white. It reads well on surface, background and dark, and badly on
  // primary and success, so the expected issues come from the last two and from a fill outside the
  // palette.
  s.color_palette = {{"text", "#F2F4FA"}, {"surface", "#1A2033"}, {"background", "#0F1320"}, {"primary", "#4C8DFF"},
                     {"success", "#3DDB9D"}, {"dark", "#202020"}};
  UIPreview p;
  p.viewport = {1280, 720};
  const auto box = [](std::string path, std::uint8_t depth, std::optional<std::string> text,
                      std::optional<std::string> fill) {
    return PreviewBox{.path = path, .name = path.substr(path.rfind('.') + 1), .class_name = "TextButton", .x = 0,
                      .y = 0, .w = 100, .h = 40, .text = text, .fill = fill, .depth = depth};
  };
  // Label and Note have no fill and are judged on their section's: the dark Panel passes, the
  // white Banner does not. White is no palette entry, so its hex value is named instead. Panel has
  // no text, Empty has an empty one, and Dark is dark enough, so none of them is reported. The
  // boxes all lie on one spot, and contrast_issues leaves out what the checks say about that.
  p.boxes = {box("G.Panel", 1, {}, "#1A2033"),          box("G.Panel.Buy", 2, "Buy", "#4C8DFF"),
             box("G.Panel.Ok", 2, "Ok", "#3DDB9D"),     box("G.Panel.Dark", 2, "Fine", "#202020"),
             box("G.Panel.Label", 2, "On surface", {}), box("G.Panel.Empty", 2, "", "#3DDB9D"),
             box("G.Banner", 1, {}, "#FFFFFF"),          box("G.Banner.Note", 2, "Note", {}),
             box("G.Loose", 1, "Alone", {})};
  EXPECT_EQ(contrast_issues(critic::deterministic_checks(s, p, false, true)),
            (std::vector<std::string>{"Buy text on primary has a 2.9:1 contrast ratio @G.Panel.Buy",
                                      "Ok text on success has a 1.6:1 contrast ratio @G.Panel.Ok",
                                      "Note text on #FFFFFF has a 1.1:1 contrast ratio @G.Banner.Note"}));
  // Without a text colour the palette says nothing of how text is drawn.
  s.color_palette.erase("text");
  EXPECT_EQ(contrast_issues(critic::deterministic_checks(s, p, false, true)), std::vector<std::string>{});
}

// The expected lists are complete, so a check that fires too early, too late or in another order
// breaks them.
TEST(UiDeterministicChecks, ThresholdsAndOrderHoldAtTheirEdges) {
  UISpec s = bare(TargetPlatform::Pc);
  UIPreview none;
  none.viewport = {1280, 720};
  // Even a preview without boxes is judged by its spec. Both issues are warnings and each brings
  // its own recommendation.
  auto r = critic::deterministic_checks(s, none, false, false);
  EXPECT_EQ(messages(r), (std::vector<std::string>{"No spacing scale defined", "No responsive rule in the spec"}));
  EXPECT_EQ(r.overall_status, CriticRating::Warning);
  EXPECT_EQ(r.recommendations.size(), 2u);

  s.target_platform = TargetPlatform::Mobile;
  none.viewport = {812, 375};
  // The third flag, with the mobile target, adds the safe-area and touch-target checks. The
  // overall status drops from Warning to Poor, so at least one of the added issues is Poor.
  r = critic::deterministic_checks(s, none, true, false);
  EXPECT_EQ(messages(r), (std::vector<std::string>{"No spacing scale defined", "No responsive rule in the spec",
                                                   "No safe-area rule", "Touch target size 0px is below 44px"}));
  EXPECT_EQ(r.overall_status, CriticRating::Poor);

  // A spacing scale and whether the critic should object to it.
  struct Scale {
    std::vector<std::uint32_t> values;
    bool flagged;
  };
  // Four steps pass and six do not. A 10 between 8 and 16 is flagged, and so is a repeated 8, but
  // steps in descending order are accepted.
  for (const auto& [values, flagged] : std::vector<Scale>{{{4, 8, 16, 24}, false}, {{4, 8, 16, 24, 32, 48}, true},
                                                          {{8, 10, 16}, true}, {{8, 8, 16}, true}, {{16, 8}, false}}) {
    // The spec is built anew in every round and given a responsive rule, so an issue counted here
    // can come from the scale alone.
    UISpec t = bare(TargetPlatform::Pc);
    t.spacing_scale = values;
    t.responsive_rules = {"scale"};
    EXPECT_EQ(critic::deterministic_checks(t, none, false, false).issues.size(), flagged ? 1u : 0u) << values.size();
  }

  UIPreview boxes;
  boxes.viewport = {1280, 720};
  auto box = [](std::string path, float x, float y, float w, float h) {
    return PreviewBox{.path = path, .name = path.substr(path.rfind('.') + 1), .class_name = "Frame", .x = x, .y = y,
                      .w = w, .h = h, .depth = 2};
  };
  // The slack at the screen edge is half a pixel: Edge ends 0.4 past 1280 and passes, Past ends
  // 0.6 past it and is reported, and Left at exactly -0.5 passes. One and Touch share an edge at
  // 10, which is no overlap, while Over starts 2px before Touch ends at 20. Other covers the same
  // spot as One but has another parent, so the two are not compared.
  boxes.boxes = {box("S.A.Edge", 1280 - 10 + 0.4f, 0, 10, 10), box("S.A.Past", 1280 - 10 + 0.6f, 100, 10, 10),
                 box("S.A.Left", -0.5f, 300, 10, 10),          box("S.B.One", 0, 500, 10, 10),
                 box("S.B.Touch", 10, 500, 10, 10),            box("S.B.Over", 18, 500, 10, 10),
                 box("S.C.Other", 0, 500, 10, 10)};
  // A modifier without any size is normal and must stay unreported.
  boxes.boxes.push_back(PreviewBox{.path = "S.C.Corner", .name = "Corner", .class_name = "UICorner", .depth = 2});
  // A frame 5px wide but with no height counts as zero-sized: one missing dimension is enough.
  boxes.boxes.push_back(PreviewBox{.path = "S.C.Flat", .name = "Flat", .class_name = "Frame", .w = 5, .depth = 2});
  UISpec t = bare(TargetPlatform::Pc);
  t.spacing_scale = {8};
  t.responsive_rules = {"scale"};
  r = critic::deterministic_checks(t, boxes, false, false);
  // Overlaps are reported after the findings on single boxes, so Touch comes behind Flat although
  // its box stands earlier in the list.
  EXPECT_EQ(messages(r), (std::vector<std::string>{"Past extends outside the 1280×720 screen", "Flat has a zero size",
                                                   "Touch overlaps Over"}));
  // An overlap concerns two boxes, and the issue carries the path of the first.
  EXPECT_EQ(r.issues[2].path, "S.B.Touch");

  // Grey on white gives 3.36, shown as 3.4. These palette pairs are judged although the preview
  // has no boxes.
  t.color_palette = {{"text", "#8C8C8C"}, {"surface", "#FFFFFF"}, {"background", "#FFFFFF"}, {"primary", "#1A2033"}};
  t.animations.transition_duration_ms = 601;
  r = critic::deterministic_checks(t, none, false, true);
  EXPECT_EQ(messages(r), (std::vector<std::string>{"text on surface has a 3.4:1 contrast ratio",
                                                   "text on background has a 3.4:1 contrast ratio",
                                                   "601ms transitions feel slow"}));
  // Three issues but two recommendations: both contrast issues share the same advice, which is
  // listed once.
  EXPECT_EQ(r.recommendations.size(), 2u);
}

// The list of issues is capped for storage and display, and the cap must not hide a problem from
// the ratings.
TEST(UiDeterministicChecks, ThirtyIssuesAreKeptAndAllAreScored) {
  UISpec s = bare(TargetPlatform::Pc);
  s.spacing_scale = {8};
  s.responsive_rules = {"scale"};
  UIPreview p;
  p.viewport = {1280, 720};
  // 34 labels with 11px text are enough on their own to go past the cap of 30.
  for (int i = 0; i < 34; ++i)
    p.boxes.push_back(PreviewBox{.path = "S.A.T" + std::to_string(i), .name = "T", .class_name = "TextLabel", .w = 1,
                                 .h = 1, .text_size = 11, .depth = 1});
  // The last box starts at 2000 on a screen 1280 wide. It comes behind the 34 labels, and the
  // responsive score must still turn Poor, so the rating is taken before the list is cut.
  p.boxes.push_back(PreviewBox{.path = "S.A.X", .name = "X", .class_name = "Frame", .x = 2000, .w = 1, .h = 1, .depth = 1});
  const auto r = critic::deterministic_checks(s, p, false, false);
  EXPECT_EQ(r.issues.size(), 30u);
  EXPECT_EQ(r.responsive_score, CriticRating::Poor);
  EXPECT_EQ(r.overall_status, CriticRating::Poor);
  // Repeated advice is merged, so a long list of the same problem yields a single recommendation.
  EXPECT_EQ(r.recommendations.size(), 1u);
}

// The block comes from a language model, so odd spelling, unknown words and gaps are mapped to
// defaults and not refused.
TEST(UiCritiqueParsing, TheCriticsBlockIsReadLenientlyAndScoredOverAll) {
  VisualCriticResult base;
  base.source = "deterministic";
  base.created_at = "t";
  base.recommendations = {"Known fix"};
  // Category and severity are read without regard to case. An unknown category becomes Consistency
  // and an unknown severity Warning, while high counts as Poor. The text is split at the first bar
  // only, so "A | B | C" gives message A and recommendation "B | C". An issue with no message
  // before the bar is dropped. A recommendation line must begin in lower case.
  const std::string answer = R"(Here you go.
<visual_critique status="good">
<issue category="Spacing" severity="POOR">Gap too wide</issue>
<issue category="layout" severity="critical" path="StarterGui.A.B">A | B | C</issue>
<issue severity="info">| only a fix</issue>
<issue category="mobile" severity="high">Tiny buttons
recommendation: Make tap targets larger
</issue>
recommendation: Known fix
Recommendation: not a line
recommendation: Make tap targets larger
</visual_critique>)";
  const auto r = critic::parse_visual_critique(base, answer, true);
  // Four issues were written and three are kept.
  ASSERT_EQ(r.issues.size(), 3u);
  EXPECT_EQ(r.issues[0], (CriticIssue{CriticCategory::Spacing, CriticRating::Poor, "Gap too wide", "", std::nullopt, "ai"}));
  EXPECT_EQ(r.issues[1], (CriticIssue{CriticCategory::Consistency, CriticRating::Warning, "A", "B | C", "StarterGui.A.B", "ai"}));
  EXPECT_EQ(r.issues[2].severity, CriticRating::Poor);
  // Known fix was already in the base and is not added again. The line about tap targets occurs
  // twice, once inside an issue, and is taken once.
  EXPECT_EQ(r.recommendations, (std::vector<std::string>{"Known fix", "Make tap targets larger"}));
  EXPECT_EQ(r.source, "deterministic+ai");
  EXPECT_TRUE(r.used_screenshot);
  // The block claims the status good, but the status is computed from the issues, two of which are
  // Poor.
  EXPECT_EQ(r.overall_status, CriticRating::Poor);
  EXPECT_EQ(r.created_at, "t");
  // An answer without the enclosing block changes nothing, not even the source or the screenshot
  // flag.
  EXPECT_EQ(critic::parse_visual_critique(r, "<issue>x</issue>", false), r);
  // Every block that is read adds its mark to the source, so a second critique shows as a second
  // +ai.
  EXPECT_EQ(critic::parse_visual_critique(r, "<visual_critique><issue>more</issue></visual_critique>", false).source,
            "deterministic+ai+ai");

  // An issue without a recommendation keeps its arrow with nothing behind it. The third message
  // spans two lines because a recommendation line inside an issue stays part of its text.
  EXPECT_EQ(critic::critique_summary(r),
            "Visual critique: Poor (spacing Poor, contrast Good, readability Good, responsive Good, mobile Poor)\n"
            "- [Spacing] Gap too wide → \n- [Consistency] A → B | C\n"
            "- [Mobile] Tiny buttons\nrecommendation: Make tap targets larger → ");
  // 28 issues and four new ones make 32, two over the cap. The fourth, a Poor mobile issue, falls
  // off the list but still sets the mobile score.
  VisualCriticResult many = base;
  for (int i = 0; i < 28; ++i)
    many.issues.push_back(CriticIssue{CriticCategory::Spacing, CriticRating::Good, "m", "", std::nullopt, "deterministic"});
  const auto cut = critic::parse_visual_critique(
      many, "<visual_critique>" + std::string(R"(<issue category="contrast">1</issue><issue>2</issue>)") +
                R"(<issue>3</issue><issue category="mobile" severity="poor">4</issue></visual_critique>)",
      false);
  EXPECT_EQ(cut.issues.size(), 30u);
  EXPECT_EQ(cut.mobile_score, CriticRating::Poor);
  // The contrast issue names no severity and is therefore rated Warning.
  EXPECT_EQ(cut.contrast_score, CriticRating::Warning);

  // Control characters are removed without a blank in their place, which joins the two words.
  EXPECT_EQ(critic::clean_instruction("  Make it\nbigger\t "), "Make itbigger");
  // The limit of 300 applies after the cleaning: ten line breaks do not count, and the a is
  // followed by 299 of the 500 letters.
  EXPECT_EQ(critic::clean_instruction(std::string(10, '\n') + "a" + std::string(500, 'b')), "a" + std::string(299, 'b'));
  // U+0085 is a control character beyond ASCII that takes two bytes in UTF-8, so a filter looking
  // at single bytes below 32 would miss it.
  EXPECT_EQ(critic::clean_instruction("x\u0085y"), "xy");
}

// The first session is built to fail in many ways and the second to pass, which shows both the
// rows of the gate and what the verdict does to the session.
TEST(UiQualityGate, TheChecksTheirConditionsAndTheVerdictMoveTheStage) {
  UiDesignSession session;
  session.stage = UiDesignStage::Implemented;
  // One of the two changes below begins with this text but names another object. A path belongs to
  // the scope when it equals the entry or goes on with a dot, so InventoryGuiOld is outside.
  session.scope.allowed = {"StarterGui.InventoryGui"};
  UISpec spec = bare(TargetPlatform::Mobile);
  spec.spacing_scale = {8, 16};
  spec.corner_radius = 8;
  // The name blue is no hex colour and fails the palette check. The other colour differs from the
  // identity's just in letter case and still counts as a match.
  spec.color_palette = {{"primary", "#3fa7d6"}, {"accent", "blue"}};
  // Buy has 12px text and a 30px touch size, Note 10px text. Both are below the 14px minimum, and
  // Buy is also too small to tap.
  spec.sections = {section("Grid", Anchor::Fill, 50,
                           {{"Buy", "TextButton", "Buy", {}, 12, 30}, {"Note", "TextLabel", "n", {}, 10, {}}})};
  session.spec = spec;
  auto change = [](std::string path) {
    changeset::UiChange c;
    c.path = std::move(path);
    return c;
  };
  session.changes = {change("StarterGui.InventoryGui.Root"), change("StarterGui.InventoryGuiOld")};
  // A critique from before, with one finding by the model and one by the deterministic checks. The
  // gate runs the latter afresh and has to carry the model's finding and the screenshot flag over,
  // since it cannot produce them again.
  VisualCriticResult old;
  old.source = "deterministic+ai";
  old.used_screenshot = true;
  old.issues = {CriticIssue{CriticCategory::Contrast, CriticRating::Poor, "Title is hard to read", "", {}, "ai"},
                CriticIssue{CriticCategory::Spacing, CriticRating::Warning, "old deterministic", "", {}, "deterministic"}};
  session.critique = old;
  memory::VisualIdentity identity;
  identity.primary_colors = {"#3FA7D6"};
  // A radius of 13 against the spec's 8 gives a row that passes and yet warns.
  identity.corner_radius = 13;

  run_ui_gate(session, true, false, identity);
  // The gate is optional and is dereferenced in the loop below, so the test has to stop if it was
  // not set.
  ASSERT_TRUE(session.gate);
  // Passed and warning are printed separately, because all four combinations occur or matter: a
  // row may fail as a mere warning, or pass with one.
  std::vector<std::string> rows;
  for (const auto& c : session.gate->checks)
    rows.push_back(c.name + (c.passed ? " pass" : " fail") + (c.warning ? " warn: " : ": ") + c.detail);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "structure_valid pass: 1 section(s), 2 component(s)",
                      "scope_respected fail: outside scope: StarterGui.InventoryGuiOld",
                      "changeset_valid pass: 2 allowlisted GUI change(s)",
                      "responsive_rules_present fail warn: no responsive rule",
                      "mobile_target_respected fail warn: touch target 0px, safe-area rules: 0",
                      "minimum_text_size fail warn: below 14px: Buy, Note",
                      "touch_target_size fail warn: small controls: Buy",
                      "no_obvious_clipping pass: 0 clipping/overlap issue(s)",
                      "visual_identity_consistency pass: 1 palette color(s) match the project identity",
                      "corner_radius_consistency pass warn: spec 8px vs identity 13px",
                      "visual_critic fail warn: 3 poor, 4 warning(s) (deterministic+ai)",
                      "palette_valid fail: 2 color(s)",
                  }));
  // The scope and palette rows fail without the warning mark, and the verdict is Fail.
  EXPECT_EQ(session.gate->verdict, GateVerdict::Fail);
  // A failed gate leaves the stage where it was, but the run is still entered in the history.
  EXPECT_EQ(session.stage, UiDesignStage::Implemented);
  EXPECT_EQ(session.history.back().action, "quality_gate");
  EXPECT_EQ(session.history.back().note, "Fail");
  ASSERT_TRUE(session.critique);
  // The model's finding comes after the recomputed ones.
  EXPECT_EQ(session.critique->issues.back().message, "Title is hard to read");
  EXPECT_TRUE(session.critique->used_screenshot);

  // A clean design with changes inside the scope passes, and the stage moves.
  UiDesignSession clean;
  clean.stage = UiDesignStage::Critiqued;
  clean.scope.allowed = {"StarterGui.InventoryGui"};
  UISpec ok = bare(TargetPlatform::Pc);
  ok.spacing_scale = {8, 16};
  ok.responsive_rules = {"scale"};
  ok.sections = {section("Grid", Anchor::Fill, 50, {{"Title", "TextLabel", "t", {}, 20, {}}})};
  clean.spec = ok;
  // The scope's own object and a child of it are both inside.
  clean.changes = {change("StarterGui.InventoryGui"), change("StarterGui.InventoryGui.Grid")};
  clean.preview_container = "QuorvanePreview_abc";
  run_ui_gate(clean, true, true, {});
  // Twelve rows above, nine here: with a PC target, no palette and an empty identity, checks that
  // have no subject are left out and not listed as passed.
  EXPECT_EQ(clean.gate->checks.size(), 9u);
  EXPECT_EQ(clean.gate->verdict, GateVerdict::Pass);
  EXPECT_EQ(clean.stage, UiDesignStage::GatePassed);
  // The session had no preview before the run. The gate lays one out and hands it the container
  // name kept in the session.
  EXPECT_EQ(clean.preview->studio_container, "QuorvanePreview_abc");
  EXPECT_EQ(clean.history.back().note, "Pass");

  UiDesignSession no_spec;
  run_ui_gate(no_spec, true, true, {});
  // Without a spec nothing can be judged. The session must equal a fresh one, so not even a
  // history entry may be written.
  EXPECT_EQ(no_spec, UiDesignSession{});
}

}  // namespace
}  // namespace zelvador::ui
