#include "provider/demo.hpp"

#include <fmt/format.h>

#include "provider/demo_replies.hpp"
#include "provider/demo_text.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::provider {

using namespace demo;

namespace {

std::string request_text(std::string_view prompt) {
  if (auto rest = after(prompt, "<user_intent>")) return std::string(trim_ascii(rest->substr(0, rest->find("</user_intent>"))));
  if (auto rest = after(prompt, "<task>")) {
    std::string_view t = *rest;
    while (t.ends_with("</task>")) t.remove_suffix(7);
    return std::string(trim_ascii(t));
  }
  return {};
}

std::string module_name(std::string_view prompt) {
  unsigned n = 0;
  while (!prompt.empty()) {
    const std::size_t nl = prompt.find('\n');
    std::string_view line = prompt.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > 20 && line.starts_with("src/shared/DemoModule")) ++n;
    if (nl == std::string_view::npos) break;
    prompt.remove_prefix(nl + 1);
  }
  return fmt::format("DemoModule{}", n + 1);
}

std::string prompt_line(std::string_view text) {
  // Cut by characters first; "]]" would close the Luau comment.
  std::string cut = util::truncate_chars(text, 120);
  if (cut.size() > 3 && cut.ends_with("\u2026") && cut != text) cut.resize(cut.size() - 3);
  std::string out;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    if (cut[i] == ']' && i + 1 < cut.size() && cut[i + 1] == ']') {
      out += "] ]";
      ++i;
    } else {
      out.push_back(cut[i]);
    }
  }
  return out;
}

// The shared Studio scripts of the prompt; none when any block is malformed.
std::optional<std::vector<StudioSource>> studio_sources(std::string_view prompt) {
  auto rest = after(prompt, "<roblox_studio_context kind=\"source\">");
  if (!rest) return std::nullopt;
  std::vector<StudioSource> blocks;
  std::string_view text = *rest;
  for (;;) {
    const std::size_t at = text.find("<studio_source ");
    if (at == std::string_view::npos) break;
    text.remove_prefix(at);
    const std::size_t gt = text.find('>');
    if (gt == std::string_view::npos) return std::nullopt;
    auto path = attribute(text.substr(0, gt), "path");
    if (!path) return std::nullopt;
    std::string_view content = text.substr(gt + 1);
    if (content.starts_with('\n')) content.remove_prefix(1);
    const std::size_t close = content.find("</studio_source>");
    if (close == std::string_view::npos) return std::nullopt;
    blocks.push_back({*path, std::string(content.substr(0, close))});
    text = content.substr(close + 16);
  }
  if (blocks.empty()) return std::nullopt;
  return blocks;
}

bool has_assignment(std::string_view prompt) {
  auto rest = after(prompt, "<assignment ");
  return rest && rest->find('>') != std::string_view::npos;
}

}  // namespace

std::string demo_reply(const ChatRequest& request) {
  const std::string_view system = request.system;
  const std::string_view prompt = request.messages.empty() ? std::string_view() : request.messages.back().content;
  const std::string text = request_text(prompt);
  const bool need_context = contains(lower(text), "need context") && !contains(system, "This is the final round");

  if (system.starts_with("You are a translator inside a game-development tool")) return std::string(prompt);
  if (contains(system, "<ui_design_request/>")) {
    std::string type = "Inventory";
    if (auto screen = after(prompt, "<screen "))
      if (auto t = attribute(*screen, "type")) type = *t;
    const std::string low = lower(prompt);
    const bool phone = contains(prompt, "platform=\"Mobile\"");
    // 96px for the title, the button and the gaps: 26 % of a phone's 375, 14 % of 720.
    return ui_spec_reply(type, contains(low, "less blue") ? "#8B7BFF" : "#4C8DFF",
                         contains(prompt, "<refinement_requests") ? ", refined after critique" : "",
                         phone ? "Details panel becomes a modal on narrow screens; scale sizing with UIAspectRatioConstraint"
                               : "Panels scale with UIScale on large resolutions",
                         phone ? 26 : 14);
  }
  if (contains(system, "<ui_implement_request/>")) {
    std::string allowed = "StarterGui.InventoryGui";
    if (auto scope = after(prompt, "<scope "))
      if (auto a = attribute(*scope, "allowed")) allowed = *a;
    return ui_changes_reply(first_entry(allowed), prompt);
  }
  if (contains(system, "<ui_critique_request/>")) return visual_critique_reply(contains(lower(prompt), "cleaner"));
  if (contains(system, "<team_plan_request/>")) return team_plan_reply(lower(prompt));
  if (contains(prompt, "<game_concept_request/>")) return std::string(game_concept_reply());
  if (contains(prompt, "<game_plan_request/>")) return std::string(game_plan_reply());
  if (has_assignment(prompt)) return assignment_reply(prompt);
  if (auto blocks = studio_sources(prompt)) return studio_source_reply(*blocks);
  if (need_context) return need_context_reply();
  return sample_module_reply(module_name(prompt), prompt_line(text));
}

ProviderDescriptor DemoProvider::descriptor() const {
  return ProviderDescriptor{
      .id = "demo",
      .display_name = "Offline demo (no AI)",
      .requires_api_key = false,
      .api_key_hint = std::nullopt,
      .privacy_note = "Runs entirely on this computer. Nothing is sent anywhere. It does not understand your prompt: it "
                      "only proposes a sample module to exercise the review flow. Include \"need context\" in a prompt "
                      "to try the missing-context request.",
      .models = {ModelOption{"demo-echo", "Demo echo", "Canned response for testing", true}},
      .supports_model_discovery = false,
      .accepts_custom_models = false,
  };
}

Result<ChatResponse> DemoProvider::stream(const ApiKey&, ChatRequest request, const EventSink& on_event,
                                          const runtime::CancellationToken& cancel) const {
  const std::string reply = demo_reply(request);
  ChatResponse response;
  response.model = request.model;
  std::string_view rest = reply;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view piece = nl == std::string_view::npos ? rest : rest.substr(0, nl + 1);
    rest.remove_prefix(piece.size());
    if (cancel.wait_for(pace_)) return fail(CoreError::cancelled());
    response.text.append(piece);
    if (on_event) on_event(ProviderEvent::delta(std::string(piece)));
  }
  response.stop_reason = "end_turn";
  return response;
}

}  // namespace zelvador::provider
