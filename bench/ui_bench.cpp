// The UI design session file: reading and writing a session whose
// screen design has 40 sections and whose history holds 100 events, and one
// round of a user's design edit (read the session, bound the design, lay it out,
// check it, write the session) on a session of 12 sections of 5 components,
// each beside nlohmann::json's parse and dump(2) of the same text in the same
// run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ui/ui.hpp"
#include "file_round_trip.hpp"

namespace bench_ui {

namespace ui = zelvador::ui;

// The values are fixed or derived from the loop counters, so equal arguments give an equal design
// on every run and timings stay comparable. The defaults make 40 x 4 = 160 components; the edit
// round asks for 12 x 5 = 60.
ui::UISpec make_spec(int sections = 40, int components = 4) {
  ui::UISpec s;
  s.id = "6f1c9a2e-0000-4000-8000-000000000001";
  s.project_id = "p1";
  s.screen_name = "Inventory";
  s.screen_type = zelvador::ScreenType::Inventory;
  s.purpose = "Browse, compare and equip the items the player carries";
  s.target_platform = zelvador::TargetPlatform::Mobile;
  s.visual_style = "clean dark panels with bright accents";
  s.layout_type = ui::LayoutType::Grid;
  const ui::Anchor anchors[] = {ui::Anchor::Top, ui::Anchor::Bottom, ui::Anchor::Left, ui::Anchor::Right,
                                ui::Anchor::Center, ui::Anchor::Fill};
  for (int i = 0; i < sections; ++i) {
    // Anchors repeat every six sections, so section 7 gets anchors[1], Bottom. The cast to eight
    // bits holds 10 + i only up to i = 245; 40 sections end at 49.
    ui::SpecSection sec{fmt::format("Section{}", i), anchors[i % 6], static_cast<std::uint8_t>(10 + i), "items", {}};
    // Odd components are buttons with a 48 and even ones are labels with no value there, so the
    // text covers both the set and the empty case. Five components give three labels and two
    // buttons.
    for (int k = 0; k < components; ++k)
      sec.components.push_back({fmt::format("Item{}_{}", i, k), k % 2 ? "TextButton" : "TextLabel",
                                fmt::format("Label {}", k), "typography.body", 16u,
                                k % 2 ? std::optional<std::uint32_t>(48) : std::nullopt});
    s.sections.push_back(std::move(sec));
  }
  s.navigation = {"close returns to the HUD", "tabs switch categories"};
  s.spacing_scale = {4, 8, 12, 16, 24, 32};
  s.corner_radius = 8;
  s.color_palette = {{"background", "#101820"}, {"primary", "#3FA7D6"}, {"surface", "#1B2A38"}, {"text", "#F5F5F5"}};
  s.typography = {{"body", 16}, {"caption", 12}, {"heading", 24}, {"title", 32}};
  s.icon_style = "outlined";
  s.interaction_states = {"hover", "pressed", "disabled"};
  s.animations = {"fast subtle tweens", 150, "lift", "press in", "fade + slide up", "fade"};
  s.responsive_rules = {"stack columns on narrow screens"};
  s.touch_target_size = 48;
  s.safe_area_rules = {"keep clear of the top inset"};
  s.accessibility_notes = "high contrast text, no colour-only cues";
  s.performance_constraints = {"one ScrollingFrame", "no per-frame tweens"};
  s.reference_sources = {"house style"};
  s.primary_actions = {"equip", "sell"};
  s.created_at = "2026-12-17T10:00:00Z";
  return s;
}

// Wraps the design in a session whose history is 100 events whatever the size of the design, so a
// smaller design still carries the full history through each read and write.
ui::UiDesignSession make_session(int sections = 40, int components = 4) {
  ui::UiDesignSession s;
  s.id = "6f1c9a2e-0000-4000-8000-000000000002";
  s.project_id = "p1";
  s.request = "Make an inventory screen with a grid of items and an equip button";
  s.stage = ui::UiDesignStage::Critiqued;
  s.task_class = 2;
  s.scope = {{"StarterGui.InventoryGui"}, {"StarterGui.HUD"}};
  s.spec = make_spec(sections, components);
  s.max_refinement_rounds = 2;
  // The remainder keeps the minute below 60: event 75 is stamped 10:15, so stamps repeat and are
  // not in rising order over the whole list.
  for (int i = 0; i < 100; ++i)
    s.history.push_back({fmt::format("2026-12-17T10:{:02}:00.000Z", i % 60), "refinement",
                         fmt::format("user round 0: tightened the spacing of the item grid ({})", i)});
  s.created_at = "2026-12-17T10:00:00Z";
  s.updated_at = "2026-12-17T11:40:00Z";
  return s;
}

// Built on the first call and kept until the program ends, so callers may hold the reference, and
// building it is no part of the later writes.
const ui::UiDesignSession& session() {
  static const ui::UiDesignSession s = make_session();
  return s;
}

const std::string& file_text() {
  static const std::string t = ui::write_session(session());
  return t;
}

// The constant exists for its initializer: the call runs before main, so the round trip is
// registered by the time the benchmarks start.
[[maybe_unused]] const bool registered_round_trip = zelvador::bench::register_file_round_trip(
    "Session", file_text, [](const std::string& t) { return ui::read_session(t); },
    [] { return ui::write_session(session()); });

// The session a design edit works on, laid out and checked once already, so
// the file holds a preview and a critique as it does after an edit.
const std::string& round_text() {
  // The lambda lets the session be changed step by step and then kept as constant text. The order
  // matters: the layout works from the bounded design, and the checks take both that design and
  // its preview.
  static const std::string t = [] {
    auto s = make_session(12, 5);
    s.spec = ui::spec::normalize_spec(*s.spec);
    s.preview = ui::spec::layout_preview(*s.spec);
    s.critique = ui::critic::deterministic_checks(*s.spec, *s.preview, true, true);
    return ui::write_session(s);
  }();
  return t;
}

// Each pass starts again from the same text, so no edit builds on the one before and the history
// does not grow from pass to pass.
void BM_SetUiSpecRound(benchmark::State& state) {
  const ui::UISpec edit = make_spec(12, 5);
  for (auto _ : state) {
    auto s = ui::read_session(round_text());
    if (!s) state.SkipWithError(s.error().message.c_str());
    // A fresh copy for each pass, because the steps below move from it while the edit must stay
    // whole for the next pass.
    ui::UISpec spec = edit;
    // The edit takes over the id of the design in the file, so it stands for a change to that
    // design and not for a new one.
    spec.id = s->spec->id;
    spec = ui::spec::normalize_spec(std::move(spec));
    ui::set_session_spec(*s, std::move(spec), "edited by the user");
    // The design now lives in the session, as the local one was moved away. The preview and
    // critique that came with the file belong to the earlier design, so both are made anew, the
    // preview first.
    s->preview = ui::spec::layout_preview(*s->spec);
    s->critique = ui::critic::deterministic_checks(*s->spec, *s->preview, true, true);
    std::string out = ui::write_session(*s);
    benchmark::DoNotOptimize(out);
  }
  // Counts the bytes of the text read, not of the text written. The nlohmann benchmark counts the
  // same text, so the two throughput figures compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * round_text().size()));
}
BENCHMARK(BM_SetUiSpecRound)->Unit(benchmark::kMicrosecond);

// Parses to a generic tree and prints it with an indent of two, with no typed session, layout or
// checks, so it is a yardstick for the JSON work alone.
void BM_SetUiSpecRoundNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(round_text());
    std::string out = tree.dump(2);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * round_text().size()));
}
BENCHMARK(BM_SetUiSpecRoundNlohmann)->Unit(benchmark::kMicrosecond);

}  // namespace bench_ui

BENCHMARK_MAIN();
