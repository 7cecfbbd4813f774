// The Smart Model advisor: keeps the current model or proposes a cheaper,
// faster or stronger one from the catalogue, within the user's cost limit.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "intelligence/advisor_texts.hpp"
#include "intelligence/intelligence.hpp"

namespace zelvador::intelligence::advisor {
namespace {

// No 32-bit index is larger than this, so models without a known cost sort behind the priced ones.
constexpr std::uint64_t unknown_cost = std::numeric_limits<std::uint32_t>::max();

std::uint64_t cost_rank(const std::optional<std::uint32_t>& index) { return index ? *index : unknown_cost; }

std::string_view label(CapabilityTier t) { return tables::capability_labels[static_cast<std::size_t>(t)]; }

// No value means no limit. The multiplier table has no element for `Unlimited`, so the early
// return also keeps the index within its bounds.
std::optional<double> cost_limit(MaxCostIncrease m) {
  if (m == MaxCostIncrease::Unlimited) return std::nullopt;
  return tables::cost_limit_multipliers[static_cast<std::size_t>(m)];
}

// Cheapest first, with ties settled by model id, so the result does not hang on the catalogue's
// own order. The pointers refer into `catalogue` and are valid only as long as its entries are.
std::vector<const ModelCapability*> provider_entries(std::span<const ModelCapability> catalogue,
                                                     std::string_view provider) {
  std::vector<const ModelCapability*> out;
  for (const auto& e : catalogue) {
    if (e.provider_id == provider) out.push_back(&e);
  }
  std::stable_sort(out.begin(), out.end(), [](const ModelCapability* a, const ModelCapability* b) {
    const auto ca = cost_rank(a->relative_cost_index);
    const auto cb = cost_rank(b->relative_cost_index);
    return ca != cb ? ca < cb : a->model_id < b->model_id;
  });
  return out;
}

// The entries considered, in candidate order. `appended` (the current
// model's own lookup) is added when its provider's entries lack it.
std::vector<ModelCapability> candidate_entries(std::span<const ModelCapability> catalogue, const ModelRef& current,
                                               const ModelCapability* appended, bool other_providers,
                                               std::span<const std::string> connected) {
  std::vector<ModelCapability> out;
  for (const auto* e : provider_entries(catalogue, current.provider_id)) out.push_back(*e);
  if (appended && std::none_of(out.begin(), out.end(),
                               [&](const ModelCapability& e) { return e.model_id == appended->model_id; })) {
    out.push_back(*appended);
  }
  if (!other_providers) return out;
  // Starting with the current provider keeps its entries from being added a second time when
  // `connected` names it too; an id repeated in `connected` is skipped the same way.
  std::vector<std::string_view> seen{current.provider_id};
  for (const auto& id : connected) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    for (const auto* e : provider_entries(catalogue, id)) out.push_back(*e);
  }
  return out;
}

ModelCandidate candidate_of(const ModelCapability& e, const ModelRef& current, const ModelCapability& current_entry,
                            CapabilityTier required, std::optional<double> limit) {
  ModelCandidate c;
  c.model = ModelRef::make(e.provider_id, e.model_id);
  c.display_name = e.display_name;
  c.capability = e.capability;
  c.cost = e.cost;
  c.speed = e.speed;
  c.relative_cost_index = e.relative_cost_index;
  // The model id is compared with the looked-up entry's, not with the one in `current`, so the
  // mark follows the entry that the lookup returned.
  c.is_current = e.provider_id == current.provider_id && e.model_id == current_entry.model_id;
  auto verdict = eligibility(e, current_entry, required, limit, c.is_current);
  c.eligible = verdict.eligible;
  c.note = std::move(verdict.note);
  c.provider_changes = e.provider_id != current.provider_id;
  return c;
}

// Whether `a` goes before `b` on the optimisation's two keys.
int compare_keys(OptimizationPreference o, const ModelCandidate& a, const ModelCandidate& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  const int cost = cmp(cost_rank(a.relative_cost_index), cost_rank(b.relative_cost_index));
  // The arguments are swapped on purpose: a negative result puts `a` first, and here the higher
  // speed has to win, whereas for cost the lower rank wins. Capability is swapped below for the
  // same reason.
  const int speed = cmp(static_cast<int>(b.speed), static_cast<int>(a.speed));
  switch (o) {
    case OptimizationPreference::Fastest:
      return speed != 0 ? speed : cost;
    case OptimizationPreference::BestQuality: {
      const int cap = cmp(static_cast<int>(b.capability), static_cast<int>(a.capability));
      return cap != 0 ? cap : cost;
    }
    // Both preferences give the same order, cost and then speed; they differ only in the label
    // that the advice shows.
    case OptimizationPreference::Balanced:
    case OptimizationPreference::LowestCost:
      return cost != 0 ? cost : speed;
  }
  return 0;
}

// Fills the fields that every outcome shares. `recommend_model` uses it for its early exits and
// also as the starting point of a full result, whose kind and reason it then overwrites.
ModelRecommendation early(RecommendationKind kind, std::string reason, const ModelRef& current,
                          CapabilityTier current_capability, CapabilityTier required) {
  ModelRecommendation r;
  r.kind = kind;
  r.current = current;
  r.current_capability = current_capability;
  r.required_capability = required;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

// Judges one candidate and gives the note that explains the verdict. The checks run from
// capability to cost and the first one that fails supplies the note, so their order decides what
// the user reads.
Verdict eligibility(const ModelCapability& c, const ModelCapability& current_entry, CapabilityTier required,
                    std::optional<double> limit, bool is_current) {
  auto with_label = [&](std::string_view text) { return fmt::format(fmt::runtime(text), label(required)); };
  // The current model is measured by capability alone; the cost limit concerns switching and is
  // not applied to it.
  if (is_current) {
    if (c.capability >= required) return {true, std::string(tables::note_current)};
    return {false, with_label(tables::note_current_below)};
  }
  // Tested before the tier comparison so that a model without metadata gets its own note instead
  // of being called too weak.
  if (c.capability == CapabilityTier::Unknown) return {false, std::string(tables::note_unknown)};
  if (c.capability < required) return {false, with_label(tables::note_below)};
  if (c.relative_cost_index) {
    // The limit is inclusive: with a current index of 40 and the 25% setting the bound is 40 *
    // 1.25 = 50, so 50 passes and 51 is refused. When the current model has no index there is
    // nothing to multiply, and the candidate passes.
    if (limit && current_entry.relative_cost_index &&
        static_cast<double>(*c.relative_cost_index) > static_cast<double>(*current_entry.relative_cost_index) * *limit) {
      return {false, fmt::format(fmt::runtime(tables::note_over_limit), *c.relative_cost_index,
                                 *current_entry.relative_cost_index)};
    }
    return {true, std::string(tables::note_eligible)};
  }
  // Without an index the coarse cost tier decides: a tier above the current model's is refused
  // even when the setting is `Unlimited`, and an equal or lower one passes.
  if (c.cost > current_entry.cost) return {false, std::string(tables::note_cost_unknown)};
  return {true, std::string(tables::note_eligible)};
}

// Looks up the current model, rates every candidate, sorts the eligible ones by the user's
// preference and turns the winner into a kind and a sentence. `candidates` is filled even when the
// advice is to stay, while `suggested` is set only when a change is proposed.
ModelRecommendation recommend_model(const SmartModelSettings& settings, std::span<const ModelCapability> catalogue,
                                    const TaskProfile& profile, const ModelRef& current,
                                    std::span<const std::string> connected) {
  const ModelCapability current_entry = models::capabilities_for(catalogue, current.provider_id, current.model_id);
  const CapabilityTier required = profile.required_capability;
  const CapabilityTier cur = current_entry.capability;
  if (settings.mode == SmartModelMode::Off) {
    return early(RecommendationKind::NoRecommendation, std::string(tables::advice_off), current, cur, required);
  }
  // With no tier for the current model nothing can be called stronger or weaker, so this returns
  // before any candidate is rated.
  if (cur == CapabilityTier::Unknown) {
    return early(RecommendationKind::NoRecommendation,
                 fmt::format(fmt::runtime(tables::advice_no_metadata), current.model_id), current, cur, required);
  }

  const auto limit = cost_limit(settings.max_cost_increase);
  // Models of other providers are considered only in `Recommend` mode and with the user's
  // permission; otherwise `connected` has no effect.
  const bool others = settings.mode == SmartModelMode::Recommend && settings.allow_cross_provider;
  ModelRecommendation r = early(RecommendationKind::KeepCurrent, {}, current, cur, required);
  // Passing the looked-up entry lets a current model that its provider's catalogue entries lack
  // still compete as a candidate.
  for (const auto& e : candidate_entries(catalogue, current, &current_entry, others, connected)) {
    r.candidates.push_back(candidate_of(e, current, current_entry, required, limit));
  }
  const int cur_n = static_cast<int>(cur);
  const int req_n = static_cast<int>(required);
  // Two tiers above the need always counts, one tier only when the model is also expensive. For a
  // standard task (2), a frontier model (4) is overkill at any cost, an advanced one (3) only at
  // `High` or `VeryHigh`.
  r.overkill = cur_n >= req_n + 2 ||
               (cur_n == req_n + 1 && (current_entry.cost == CostTier::High || current_entry.cost == CostTier::VeryHigh));
  r.underpowered = cur < required;

  // These pointers refer into `r.candidates`, so that vector must not grow or be reordered from
  // here on.
  std::vector<const ModelCandidate*> eligible;
  for (const auto& c : r.candidates) {
    if (c.eligible) eligible.push_back(&c);
  }
  // Ties on the preference's keys go to the current provider first and then to the current model,
  // so neither is left without a gain. What is still equal keeps its candidate order.
  std::stable_sort(eligible.begin(), eligible.end(), [&](const ModelCandidate* a, const ModelCandidate* b) {
    if (const int k = compare_keys(settings.optimization, *a, *b); k != 0) return k < 0;
    if (a->provider_changes != b->provider_changes) return !a->provider_changes;
    return a->is_current && !b->is_current;
  });

  const auto class_number = profile.class_number;
  const std::string current_name = current_entry.display_name;
  const auto limit_label = tables::cost_limit_labels[static_cast<std::size_t>(settings.max_cost_increase)];
  // The current model is eligible whenever its tier suffices, so an empty list usually means that
  // it falls short as well. The kind changes to `NoRecommendation` only in that case.
  if (eligible.empty()) {
    if (cur >= required) {
      r.reason = tables::advice_no_eligible;
    } else {
      r.kind = RecommendationKind::NoRecommendation;
      r.reason = fmt::format(fmt::runtime(tables::advice_nothing_fits), label(required), current_name, label(cur),
                             limit_label);
    }
    return r;
  }

  const ModelCandidate* best = eligible.front();
  const auto current_it = std::find_if(r.candidates.begin(), r.candidates.end(),
                                       [](const ModelCandidate& c) { return c.is_current; });
  // Equal cost rank, tier and speed mean that a switch would gain nothing, so the current model is
  // kept, provided it is eligible itself.
  if (!best->is_current && current_it != r.candidates.end() && current_it->eligible &&
      cost_rank(best->relative_cost_index) == cost_rank(current_entry.relative_cost_index) &&
      best->capability == cur && best->speed == current_entry.speed) {
    best = &*current_it;
  }

  const auto& n = best->display_name;
  if (best->is_current) {
    if (cur < required) {
      r.reason = fmt::format(fmt::runtime(tables::advice_weaker), current_name, class_number);
    } else if (r.overkill) {
      r.reason = fmt::format(fmt::runtime(tables::advice_overkill), current_name,
                             tables::optimization_labels[static_cast<std::size_t>(settings.optimization)]);
    } else {
      r.reason = fmt::format(fmt::runtime(tables::advice_matches), current_name, class_number, label(required));
    }
    return r;
  }
  const auto cheaper_text = [&] {
    return fmt::format(fmt::runtime(tables::advice_cheaper), class_number, label(required), current_name, label(cur), n);
  };
  // The order of these branches picks the headline when several apply. A model that is both
  // stronger and cheaper is reported as `UseStronger`, and one that is cheaper and faster as
  // `UseCheaper`. The cost comparison needs both indexes; with one missing, speed is looked at
  // next.
  if (best->capability > cur) {
    r.kind = RecommendationKind::UseStronger;
    r.reason = fmt::format(fmt::runtime(tables::advice_stronger), class_number, label(required), current_name,
                           label(cur), n, limit_label);
  } else if (best->relative_cost_index && current_entry.relative_cost_index &&
             *best->relative_cost_index < *current_entry.relative_cost_index) {
    r.kind = RecommendationKind::UseCheaper;
    r.reason = cheaper_text();
  } else if (best->speed > current_entry.speed) {
    r.kind = RecommendationKind::UseFaster;
    r.reason = fmt::format(fmt::runtime(tables::advice_faster), n, class_number);
  } else if (best->capability < cur) {
    r.kind = RecommendationKind::UseCheaper;
    r.reason = cheaper_text();
  } else {
    // The winner has no advantage to name, so the kind stays `KeepCurrent`, and returning here
    // leaves the suggestion fields unset.
    r.reason = fmt::format(fmt::runtime(tables::advice_fits), current_name);
    return r;
  }
  r.suggested = best->model;
  r.suggested_display_name = best->display_name;
  r.provider_changes = best->provider_changes;
  if (r.provider_changes) r.reason += tables::advice_provider_changes;
  return r;
}

// Proposes a model that can read images. It gives nothing when the current one already can or when
// no entry qualifies. No cost limit applies here; cost only chooses between entries that qualify.
std::optional<ModelRecommendation> recommend_vision_model(bool allow_cross_provider,
                                                          std::span<const ModelCapability> catalogue,
                                                          const ModelRef& current,
                                                          std::span<const std::string> connected) {
  const ModelCapability current_entry = models::capabilities_for(catalogue, current.provider_id, current.model_id);
  if (current_entry.vision) return std::nullopt;
  // The current model is not appended, since an entry without vision would be skipped below
  // anyway.
  const auto entries = candidate_entries(catalogue, current, nullptr, allow_cross_provider, connected);
  const ModelCapability* pick = nullptr;
  auto changes = [&](const ModelCapability& e) { return e.provider_id != current.provider_id; };
  for (const auto& e : entries) {
    if (!e.vision || e.capability < CapabilityTier::Standard) continue;
    if (!pick) {
      // Staying with the provider outweighs cost: its own model at index 30 beats another
      // provider's at 5. Cost decides only between two entries on the same side, and the strict
      // comparison keeps the earlier one on a tie.
      pick = &e;
    } else if ((!changes(e) && changes(*pick)) ||
               (changes(e) == changes(*pick) && cost_rank(e.relative_cost_index) < cost_rank(pick->relative_cost_index))) {
      pick = &e;
    }
  }
  if (!pick) return std::nullopt;

  std::string cost_note;
  // The note needs both indexes and a current one other than 0; otherwise it stays empty and the
  // sentence simply ends without figures.
  if (pick->relative_cost_index && current_entry.relative_cost_index && *current_entry.relative_cost_index != 0) {
    cost_note = fmt::format(fmt::runtime(tables::vision_cost_note), *pick->relative_cost_index,
                            *current_entry.relative_cost_index);
  }
  ModelRecommendation r = early(RecommendationKind::UseStronger,
                                fmt::format(fmt::runtime(tables::vision_reason), current_entry.display_name,
                                            pick->display_name, cost_note),
                                current, current_entry.capability, CapabilityTier::Standard);
  r.provider_changes = changes(*pick);
  if (r.provider_changes) r.reason += tables::vision_provider_changes;
  r.suggested = ModelRef::make(pick->provider_id, pick->model_id);
  r.suggested_display_name = pick->display_name;
  // Here the flag stands for the missing vision, not for a tier comparison as in
  // `recommend_model`, so even a frontier model that lacks vision gets it.
  r.underpowered = true;
  return r;
}

}  // namespace zelvador::intelligence::advisor
