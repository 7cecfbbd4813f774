// The team markup parser. Every element kind is found with a plain search
// that goes on from the previous element, and an opening tag's scan gives up
// at the first line break past 2000 bytes, so no answer is read twice over.
#include <algorithm>
#include <set>

#include "reply/reply.hpp"
#include "quoted.hpp"
#include "team/coordinator.hpp"
#include "team/lead.hpp"
#include "team/prompt.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::team::lead {

namespace {

namespace parser = reply::parser;

// One element: its attributes and where its opening tag ends.
struct OpenTag {
  parser::Attributes attrs;
  std::size_t body;  // just after the ">"
};

// The element whose opening prefix starts at `at`; none when the tag never ends.
std::optional<OpenTag> open_tag(std::string_view text, std::size_t at, std::string_view prefix) {
  // find_tag_end sees only the text after the prefix, so its result is relative to `after`. The
  // attributes are the slice between the prefix and the ">", and adding one more steps over the
  // ">" itself.
  const std::size_t after = at + prefix.size();
  const auto end = parser::find_tag_end(text.substr(after));
  if (!end) return std::nullopt;
  return OpenTag{parser::decode_entities(text.substr(after, *end)), after + *end + 1};
}

using reply::parser_detail::find_attribute;

// The first attribute of that name, read in place rather than copied.
std::string_view first(const parser::Attributes& attrs, std::string_view name) {
  // A missing attribute and an empty one both come back as an empty view, so callers that must
  // tell them apart use find_attribute instead. The view points into `attrs` and must not outlive
  // it.
  const std::string* v = find_attribute(attrs, name);
  return v ? std::string_view(*v) : std::string_view();
}

// An unsigned 8-bit decimal: an optional "+", digits only, at most 255.
std::optional<std::uint8_t> small_number(std::string_view text) {
  // The text is not trimmed here, and any failure is none, which lets each caller pick its own
  // default. "+5" gives 5 and "007" gives 7, while "+", "256" and "0255" give none, the last for
  // its length. The cap of three digits also keeps `v` at 999 or less, so the sum cannot overflow.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// Splits at commas, trims each part and drops the blank ones, so "A, ,B" gives A and B, and an
// empty text gives an empty list.
std::vector<std::string> comma_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (auto part = trim_white_space(text.substr(start, comma - start)); !part.empty()) out.emplace_back(part);
    // Without a further comma this becomes text.size() + 1, which is what ends the loop. Stopping
    // at `start < size` or setting `start` to the size itself would change when the last part is
    // handled.
    start = comma + 1;
  }
  return out;
}

// Each line of a body: trimmed, list bullets dropped, then split at the
// first of the prefixes that starts it.
template <class F>
void each_line(std::string_view body, F&& on_line) {
  for (std::size_t start = 0; start <= body.size();) {
    std::size_t lf = body.find('\n', start);
    if (lf == std::string_view::npos) lf = body.size();
    std::string_view line = body.substr(start, lf - start);
    // Answers with CRLF line ends leave a carriage return before each line feed.
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    while (line.starts_with("- ")) line.remove_prefix(2);
    // Blank lines are passed on too; they match no prefix in the callbacks. The view points into
    // `body`, so a callback has to copy what it keeps.
    on_line(line);
    start = lf + 1;
  }
}

// The value after `prefix` when the line starts with it.
std::optional<std::string> after_prefix(std::string_view line, std::string_view prefix) {
  // The comparison is case-sensitive. A line holding nothing but the prefix gives an empty string,
  // which is still a value and not none.
  if (!line.starts_with(prefix)) return std::nullopt;
  return std::string(trim_white_space(line.substr(prefix.size())));
}

