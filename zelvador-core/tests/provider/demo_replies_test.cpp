// Every canned reply of the offline demo reads cleanly with the reply parser:
// the demo exercises the review flow, so a reply that needed a warning or
// lost a block would show the user a broken sample.
#include <gtest/gtest.h>

#include "reply/reply.hpp"
#include "provider/demo_replies.hpp"

namespace zelvador::reply {
namespace {

namespace demo = provider::demo;

TEST(DemoReplies, EveryCannedReplyParsesWithoutWarnings) {
  struct Case {
    const char* name;
    std::string reply;
    std::size_t files, needs, studio;
  };
  const Case cases[] = {
      {"sample module", demo::sample_module_reply("DemoModule1", "Add a coin counter"), 1, 0, 0},
      {"need context", demo::need_context_reply(), 0, 1, 0},
      {"studio source", demo::studio_source_reply({{"game.ServerScriptService.Main", "print(1)\n"}}), 0, 0, 1},
  };
  for (const auto& c : cases) {
    const AgentProposal p = parser::parse_reply(c.reply);
    EXPECT_TRUE(p.warnings.empty()) << c.name << ": " << (p.warnings.empty() ? "" : p.warnings.front());
    EXPECT_FALSE(p.plan.empty()) << c.name;
    EXPECT_GE(p.files.size(), c.files) << c.name;
    EXPECT_GE(p.context_needs.size(), c.needs) << c.name;
    EXPECT_GE(p.studio_changes.size(), c.studio) << c.name;
  }
  // The replies of the team, UI and critique runs carry their own blocks;
  // through the agent's parser they must still read without a warning.
  const std::string others[] = {
      demo::ui_spec_reply("Inventory", "#4C8DFF", "", "Panels scale with UIScale on large resolutions", 14),
      demo::ui_changes_reply("StarterGui.InventoryGui", "<ui_spec>{}</ui_spec>"),
      demo::visual_critique_reply(false),
      demo::visual_critique_reply(true),
      demo::team_plan_reply("build a shop"),
      demo::assignment_reply("<assignment role=\"builder\">Make the shop</assignment>"),
  };
  for (const auto& reply : others) {
    const AgentProposal p = parser::parse_reply(reply);
    EXPECT_TRUE(p.warnings.empty()) << reply.substr(0, 80) << ": " << (p.warnings.empty() ? "" : p.warnings.front());
  }
}

}  // namespace
}  // namespace zelvador::reply
