// The word lists of the context selection: stop words, generic words and the
// French-to-English expansions. Inner header of the context area.
#pragma once

#include <array>
#include <string_view>

namespace zelvador::context {

// One row of the French-to-English table. prompt_terms looks a row up by the stem of a prompt word
// and adds its English words after all the prompt's own terms, so a French prompt can also match
// scripts written with English names.
struct Expansion {
  // The comparison is exact and made on text that is already accent-folded and stemmed, so a key
  // has to be written in that form: "epee", not the accented spelling. A key under three
  // characters, or one that is also a stop word, would never be reached, as prompt_terms drops
  // those words before the lookup.
  std::string_view key;                  // compared with the stem of a prompt word
  // Rows with fewer than three words leave the remaining places empty, and prompt_terms skips
  // them. The words go in as written, without stemming or the stop word test: "voiture" adds "car"
  // although "car" in a prompt is dropped as a stop word.
  std::array<std::string_view, 3> adds;  // English terms in order; "" for none
};

// The stop words, in the order of the table (English, then French).
inline constexpr std::array<std::string_view, 199> kStopWords = {
    "the", "and", "for", "with", "that", "this", "from", "into", "make", "add", "create", "change", "update",
    "please", "want", "need", "should", "would", "could", "file", "code", "script", "game", "when", "then",
    "have", "your", "our", "are", "was", "were", "can", "will", "not", "all", "any", "use", "using", "also",
    "more", "some", "only", "just", "like", "new", "fix", "bug", "remove", "delete", "what", "why", "how",
    "does", "doesn", "work", "working", "there", "their", "they", "them", "but", "you", "has", "had", "been",
    "which", "who", "where", "than", "too", "very", "now", "get", "got", "let", "put", "one", "two", "une",
    "des", "les", "pour", "avec", "dans", "sur", "sous", "vers", "chez", "sans", "par", "aux", "que", "qui",
    "quoi", "dont", "est", "sont", "suis", "ont", "etre", "avoir", "pas", "plus", "moins", "mon", "mes",
    "ton", "tes", "son", "ses", "nos", "vos", "leur", "cette", "ces", "cet", "elle", "ils", "nous", "vous",
    "moi", "toi", "lui", "eux", "mais", "donc", "car", "comme", "quand", "alors", "aussi", "tres", "tout",
    "tous", "toute", "ici", "oui", "non", "puis", "ensuite", "depuis", "apres", "avant", "pendant", "entre",
    "chaque", "quelque", "autre", "meme", "encore", "deja", "juste", "bien", "pareil", "plutot", "cote",
    "pourquoi", "comment", "fais", "faire", "fait", "faut", "veux", "veut", "peux", "peut", "dois", "doit",
    "jveux", "ajoute", "ajouter", "rajoute", "rajouter", "cree", "creer", "mets", "mettre", "enleve",
    "enlever", "supprime", "supprimer", "changer", "modifie", "modifier", "corrige", "corriger", "repare",
    "reparer", "marche", "fonctionne", "fichier", "jeu", "truc", "chose", "stp", "svp", "merci", "bonjour",
    "salut",
};

// Words that stay search terms but weigh a fifth of the others: 8 instead of 40 in a path, 2
// instead of 10 in a text. Five of them in a path thus equal one ordinary term. add_term compares
// them with the final term text, so a prompt word is recognized by its stem and an expansion by
// its spelling here.
inline constexpr std::array<std::string_view, 23> kGenericWords = {
    "nil", "end", "data", "true", "local", "value", "event", "false", "print", "player", "joueur", "system",
    "valeur", "donnee", "server", "client", "module", "return", "systeme", "serveur", "service", "function",
    "fonction",
};

// expansion_of takes the first row with a matching key, so a repeated key further down would have
// no effect. Different keys may share English words: "boutique" and "magasin" both give "shop" and
// "store", which add_term holds once. The size is part of the type and has to grow with each new
// row, or the table does not compile.
inline constexpr std::array<Expansion, 54> kExpansions = {{
    {"piece", {"coin"}},
    {"ennemi", {"enemy", "npc"}},
    {"course", {"sprint", "run"}},
    {"monnaie", {"coin", "currency"}},
    {"vie", {"health"}},
    {"endurance", {"stamina"}},
    {"argent", {"cash", "money", "coin"}},
    {"sante", {"health"}},
    {"competence", {"ability", "skill"}},
    {"boutique", {"shop", "store"}},
    {"degat", {"damage"}},
    {"animal", {"pet"}},
    {"magasin", {"shop", "store"}},
    {"mort", {"death", "died"}},
    {"familier", {"pet"}},
    {"achat", {"purchase", "buy"}},
    {"quete", {"quest"}},
    {"echange", {"trade", "trading"}},
    {"acheter", {"purchase", "buy"}},
    {"recompense", {"reward"}},
    {"equipe", {"team"}},
    {"vendre", {"sell"}},
    {"classement", {"leaderboard", "leaderstats"}},
    {"carte", {"map"}},
    {"inventaire", {"inventory"}},
    {"niveau", {"level"}},
    {"tir", {"shoot"}},
    {"sac", {"backpack"}},
    {"porte", {"door"}},
    {"tirer", {"shoot"}},
    {"coffre", {"chest"}},
    {"saut", {"jump"}},
    {"musique", {"music", "sound"}},
    {"joueur", {"player"}},
    {"sauter", {"jump"}},
    {"lumiere", {"light"}},
    {"serveur", {"server"}},
    {"vitesse", {"speed"}},
    {"vehicule", {"vehicle"}},
    {"bouton", {"button"}},
    {"courir", {"sprint", "run"}},
    {"voiture", {"car", "vehicle"}},
    {"ecran", {"screen"}},
    {"arme", {"weapon"}},
    {"teleporter", {"teleport"}},
    {"parametre", {"setting"}},
    {"epee", {"sword"}},
    {"teleportation", {"teleport"}},
    {"reglage", {"setting"}},
    {"sauvegarde", {"save", "datastore"}},
    {"apparition", {"spawn"}},
    {"minuteur", {"timer"}},
    {"sauvegarder", {"save", "datastore"}},
    {"manche", {"round"}},
}};

}  // namespace zelvador::context
