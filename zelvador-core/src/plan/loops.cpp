// Loop options and their validation: loops formed from the concept's verbs,
// the genre template as the fallback, and five questions about each loop.
#include <algorithm>

#include <fmt/format.h>

#include "plan/planning.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::gameplan::loopgen {

namespace {

bool acts(const Verb& v) { return loop_role(v) == LoopRole::Act; }

// Equality is the one Verb defines, and the scan is linear, which is enough for the short lists of
// one concept.
bool same_in(const std::vector<Verb>& list, const Verb& v) { return std::ranges::find(list, v) != list.end(); }

// The result points into the caller's vector, so it is good only until that vector is changed,
// moved or destroyed. It is null when no verb has the Act role, an empty list included.
const Verb* first_acting(const std::vector<Verb>& verbs) {
  const auto it = std::ranges::find_if(verbs, acts);
  return it == verbs.end() ? nullptr : &*it;
}

}  // namespace

// The verbs come from the graph, not from the loop, so two candidates of one concept are judged on
// the same verbs and differ only in their texts and step count. A template loop with three steps
// and a reward, checked against an empty graph, passes "to do", "gives" and "closes" but not the
// other two: 3 of 5, hence Weak.
LoopValidation validate_loop(const CoreLoop& loop, const GameplayVerbGraph& graph) {
  const auto& vs = graph.verbs;
  const bool any = !vs.empty();
  // Three steps are enough to pass without an acting verb, which is how a template loop passes
  // when the concept has no verbs.
  const bool act = std::ranges::any_of(vs, acts) || (!std::ranges::any_of(vs, acts) && loop.steps.size() >= 3);
  // Custom verbs and pure expression do not count as giving something; a loop with only those can
  // still pass through its reward text on the next step.
  const bool gives_by_verb =
      std::ranges::any_of(vs, [](const Verb& v) { return !v.is_custom() && v.effect() != Effect::Expression; });
  const bool gives = gives_by_verb || !loop.reward.empty();
  const bool lasts = std::ranges::any_of(vs, [](const Verb& v) { return loop_role(v) == LoopRole::Upgrade; });
  const bool again = std::ranges::any_of(vs, [](const Verb& v) { return loop_role(v) == LoopRole::Unlock; });
  // Without verbs there are no outputs to leave unused, so an empty graph counts as closed. With
  // verbs, a single edge is enough.
  const bool closes = !any || !graph.edges.empty();

  std::string unused;
  for (Effect e : graph.unused_outputs) unused += (unused.empty() ? "" : ", ") + to_lower(effect_label(e));
  LoopValidation v;
  v.checks = {
      {"Something to do", act,
       act ? fmt::format("The player {}.", to_lower(loop.primary_action)) : "No repeated action was found."},
      {"Something it gives", gives,
       gives ? fmt::format("Doing it gives: {}.", to_lower(loop.reward))
             : "The action produces nothing the player keeps."},
      {"Something that lasts", lasts,
       lasts ? loop.upgrade : "Nothing in the loop makes the next round easier or bigger."},
      {"A reason to go round again", again, again ? loop.unlock : "The tenth time is the same as the first."},
      {"It closes", closes,
       closes ? "What one step produces, another step needs." : fmt::format("Nothing uses what the loop produces: {}.", unused)},
  };
  const auto present = std::ranges::count_if(v.checks, &LoopCheck::present);
  // Closing and acting are tested before the count, so a loop with 4 of 5 checks is still
  // Incomplete when the missing one is either of these.
  if (!closes) {
    v.strength = LoopStrength::Incomplete;
    v.summary = "It does not close yet — something is produced that nothing uses.";
  } else if (!act) {
    // Everything produced is used, so blaming an unused output would be false: name the missing act.
    v.strength = LoopStrength::Incomplete;
    v.summary = "It does not close yet — nothing in it is the act the player repeats.";
  } else if (present == 5) {
    v.strength = LoopStrength::Strong;
    v.summary = "The player acts, is paid for it, keeps something, and has somewhere further to go.";
  } else if (present == 4) {
    // At this point exactly one check is missing, and it is neither the act nor the closing, so
    // the list holds a single name such as "something that lasts".
    std::string thin;
    for (const LoopCheck& c : v.checks)
      if (!c.present) thin += (thin.empty() ? "" : ", ") + to_lower(c.what);
    v.strength = LoopStrength::Workable;
    v.summary = fmt::format("It holds together. What is thin: {}.", thin);
  } else {
    v.strength = LoopStrength::Weak;
    v.summary = "It runs, but there is not much reason to do it a second time.";
  }
  return v;
}

