/*
 * Runs the Doctor's scan over GUI fixtures, hand-built GUI nodes, asset records and blueprints,
 * and pins the findings it gives. A case builds a scan input, calls scan::run and filters the
 * output by rule id with of_rule, so a rule that stays quiet shows as an empty result. Titles,
 * summaries and evidence are compared as exact text, which makes a changed limit or wording fail
 * here. The same input is often scanned for Mobile and for PC, because limits depend on the
 * target. No state passes from one test to another.
 */
#include "doctor/scan_fixture.hpp"

namespace zelvador::doctor {
namespace {

using test::ev;
using test::of_rule;

// The ui fixture holds elements just past the mobile limits, so moving a limit by one changes a
// count or a title. Problems of one kind are gathered into a single finding whose title carries
// the count.
TEST(GuiRules, FixtureOnMobile) {
  auto out = scan::run(test::fixture_input("ui", TargetPlatform::Mobile));
  auto text = of_rule(out, "ROBLOX_UI_001");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0]->title, "2 label(s) below the readable size for this target");
  EXPECT_EQ(text[0]->summary, "Quorvane's recommended minimum for a Mobile project is 14.");
  EXPECT_EQ(text[0]->evidence, (FindingList<Evidence>{ev("StarterGui.Hud.Title", "TextSize 13 on a Mobile target"),
                                                      ev("StarterGui.Hud.Note", "TextSize 12 on a Mobile target")}));
  EXPECT_EQ(text[0]->suggested_action, "Raise these to at least 14, or scale text with the screen.");
  EXPECT_TRUE(text[0]->auto_fix_available);

  auto buttons = of_rule(out, "ROBLOX_UI_003");
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->title, "1 button(s) smaller than a comfortable touch target");
  EXPECT_EQ(buttons[0]->summary, "Quorvane's recommended minimum for a Mobile project is 44×44.");
  // One short side is enough: 44 wide passes, 43 high does not, so the button is reported.
  EXPECT_EQ(buttons[0]->evidence, (FindingList<Evidence>{ev("StarterGui.Hud.Sell", "Size 44×43 pixels")}));

  auto deep = of_rule(out, "ROBLOX_UI_002");
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0]->title, "1 GUI element(s) nested deeper than 8");
  // Depth 8 is still accepted; 9 is the first depth that is reported.
  EXPECT_EQ(deep[0]->evidence, (FindingList<Evidence>{ev("StarterGui.Hud.D9", "Depth 9")}));

  auto crowded = of_rule(out, "ROBLOX_MOBILE_002");
  ASSERT_EQ(crowded.size(), 1u);  // the button in the hidden frame counts
  EXPECT_EQ(crowded[0]->title, "10 buttons visible at once on a mobile target");
  // Evidence stops at eight entries while the affected resources keep all ten buttons, so the
  // title's count agrees with the resources and not with the evidence.
  EXPECT_EQ(crowded[0]->evidence.size(), 8u);
  EXPECT_EQ(crowded[0]->affected_resources.size(), 10u);

  auto hover = of_rule(out, "ROBLOX_MOBILE_001");
  ASSERT_EQ(hover.size(), 1u);
  EXPECT_EQ(hover[0]->title, "Hover-only interaction in Shop.ShopClient");
  // The last argument is the line in the script, here the third, and the detail quotes that line's
  // code.
  EXPECT_EQ(hover[0]->evidence,
            (FindingList<Evidence>{ev("StarterGui.Shop.ShopClient", "button.MouseEnter:Connect(function()", 3)}));
}

TEST(GuiRules, FixtureOnPc) {
  // The same fixture as on mobile, with nothing but the target changed. The element at depth 9 and
  // the small labels drop out because the PC limits are looser.
  auto out = scan::run(test::fixture_input("ui", TargetPlatform::Pc));
  EXPECT_TRUE(of_rule(out, "ROBLOX_MOBILE_001").empty());
  EXPECT_TRUE(of_rule(out, "ROBLOX_MOBILE_002").empty());
  EXPECT_TRUE(of_rule(out, "ROBLOX_UI_002").empty());  // the PC limit is 10
  auto text = of_rule(out, "ROBLOX_UI_001");
  EXPECT_TRUE(text.empty());  // 12.5 and 13 read on a PC
}

// Halves go to the even neighbour: 13.5 gives 14 but 12.5 gives 12, where rounding halves up would
// give 13. Anything past the half goes up as usual, so 10.6 gives 11. The texts carry no decimal
// point.
TEST(GuiRules, WholeNumbersTieToEven) {
  EXPECT_EQ(scan::whole(13.5f), "14");
  EXPECT_EQ(scan::whole(12.5f), "12");
  EXPECT_EQ(scan::whole(10.5f), "10");
  EXPECT_EQ(scan::whole(10.6f), "11");
  EXPECT_EQ(scan::whole(44.0f), "44");
}

