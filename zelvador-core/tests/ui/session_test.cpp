// The design session record: its file text, its reading rules in object and
// array form, and the enums it carries.
#include <gtest/gtest.h>

#include <string>

#include "support/ui_records.hpp"
#include "ui/ui.hpp"

namespace zelvador::ui {
namespace {

using test::OJson;
using test::ui_session_object;
using test::ui_spec_object;
using test::unplaced;
using test::values_of;
using test::with;

using test::kOk;

// Collapses a read to one comparable string: kOk on success, otherwise the error message passed
// through unplaced, so the expected texts below can leave out any line and column.
std::string read(const std::string& text) {
  auto r = read_session(text);
  return r ? kOk : unplaced(r.error().message);
}

// Starts from an object with just the required keys, so every value checked here is a default the
// reader filled in. ASSERT_TRUE has to come first, because the later lines dereference the result.
TEST(UiDesignSessionRecord, TheRequiredKeysAloneReadAndWriteBackAll27Keys) {
  auto s = read_session(ui_session_object().dump());
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->task_id, std::nullopt);
  EXPECT_EQ(s->spec, std::nullopt);
  EXPECT_EQ(s->preview, std::nullopt);
  EXPECT_TRUE(s->changes.empty());
  EXPECT_TRUE(s->history.empty());
  EXPECT_EQ(s->refinement_rounds, 0u);
  EXPECT_FALSE(s->design_approved);
  EXPECT_EQ(s->profile, intelligence::UiProfile{});
  // The whole text is compared, which pins key order, two-space indent and the rule that absent
  // values are written out as null, [], 0 or false instead of being left out. Adding, renaming or
  // moving a field means changing this literal.
  EXPECT_EQ(write_session(*s), R"({
  "id": "s1",
  "projectId": "p1",
  "taskId": null,
  "request": "make an inventory",
  "mode": "guided",
  "stage": "detected",
  "profile": {
    "isUiTask": false,
    "screenType": null,
    "uiRequirement": "none",
    "uiComplexity": 0,
    "visualRequirement": "none",
    "responsiveRequirement": "none",
    "interactionRequirement": "none",
    "animationRequirement": "none",
    "matchedTerms": [],
    "mixedWithGameplay": false
  },
  "taskClass": 2,
  "scope": {
    "allowed": [],
    "doNotModify": []
  },
  "spec": null,
  "preview": null,
  "critique": null,
  "gate": null,
  "changes": [],
  "changeProblems": [],
  "changesetId": null,
  "recommendations": [],
  "refinementRounds": 0,
  "maxRefinementRounds": 2,
  "refinements": [],
  "screenshots": [],
  "previewContainer": null,
  "designApproved": false,
  "history": [],
  "memoryUsed": [],
  "createdAt": "2026-12-17T10:00:00Z",
  "updatedAt": "2026-12-17T10:00:00Z"
})");
  // Writing the defaults out and reading them again must give an equal record, so an explicit null
  // or [] in the file means the same as the missing key did.
  EXPECT_EQ(*read_session(write_session(*s)), *s);
}

