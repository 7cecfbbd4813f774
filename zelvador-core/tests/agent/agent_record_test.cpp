/*
 * Exercises the agent record on its own, with no database: building the default agent, applying an
 * edit to a stored one, and turning a record into JSON and back. The edit tests hand updated_agent
 * a lookup function for providers, so they need no provider registry. A FixedClock is set up
 * before any agent is made, because creation and update times are compared.
 */
#include <gtest/gtest.h>

#include "agent/records_codec.hpp"
#include "support/clock.hpp"

namespace zelvador::agent {
namespace {

using permissions::AgentPermissions;

// Compares ids exactly, without trimming. That is what lets the table below show that " demo"
// reaches the lookup with its space and comes back in the message with two spaces.
Result<void> known_provider(std::string_view id) {
  if (id == "anthropic" || id == "demo") return {};
  return fail(CoreError::not_found(fmt::format("AI provider {}", id)));
}

TEST(DefaultAgent, BuilderWithDefaults) {
  test::FixedClock clock;
  const Agent a = default_agent("p1", "anthropic", "claude-opus-5");
  EXPECT_EQ(a.name, "Builder");
  EXPECT_EQ(a.project_id, "p1");
  EXPECT_EQ(a.permissions, AgentPermissions::defaults());
  EXPECT_EQ(a.created_at, a.updated_at);
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_TRUE(a.instructions.starts_with("You are a senior game developer."));
}

TEST(UpdatedAgent, ChecksInOrderAndCleans) {
  test::FixedClock clock;
  const Agent stored = default_agent("p1", "anthropic", "m");
  // Moves time on after the stored agent is made. Without this step the final check that
  // updated_at changed could not tell an updated stamp from a kept one.
  clock.advance(std::chrono::seconds(5));
  auto input = [](std::string name, std::string provider, std::string model, std::vector<std::string> read = {"**"},
                  std::vector<std::string> write = {"**"}) {
    return UpdateAgentInput{std::move(name), std::move(provider), std::move(model), "be brief",
                            AgentPermissions{std::move(read), std::move(write), true, false, true}};
  };
  const std::string forty(40, 'a');
  std::string forty_wide;
  // Each of these letters takes two bytes in UTF-8, so the name is 80 bytes but 40 characters. Its
  // acceptance below proves the limit counts characters, not bytes.
  for (int i = 0; i < 40; ++i) forty_wide += "\u00e9";
  struct Case {
    UpdateAgentInput in;
    std::string error;  // empty: accepted
  };
  // The row with both "{a" and "[b" has two bad patterns and expects the read one, which fixes the
  // order of the scope checks. The name of three spaces fails as empty because its length is taken
  // after trimming.
  const Case cases[] = {
      {input(forty, "demo", "m"), ""},
      {input(forty_wide, "demo", "m"), ""},
      {input(forty + "a", "demo", "m"), "the agent name must be 1 to 40 characters"},
      {input("   ", "demo", "m"), "the agent name must be 1 to 40 characters"},
      {input("A", " demo", "m"), "not found: AI provider  demo"},
      {input("A", "demo", "   "), "choose a model"},
      {input("A", "demo", "m", {"{a"}, {"[b"}), "invalid path pattern {a: unclosed alternate group; missing '}'"},
      {input("A", "demo", "m", {"**"}, {"[b"}), "invalid path pattern [b: unclosed character class; missing ']'"},
  };
  for (const auto& c : cases) {
    auto r = updated_agent(stored, c.in, known_provider);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().debug();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  auto r = updated_agent(stored, input("  Helper ", "demo", " m2 ", {" src/** ", " "}, {}), known_provider);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Helper");
  EXPECT_EQ(r->model, "m2");
  EXPECT_EQ(r->permissions.read_scope, std::vector<std::string>{"src/**"});
  EXPECT_TRUE(r->permissions.write_scope.empty());
  EXPECT_EQ(r->id, stored.id);
  EXPECT_EQ(r->created_at, stored.created_at);
  EXPECT_NE(r->updated_at, stored.updated_at);
}

TEST(AgentJson, ModeIsRequiredAndOnlyPlan) {
  // Keys stand in the writer's own order with no spaces, since the round trip below compares the
  // whole string.
  const std::string text =
      R"({"id":"a","projectId":"p","name":"Builder","providerId":"demo","model":"m","instructions":"",)"
      R"("permissions":{"readScope":["**"],"writeScope":["**"],"allowCreate":true,"allowModify":true,"allowDelete":false},)"
      R"("mode":"plan","createdAt":"t","updatedAt":"t"})";
  auto a = codec::read_json<Agent>(text);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(codec::write_json(*a), text);
  std::string no_mode = text;
  // 14 characters cover the mode field and its trailing comma, so what remains is still valid JSON
  // and the failure can only come from the missing field.
  no_mode.replace(no_mode.find(R"("mode":"plan",)"), 14, "");
  EXPECT_TRUE(codec::read_json<Agent>(no_mode).error().message.starts_with("missing field `mode`"));
  std::string other = text;
  other.replace(other.find(R"("plan")"), 6, R"("auto")");
  EXPECT_TRUE(codec::read_json<Agent>(other).error().message.starts_with("unknown variant `auto`, expected `plan`"));
}

}  // namespace
}  // namespace zelvador::agent