TEST(GuiRules, CapsAndCountsOverManyNodes) {
  // Twelve labels are four more than the evidence cap of eight, so the cap and the full count can
  // be told apart.
  std::vector<bridge::GuiNode> roots(12);
  for (int i = 0; i < 12; ++i) {
    // Two padded digits make the paths sort in the same order as the index: L02 comes before L10.
    roots[i].path = fmt::format("StarterGui.L{:02}", i);
    roots[i].class_name = "TextLabel";
    // Too small even for a PC, and a tie: the limit is applied to 10.5 while the evidence prints
    // 10.
    roots[i].text_size = 10.5f;
  }
  // No target is passed, and the expected evidence shows that the helper's default is PC.
  auto in = test::scripts_input({});
  in.gui = roots;
  auto text = of_rule(scan::run(in), "ROBLOX_UI_001");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0]->title, "12 label(s) below the readable size for this target");
  EXPECT_EQ(text[0]->evidence.size(), 8u);
  EXPECT_EQ(text[0]->evidence[0].detail, "TextSize 10 on a PC target");
  EXPECT_EQ(text[0]->affected_resources.size(), 12u);
}

// Builds a record that trips no rule by its defaults: Ready and used nowhere keeps
// ROBLOX_ASSET_002 quiet, so a budget case needs to set nothing but the metadata. The type
// defaults to a 3D model because images are not held to the triangle budget.
assetbank::AssetRecord asset(std::string id, nlohmann::json metadata,
                             assetbank::AssetStatus status = assetbank::AssetStatus::Ready,
                             std::uint32_t usage = 0,
                             assetbank::AssetType type = assetbank::AssetType::ThreeDModel) {
  assetbank::AssetRecord a;
  a.id = id;
  a.name = "Model " + id;
  a.asset_type = type;
  a.metadata = std::move(metadata);
  a.status = status;
  a.usage_count = usage;
  return a;
}

// Gives one inner list of evidence details for each budget finding. An empty outer list therefore
// means that no finding was made, which is how the cases below say "within budget".
std::vector<std::vector<std::string>> asset_evidence(std::vector<assetbank::AssetRecord> assets, TargetPlatform t) {
  auto in = test::scripts_input({}, t);
  in.assets = std::move(assets);
  std::vector<std::vector<std::string>> out;
  const auto scanned = scan::run(in);
  for (const auto& f : of_rule(scanned, "ROBLOX_ASSET_001")) {
    std::vector<std::string> details;
    for (const auto& e : f->evidence) details.emplace_back(e.detail);
    out.push_back(details);
  }
  return out;
}

TEST(AssetRules, Budgets) {
  using M = TargetPlatform;
  using V = std::vector<std::vector<std::string>>;
  // The limit itself is allowed: 10000 triangles pass on mobile and 10001 do not.
  EXPECT_EQ(asset_evidence({asset("a", {{"triangles", 10000}})}, M::Mobile), V{});
  EXPECT_EQ(asset_evidence({asset("a", {{"triangles", 10001}})}, M::Mobile),
            (V{{"10001 triangles; Quorvane suggests at most 10000 for a Mobile project"}}));
  // On a PC 30000 triangles raise nothing, so the ninth material is the sole evidence.
  EXPECT_EQ(asset_evidence({asset("a", {{"triangles", 30000}, {"materials", 9}})}, M::Pc),
            (V{{"9 materials; Quorvane suggests at most 8"}}));
  // Two exceeded budgets on one asset share one finding, triangles before materials. Two findings
  // would show here as two inner lists.
  EXPECT_EQ(asset_evidence({asset("a", {{"triangles", 50000}, {"materials", 12}})}, M::Mobile),
            (V{{"50000 triangles; Quorvane suggests at most 10000 for a Mobile project",
                "12 materials; Quorvane suggests at most 4"}}));
  // The count has to be a non-negative JSON integer. A string, a floating-point 50000.0, a
  // negative number and null are passed over without a finding or an error, and dump() shows which
  // of them failed.
  for (auto odd : {nlohmann::json("50000"), nlohmann::json(50000.0), nlohmann::json(-5), nlohmann::json(nullptr)})
    EXPECT_EQ(asset_evidence({asset("a", {{"triangles", odd}})}, M::Mobile), V{}) << odd.dump();
  // Metadata that is an array instead of an object has no triangles key to look up, and the scan
  // must get through it.
  EXPECT_EQ(asset_evidence({asset("a", nlohmann::json::array({1}))}, M::Mobile), V{});
  EXPECT_EQ(asset_evidence({asset("a", {{"triangles", 99999}}, assetbank::AssetStatus::Ready, 0,
                                  assetbank::AssetType::Image)},
                           M::Mobile),
            V{});
}

