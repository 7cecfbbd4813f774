// The vocabulary and texts of task profiling, stored folded. Order matters
// where a step takes the first matching term.
#pragma once

#include <array>
#include <string_view>

namespace zelvador::intelligence::tables {

using sv = std::string_view;

// Terms are held in lower case and without accents, as in "cassee" and "debogu*", so text must be
// folded the same way before it is compared or an accented spelling will not equal its term. Stars
// are part of the stored text; nothing in this header interprets them. The size is written by
// hand: one text too many fails to compile, but one too few leaves an empty view at the end.
inline constexpr std::array<sv, 30> fix_terms = {
    "fix*", "bug*", "error", "crash*", "broken", "doesn't work", "doesnt work", "does not work", "not working",
    "nil", "attempt to index", "stack overflow", "infinite yield", "debug*", "corrig*", "repar*", "marche pas",
    "marche plus", "marchent pas", "fonctionne pas", "fonctionne plus", "erreur", "plante", "casse", "cassee",
    "probleme", "souci", "beug*", "bogue", "debogu*"};

inline constexpr std::array<sv, 28> small_edit_terms = {
    "rename*", "typo", "comment", "change the value", "set the", "tweak", "adjust", "increase", "decrease",
    "print", "log", "constant", "color", "colour", "text of", "renomm*", "faute", "commentaire",
    "change la valeur", "ajust*", "augment*", "diminu*", "baisse", "reduis", "couleur", "texte du", "texte de",
    "constante"};

inline constexpr std::array<sv, 18> refactor_terms = {
    "refactor*", "restructur*", "clean up", "cleanup", "split", "extract*", "reorganiz*", "reorganis*",
    "simplif*", "modulariz*", "modularis*", "nettoie", "nettoyer", "nettoyage", "decoupe", "separe", "extrai*",
    "range le code"};

// The forms of "add" and "create" are spelled out one by one; a plain prefix match on "add" would
// also take "address". The words "system" and "systeme" are listed again in system_words, so a
// change to one list may need the other.
inline constexpr std::array<sv, 38> feature_terms = {
    "add", "added", "adding", "create", "creates", "creating", "implement*", "build", "new", "system",
    "feature", "make a", "make an", "make me", "ajout*", "rajout*", "cree", "creer", "crees", "creez",
    "fais un", "fais une", "fais moi", "fais-moi", "faire un", "faire une", "fabrique", "construi*", "develop*",
    "nouveau", "nouvelle", "nouvel", "systeme", "fonctionnalite", "genere", "generer", "mets en place",
    "mettre en place"};

inline constexpr std::array<sv, 25> question_terms = {
    "explain*", "what does", "what is", "how does", "why does", "why is", "describe", "tell me", "review",
    "what's wrong", "explique*", "pourquoi", "c'est quoi", "cest quoi", "c quoi", "qu'est-ce", "qu'est ce",
    "a quoi sert", "dis-moi", "dis moi", "decris", "que fait", "comment ca", "comment fonctionne",
    "comment marche"};

// These phrases tell that something is asked, not what. In "can you explain", the words "can you"
// are listed here and "explain*" in question_terms; in "can you rename", the verb is in
// change_verbs.
inline constexpr std::array<sv, 26> request_terms = {
    "can you", "could you", "would you", "will you", "can u", "please", "pls", "plz", "possible to", "tu peux",
    "tu pourrais", "tu px", "tu veux bien", "peux-tu", "peux tu", "pourrais-tu", "pourrais tu", "vous pouvez",
    "pouvez-vous", "pouvez vous", "stp", "svp", "s'il te plait", "s'il vous plait", "possible de",
    "possible d'"};

// Overlaps small_edit_terms only in part: "rename*" and "tweak" are in both, "remove*" is only
// here and "typo" only there, so neither list can replace the other.
inline constexpr std::array<sv, 32> change_verbs = {
    "change*", "modif*", "update*", "remove*", "delete*", "replace*", "rename*", "move", "put", "set", "swap",
    "tweak", "adjust", "increase", "decrease", "mets", "met", "mettre", "enlev*", "supprim*", "retir*",
    "remplac*", "renomm*", "deplac*", "vire", "ajust*", "augment*", "diminu*", "baisse", "reduis", "fais",
    "faire"};

inline constexpr std::array<sv, 9> game_system_terms = {
    "economy", "inventory", "trading", "save system", "progression", "economie", "inventaire",
    "systeme d'echange", "systeme de sauvegarde"};

inline constexpr std::array<sv, 17> architecture_terms = {
    "architecture", "framework", "entire", "whole game", "from scratch", "all systems", "multiple systems",
    "rewrite", "migrat*", "matchmaking", "tout le jeu", "de zero", "depuis zero", "tous les systemes",
    "plusieurs systemes", "refonte", "reecri*"};

inline constexpr std::array<sv, 2> system_words = {"system", "systeme"};

// Wider than risk_data_terms: "*save*" and "sauver" are only here, while the risk list has the
// narrower "save data".
inline constexpr std::array<sv, 7> data_terms = {"*datastore", "data store", "*save*", "saving", "persist*",
                                                 "sauvegard*", "sauver"};

inline constexpr std::array<sv, 3> remote_terms = {"remote*", "replicat*", "repliqu*"};

// Also serves as a risk group: risk_groups points at this array, so a term added here joins a
// group of weight 2 as well.
inline constexpr std::array<sv, 11> monetization_terms = {
    "purchase*", "robux", "developer product", "gamepass", "game pass", "marketplaceservice",
    "marketplace service", "monetiz*", "monetis*", "achat", "payant"};

inline constexpr std::array<sv, 17> ui_terms = {"ui", "gui", "screengui", "screen gui", "button", "hud",
                                                "menu", "frame", "label", "screen", "shop", "bouton",
                                                "ecran", "boutique", "magasin", "interface", "affichage"};

// One word can mark several aspects of a task: "remote*" is also in remote_terms, "*datastore" in
// data_terms and "leaderstats" in risk_ranked_terms.
inline constexpr std::array<sv, 5> server_terms = {"server*", "serveur*", "*datastore", "remote*", "leaderstats"};

inline constexpr std::array<sv, 15> client_terms = {
    "client*", "localscript", "local script", "starterplayer*", "camera", "input*", "touch*", "keyboard",
    "mouse", "gamepad", "startergui", "clavier", "souris", "manette", "tactile"};

inline constexpr std::array<sv, 8> risk_data_terms = {"*datastore", "data store", "save data", "saving",
                                                      "persist*", "profile service", "profileservice",
                                                      "sauvegard*"};
inline constexpr std::array<sv, 11> risk_remote_terms = {
    "remoteevent", "remotefunction", "remote event", "remote function", "remotes", "server-client",
    "client-server", "replicat*", "repliqu*", "client-serveur", "serveur-client"};
// The forms of "ban" are written out because a prefix match on it would also take "banner", a word
// at home in UI requests.
inline constexpr std::array<sv, 22> risk_security_terms = {
    "anti-cheat", "anticheat", "exploit*", "cheat*", "security", "admin", "administrat*", "ban", "banned",
    "banning", "kick", "kicked", "kicking", "triche*", "anti-triche", "antitriche", "securite", "securis*",
    "bannir", "banni", "kicker", "expulse*"};
inline constexpr std::array<sv, 4> risk_ranked_terms = {"leaderboard", "leaderstats", "ordereddatastore",
                                                        "classement"};
inline constexpr std::array<sv, 5> risk_cross_server_terms = {"teleport*", "cross-server", "messagingservice",
                                                              "messaging service", "reserved server"};

// A view of one term table without its length in the type, so tables of different sizes fit in one
// array. It owns nothing: terms points into the table, which must outlive it, as the constants
// here do.
struct RiskGroup {
  int weight;
  sv signal;
  const sv* terms;
  std::size_t count;
};

// N is deduced from the array, so count cannot drift from the table: risk_ranked_terms gives a
// count of 4. The table is taken by reference because data() of a by-value copy would dangle after
// the return.
template <std::size_t N>
constexpr RiskGroup risk_group(int weight, sv signal, const std::array<sv, N>& terms) {
  return RiskGroup{weight, signal, terms.data(), N};
}

// Data, monetization and security weigh 2 and the other three groups 1, which makes 9 if all six
// apply. The term arrays must stay declared above, since their addresses are taken here.
inline constexpr std::array<RiskGroup, 6> risk_groups = {
    risk_group(2, "persistent player data (DataStore)", risk_data_terms),
    risk_group(1, "client/server communication (remotes)", risk_remote_terms),
    risk_group(2, "monetization (purchases must be verified on the server)", monetization_terms),
    risk_group(2, "security-sensitive logic", risk_security_terms),
    risk_group(1, "shared or ranked player data", risk_ranked_terms),
    risk_group(1, "cross-server behaviour", risk_cross_server_terms),
};

// The spaces belong to each connector and keep " and " from being found inside "brand". The longer
// ", then " stands before " then ", which it contains.
inline constexpr std::array<sv, 7> step_connectors = {" and ", ", then ", " then ", " et ",
                                                      " puis ", " ensuite ", " apres ca "};

// Pairs with TaskClass by position, so index 3 is "Complex". Reordering the enum alone would shift
// the labels without a compile error.
inline constexpr std::array<sv, 5> class_labels = {"Trivial", "Simple", "Moderate", "Complex", "Critical"};
inline constexpr std::array<sv, 6> category_labels = {"Question", "Fix", "Edit", "Feature", "Refactor",
                                                      "Architecture"};
// Lower case, unlike the class and category labels, which suits the middle of a sentence; the
// texts equal those RiskLevel has in the codec.
inline constexpr std::array<sv, 3> risk_labels = {"low", "medium", "high"};

// By ScreenType position.
inline constexpr std::array<sv, 15> screen_labels = {
    "HUD", "Inventory", "Shop", "Settings", "Quest Log", "Daily Rewards", "Leaderboard", "Character Screen",
    "Equipment", "Battle Pass", "Popup / Modal", "Notification", "Game Over", "Loading Screen", "UI screen"};
// Stands outside screen_labels, so no ScreenType position leads to it; the Generic position has
// "UI screen" instead.
inline constexpr sv no_screen_label = "screen";

// By asset3d::AssetType position.
inline constexpr std::array<sv, 15> asset_labels = {
    "Model", "Prop", "Character", "Creature", "Environment", "Weapon", "Vehicle", "Building", "Rig",
    "Animation", "Material", "Variant", "Optimization", "Export", "Model"};

namespace evidence {
inline constexpr sv question = "explanation requested, no code change expected";
// The second slot touches "signal" and leaves room for a plural ending: an empty text gives "1
// signal", an "s" gives "3 signals".
inline constexpr sv fix = "bug fix wording ({} signal{})";
inline constexpr sv edit = "small localized edit";
inline constexpr sv feature = "new feature or system";
inline constexpr sv refactor = "refactoring across existing code";
inline constexpr sv architecture = "multi-system scope (\"{}\")";
inline constexpr sv risk_signal = "keyword \"{}\": {}";
inline constexpr sv many_parts = "{} coordinated parts in the request";
inline constexpr sv some_parts = "{} parts in the request";
inline constexpr sv long_request = "long request ({} words)";
inline constexpr sv context_size = "{} files/scripts in context";
inline constexpr sv large_context = "large context ({} chars)";
inline constexpr sv dependents = "{} dependent scripts affected";
inline constexpr sv dependent_one = "{} dependent script affected";
inline constexpr sv follow_up = "follow-up round with the extra context the user approved";
inline constexpr sv ui_task = "UI task";
inline constexpr sv mixed_ui_task = "Mixed gameplay + UI task";
inline constexpr sv three_d_task = "3D asset task ({}): {}";
// Five slots filled by position, so the caller's argument order must follow this wording, with the
// risk last.
inline constexpr sv explanation = "Class {} ({}) {}: {}. Risk {}.";
}  // namespace evidence

}  // namespace zelvador::intelligence::tables
