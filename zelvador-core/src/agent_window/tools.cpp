// The coding agents' tool list and their updates: which are installed, the
// version each reports, and the one command that updates each (npm for an
// npm install, the tool's own updater for Claude Code otherwise).
#include <fmt/format.h>

#include "agent_window/agent_window.hpp"
#include "process/process.hpp"
#include "util.hpp"

namespace zelvador::agent_window {

namespace fs = std::filesystem;

namespace {

constexpr auto kVersionLimit = std::chrono::seconds(30);
constexpr auto kUpdateLimit = std::chrono::seconds(300);

bool dotted_number(std::string_view s) {
  int groups = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
    ++groups;
    if (i == s.size()) return groups >= 2;
    if (s[i] != '.') return false;
    ++i;
  }
}

std::optional<std::string> version_of(const fs::path& program) {
  auto out = run_limited(program, {"--version"}, kVersionLimit);
  if (!out) return std::nullopt;
  return parse_version(*out);
}

// The path as the update table reads it: as found and with links resolved
// (npm's global bin holds a link into node_modules).
std::string path_text(const fs::path& program) {
  std::string text = util::path_utf8(program);
  std::error_code ec;
  if (auto real = fs::canonical(program, ec); !ec) text += "\n" + util::path_utf8(real);
  return util::ascii_lower(text);
}

std::optional<AgentToolUpdate> update_one(std::string_view tool_id) {
  auto program = find_tool(tool_id);
  if (!program) return std::nullopt;
  AgentToolUpdate u;
  u.tool_id = std::string(tool_id);
  u.before = version_of(*program);
  auto command = update_command(tool_id, *program);
  if (!command) {
    u.after = u.before;
    return u;
  }
  auto run = run_limited(command->program, command->args, kUpdateLimit);
  auto found = find_tool(tool_id);
  u.after = found ? version_of(*found) : std::nullopt;
  // An up-to-date install is not handed to a second installer: the one
  // command above is the whole update.
  u.updated = u.after && (!u.before || *u.after != *u.before);
  if (!run && !u.updated) u.error = run.error();
  return u;
}

}  // namespace

std::optional<std::string> parse_version(std::string_view output) {
  std::size_t i = 0;
  while (i < output.size()) {
    const auto is_sep = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == 'v'; };
    while (i < output.size() && is_sep(output[i])) ++i;
    std::size_t j = i;
    while (j < output.size() && !is_sep(output[j])) ++j;
    if (j > i && dotted_number(output.substr(i, j - i))) return std::string(output.substr(i, j - i));
    i = j;
  }
  return std::nullopt;
}

std::optional<UpdateCommand> update_command(std::string_view tool_id, const fs::path& program) {
  const std::string p = path_text(program);
  const bool npm = p.find("/npm/") != std::string::npos || p.find("\\npm\\") != std::string::npos ||
                   p.find("node_modules") != std::string::npos;
  const auto npm_install = [](std::string_view package) {
    return UpdateCommand{"npm", {"install", "-g", fmt::format("{}@latest", package)}};
  };
  if (tool_id == "codex" && npm) return npm_install("@openai/codex");
  if (tool_id == "gemini" && npm) return npm_install("@google/gemini-cli");
  if (tool_id == "claude-code") {
    if (npm) return npm_install("@anthropic-ai/claude-code");
    return UpdateCommand{program.string(), {"update"}};
  }
  return std::nullopt;
}

std::expected<std::string, std::string> run_limited(const fs::path& program, const std::vector<std::string>& args,
                                                    std::chrono::seconds limit) {
  process::Command c;
  std::string ext = util::ascii_lower(program.extension().string());
  if (ext == ".cmd" || ext == ".bat") {
    c.program = "cmd.exe";
    c.args = {"/d", "/c", program.string()};
  } else {
    c.program = program;
  }
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.in = process::Stdio::Null;
  c.err = process::Stdio::Null;
  c.out = process::Stdio::Pipe;
  // Both outputs are read while the child runs, so a talkative installer
  // never waits on a full pipe until the limit.
  auto r = process::run_capture(std::move(c), limit);
  if (!r) {
    if (r.error().kind == process::RunFailure::Kind::TimedOut) return std::unexpected(std::string("took too long"));
    return std::unexpected(r.error().message);
  }
  if (r->code && *r->code == 0) return std::move(r->out);
  return std::unexpected(fmt::format("exit {}", r->code ? *r->code : -1));
}

std::vector<AgentTool> list_agent_tools() {
  std::vector<AgentTool> out;
  for (const auto& t : catalogue())
    out.push_back({std::string(t.id), std::string(t.name), find_tool(t.id).has_value(), std::string(t.install_hint),
                   !t.resume_args.empty()});
  return out;
}

std::vector<AgentToolUpdate> update_agent_tools() {
  std::vector<AgentToolUpdate> out;
  for (const auto& t : catalogue())
    if (auto u = update_one(t.id)) out.push_back(std::move(*u));
  return out;
}

}  // namespace zelvador::agent_window