TEST(UiDesignSessionRecord, FieldValues) {
  struct Case {
    const char* key;
    std::string value;
    std::string expected;
  };
  // The message lists the variants in the order the enum table holds them, so reordering or adding
  // a stage changes this text. Matching is exact: `Detected` with a capital is refused.
  const std::string stages =
      "unknown variant `Detected`, expected one of `detected`, `spec_proposed`, `spec_approved`, `implemented`, "
      "`previewed`, `critiqued`, `gate_passed`, `changeset_proposed`, `applied`, `cancelled`";
  // A spec that lacks one required key, used to show that a fault inside a nested record comes out
  // with the same wording as it would at the top level.
  OJson no_created_at = ui_spec_object();
  no_created_at.erase("createdAt");
  // A list key may be missing but may not be null, while spec, preview and changesetId accept
  // null. The u8 rows test both ends: 0 and 255 read, -1 and 256 do not. The spec given as two
  // array elements reports length 3, because the third, taskId, may be absent and the fourth is
  // the first one really needed. Unknown keys such as laterField are skipped, however deep their
  // value.
  const Case cases[] = {
      {"taskClass", "256", "invalid value: integer `256`, expected u8"},
      {"taskClass", "-1", "invalid value: integer `-1`, expected u8"},
      {"taskClass", "2.5", "invalid type: floating point `2.5`, expected u8"},
      {"taskClass", "0", kOk},
      {"taskClass", "255", kOk},
      {"maxRefinementRounds", "256", "invalid value: integer `256`, expected u8"},
      {"changes", "null", "invalid type: null, expected a sequence"},
      {"history", "null", "invalid type: null, expected a sequence"},
      {"screenshots", "{}", "invalid type: map, expected a sequence"},
      {"refinementRounds", "null", "invalid type: null, expected u8"},
      {"designApproved", "null", "invalid type: null, expected a boolean"},
      {"memoryUsed", R"([{"id": "m1"}])", "invalid type: map, expected a string"},
      {"spec", "null", kOk},
      {"preview", "null", kOk},
      {"changesetId", "null", kOk},
      {"previewContainer", "7", "invalid type: integer `7`, expected a string"},
      {"stage", R"("Detected")", stages},
      {"stage", R"("spec-approved")",
       "unknown variant `spec-approved`, expected one of `detected`, `spec_proposed`, `spec_approved`, "
       "`implemented`, `previewed`, `critiqued`, `gate_passed`, `changeset_proposed`, `applied`, `cancelled`"},
      {"mode", R"({"polished": null})", kOk},
      {"mode", R"("Quick")", "unknown variant `Quick`, expected one of `quick`, `guided`, `polished`"},
      {"spec", values_of(ui_spec_object(), 26).dump(), kOk},
      {"spec", no_created_at.dump(), "missing field `createdAt`"},
      {"spec", values_of(ui_spec_object(), 2).dump(),
       "invalid length 3, expected struct UISpec with 27 elements"},
      {"profile", R"({"uiComplexity": 300})", "invalid value: integer `300`, expected u8"},
      {"changes", R"([{"id": "c1"}])", "missing field `kind`"},
      {"laterField", R"({"anything": [1, 2, {"x": null}]})", kOk},
      {"history", R"([{"at": "t", "action": "detected", "note": "Guided mode, class 2"}])", kOk},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(with(ui_session_object(), c.key, c.value).dump(2)), c.expected) << c.key << " " << c.value;

  // The optional reader takes the exact token null and nothing like it.
  std::string nul = ui_session_object().dump();
  // Position 1 is just behind the opening brace. The reader sees the n, commits to null and fails
  // at the comma, so the complaint is about the token and not about the type of spec.
  nul.insert(1, R"("spec":nul,)");
  EXPECT_EQ(read(nul), "expected ident");

  // A variant may also be written as a one-key object holding null. The table above shows that
  // this form reads; here the resulting value is checked as well.
  auto polished = read_session(with(ui_session_object(), "mode", R"({"polished": null})").dump());
  EXPECT_EQ(polished->mode, UiGenerationMode::Polished);
  // Twenty-six elements leave out the last field, from_template, which then falls back to false.
  auto short_spec = read_session(with(ui_session_object(), "spec", values_of(ui_spec_object(), 26).dump()).dump());
  ASSERT_TRUE(short_spec->spec);
  EXPECT_FALSE(short_spec->spec->from_template);
}

TEST(UiDesignSessionRecord, MissingAndRepeatedKeys) {
  // These eleven keys have no default. The other sixteen of the 27 may be left out, as the first
  // test shows.
  for (const char* key : {"id", "projectId", "request", "mode", "stage", "profile", "taskClass", "scope",
                          "maxRefinementRounds", "createdAt", "updatedAt"}) {
    // A fresh copy for each key, so that exactly one is missing at a time.
    OJson s = ui_session_object();
    s.erase(key);
    EXPECT_EQ(read(s.dump()), std::string("missing field `") + key + "`");
  }
  // With two keys gone the error names the one that comes first in the field table: id, not
  // updatedAt.
  OJson two = ui_session_object();
  two.erase("id");
  two.erase("updatedAt");
  EXPECT_EQ(read(two.dump()), "missing field `id`");

  std::string text = ui_session_object().dump();
  // The repeats are put in as raw text, since an object built in memory would hold the key once.
  // An empty list or a null still counts as a value already given, so the second one is refused.
  text.insert(1, R"("history":[],"history":[],)");
  EXPECT_EQ(read(text), "duplicate field `history`");
  text = ui_session_object().dump();
  text.insert(1, R"("spec":null,"spec":null,)");
  EXPECT_EQ(read(text), "duplicate field `spec`");
}

