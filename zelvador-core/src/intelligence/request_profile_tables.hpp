// The vocabulary of the UI and 3D request profiles, as stored.
#pragma once

#include <array>
#include <string_view>

#include "intelligence/records.hpp"

namespace zelvador::intelligence::tables {

using sv = std::string_view;

// Searched after folding without apostrophes.
inline constexpr std::array<sv, 47> ui_profile_terms = {
    " hud ", " ui ", " ui,", " ui.", " gui ", "menu", "inventory", "shop", "quest", "reward", "settings",
    "leaderboard", "health bar", "stamina bar", "hotbar", "popup", "modal", "dialog", "button", "panel",
    "navigation", "mobile interface", "desktop interface", "screen", "tooltip", "notification",
    "loading screen", "game over", "battle pass", "character screen", "equipment", "daily reward", "interface",
    "barre de vie", "barre d'endurance", "barre de", "inventaire", "boutique", "écran", "bouton", "jauge",
    "magasin", "paramètres", "classement", "quête", "récompense", "fenêtre"};

// Compared for equality with the terms profile_ui records, which are folded and stripped of outer
// spaces and closing punctuation, so an entry here must have that form: "ui" answers for " ui ", "
// ui," and " ui." alike. One of these alone is enough for a Generic screen; without one, two
// recorded terms are needed.
inline constexpr std::array<sv, 6> ui_generic_terms = {"ui", "gui", "hud", "interface", "mobile interface",
                                                       "desktop interface"};

// Counted as substrings, so "look" is also found in "looking". Each entry counts once however
// often it occurs. A named screen adds one to the count: "a clean modern shop" gives 2 + 1 = 3, a
// High visual requirement.
inline constexpr std::array<sv, 11> visual_words = {"polished", "beautiful", "cool",   "style",  "theme", "modern",
                                                    "clean",    "premium",   "look",   "design", "visual"};
// Three different hits make the interaction High, which also adds a point to the complexity score:
// "drag and drop to equip" reaches it. "tab" is in complexity_words too, so a single "tab" raises
// both counts.
inline constexpr std::array<sv, 12> interaction_words = {"drag", "drop", "select", "equip",  "tab",    "scroll",
                                                         "click", "tap", "swipe",  "toggle", "hover", "input"};
// Stems where the ending varies: "animat" covers "animate", "animated" and "animation". The number
// of entries found goes through requirement_level, so none gives None and three or more give High.
inline constexpr std::array<sv, 7> animation_words = {"animat", "tween", "transition", "fade",
                                                      "slide",  "bounce", "pulse"};
// The leading space in " bar" lets "health bar" count but not "hotbar", where the letters are
// joined to the word before. "categor" is cut short to cover both "category" and "categories".
inline constexpr std::array<sv, 8> complexity_words = {"categor", "grid", "detail", "tab",
                                                       "list",    " bar", "panel",  "button"};
// Tested before desktop_words, so a request that speaks of both mobile and desktop gets the High
// responsive requirement.
inline constexpr std::array<sv, 3> mobile_words = {"mobile", "responsive", "touch"};
// The spaces keep " pc " from being found inside "npc". It still matches at either end of a
// request, because the searched text is padded with a space on each side.
inline constexpr std::array<sv, 2> desktop_words = {"desktop", " pc "};

// Searched after folding without apostrophes.
inline constexpr std::array<sv, 20> gameplay_words = {
    "sprint", "stamina", "endurance", "boss",   "combat", "damage",   "dégât",      "enemy",  "ennemi", "spawn",
    "phase",  "weapon",  "arme",      "ability", "capacité", "système de", "system", "npc", "quest logic", "score"};

// One step from a word of the request to the screen it means. Several terms may share a type, and
// the first entry of the table that is found decides, not the word that stands first in the
// request.
struct ScreenTerm {
  sv term;  // searched after folding without apostrophes, at a word start
  ScreenType type;
};

// The order is a priority. "options menu" stands before "menu", so that it gives Settings and not
// Generic, and "shop" before "hud", so that "a shop hud" is a Shop. The declared count must equal
// the number of entries: a larger one would leave entries with an empty term, which at_word_start
// finds in any padded text.
inline constexpr std::array<ScreenTerm, 37> screen_terms = {{
    {"inventory", ScreenType::Inventory},
    {"backpack", ScreenType::Inventory},
    {"shop", ScreenType::Shop},
    {"store", ScreenType::Shop},
    {"settings", ScreenType::Settings},
    {"options menu", ScreenType::Settings},
    {"quest", ScreenType::QuestLog},
    {"daily reward", ScreenType::DailyRewards},
    {"reward", ScreenType::DailyRewards},
    {"leaderboard", ScreenType::Leaderboard},
    {"character screen", ScreenType::CharacterScreen},
    {"equipment", ScreenType::Equipment},
    {"battle pass", ScreenType::BattlePass},
    {"popup", ScreenType::Modal},
    {"modal", ScreenType::Modal},
    {"dialog", ScreenType::Modal},
    {"notification", ScreenType::Notification},
    {"toast", ScreenType::Notification},
    {"game over", ScreenType::GameOver},
    {"loading screen", ScreenType::LoadingScreen},
    {"hud", ScreenType::Hud},
    {"health bar", ScreenType::Hud},
    {"stamina bar", ScreenType::Hud},
    {"hotbar", ScreenType::Hud},
    {"menu", ScreenType::Generic},
    {"inventaire", ScreenType::Inventory},
    {"sac à dos", ScreenType::Inventory},
    {"boutique", ScreenType::Shop},
    {"magasin", ScreenType::Shop},
    {"paramètres", ScreenType::Settings},
    {"réglages", ScreenType::Settings},
    {"quête", ScreenType::QuestLog},
    {"récompense", ScreenType::DailyRewards},
    {"classement", ScreenType::Leaderboard},
    {"barre de vie", ScreenType::Hud},
    {"barre d'endurance", ScreenType::Hud},
    {"écran de chargement", ScreenType::LoadingScreen},
}};

// Compared as they stand with a text from fold_accents, so they must be written without accents.
// An entry with an outer space is searched as a plain substring, space included; the others must
// start a word but may run on, so "mesh" also finds "meshes". Recorded terms lose the outer space:
// "car " becomes "car".
inline constexpr std::array<sv, 32> three_d_terms = {
    "3d model", "3d asset", "3d ", "model", "mesh", "sculpt", "low-poly", "low poly", "lowpoly", "creature",
    "monster", "dragon", "character model", "prop", "weapon", "sword", "vehicle", "car ", "building", "statue",
    "figurine", "blender", "gltf", "glb", "fbx", "rig", "rigged", "armature", "skeleton", "animate the model",
    "3d character", "voxel"};

// Written without accents for the same reason as the 3D terms, and found anywhere in the text.
// "model" is both a verb here and an asset kind, so "a model" meets both conditions of asks_for_3d
// by itself. "screen" holds the letters of "cree", but a text with "screen" is already turned away
// by three_d_ui_words.
inline constexpr std::array<sv, 12> three_d_action_verbs = {"create", "make", "generate", "build", "model", "design",
                                                            "sculpt", "add",  "cree",     "genere", "fais", "modelise"};

// One of these settles the matter with no verb, and even beside a UI word: "a button shaped like a
// dragon" counts as 3D in asks_for_3d. The file endings keep their dot, so a bare "glb" is a 3D
// term but not a strong one.
inline constexpr std::array<sv, 15> strong_three_d_terms = {
    "3d model", "3d asset", "3d character", "low-poly", "low poly", "lowpoly", "mesh", "blender",
    "creature", "dragon",   "voxel",        "rigged",   "armature", ".glb",     ".fbx"};

// These cancel only the route through a verb and an asset kind: "make a sword button" is not taken
// as 3D, although it has both.
inline constexpr std::array<sv, 5> three_d_ui_words = {"screen", "button", "hud", "gui", "interface"};

// The 3D Studio reads what is to be made from the request's first phrase,
// which ends at one of these words or at a mark of punctuation.
inline constexpr auto studio_phrase_breaks = std::to_array<sv>({
    "with", "for", "showing", "displaying", "listing", "that", "which", "where", "when", "to", "on", "onto", "in",
    "into", "inside", "from", "under", "above", "behind", "near", "at", "like", "so",
    "avec", "pour", "qui", "que", "affichant", "montrant", "sur", "dans", "sous", "comme"});
// The words before the thing such a phrase names, which are not its name:
// asking, the article, a possessive, "3D model of", and the size, which is
// the asset's scale ("make me a small wooden chest" names a "wooden chest").
inline constexpr auto studio_thing_lead_words = std::to_array<sv>({
    "i", "we", "want", "need", "would", "please", "pls", "can", "could", "you", "just", "me", "us",
    "make", "create", "build", "generate", "model", "design", "sculpt", "add", "give", "draw", "craft",
    "a", "an", "the", "some", "my", "our", "your", "this", "these", "new", "another", "of",
    "3d", "asset", "mesh", "object",
    "small", "little", "tiny", "mini", "big", "large", "huge", "giant", "medium",
    "je", "veux", "voudrais", "peux", "stp", "svp", "moi",
    "cree", "creer", "creez", "fais", "faire", "faites", "construis", "construire", "genere", "generer",
    "modelise", "modeliser", "dessine", "dessiner", "ajoute", "ajouter", "donne",
    "un", "une", "le", "la", "les", "l", "des", "du", "de", "d", "mon", "ma", "mes", "notre", "nos", "votre", "vos",
    "ce", "cet", "cette", "ces", "nouveau", "nouvel", "nouvelle", "modele", "objet",
    "petit", "petite", "grand", "grande", "gros", "grosse", "enorme", "minuscule", "geant", "geante"});
// Words that name an interface wherever they stand in that phrase.
inline constexpr auto studio_interface_words = std::to_array<sv>({"ui", "gui", "hud", "interface", "menu", "screengui"});
// Words that name a thing as well as an interface ("a folding screen", "a
// big red button"): an interface only beside an interface word.
inline constexpr auto studio_ui_or_thing_words = std::to_array<sv>({"screen", "button", "ecran", "bouton"});
// Words that make a screen or a button one of an interface (the words of a
// phrase as folded, one space between them).
inline constexpr auto studio_interface_qualifiers = std::to_array<sv>({
    "inventory", "settings", "setting", "options", "option", "loading", "title", "start", "main", "pause", "shop",
    "store", "login", "log in", "sign in", "lobby", "game over", "victory", "defeat", "death", "result", "results",
    "leaderboard", "quest", "upgrade", "home", "splash", "play", "close", "exit", "back", "buy", "purchase", "equip",
    "sell", "confirm", "cancel", "ok", "next", "previous", "respawn", "reset", "toggle", "tab", "mobile",
    "jump", "sprint", "ability", "skill", "trade", "trading", "chat", "map", "minimap", "dialog", "dialogue", "popup",
    "pop up", "welcome", "credits", "loadout", "stats", "profile", "admin", "redeem", "gamepass", "onscreen",
    "on screen", "click", "clickable", "2d", "character select", "level select",
    "inventaire", "parametres", "reglages", "chargement", "titre", "accueil", "demarrage", "boutique", "magasin",
    "connexion", "victoire", "defaite", "mort", "resultats", "classement", "quete", "amelioration", "jouer", "fermer",
    "quitter", "retour", "acheter", "achat", "equiper", "vendre", "valider", "confirmer", "annuler", "suivant",
    "precedent", "reapparition", "saut", "sauter", "principal", "principale", "carte", "fin de partie",
    "cliquer", "cliquable", "recompense"});

// Matched whole against recorded terms, not against the text. For lists built by
// matched_three_d_terms an entry works only if three_d_terms holds it in the same spelling. "car"
// is a 3D term but no kind, so "make a car" does not pass asks_for_3d.
inline constexpr std::array<sv, 13> asset_kind_words = {"model",   "prop",    "mesh",     "rig",     "sword",
                                                        "dragon",  "weapon",  "statue",   "monster", "vehicle",
                                                        "creature", "building", "character model"};

// The words that lead to one asset type. As the first group with a hit wins, "a dragon with a
// sword" is a Creature and "a house with a car" a Vehicle. A new group must go above those it
// should outrank.
struct AssetGroup {
  // Found anywhere in the text, so a short entry reaches into longer words: "car" is also found in
  // "cart". The empty entries have to be skipped by the reader, since a search for an empty string
  // succeeds at once and would make the group match every request.
  std::array<sv, 5> substrings;  // empty entries unused
  asset3d::AssetType type;
};

// Tried in order; no hit gives Model.
inline constexpr std::array<AssetGroup, 11> asset_groups = {{
    {{"dragon", "monster", "creature", "beast", ""}, asset3d::AssetType::Creature},
    {{"character", "avatar", "npc model", "humanoid model", ""}, asset3d::AssetType::Character},
    {{"sword", "weapon", "gun", "axe", "blade"}, asset3d::AssetType::Weapon},
    {{"car", "vehicle", "truck", "plane", ""}, asset3d::AssetType::Vehicle},
    {{"building", "house", "tower", "castle", ""}, asset3d::AssetType::Building},
    {{"environment", "terrain", "scene", "", ""}, asset3d::AssetType::Environment},
    {{"rig", "armature", "skeleton", "", ""}, asset3d::AssetType::Rig},
    {{"animation", "animate", "", "", ""}, asset3d::AssetType::Animation},
    {{"material", "texture", "", "", ""}, asset3d::AssetType::Material},
    {{"optimiz", "decimate", "reduce poly", "", ""}, asset3d::AssetType::Optimization},
    {{"prop", "statue", "figurine", "object", ""}, asset3d::AssetType::Prop},
}};

// Outranks simple_words: "a detailed low-poly tree" gets High geometry complexity.
inline constexpr std::array<sv, 4> detailed_words = {"detailed", "realistic", "high-poly", "high poly"};
// Lowers only the geometry complexity, to Low; the visual complexity stays Medium.
inline constexpr std::array<sv, 5> simple_words = {"low-poly", "low poly", "simple", "stylized", "stylised"};
// Raises the rig requirement for types that don't imply one: "a rigged car" is a Vehicle, yet its
// rig requirement is High.
inline constexpr std::array<sv, 2> rig_words = {"rig", "bones"};
// Wider than the words of the Animation group, and without effect on the type: "a dragon with an
// idle pose" stays a Creature, but its animation requirement is High.
inline constexpr std::array<sv, 4> animation_3d_words = {"animat", "idle", "walk", "attack"};
// Any of these lifts the texture requirement from Low to Medium. "texture" also belongs to the
// Material group, which is tried before Prop, so "a textured statue" has the type Material.
inline constexpr std::array<sv, 3> texture_words = {"texture", "sock", "fabric"};

}  // namespace zelvador::intelligence::tables
