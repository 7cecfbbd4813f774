// The text steps of a dictation: clean-up, near names, the glossaries, the
// merge into the prompt and the word count.
#include <gtest/gtest.h>

#include "text.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {
namespace {

struct Case {
  const char* in;
  const char* out;
};

TEST(TranscriptCleanup, MakesTheTranscriptReadAsTyped) {
  const Case cases[] = {
      {"at 2, no, at 3", "At 3"},
      {"make it red, sorry, blue", "Make it blue"},
      {"make it red, sorry, make it blue", "Make it blue"},
      {"euh je veux un bouton bleu", "Je veux un bouton bleu"},
      {"um, uh, add a door", "Add a door"},
      {"the the door", "The door"},
      {"go. go now", "Go. go now"},
      {"E, add a shop", "Add a shop"},
      {"A, B, C", "A, B, C"},
      {"put it here, no, there. Then save, I mean, save all!", "Put it there. Then save all!"},
      {"um", ""},
      {"", ""},
      {"   ", ""},
      // No word before the marker: nothing is kept before the correction.
      {", no, blue", "Blue"},
      {"euh, the door", "The door"},
      {"no I mean it", "No I mean it"},
      // Two words whose first is not before the marker: the text stays.
      {"paint it red, sorry, dark blue", "Paint it red, sorry, dark blue"},
      {"a, add a door", "Add a door"},
      {"à, ajoute une porte", "À, ajoute une porte"},
      {"é, ajoute une porte", "Ajoute une porte"},
      {"mets le rouge, plutôt, bleu", "Mets le bleu"},
      {"Make It Red, SORRY, blue", "Make It blue"},
      {"ok ,, done", "Ok, done"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_transcript(c.in), c.out) << c.in;
}

TEST(TranscriptCleanup, FixNearNamesTakesOnlyASingleCandidate) {
  const std::vector<std::string> candidates = near_name_candidates({{"CombatService", "combat service"}}, {});
  EXPECT_EQ(fix_near_names("the combatservise, deals", candidates), "the CombatService, deals");
  EXPECT_EQ(fix_near_names("combat CombatService", candidates), "combat CombatService");
  EXPECT_EQ(fix_near_names("xyzservice", candidates), "xyzservice");
  // Listed three times among the candidates: never restored.
  EXPECT_EQ(fix_near_names("tweenservise", candidates), "tweenservise");
  EXPECT_EQ(fix_near_names("replicatedstorag", candidates), "replicatedstorag");
  // Single spaces only: other white space is part of the piece.
  EXPECT_EQ(fix_near_names("a  combatservise", candidates), "a  CombatService");
  EXPECT_TRUE(is_near_name("combatservise", "CombatService"));
  EXPECT_FALSE(is_near_name("combatserv", "CombatService"));  // three edits
  EXPECT_FALSE(is_near_name("kombatservice", "CombatService"));
  EXPECT_FALSE(is_near_name("Combat", "Combat"));
  // Two letters more is still near; three is not.
  const auto personal = near_name_candidates({}, {"Zorbulator"});
  EXPECT_EQ(fix_near_names("zorbulatorxy! zorbulatorxyz", personal), "Zorbulator! zorbulatorxyz");
  EXPECT_TRUE(is_near_name("ZORBULAT", "Zorbulator"));
}

TEST(DictationGlossary, WritesSpokenTermsAsCodeSpellsThem) {
  const Case cases[] = {
      {"Add a Remote Event to the starter gui", "Add a RemoteEvent to the StarterGui"},
      {"a guidance quilt", "a guidance quilt"},
      {"two NPCS and a Hud", "two NPCs and a HUD"},
      {"the server script service, the gui.", "the ServerScriptService, the GUI."},
      {"my_gui stays", "my_gui stays"},
      {"guié stays", "guié stays"},
      {"ggui gui, guigui hud2 hud_ hud", "ggui GUI, guigui hud2 hud_ HUD"},
      {"gui", "GUI"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_glossary(c.in), c.out) << c.in;
  EXPECT_EQ(replace_phrase("Straße strasse", "strasse", "X"), "Straße X");
  EXPECT_EQ(replace_phrase("İstanbul remote event", "remote event", "RemoteEvent"), "İstanbul RemoteEvent");
  EXPECT_EQ(replace_phrase("text", "", "X"), "text");
  EXPECT_EQ(normalize_spaces("  a \t b\u00a0c\n"), "a b c");
}

TEST(DictationGlossary, SpokenFormsAndTheProjectGlossary) {
  const Case forms[] = {{"CombatService", "combat service"}, {"GUIButton", "gui button"},
                        {"UIListLayout", "ui list layout"},  {"remote_event", "remote event"},
                        {"Level2Boss", "level2 boss"},      {"Écran-Principal", "Écran principal"}};
  for (const auto& c : forms) EXPECT_EQ(spoken_form(c.in), c.out) << c.in;

  const auto glossary = build_project_glossary(
      {"game.ReplicatedStorage.CombatService", "Coins", std::string(41, 'a') + "B", "Bad\tName", "Ends.",
       "  CombatService  ", "InventoryApi"});
  ASSERT_EQ(glossary.size(), 2u);
  EXPECT_EQ(glossary[0].term, "CombatService");
  EXPECT_EQ(glossary[0].spoken, "combat service");
  EXPECT_EQ(glossary[1].term, "InventoryApi");
  EXPECT_EQ(apply_project_glossary("the combat service deals damage", glossary), "the CombatService deals damage");

  std::vector<std::string> many;
  for (int i = 0; i < 45; ++i) many.push_back("Name" + std::to_string(i) + "Service");
  EXPECT_EQ(build_project_glossary(many).size(), 40u);
}

TEST(DictationMerge, JoinsTheDictationToThePromptText) {
  struct MergeCase {
    const char* existing;
    const char* dictated;
    bool replace;
    const char* out;
  };
  const MergeCase cases[] = {
      {"", "  hello world ", false, "Hello world"},
      {"Make a door", "open it", false, "Make a door. Open it"},
      {"Make a door", "and paint it red", false, "Make a door and paint it red"},
      {"Make a door.", "and paint it", false, "Make a door. And paint it"},
      {"Add coins,", "make them spin", false, "Add coins, Make them spin"},
      {"Add coins:  ", "gold ones", false, "Add coins: Gold ones"},
      {"Crée une porte", "puis ouvre-la", false, "Crée une porte puis ouvre-la"},
      {"Old prompt", "new prompt", true, "New prompt"},
      {"   ", "new prompt", false, "New prompt"},
      {"Ask", "andrew helps", false, "Ask. Andrew helps"},
      {"  Keep", "Then go", false, "  Keep then go"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_dictation(c.existing, c.dictated, c.replace), c.out) << c.dictated;
  EXPECT_EQ(word_count("  Make   a\tdoor "), 3u);
  EXPECT_EQ(word_count("a\u00a0b\u3000c"), 3u);
  EXPECT_EQ(word_count(""), 0u);
  EXPECT_EQ(capitalize_first("ßig"), "SSig");
  EXPECT_EQ(lowercase_first("Élan"), "élan");
}

TEST(DictationMeta, ReadsTheObjectAndTheArrayForm) {
  auto obj = codec::read_json<VoiceMeta>(
      R"~({"providerId":"demo","providerName":"Offline demo (no AI)","durationMs":1200,"at":"x","uploaded":false,"words":6,"keptAudio":false,"extra":1})~");
  ASSERT_TRUE(obj);
  EXPECT_FALSE(obj->language);
  EXPECT_EQ(codec::write_json(*obj),
            R"~({"providerId":"demo","providerName":"Offline demo (no AI)","language":null,"durationMs":1200,)~"
            R"~("at":"x","uploaded":false,"words":6,"keptAudio":false})~");
  auto arr = codec::read_json<VoiceMeta>(R"~(["local","L","en",5,"t",false,2,true])~");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->language, "en");
  EXPECT_TRUE(arr->kept_audio);
  auto missing = codec::read_json<VoiceMeta>(
      R"~({"providerId":"demo","providerName":"d","durationMs":1,"at":"x","uploaded":false,"keptAudio":false})~");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("words"), std::string::npos);
  auto short_array = codec::read_json<VoiceMeta>(R"~(["local","L"])~");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct VoiceMeta with 8 elements"), std::string::npos);
  EXPECT_FALSE(codec::read_json<VoiceMeta>(
      R"~({"providerId":"a","providerId":"b","providerName":"d","durationMs":1,"at":"x","uploaded":false,"words":1,"keptAudio":false})~"));
}

}  // namespace
}  // namespace zelvador::voice
