// Idea reading and the clarifying questions: fixed keyword rules over the
// idea as typed, no AI call.
#include <algorithm>

#include "plan/planning.hpp"
#include "plan/reading.hpp"
#include "plan/tables.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::gameplan {

namespace {

using reading::has;
using reading::has_any;
using reading::planned;

std::string clip(std::string_view text, std::size_t limit) {
  return util::truncate_chars(trim_white_space(text), limit);
}

void clip_list(std::vector<std::string>& items) {
  std::vector<std::string> kept;
  for (const std::string& item : items) {
    std::string c = clip(item, 160);
    if (c.empty()) continue;
    kept.push_back(std::move(c));
    if (kept.size() == 12) break;
  }
  items = std::move(kept);
}

Genre read_genre(std::string_view lower) {
  Genre best = Genre::Other;
  std::size_t best_hits = 0;
  for (const tables::GenreRow& row : tables::genres()) {
    const auto hits = static_cast<std::size_t>(
        std::ranges::count_if(row.keywords, [&](std::string_view k) { return has(lower, k); }));
    if (hits > best_hits) {
      best = row.genre;
      best_hits = hits;
    }
  }
  return best;
}

// Up to two significant words in title case, or "{Genre} game".
std::string project_name(std::string_view text, Genre genre) {
  std::vector<std::string> picked;
  std::size_t i = 0;
  while (i < text.size() && picked.size() < 2) {
    std::size_t start = i;
    while (i < text.size()) {
      const Utf8Char c = decode_utf8(text, i);
      if (!c.valid || !is_alphanumeric(c.value)) break;
      i += c.length;
    }
    if (i == start) {
      i += decode_utf8(text, i).length;
      continue;
    }
    const std::string_view word = text.substr(start, i - start);
    if (word.size() < 3) continue;
    const std::string lower = to_lower(word);
    if (std::ranges::find(tables::name_stop_words(), lower) != tables::name_stop_words().end()) continue;
    picked.push_back(concept_model::capitalize_first(lower));
  }
  if (picked.empty()) return std::string(display_name(genre)) + " game";
  return picked.size() == 1 ? picked[0] : picked[0] + " " + picked[1];
}

std::string short_pitch(std::string_view text) {
  const std::size_t end = text.find_first_of(".!?");
  return clip(end == std::string_view::npos ? text : text.substr(0, end + 1), 300);
}

std::string art_direction(std::string_view lower) {
  if (has(lower, "realistic")) return "Grounded and readable rather than photoreal; Roblox rewards clarity.";
  if (has_any(lower, {"cave", "mine", "dark"}))
    return "Stylised low-poly, dark environments with bright collectables that read at a glance.";
  if (has_any(lower, {"cute", "pet"})) return "Stylised low-poly, soft shapes and bright colours.";
  return "Stylised low-poly, chunky readable shapes.";
}

QuestionImpact impact_of(std::string_view text) {
  if (text == "scope") return QuestionImpact::Scope;
  if (text == "feel") return QuestionImpact::Feel;
  return QuestionImpact::Architecture;
}

PlanQuestion question_of(const tables::QuestionRow& row) {
  PlanQuestion q{std::string(row.id), std::string(row.question), {}, impact_of(row.impact), std::string(row.because)};
  for (const tables::AnswerRow& o : row.options) q.options.push_back({std::string(o.option_id), std::string(o.label)});
  return q;
}

}  // namespace

std::string_view display_name(Genre genre) { return tables::genres()[static_cast<std::size_t>(genre)].display_name; }

