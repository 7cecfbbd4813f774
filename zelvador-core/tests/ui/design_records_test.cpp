// The records a design session holds (scope, history, critique, gate,
// preview, screenshots) and the GUI change: their reading rules in object
// and array form and their written form.
#include <gtest/gtest.h>

#include <string>

#include "codec/codec.hpp"
#include "support/record_reading.hpp"
#include "ui/ui.hpp"

namespace zelvador::ui {
namespace {

using test::read_text;

// The text stops before its closing brace, so a case can add keys or just close it. Depth stands
// last, which lets one case cut it off and another swap its 9 characters for a value out of range.
constexpr const char* kBox =
    R"({"path":"StarterGui.S.A","name":"A","className":"Frame","x":0,"y":0,"w":1,"h":1,"isControl":false,"depth":2)";

// One table serves seven record types. Every row names a reader, its input and the exact answer,
// so a change in the wording of an error fails here as surely as a change in what is accepted.
TEST(UiDesignRecords, ReadersTakeWhatTheRecordsAllowAndNameWhatIsMissing) {
  using F = std::string (*)(const std::string&);
  // The reader is held as a plain function pointer, which gives read_text for different record
  // types the same type and lets them share one array.
  struct Case {
    F read;
    std::string text;
    // Either "ok" or the full error text, compared without any loosening.
    std::string answer;
  };
  // A gate check without its warning flag. It must be refused and not read as false, or a lost
  // flag would pass unnoticed.
  const std::string check = R"({"name":"structure_valid","passed":true,"detail":"ok"})";
  // In array form the elements fill the fields by position. A short array is refused with its
  // length: UiChange takes five of its 12 elements but not four, and CriticIssue wants all 6
  // although its path may be null. A surplus element ends in "trailing characters". In object form
  // an unknown key such as scale is skipped, a repeated one is an error, and enum names are
  // case-sensitive. An enum may also be written as a map from its name to null. Depth is a u8, so
  // 256 is one past its range.
  const Case cases[] = {
      {read_text<UiScope>, "{}", "ok"},
      {read_text<UiScope>, R"([["StarterGui.ShopGui"]])", "ok"},
      {read_text<UiScope>, R"([[],[],[]])", "trailing characters"},
      {read_text<UiScope>, R"({"allowed":[],"allowed":[]})", "duplicate field `allowed`"},
      {read_text<SessionEvent>, R"({"at":"t","action":"a"})", "missing field `note`"},
      {read_text<SessionEvent>, R"(["t","a"])", "invalid length 2, expected struct SessionEvent with 3 elements"},
      {read_text<CriticIssue>, R"({"category":"spacing","severity":"poor","message":"m","recommendation":"","source":"ai"})", "ok"},
      {read_text<CriticIssue>, R"({"category":"Spacing","severity":"poor","message":"m","recommendation":"","source":"ai"})",
       "unknown variant `Spacing`, expected one of `hierarchy`, `spacing`, `contrast`, `readability`, `consistency`, "
       "`responsive`, `mobile`, `accessibility`, `performance`, `structure`"},
      {read_text<CriticIssue>, R"(["spacing","poor","m","",null])", "invalid length 5, expected struct CriticIssue with 6 elements"},
      {read_text<VisualCriticResult>,
       R"({"overallStatus":"good","hierarchyScore":"good","spacingScore":"good","contrastScore":"good",)"
       R"("readabilityScore":"good","consistencyScore":"good","responsiveScore":"good","mobileScore":"good",)"
       R"("issues":[],"recommendations":[],"source":"deterministic","usedScreenshot":false})",
       "missing field `createdAt`"},
      {read_text<UiGateCheck>, check, "missing field `warning`"},
      {read_text<UiGateReport>, R"({"verdict":{"pass_with_warnings":null},"checks":[],"createdAt":"t"})", "ok"},
      {read_text<UiGateReport>, R"({"verdict":"passed","checks":[],"createdAt":"t"})",
       "unknown variant `passed`, expected one of `pass`, `pass_with_warnings`, `fail`"},
      {read_text<UiGateReport>, R"({"verdict":"pass","checks":[]})", "missing field `createdAt`"},
      {read_text<UIPreview>, R"({"specId":"s","viewport":[1280,720],"platform":"pc","boxes":[],"generatedAt":"t","scale":2})", "ok"},
      {read_text<UIPreview>, R"({"specId":"s","viewport":[1280,720,1],"platform":"pc","boxes":[],"generatedAt":"t"})",
       "trailing characters"},
      {read_text<UIPreview>, R"({"specId":"s","viewport":[1280],"platform":"pc","boxes":[],"generatedAt":"t"})",
       "invalid length 1, expected an array of length 2"},
      {read_text<UIPreview>, R"({"specId":"s","viewport":[1280.5,720],"platform":"pc","boxes":[],"generatedAt":"t"})",
       "invalid type: floating point `1280.5`, expected u32"},
      {read_text<PreviewBox>, std::string(kBox) + "}", "ok"},
      {read_text<PreviewBox>, std::string(kBox) + R"(,"textSize":null})", "ok"},
      {read_text<PreviewBox>, std::string(kBox).replace(std::string(kBox).find(R"("depth":2)"), 9, R"("depth":256)") + "}",
       "invalid value: integer `256`, expected u8"},
      {read_text<PreviewBox>, std::string(kBox).substr(0, std::string(kBox).find(R"(,"depth")")) + "}", "missing field `depth`"},
      {read_text<ScreenshotRef>, R"({"path":"a.png","source":"user","capturedAt":"t","bytes":0})", "ok"},
      {read_text<ScreenshotRef>, R"({"path":"a.png","capturedAt":"t","bytes":0})", "missing field `source`"},
      {read_text<changeset::UiChange>, R"(["c1","create_instance","StarterGui.A","Frame","StarterGui"])", "ok"},
      {read_text<changeset::UiChange>, R"(["c1","create_instance","StarterGui.A","Frame"])",
       "invalid length 4, expected struct UiChange with 12 elements"},
      {read_text<changeset::UiChange>,
       R"({"id":"c","kind":{"update_property":null},"path":"StarterGui.A","className":"Frame","expectedParent":"StarterGui"})",
       "ok"},
      {read_text<changeset::UiChange>,
       R"({"id":"c","kind":"create_instance","path":"StarterGui.A","className":"Frame","expectedParent":"StarterGui",)"
       R"("properties":[{"Name":"A"}]})",
       "invalid type: map, expected a tuple of size 2"},
  };
  // The input is printed on a mismatch because the rows carry no name of their own, and EXPECT
  // lets the remaining rows run after one has failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.answer) << c.text;
}

// Optional members that hold nothing must still be written, as null, so that a consumer finds the
// same keys in every record.
TEST(UiDesignRecords, WrittenRecordsKeepEveryKeyWithNullsAndReadBackEqual) {
  UIPreview preview;
  preview.spec_id = "s";
  preview.viewport = {812, 375};
  preview.platform = TargetPlatform::Mobile;
  preview.generated_at = "t";
  // The values 10 and 5.5 have exact binary forms, so the equality after the round trip does not
  // hang on how floats are printed. Members not named here keep their defaults, among them text,
  // text_size and fill.
  preview.boxes.push_back(PreviewBox{.path = "StarterGui.S.A", .name = "A", .class_name = "Frame", .w = 10, .h = 5.5f, .depth = 1});
  const auto text = codec::write_json(preview);
  // Searching for two neighbouring keys in one piece pins their order as well as their null
  // values.
  EXPECT_EQ(text.find(R"("studioContainer":null,"screenshot":null)") != std::string::npos, true) << text;
  EXPECT_EQ(text.find(R"("text":null,"textSize":null,"fill":null)") != std::string::npos, true) << text;
  EXPECT_EQ(codec::read_json<UIPreview>(text).value(), preview);

  // The second check has both passed and warning set. The two flags are independent, and a writer
  // that derived one from the other would fail on this row.
  UiGateReport report{GateVerdict::PassWithWarnings,
                      {{"structure_valid", true, false, "1 section"}, {"palette_valid", true, true, "accent"}},
                      "t"};
  // Comparing the whole string fixes key order, key spelling and the absence of spaces. The
  // verdict is written in snake case, while its debug name below keeps the spelling of the
  // enumerator.
  EXPECT_EQ(codec::write_json(report),
            R"({"verdict":"pass_with_warnings","checks":[{"name":"structure_valid","passed":true,"warning":false,"detail":"1 section"},)"
            R"({"name":"palette_valid","passed":true,"warning":true,"detail":"accent"}],"createdAt":"t"})");
  EXPECT_EQ(codec::read_json<UiGateReport>(codec::write_json(report)).value(), report);
  EXPECT_EQ(codec::enum_debug(GateVerdict::PassWithWarnings), "PassWithWarnings");

  // The members are set by position, so the nullopt is the path. It has to appear as null between
  // recommendation and source.
  const CriticIssue issue{CriticCategory::Mobile, CriticRating::Warning, "m", "r", std::nullopt, "deterministic"};
  EXPECT_EQ(codec::write_json(issue),
            R"({"category":"mobile","severity":"warning","message":"m","recommendation":"r","path":null,"source":"deterministic"})");
}

}  // namespace
}  // namespace zelvador::ui