TEST(AssetRules, RobloxReadyAndOrder) {
  using S = assetbank::AssetStatus;
  auto in = test::scripts_input({}, TargetPlatform::Mobile);
  // Being in use and having a status other than Ready or Exported are both needed. Asset a (Draft,
  // used 3 times) and d (Failed, used once) qualify; b and c have a passing status, and e is a
  // draft nobody uses.
  in.assets = {asset("a", {{"triangles", 20000}}, S::Draft, 3), asset("b", {}, S::Ready, 2),
               asset("c", {}, S::Exported, 2), asset("d", {}, S::Failed, 1), asset("e", {}, S::Draft, 0),
               asset("", {{"triangles", 20000}})};
  auto out = scan::run(in);
  auto ready = of_rule(out, "ROBLOX_ASSET_002");
  // The findings follow the order of the assets in the input, so a is first and d second.
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0]->title, "Model a is in use but has not passed the Roblox Ready check");
  EXPECT_EQ(ready[0]->summary, "Its status is Draft.");
  EXPECT_EQ(ready[0]->evidence, (FindingList<Evidence>{ev("a", "Used in 3 project(s); status Draft")}));
  EXPECT_EQ(ready[1]->summary, "Its status is Failed.");
  auto heavy = of_rule(out, "ROBLOX_ASSET_001");
  ASSERT_EQ(heavy.size(), 1u);  // an asset without an id is refused by the builder
  // The fingerprint joins the rule id and the asset id with two colons. It has no part that
  // changes between scans.
  EXPECT_EQ(heavy[0]->fingerprint, "ROBLOX_ASSET_001::a");
  EXPECT_EQ(heavy[0]->title, "Model a is heavier than this project's budget");
}

memory::Blueprint blueprint(std::vector<std::string> rules, std::vector<std::string> intent) {
  memory::Blueprint b;
  b.rules = std::move(rules);
  b.intent = std::move(intent);
  return b;
}

// Pairs a client script that writes leaderstats with different blueprint rules. The finding needs
// both: the write alone is not enough, as the "no server" case shows.
TEST(BlueprintRules, ServerAuthorityRule) {
  const ScanScript client{"StarterGui.Hud", "LocalScript", "leaderstats.Coins.Value = 5"};
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    std::optional<std::string> quoted;
  };
  // Matching works on lower-cased text and on parts of words, so "down" counts as holding "own".
  // The quote keeps the user's own spelling, and the first matching rule is the one quoted. In the
  // long case "server own " takes 11 characters and 149 x's follow, which makes 160 before the
  // ellipsis.
  const Case cases[] = {
      {"owns", {"The server owns all currency"}, "Your rule: \"The server owns all currency\""},
      {"authoritative", {"Server-authoritative combat"}, "Your rule: \"Server-authoritative combat\""},
      {"no server", {"The client owns the camera"}, std::nullopt},
      {"down holds own", {"The server shuts down at night"}, "Your rule: \"The server shuts down at night\""},
      {"the first match", {"nothing", "SERVER OWNS A", "server owns b"}, "Your rule: \"SERVER OWNS A\""},
      {"full lower-casing", {"DER SERVER İST OWNER"}, "Your rule: \"DER SERVER İST OWNER\""},
      {"a long rule is cut", {"server own " + std::string(200, 'x')},
       "Your rule: \"server own " + std::string(149, 'x') + "…\""},
  };
  for (const auto& c : cases) {
    auto in = test::scripts_input({client});
    in.blueprint = blueprint(c.rules, {});
    auto found = of_rule(scan::run(in), "ROBLOX_RULES_001");
    // An empty quoted value stands for "no finding expected", so the texts are compared just for
    // the cases that have one.
    ASSERT_EQ(found.size(), c.quoted ? 1u : 0u) << c.name;
    if (!c.quoted) continue;
    EXPECT_EQ(found[0]->summary, *c.quoted) << c.name;
    EXPECT_EQ(found[0]->evidence,
              (FindingList<Evidence>{ev("StarterGui.Hud", "Gameplay state assigned on the client in StarterGui.Hud")}));
    EXPECT_EQ(found[0]->affected_resources, FindingList<SharedText>{"StarterGui.Hud"});
  }
}

TEST(BlueprintRules, MobileIntent) {
  std::vector<bridge::GuiNode> roots(2);
  for (int i = 0; i < 2; ++i) {
    roots[i].path = fmt::format("StarterGui.B{}", i);
    roots[i].class_name = "TextButton";
    // Far below the 44×44 minimum, so both buttons land in the one mobile button finding that the
    // intent rule then cites.
    roots[i].size = std::array<float, 4>{0, 20, 0, 20};
  }
  auto in = test::scripts_input({}, TargetPlatform::Mobile);
  in.mode = ScanMode::Quick;
  in.gui = roots;
  in.blueprint = blueprint({}, {"Mobile first, played on phones"});
  auto found = of_rule(scan::run(in), "ROBLOX_INTENT_001");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->title, "Mobile-first intent, with mobile problems open");
  EXPECT_EQ(found[0]->evidence.size(), 1u);  // one aggregated button finding, cited once
  // Although a single finding is cited, the resources behind it are carried over in full.
  EXPECT_EQ(found[0]->affected_resources, (FindingList<SharedText>{"StarterGui.B0", "StarterGui.B1"}));

  // The same input with one condition removed at a time: first the mobile target, then, with the
  // target restored, the blueprint that states the intent.
  in.target = TargetPlatform::Pc;
  EXPECT_TRUE(of_rule(scan::run(in), "ROBLOX_INTENT_001").empty());
  in.target = TargetPlatform::Mobile;
  in.blueprint.reset();
  EXPECT_TRUE(of_rule(scan::run(in), "ROBLOX_INTENT_001").empty());
}

}  // namespace
}  // namespace zelvador::doctor
