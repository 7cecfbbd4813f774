// The request compiler: the system prompt of an agent's standing
// instructions and the user prompt of tagged sections, project data first and
// the user's request last, with the budget that measures them.
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "intelligence/compiler_texts.hpp"
#include "intelligence/intelligence.hpp"
#include "intelligence/unicode.hpp"
#include "permissions/permissions.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::intelligence::compiler {
namespace {

using tables::sv;

// The prompt's own section tags; project data may not open or close them.
constexpr std::array<sv, 31> section_tags = {
    "acceptance_criteria", "agent_plan", "agent_question", "context_files", "conversation_history",
    "engine", "english_translation", "file", "file_tree", "files", "memory", "mode", "original",
    "outcome", "project", "project_intent", "project_relationships", "project_rules", "quorvane_task",
    "relevant_memory", "roblox_studio_context", "scope", "target_platform", "target_profile", "task_profile",
    "team_context", "team_request", "turn", "user", "user_intent", "user_request"};

// The test is plain ASCII and ignores the locale. Because '-', ':' and '.' count as name
// characters, a longer name such as "file-list" is read whole and does not match the section tag
// "file".
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.';
}

// Whether a section tag opens or closes at `lt` (the position of a '<').
bool section_tag_at(std::string_view s, std::size_t lt) {
  std::size_t i = lt + 1;
  if (i < s.size() && s[i] == '/') ++i;
  std::size_t end = i;
  while (end < s.size() && is_name_char(s[end])) ++end;
  // The name must equal a list entry in full. "<filesystem>" gives "filesystem", which is no
  // section tag, and "a < b" gives an empty name, which no entry equals.
  const sv name = s.substr(i, end - i);
  return std::find(section_tags.begin(), section_tags.end(), name) != section_tags.end();
}

void append_neutralised(std::string& out, std::string_view s) {
  std::size_t from = 0;
  // The search resumes after `lt`, not at `from`: a '<' that is skipped leaves `from` behind it,
  // and searching from there would find the same character again without end.
  for (std::size_t lt = s.find('<'); lt != std::string_view::npos; lt = s.find('<', lt + 1)) {
    if (!section_tag_at(s, lt)) continue;
    out.append(s, from, lt - from);
    out += "&lt;";
    from = lt + 1;
  }
  // Copies the tail after the last replacement, or the whole text when there was none. If the last
  // character was replaced, `from` equals the size, which append accepts as an empty tail.
  out.append(s, from);
}

// The stricter sibling of append_neutralised: each '<' is replaced, whatever follows it, so the
// result can hold no tag at all. '&' and '>' pass through unchanged.
void append_escaped_lt(std::string& out, std::string_view s) {
  std::size_t from = 0;
  for (std::size_t lt = s.find('<'); lt != std::string_view::npos; lt = s.find('<', from)) {
    out.append(s, from, lt - from);
    out += "&lt;";
    from = lt + 1;
  }
  out.append(s, from);
}