TEST(UiDesignSessionRecord, ArrayFormNeedsAll27) {
  auto s = read_session(ui_session_object().dump());
  ASSERT_TRUE(s);
  // The value is taken from the read record, not from the input object, so that defaulted keys are
  // present too and all 27 positions are filled.
  const OJson full = codec::to_value(*s);
  OJson array = values_of(full, 27);
  auto back = read_session(array.dump());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, *s);
  // updatedAt is last and required, so 26 elements are too few, unlike UISpec, whose last field
  // has a default.
  EXPECT_EQ(read(values_of(full, 26).dump()), "invalid length 26, expected struct UiDesignSession with 27 elements");
  // The number is the position of the first required element that is absent, not the count given.
  // After 14 elements, positions 14 to 17 (changeProblems, changesetId, recommendations,
  // refinementRounds) take defaults, and position 18, maxRefinementRounds, fails.
  EXPECT_EQ(read(values_of(full, 14).dump()), "invalid length 18, expected struct UiDesignSession with 27 elements");
  EXPECT_EQ(read(values_of(full, 0).dump()), "invalid length 0, expected struct UiDesignSession with 27 elements");
  // A 28th element is not ignored the way an unknown object key is.
  array.push_back(nullptr);
  EXPECT_EQ(read(array.dump()), "trailing characters");
  EXPECT_EQ(read(R"("s1")"), R"(invalid type: string "s1", expected struct UiDesignSession)");
}

TEST(UiDesignSessionRecord, StoredContentRoundTripsUnchecked) {
  OJson events = OJson::array();
  for (int i = 0; i < 150; ++i)
    events.push_back({{"at", "2026-12-17T10:00:00Z"}, {"action", "event"}, {"note", std::to_string(i)}});
  OJson s = ui_session_object();
  s["request"] = std::string(5000, 'r');
  s["history"] = events;
  s["refinementRounds"] = 9;  // above maxRefinementRounds: not the reader's business
  s["spec"] = ui_spec_object();
  // This change has no properties key; the check on the written file below relies on that.
  s["changes"] = OJson::parse(
      R"([{"id":"c1","kind":"create_instance","path":"StarterGui.Inventory","className":"Frame",)"
      R"("expectedParent":"StarterGui","applied":false}])");
  s["critique"] = OJson::parse(
      R"({"overallStatus":"good","hierarchyScore":"good","spacingScore":"good","contrastScore":"good",)"
      R"("readabilityScore":"good","consistencyScore":"good","responsiveScore":"good","mobileScore":"good",)"
      R"("issues":[],"recommendations":[],"source":"deterministic","usedScreenshot":false,)"
      R"("createdAt":"2026-12-17T10:00:00.000Z"})");
  auto session = read_session(s.dump());
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->history.size(), 150u);
  EXPECT_EQ(session->request.size(), 5000u);
  EXPECT_EQ(session->refinement_rounds, 9u);
  const std::string file = write_session(*session);
  // The missing list was defaulted on reading and is now spelled out in the file.
  EXPECT_NE(file.find("\"properties\": []"), std::string::npos);
  auto back = read_session(file);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, *session);
  // Looks at the last of the 150 events, so a history that was cut short or reordered would show.
  EXPECT_EQ(back->history[149].note, "149");
}

TEST(UiDesignSessionRecord, ModeDisplayNamesAndStageDebugTexts) {
  EXPECT_EQ(mode_display_name(UiGenerationMode::Quick), "Quick");
  EXPECT_EQ(mode_display_name(UiGenerationMode::Guided), "Guided");
  EXPECT_EQ(mode_display_name(UiGenerationMode::Polished), "Polished");
  // An enum has separate texts: the debug form is the enumerator's own name, while parse_enum
  // takes the stored snake_case form.
  EXPECT_EQ(codec::enum_debug(UiDesignStage::SpecApproved), "SpecApproved");
  EXPECT_EQ(codec::enum_debug(UiDesignStage::ChangesetProposed), "ChangesetProposed");
  EXPECT_EQ(codec::parse_enum<UiDesignStage>("gate_passed"), UiDesignStage::GatePassed);
  // Counting from zero, gate_passed is the seventh stage. A stage inserted before it would shift
  // this number.
  EXPECT_EQ(static_cast<int>(UiDesignStage::GatePassed), 6);
}

}  // namespace
}  // namespace zelvador::ui
