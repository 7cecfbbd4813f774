// The built-in model catalogue and the name rules that guess the rest.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "intelligence/records.hpp"

namespace zelvador::intelligence::tables {

using sv = std::string_view;

// Holds the constant data behind model lookups: exact entries, name rules, note templates and the
// lists that decide on vision. models.cpp copies the built-in rows into catalogue records, and
// walks the family rules only when neither a catalogue entry nor a dated alias fits. A family rule
// states no context window and no vision flag, so a guessed record has no window and takes its
// flag from the two lists at the end. The string views point at literals and stay valid for the
// whole run.
struct BuiltinModel {
  sv provider_id;
  sv model_id;
  sv display_name;
  CapabilityTier capability;
  CostTier cost;
  SpeedTier speed;
  std::uint32_t relative_cost_index;
  // Empty when no window is stated, as in the demo row; it is not the same as a window of zero.
  std::optional<std::uint32_t> context_window_tokens;
  bool vision;
  sv note;
};

// Row order is the order known_models returns. Rows are filled by position, so a new field must go
// into each row at the same place as in the struct. The array size has to follow the rows: too
// small does not compile, too large adds blank entries that known_models would return as models.
inline constexpr std::array<BuiltinModel, 5> builtin_models = {{
    {"anthropic", "claude-haiku-4-5", "Claude Haiku 4.5", CapabilityTier::Standard, CostTier::VeryLow,
     SpeedTier::Fast, 1, 200000, true, "Fast and cheap; good for small edits, fixes and explanations."},
    {"anthropic", "claude-sonnet-5", "Claude Sonnet 5", CapabilityTier::Advanced, CostTier::Medium,
     SpeedTier::Medium, 3, 200000, true, "Strong coding model with a balanced cost."},
    {"anthropic", "claude-opus-5", "Claude Opus 5", CapabilityTier::Frontier, CostTier::High, SpeedTier::Medium,
     5, 200000, true, "Best default for complex, multi-file and agentic work."},
    {"anthropic", "claude-fable-5-1", "Claude Fable 5.1", CapabilityTier::Frontier, CostTier::VeryHigh,
     SpeedTier::Slow, 8, 200000, true, "Most capable and most expensive; reserve for critical tasks."},
    {"demo", "demo-echo", "Offline demo", CapabilityTier::Unknown, CostTier::VeryLow, SpeedTier::Fast, 0,
     std::nullopt, false, "Offline demo provider: no real model behind it."},
}};

// OpenAiFullSize accepts the needle as a prefix or an id that starts with 'o' and a digit, so "o3"
// passes although it does not begin with "gpt-". The other two tests use the needle alone.
enum class NameTest : std::uint8_t { Contains, StartsWith, OpenAiFullSize };

// Since the search stops at the first hit, narrow rules must stand before wide ones of the same
// provider. An id with "flash-lite" also contains "flash", and would get the Standard tier instead
// of Basic if the two rows changed places. The prefix rules come last for the same reason: "grok"
// would otherwise take the mini and fast names too.
struct FamilyRule {
  sv provider_id;
  NameTest test;
  // Must be lower case, because it is compared with the lower-cased model id.
  sv needle;
  CapabilityTier capability;
  CostTier cost;
  SpeedTier speed;
  std::uint32_t relative_cost_index;
  // Becomes the first sentence of inferred_note, so it needs its own full stop.
  sv note;
};

// The first matching rule of the model's provider wins.
inline constexpr std::array<FamilyRule, 18> family_rules = {{
    {"anthropic", NameTest::Contains, "haiku", CapabilityTier::Standard, CostTier::VeryLow, SpeedTier::Fast, 1,
     "Haiku family: fast and cheap."},
    {"anthropic", NameTest::Contains, "sonnet", CapabilityTier::Advanced, CostTier::Medium, SpeedTier::Medium, 3,
     "Sonnet family: balanced."},
    {"anthropic", NameTest::Contains, "opus", CapabilityTier::Frontier, CostTier::High, SpeedTier::Medium, 5,
     "Opus family: strongest tier."},
    {"anthropic", NameTest::Contains, "fable", CapabilityTier::Frontier, CostTier::VeryHigh, SpeedTier::Slow, 8,
     "Fable family: highest capability and cost."},
    {"xai", NameTest::Contains, "mini", CapabilityTier::Standard, CostTier::Low, SpeedTier::Fast, 2,
     "Grok Mini family: cheap and fast."},
    {"xai", NameTest::Contains, "fast", CapabilityTier::Advanced, CostTier::Medium, SpeedTier::Fast, 3,
     "Grok Fast family: tuned for latency."},
    {"xai", NameTest::StartsWith, "grok", CapabilityTier::Advanced, CostTier::Medium, SpeedTier::Medium, 5,
     "Grok model: approximate tier from its name."},
    {"openai", NameTest::Contains, "nano", CapabilityTier::Basic, CostTier::VeryLow, SpeedTier::Fast, 1,
     "Nano-sized model: cheapest tier."},
    {"openai", NameTest::Contains, "mini", CapabilityTier::Standard, CostTier::Low, SpeedTier::Fast, 2,
     "Mini-sized model: cheap and fast."},
    {"openai", NameTest::Contains, "pro", CapabilityTier::Frontier, CostTier::VeryHigh, SpeedTier::Slow, 15,
     "Pro-sized model: highest cost tier."},
    {"openai", NameTest::OpenAiFullSize, "gpt-", CapabilityTier::Advanced, CostTier::Medium, SpeedTier::Medium, 5,
     "Full-size model: approximate tier from its name."},
    {"gemini", NameTest::Contains, "flash-lite", CapabilityTier::Basic, CostTier::VeryLow, SpeedTier::Fast, 1,
     "Flash-Lite family: cheapest and fastest tier."},
    {"gemini", NameTest::Contains, "flash", CapabilityTier::Standard, CostTier::Low, SpeedTier::Fast, 2,
     "Flash family: fast and cheap."},
    {"gemini", NameTest::Contains, "pro", CapabilityTier::Frontier, CostTier::High, SpeedTier::Medium, 6,
     "Pro family: strongest Gemini tier."},
    {"gemini", NameTest::StartsWith, "gemini", CapabilityTier::Advanced, CostTier::Medium, SpeedTier::Medium, 4,
     "Gemini model: approximate tier from its name."},
    {"claude-code", NameTest::Contains, "haiku", CapabilityTier::Standard, CostTier::Low, SpeedTier::Fast, 1,
     "Claude Haiku through your Claude account: fastest tier."},
    {"claude-code", NameTest::Contains, "opus", CapabilityTier::Frontier, CostTier::High, SpeedTier::Medium, 6,
     "Claude Opus through your Claude account: strongest tier."},
    {"claude-code", NameTest::Contains, "sonnet", CapabilityTier::Advanced, CostTier::Medium, SpeedTier::Medium, 3,
     "Claude Sonnet through your Claude account: balanced tier."},
}};

// The placeholder takes the display name of the built-in entry. This template and the next are
// formatted through fmt::runtime, so a wrong placeholder is not caught at compile time but throws
// when the note is built.
inline constexpr sv dated_alias_note = "Treated like {} (dated alias).";
inline constexpr sv inferred_note = "{} Inferred from the model name; treat as approximate.";
// Copied as it stands, without formatting, so braces here would show up in the text.
inline constexpr sv unknown_model_note = "Quorvane has no metadata for this model. No recommendation is made about it.";
// A guessed model of these providers counts as seeing images whatever its name.
inline constexpr std::array<sv, 2> vision_providers = {"anthropic", "gemini"};
// Looked for anywhere in the lower-cased id, so "gpt-4o-mini" qualifies through "gpt-4o". They are
// consulted only after a family rule has matched.
inline constexpr std::array<sv, 3> vision_name_parts = {"gpt-4o", "gpt-5", "vision"};

}  // namespace zelvador::intelligence::tables
