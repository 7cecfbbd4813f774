// The fixed word lists of memory: the credential markers, the stop words,
// the short words that count, the synonym groups and the labels used in
// search reasons. Inner header of the memory area.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace zelvador::memory::tables {

// ---- credentials -------------------------------------------------------------

// Markers looked for in the ASCII-lower-cased text, in this order; only the
// first occurrence of each counts, and the run after it must reach 16.
inline constexpr std::array<std::string_view, 8> secret_markers = {
    "sk-ant-",     // Anthropic API keys
    "sk-proj-",    // OpenAI project API keys
    "sk-live",     // live secret keys
    "bearer ",     // the bearer authorisation scheme
    "x-api-key:",  // the API key header
    "api_key=",    // query keys
    "apikey=",
    "token=",
};
inline constexpr std::size_t secret_marker_run = 16;
// The prefix every OpenAI and Anthropic secret key starts with; each
// occurrence counts, and the run after it must reach 20.
inline constexpr std::string_view secret_key_prefix = "sk-";
inline constexpr std::size_t secret_key_run = 20;

// ---- words -----------------------------------------------------------------

// Compared with the folded, unstemmed word; "on" is in both languages.
inline constexpr std::array<std::string_view, 108> stop_words = {
    "the",   "a",      "an",      "and",     "or",    "to",     "of",    "in",    "on",    "for",    "with",
    "is",    "are",    "it",      "this",    "that",  "my",     "our",   "we",    "i",     "you",    "be",
    "as",    "at",     "by",      "from",    "into",  "use",    "using", "add",   "make",  "create", "please",
    "should", "would", "like",    "want",    "need",  "when",   "then",  "than",  "so",    "do",     "does",
    "did",   "not",    "no",      "yes",     "all",   "any",    "some",  "le",    "la",    "les",    "un",
    "une",   "des",    "du",      "de",      "au",    "aux",    "et",    "ou",    "en",    "je",     "tu",
    "il",    "on",     "ce",      "ca",      "que",   "qui",    "est",   "sont",  "pas",   "pour",   "avec",
    "dans",  "sur",    "par",     "mon",     "mes",   "ton",    "son",   "ses",   "moi",   "fais",   "faire",
    "fait",  "veux",   "peux",    "peut",    "faut",  "ajoute", "ajouter", "rajoute", "cree", "creer", "mets",
    "quand", "comme",  "aussi",   "mais",    "plus",  "tout",   "tous",  "stp",   "svp",
};

// Two-letter words that are kept; every other word needs three bytes.
inline constexpr std::array<std::string_view, 5> short_words = {"ai", "ui", "pc", "3d", "2d"};

// Words stored unstemmed (some already as stems); compared after stemming.
inline constexpr std::array<std::string_view, 10> synonyms_npc = {
    "npc", "enemy", "enemi", "mob", "monster", "ai", "bot", "creature", "ennemi", "monstre"};
inline constexpr std::array<std::string_view, 9> synonyms_ui = {
    "ui", "gui", "hud", "menu", "screen", "interface", "button", "ecran", "bouton"};
inline constexpr std::array<std::string_view, 7> synonyms_save = {
    "save", "datastore", "persist", "persistence", "storage", "sauvegarde", "sauvegarder"};
inline constexpr std::array<std::string_view, 10> synonyms_performance = {
    "performance", "optimize", "optimis", "optimiz", "lag", "fps", "throttl", "throttle", "cpu", "slow"};
inline constexpr std::array<std::string_view, 6> synonyms_inventory = {
    "inventory", "item", "backpack", "loot", "slot", "inventaire"};
inline constexpr std::array<std::string_view, 9> synonyms_combat = {
    "combat", "damage", "attack", "weapon", "hit", "fight", "degat", "attaque", "arme"};
inline constexpr std::array<std::string_view, 6> synonyms_player = {
    "player", "character", "avatar", "humanoid", "joueur", "personnage"};
inline constexpr std::array<std::string_view, 5> synonyms_server = {
    "server", "authority", "authoritative", "backend", "serveur"};
inline constexpr std::array<std::string_view, 5> synonyms_client = {"client", "local", "input", "touch", "control"};
inline constexpr std::array<std::string_view, 5> synonyms_remote = {
    "remote", "remoteevent", "remotefunction", "network", "replicat"};
inline constexpr std::array<std::string_view, 9> synonyms_purchase = {
    "purchase", "robux", "gamepass", "product", "shop", "monetization", "boutique", "magasin", "achat"};
inline constexpr std::array<std::string_view, 4> synonyms_mobile = {"mobile", "phone", "touch", "tablet"};

// The groups in the order they are tried.
inline constexpr std::array<std::span<const std::string_view>, 12> synonym_groups = {
    synonyms_npc,    synonyms_ui,     synonyms_save,   synonyms_performance, synonyms_inventory, synonyms_combat,
    synonyms_player, synonyms_server, synonyms_client, synonyms_remote,      synonyms_purchase,  synonyms_mobile,
};

// ---- labels ------------------------------------------------------------------

// By MemoryCategory, in its order.
inline constexpr std::array<std::string_view, 19> category_labels = {
    "Decision",          "Preference",           "Successful pattern", "Failed pattern",    "Lesson learned",
    "Architecture pattern", "UI pattern",        "Gameplay pattern",   "Asset style",       "Optimization lesson",
    "Known issue",       "Reusable component",   "Project rule",       "UI style pattern",  "UI component pattern",
    "UI layout pattern", "Modeling pattern",     "Rigging pattern",    "Animation pattern",
};

// By TaskCategory, in its order.
inline constexpr std::array<std::string_view, 6> task_category_texts = {
    "Question", "Fix", "Edit", "Feature", "Refactor", "Architecture"};

}  // namespace zelvador::memory::tables
