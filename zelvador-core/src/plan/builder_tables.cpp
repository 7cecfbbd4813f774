// Fixed texts of the plan builders: the plain system labels, the content
// kinds the verbs call for, and the session shapes.
#include "plan/builder_tables.hpp"

namespace zelvador::gameplan::tables {

// plain_label() indexes this list with the numeric value of the kind, so position is the only link
// between the two: a kind inserted in the middle of the enum needs its label at the same place, or
// the labels after it shift by one. The list is built on the first call and then shared by
// reference.
const std::vector<std::string_view>& plain_labels() {
  static const std::vector<std::string_view> labels = {
      "Player movement",  "Interaction",          "Combat",        "Inventory",
      "Equipment",        "Getting stronger over time", "Currency", "Keeping player progress",
      "Quests",           "How characters behave", "Enemies",      "Bosses",
      "Interface",        "Shop",                 "Crafting",      "Putting players together",
      "World",            "Rewards",              "Paid extras",   "Tutorial",
      "The main thing you do", "Finding your way", "Things that happen on their own", "Knowing what to do next",
      "Stealth",          "Building",             "Trading",       "Companions",
      "Rebirth",          "Making actions feel good"};
  return labels;
}

// content_plan() looks up each lexicon verb here, and ContentPlan::add_line() keeps only the first
// line of a content kind. Each verb stands in one row, so the order of the verbs decides between
// rows of the same kind, not the order of the table: with Farm before Fish the plan gets "Crop
// types" and the fish row is ignored.
const std::vector<ContentRow>& content_rows() {
  using K = Verb::Kind;
  using C = ContentKind;
  // The two numbers are the lower and upper amount for the first version. The upper one is also
  // multiplied by a weight to rate the authoring burden, so raising it can move a plan to a
  // heavier rating.
  static const std::vector<ContentRow> rows = {
      {{K::Explore, K::Unlock}, C::Zone, "Areas", 2, 3, "Somewhere has to be on the other side of the unlock"},
      {{K::Mine, K::Gather}, C::Resource, "Resource types", 3, 5,
       "The player collects them, and they need to differ in value"},
      {{K::Farm}, C::Resource, "Crop types", 3, 5, "Each crop is a different wait and a different payout"},
      {{K::Fish}, C::Resource, "Fish types", 4, 8, "Rarity is the whole reward structure"},
      {{K::Hunt, K::Fight, K::Defend}, C::Enemy, "Enemy types", 2, 4, "Combat against one enemy is a demo, not a game"},
      {{K::Build}, C::Building, "Placeable pieces", 5, 10, "What the player can build from"},
      {{K::Craft, K::Cook}, C::Recipe, "Recipes", 4, 8, "Crafting with two recipes is a button"},
      {{K::Repair}, C::Quest, "Malfunction types", 3, 5, "Repeating one repair is the same minute twice"},
      {{K::Buy, K::Upgrade}, C::Item, "Upgrade tiers", 3, 5, "The upgrade path is the progression"},
      {{K::Raise, K::Tame}, C::Character, "Companion types", 3, 5, "One companion is a pet rock"},
      {{K::Solve}, C::Level, "Puzzles", 5, 10, "A puzzle game is its puzzles"},
      {{K::Decorate}, C::Cosmetic, "Cosmetic items", 5, 12, "Customising with three options is not customising"},
  };
  return rows;
}

// session_model() finds its row by shape and uses the result directly, so each SessionShape needs
// a row here. Unknown has one too, with no typical minutes.
const std::vector<SessionRow>& session_rows() {
  static const std::vector<SessionRow> rows = {
      {SessionShape::Continuous, "Ongoing — the player leaves and comes back to what they had", std::pair(10u, 30u),
       {"Progress has to be saved, and saved often enough that a crash is not a disaster",
        "There is no natural end, so the reasons to keep going have to be built in"}},
      {SessionShape::Run, "A run with an end, and something to lose", std::pair(5u, 15u),
       {"A run needs a clear start, a clear end and a clear result",
        "What carries between runs, and what does not, is the central design decision"}},
      {SessionShape::Round, "Rounds everyone starts and finishes together", std::pair(3u, 8u),
       {"Players arriving mid-round need somewhere to be until the next one",
        "Round length sets everything: too long and nobody waits, too short and nothing happens"}},
      {SessionShape::Unknown, "Not decided — this changes how saving and progression work", std::nullopt,
       {"Worth deciding early — it is the difference between a save system and a scoreboard"}},
  };
  return rows;
}

// Order matters where two rules lead to the same constraint, because constraints() keeps the first
// that holds together with its source. A plan targeting mobile whose idea also says "phone" holds
// MobileFirst once, explained by the chosen target and not by the wording. The same goes for
// SimpleControls, which a mobile target claims before the word "simple" can. The Always rule means
// the resulting set is not empty.
const std::vector<ConstraintRule>& constraint_rules() {
  using D = DesignConstraint;
  // Only rows marked Words use the word list. Its entries are lower case because the idea is
  // lowered before it is searched.
  static const std::vector<ConstraintRule> rows = {
      {ConstraintRule::MobileTarget, {}, D::MobileFirst, "You chose mobile as the target"},
      {ConstraintRule::MobileTarget, {}, D::SimpleControls, "A phone has no keyboard"},
      {ConstraintRule::Words, {"mobile", "phone"}, D::MobileFirst, "You mentioned phones in the idea"},
      {ConstraintRule::Solo, {}, D::SoloFriendly, "You said this is played alone"},
      {ConstraintRule::Others, {}, D::SharedWorld, "Other players are in the world"},
      {ConstraintRule::Rounds, {}, D::ShortSessions, "Rounds are short by definition"},
      {ConstraintRule::Words, {"quick", "short", "fast"}, D::ShortSessions, "You described it as quick or short"},
      {ConstraintRule::Words, {"simple", "casual", "easy"}, D::FastOnboarding, "You described it as simple"},
      {ConstraintRule::Words, {"simple", "casual", "easy"}, D::SimpleControls, "You described it as simple"},
      {ConstraintRule::Words, {"low-poly", "low poly", "stylised", "stylized"}, D::LowPoly, "You described the look"},
      {ConstraintRule::Always, {}, D::SmallTeam, "Quorvane plans for a very small team"},
  };
  return rows;
}

}  // namespace zelvador::gameplan::tables
