// What a connected Studio place already seems to have, from its script names.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "plan_work/plan_work.hpp"
#include "plan_work/work_tables.hpp"
#include "text.hpp"

namespace zelvador::gameplan {

namespace {

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_letter(char c) { return ascii_upper(c) || (c >= 'a' && c <= 'z'); }
// Bytes of other scripts are letters of no case: they stay inside a word.
bool word_byte(char c) { return ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80; }

// The words of a script's name, lower-cased: split at every ASCII character
// that is no letter (digits, "_", ".", spaces) and where the case changes,
// "petShop" and "NPCShop" each before "Shop". A keyword is matched to a
// whole word, so "Petal" is no pet and "Minecart" no mine.
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  const auto end_word = [&] {
    if (!word.empty()) words.push_back(to_lower(word));
    word.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!word_byte(c)) {
      end_word();
      continue;
    }
    if (ascii_upper(c) && !word.empty()) {
      const char before = word.back();
      const bool after_lower = ascii_letter(before) && !ascii_upper(before);
      // The last capital of a run starts the next word when a small letter follows it.
      const bool run_ends = ascii_upper(before) && i + 1 < name.size() && ascii_letter(name[i + 1]) &&
                            !ascii_upper(name[i + 1]);
      if (after_lower || run_ends) end_word();
    }
    word += c;
  }
  end_word();
  return words;
}

// The word itself, or its plural: "s", "es", or "y" made "ies".
bool names_keyword(std::string_view word, std::string_view keyword) {
  const std::string k(keyword);
  return word == k || word == k + "s" || word == k + "es" ||
         (k.ends_with('y') && word == k.substr(0, k.size() - 1) + "ies");
}

}  // namespace

std::vector<const bridge::GraphNode*> script_nodes(const bridge::ProjectGraph& graph) {
  std::vector<const bridge::GraphNode*> out;
  for (const auto& [path, node] : graph.nodes)
    if (node.class_name == "Script" || node.class_name == "LocalScript" || node.class_name == "ModuleScript")
      out.push_back(&node);
  return out;
}

ProjectScan read_existing_project(const std::optional<bridge::ProjectGraph>& graph) {
  ProjectScan scan;
  if (!graph) {
    scan.summary = "Connect Roblox Studio and Quorvane can read what is already there.";
    scan.gaps.emplace_back("Roblox Studio is not connected, so nothing has been read.");
    return scan;
  }
  const auto scripts = script_nodes(*graph);
  if (scripts.empty()) {
    scan.summary = "Nothing has been read from this project yet.";
    return scan;
  }
  std::size_t unread = 0;
  for (const bridge::GraphNode* n : scripts) {
    if (!n->source_loaded) ++unread;
    const std::vector<std::string> words = name_words(n->name);
    for (const auto& [keyword, label] : tables::script_keywords()) {
      const bool named = std::ranges::any_of(words, [&](const std::string& w) { return names_keyword(w, keyword); });
      if (named && std::ranges::find(scan.observed_systems, label) == scan.observed_systems.end())
        scan.observed_systems.emplace_back(label);
    }
  }
  std::ranges::sort(scan.observed_systems);
  const std::size_t n = scripts.size();
  if (unread > 0)
    scan.gaps.push_back(
        fmt::format("{} of {} scripts have not been read, so this is based on their names.", unread, n));
  if (scan.observed_systems.empty()) {
    scan.gaps.emplace_back("No system could be recognised from the script names.");
    scan.summary = fmt::format("{} scripts, none of which name a system Quorvane recognises.", n);
  } else {
    std::string labels;
    for (const std::string& l : scan.observed_systems) labels += (labels.empty() ? "" : ", ") + l;
    scan.summary = fmt::format("{} scripts. It looks like this project already has: {}.", n, labels);
  }
  scan.script_count = n;
  return scan;
}

}  // namespace zelvador::gameplan