// One accepted spelling of a role; several spellings may lead to the same role.
struct RoleName {
  std::string_view text;
  AgentRole role;
};
// role_from_text lower-cases and trims its input, then compares for equality, so an entry with a
// capital letter or outer spaces could not match. Underscore and space spellings are separate
// entries because nothing converts one into the other.
constexpr RoleName kRoleNames[] = {
    {"lead", AgentRole::Lead},
    {"architecture", AgentRole::Architecture},
    {"architect", AgentRole::Architecture},
    {"gameplay", AgentRole::Gameplay},
    {"ui", AgentRole::Ui},
    {"integration", AgentRole::Integration},
    {"qa", AgentRole::Qa},
    {"test", AgentRole::Qa},
    {"testing", AgentRole::Qa},
    {"research", AgentRole::Research},
    {"general", AgentRole::General},
    {"ui_designer", AgentRole::UiDesigner},
    {"ui designer", AgentRole::UiDesigner},
    {"designer", AgentRole::UiDesigner},
    {"ui_implementer", AgentRole::UiImplementer},
    {"ui implementer", AgentRole::UiImplementer},
    {"implementer", AgentRole::UiImplementer},
    {"visual_critic", AgentRole::VisualCritic},
    {"visual critic", AgentRole::VisualCritic},
    {"critic", AgentRole::VisualCritic},
    {"asset_3d_designer", AgentRole::Asset3dDesigner},
    {"3d designer", AgentRole::Asset3dDesigner},
    {"asset designer", AgentRole::Asset3dDesigner},
    {"blender_implementer", AgentRole::BlenderImplementer},
    {"blender implementer", AgentRole::BlenderImplementer},
    {"modeler", AgentRole::BlenderImplementer},
    {"asset_visual_critic", AgentRole::AssetVisualCritic},
    {"3d visual critic", AgentRole::AssetVisualCritic},
    {"3d critic", AgentRole::AssetVisualCritic},
    {"material_designer", AgentRole::MaterialDesigner},
    {"material designer", AgentRole::MaterialDesigner},
    {"material", AgentRole::MaterialDesigner},
    {"rigging_agent", AgentRole::RiggingAgent},
    {"rigging agent", AgentRole::RiggingAgent},
    {"rigging", AgentRole::RiggingAgent},
    {"rigger", AgentRole::RiggingAgent},
    {"animation_agent", AgentRole::AnimationAgent},
    {"animation agent", AgentRole::AnimationAgent},
    {"animation", AgentRole::AnimationAgent},
    {"animator", AgentRole::AnimationAgent},
    {"asset_qa", AgentRole::AssetQa},
    {"asset qa", AgentRole::AssetQa},
    {"3d qa", AgentRole::AssetQa},
};

// Every element with its closing tag, in order; an element without the end
// of its opening tag or without its closing tag ends the reading.
template <class F>
void each_element(std::string_view text, std::string_view open, std::string_view close, F&& on_element) {
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(open, from);
    if (at == std::string_view::npos) return;
    auto tag = open_tag(text, at, open);
    // Elements already handed to `on_element` stay read; the return only gives up on what follows.
    if (!tag) return;
    const std::size_t end = text.find(close, tag->body);
    if (end == std::string_view::npos) return;
    on_element(tag->attrs, text.substr(tag->body, end - tag->body));
    // The search resumes at the closing tag, past the whole body, so an opening tag written inside
    // a body is not read as an element of its own. The closing tag starts with "</" and cannot
    // match `open` again.
    from = end;
  }
}

// Collects the contract proposals. Functions and events add up line by line, while a repeated data
// or description line replaces the earlier one. Lines with no known prefix are skipped without a
// warning.
void read_proposals(std::string_view text, TeamReply& out) {
  each_element(text, "<contract_proposal", "</contract_proposal>", [&](const parser::Attributes& attrs,
                                                                     std::string_view body) {
    ContractProposal p;
    p.name = first(attrs, "name");
    each_line(body, [&](std::string_view line) {
      if (auto v = after_prefix(line, "function:")) p.functions.push_back(std::move(*v));
      else if (auto e = after_prefix(line, "event:")) p.events.push_back(std::move(*e));
      else if (auto d = after_prefix(line, "data:")) p.data = std::move(*d);
      else if (auto s = after_prefix(line, "description:")) p.description = std::move(*s);
    });
    // Only the test trims the name; the stored one keeps its spacing as written.
    if (trim_white_space(p.name).empty()) out.warnings.emplace_back("contract proposal without a name was ignored");
    else out.contract_proposals.push_back(std::move(p));
  });
}

void read_messages(std::string_view text, TeamReply& out) {
  each_element(text, "<team_message", "</team_message>", [&](const parser::Attributes& attrs, std::string_view body) {
    const std::string* type = find_attribute(attrs, "type");
    // A missing type and an unknown one end in the same warning, the missing one quoted as an
    // empty text. The message is dropped, and reading goes on with the next one.
    const auto kind = type ? normalize_message_type(*type) : std::nullopt;
    if (!kind) {
      out.warnings.push_back("unknown team message type " + quoted_literal(first(attrs, "type")) + " ignored");
      return;
    }
    TeamMessageDraft m;
    m.kind = *kind;
    const std::string* to = find_attribute(attrs, "to");
    // No `to`, or "team" in any letter case, addresses the whole team. Other text is taken as an
    // agent id as it stands, without checking here that such an agent exists.
    m.to = !to || util::ascii_iequal(*to, "team") ? MessageTarget::team() : MessageTarget::to_agent(*to);
    const std::string* priority = find_attribute(attrs, "priority");
    // A missing or unreadable priority falls back to 3, so "high" gives 3. A readable one is kept
    // up to 255.
    m.priority = priority ? small_number(*priority).value_or(3) : 3;
    m.text = std::string(trim_white_space(body));
    out.messages.push_back(std::move(m));
  });
}

