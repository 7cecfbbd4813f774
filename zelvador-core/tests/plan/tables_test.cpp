// Every constant table of the planner against its golden file, so that no
// keyword, text or row changes unnoticed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "plan/plan.hpp"
#include "plan/tables.hpp"
#include "golden.hpp"

namespace zelvador {
namespace {

namespace gp = gameplan;
namespace tb = gameplan::tables;
using OJson = nlohmann::ordered_json;

// Uses the codec's own text for an enumerator, so the golden files hold the same spelling as the
// JSON the planner writes.
template <class E>
std::string name_of(E e) {
  return std::string(codec::enum_text(e));
}

// Copies the views into strings and keeps the table's order, so moving a keyword changes the
// golden file just as adding one does.
OJson words(const std::vector<std::string_view>& ws) {
  OJson out = OJson::array();
  for (auto w : ws) out.push_back(std::string(w));
  return out;
}

// The ordered JSON type keeps keys as they are inserted, so the order of the fields in the tests
// below is part of the golden text. Reordering them changes the file with no change in the table.
void golden(const std::string& name, const OJson& table) { test::expect_golden(name + ".json", table.dump(2) + "\n"); }

TEST(PlannerTables, IdeaReading) {
  OJson genres = OJson::array();
  for (const auto& g : tb::genres())
    genres.push_back({{"genre", name_of(g.genre)}, {"displayName", std::string(g.display_name)},
                      {"keywords", words(g.keywords)}, {"coreFantasy", std::string(g.core_fantasy)},
                      {"sessionLength", std::string(g.session_length)}, {"cameraStyle", std::string(g.camera_style)}});
  golden("genres", genres);

  OJson groups = OJson::array();
  for (const auto& g : tb::multiplayer_groups())
    groups.push_back({{"keywords", words(g.keywords)}, {"multiplayer", name_of(g.type)}});
  golden("multiplayer_groups", groups);

  OJson money = OJson::array();
  // Two plain strings in braces become a JSON array, not an object, so a row reads as [keyword,
  // label].
  for (const auto& m : tb::monetization()) money.push_back({std::string(m.keyword), std::string(m.label)});
  golden("monetization", money);
  golden("name_stop_words", words(tb::name_stop_words()));
  // The count is checked apart from the golden file, so updating that file alone does not let a
  // word be added or lost.
  EXPECT_EQ(tb::name_stop_words().size(), 58u);
}

TEST(PlannerTables, Questions) {
  OJson rows = OJson::array();
  for (const auto& q : tb::questions()) {
    // An option that settles no multiplayer type is written as null, which keeps it distinct from
    // each real value.
    OJson options = OJson::array();
    for (const auto& o : q.options)
      options.push_back({{"id", std::string(o.option_id)}, {"label", std::string(o.label)},
                         {"multiplayer", o.multiplayer ? OJson(name_of(*o.multiplayer)) : OJson()},
                         {"constraint", std::string(o.constraint)}});
    rows.push_back({{"id", std::string(q.id)}, {"question", std::string(q.question)}, {"options", options},
                    {"impact", std::string(q.impact)}, {"because", std::string(q.because)}});
  }
  golden("questions", rows);
}

TEST(PlannerTables, Systems) {
  OJson labels = OJson::object();
  // The row index is cast to the kind, so the label table needs one row per enumerator, in the
  // enum's order and starting at zero. A row out of place would be filed under another kind's
  // name.
  for (std::size_t i = 0; i < tb::system_labels().size(); ++i) {
    const auto kind = static_cast<gp::SystemKind>(i);
    labels[name_of(kind)] = {std::string(gp::label(kind)), gp::owner_name(kind)};
  }
  golden("system_labels", labels);

  OJson triggers = OJson::array();
  for (const auto& t : tb::system_triggers()) {
    // The reason is stored with each system, so a change of wording shows up as well as a change
    // of kind or priority. A trigger without a genre condition is written with null.
    OJson systems = OJson::array();
    for (const auto& s : t.systems)
      systems.push_back({name_of(s.kind), name_of(s.priority), std::string(s.reason)});
    triggers.push_back({{"always", t.always}, {"loop", words(t.loop_words)}, {"idea", words(t.idea_words)},
                        {"genre", t.genre ? OJson(name_of(*t.genre)) : OJson()}, {"competitive", t.competitive},
                        {"systems", systems}});
  }
  golden("system_triggers", triggers);

  OJson deps = OJson::array();
  for (const auto& d : tb::system_dependencies())
    deps.push_back({name_of(d.system), name_of(d.depends_on), std::string(d.because)});
  golden("system_dependencies", deps);
}

TEST(PlannerTables, LoopTemplatesAndEvidence) {
  // Each loop is written by the codec and parsed back, so it sits in the file as a nested object
  // with its key order kept, not as an escaped string.
  OJson rows = OJson::array();
  for (const auto& t : tb::loop_templates())
    rows.push_back({{"row", std::string(t.row)},
                    {"coreLoop", nlohmann::ordered_json::parse(codec::write_json(gp::loopgen::template_loop(t)))}});
  golden("loop_templates", rows);

  OJson phrases = OJson::array();
  for (const auto& p : gp::evidence_phrases()) phrases.push_back({std::string(p.word), std::string(p.phrase)});
  golden("evidence_phrases", phrases);

  OJson lexicon = OJson::array();
  // Walks by index because the verb names live in a parallel table: entry i of the lexicon belongs
  // to kVerbNames[i], and the two must be changed together.
  for (std::size_t i = 0; i < gp::lexicon().size(); ++i) {
    const auto& e = gp::lexicon()[i];
    OJson needs = OJson::array();
    for (const auto& n : e.system_needs) needs.push_back({name_of(n.priority), name_of(n.kind), n.reason});
    // The role is stored as its number, so reordering that enum changes the golden file even when
    // no lexicon entry changed.
    lexicon.push_back({{"verb", std::string(gp::kVerbNames[i])}, {"label", std::string(e.label)},
                       {"words", words(e.words)}, {"needs", needs}, {"stepDetail", std::string(e.step_detail)},
                       {"effect", name_of(e.effect)}, {"role", static_cast<int>(e.role)}});
  }
  golden("lexicon", lexicon);
}

}  // namespace
}  // namespace zelvador