std::string join(std::span<const std::string> items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string_view target_name(bool mobile) { return mobile ? "Mobile" : "PC"; }

// Decides three things that must agree: the Studio section of the system prompt, the authorized
// Studio scripts in the scope, and the Studio acceptance criterion. It looks at the parts, not at
// `studio_scripts`.
bool has_source_part(const CompileInput& in) {
  return std::any_of(in.studio_parts.begin(), in.studio_parts.end(),
                     [](const StudioContextPart& p) { return p.kind == StudioPartKind::Source; });
}

std::string_view studio_kind(StudioPartKind k) {
  switch (k) {
    case StudioPartKind::Selection:
      return "selection";
    case StudioPartKind::Hierarchy:
      return "hierarchy";
    case StudioPartKind::Source:
      return "source";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can still report a new kind left without a case.
  return "selection";
}

// ---------------------------------------------------------------- system prompt

std::string missing_context_section(const CompileInput& in) {
  // Team runs are tested first, so a team member in the final round still gets the team text.
  if (in.team_role != 0) return std::string(tables::team_missing_context);
  if (in.final_round) return std::string(tables::final_round_missing_context);
  std::string studio;
  // Each line brings its own leading newline because the placeholder sits directly after the
  // search line in the template. Without Studio the string stays empty and leaves no blank line
  // there.
  if (in.studio_connected) {
    for (const auto line : tables::need_context_studio_lines) {
      studio += '\n';
      studio += line;
    }
  }
  // The runtime wrapper moves the check of the format string from compile time to run time, so a
  // placeholder added to the text without a matching argument here throws when the prompt is
  // built.
  return fmt::format(fmt::runtime(tables::need_context), studio, tables::need_context_items);
}

std::string ambiguity_section(const CompileInput& in) {
  if (in.team_role != 0) return std::string(tables::team_ambiguity);
  return fmt::format(fmt::runtime(tables::clarifying_questions), tables::clarifying_question_limit);
}

std::string render_system_prompt(const CompileInput& in, std::string_view engine_name, std::string_view guide) {
  const auto instructions = trim_white_space(in.agent.instructions);
  // Arguments fill the placeholders by position. Nearly all are strings, so swapping two still
  // compiles and only puts text under the wrong heading. Braces inside an argument are not read as
  // placeholders, so a name containing "{}" is printed as it stands.
  return fmt::format(fmt::runtime(tables::system_template), in.agent.name, in.project.name, engine_name,
                     target_name(in.project.mobile_target), guide,
                     instructions.empty() ? tables::no_instructions : instructions,
                     permissions::permission_summary(in.agent.permissions), missing_context_section(in),
                     ambiguity_section(in), has_source_part(in) ? tables::studio_scripts_section : sv{},
                     in.team_role == 2 ? tables::lead_request_description : tables::user_request_description);
}

// ---------------------------------------------------------------- user prompt

struct Kept {
  // Points into the input's own file list, so the input must outlive this struct and its file list
  // must not change meanwhile.
  std::vector<const ContextFile*> files;
  std::vector<std::string> notes;
};

// Files whose non-blank content repeats a shared Studio script or an earlier
// file are left out, each with a note naming what it repeats.
Kept deduplicate(const CompileInput& in) {
  Kept kept;
  // Maps a content digest to the label of its first holder, which is what a later note names as
  // the copy that stays.
  std::unordered_map<std::string, std::string> holders;
  holders.reserve(in.studio_scripts.size() + in.context.files.size());
  for (const auto& script : in.studio_scripts) {
    // try_emplace keeps the first script when two share a source. Scripts are entered before
    // files, so a file equal to a script is the one left out, never the script.
    holders.try_emplace(util::sha256_hex(script.source), fmt::format("Studio script {}", script.path));
  }
  kept.files.reserve(in.context.files.size());
  for (const auto& file : in.context.files) {
    // Blank files are kept without being hashed, otherwise every empty file after the first would
    // be reported as a copy of it.
    if (trim_white_space(file.content).empty()) {
      kept.files.push_back(&file);
      continue;
    }
    // The digest covers the untrimmed content, so two files that differ only in a final newline
    // are both kept.
    std::string digest = util::sha256_hex(file.content);
    // With a.luau and b.luau of equal content, in that order, a.luau is kept, b.luau is dropped
    // and the note has a.luau on the left of the arrow and b.luau on the right.
    if (const auto it = holders.find(digest); it != holders.end()) {
      kept.notes.push_back(fmt::format("{} \u2190 {} (identical content)", it->second, file.path));
      continue;
    }
    holders.emplace(std::move(digest), std::string(file.path));
    kept.files.push_back(&file);
  }
  return kept;
}

ScopeLists build_scope(const CompileInput& in, const std::vector<const ContextFile*>& kept) {
  const auto& perms = in.agent.permissions;
  ScopeLists scope;
  const permissions::scope::PatternSet writable(perms.write_scope);
  // Either right is enough to list a matching file as authorized. With neither, each file is
  // read-only whatever the write scope says.
  const bool may_change = perms.allow_modify || perms.allow_delete;
  // Walks the kept files rather than the whole context, so a file dropped as a duplicate appears
  // in neither list and the scope names only files whose content is in the prompt.
  for (const auto* file : kept) {
    auto& list = may_change && writable.matches(file->path) ? scope.authorized_files : scope.read_only_files;
    list.emplace_back(file->path);
  }
  if (has_source_part(in)) {
    for (const auto& script : in.studio_scripts) scope.authorized_studio_scripts.emplace_back(script.path);
  }
  if (perms.allow_create) {
    scope.permission_lines.push_back(fmt::format(fmt::runtime(tables::permission_create), join(perms.write_scope, ", ")));
  } else {
    scope.permission_lines.emplace_back(tables::permission_no_create);
  }
  // Creation gets a line in both cases, deletion only when it is forbidden.
  if (!perms.allow_delete) scope.permission_lines.emplace_back(tables::permission_no_delete);
  scope.permission_lines.emplace_back(tables::permission_unlisted);
  // Without authorized scripts the ban is stated only if Studio is connected. Otherwise Studio is
  // not mentioned in these lines.
  if (!scope.authorized_studio_scripts.empty()) {
    scope.permission_lines.emplace_back(tables::permission_studio_shared);
  } else if (in.studio_connected) {
    scope.permission_lines.emplace_back(tables::permission_studio_none);
  }
  return scope;
}

void render_file_tree(std::string& out, const CompileInput& in, const FileTree& tree,
                      const std::optional<LayoutMapping>& layout) {
  // All descriptions are collected before anything is written, because the opening tag carries its
  // explanatory note only if at least one path has a description. Entry i here belongs to tree
  // entry i.
  std::vector<std::optional<std::string>> notes;
  notes.reserve(tree.entries.size());
  bool any = false;
  for (const auto& path : tree.entries) {
    notes.push_back(in.engine.describe_path(path, layout));
    any = any || notes.back().has_value();
  }
  // The count is the tree's own total, not the number of lines printed below it.
  out += fmt::format("<file_tree count=\"{}\" truncated=\"{}\"{}>\n", tree.total, tree.truncated ? "true" : "false",
                     any ? tables::file_tree_note : sv{});
  for (std::size_t i = 0; i < tree.entries.size(); ++i) {
    append_neutralised(out, tree.entries[i]);
    if (notes[i]) {
      out += "  (";
      append_neutralised(out, *notes[i]);
      out += ')';
    }
    out += '\n';
  }
  out += "</file_tree>\n";
}

void render_context(std::string& out, const std::vector<const ContextFile*>& kept) {
  out += "<context_files>\n";
  for (const auto* file : kept) {
    out += "<file path=\"";
    out += escape_attribute(file->path);
    out += "\">\n";
    append_neutralised(out, file->content);
    // Puts the closing tag on its own line. The empty test must come first, since back() on an
    // empty string is undefined; an empty file yields one blank line.
    if (file->content.empty() || file->content.back() != '\n') out += '\n';
    out += "</file>\n";
  }
  out += "</context_files>\n";
}

std::string memory_text(const PromptMemory& m) {
  std::string text(trim_white_space(m.summary));
  if (const auto details = trim_white_space(m.details); !details.empty()) {
    text += '\n';
    text += details;
  }
  return text;
}

void render_memories(std::string& out, std::span<const PromptMemory> memories) {
  out += tables::memory_header;
  for (const auto& m : memories) {
    // The title becomes an attribute value, so its quotes are replaced as well, after every '<'.
    // For example, Use "<b>" becomes Use &quot;&lt;b>&quot;.
    std::string title = escape_text(m.title);
    std::string quoted;
    for (const char ch : title) {
      if (ch == '"') {
        quoted += "&quot;";
      } else {
        quoted.push_back(ch);
      }
    }
    out += fmt::format("<memory scope=\"{}\" category=\"{}\" title=\"{}\">\n", m.scope, m.category, quoted);
    append_escaped_lt(out, memory_text(m));
    out += "\n</memory>\n";
  }
  out += "</relevant_memory>\n";
}

// The enum value is the array index and is not checked, so the labels must keep the order of the
// enumerators and cover all of them.
std::string_view category_label(TaskCategory c) { return tables::packet_category_labels[static_cast<std::size_t>(c)]; }

std::string_view risk_label(RiskLevel r) { return tables::packet_risk_labels[static_cast<std::size_t>(r)]; }

void render_task_packet(std::string& out, const CompileInput& in, std::string_view engine_name,
                        std::string_view guide, const ScopeLists& scope) {
  const auto& p = in.profile;
  out += "<quorvane_task>\n<engine>";
  append_escaped_lt(out, engine_name);
  out += "</engine>\n<target_platform>";
  out += target_name(in.project.mobile_target);
  out += "</target_platform>\n<target_profile>";
  out += in.project.mobile_target ? tables::mobile_target_profile : tables::pc_target_profile;
  out += "</target_profile>\n<mode>PLAN</mode>\n";
  out += fmt::format("<task_profile class=\"{}\" label=\"{}\" category=\"{}\" risk=\"{}\">", p.class_number,
                     p.class_label, category_label(p.category), risk_label(p.risk));
  append_escaped_lt(out, p.explanation);
  out += "</task_profile>\n<user_intent>\n";
  append_escaped_lt(out, p.intent);
  out += "\n</user_intent>\n<project_rules>\n";
  // The same guide text also stands in the system prompt; compile_prompt builds it once and passes
  // it to both.
  out += guide;
  if (!in.rules.empty()) {
    out += tables::user_rules_intro;
    for (const auto& rule : in.rules) {
      out += "- ";
      append_escaped_lt(out, rule);
      out += '\n';
    }
  }
  out += "\n</project_rules>\n";
  if (!in.intent_items.empty()) {
    out += "<project_intent>\n";
    for (const auto& item : in.intent_items) {
      out += "- ";
      append_escaped_lt(out, item);
      out += '\n';
    }
    out += "</project_intent>\n";
  }
  out += "<acceptance_criteria>\n";
  // The criteria depend on the finished scope lists, so the scope has to be built before the
  // packet is rendered.
  const auto criteria = plan_rules(p, in.project.mobile_target, scope, has_source_part(in));
  for (std::size_t i = 0; i < criteria.size(); ++i) out += fmt::format("{}. {}\n", i + 1, criteria[i]);
  out += "</acceptance_criteria>\n<scope>\nAUTHORIZED files:\n";
  auto path_lines = [&](const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
      out += "- ";
      append_neutralised(out, path);
      out += '\n';
    }
  };
  // path_lines prints nothing for an empty list, so this line keeps the AUTHORIZED heading from
  // standing without an entry.
  if (scope.authorized_files.empty()) {
    out += tables::no_authorized_files;
    out += '\n';
  }
  path_lines(scope.authorized_files);
  if (!scope.authorized_studio_scripts.empty()) {
    out += "AUTHORIZED Roblox Studio scripts:\n";
    path_lines(scope.authorized_studio_scripts);
  }
  if (!scope.read_only_files.empty()) {
    out += "DO NOT MODIFY (read-only context):\n";
    path_lines(scope.read_only_files);
  }
  for (const auto& line : scope.permission_lines) {
    out += "- ";
    out += line;
    out += '\n';
  }
  out += "</scope>\n</quorvane_task>\n";
}

std::string render_user_request(const CompileInput& in) {
  const std::string prompt = escape_request(in.prompt);
  if (in.translation) {
    const auto translation = trim_white_space(*in.translation);
    // A translation that is blank or equal to the trimmed request adds nothing, so the single-text
    // form is used. A real translation wins over the Lead form, because it returns before the role
    // is looked at.
    if (!translation.empty() && translation != trim_white_space(in.prompt)) {
      return fmt::format(fmt::runtime(tables::bilingual_request), prompt, escape_request(translation));
    }
  }
  return fmt::format(fmt::runtime(in.team_role == 2 ? tables::lead_request : tables::user_request), prompt);
}

// ---------------------------------------------------------------- budget

std::uint64_t tokens_of(std::uint64_t bytes) { return (bytes + 3) / 4; }

ContextBudget measure(const CompileInput& in, const CompiledPrompt& out, const std::vector<const ContextFile*>& kept) {
  ContextBudget b;
  // Counts the raw bytes of files and Studio parts, before tags and escaping. What those add to
  // the prompt falls under overhead.
  for (const auto* file : kept) b.context_chars += file->content.size();
  for (const auto& part : in.studio_parts) b.context_chars += part.text.size();
  const std::uint64_t user = out.user.size();
  // The subtraction is unsigned, so it is guarded against wrapping below zero. For example, a user
  // prompt of 10000 with 6000 of context and a system prompt of 5000 gives an overhead of 9000.
  b.overhead_chars = (user > b.context_chars ? user - b.context_chars : 0) + out.system.size();
  b.approx_context_tokens = tokens_of(b.context_chars);
  b.approx_overhead_tokens = tokens_of(b.overhead_chars);
  // Both parts are rounded up separately, so the sum can be one above a direct estimate: 1 byte of
  // context and 1 of overhead make 2 tokens, not 1.
  b.approx_total_tokens = b.approx_context_tokens + b.approx_overhead_tokens;
  b.model_context_window = in.model_context_window;
  // A window of zero is treated like an unknown one, which also avoids dividing by zero.
  if (in.model_context_window && *in.model_context_window != 0) {
    const double percent =
        std::round(static_cast<double>(b.approx_total_tokens) / static_cast<double>(*in.model_context_window) * 100.0);
    // Clamping comes before the cast because converting a double outside the target's range is
    // undefined. The upper bound is the largest 32-bit unsigned value.
    const auto clamped = static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
    b.window_usage_percent = clamped;
    if (clamped >= tables::large_usage_percent) {
      b.large = true;
      b.warning = fmt::format(fmt::runtime(tables::window_warning), b.approx_total_tokens, clamped);
    }
  } else if (b.context_chars + b.overhead_chars >= tables::large_unknown_window_chars) {
    b.large = true;
    b.warning = fmt::format(fmt::runtime(tables::unknown_window_warning), b.approx_total_tokens);
  }
  b.files = kept.size();
  b.studio_scripts = in.studio_scripts.size();
  return b;
}

}  // namespace