// Reads the handoff lines by prefix: the last summary wins, the other four kinds add up. Once the
// block is there a note is set, even if none of its lines matched, so an empty note still means
// that the agent handed off.
void read_handoff(std::string_view text, TeamReply& out) {
  const auto inner = parser::text_between(text, "<handoff>", "</handoff>");
  if (!inner) return;
  HandoffNote h;
  each_line(*inner, [&](std::string_view line) {
    if (auto s = after_prefix(line, "summary:")) h.summary = std::move(*s);
    else if (auto a = after_prefix(line, "api:")) h.api.push_back(std::move(*a));
    else if (auto b = after_prefix(line, "assumption:")) h.assumptions.push_back(std::move(*b));
    else if (auto t = after_prefix(line, "test:")) h.tests.push_back(std::move(*t));
    else if (auto r = after_prefix(line, "risk:")) h.risks.push_back(std::move(*r));
  });
  out.handoff = std::move(h);
}

// Only the first opening tag counts. Unlike the elements read through each_element, a review
// without its closing tag is kept: the verdict stands in the opening tag, and only the notes stay
// empty.
void read_review(std::string_view text, TeamReply& out) {
  constexpr std::string_view open = "<review_result", close = "</review_result>";
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return;
  auto tag = open_tag(text, at, open);
  if (!tag) return;
  ReviewResult r;
  // Anything but "pass", a missing verdict included, counts as not passed.
  r.passed = util::ascii_iequal(first(tag->attrs, "verdict"), "pass");
  if (const std::size_t end = text.find(close, tag->body); end != std::string_view::npos)
    r.notes = std::string(trim_white_space(text.substr(tag->body, end - tag->body)));
  out.review = std::move(r);
}

}  // namespace

std::optional<AgentRole> role_from_text(std::string_view text) {
  const std::string t = util::ascii_lower(trim_white_space(text));
  if (t.empty()) return std::nullopt;
  for (const RoleName& r : kRoleNames)
    if (r.text == t) return r.role;
  return std::nullopt;
}

// Brings the text to the form of the labels, so "request-api" becomes "REQUEST_API", then looks
// for the kind whose label equals it. Inner spaces are not converted, so "request api" gives none.
std::optional<MessageKind> normalize_message_type(std::string_view text) {
  std::string t(trim_white_space(text));
  for (char& c : t) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
  }
  // The walk needs the enumerators to run from 0 without gaps and TaskFailed to be the last. A
  // kind added after it would not be recognised until this bound moves.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(MessageKind::TaskFailed); ++i)
    if (message_label(static_cast<MessageKind>(i)) == t) return static_cast<MessageKind>(i);
  return std::nullopt;
}

bool has_cycle(std::string_view id, const std::vector<PlannedTask>& tasks, std::vector<std::string>& path,
               std::set<std::string, std::less<>>& clear) {
  if (clear.contains(id)) return false;
  // Meeting a task that is still on the stack closes a cycle: with 1 depending on 2 and 2 on 1,
  // the stack is 1, 2 when 1 comes up again.
  if (std::find(path.begin(), path.end(), id) != path.end()) return true;
  path.emplace_back(id);
  bool found = false;
  auto task = std::find_if(tasks.begin(), tasks.end(), [&](const PlannedTask& t) { return t.id == id; });
  // An id without a task has no dependencies to follow and ends up as clear. parse_plan rejects
  // such ids before it searches.
  if (task != tasks.end())
    for (const std::string& d : task->dependencies)
      if ((found = has_cycle(d, tasks, path, clear))) break;
  // Popped on both outcomes, so the stack is restored even when the search stops early. Only a
  // task whose dependencies were all walked without a find may enter `clear`; marking it earlier
  // would hide a cycle leading back to it.
  path.pop_back();
  if (!found) clear.emplace(id);
  return found;
}

