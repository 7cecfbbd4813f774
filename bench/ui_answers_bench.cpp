// Reading UI agents' answers: a designer's block of 12 sections of 5
// components read over a base design and bounded, and an implementer's block of
// 120 GUI changes read and tested, each beside nlohmann::json::parse of the
// same content written as JSON, in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ui/ui.hpp"

namespace bench_ui_answers {

namespace ui = zelvador::ui;

// Builds two agent answers as tagged text, each with a JSON counterpart, and times the ui parsers
// on the text beside nlohmann::json::parse on the JSON. Every benchmark makes its input before its
// loop, so generating it isn't timed. The text and JSON builders use the same loop bounds and
// names, so a change to the size of one has to be made in the other for the times to stay
// comparable.
std::string designer_answer() {
  std::string out = "<ui_spec>\nscreen: Inventory\npurpose: Browse and equip items\nstyle: clean dark panels\n"
                    "layout: grid\nspacing: 8/16/24\nradius: 10\ntouch_target: >= 48 px\n"
                    "palette: primary=#4C8DFF, background=#0F1320, surface=#1A2030, text=#F2F4FA\n"
                    "typography: title=28, heading=20, body=16, caption=14\n"
                    "states: default, hover, pressed, disabled, selected\nnavigation: HUD → Inventory → Details\n";
  // Section s claims 10 + s percent, from 10 for Section0 to 21 for Section11, and holds five
  // components, 60 in all.
  for (int s = 0; s < 12; ++s) {
    out += fmt::format("section Section{} [top {}%] role: holds the items of group {}\n", s, 10 + s, s);
    for (int c = 0; c < 5; ++c)
      out += fmt::format("- Item{}_{} (TextButton) text=\"Label {}\" style=colors.primary min=48px\n", s, c, c);
  }
  return out + "</ui_spec>";
}

// Carries the screen, the purpose and the sections. What the text packs into "[top 10%]" is
// already split here into an anchor and a number.
std::string designer_json() {
  nlohmann::json j = {{"screen", "Inventory"}, {"purpose", "Browse and equip items"}, {"sections", nlohmann::json::array()}};
  for (int s = 0; s < 12; ++s) {
    nlohmann::json sec = {{"name", fmt::format("Section{}", s)}, {"anchor", "top"}, {"size", 10 + s},
                          {"role", fmt::format("holds the items of group {}", s)}, {"components", nlohmann::json::array()}};
    for (int c = 0; c < 5; ++c)
      sec["components"].push_back({{"name", fmt::format("Item{}_{}", s, c)}, {"class", "TextButton"},
                                   {"text", fmt::format("Label {}", c)}, {"style", "colors.primary"}, {"min", 48}});
    // Moving is fine because sec is built anew on each pass.
    j["sections"].push_back(std::move(sec));
  }
  return j.dump();
}

std::string implementer_answer() {
  std::string out = "<ui_changes>\n<create path=\"StarterGui.InventoryGui\" class=\"ScreenGui\" reason=\"root\">"
                    " ResetOnSpawn=false; IgnoreGuiInset=true </create>\n";
  // Starts at 1 because the ScreenGui above is the first of the 120 changes; the other 119 are
  // buttons under it. The doubled braces print as {0,120,0,48}.
  for (int i = 1; i < 120; ++i)
    out += fmt::format("<create path=\"StarterGui.InventoryGui.Item{}\" class=\"TextButton\"> Size={{0,120,0,48}}; "
                       "Text=Item {}; TextSize=16; BackgroundColor3=#1A2030 </create>\n",
                       i, i);
  return out + "</ui_changes>";
}

// Property values stay strings, even "16" and "false", as the tagged text also gives them as plain
// characters.
std::string implementer_json() {
  nlohmann::json j = nlohmann::json::array();
  j.push_back({{"path", "StarterGui.InventoryGui"}, {"class", "ScreenGui"},
               {"properties", {{"ResetOnSpawn", "false"}, {"IgnoreGuiInset", "true"}}}});
  for (int i = 1; i < 120; ++i)
    j.push_back({{"path", fmt::format("StarterGui.InventoryGui.Item{}", i)}, {"class", "TextButton"},
                 {"properties", {{"Size", "{0,120,0,48}"}, {"Text", fmt::format("Item {}", i)}, {"TextSize", "16"},
                                 {"BackgroundColor3", "#1A2030"}}}});
  return j.dump();
}

// Supplies the id, project and platform, which the designer's answer doesn't state.
ui::UISpec base() {
  ui::UISpec s;
  s.id = "spec-1";
  s.project_id = "p1";
  s.screen_type = zelvador::ScreenType::Inventory;
  s.target_platform = zelvador::TargetPlatform::Mobile;
  return s;
}

void BM_ParseDesignerAnswer(benchmark::State& state) {
  const std::string text = designer_answer();
  // base() runs inside the loop, so building the starting spec counts towards each round.
  for (auto _ : state) benchmark::DoNotOptimize(ui::spec::parse_ui_spec(text, base()));
}
BENCHMARK(BM_ParseDesignerAnswer);

void BM_ParseDesignerAnswerNlohmann(benchmark::State& state) {
  const std::string text = designer_json();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_ParseDesignerAnswerNlohmann);

void BM_ReadAndTestUiChanges(benchmark::State& state) {
  const std::string text = implementer_answer();
  // The path of the ScreenGui that the answer creates, which is also the parent of every button in
  // it.
  const std::vector<std::string> roots = {"StarterGui.InventoryGui"};
  for (auto _ : state) {
    // Parsed again each round because the call below moves the changes out. The move touches only
    // that member, so the warnings passed beside it are intact.
    auto parsed = ui::changes::parse_ui_changes(text);
    benchmark::DoNotOptimize(ui::changes::validate_ui_changes(std::move(parsed.changes), roots, nullptr,
                                                              std::string("task-1"), parsed.warnings));
  }
}
BENCHMARK(BM_ReadAndTestUiChanges);

// Covers parsing into a tree only; nothing on this side matches the validation step of the
// benchmark above.
void BM_ReadAndTestUiChangesNlohmann(benchmark::State& state) {
  const std::string text = implementer_json();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_ReadAndTestUiChangesNlohmann);

}  // namespace bench_ui_answers

BENCHMARK_MAIN();
