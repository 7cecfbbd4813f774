/*
 * Brings settings into range by quietly correcting values instead of rejecting them.
 * AppSettings::normalize works on a copy and hands the voice and Blender sections to their own
 * functions, which can also be called alone. Numbers move to the nearest bound, and unknown
 * choices fall back to a fixed text.
 */
#include "settings/records.hpp"

#include <algorithm>

#include "text.hpp"

namespace zelvador {

namespace {

// With bounds 1 and 30, 0 gives 1 and 50 gives 30; low must not exceed high.
template <class T>
T clamp(T value, T low, T high) {
  return std::min(std::max(value, low), high);
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> accepted) {
  return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

}  // namespace

VoiceSettings normalize_voice_settings(VoiceSettings voice) {
  voice.provider = "auto";
  std::string_view model = trim_white_space(voice.openai_model);
  voice.openai_model = first_chars(model.empty() ? std::string_view("gpt-4o-mini-transcribe") : model, 80);
  if (!one_of(voice.local_model, {"fast", "accurate"})) voice.local_model = "auto";
  // The match is exact, so "F9" in upper case also falls back to "ctrl+space".
  if (!one_of(voice.hotkey, {"ctrl+space", "ctrl+shift+space", "f9"})) voice.hotkey = "ctrl+space";
  // Blank words are dropped before the first 200 are kept.
  std::vector<std::string> words;
  // The loop ends once 200 words are kept, so later ones are dropped. Each is trimmed before it is
  // cut to 60; duplicates stay.
  for (std::size_t i = 0; i < voice.personal_words.size() && words.size() < 200; ++i) {
    std::string word(first_chars(trim_white_space(voice.personal_words[i]), 60));
    if (!word.empty()) words.push_back(std::move(word));
  }
  voice.personal_words = std::move(words);
  return voice;
}

BlenderSettings normalize_blender_settings(BlenderSettings blender) {
  // A path with other characters is kept as it is, outer spaces included.
  if (blender.existing_path && trim_white_space(*blender.existing_path).empty()) blender.existing_path.reset();
  blender.keep_warm_minutes = clamp<std::uint32_t>(blender.keep_warm_minutes, 1, 30);
  return blender;
}

AppSettings AppSettings::normalize() const {
  AppSettings s = *this;
  s.context_budget_kb = clamp<std::uint32_t>(s.context_budget_kb, 8, 2000);
  s.max_context_files = clamp<std::uint32_t>(s.max_context_files, 1, 100);
  s.default_model = std::string(trim_white_space(s.default_model));
  s.fallback_model = std::string(trim_white_space(s.fallback_model));
  if (s.fallback_provider_id && trim_white_space(*s.fallback_provider_id).empty()) s.fallback_provider_id.reset();
  s.team.agent_limit = clamp<std::uint64_t>(s.team.agent_limit, 1, 6);
  // An unset limit stays unset, while a stored 0 becomes 1.
  if (s.team.max_concurrent) s.team.max_concurrent = clamp<std::uint64_t>(*s.team.max_concurrent, 1, 6);
  s.ui.automatic_refinement_rounds = std::min<std::uint8_t>(s.ui.automatic_refinement_rounds, 2);
  s.voice = normalize_voice_settings(std::move(s.voice));
  if (s.performance.reserve_ram_mb)
    s.performance.reserve_ram_mb = clamp<std::uint64_t>(*s.performance.reserve_ram_mb, 512, 65536);
  s.blender = normalize_blender_settings(std::move(s.blender));
  return s;
}

}  // namespace zelvador
