// The memory curator's proposals, the feature title, the blueprint
// proposal's write, and the feature history.
#include "memory/curator.hpp"

#include <algorithm>
#include <array>

#include <unicode/ustring.h>

#include "memory/blueprint.hpp"
#include "memory/memories.hpp"
#include "memory/rules.hpp"
#include "memory/store.hpp"
#include "projects/projects.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::memory::curator {
namespace {

constexpr std::size_t kTextLimit = 600;
constexpr std::size_t kTitleLimit = 80;

// Matched anywhere in the lower-cased prompt, so the stems cover several forms: "optimiz" finds
// "optimize" and "optimization", "optimis" the British spelling.
constexpr std::array kPerformanceWords = {"optimiz", "optimis",   "performance", "lag",          "fps",
                                          "throttl", "scheduler", "cpu",         "memory usage", "frame"};
// Each word doubles as the tag it produces, so it has to be lower case to be found in the lowered
// prompt.
constexpr std::array kPromptTags = {"mobile", "npc", "combat", "inventory", "performance"};
// The closing colon, comma or space is part of the phrase and is skipped with it, so the
// remembered text starts right behind it.
constexpr std::array kRememberPhrases = {"remember this:", "remember this,",  "remember this ", "remember that ",
                                         "remember:",      "souviens-toi que ", "souviens-toi:", "retiens que ",
                                         "note for later:", "keep in mind that "};
// A request's leading words that name no feature: the verb, the article.
// A French request names its feature after them as an English one does
// ("Ajoute un module de combat pour…").
constexpr std::array kSkippedWords = {"add",  "create", "implement", "build", "make", "a",  "an",
                                      "the",  "new",    "please",    "some",  "my",   "our"};
constexpr std::array kFrenchSkippedWords = {
    "ajoute",     "ajouter",     "ajoutez",   "crée",       "créer",       "créez",     "cree",      "creer",
    "implémente", "implémenter", "implemente", "implementer", "construis",  "construire", "construisez",
    "fais",       "faire",       "faites",    "un",         "une",         "le",        "la",        "les",
    "de",         "du",          "des",       "nouveau",    "nouvel",      "nouvelle",  "nouveaux",  "nouvelles",
    "mon",        "ma",          "mes",       "notre",      "nos",         "stp",       "svp"};
// The first of these words closes a title, because what follows tells the purpose or place of a
// feature rather than its name: "inventory system for new players" stops at "inventory system".
constexpr std::array kEndingWords = {"so",   "to",    "in",    "on",   "for",  "and",  "with", "that",
                                     "then", "which", "using", "pour", "dans", "sur",  "et",   "avec",
                                     "qui",  "que",   "puis",  "afin", "ensuite", "quand", "lorsque", "en",
                                     "à",    "au",    "aux"};
// French words that join the words of a name ("module de combat"): a title
// that holds one, or an elided "d'", is French.
constexpr std::array kJoiningWords = {"de", "du", "des", "la", "le", "les"};

constexpr std::string_view kPatternReason =
    "A meaningful change was applied; saving the pattern lets future tasks reuse it.";
constexpr std::string_view kLessonReason =
    "This applied change was about performance; the lesson can guide similar tasks.";
constexpr std::string_view kBlueprintReason =
    "A validated feature can be recorded in the Blueprint (Systems and Roadmap → Completed).";
constexpr std::string_view kRememberReason = "You asked Quorvane to remember this.";

// Finds a word inside longer words too, unlike `is_one_of`, which needs the whole word to be
// equal. Both compare exactly, so callers pass lower-cased text.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<const char*, N>& words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<const char*, N>& words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return w == word; });
}

// The word with its first character upper-cased by the full Unicode mapping.
std::string upper_first(std::string_view word) {
  std::size_t i = 0;
  // Moves `i` past the first character, which can be several bytes long. The word must not be
  // empty; `feature_title` passes only words from `title_words`, which hold at least one
  // character.
  const char32_t c = next_char(word, i);
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(c));
  // Upper-casing can lengthen a character, as "ß" becomes "SS", so there is more room here than in
  // the input.
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects ICU's root rules, so the result does not depend on the language
  // of the machine.
  const int32_t out_len = u_strToUpper(out, 8, in, in_len, "", &status);
  if (U_FAILURE(status)) return std::string(word);
  std::string result;
  for (int32_t k = 0; k < out_len;) {
    UChar32 u;
    U16_NEXT_UNSAFE(out, k, u);
    append_utf8(result, static_cast<char32_t>(u));
  }
  // The rest of the word is appended unchanged, so "iOS" would become "IOS" and "NPC" stays "NPC".
  result += word.substr(i);
  return result;
}

