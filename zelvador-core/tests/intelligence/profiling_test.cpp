/*
 * Covers the profiling of a prompt, the 3D Studio's reading of a request, language detection and
 * the translation of a prompt. A prompt and optional context counts go into one profile with
 * category, class, risk and evidence, and the UI and 3D profiles inside it are also tested by
 * themselves. Evidence is compared as exact text and by position, so its wording and order count
 * as behaviour. Translation takes the model call and the notice sink as callbacks, which lets the
 * test count calls without a network.
 */
#include <gtest/gtest.h>

#include "intelligence/intelligence.hpp"

namespace zelvador::intelligence {
namespace {

// The input is taken by value so a caller can set just the context fields; the prompt argument
// replaces whatever in.prompt held.
TaskProfile profile(std::string_view prompt, TaskProfileInput in = {}) {
  in.prompt = prompt;
  return profile_task(in);
}

struct ProfileCase {
  const char* prompt;
  TaskCategory category;
  int class_number;
  RiskLevel risk;
  // Only the first evidence entry is compared here; it is also the reason that the explanation
  // text quotes.
  const char* first_evidence;
};

TEST(ProfileTask, CategoryClassAndRiskInEnglishAndFrench) {
  // Close pairs show where the category turns. Eight plain words are an Edit of class 0, and nine
  // are a Feature of class 2. "Could you tell me" opens a Question, yet going on with "and then
  // change the timer" makes it a Feature. "corrige", "bug" and "plante" give the 3 signals of the
  // French fix. Accents are dropped for matching, hence "systeme de sauvegarde" in the evidence.
  // Category and class are separate: "PlayerDataStore is broken" is a Fix of class 2, where the
  // inventory fix is class 1.
  const ProfileCase cases[] = {
      {"Why does my shop UI flicker?", TaskCategory::Question, 0, RiskLevel::Low,
       "explanation requested, no code change expected"},
      {"comment je peux tester ca", TaskCategory::Question, 0, RiskLevel::Low,
       "explanation requested, no code change expected"},
      {"add a comment to the function", TaskCategory::Feature, 2, RiskLevel::Low, "new feature or system"},
      {"Could you tell me how the timer works?", TaskCategory::Question, 0, RiskLevel::Low,
       "explanation requested, no code change expected"},
      {"Could you tell me and then change the timer", TaskCategory::Feature, 2, RiskLevel::Low,
       "new feature or system"},
      {"one two three four five six seven eight nine", TaskCategory::Feature, 2, RiskLevel::Low,
       "new feature or system"},
      {"one two three four five six seven eight", TaskCategory::Edit, 0, RiskLevel::Low, "small localized edit"},
      {"Fix the inventory system", TaskCategory::Fix, 1, RiskLevel::Low, "bug fix wording (1 signal)"},
      {"Add an inventory system", TaskCategory::Architecture, 3, RiskLevel::Medium,
       "multi-system scope (\"inventory\")"},
      {"Add robux purchases saved in the datastore", TaskCategory::Feature, 4, RiskLevel::High,
       "new feature or system"},
      {"PlayerDataStore is broken", TaskCategory::Fix, 2, RiskLevel::Medium, "bug fix wording (1 signal)"},
      {"", TaskCategory::Edit, 0, RiskLevel::Low, "small localized edit"},
      {"corrige le bug du bouton, ça plante", TaskCategory::Fix, 1, RiskLevel::Low, "bug fix wording (3 signals)"},
      {"refactor the combat module", TaskCategory::Refactor, 2, RiskLevel::Low, "refactoring across existing code"},
      {"Crée un système de sauvegarde", TaskCategory::Architecture, 4, RiskLevel::High,
       "multi-system scope (\"systeme de sauvegarde\")"},
      {"explique pourquoi le joueur tombe", TaskCategory::Question, 0, RiskLevel::Low,
       "explanation requested, no code change expected"},
      {"rewrite the whole game from scratch", TaskCategory::Architecture, 3, RiskLevel::Medium,
       "multi-system scope (\"whole game\")"},
      {"renomme la variable", TaskCategory::Edit, 0, RiskLevel::Low, "small localized edit"},
  };
  for (const auto& c : cases) {
    const auto p = profile(c.prompt);
    EXPECT_EQ(p.category, c.category) << c.prompt;
    EXPECT_EQ(p.class_number, c.class_number) << c.prompt;
    // Ties the enumerator values to the numbers, so reordering the enum breaks this line.
    EXPECT_EQ(static_cast<int>(p.task_class), c.class_number) << c.prompt;
    EXPECT_EQ(p.risk, c.risk) << c.prompt;
    // Must hold before front() is called, since that is undefined on an empty vector.
    ASSERT_FALSE(p.evidence.empty()) << c.prompt;
    EXPECT_EQ(p.evidence.front(), c.first_evidence) << c.prompt;
    EXPECT_EQ(p.expects_changes, c.category != TaskCategory::Question) << c.prompt;
  }
}

TEST(ProfileTask, EvidenceAndExplanation) {
  auto p = profile("Could you tell me and then change the timer");
  // The request joined by "and then" counts as 3 parts, reported after the reason for the
  // category.
  EXPECT_EQ(p.evidence, (std::vector<std::string>{"new feature or system", "3 parts in the request"}));

  p = profile("");
  EXPECT_EQ(p.explanation, "Class 0 (Trivial) edit: small localized edit. Risk low.");
  EXPECT_EQ(p.required_capability, CapabilityTier::Basic);
  EXPECT_EQ(p.intent, "");
  EXPECT_EQ(p.ui, UiProfile{});
  EXPECT_EQ(p.three_d, ThreeDProfile{});

  // The category of this prompt is Architecture, but the explanation names it by its UI side, as
  // "mixed gameplay + ui feature", so the two do not match as text.
  p = profile("Add an inventory system");
  EXPECT_TRUE(p.touches_server);
  EXPECT_EQ(p.class_label, "Complex");
  // "inventory" and "system" also make it a mixed gameplay + UI task.
  EXPECT_EQ(p.explanation,
            "Class 3 (Complex) mixed gameplay + ui feature: multi-system scope (\"inventory\"). Risk medium.");

  p = profile("Add robux purchases saved in the datastore");
  EXPECT_TRUE(p.touches_server && p.touches_data && p.touches_monetization);
  EXPECT_EQ(p.required_capability, CapabilityTier::Frontier);
  EXPECT_EQ(p.evidence[1], "keyword \"datastore\": persistent player data (DataStore)");
  // The evidence quotes the keyword and not the prompt, so "purchases" shows up as "purchase".
  EXPECT_EQ(p.evidence[2], "keyword \"purchase\": monetization (purchases must be verified on the server)");

  p = profile("PlayerDataStore is broken");
  // The keyword is found inside a longer identifier and without regard to case.
  EXPECT_EQ(p.evidence[1], "keyword \"datastore\": persistent player data (DataStore)");

  // Without context this prompt is a class 0 Question; 9 files and 5 dependent scripts lift it to
  // class 2. The 30 characters compared end at the colon, which leaves the reason after it
  // unpinned.
  p = profile("Why does my shop UI flicker?", {.context_files = 9, .dependent_scripts = 5});
  EXPECT_LE(p.class_number, 2);
  EXPECT_EQ(p.explanation.substr(0, 30), "Class 2 (Moderate) ui feature:");
}

TEST(ProfileTask, ContextSignals) {
  struct Case {
    TaskProfileInput in;
    std::vector<std::string> tail;
    int class_number;
    RiskLevel risk;
  };
  // The prompt is the same for every row and is class 0 by itself. One or two dependent scripts
  // just add a line, while three raise the class to 1 and the risk to Medium. Files and Studio
  // scripts are summed, so 2 + 1 reads as 3 in context. The size limit is exclusive: 60000
  // characters add nothing, and 60001 add a line and a class.
  const Case cases[] = {
      {{.dependent_scripts = 1}, {"1 dependent script affected"}, 0, RiskLevel::Low},
      {{.dependent_scripts = 2}, {"2 dependent scripts affected"}, 0, RiskLevel::Low},
      {{.dependent_scripts = 3}, {"3 dependent scripts affected"}, 1, RiskLevel::Medium},
      {{.context_files = 2, .studio_scripts = 1}, {"3 files/scripts in context"}, 1, RiskLevel::Low},
      {{.context_files = 6}, {"6 files/scripts in context"}, 1, RiskLevel::Low},
      {{.context_chars = 60001}, {"large context (60001 chars)"}, 1, RiskLevel::Low},
      {{.context_chars = 60000}, {}, 0, RiskLevel::Low},
      {{.follow_up_round = true}, {"follow-up round with the extra context the user approved"}, 0, RiskLevel::Low},
  };
  for (const auto& c : cases) {
    const auto p = profile("rename x", c.in);
    // Skips the reason that comes from the words, and relies on evidence having at least one
    // entry; begin() + 1 would be out of range otherwise.
    const std::vector<std::string> tail(p.evidence.begin() + 1, p.evidence.end());
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(p.class_number, c.class_number);
    EXPECT_EQ(p.risk, c.risk);
  }
}

TEST(ProfileTask, IntentCollapsesWhiteSpaceAndCutsAt400) {
  EXPECT_EQ(profile("  add \n\n a   button\tnow ").intent, "add a button now");
  std::string long_prompt;
  for (int i = 0; i < 100; ++i) long_prompt += "word ";
  const auto intent = profile(long_prompt).intent;
  EXPECT_TRUE(intent.ends_with("\u2026"));
  // The 500 characters shrink to 499 once the trailing space goes, still over the limit. The cut
  // keeps 400, the last being the space after the 80th "word", and the ellipsis adds 3 bytes in
  // UTF-8, giving 403.
  EXPECT_EQ(intent.size(), 400 + 3);
  // Twice 100 words gives the 200 in the evidence, so the count is taken from the full prompt and
  // not from the shortened intent.
  const auto p = profile(long_prompt + long_prompt);
  EXPECT_EQ(p.evidence[1], "long request (200 words)");
}

TEST(ProfileUi, ScreensRequirementsAndTerms) {
  auto p = profile_ui("Make a shop menu with tabs for weapons and skins", false);
  EXPECT_TRUE(p.is_ui_task);
  EXPECT_EQ(p.screen_type, ScreenType::Shop);
  // Terms do not follow the order of the prompt, which has "shop" before "menu".
  EXPECT_EQ(p.matched_terms, (std::vector<std::string>{"menu", "shop"}));
  EXPECT_EQ(p.interaction_requirement, RequirementLevel::Medium);
  EXPECT_EQ(p.ui_requirement, RequirementLevel::Medium);
  EXPECT_EQ(p.ui_complexity, 1);
  EXPECT_EQ(p.visual_requirement, RequirementLevel::Low);
  EXPECT_EQ(p.responsive_requirement, RequirementLevel::Medium);
  EXPECT_TRUE(p.mixed_with_gameplay);

  // "button" is too weak to make a UI task by itself; naming the HUD settles both that and the
  // screen type.
  EXPECT_FALSE(profile_ui("Add a button", false).is_ui_task);
  p = profile_ui("Add a button to the HUD", false);
  EXPECT_TRUE(p.is_ui_task);
  EXPECT_EQ(p.screen_type, ScreenType::Hud);

  // The full stop does not hide the short word "ui". The flag is set here, and the responsive
  // requirement is High where the shop prompt, with it clear, had Medium.
  p = profile_ui("Improve the ui.", true);
  EXPECT_EQ(p.matched_terms, std::vector<std::string>{"ui"});
  EXPECT_EQ(p.screen_type, ScreenType::Generic);
  EXPECT_EQ(p.responsive_requirement, RequirementLevel::High);

  // Accents and typographic apostrophes are folded before matching, so the term comes back as
  // "barre d endurance", with a space where the apostrophe was.
  p = profile_ui("Ajoute une barre d’endurance à l’écran", false);
  EXPECT_EQ(p.screen_type, ScreenType::Hud);
  EXPECT_EQ(p.matched_terms, (std::vector<std::string>{"barre d endurance", "ecran"}));
  EXPECT_TRUE(p.mixed_with_gameplay);
  // One weak word is not enough but two together are, as "panel" and "tooltip" show.
  EXPECT_FALSE(profile_ui("open the panel", false).is_ui_task);
  EXPECT_TRUE(profile_ui("open the panel and the tooltip", false).is_ui_task);
}

TEST(ProfileTask, UiAndThreeDEvidence) {
  auto p = profile("Make a shop menu with tabs for weapons and skins");
  // "make" with "weapons" also asks for a 3D asset; its line comes after the UI line.
  EXPECT_EQ(std::vector<std::string>(p.evidence.end() - 2, p.evidence.end()),
            (std::vector<std::string>{"Mixed gameplay + UI task (Shop): menu, shop", "3D asset task (Weapon): weapon"}));
  EXPECT_TRUE(p.touches_ui && p.touches_client);
  p = profile("Model a low-poly dragon with idle and walk animations");
  EXPECT_EQ(p.evidence.back(), "3D asset task (Creature): model, low-poly, dragon");
  EXPECT_TRUE(p.explanation.find(" 3d asset (creature): ") != std::string::npos) << p.explanation;
}

TEST(ProfileThreeD, AssetsAndTargets) {
  auto p = profile_three_d("Model a low-poly dragon with idle and walk animations", false);
  EXPECT_TRUE(p.requires3d);
  EXPECT_EQ(p.asset_type, asset3d::AssetType::Creature);
  EXPECT_EQ(p.geometry_complexity, RequirementLevel::Low);
  EXPECT_EQ(p.visual_complexity, RequirementLevel::Medium);
  // The prompt never says "rig", yet a creature with idle and walk animations needs one at High.
  EXPECT_EQ(p.rig_requirement, RequirementLevel::High);
  EXPECT_EQ(p.animation_requirement, RequirementLevel::High);
  EXPECT_EQ(p.texture_requirement, RequirementLevel::Low);
  EXPECT_EQ(p.matched_terms, (std::vector<std::string>{"model", "low-poly", "dragon"}));
  EXPECT_EQ(p.engine_target, "roblox");
  EXPECT_EQ(p.performance_target, "cross");
  EXPECT_EQ(profile_three_d("Model a low-poly dragon", true).performance_target, "mobile");

  // A verb such as "Design" or "make" is not enough when its object is a screen or a menu button,
  // whereas "low-poly" carries the request through even with "HUD" in it.
  EXPECT_FALSE(profile_three_d("Design the settings screen", false).requires3d);
  EXPECT_FALSE(profile_three_d("make the menu button bigger", false).requires3d);
  EXPECT_TRUE(profile_three_d("a low-poly dragon for the HUD", false).requires3d);
  p = profile_three_d("Build a vehicle model for the npc", false);
  EXPECT_TRUE(p.requires3d);
  EXPECT_EQ(p.asset_type, asset3d::AssetType::Vehicle);
  EXPECT_EQ(p.performance_target, "pc");
  EXPECT_FALSE(profile_three_d("Build a car for the npc", false).requires3d);
  EXPECT_EQ(profile_three_d("create a detailed sword with texture", false).visual_complexity, RequirementLevel::High);
}

// The 3D Studio takes any description of a thing; the chat keeps its stricter rule.
TEST(ProfileThreeD, TheStudioTakesADescriptionTheChatDoesNot) {
  using asset3d::AssetType;
  struct Case {
    const char* request;
    // Expected of profile_three_d, while the next field is expected of profile_asset_request on
    // the same text. No row has the first true and the second false.
    bool chat;
    bool studio;
    AssetType type;  // as the studio reads it
  };
  // A bare noun phrase is enough for the studio, in English, French or Chinese. The type is
  // narrowed where a word allows it: a tower is Building and a statue is Prop, while a chest or a
  // guitar stays Model. A UI word counts with a hyphen or a plural attached, so "GUI-based" and
  // "HUDs" refuse the chest.
  const std::vector<Case> cases = {
      {"A small wooden treasure chest with iron bands", false, true, AssetType::Model},
      {"Create a small wooden treasure chest…", false, true, AssetType::Model},
      {"a stone tower", false, true, AssetType::Building},
      {"Un coffre en bois", false, true, AssetType::Model},
      {"a low-poly dragon for the HUD", true, true, AssetType::Creature},
      {"Build a vehicle model", true, true, AssetType::Vehicle},
      // The UI words are words of their own: "gui" is in neither of these.
      {"A penguin statue", false, true, AssetType::Prop},
      {"an old guitar", false, true, AssetType::Model},
      {"一把木剑", false, true, AssetType::Model},
      // Nothing to model, or plainly a screen.
      {"", false, false, AssetType::Generic},
      {"make the menu button bigger", false, false, AssetType::Generic},
      {"Treasure chest HUD", false, false, AssetType::Generic},
      {"a GUI chest", false, false, AssetType::Generic},
      {"chest interface", false, false, AssetType::Generic},
      {"Design the inventory screen with three buttons", false, false, AssetType::Generic},
      {"a GUI-based chest", false, false, AssetType::Generic},
      {"chest HUDs", false, false, AssetType::Generic},
      // No letter, nothing described.
      {".", false, false, AssetType::Generic},
      {"42 !?", false, false, AssetType::Generic},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(profile_three_d(k.request, false).requires3d, k.chat) << k.request;
    const ThreeDProfile p = profile_asset_request(k.request, false);
    EXPECT_EQ(p.requires3d, k.studio) << k.request;
    // Checked for refused requests too, which must stay Generic.
    EXPECT_EQ(p.asset_type, k.type) << k.request;
    if (k.studio) {
      EXPECT_EQ(p.engine_target, "roblox") << k.request;
      EXPECT_EQ(p.performance_target, "cross") << k.request;
    }
  }
  // The traits come from the words, as for any 3D request.
  const ThreeDProfile rigged = profile_asset_request("a treasure chest with a rig that opens", true);
  EXPECT_EQ(rigged.rig_requirement, RequirementLevel::High);
  EXPECT_EQ(rigged.performance_target, "mobile");
  // "rig" is the sole matched term, so the chest was accepted without any matched word for the
  // thing itself.
  EXPECT_EQ(rigged.matched_terms, (std::vector<std::string>{"rig"}));
}

// In the 3D Studio a UI word refuses a request only where it names what is to
// be made as a screen, a menu or a HUD; a thing named by a UI word is an asset.
TEST(ProfileThreeD, TheStudioTakesAThingNamedByAUiWordButNoScreen) {
  struct Case {
    const char* request;
    bool studio;
  };
  // The rows are best read in pairs. "a screen" is a thing, but "a screen with three buttons" is
  // an interface. "a big red button" is a thing until "for the main menu" gives it a place in one,
  // and "a 3D model of" in front turns it back into an asset. Where another thing is to be made,
  // as in "a chest for the inventory screen", the later UI word does not count against it. An
  // opening such as "For the lobby:" is passed over, and the main menu behind it is still refused.
  const std::vector<Case> cases = {
      // Things.
      {"a big red button", true},
      {"A big red button", true},
      {"Make a big red button", true},
      {"a big red button with a glowing ring around it", true},
      {"a big red button on a metal pedestal", true},
      {"an old brass doorbell button", true},
      {"a Japanese folding screen", true},
      {"a folding screen with painted cranes", true},
      {"Build a screen door for the farmhouse", true},
      {"a button", true},
      {"a screen", true},
      {"an old arcade cabinet with a screen", true},
      {"an old arcade cabinet with a screen and two buttons", true},
      {"a TV showing the main menu", true},
      {"a laptop with a cracked screen", true},
      {"a remote control with many buttons", true},
      {"a control panel with buttons and a screen", true},
      {"a robot with a screen for a face", true},
      {"a chest for the inventory screen", true},
      {"a spinning sword to show in the shop menu", true},
      {"a touch screen kiosk", true},
      {"a penguin button badge", true},
      {"a buttoned leather coat", true},
      {"un gros bouton rouge", true},
      {"Un écran pliant japonais", true},
      {"un paravent japonais", true},
      {"une vieille borne d'arcade avec un écran", true},
      {"un robot avec un écran sur le ventre", true},
      // The profile says 3D: taken whatever the UI words.
      {"a low-poly dragon for the HUD", true},
      {"a low-poly menu board", true},
      {"a 3D model of a big red button for the main menu", true},
      // Screens, menus and HUDs.
      {"Design the inventory screen with three buttons", false},
      {"a main menu with a play button", false},
      {"make a HUD showing health", false},
      {"make a UI button", false},
      {"Design the settings screen", false},
      {"the loading screen", false},
      {"a game over screen", false},
      {"a start button", false},
      {"a close button for the shop", false},
      {"Add a jump button for mobile players", false},
      {"a screen with three buttons", false},
      {"a big red button for the main menu", false},
      {"a button on the HUD", false},
      {"a pause menu", false},
      {"Menu", false},
      {"chest HUDs", false},
      {"a sci-fi interface", false},
      {"A shop GUI with tabs", false},
      {"For the lobby: the main menu", false},
      {"Conçois l'écran d'inventaire avec trois boutons", false},
      {"un menu principal avec un bouton jouer", false},
      {"fais un HUD qui affiche la vie", false},
      {"l'écran de chargement", false},
      {"un bouton fermer", false},
      {"un écran avec deux boutons", false},
      {"un gros bouton rouge pour le menu principal", false},
  };
  for (const Case& k : cases) {
    const ThreeDProfile p = profile_asset_request(k.request, false);
    EXPECT_EQ(p.requires3d, k.studio) << k.request;
    if (k.studio) {
      EXPECT_EQ(p.engine_target, "roblox") << k.request;
    }
  }
  // The chat keeps its rule: none of these things is a 3D request there.
  for (const char* thing : {"a big red button", "a Japanese folding screen", "an old arcade cabinet with a screen"})
    EXPECT_FALSE(profile_three_d(thing, false).requires3d) << thing;
}

// What a 3D request asks to make, as it writes it: its first phrase that
// names something, without the words that ask for it, its article or size.
TEST(ProfileThreeD, WhatTheStudioIsAskedToMakeIsTheThingItsFirstPhraseNames) {
  // The phrase ends at a comma or at "with", while "of" stays inside the name, giving "chest of
  // drawers". Size words such as "small", "big" and "petit" go, but "vieille" and "wooden" stay.
  // "For the lobby:" is skipped because the thing comes after the colon. Runs of spaces and tabs
  // become one space and zero-width spaces vanish, while case and accents are left as written. "a
  // 3D model" asks without naming anything, so the result is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"a small wooden treasure chest", "wooden treasure chest"},
      {"Create a small wooden treasure chest…", "wooden treasure chest"},
      {"A small wooden treasure chest with iron bands", "wooden treasure chest"},
      {"make me a 3D model of a treasure chest, low poly", "treasure chest"},
      {"For the lobby: a big red button", "red button"},
      {"I would like a lantern", "lantern"},
      {"a Japanese   folding\tscreen", "Japanese folding screen"},
      {"a\u200b stone\u200b well", "stone well"},
      {"a chest of drawers", "chest of drawers"},
      {"Un petit coffre au trésor en bois", "coffre au trésor en bois"},
      {"crée une vieille borne d'arcade avec un écran", "vieille borne d'arcade"},
      {"un modèle 3D d'épée", "épée"},
      {"一把木剑", "一把木剑"},
      // Nothing named.
      {"a 3D model", ""},
      {"", ""},
      {"!?", ""},
  };
  for (const auto& [request, asked] : cases) EXPECT_EQ(asked_thing(request), asked) << request;
}

TEST(DetectLanguage, MarkerWordsScriptsAndCode) {
  using L = text::DetectedLanguage;
  // A common word decides: "the" makes "fix the bug" English, and without it "fix bug" stays
  // Undetermined. Text in backticks is left out, so "la" and "le" in the code do not count as
  // French. Cyrillic text is NonEnglish as well.
  const std::pair<const char*, L> cases[] = {
      {"ajoute un bouton dans la boutique", L::NonEnglish},
      {"fix the bug", L::English},
      {"fix bug", L::Undetermined},
      {"PlayerData HUD", L::Undetermined},
      {"Crée un système de sauvegarde", L::NonEnglish},
      {"`local x = la + le` fix it now", L::English},
      {"Привет всем друзья", L::NonEnglish},
      {"l'inventaire n'est pas sauvegardé", L::NonEnglish},
      {"add the new button", L::English},
      {"lorem ipsum dolor", L::Undetermined},
  };
  for (const auto& [in, lang] : cases) EXPECT_EQ(text::detect_language(in), lang) << in;
}

TEST(Translation, CleansRepliesAndBuildsResults) {
  // Labels are peeled off repeatedly, so four in a row leave just "x", and they are matched by
  // case, so "english:" stays. An enclosing pair of quotes is removed, but not when there are more
  // quotes inside, because the outer two may not belong together.
  const std::pair<const char*, const char*> cleaned[] = {
      {"Translation: \"add a shop\"", "add a shop"},
      {"  \"say \"hi\" now\"  ", "\"say \"hi\" now\""},
      {"english: add", "english: add"},
      {"Translation: English: Here is the translation: Translated: x", "x"},
      {"\"\"", ""},
  };
  for (const auto& [in, out] : cleaned) EXPECT_EQ(translation::clean_reply(in), out) << in;

  const auto t = translation::with_reply("ajoute un bouton", "Translation: add a button");
  EXPECT_EQ(t, (translation::TranslationResult{"ajoute un bouton", "add a button", true,
                                               text::DetectedLanguage::NonEnglish}));
  // Outer spaces are ignored when the reply is compared with the request. An equal reply counts as
  // no translation, and text is then the request with its own spaces kept. A blank reply is no
  // translation either.
  const auto same = translation::with_reply(" ajoute un bouton ", "ajoute un bouton");
  EXPECT_FALSE(same.translated);
  EXPECT_EQ(same.text, " ajoute un bouton ");
  EXPECT_FALSE(translation::with_reply("ajoute un bouton", "  ").translated);

  // Pins the length, so a rewording that changes it has to be matched here.
  EXPECT_EQ(translation::system_prompt().size(), 621u);
  // A notice quotes at most 80 characters of the request, so the 100 letters are cut to 80 and an
  // ellipsis is added.
  EXPECT_EQ(translation::attached_notice(std::string(100, 'a')),
            "An English translation was added for the model. Your own wording is sent too and stays the "
            "reference: \u201c" + std::string(80, 'a') + "\u2026\u201d");
  EXPECT_EQ(translation::failed_notice("boom"),
            "Your request could not be translated to English (boom); the model received your own wording only.");
}

TEST(TranslatePrompt, OneCompletionAndItsNotices) {
  using translation::translate_prompt;
  struct Case {
    const char* prompt;
    // When false, even a French prompt must lead to no call.
    bool active;
    Result<std::string> reply;
    int calls;
    bool translated;
    std::vector<std::string> notices;
  };
  const std::string fr = "ajoute un bouton dans la boutique";
  // Some outcomes are silent and some are not. A cancelled call or a reply equal to the request
  // leaves no notice, while a provider failure, or a reply that is blank after cleaning, tells the
  // user that only their own wording was sent. The French request has 33 characters, under the 80
  // of a notice, so it is quoted whole.
  const Case cases[] = {
      {"ajoute un bouton dans la boutique", false, std::string("x"), 0, false, {}},
      {"add a button to the shop", true, std::string("x"), 0, false, {}},
      {"ajoute un bouton dans la boutique", true, std::string("Translation: add a button to the shop"), 1, true,
       {"An English translation was added for the model. Your own wording is sent too and stays the reference: "
        "\u201c" + fr + "\u201d"}},
      {"ajoute un bouton dans la boutique", true, std::string(" \"\" "), 1, false,
       {"The English translation of your request came back empty; the model received your own wording only."}},
      {"ajoute un bouton dans la boutique", true, std::string(fr), 1, false, {}},
      {"ajoute un bouton dans la boutique", true, std::unexpected(CoreError::cancelled()), 1, false, {}},
      {"ajoute un bouton dans la boutique", true,
       std::unexpected(CoreError::provider(ProviderFailure::Network, "Could not reach Anthropic: timeout")), 1, false,
       {"Your request could not be translated to English (Could not reach Anthropic: timeout); the model received "
        "your own wording only."}},
  };
  for (const auto& c : cases) {
    int calls = 0;
    std::vector<std::string> notices;
    const auto r = translate_prompt(
        c.prompt, c.active,
        [&](std::string_view system, std::string_view prompt) {
          ++calls;
          EXPECT_EQ(system, translation::system_prompt());
          EXPECT_EQ(prompt, c.prompt);
          return c.reply;
        },
        [&](std::string m) { notices.push_back(std::move(m)); });
    EXPECT_EQ(calls, c.calls) << c.prompt;
    EXPECT_EQ(r.translated, c.translated) << c.prompt;
    EXPECT_EQ(notices, c.notices) << c.prompt;
    // Holds on failure too, so the user's wording is kept whatever the call returned.
    EXPECT_EQ(r.original, c.prompt);
  }
}

}  // namespace
}  // namespace zelvador::intelligence
