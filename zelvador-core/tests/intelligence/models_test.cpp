/*
 * Checks the built-in model table and the lookup that describes a model whether or not the table
 * holds it. The table is read first and handed to the lookup with a provider and a model id, and
 * the source in the result says whether it came from the table, from a guess on the name, or from
 * neither. Exact values and wording are pinned, so a change to the table or to a note has to be
 * matched here.
 */
#include <gtest/gtest.h>

#include "intelligence/intelligence.hpp"

namespace zelvador::intelligence {
namespace {

using CT = CapabilityTier;
using Src = CapabilitySource;

TEST(KnownModels, FiveBuiltinEntriesInTableOrder) {
  const auto m = models::known_models();
  // Stops the test on a wrong size, because the lines below index up to m[4].
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].model_id, "claude-haiku-4-5");
  EXPECT_EQ(m[3].display_name, "Claude Fable 5.1");
  EXPECT_EQ(m[4].provider_id, "demo");
  EXPECT_EQ(m[4].relative_cost_index, 0u);
  EXPECT_EQ(m[4].context_window_tokens, std::nullopt);
  for (const auto& e : m) EXPECT_EQ(e.source, Src::Builtin);
}

TEST(CapabilitiesFor, NameGuessing) {
  struct Case {
    const char* provider;
    const char* id;
    CT capability;
    Src source;
    // Empty when nothing is known about the cost, which differs from the real value 0 of the demo
    // entry.
    std::optional<std::uint32_t> index;
    bool vision;
    const char* note;
  };
  // The provider takes part in the match: "CLAUDE-SONNET-9" is Advanced under "anthropic",
  // whatever its case, but Unknown under "openrouter". Surrounding spaces are ignored, so "
  // claude-opus-5 " still finds its Builtin entry. The narrower name wins over the family:
  // "grok-4-fast" gets index 3 where "grok-4" gets 5. An id ending in a date borrows from its
  // table entry, while "claude-haiku-4-5-latest" falls back to the family guess.
  const Case cases[] = {
      {"anthropic", "claude-opus-5", CT::Frontier, Src::Builtin, 5, true,
       "Best default for complex, multi-file and agentic work."},
      {"anthropic", "  claude-opus-5 ", CT::Frontier, Src::Builtin, 5, true,
       "Best default for complex, multi-file and agentic work."},
      {"anthropic", "claude-haiku-4-5-20251001", CT::Standard, Src::Heuristic, 1, true,
       "Treated like Claude Haiku 4.5 (dated alias)."},
      {"anthropic", "claude-haiku-4-5-latest", CT::Standard, Src::Heuristic, 1, true,
       "Haiku family: fast and cheap. Inferred from the model name; treat as approximate."},
      {"anthropic", "CLAUDE-SONNET-9", CT::Advanced, Src::Heuristic, 3, true,
       "Sonnet family: balanced. Inferred from the model name; treat as approximate."},
      {"openrouter", "CLAUDE-SONNET-9", CT::Unknown, Src::Unknown, std::nullopt, false,
       "Quorvane has no metadata for this model. No recommendation is made about it."},
      {"openai", "gpt-5-mini", CT::Standard, Src::Heuristic, 2, true,
       "Mini-sized model: cheap and fast. Inferred from the model name; treat as approximate."},
      {"openai", "o3", CT::Advanced, Src::Heuristic, 5, false,
       "Full-size model: approximate tier from its name. Inferred from the model name; treat as approximate."},
      {"openai", "o3-pro", CT::Frontier, Src::Heuristic, 15, false,
       "Pro-sized model: highest cost tier. Inferred from the model name; treat as approximate."},
      {"openai", "gpt-4o", CT::Advanced, Src::Heuristic, 5, true,
       "Full-size model: approximate tier from its name. Inferred from the model name; treat as approximate."},
      {"openai", "gpt-4.1-nano", CT::Basic, Src::Heuristic, 1, false,
       "Nano-sized model: cheapest tier. Inferred from the model name; treat as approximate."},
      {"gemini", "gemini-2.5-flash-lite", CT::Basic, Src::Heuristic, 1, true,
       "Flash-Lite family: cheapest and fastest tier. Inferred from the model name; treat as approximate."},
      {"gemini", "gemini-2.5-pro", CT::Frontier, Src::Heuristic, 6, true,
       "Pro family: strongest Gemini tier. Inferred from the model name; treat as approximate."},
      {"xai", "grok-4-fast", CT::Advanced, Src::Heuristic, 3, false,
       "Grok Fast family: tuned for latency. Inferred from the model name; treat as approximate."},
      {"xai", "grok-3-mini", CT::Standard, Src::Heuristic, 2, false,
       "Grok Mini family: cheap and fast. Inferred from the model name; treat as approximate."},
      {"xai", "grok-4", CT::Advanced, Src::Heuristic, 5, false,
       "Grok model: approximate tier from its name. Inferred from the model name; treat as approximate."},
      {"claude-code", "opus", CT::Frontier, Src::Heuristic, 6, false,
       "Claude Opus through your Claude account: strongest tier. Inferred from the model name; treat as "
       "approximate."},
      {"demo", "demo-echo", CT::Unknown, Src::Builtin, 0, false, "Offline demo provider: no real model behind it."},
      {"demo", "demo-other", CT::Unknown, Src::Unknown, std::nullopt, false,
       "Quorvane has no metadata for this model. No recommendation is made about it."},
      {"codex", "gpt-5", CT::Unknown, Src::Unknown, std::nullopt, false,
       "Quorvane has no metadata for this model. No recommendation is made about it."},
      {"anthropic", "", CT::Unknown, Src::Unknown, std::nullopt, false,
       "Quorvane has no metadata for this model. No recommendation is made about it."},
  };
  const auto catalogue = models::known_models();
  for (const auto& c : cases) {
    const auto e = models::capabilities_for(catalogue, c.provider, c.id);
    EXPECT_EQ(e.capability, c.capability) << c.provider << " " << c.id;
    EXPECT_EQ(e.source, c.source) << c.id;
    EXPECT_EQ(e.relative_cost_index, c.index) << c.id;
    EXPECT_EQ(e.vision, c.vision) << c.id;
    EXPECT_EQ(e.note, c.note) << c.id;
    EXPECT_EQ(e.provider_id, c.provider);
    // A guess from the name must not invent a context window or a display name, so the id itself
    // is shown. The dated alias is Heuristic too but takes data from a table entry, and its note
    // is what tells it apart here.
    if (c.source != Src::Builtin && !std::string_view(c.note).starts_with("Treated like")) {
      EXPECT_EQ(e.context_window_tokens, std::nullopt) << c.id;
      EXPECT_EQ(e.display_name, e.model_id);
    }
  }
  // The alias keeps the id that was asked for, while the 200000-token window comes from the
  // undated entry.
  const auto alias = models::capabilities_for(catalogue, "anthropic", "claude-haiku-4-5-20251001");
  EXPECT_EQ(alias.model_id, "claude-haiku-4-5-20251001");
  EXPECT_EQ(alias.context_window_tokens, 200000u);
}

}  // namespace
}  // namespace zelvador::intelligence
