// Task profiling: a deterministic keyword classifier over English and French
// vocabulary plus a few numeric signals of the gathered context.
#include <algorithm>

#include <fmt/format.h>

#include "intelligence/intelligence.hpp"
#include "intelligence/profiling_tables.hpp"
#include "intelligence/unicode.hpp"
#include "text.hpp"

namespace zelvador::intelligence {
namespace {

// Classifies a request by counting which table terms occur in it. The counts first settle whether
// it is a question, then its category, whose base score grows with risk terms, step connectors,
// length and context size. The score gives a level from 0 to 4, which risk can raise and a
// question then caps; the level sets the class and the required capability. Each signal that
// applies also leaves a line of evidence, and the first line is quoted in the explanation. Matcher
// holds the two folded forms of the prompt that the term tests share.
class Matcher {
 public:
  explicit Matcher(std::string_view trimmed) : forms_(prompt_forms(trimmed)) {}

  const std::string& plain() const { return forms_.plain; }

  // A term may hit either form: the split one finds words inside snake_case and camelCase names,
  // which the plain one keeps whole.
  bool matches(std::string_view term) const {
    return text::contains_term(forms_.plain, term) || text::contains_term(forms_.split, term);
  }

  // Counts the terms that occur, not their occurrences: one term used three times adds 1.
  template <std::size_t N>
  int count(const std::array<std::string_view, N>& list) const {
    return static_cast<int>(std::count_if(list.begin(), list.end(), [&](std::string_view t) { return matches(t); }));
  }

  // Returns the first hit in table order, not in text order, so the order of a table decides which
  // term the evidence cites.
  template <class It>
  std::optional<std::string_view> first(It begin, It end) const {
    for (auto it = begin; it != end; ++it) {
      if (matches(*it)) return *it;
    }
    return std::nullopt;
  }

  template <std::size_t N>
  bool any(const std::array<std::string_view, N>& list) const {
    return first(list.begin(), list.end()).has_value();
  }

 private:
  PromptForms forms_;
};

// Removes the wildcard marks so that a table term can be shown to the user.
std::string without_stars(std::string_view term) {
  std::string out;
  for (const char ch : term) {
    if (ch != '*') out.push_back(ch);
  }
  return std::string(trim_white_space(out));
}

// Counts without overlap. The needle must not be empty, since the search would then never move
// forward.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

bool asks_question(const Matcher& m, std::string_view trimmed, int fixes, int refactors, int features) {
  bool question;
  // In a text that is clearly not English, "comment" is read as the French "how"; in other texts
  // it gets no special meaning here.
  if (m.matches("comment") && text::detect_language(trimmed) == text::DetectedLanguage::NonEnglish) {
    question = true;
  } else {
    question = m.any(tables::question_terms) ||
               (!m.plain().empty() && m.plain().ends_with('?') && fixes == 0 && features == 0);
  }
  // A request phrased as a question, with a request term and a change verb, is treated as work to
  // do.
  if (m.any(tables::request_terms) && m.any(tables::change_verbs)) question = false;
  // Any fix, refactor or feature term overrules the question, so a true result means all three
  // counts are zero. Small edit terms do not overrule it.
  if (fixes != 0 || refactors != 0 || features != 0) question = false;
  return question;
}

struct Category {
  TaskCategory category;
  std::string evidence;
};

// The first non-zero count wins, in the order refactor, feature, edit. With no hit at all the
// length decides: eight words give an Edit, nine a Feature.
Category edit_chain(int refactors, int features, int edits, std::size_t words) {
  if (refactors > 0) return {TaskCategory::Refactor, std::string(tables::evidence::refactor)};
  if (features > 0) return {TaskCategory::Feature, std::string(tables::evidence::feature)};
  if (edits > 0) return {TaskCategory::Edit, std::string(tables::evidence::edit)};
  if (words >= 9) return {TaskCategory::Feature, std::string(tables::evidence::feature)};
  return {TaskCategory::Edit, std::string(tables::evidence::edit)};
}

Category architecture(std::string_view term) {
  return {TaskCategory::Architecture, fmt::format(fmt::runtime(tables::evidence::architecture), without_stars(term))};
}

Category question_category() { return {TaskCategory::Question, std::string(tables::evidence::question)}; }

Category categorise(const Matcher& m, bool question, int fixes, int edits, int refactors, int features,
                    std::size_t words) {
  const int architecture_count = m.count(tables::architecture_terms);
  const int game_systems = m.count(tables::game_system_terms);
  if (architecture_count > 0) {
    if (question) return question_category();
    // The count above zero guarantees that first finds a term, so the optional can be
    // dereferenced.
    return architecture(*m.first(tables::architecture_terms.begin(), tables::architecture_terms.end()));
  }
  // Game system terms decide only when nothing asks for a fix or a small edit; otherwise the rules
  // below apply.
  if (game_systems > 0 && fixes == 0 && edits == 0) {
    if (question) return question_category();
    const auto term = *m.first(tables::game_system_terms.begin(), tables::game_system_terms.end());
    // One game system alone is an ordinary change. It takes a second one, or a system word beside
    // it, to make the request Architecture.
    if (game_systems >= 2 || m.any(tables::system_words)) return architecture(term);
    return edit_chain(refactors, features, edits, words);
  }
  if (question) return question_category();
  // A tie goes to Fix: two fix terms and two feature terms give Fix, while one against two falls
  // through to the chain below.
  if (fixes > 0 && fixes >= features) {
    return {TaskCategory::Fix, fmt::format(fmt::runtime(tables::evidence::fix), fixes, fixes > 1 ? "s" : "")};
  }
  return edit_chain(refactors, features, edits, words);
}

// Question and Edit fall to the default and start at 0, so only the other signals can lift them.
int base_score(TaskCategory c) {
  switch (c) {
    case TaskCategory::Fix:
      return 2;
    case TaskCategory::Feature:
    case TaskCategory::Refactor:
      return 3;
    case TaskCategory::Architecture:
      return 5;
    default:
      return 0;
  }
}

// Scores 0, 2, 4, 6 and 7 give levels 0, 1, 2, 3 and 4. The result indexes the class labels, so it
// must stay in that range.
int level_of(int score) {
  if (score < 1) return 0;
  if (score <= 2) return 1;
  if (score <= 4) return 2;
  if (score <= 6) return 3;
  return 4;
}

CapabilityTier capability_for(int level) {
  if (level <= 1) return CapabilityTier::Basic;
  if (level == 2) return CapabilityTier::Standard;
  if (level == 3) return CapabilityTier::Advanced;
  return CapabilityTier::Frontier;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Joining the split words turns line breaks and runs of spaces into single spaces. The limit
// counts characters, and a longer text gets an ellipsis after its first 400.
std::string intent_of(const std::vector<std::string_view>& words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) joined.push_back(' ');
    joined += words[i];
  }
  if (char_count(joined) <= 400) return joined;
  return std::string(first_chars(joined, 400)) + "\u2026";
}

}  // namespace