// Reads the tasks in order, then checks their dependencies as a whole. One bad task rejects the
// entire plan, so a caller never gets part of one through an error.
std::expected<LeadPlan, std::string> parse_plan(std::string_view inner) {
  LeadPlan plan;
  constexpr std::string_view open = "<task", close = "</task>";
  std::set<std::string, std::less<>> ids;
  for (std::size_t from = 0;;) {
    const std::size_t at = inner.find(open, from);
    if (at == std::string_view::npos) break;
    auto tag = open_tag(inner, at, open);
    if (!tag) break;
    std::string description;
    if (const std::size_t end = inner.find(close, tag->body); end != std::string_view::npos) {
      description = std::string(trim_white_space(inner.substr(tag->body, end - tag->body)));
      from = end + close.size();
    } else {
      // With no closing tag anywhere after it, the task keeps an empty description, and the search
      // goes on behind its opening tag so that further unclosed tasks are still read.
      from = tag->body;
    }
    const auto& a = tag->attrs;
    std::string id(trim_white_space(first(a, "id")));
    const auto role = role_from_text(first(a, "role"));
    if (!role)
      return std::unexpected("task " + quoted_literal(id) + " has an unknown role " + quoted_literal(first(a, "role")));
    std::string title(trim_white_space(first(a, "title")));
    if (id.empty() || title.empty()) return std::unexpected(std::string("every task needs an id and a title"));
    // Ids are compared after trimming and with their letter case. The set takes a copy, so `id`
    // can still be quoted here and moved below.
    if (!ids.insert(id).second) return std::unexpected("duplicate task id " + id);
    PlannedTask p;
    p.id = std::move(id);
    // Only collected here, since a task may depend on one that comes later in the text; the names
    // are checked once all ids are known.
    p.dependencies = comma_list(first(a, "deps"));
    TaskInput& t = p.task;
    t.title = std::move(title);
    t.description = std::move(description);
    t.role_required = *role;
    // Missing or unreadable gives 2, and larger values are cut to 4: "9" gives 4, "0" stays 0.
    t.estimated_complexity = std::min<std::uint8_t>(small_number(first(a, "complexity")).value_or(2), 4);
    t.workspace_scope = comma_list(first(a, "scope"));
    t.uses_contracts = comma_list(first(a, "uses"));
    t.priority = small_number(first(a, "priority")).value_or(3);
    if (auto contract = parser::attribute(a, "contract"); contract && !trim_white_space(*contract).empty())
      t.defines_contract = std::move(*contract);
    plan.tasks.push_back(std::move(p));
    // Tested after the push, so 16 tasks pass and the 17th rejects the plan.
    if (plan.tasks.size() > kMostPlanTasks)
      return std::unexpected("more than " + std::to_string(kMostPlanTasks) + " tasks");
  }
  if (plan.tasks.empty()) return std::unexpected(std::string("no task found"));
  for (const PlannedTask& p : plan.tasks)
    for (const std::string& d : p.dependencies) {
      if (!ids.contains(d)) return std::unexpected("task " + p.id + " depends on unknown task " + d);
      // A cycle of one task, caught ahead of the general search to give it a message of its own.
      if (d == p.id) return std::unexpected("task " + p.id + " depends on itself");
    }
  std::vector<std::string> path;
  // Shared by all the searches below, so what one start has cleared the next does not walk again.
  std::set<std::string, std::less<>> clear;
  for (const PlannedTask& p : plan.tasks)
    if (has_cycle(p.id, plan.tasks, path, clear)) return std::unexpected("dependency cycle through task " + p.id);
  // This does not reject the plan, and no task is added here; the warning travels inside the plan,
  // not in the reply's own warnings.
  if (std::none_of(plan.tasks.begin(), plan.tasks.end(),
                   [](const PlannedTask& p) { return reviews_a_plan(p.task.role_required); }))
    plan.warnings.emplace_back("plan has no integration/QA task; Quorvane adds an Integration Review");
  return plan;
}

// Each reader scans the whole text by itself, so the order of the blocks in the answer does not
// matter. Warnings come in reader order: plan, proposals, messages. A rejected plan leaves `plan`
// empty but does not stop the other blocks from being read.
TeamReply parse_team_reply(std::string_view text) {
  TeamReply out;
  if (auto inner = reply::parser::text_between(text, "<team_plan>", "</team_plan>")) {
    auto plan = parse_plan(*inner);
    if (plan) out.plan = std::move(*plan);
    else out.warnings.push_back("team plan rejected: " + plan.error());
  }
  read_proposals(text, out);
  read_messages(text, out);
  read_handoff(text, out);
  read_review(text, out);
  return out;
}

}  // namespace zelvador::team::lead
