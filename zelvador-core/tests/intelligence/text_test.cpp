#include <gtest/gtest.h>

#include "intelligence/intelligence.hpp"

namespace zelvador::intelligence {
namespace {

TEST(FoldAccents, FoldsTheTableAndLowersTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"ÉCRAN Œuvre Façade", "ecran oeuvre facade"},
      {"Straße", "straße"},
      {"Ý Ø Ÿ ÿ", "ý ø ÿ y"},
      {"don\u2019t \u02BCx `y\u00B4 \u2018z", "don't 'x 'y' 'z"},
      {"\u0130", "i\u0307"},
      {"ÀÆÑÜ", "aaenu"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::fold_accents(in), out) << in;
  EXPECT_EQ(fold_without_apostrophes("l'Écran l\u2019HUD"), "l ecran l hud");
}

TEST(ContainsTerm, WildcardsWordBoundariesAndOnePluralS) {
  struct Case {
    const char* text;
    const char* term;
    bool hit;
  };
  const Case cases[] = {
      {"fix the bugs in my shop ui", "bug*", true},
      {"fix the bugs in my shop ui", "bug", true},
      {"fix the bugs in my shop ui", "shop", true},
      {"playerdatastore", "*datastore", true},
      {"playerdatastore", "datastore", false},
      {"prefix", "fix", false},
      {"suite", "ui", false},
      {"the sword", "*word", true},
      {"the sword", "word", false},
      {"swords!", "sword", true},
      {"swordsman", "sword", false},
      {"swordss", "sword", false},
      {"anything", "*", false},
      {"anything", "  ", false},
      {"i don't know", "don't", true},
      {"a autosaved b", "*save*", true},
      {"s'il te plait", "s'il te plait", true},
      {"ecran", "écran", true},
      {"bugbug", "bug", false},
      {"xbug bug", "bug", true},
  };
  for (const auto& c : cases) EXPECT_EQ(text::contains_term(c.text, c.term), c.hit) << c.text << " / " << c.term;
  EXPECT_TRUE(text::contains_term(text::fold_accents("don\u2019t"), "don't"));
}

TEST(Stem, RemovesOnePluralEnding) {
  const std::pair<const char*, const char*> cases[] = {
      {"bus", "bus"}, {"bass", "bass"}, {"maps", "map"}, {"items", "item"}, {"class", "class"},
      {"jeux", "jeux"}, {"animaux", "animau"}, {"cheveux", "cheveu"}, {"écrans", "écran"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::stem(in), out) << in;
}

TEST(PromptForms, SplitsSnakeAndCamelCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"PlayerDataStore", "player data store"}, {"save_data", "save data"},
      {"level2Boss", "level2 boss"},            {"HUDButton", "hudbutton"},
      {"", ""},                                 {"ÉtatJoueur", "etat joueur"},
  };
  for (const auto& [in, split] : cases) {
    const auto forms = prompt_forms(in);
    EXPECT_EQ(forms.split, split) << in;
    EXPECT_EQ(forms.plain, text::fold_accents(in));
  }
}

TEST(Tokens, FoldsAndStemsRunsOfLettersAndDigits) {
  EXPECT_EQ(text::tokens("Les écrans, l'inventaire_2 maps!"),
            (std::vector<std::string>{"les", "ecran", "l", "inventaire", "2", "map"}));
}

}  // namespace
}  // namespace zelvador::intelligence