std::string escape_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_escaped_lt(out, s);
  return out;
}

std::string escape_attribute(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Works in one pass over the input, so the '&' of an entity just written is not escaped again:
  // a"&< becomes a&quot;&amp;&lt;.
  for (const char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

std::string escape_request(std::string_view request) {
  const auto trimmed = trim_white_space(request);
  const std::size_t chars = char_count(trimmed);
  // The limit applies to the trimmed text before escaping, so outer white space does not use it up
  // and the escaped result may be longer than the limit.
  if (chars <= tables::request_char_limit) return escape_text(trimmed);
  // Cutting before escaping keeps an "&lt;" from being split at the end. A request of 20500
  // characters keeps 20000 and reports 500 as not shown.
  return fmt::format(fmt::runtime(tables::request_truncated),
                     escape_text(first_chars(trimmed, tables::request_char_limit)),
                     chars - tables::request_char_limit);
}

std::string neutralise_tags(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  append_neutralised(out, data);
  return out;
}

std::vector<std::string> plan_rules(const TaskProfile& p, bool mobile_target, const ScopeLists& scope,
                                    bool has_studio_source) {
  // Questions get their fixed list and return here, so none of the flags or the scope affects
  // them.
  if (p.category == TaskCategory::Question) {
    return {tables::question_criteria.begin(), tables::question_criteria.end()};
  }
  std::vector<std::string> c;
  c.emplace_back(tables::criterion_plan);
  c.emplace_back(tables::criterion_complete);
  const bool authorized = !scope.authorized_files.empty() || !scope.authorized_studio_scripts.empty();
  c.emplace_back(authorized ? tables::criterion_scope_authorized : tables::criterion_scope_new_only);
  switch (p.category) {
    case TaskCategory::Fix:
      c.emplace_back(tables::criterion_fix);
      break;
    case TaskCategory::Feature:
    case TaskCategory::Architecture:
      c.push_back(fmt::format(fmt::runtime(tables::criterion_feature), target_name(mobile_target)));
      break;
    case TaskCategory::Refactor:
      c.emplace_back(tables::criterion_refactor);
      break;
    default:
      break;
  }
  // Two flags share one criterion, so a task that touches both remotes and the server gets it
  // once.
  if (p.touches_remotes || p.touches_server) c.emplace_back(tables::criterion_remotes);
  if (p.touches_data) c.emplace_back(tables::criterion_data);
  if (p.touches_monetization) c.emplace_back(tables::criterion_monetization);
  if (p.touches_ui) c.emplace_back(mobile_target ? tables::criterion_ui_mobile : tables::criterion_ui_pc);
  if (has_studio_source) c.emplace_back(tables::criterion_studio);
  c.emplace_back(tables::criterion_no_deprecated);
  // At most ten criteria can gather here. The first one goes, then the last, then whatever exceeds
  // the limit. With all ten, the plan, the deprecated-globals and the Studio criteria are dropped
  // in that order, leaving seven.
  if (c.size() > tables::max_criteria) c.erase(c.begin());
  if (c.size() > tables::max_criteria) c.pop_back();
  if (c.size() > tables::max_criteria) c.resize(tables::max_criteria);
  return c;
}

CompiledPrompt compile_prompt(const CompileInput& in) {
  const std::string engine_name = in.engine.display_name();
  const auto layout = in.engine.project_tree();
  const std::string guide = in.engine.target_guide(in.project.mobile_target, in.profile, layout);

  CompiledPrompt out;
  out.system = render_system_prompt(in, engine_name, guide);

  Kept kept = deduplicate(in);
  out.scope = build_scope(in, kept.files);

  // Only an estimate to save reallocations; the string still grows if it falls short. A path is
  // counted three times because it can appear in the tree, the file tag and the scope lists.
  std::size_t reserve = 4096 + in.prompt.size();
  for (const auto* file : kept.files) reserve += file->content.size() + file->path.size() * 3 + 32;
  for (const auto& part : in.studio_parts) reserve += part.text.size() + 64;
  std::string& user = out.user;
  user.reserve(reserve);

  user += fmt::format("<project name=\"{}\" engine=\"{}\" target=\"{}\" />\n", escape_attribute(in.project.name),
                      engine_name, target_name(in.project.mobile_target));
  if (in.context.tree) render_file_tree(user, in, *in.context.tree, layout);
  render_context(user, kept.files);
  for (const auto& part : in.studio_parts) {
    user += fmt::format("<roblox_studio_context kind=\"{}\">\n", studio_kind(part.kind));
    append_neutralised(user, part.text);
    user += "</roblox_studio_context>\n";
  }
  if (!trim_white_space(in.relationships).empty()) {
    user += "<project_relationships>\n";
    append_neutralised(user, in.relationships);
    user += "\n</project_relationships>\n";
  }
  user += conversation::render_history(in.conversation);
  if (!in.memories.empty()) render_memories(user, in.memories);
  render_task_packet(user, in, engine_name, guide, out.scope);
  user += render_user_request(in);

  // Must run after both prompts are complete, because the overhead is derived from their final
  // sizes.
  out.budget = measure(in, out, kept.files);
  // Has to follow the assignment above, which replaces the whole budget. The notes can be moved
  // because nothing reads them afterwards.
  out.budget.deduplicated = std::move(kept.notes);
  return out;
}

}  // namespace zelvador::intelligence::compiler