Result<GameIntent> read_idea(std::string_view idea, std::string_view target_platform) {
  const std::string_view trimmed = trim_white_space(idea);
  if (char_count(trimmed) < 12) return fail(CoreError::invalid(std::string(kIdeaTooShort)));
  GameIntent intent;
  intent.idea = util::truncate_chars(trimmed, 2000);
  const std::string lower = to_lower(intent.idea);
  intent.id = util::new_uuid();
  intent.genre = read_genre(lower);

  const auto group = std::ranges::find_if(tables::multiplayer_groups(), [&](const tables::MultiplayerGroup& g) {
    return has_any(lower, g.keywords);
  });
  if (group != tables::multiplayer_groups().end()) {
    intent.multiplayer = group->type;
  } else {
    intent.multiplayer = MultiplayerType::Unknown;
    intent.unknowns.emplace_back("Whether other players share the world");
  }
  const auto money = std::ranges::find_if(tables::monetization(),
                                          [&](const tables::MonetizationRow& m) { return has(lower, m.keyword); });
  if (money != tables::monetization().end())
    intent.monetization = std::string(money->label);
  else
    intent.unknowns.emplace_back("How the experience makes money, if at all");

  const tables::GenreRow& row = tables::genres()[static_cast<std::size_t>(intent.genre)];
  const GameConceptModel model = concept_model::build(intent.idea, intent.multiplayer);
  if (!model.primary_verbs.empty())
    intent.core_fantasy = model.core_fantasy;
  else if (has_any(lower, {"mine", "mining"}))
    intent.core_fantasy = "Dig deeper into somewhere dangerous and come back stronger.";
  else
    intent.core_fantasy = std::string(row.core_fantasy);

  intent.target_audience = "Roblox players";
  intent.difficulty = "Approachable";
  intent.target_platform = std::string(target_platform);
  intent.project_name = project_name(intent.idea, intent.genre);
  intent.short_pitch = short_pitch(intent.idea);
  intent.session_length = std::string(row.session_length);
  intent.camera_style = std::string(row.camera_style);
  intent.art_direction = art_direction(lower);
  if (target_platform == "mobile" || has_any(lower, {"mobile", "phone"}))
    intent.constraints.emplace_back("Must be playable on a phone with touch controls");
  if (has_any(lower, {"save", "progress", "upgrade"}))
    intent.constraints.emplace_back(kProgressKept);
  intent.inferred = true;
  intent.created_at = util::now_rfc3339();
  return intent;
}

GameIntent GameIntent::sanitize(GameIntent intent) {
  intent.project_name = clip(intent.project_name, 160);
  intent.short_pitch = clip(intent.short_pitch, 300);
  intent.core_fantasy = clip(intent.core_fantasy, 300);
  intent.target_audience = clip(intent.target_audience, 160);
  intent.session_length = clip(intent.session_length, 160);
  intent.camera_style = clip(intent.camera_style, 160);
  intent.difficulty = clip(intent.difficulty, 160);
  intent.art_direction = clip(intent.art_direction, 300);
  if (intent.monetization) {
    intent.monetization = clip(*intent.monetization, 160);
    if (intent.monetization->empty()) intent.monetization.reset();
  }
  clip_list(intent.constraints);
  clip_list(intent.unknowns);
  if (intent.project_name.empty()) intent.project_name = "Untitled game";
  return intent;
}

bool keeps_progress(const GameIntent& intent) {
  return std::ranges::find(intent.constraints, kProgressKept) != intent.constraints.end();
}

std::vector<PlanQuestion> questions(const GameIntent& intent, const GameSystemPlan& systems) {
  const std::string lower = to_lower(intent.idea);
  const auto& rows = tables::questions();
  std::vector<PlanQuestion> out;
  if (intent.multiplayer == MultiplayerType::Unknown) out.push_back(question_of(rows[0]));
  if (!has_any(lower, {"save", "progress", "upgrade", "unlock"}) && !planned(systems, SystemKind::Saving))
    out.push_back(question_of(rows[1]));
  if (!has_any(lower, {"fight", "combat", "enemy", "enemies", "monster", "weapon"}) &&
      !planned(systems, SystemKind::Combat))
    out.push_back(question_of(rows[2]));
  std::ranges::stable_sort(out, {}, &PlanQuestion::impact);
  if (out.size() > 3) out.resize(3);
  return out;
}

void apply_answer(GameIntent& intent, std::string_view question_id, std::string_view option_id) {
  for (const tables::QuestionRow& row : tables::questions()) {
    if (row.id != question_id) continue;
    for (const tables::AnswerRow& o : row.options) {
      if (o.option_id != option_id) continue;
      if (o.multiplayer) {
        intent.multiplayer = *o.multiplayer;
        std::erase_if(intent.unknowns, [](const std::string& u) { return has(u, "share"); });
      } else {
        intent.constraints.emplace_back(o.constraint);
      }
      return;
    }
    return;
  }
}

Result<PlanClarification> clarify_idea(std::string_view idea, std::string_view target_platform, CreationMode mode) {
  auto read = read_idea(idea, target_platform);
  if (!read) return fail(read.error());
  PlanClarification out{GameIntent::sanitize(std::move(*read)), {}, mode};
  if (mode != CreationMode::Quick) {
    const CoreLoop loop = loopgen::loop_templates(out.intent.idea, out.intent.genre);
    const GameSystemPlan systems =
        loopgen::planned_systems(out.intent.idea, out.intent.genre, out.intent.multiplayer, loop);
    out.questions = questions(out.intent, systems);
  }
  return out;
}

}  // namespace zelvador::gameplan
