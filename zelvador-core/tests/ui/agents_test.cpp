// What each UI agent's answer does to a design session, and the screenshot
// attachments of a critic run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ui/ui.hpp"
#include "util.hpp"

namespace zelvador::ui {
namespace {

// The fallback design handed to record_designer_answer. It sets no task_id, and its one section
// has no components, so a task id or a component found in a resulting spec must have come from
// elsewhere.
UISpec inventory_template() {
  UISpec s;
  s.id = "tpl";
  s.project_id = "p1";
  s.screen_type = ScreenType::Inventory;
  s.screen_name = "Inventory";
  s.target_platform = TargetPlatform::Mobile;
  s.color_palette = {{"primary", "#4C8DFF"}, {"text", "#F2F4FA"}, {"background", "#0F1320"}};
  s.sections = {SpecSection{.name = "Body", .anchor = Anchor::Fill, .size_percent = 100, .role = "all"}};
  return s;
}

// Holds fixed values only, so two sessions made with the same arguments compare equal; the critic
// test relies on this to show that a refusal changed nothing.
UiDesignSession fresh_session(UiGenerationMode mode, std::uint8_t task_class) {
  UiDesignSession s;
  s.id = "s1";
  s.project_id = "p1";
  s.task_id = "task-9";
  s.request = "make an inventory";
  s.mode = mode;
  s.task_class = task_class;
  s.scope.allowed = {"StarterGui.InventoryGui"};
  return s;
}

// Flattens the history to its action names in order, so one comparison catches a missing, extra or
// misplaced event.
std::vector<std::string> actions(const UiDesignSession& s) {
  std::vector<std::string> out;
  for (const auto& e : s.history) out.push_back(e.action);
  return out;
}

TEST(UiDesignerAnswer, TheSpecOrTheTemplateAndTheApprovalRule) {
  // Prose stands on both sides of the block, as in a chatty answer, and must not reach the spec.
  const std::string designed = "Here it is <ui_spec>\nscreen: Backpack\nsection TitleBar [top 10%]\n"
                               "- CloseButton (TextButton) text=\"X\"\n</ui_spec> thanks";
  struct Case {
    std::string answer;
    UiGenerationMode mode;
    std::uint8_t task_class;
    bool skip;
    bool from_template;
    bool approved;
  };
  // In these rows only Guided with task class 2 waits for approval, and skip_design_approval lifts
  // even that. The template steps in when the block is missing, and also when it names a screen
  // but no section.
  const Case cases[] = {
      {designed, UiGenerationMode::Guided, 2, false, false, false},
      {designed, UiGenerationMode::Quick, 3, false, false, true},
      {designed, UiGenerationMode::Polished, 1, false, false, true},
      {designed, UiGenerationMode::Guided, 2, true, false, true},
      {"no block at all", UiGenerationMode::Guided, 2, false, true, false},
      {"<ui_spec>\nscreen: Empty\n</ui_spec>", UiGenerationMode::Guided, 2, false, true, false},
      // No closing tag: read to the end.
      {"<ui_spec>\nsection Only", UiGenerationMode::Guided, 2, false, false, false},
  };
  for (const auto& c : cases) {
    // A new session for each row, since recording an answer adds to the history and moves the
    // stage.
    auto s = fresh_session(c.mode, c.task_class);
    UiSettings settings;
    settings.skip_design_approval = c.skip;
    record_designer_answer(s, c.answer, inventory_template(), {}, settings);
    ASSERT_TRUE(s.spec) << c.answer;
    EXPECT_EQ(s.spec->from_template, c.from_template) << c.answer;
    // The template has no task id, so this one was taken from the session.
    EXPECT_EQ(s.spec->task_id, "task-9");
    EXPECT_EQ(s.design_approved, c.approved) << c.answer;
    EXPECT_EQ(s.stage, c.approved ? UiDesignStage::SpecApproved : UiDesignStage::SpecProposed) << c.answer;
    // The approval event follows the spec event and appears only when no user has to approve.
    std::vector<std::string> expected = {"spec"};
    if (c.approved) expected.push_back("design_auto_approved");
    EXPECT_EQ(actions(s), expected) << c.answer;
    EXPECT_EQ(s.history.front().note,
              std::string("UISpec ") + (c.from_template ? "from the structural template (the designer answered "
                                                          "without a valid <ui_spec>)"
                                                        : "from the UI Designer"));
    // The designer's answer alone already leaves a preview and a critique, before any critic has
    // run.
    EXPECT_TRUE(s.preview);
    EXPECT_TRUE(s.critique);
  }
  auto s = fresh_session(UiGenerationMode::Guided, 2);
  record_designer_answer(s, designed, inventory_template(), {}, UiSettings{});
  // The screen name comes from the answer, while the palette, which the answer leaves out, is
  // filled from the template. The single section is the answer's TitleBar, since the template's
  // Body holds no component to read.
  EXPECT_EQ(s.spec->screen_name, "Backpack");
  EXPECT_EQ(s.spec->color_palette.at("primary"), "#4C8DFF");
  ASSERT_EQ(s.spec->sections.size(), 1u);
  // The answer gives CloseButton no size, so the 48 is filled in while the answer is recorded.
  EXPECT_EQ(s.spec->sections[0].components.at(0).min_size_px, 48u);
}

TEST(UiImplementerAnswer, TestedChangesProblemsStageAndGate) {
  auto s = fresh_session(UiGenerationMode::Quick, 1);
  // An empty answer falls back to the template, a short way to give the session a spec.
  record_designer_answer(s, "", inventory_template(), {}, UiSettings{});
  // Puts the stage somewhere the call below must move it from; the stage check further down would
  // otherwise prove less.
  s.stage = UiDesignStage::Applied;
  // Of three elements two are kept. Root loses its Source property but stays a change, and
  // StarterGui.Other lies outside the session's allowed scope, so the two problems have different
  // causes: one drops a property, the other a whole element.
  record_implementer_answer(s,
                            "<ui_changes>"
                            "<create path=\"StarterGui.InventoryGui\" class=\"ScreenGui\"> ResetOnSpawn=false </create>"
                            "<create path=\"StarterGui.InventoryGui.Root\" class=\"Frame\"> Size={1,0,1,0}; Source=x "
                            "</create><create path=\"StarterGui.Other\" class=\"Frame\"/>"
                            "</ui_changes>",
                            nullptr, UiSettings{}, memory::VisualIdentity{});
  ASSERT_EQ(s.changes.size(), 2u);
  EXPECT_EQ(s.changes[0].task_id, "task-9");
  EXPECT_EQ(s.change_problems,
            (std::vector<std::string>{"StarterGui.InventoryGui.Root: property Source is not allowed on Frame",
                                      "StarterGui.Other is outside the approved UI scope"}));
  ASSERT_TRUE(s.gate);
  // Looked up by action, not by position, so events recorded around it don't matter.
  const auto implemented = std::ranges::find(s.history, std::string("implemented"), &SessionEvent::action);
  ASSERT_NE(implemented, s.history.end());
  EXPECT_EQ(implemented->note, "2 GUI change(s), 2 problem(s)");
  // Either verdict is accepted here; what is held fixed is that the stage agrees with it.
  EXPECT_EQ(s.stage, s.gate->verdict == GateVerdict::Fail ? UiDesignStage::Implemented : UiDesignStage::GatePassed);

  // An answer without a block empties both lists and still runs the gate.
  record_implementer_answer(s, "nothing", nullptr, UiSettings{}, memory::VisualIdentity{});
  EXPECT_TRUE(s.changes.empty());
  EXPECT_TRUE(s.change_problems.empty());
  // Searched from the back, because the event of the first answer is still in the history and a
  // forward search would find that one.
  const auto last = std::ranges::find(s.history.rbegin(), s.history.rend(), std::string("implemented"),
                                      &SessionEvent::action);
  ASSERT_NE(last, s.history.rend());
  EXPECT_EQ(last->note, "0 GUI change(s), 0 problem(s)");
}

TEST(UiCriticAnswer, MergedOverTheBaseAndRefusedWithNothingToJudge) {
  auto empty = fresh_session(UiGenerationMode::Guided, 2);
  const auto refused = record_critic_answer(empty, "<visual_critique status=\"poor\"></visual_critique>",
                                            UiSettings{}, memory::VisualIdentity{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no design to critique yet; run the UI Designer first");
  // Compares the whole session, so even a single history event left behind by the refused call
  // would fail.
  EXPECT_EQ(empty, fresh_session(UiGenerationMode::Guided, 2));

  auto s = fresh_session(UiGenerationMode::Quick, 1);
  record_designer_answer(s, "", inventory_template(), {}, UiSettings{});
  // Removes the critique the designer's answer left, so the one found below must come from the
  // critic call. Its source still reads "deterministic+ai", which shows that the call works out
  // the deterministic part itself.
  s.critique.reset();
  const std::size_t before = s.history.size();
  ASSERT_TRUE(record_critic_answer(s,
                                   "<visual_critique status=\"warning\">\n"
                                   "<issue category=\"spacing\" severity=\"warning\">too tight | add padding</issue>\n"
                                   "recommendation: add 8px padding\n</visual_critique>",
                                   UiSettings{}, memory::VisualIdentity{}));
  ASSERT_TRUE(s.critique);
  EXPECT_EQ(s.critique->source, "deterministic+ai");
  EXPECT_EQ(s.stage, UiDesignStage::Critiqued);
  // Exactly one event is added for the critique.
  EXPECT_EQ(s.history.size(), before + 1);
  EXPECT_EQ(s.history.back().action, "critiqued");
  EXPECT_TRUE(s.history.back().note.ends_with(" (deterministic+ai)")) << s.history.back().note;
  EXPECT_FALSE(s.gate) << "no changes, no gate";
}

TEST(UiAutomaticRound, DueOnlyForAWantingCritiqueWithRoundsLeftAndAskingItsFixes) {
  auto s = fresh_session(UiGenerationMode::Polished, 2);
  s.max_refinement_rounds = 1;
  record_designer_answer(s, "", inventory_template(), {}, UiSettings{});
  const auto issue = [](CriticRating severity, std::string message, std::string fix) {
    return CriticIssue{.category = CriticCategory::Spacing, .severity = severity, .message = std::move(message),
                       .recommendation = std::move(fix), .source = "ai"};
  };
  // Traced through critique_instruction: the Good issue is skipped, "add padding" is taken once
  // though two issues ask for it, "unreadable" stands in for its own empty recommendation, then
  // comes "bigger buttons". With three asks gathered, "x" is left out. The order is that of the
  // list, not of severity: the Poor issue comes second.
  s.critique->issues = {issue(CriticRating::Good, "fine", "keep it"), issue(CriticRating::Warning, "tight", "add padding"),
                        issue(CriticRating::Poor, "unreadable", ""), issue(CriticRating::Warning, "tight again", "add padding"),
                        issue(CriticRating::Warning, "small", "bigger buttons"), issue(CriticRating::Warning, "late", "x")};
  EXPECT_EQ(critique_instruction(*s.critique),
            "Address the Visual Critic's findings: add padding; unreadable; bigger buttons");

  struct Case {
    const char* what;
    CriticRating overall;
    std::uint8_t used;
    bool cancelled;
    bool due;
  };
  // The last three rows each block the round for one reason. With max_refinement_rounds at 1, one
  // used round leaves none, even for a Poor rating.
  for (const Case& c : {Case{"wanting, a round left", CriticRating::Warning, 0, false, true},
                        Case{"good everywhere", CriticRating::Good, 0, false, false},
                        Case{"rounds used up", CriticRating::Poor, 1, false, false},
                        Case{"cancelled", CriticRating::Poor, 0, true, false}}) {
    // Works on a copy, so one row's rating, rounds or cancelled stage can't leak into the next.
    auto t = s;
    t.critique->overall_status = c.overall;
    t.refinement_rounds = c.used;
    if (c.cancelled) t.stage = UiDesignStage::Cancelled;
    EXPECT_EQ(automatic_round_due(t), c.due) << c.what;
  }
  // Even a Poor critique starts no round when there is no spec to refine.
  auto no_spec = s;
  no_spec.spec.reset();
  no_spec.critique->overall_status = CriticRating::Poor;
  EXPECT_FALSE(automatic_round_due(no_spec));
}

TEST(UiScreenshotAttachment, SizeNameAndKindOfFile) {
  // The fresh uuid keeps test runs that share the temp directory apart.
  const auto dir = std::filesystem::temp_directory_path() / ("ui_shots_" + util::new_uuid());
  // Creates the parent directory too, and a folder whose name passes for an image.
  std::filesystem::create_directories(dir / "folder.png");
  // The stream is a temporary that closes at the end of its statement, so the file is complete on
  // disk before the path is returned.
  const auto write = [&](const std::string& name, std::size_t bytes) {
    std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'a');
    return dir / name;
  };
  const auto small = image_data_url(write("shot.PNG", 4));
  ASSERT_TRUE(small);
  // Four bytes of a encode as one full group, YWFh, and one left-over byte, YQ==. The media type
  // follows the file name in either letter case, since the content is no real PNG.
  EXPECT_EQ(*small, (ImageAttachment{.media_type = "image/png", .data = "YWFhYQ=="}));
  EXPECT_EQ(image_data_url(write("shot.webp", 1))->media_type, "image/jpeg");
  // The limit is inclusive: a file of exactly kMaxImageBytes is taken, one byte more is not.
  EXPECT_TRUE(image_data_url(write("limit.png", kMaxImageBytes)));
  EXPECT_FALSE(image_data_url(write("over.png", kMaxImageBytes + 1)));
  // A directory or a missing file gives an empty result, not an exception, whatever its extension.
  EXPECT_FALSE(image_data_url(dir / "folder.png"));
  EXPECT_FALSE(image_data_url(dir / "missing.png"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelvador::ui
