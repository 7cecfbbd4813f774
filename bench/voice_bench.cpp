// The text steps of a dictation over 10,000 transcripts of 60 words, beside
// `sed -E` applying the 30 glossary phrases (whole word, any case) to the
// same lines: the target is within three times sed's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "voice/voice.hpp"

namespace {

namespace voice = zelvador::voice;

// The generator has a fixed seed and the words are picked by remainder, not by a library
// distribution, so the lines are the same with any standard library. The list holds
// "combatservise", one letter off the project's CombatService, to give the near-name step
// something to find.
const std::vector<std::string>& transcripts() {
  static const std::vector<std::string> lines = [] {
    const std::vector<std::string> words = {"um",     "add",  "a",        "remote", "event",  "to",    "the",
                                            "starter", "gui", "and",      "make",   "it",     "red,",  "sorry,",
                                            "blue",   "tween", "service", "npc",    "hud",    "door",  "the",
                                            "combatservise", "with", "module", "script", "data", "store", "euh"};
    std::mt19937 rng(68);
    std::vector<std::string> out;
    for (int i = 0; i < 10'000; ++i) {
      std::string line;
      // The space goes before each word but the first, so a line has 59 spaces and none at its
      // end.
      for (int w = 0; w < 60; ++w) line += (w ? " " : "") + words[rng() % words.size()];
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

// One pass takes all 10,000 lines through the five steps, each working on the text the last one
// left. The candidates depend on the project's names alone, so they are made once, outside the
// loop.
void BM_DictationTextSteps(benchmark::State& state) {
  const std::vector<voice::GlossaryEntry> project = {{"CombatService", "combat service"}};
  const auto candidates = voice::near_name_candidates(project, {});
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& line : transcripts()) {
      std::string text = voice::normalize_spaces(line);
      text = voice::clean_transcript(text);
      text = voice::apply_glossary(text);
      text = voice::fix_near_names(text, candidates);
      text = voice::apply_project_glossary(text, project);
      bytes += text.size();
    }
    // The byte total depends on every line's result, which keeps the compiler from dropping the
    // work.
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_DictationTextSteps)->Unit(benchmark::kMillisecond);

void BM_SedGlossaryPhrases(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "quorvane-voice-bench";
  std::filesystem::create_directories(dir);
  {
    std::ofstream lines(dir / "lines.txt");
    for (const auto& line : transcripts()) lines << line << '\n';
    std::ofstream script(dir / "glossary.sed");
    // An entry with the spoken form "combat service" and the term "CombatService" becomes
    // s/\bcombat service\b/CombatService/gI. The enclosing block closes both files, so their
    // contents are written out before sed reads them.
    for (const auto& e : voice::builtin_glossary()) script << "s/\\b" << e.spoken << "\\b/" << e.term << "/gI\n";
  }
  const std::string command =
      "sed -E -f " + (dir / "glossary.sed").string() + " " + (dir / "lines.txt").string() + " > /dev/null";
  for (auto _ : state) {
    // The work is done in a child process, which this process's CPU time would miss, so wall time
    // is taken by hand. It includes starting the shell and sed.
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sed failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SedGlossaryPhrases)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
