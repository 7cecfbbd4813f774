// The UI agents through the dispatcher on the offline demo provider: the
// designer, implementer and critic runs on a mobile inventory, a refinement,
// one run per project, the prepared request with its context and images,
// and the component and style commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.hpp"
#include "command_fixture.hpp"
#include "http/http.hpp"
#include "page_channels.hpp"
#include "provider/provider.hpp"
#include "support/fake_http_server.hpp"
#include "ui/ui.hpp"
#include "util.hpp"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;

struct UiAgentTest : CommandTest {
  std::shared_ptr<PageChannels> page = std::make_shared<PageChannels>();
  std::atomic<int> channel = 0;
  std::string project_id;

  void SetUp() override {
    open();
    use_demo(0ms);
    auto s = service().settings().read().value();
    s.default_provider_id = "demo";
    s.default_model = "demo-echo";
    ASSERT_TRUE(service().settings().update(s));
    project_id = make_project("mobile", "game");
  }
  void use_demo(std::chrono::milliseconds pace) {
    service().runner().use_provider(std::make_shared<zelvador::provider::DemoProvider>(pace));
  }
  std::string make_project(const std::string& target, const std::string& folder) {
    const Answer created = call("create_project", {{"input", {{"name", "Demo"}, {"rootPath", (dir.path() / folder).string()},
                                                              {"engine", "roblox_studio"}, {"target", target}}}});
    EXPECT_TRUE(created.ok) << created.value.dump();
    return created.value.value("id", "");
  }
  Json start(const std::string& mode) {
    const Answer a = call("start_ui_design", {{"projectId", project_id}, {"request", "make an inventory screen"},
                                              {"mode", mode}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  Answer run(const std::string& role, Json instruction = nullptr) {
    Json args{{"projectId", project_id}, {"role", role}, {"onEvent", "__CHANNEL__:" + std::to_string(++channel)}};
    if (!instruction.is_null()) args["instruction"] = instruction;
    return call_in(*state, "run_ui_agent", std::move(args), page);
  }
  Json ran(const std::string& role, Json instruction = nullptr) {
    const Answer a = run(role, std::move(instruction));
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  std::vector<std::string> notes_of(const Json& view, const std::string& action) {
    std::vector<std::string> out;
    for (const auto& e : view["history"])
      if (e["action"] == action) out.push_back(e["note"]);
    return out;
  }
  Answer with_project(const std::string& name, Json args = Json::object()) {
    args["projectId"] = project_id;
    return call(name, std::move(args));
  }
};

TEST_F(UiAgentTest, DesignImplementCritiqueAndRefineOnTheDemo) {
  EXPECT_EQ(run("designer").value.dump(),
            R"({"kind":"not_found","message":"not found: no UI design session for this project"})");
  EXPECT_EQ(run("Designer").value.dump(),
            Json("invalid args `role` for command `run_ui_agent`: unknown variant `Designer`, expected one of "
                 "`designer`, `implementer`, `critic`")
                .dump());
  start("quick");
  EXPECT_EQ(run("critic").value.dump(),
            R"({"kind":"conflict","message":"no design to critique yet; run the UI Designer first"})");

  const Json designed = ran("designer");
  EXPECT_EQ(page->of(channel).back()["type"], "finished");
  EXPECT_EQ(designed["stage"], "spec_approved");
  EXPECT_EQ(designed["spec"]["fromTemplate"], false);
  std::vector<std::string> sections;
  for (const auto& s : designed["spec"]["sections"]) {
    sections.push_back(s["name"]);
    for (const auto& c : s["components"]) {
      if (c["className"] == "TextButton") {
        EXPECT_EQ(c["minSizePx"], 48) << c.dump();
      }
    }
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"TitleBar", "CategoryRail", "ItemGrid", "DetailsPanel"}));
  EXPECT_EQ(notes_of(designed, "run_prepared"), std::vector<std::string>{"Designer run"});
  EXPECT_EQ(notes_of(designed, "spec"), std::vector<std::string>{"UISpec from the UI Designer"});
  EXPECT_EQ(notes_of(designed, "design_auto_approved").size(), 1u);
  std::vector<std::string> tail;
  for (std::size_t i = designed["history"].size() - 3; i < designed["history"].size(); ++i)
    tail.push_back(designed["history"][i]["action"]);
  EXPECT_EQ(tail, (std::vector<std::string>{"run_prepared", "spec", "design_auto_approved"}));

  const Json built = ran("implementer");
  EXPECT_EQ(built["stage"], "gate_passed");
  EXPECT_EQ(built["changeProblems"], Json::array());
  ASSERT_FALSE(built["changes"].empty());
  std::vector<std::string> seen;
  for (const auto& c : built["changes"]) {
    const std::string path = c["path"];
    EXPECT_TRUE(path == "StarterGui.InventoryGui" || path.starts_with("StarterGui.InventoryGui.")) << path;
    if (path != "StarterGui.InventoryGui") {
      EXPECT_NE(std::ranges::find(seen, path.substr(0, path.rfind('.'))), seen.end()) << path;
    }
    seen.push_back(path);
  }
  EXPECT_EQ(built["gate"]["checks"].size(), 10u);
  EXPECT_NE(built["gate"]["verdict"], "fail") << built["gate"].dump();

  const Json judged = ran("critic");
  EXPECT_EQ(judged["critique"]["source"], "deterministic+ai");
  std::size_t ai = 0;
  for (const auto& i : judged["critique"]["issues"]) ai += i["source"] == "ai" ? 1 : 0;
  EXPECT_EQ(ai, 2u);
  EXPECT_FALSE(judged["critique"]["recommendations"].empty());
  EXPECT_EQ(judged["gate"]["verdict"], "pass_with_warnings");

  ASSERT_TRUE(with_project("note_ui_refinement", {{"instruction", "less blue"}}).ok);
  const Json refined = ran("designer");
  EXPECT_EQ(refined["spec"]["colorPalette"]["primary"], "#8B7BFF");
  const std::string style = refined["spec"]["visualStyle"];
  EXPECT_TRUE(style.ends_with(", refined after critique")) << style;
}

// A critique that is not good everywhere starts the session's automatic
// rounds: the designer refines with the critique's findings and, with no
// approval asked for, the design is built and judged again, up to the limit.
TEST_F(UiAgentTest, APolishedSessionRefinesAutomaticallyAfterTheCritique) {
  const auto configure = [&](bool skip_approval) {
    auto s = service().settings().read().value();
    s.ui.automatic_refinement_rounds = 2;
    s.ui.skip_design_approval = skip_approval;
    ASSERT_TRUE(service().settings().update(s));
  };
  const auto notices = [&](int from) {
    std::vector<std::string> out;
    for (int ch = from; ch <= channel; ++ch)
      for (const auto& m : page->of(ch))
        if (m["type"] == "notice") out.push_back(m["message"]);
    return out;
  };
  const auto count = [](const std::vector<std::string>& notes, const std::string& text) {
    return std::ranges::count(notes, text);
  };

  configure(true);
  EXPECT_EQ(start("polished")["maxRefinementRounds"], 2);
  ran("designer");
  ran("implementer");
  const int critic_channel = channel + 1;
  const Json judged = ran("critic");
  EXPECT_EQ(judged["refinementRounds"], 2);
  const auto prepared = notes_of(judged, "run_prepared");
  EXPECT_EQ(count(prepared, "Designer run"), 3);
  EXPECT_EQ(count(prepared, "Implementer run"), 3);
  EXPECT_EQ(count(prepared, "Critic run"), 3);
  const auto rounds = notes_of(judged, "refinement");
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_TRUE(rounds[0].starts_with("automatic round 1: Address the Visual Critic's findings: ")) << rounds[0];
  EXPECT_TRUE(rounds[1].starts_with("automatic round 2: ")) << rounds[1];
  EXPECT_EQ(judged["refinements"].size(), 2u);
  const std::string style = judged["spec"]["visualStyle"];
  EXPECT_TRUE(style.ends_with(", refined after critique")) << style;
  EXPECT_FALSE(judged["changes"].empty());
  EXPECT_EQ(judged["critique"]["source"].get<std::string>().ends_with("+ai"), true);
  const auto told = notices(critic_channel);
  ASSERT_EQ(told.size(), 2u) << Json(told).dump();
  EXPECT_TRUE(told[0].starts_with("Automatic refinement round 1 of 2: ")) << told[0];
  // The rounds are used up: the next critique refines nothing.
  EXPECT_EQ(ran("critic")["refinementRounds"], 2);

  // A refined design that must be approved stops the round before it is built.
  configure(false);
  ASSERT_TRUE(with_project("clear_ui_session").ok);
  start("polished");
  ran("designer");
  ASSERT_TRUE(with_project("approve_ui_design").ok);
  ran("implementer");
  const int waiting_channel = channel + 1;
  const Json waiting = ran("critic");
  EXPECT_EQ(waiting["refinementRounds"], 1);
  EXPECT_EQ(waiting["stage"], "spec_proposed");
  EXPECT_EQ(waiting["designApproved"], false);
  EXPECT_TRUE(waiting["changes"].empty());
  EXPECT_EQ(notices(waiting_channel).back(), "The refined design awaits your approval before it is built.");

  // Quick mode has no rounds at all.
  ASSERT_TRUE(with_project("clear_ui_session").ok);
  start("quick");
  ran("designer");
  ran("implementer");
  const Json quick = ran("critic");
  EXPECT_EQ(quick["refinementRounds"], 0);
  EXPECT_TRUE(notes_of(quick, "refinement").empty());
}

TEST_F(UiAgentTest, OneRunPerProjectAndACancelledRunRecordsNothing) {
  start("guided");
  use_demo(40ms);
  std::promise<Answer> first;
  const int first_channel = channel + 1;
  std::jthread runner([&] { first.set_value(run("designer")); });
  EXPECT_TRUE(page->wait_for(first_channel, "delta"));
  // The second run is refused before it touches the session.
  EXPECT_EQ(run("designer").value.dump(), R"({"kind":"busy","message":"this team worker is already running"})");
  EXPECT_TRUE(call("cancel_ui_session", {{"projectId", project_id}}).ok);
  const Answer cancelled = first.get_future().get();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.value["kind"], "invalid");
  const Json view = with_project("get_ui_session").value;
  EXPECT_EQ(notes_of(view, "run_prepared"), std::vector<std::string>{"Designer run"});
  EXPECT_TRUE(view["spec"].is_null());
  EXPECT_EQ(view["stage"], "cancelled");
}

TEST_F(UiAgentTest, ThePreparedRequestCarriesTheContextAndTheCriticImages) {
  auto s = service().settings().read().value();
  s.ui.allow_screenshot_to_provider = true;
  ASSERT_TRUE(service().settings().update(s));
  start("guided");
  ASSERT_TRUE(ran("designer")["spec"].is_object());
  auto& studio = service().ui_studio();

  const std::filesystem::path shots = dir.path() / "shots";
  std::filesystem::create_directories(shots);
  const auto write = [&](const std::string& name, std::size_t bytes) {
    std::ofstream(shots / name, std::ios::binary) << std::string(bytes, 'x');
    return (shots / name).string();
  };
  const std::string big = write("big.png", zelvador::ui::kMaxImageBytes);
  const std::string small = write("small.PNG", 3);
  const std::string third = write("third.jpg", 3);
  // Attached newest last, kept in the order given: the too-big one is tried first.
  for (const auto& p : {big, small, third})
    ASSERT_TRUE(call("attach_ui_screenshot", {{"projectId", project_id}, {"path", p}, {"source", "user"}}).ok);
  std::filesystem::resize_file(big, zelvador::ui::kMaxImageBytes + 10);

  // The demo reads no images; a vision model on the agent does.
  auto agent = service().runner().get_agent(project_id).value();
  zelvador::agent::UpdateAgentInput change;
  change.name = agent.name;
  change.instructions = "Keep it tidy.";
  change.provider_id = "anthropic";
  change.model = "claude-sonnet-5";
  change.permissions = agent.permissions;
  ASSERT_TRUE(service().runner().update_agent(project_id, change));

  auto critic = studio.prepare_agent_run(project_id, zelvador::ui::UiRole::Critic, std::nullopt, "  why <so> dark?  ");
  ASSERT_TRUE(critic) << critic.error().debug();
  const auto& ui = critic->request;
  ASSERT_EQ(ui.images.size(), 1u);
  EXPECT_EQ(ui.images[0].media_type, "image/png");
  EXPECT_EQ(ui.images[0].data, "eHh4");
  EXPECT_TRUE(critic->request.agent_override->instructions.starts_with("You are the Visual Critic."));
  EXPECT_TRUE(critic->request.agent_override->instructions.ends_with(". Keep it tidy."));
  EXPECT_EQ(critic->request.prompt, "Critique the Inventory preview. The user also asks: why <so> dark?");
  EXPECT_TRUE(ui.agent_system_text.starts_with("# Visual critique task\n<ui_critique_request/>\n"));
  const std::string& context = ui.agent_prompt_block;
  EXPECT_TRUE(context.starts_with("<ui_context note=\"Design context compiled by Quorvane."));
  EXPECT_NE(context.find("<screen type=\"Inventory\" platform=\"Mobile\" class=\"2\" mode=\"Guided\"/>\n"),
            std::string::npos);
  EXPECT_NE(context.find("<scope allowed=\"StarterGui.InventoryGui\" do_not_modify=\"\"/>\n"), std::string::npos);
  EXPECT_NE(context.find("<ui_spec screen=\"Inventory\""), std::string::npos);
  EXPECT_NE(context.find("<preview viewport=\"812x375\">\nTitleBar (Frame) at 0,0 size 812x"), std::string::npos);
  EXPECT_NE(context.find("<deterministic_checks>\n"), std::string::npos);
  EXPECT_NE(context.find("- why &lt;so> dark?\n</refinement_requests>\n"), std::string::npos);
  EXPECT_EQ(context.find("<critique_to_address>"), std::string::npos);
  EXPECT_TRUE(context.ends_with("</ui_context>\n"));

  // A designer run without refinements shows no screen design; the implementer's does.
  auto designer = studio.prepare_agent_run(project_id, zelvador::ui::UiRole::Designer, std::nullopt, std::nullopt);
  ASSERT_TRUE(designer);
  EXPECT_EQ(designer->request.agent_prompt_block.find("<ui_spec"), std::string::npos);
  EXPECT_NE(designer->request.agent_prompt_block.find("<critique_to_address>"), std::string::npos);
  EXPECT_TRUE(designer->request.images.empty());
  EXPECT_EQ(designer->request.prompt, "make an inventory screen");
  auto implementer = studio.prepare_agent_run(project_id, zelvador::ui::UiRole::Implementer, std::nullopt, "ignored");
  ASSERT_TRUE(implementer);
  EXPECT_EQ(implementer->request.prompt, "Implement the approved Inventory design as Roblox GUI instances.");
  EXPECT_NE(implementer->request.agent_prompt_block.find("<ui_spec"), std::string::npos);

  const Json view = with_project("get_ui_session").value;
  EXPECT_EQ(notes_of(view, "run_prepared"),
            (std::vector<std::string>{"Designer run", "Critic run with screenshot", "Designer run", "Implementer run"}));

  // An answer for a session replaced since the run was prepared is refused.
  ASSERT_TRUE(call("clear_ui_session", {{"projectId", project_id}}).ok);
  start("quick");
  auto late = studio.record_agent_run(project_id, critic->session_id, zelvador::ui::UiRole::Designer, "<ui_spec>",
                                      std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "the UI design session changed during the run; run the agent again");
}

TEST_F(UiAgentTest, ComponentsAndStyleCommands) {
  EXPECT_EQ(with_project("list_ui_components").value, Json::array());
  const Answer added = with_project(
      "add_ui_component",
      {{"input", {{"name", "  Shop Button "}, {"componentType", "button"}, {"visualStyle", "rounded green"},
                  {"properties", {{"Text", "Buy"}, {"Source", "x"}}}}}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  ASSERT_EQ(added.value.size(), 1u);
  EXPECT_EQ(added.value[0]["name"], "Shop Button");
  EXPECT_EQ(added.value[0]["properties"].dump(), R"({"Text":"Buy"})");
  EXPECT_EQ(added.value[0]["reusable"], true);
  EXPECT_EQ(added.value[0]["origin"], "generated");
  EXPECT_EQ(with_project("list_ui_components").value, added.value);
  EXPECT_EQ(with_project("add_ui_component", {{"input", {{"name", "x"}}}}).value.dump(),
            Json("invalid args `input` for command `add_ui_component`: missing field `componentType`").dump());
  EXPECT_EQ(error_of("add_ui_component", {{"projectId", "nope"}, {"input", {{"name", "x"}, {"componentType", "tab"}}}}),
            R"({"kind":"not_found","message":"not found: project nope"})");

  // The design of a session recommends the library's button.
  start("guided");
  const Json designed = ran("designer");
  const Json again = with_project("set_ui_spec", {{"spec", designed["spec"]}}).value;
  std::vector<std::string> reasons;
  for (const auto& r : again["recommendations"]) reasons.push_back(r["reason"]);
  EXPECT_NE(std::ranges::find(reasons, "Use existing Shop Button style for CloseButton? (rounded green, used 0×)"),
            reasons.end());
  EXPECT_NE(std::ranges::find(reasons, "Use existing Shop Button style for EquipButton? (rounded green, used 0×)"),
            reasons.end());

  const Answer saved = with_project("save_ui_component_from_spec", {{"componentName", "equipbutton"}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  const Json& from_spec = saved.value.back();
  EXPECT_EQ(from_spec["name"], "EquipButton");
  EXPECT_EQ(from_spec["componentType"], "button");
  EXPECT_EQ(from_spec["sourcePath"], "StarterGui.InventoryGui.EquipButton");
  EXPECT_TRUE(from_spec["properties"].contains("BackgroundColor3"));
  EXPECT_EQ(error_of("save_ui_component_from_spec", {{"projectId", project_id}, {"componentName", "Nope"}}),
            R"({"kind":"not_found","message":"not found: component Nope"})");
  const std::string id = added.value[0]["id"];
  EXPECT_EQ(with_project("remove_ui_component", {{"id", id}}).value.size(), 1u);
  EXPECT_EQ(with_project("remove_ui_component", {{"id", "none"}}).value.size(), 1u);

  const Answer style = with_project("save_session_style_as_project");
  ASSERT_TRUE(style.ok) << style.value.dump();
  EXPECT_EQ(style.value["styleTokens"]["radius"]["md"], designed["spec"]["cornerRadius"]);
  EXPECT_EQ(with_project("get_ui_session").value["hasProjectStyle"], true);

  const Answer memory = with_project("remember_ui_style", {{"scope", "project"}});
  ASSERT_TRUE(memory.ok) << memory.value.dump();
  EXPECT_EQ(memory.value["title"], "Inventory UI style");
  EXPECT_EQ(memory.value["category"], "ui_style_pattern");
  EXPECT_TRUE(std::string(memory.value["summary"]).starts_with("User likes "));
  EXPECT_EQ(error_of("remember_ui_style", {{"projectId", project_id}, {"scope", "task"}}),
            R"({"kind":"invalid","message":"task memory is not persisted; use project or user scope"})");

  ASSERT_TRUE(call("clear_ui_session", {{"projectId", project_id}}).ok);
  EXPECT_EQ(error_of("remember_ui_style", {{"projectId", project_id}, {"scope", "project"}}),
            R"({"kind":"not_found","message":"not found: no UI design session for this project"})");
  start("guided");
  EXPECT_EQ(error_of("save_session_style_as_project", {{"projectId", project_id}}),
            R"({"kind":"conflict","message":"no design yet"})");
  EXPECT_EQ(error_of("remember_ui_style", {{"projectId", project_id}, {"scope", "project"}}),
            R"({"kind":"conflict","message":"no design to remember"})");
}

// An ordinary run reads GUI changes only when its request says where they may go.
struct GuiChangesRunTest : CommandTest {
  zelvador::test::FakeHttpServer server;
  zelvador::http::Endpoints previous = zelvador::http::set_endpoints(zelvador::http::Endpoints::all_at(server.origin()));
  ~GuiChangesRunTest() override { zelvador::http::set_endpoints(previous); }
};

TEST_F(GuiChangesRunTest, AnOrdinaryRunWithUiChangeContextProposesItsGuiChanges) {
  ASSERT_TRUE(secrets->set(zelvador::provider::api_key_entry("openai"), "sk-test"));
  open();
  const std::string gui =
      "<ui_changes>\n"
      "<create path=\"StarterGui.ShopGui\" class=\"ScreenGui\"> ResetOnSpawn=false </create>\n"
      "<create path=\"StarterGui.Other\" class=\"Frame\"></create>\n</ui_changes>\n";
  std::string answer = "<plan>\n1. Build the shop\n</plan>\n" + gui;
  server.route("POST", "/v1/chat/completions", [&answer](const zelvador::test::RecordedRequest&) {
    return zelvador::test::FakeResponse::sse(
        {zelvador::test::sse_data(Json{{"choices", {{{"delta", {{"content", answer}}}}}}}.dump()),
         zelvador::test::sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"),
         zelvador::test::sse_data("[DONE]")});
  });
  const std::string project_id = service().projects().create({"Shop", (dir.path() / "shop").string()}).value().id;
  const auto run = [&](bool with_context) {
    zelvador::agent::AgentTaskRequest request;
    request.project_id = project_id;
    request.prompt = "build the shop screen";
    request.model_override = zelvador::intelligence::ModelRef::make("openai", "gpt-5.2");
    if (with_context)
      request.ui_change_context = zelvador::agent::UiChangeContext{{"StarterGui.ShopGui"}, "task-1", std::nullopt};
    return service().runner().start_agent_task(std::move(request), zelvador::util::new_uuid(),
                                               [](const zelvador::agent::AgentEvent&) {},
                                               zelvador::runtime::CancellationToken());
  };
  auto plain = run(false);
  ASSERT_TRUE(plain) << plain.error().debug();
  EXPECT_FALSE(plain->changeset_id);

  auto scoped = run(true);
  ASSERT_TRUE(scoped) << scoped.error().debug();
  ASSERT_TRUE(scoped->changeset_id);
  const auto stored = [&](const std::string& id) {
    Json found;
    for (const auto& c : call("list_changesets", {{"projectId", project_id}}).value)
      if (c["id"] == id) found = c;
    return found;
  };
  const Json cs = stored(*scoped->changeset_id);
  ASSERT_EQ(cs["uiChanges"].size(), 1u) << cs.dump();
  EXPECT_EQ(cs["uiChanges"][0]["path"], "StarterGui.ShopGui");
  EXPECT_EQ(cs["uiChanges"][0]["taskId"], "task-1");
  // GUI changes alone touch no project file.
  EXPECT_EQ(cs["summary"], "Build the shop (0 files)");
  bool warned = false;
  for (const auto& p : cs["problems"])
    warned = warned || (p["severity"] == "warning" && p["message"] == "StarterGui.Other is outside the approved UI scope");
  EXPECT_TRUE(warned) << cs["problems"].dump();

  answer = "<plan>\n</plan>\n" + gui;
  auto planless = run(true);
  ASSERT_TRUE(planless && planless->changeset_id) << (planless ? "no change set" : planless.error().debug());
  EXPECT_EQ(stored(*planless->changeset_id)["summary"], "Proposed changes (0 files)");
}

}  // namespace
}  // namespace quorvane::test
