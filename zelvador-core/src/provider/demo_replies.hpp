// The demo's canned replies, word for word; placeholders filled from the prompt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvador::provider::demo {

struct StudioSource {
  std::string path;
  std::string content;
};

std::string sample_module_reply(std::string_view module, std::string_view prompt_line);
std::string need_context_reply();
std::string studio_source_reply(const std::vector<StudioSource>& blocks);
// `title_percent`: the title bar's share of the screen's height, tall enough on that
// screen for the title and the close button stacked in it.
std::string ui_spec_reply(std::string_view screen, std::string_view colour, std::string_view suffix,
                          std::string_view responsive, int title_percent);
// The ScreenGui tree built from the prompt's <ui_spec> (row "UI changes").
std::string ui_changes_reply(std::string_view root, std::string_view prompt);
std::string visual_critique_reply(bool cleaner);
std::string team_plan_reply(std::string_view lowered_prompt);
std::string assignment_reply(std::string_view prompt);
// The game planner's two model passes: a fixed reading of the idea (a role
// and three lexicon verbs) and a fixed pitch and goal.
std::string_view game_concept_reply();
std::string_view game_plan_reply();

}  // namespace zelvador::provider::demo