// Where the phrase first occurs, ASCII letters compared without regard to
// case, on the prompt itself so that positions stay those of the prompt.
std::size_t find_ignoring_case(std::string_view text, std::string_view phrase) {
  if (phrase.size() > text.size()) return std::string_view::npos;
  // Works byte by byte, so a letter outside ASCII has to match exactly.
  for (std::size_t i = 0; i + phrase.size() <= text.size(); ++i)
    if (util::ascii_iequal(text.substr(i, phrase.size()), phrase)) return i;
  return std::string_view::npos;
}

// Removes every quote at either end, paired or not. The result is a view into the argument and
// lives no longer than its text.
std::string_view strip_quotes(std::string_view t) {
  while (!t.empty() && (t.front() == '"' || t.front() == '\'')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '"' || t.back() == '\'')) t.remove_suffix(1);
  return t;
}

// Without a line break `find` gives `npos`, and `substr` then returns the whole text.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

MemoryCategory remembered_category(std::string_view lowered) {
  const auto has = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
  };
  // The order of these tests decides between several matches: "never use wait because it caused
  // lag" holds words of two groups and becomes a project rule, as that test comes before the one
  // for lessons. Text that matches none is a decision.
  if (has({"prefer", "i like", "j'aime"})) return MemoryCategory::Preference;
  if (has({"never", "do not", "don't", "avoid"})) return MemoryCategory::ProjectRule;
  if (has({"because", "caused", "lesson"})) return MemoryCategory::LessonLearned;
  return MemoryCategory::Decision;
}

std::string remembered_title(std::string_view remembered) {
  const auto words = split_white_space(remembered);
  std::string title;
  // Splitting and rejoining the first eight words also turns runs of white space into single
  // spaces.
  for (std::size_t i = 0; i < words.size() && i < 8; ++i) {
    if (i) title += ' ';
    title += words[i];
  }
  // `toupper` handles a single byte, so a first letter beyond ASCII is left alone; changing one
  // byte of it would break the UTF-8. The cast to unsigned char is needed because `toupper` is
  // undefined for negative values.
  if (!title.empty() && static_cast<unsigned char>(title[0]) < 0x80)
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  while (!title.empty() && (title.back() == ',' || title.back() == '.' || title.back() == ';')) title.pop_back();
  return clip_text(title, kTitleLimit);
}

std::string path_list(const changeset::ChangeSet& changeset) {
  std::string paths;
  const auto add = [&](const std::string& p) {
    if (!paths.empty()) paths += ", ";
    paths += p;
  };
  // File changes come first, then the Studio changes, each in its stored order. With neither, the
  // result is an empty string.
  for (const auto& c : changeset.changes) add(c.path);
  for (const auto& c : changeset.studio_changes) add(c.path);
  return paths;
}

}  // namespace

std::string first_sentence(std::string_view text) {
  std::string_view line = first_line(text);
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_white_space(line);
  // A sentence ends at a full stop followed by a space, so numbers stay whole: "Adds combat v1.2.
  // Also fixes UI." is cut to "Adds combat v1.2." and then loses its final stop. Callers add their
  // own punctuation, which is why trailing stops are removed.
  if (const auto cut = line.find(". "); cut != std::string_view::npos) line = line.substr(0, cut + 1);
  while (line.ends_with('.')) line.remove_suffix(1);
  return std::string(line);
}