// Returns nothing when fewer than three distinct verbs with a listed role remain; otherwise the
// steps and the verbs of the candidate run in parallel, three to six of each.
std::optional<LoopCandidate> candidate_from_verbs(const std::vector<Verb>& verbs, const GameplayVerbGraph& graph,
                                                  std::string name, const GameConceptModel& concept_model) {
  // Verbs are grouped by role, in the order of the role list, and keep their input order inside a
  // role. Repeats are dropped, so the input order decides which acting verb leads.
  std::vector<Verb> order;
  for (LoopRole role : {LoopRole::Approach, LoopRole::Act, LoopRole::Collect, LoopRole::Convert, LoopRole::Upgrade,
                        LoopRole::Unlock})
    for (const Verb& v : verbs)
      if (loop_role(v) == role && !same_in(order, v)) order.push_back(v);
  // Approach verbs go first because the loop can do without them. Eight verbs with one Approach
  // shrink to seven, then no Approach is left and the cut to six drops the last one, which belongs
  // to the latest role.
  while (order.size() > 6) {
    const auto approach = std::ranges::find_if(order, [](const Verb& v) { return loop_role(v) == LoopRole::Approach; });
    if (approach == order.end()) {
      order.resize(6);
      break;
    }
    order.erase(approach);
  }
  if (order.size() < 3) return std::nullopt;

  LoopCandidate c;
  CoreLoop& loop = c.core_loop;
  // Trimming comes before truncating, so outer white space does not use up the 24 or 160
  // characters.
  for (const Verb& v : order)
    loop.steps.push_back({util::truncate_chars(trim_white_space(v.step_label(concept_model)), 24),
                          util::truncate_chars(trim_white_space(v.step_detail()), 160)});
  // This pointer and the iterators below refer to elements of `order`, so they must be used before
  // it is moved into the candidate.
  const Verb* primary = first_acting(order);
  loop.primary_action = (primary ? *primary : order[0]).label();
  const auto paying = std::ranges::find_if(order, [](const Verb& v) {
    const Effect e = v.effect();
    return e == Effect::Resource || e == Effect::Currency || e == Effect::Standing;
  });
  loop.reward = paying == order.end() ? std::string("What the action itself gives") : std::string(effect_label(paying->effect()));
  const auto up = std::ranges::find_if(order, [](const Verb& v) { return loop_role(v) == LoopRole::Upgrade; });
  loop.upgrade = up == order.end() ? std::string("Nothing permanent yet; the player gets better, the character does not")
                                   : up->label() + " — lasting capability";
  const auto open = std::ranges::find_if(order, [](const Verb& v) { return loop_role(v) == LoopRole::Unlock; });
  loop.unlock = open == order.end() ? std::string("Nothing opens up yet") : open->label() + " — somewhere new";
  loop.long_term_goal =
      fmt::format("Be the player who is best at {}, with everything it opens up.", to_lower(loop.primary_action));
  // Validation has to follow the filling of the loop, since it reads the step count and quotes the
  // action, reward, upgrade and unlock texts.
  c.validation = validate_loop(loop, graph);
  c.implication = fmt::format("The game is mostly about {}; everything else exists to make that worth repeating.",
                              to_lower(order[0].label()));
  c.verbs = std::move(order);
  c.name = std::move(name);
  return c;
}

// Yields one or two candidates and never an empty list, because the template steps in when the
// verbs form no loop.
LoopOptions loop_options(const GameConceptModel& concept_model, const CoreLoop& template_loop) {
  LoopOptions o;
  const auto& graph = concept_model.verb_graph;
  const auto& primary = concept_model.primary_verbs;
  if (auto main = candidate_from_verbs(primary, graph, "The main loop", concept_model)) o.candidates.push_back(*main);

  std::vector<Verb> acting;
  for (const Verb& v : primary)
    if (acts(v)) acting.push_back(v);
  if (acting.size() >= 2) {
    // The first acting verb is the reference, so the search starts at the second; the size test
    // above keeps that start in range.
    const auto other = std::find_if(acting.begin() + 1, acting.end(),
                                    [&](const Verb& v) { return v.effect() != acting[0].effect(); });
    if (other != acting.end()) {
      // Putting the other act in front makes it lead its role group. With acts A and B and a
      // converting verb C, the main loop reads A, B, C and this one B, A, C.
      std::vector<Verb> list{*other};
      for (const Verb& v : primary)
        if (!(v == *other)) list.push_back(v);
      if (auto half = candidate_from_verbs(list, graph, "The other half", concept_model)) {
        // Loops count as duplicates when their step labels read the same, whatever their other
        // texts say. The emptiness test must come first, as it guards the call to back().
        const bool duplicate =
            !o.candidates.empty() && summary(o.candidates.back().core_loop) == summary(half->core_loop);
        if (!duplicate) o.candidates.push_back(std::move(*half));
      }
    }
  }
  if (o.candidates.empty())
    o.candidates.push_back({"Based on similar games", template_loop, validate_loop(template_loop, graph),
                            "Derived from games of this kind rather than from the idea itself, because the idea did "
                            "not say what the player repeats.",
                            {}});
  // Starting at 1 leaves the flag false for a single candidate, which covers the template with its
  // empty verb list.
  for (std::size_t i = 1; i < o.candidates.size(); ++i) {
    const Verb* a = first_acting(o.candidates[i - 1].verbs);
    const Verb* b = first_acting(o.candidates[i].verbs);
    if (a && b && !(*a == *b) && a->effect() != b->effect()) o.needs_a_choice = true;
  }
  return o;
}

}  // namespace zelvador::gameplan::loopgen