TaskProfile profile_task(const TaskProfileInput& input) {
  const std::string_view trimmed = trim_white_space(input.prompt);
  const Matcher m(trimmed);
  const std::vector<std::string_view> words = split_white_space(trimmed);

  const int fixes = m.count(tables::fix_terms);
  const int edits = m.count(tables::small_edit_terms);
  const int refactors = m.count(tables::refactor_terms);
  const int features = m.count(tables::feature_terms);
  const bool question = asks_question(m, trimmed, fixes, refactors, features);
  const Category cat = categorise(m, question, fixes, edits, refactors, features, words.size());

  std::vector<std::string> evidence{cat.evidence};
  int score = base_score(cat.category);

  int risk_weight = 0;
  // A group adds its weight once, however many of its terms occur, and cites the first one in
  // table order.
  for (const auto& group : tables::risk_groups) {
    const auto term = m.first(group.terms, group.terms + group.count);
    if (!term) continue;
    risk_weight += group.weight;
    evidence.push_back(fmt::format(fmt::runtime(tables::evidence::risk_signal), without_stars(*term), group.signal));
  }
  score += risk_weight;

  // Connectors sit between steps, so three of them are reported as four parts. A question ignores
  // one or two connectors, but three or more still add 2.
  std::size_t parts = 0;
  for (const auto connector : tables::step_connectors) parts += occurrences(m.plain(), connector);
  if (parts >= 3) {
    score += 2;
    evidence.push_back(fmt::format(fmt::runtime(tables::evidence::many_parts), parts + 1));
  } else if (parts >= 1 && !question) {
    score += 1;
    evidence.push_back(fmt::format(fmt::runtime(tables::evidence::some_parts), parts + 1));
  }
  if (words.size() > 120) {
    score += 1;
    evidence.push_back(fmt::format(fmt::runtime(tables::evidence::long_request), words.size()));
  }
  const std::uint64_t files = input.context_files + input.studio_scripts;
  if (files >= 3) {
    // Three to five files add 1, six or more add 2.
    score += files > 5 ? 2 : 1;
    evidence.push_back(fmt::format(fmt::runtime(tables::evidence::context_size), files));
  }
  if (input.context_chars > 60000) {
    score += 1;
    evidence.push_back(fmt::format(fmt::runtime(tables::evidence::large_context), input.context_chars));
  }
  if (input.dependent_scripts >= 3) {
    score += 1;
    // One or two dependents are only mentioned; from three on they add to the score and also lift
    // the risk to at least Medium.
    evidence.push_back(fmt::format(fmt::runtime(tables::evidence::dependents), input.dependent_scripts));
  } else if (input.dependent_scripts >= 1) {
    const auto text = input.dependent_scripts == 1 ? tables::evidence::dependent_one : tables::evidence::dependents;
    evidence.push_back(fmt::format(fmt::runtime(text), input.dependent_scripts));
  }
  if (input.follow_up_round) evidence.emplace_back(tables::evidence::follow_up);

  int level = level_of(score);
  const bool is_architecture = cat.category == TaskCategory::Architecture;
  RiskLevel risk = RiskLevel::Low;
  // Risk sets a floor under the level. An Edit with a risk weight of 3 scores 3, which is level 2,
  // and is raised to 3 here.
  if (risk_weight >= 3 || (risk_weight == 2 && is_architecture)) {
    risk = RiskLevel::High;
    level = std::max(level, 3);
  } else if (risk_weight >= 1 || is_architecture || input.dependent_scripts >= 3) {
    risk = RiskLevel::Medium;
    level = std::max(level, 1);
  }
  // Has to follow the risk floor: a high-risk question is raised to 3 and then capped at 2, while
  // its risk stays High.
  if (question) level = std::min(level, 2);

  TaskProfile p;
  // The level is used both as the enum value and as the label index, so TaskClass and class_labels
  // must keep the same order.
  p.task_class = static_cast<TaskClass>(level);
  p.class_number = static_cast<std::uint8_t>(level);
  p.class_label = std::string(tables::class_labels[level]);
  p.category = cat.category;
  p.risk = risk;
  p.required_capability = capability_for(level);

  p.touches_data = m.any(tables::data_terms);
  p.touches_remotes = m.any(tables::remote_terms);
  p.touches_monetization = m.any(tables::monetization_terms);
  p.ui = profile_ui(trimmed, input.mobile_target);
  p.three_d = profile_three_d(trimmed, input.mobile_target);
  // Reads p.ui, so it must come after profile_ui; the server and client flags below likewise build
  // on flags already set.
  p.touches_ui = m.any(tables::ui_terms) || p.ui.is_ui_task;
  p.touches_server = is_architecture || p.touches_monetization || p.touches_data || m.any(tables::server_terms);
  p.touches_client = m.any(tables::client_terms) || p.touches_ui;
  p.expects_changes = !question;

  if (p.ui.is_ui_task) {
    const auto screen = p.ui.screen_type ? tables::screen_labels[static_cast<std::size_t>(*p.ui.screen_type)]
                                         : tables::no_screen_label;
    const auto label = p.ui.mixed_with_gameplay ? tables::evidence::mixed_ui_task : tables::evidence::ui_task;
    evidence.push_back(fmt::format("{} ({}): {}", label, screen, join(p.ui.matched_terms, ", ")));
  }
  const auto asset_label = tables::asset_labels[static_cast<std::size_t>(p.three_d.asset_type)];
  if (p.three_d.requires3d) {
    evidence.push_back(
        fmt::format(fmt::runtime(tables::evidence::three_d_task), asset_label, join(p.three_d.matched_terms, ", ")));
  }

  std::string category_text;
  // A 3D request is named as such even when it is also a UI task, so this test comes first.
  if (p.three_d.requires3d) {
    category_text = "3d asset (" + lower_ascii(asset_label) + ")";
  } else if (p.ui.is_ui_task && p.ui.mixed_with_gameplay) {
    category_text = "mixed gameplay + ui feature";
  } else if (p.ui.is_ui_task) {
    category_text = "ui feature";
  } else {
    category_text = lower_ascii(tables::category_labels[static_cast<std::size_t>(cat.category)]);
  }
  // The front item is the category's own evidence, stored before any other signal. This must run
  // before the vector is moved into the profile.
  p.explanation = fmt::format(fmt::runtime(tables::evidence::explanation), level, p.class_label, category_text,
                              evidence.front(), tables::risk_labels[static_cast<std::size_t>(risk)]);
  p.intent = intent_of(words);
  p.evidence = std::move(evidence);
  return p;
}

}  // namespace zelvador::intelligence