namespace {

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// Letters, digits and hyphens; an apostrophe between two of them stays in
// the word ("player's", "d'inventaire"), as a word it splits is no word.
std::vector<std::string_view> title_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  const auto word_char = [](char32_t c) { return c == U'-' || is_alphanumeric(c); };
  // The loop makes one more pass at the end of the text, where no character is read and `in_word`
  // stays false; that pass closes a word reaching up to the end. `++i` in the else branch then
  // ends the loop.
  for (std::size_t i = 0; i <= text.size();) {
    const std::size_t at = i;
    bool in_word = false;
    if (at < text.size()) {
      const char32_t c = next_char(text, i);
      in_word = word_char(c);
      // An apostrophe belongs to a word only when one is open and a word character follows. The
      // look-ahead reads through the copy `after`, so the next pass still sees that character.
      // "player's 'shop'" gives "player's" and "shop".
      if (!in_word && is_apostrophe(c) && start != std::string_view::npos && i < text.size()) {
        std::size_t after = i;
        in_word = word_char(next_char(text, after));
      }
    } else {
      ++i;
    }
    if (in_word && start == std::string_view::npos) start = at;
    if (!in_word && start != std::string_view::npos) {
      // `at` is the position before the character just read, so the view ends ahead of the
      // separator. The words point into `text`, which has to outlive them.
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  return words;
}

// "l'" or "d'" (either apostrophe) before the rest of a French word: its length, else 0.
std::size_t elision(std::string_view word) {
  // The length test protects the access to `word[0]`, and one of these ASCII letters there means
  // that reading can go on at byte 1.
  if (word.size() < 2 || (word[0] != 'l' && word[0] != 'L' && word[0] != 'd' && word[0] != 'D')) return 0;
  std::size_t i = 1;
  const char32_t c = next_char(word, i);
  // The length is in bytes: 2 for "d'eau" with the plain apostrophe, 4 with the curly one, which
  // takes three bytes in UTF-8. A bare "l'" gives 0, so that cutting the elision never leaves an
  // empty word.
  return is_apostrophe(c) && i < word.size() ? i : 0;
}

}  // namespace

// Skips leading verbs and articles, keeps up to four words until an ending word, then capitalises
// by language. "Ajoute un module de combat pour les joueurs" skips "Ajoute" and "un", stops at
// "pour" and gives "Module de combat"; "Add a player's inventory system" gives "Player's Inventory
// System".
std::string feature_title(std::string_view text) {
  const auto words = title_words(text);
  std::size_t w = 0;
  bool french = false;
  for (; w < words.size(); ++w) {
    const std::string word = to_lower(words[w]);
    // A French word among the skipped ones is enough to settle the language of the whole title.
    if (is_one_of(word, kFrenchSkippedWords)) french = true;
    else if (!is_one_of(word, kSkippedWords)) break;
  }
  std::vector<std::string_view> kept;
  for (; w < words.size() && kept.size() < 4; ++w) {
    // This also applies to the first word left: "Create for players" skips "Create", stops at
    // "for" and keeps nothing, so the title is "Feature".
    if (is_one_of(to_lower(words[w]), kEndingWords)) break;
    kept.push_back(words[w]);
  }
  if (kept.empty()) return "Feature";
  // A title starts on its noun, not on the article elided before it ("l'écran").
  if (const std::size_t cut = elision(kept[0]); cut && (kept[0][0] == 'l' || kept[0][0] == 'L')) kept[0].remove_prefix(cut);
  // Starts at the second word, as joining words matter between the parts of a name. It catches
  // French names that come without a verb or an article, such as "système d'inventaire".
  for (std::size_t i = 1; i < kept.size(); ++i)
    if (is_one_of(to_lower(kept[i]), kJoiningWords) || elision(kept[i])) french = true;
  // French titles take a capital on their first word only ("Module de combat").
  std::string title = upper_first(kept[0]);
  // Only the first word was capitalised above; in a French title the others keep the spelling of
  // the request.
  for (std::size_t i = 1; i < kept.size(); ++i) {
    title += ' ';
    title += french ? std::string(kept[i]) : upper_first(kept[i]);
  }
  return title;
}

std::vector<MemorySuggestion> suggest_for_changeset(const changeset::ChangeSet& changeset, std::string_view prompt,
                                                    const intelligence::TaskProfile& profile) {
  using intelligence::TaskCategory;
  using intelligence::TaskClass;
  // Other kinds of task give no suggestion, even when their changes were applied.
  const bool kind_of_work = profile.category == TaskCategory::Fix || profile.category == TaskCategory::Feature ||
                            profile.category == TaskCategory::Refactor ||
                            profile.category == TaskCategory::Architecture;
  // The comparison of task classes relies on the enum being declared from lighter to heavier work.
  if (changeset.status != changeset::ChangeSetStatus::Applied || !kind_of_work ||
      profile.task_class < TaskClass::Moderate)
    return {};
  const std::string lowered = to_lower(prompt);
  const bool performance = contains_any(lowered, kPerformanceWords);
  const std::string paths = path_list(changeset);
  const std::string sentence = first_sentence(changeset.summary);
  // The title comes from the prompt, while the sentence comes from the changeset's summary: one
  // names what was asked for, the other what was done.
  const std::string title = feature_title(prompt);

  MemorySuggestion first;
  first.id = util::new_uuid();
  first.kind = performance ? SuggestionKind::OptimizationLesson : SuggestionKind::SuccessfulPattern;
  first.project_id = changeset.project_id;
  first.category = performance ? MemoryCategory::OptimizationLesson : MemoryCategory::SuccessfulPattern;
  first.title = title;
  // The id is shortened to eight characters for reading; the full id goes into `source_reference`.
  first.summary = clip_text(sentence + ". Validated by applying ChangeSet " +
                                std::string(first_chars(changeset.id, 8)) + " (" + paths + ").",
                            kTextLimit);
  const std::pair<bool, const char*> touched[] = {{profile.touches_server, "server"},
                                                  {profile.touches_client, "client"},
                                                  {profile.touches_ui, "ui"},
                                                  {profile.touches_data, "datastore"}};
  for (const auto& [on, tag] : touched)
    if (on) first.tags.emplace_back(tag);
  // Prompt words add to the tags taken from the profile; the search in `first.tags` keeps a tag
  // from appearing twice.
  for (std::string_view tag : kPromptTags)
    if (lowered.find(tag) != std::string::npos && std::ranges::find(first.tags, tag) == first.tags.end())
      first.tags.emplace_back(tag);
  // This link is what `feature_history` uses to list a changeset's memories, and what stops
  // `memory_suggestions_for_changeset` from suggesting again once a memory carries it.
  first.source_reference = changeset.id;
  first.reason = performance ? kLessonReason : kPatternReason;

  std::vector<MemorySuggestion> out{first};
  // A fix adds no new system to the project, so it ends with the pattern or lesson alone.
  if (profile.category == TaskCategory::Fix) return out;
  MemorySuggestion blueprint;
  blueprint.id = util::new_uuid();
  blueprint.kind = SuggestionKind::BlueprintUpdate;
  blueprint.project_id = changeset.project_id;
  blueprint.category = MemoryCategory::ArchitecturePattern;
  blueprint.title = "Blueprint: Systems → " + title;
  blueprint.summary = clip_text(sentence, kTextLimit);
  blueprint.source_reference = changeset.id;
  blueprint.reason = kBlueprintReason;
  // The proposal's key is the bare title, without the "Blueprint: Systems →" of the suggestion,
  // since it becomes the name of the entry and is what `blueprint_proposal_is_new` compares.
  blueprint.blueprint =
      BlueprintProposal{BlueprintSection::Systems, title, clip_text(sentence + " Scripts: " + paths + ".", kTextLimit),
                        true};
  out.push_back(std::move(blueprint));
  return out;
}

std::optional<MemorySuggestion> suggest_from_prompt(std::string_view prompt, std::string_view project_id,
                                                    std::string_view task_id) {
  std::size_t best = std::string_view::npos;
  std::size_t best_len = 0;
  for (std::string_view phrase : kRememberPhrases) {
    const std::size_t at = find_ignoring_case(prompt, phrase);
    // The phrase that occurs earliest in the prompt wins, whatever its place in the list; at equal
    // positions the one listed first stays. `npos` is the largest value, so a phrase that is not
    // found never passes this test.
    if (at < best) {
      best = at;
      best_len = phrase.size();
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  // Trimming comes before the quotes are stripped, as a space would hide them. `Remember this:
  // "Never use wait()"` leaves ` "Never use wait()"` behind the phrase and ends as `Never use
  // wait()`. Only the first line is kept.
  const std::string_view remembered =
      trim_white_space(first_line(strip_quotes(trim_white_space(prompt.substr(best + best_len)))));
  // Fewer than eight characters are taken as no real statement, so "be brief" with exactly eight
  // still passes.
  if (char_count(remembered) < 8) return std::nullopt;
  MemorySuggestion s;
  s.id = util::new_uuid();
  s.kind = SuggestionKind::ExplicitRemember;
  s.project_id = std::string(project_id);
  s.category = remembered_category(to_lower(prompt));
  s.title = remembered_title(remembered);
  s.summary = clip_text(remembered, kTextLimit);
  s.source_reference = std::string(task_id);
  s.reason = kRememberReason;
  return s;
}

bool blueprint_proposal_is_new(Store& store, std::string_view project_id, const MemorySuggestion& suggestion) {
  if (!suggestion.blueprint) return true;
  auto stored = get_blueprint(store, project_id);
  // When the blueprint is absent or cannot be read, the proposal counts as new, so the suggestion
  // is still offered.
  if (!stored || !*stored) return true;
  const auto& entries = section_entries(**stored, suggestion.blueprint->section);
  if (!entries) return true;
  // Keys are compared as `set_entry` compares them. A match means that accepting the proposal
  // would overwrite an entry instead of adding one.
  return std::ranges::none_of(*entries,
                              [&](const BlueprintEntry& e) { return util::ascii_iequal(e.key, suggestion.blueprint->key); });
}

Result<void> apply_blueprint_proposal(Blueprint& blueprint, const BlueprintProposal& proposal,
                                      const std::optional<std::string>& source_reference) {
  // The entry is set first; when that fails, the roadmap is left untouched.
  if (auto set = set_entry(blueprint, proposal.section, proposal.key, proposal.text, BlueprintEntrySource::Auto,
                           source_reference);
      !set)
    return fail(set.error());
  if (!proposal.roadmap_completed) return {};
  std::vector<std::string> lines;
  if (const auto& roadmap = section_entries(blueprint, BlueprintSection::Roadmap)) {
    const auto it = std::ranges::find(*roadmap, std::string_view("Completed"), &BlueprintEntry::key);
    if (it != roadmap->end()) {
      // Splits the stored text into lines, trimming each and dropping blank ones. The last line
      // has no line break behind it, so the loop ends only after handling it. `lines` holds
      // copies, because the `set_entry` call below replaces the text that `rest` points into.
      for (std::string_view rest = it->text;;) {
        const auto nl = rest.find('\n');
        if (auto line = trim_white_space(rest.substr(0, nl)); !line.empty()) lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
    }
  }
  // Applying the same proposal twice leaves a single line for it.
  if (std::ranges::none_of(lines, [&](const std::string& l) { return util::ascii_iequal(l, proposal.key); }))
    lines.push_back(proposal.key);
  std::string joined;
  for (const auto& l : lines) joined += (joined.empty() ? "" : "\n") + l;
  // `set_entry` replaces a text as a whole, so the earlier lines have to be part of `joined`:
  // "Shop" and a new "Module de combat" are written back as two lines. When this call fails, the
  // first entry is already set in `blueprint`.
  if (auto set = set_entry(blueprint, BlueprintSection::Roadmap, "Completed", joined, BlueprintEntrySource::Auto,
                           source_reference);
      !set)
    return fail(set.error());
  return {};
}

Result<std::vector<FeatureHistoryEntry>> feature_history(Store& store, std::string_view project_id,
                                                         const TaskLookup& tasks) {
  changeset::HistoryStore history(store);
  auto changesets = history.list_changesets(project_id, 200);
  if (!changesets) return fail(changesets.error());
  auto memories = list_memories(store, std::string(project_id), false);
  if (!memories) return fail(memories.error());
  auto blueprint = get_blueprint(store, project_id);
  if (!blueprint) return fail(blueprint.error());
  using changeset::ChangeSetStatus;
  // Picks the first applied changeset in the order of the listing that has no Studio changes;
  // among changesets without them, no other one can be undone.
  const auto undoable = std::ranges::find_if(*changesets, [](const changeset::ChangeSet& c) {
    return c.status == ChangeSetStatus::Applied && c.studio_changes.empty();
  });
  // Points into `changesets`, which must therefore not be altered while the entries are built.
  const std::string* undoable_id = undoable == changesets->end() ? nullptr : &undoable->id;
  // A change applied in another folder than the project's now (a copy, a
  // second checkout) is undone only there: its undo here is refused.
  const auto project = projects::get_project(store, project_id);
  const auto applied_here = [&](const changeset::ChangeSet& c) {
    // With no recorded folder, or no project to compare with, the question stays open and does not
    // rule out the undo.
    if (!c.applied_in || !project) return true;
    // Device and inode identify the folder itself, so a renamed folder still matches, while a copy
    // under the same name does not. A project without a folder matches nothing.
    return project->folder && project->folder->device == c.applied_in->device &&
           project->folder->inode == c.applied_in->inode;
  };

  std::vector<FeatureHistoryEntry> out;
  for (const auto& c : *changesets) {
    // Reverted changesets stay in the history, though never with an undo.
    if (c.status != ChangeSetStatus::Applied && c.status != ChangeSetStatus::Reverted) continue;
    auto task = tasks(c.task_id);
    // A failed lookup ends the whole history with its error, whereas a task that is merely absent
    // is tolerated: the title then comes from the summary and the task class stays unset.
    if (!task) return fail(task.error());
    FeatureHistoryEntry e;
    e.changeset_id = c.id;
    e.task_id = c.task_id;
    e.title = feature_title(*task && !(*task)->prompt.empty() ? std::string_view((*task)->prompt)
                                                              : std::string_view(c.summary));
    e.created_at = c.created_at;
    e.provider_id = c.provider_id;
    e.model = c.model;
    if (*task && (*task)->profile) e.task_class = (*task)->profile->class_number;
    e.scripts_modified = c.changes.size() + c.studio_changes.size();
    const bool applied = c.status == ChangeSetStatus::Applied;
    e.status = c.status;
    // An applied changeset with Studio changes is always marked undoable. One with file changes
    // alone must be the changeset picked above and must have been applied in the project's current
    // folder.
    e.undo_available =
        applied && (!c.studio_changes.empty() || (undoable_id && *undoable_id == c.id && applied_here(c)));
    for (const auto& m : *memories)
      if (m.source_reference == c.id)
        e.memories_created.push_back({m.id, m.title, std::string(codec::enum_text(m.scope)),
                                      std::string(codec::enum_text(m.category)), ""});
    if (*blueprint) {
      // Walks the sections by number, which relies on `KnownIssues` being the last value of the
      // enum; a section added behind it would not be visited.
      for (std::uint8_t s = 0; s <= static_cast<std::uint8_t>(BlueprintSection::KnownIssues); ++s) {
        const auto section = static_cast<BlueprintSection>(s);
        if (const auto& entries = section_entries(**blueprint, section))
          for (const auto& entry : *entries)
            if (entry.source_reference == c.id) e.blueprint_updated.push_back({section, entry.key});
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

Result<AppSettings> mute_memory_suggestion(settings::Settings& settings, SuggestionKind kind) {
  return settings.modify([&](AppSettings& s) -> Result<void> {
    auto& muted = s.memory.muted_suggestions;
    // Muting a kind that is already muted changes nothing, so the list holds each kind once
    // however often this is called.
    if (std::ranges::find(muted, kind) == muted.end()) muted.push_back(kind);
    return {};
  });
}

}  // namespace zelvador::memory::curator

namespace zelvador::memory {

Result<std::vector<MemorySuggestion>> Memories::memory_suggestions_for_changeset(std::string_view changeset_id,
                                                                                 const curator::TaskLookup& tasks) {
  auto settings = settings_();
  if (!settings) return fail(settings.error());
  // The settings are checked first, so with memory or suggestions turned off the result is empty
  // before the history is read at all.
  if (!settings->project_memory || !settings->auto_suggestions) return std::vector<MemorySuggestion>{};
  auto changeset = changeset::HistoryStore(store_).get_changeset(changeset_id);
  if (!changeset) return fail(changeset.error());
  auto task = tasks(changeset->task_id);
  if (!task) return fail(task.error());
  // Without a profile there is no category or class to judge the change by, so nothing is
  // suggested; this is not an error.
  if (!*task || !(*task)->profile) return std::vector<MemorySuggestion>{};
  // Binds to a string inside `changeset` or `task`, both of which live until the function returns.
  const std::string& prompt = (*task)->prompt.empty() ? changeset->summary : (*task)->prompt;
  auto memories = list_memories(store_, changeset->project_id, false);
  if (!memories) return fail(memories.error());
  // One stored memory that refers to this changeset is enough to hold back every suggestion for
  // it, the blueprint proposal included.
  if (std::ranges::any_of(*memories, [&](const MemoryEntry& m) { return m.source_reference == changeset->id; }))
    return std::vector<MemorySuggestion>{};
  auto suggestions = curator::suggest_for_changeset(*changeset, prompt, *(*task)->profile);
  const auto& muted = settings->muted_suggestions;
  // Muted kinds are removed after the suggestions are made, each on its own: muting the pattern
  // still leaves the blueprint proposal. That proposal also goes when its section already has an
  // entry of the same name, so the result can be empty.
  std::erase_if(suggestions, [&](const MemorySuggestion& s) {
    return std::ranges::find(muted, s.kind) != muted.end() ||
           (s.kind == SuggestionKind::BlueprintUpdate &&
            !curator::blueprint_proposal_is_new(store_, changeset->project_id, s));
  });
  return suggestions;
}

}  // namespace zelvador::memory
