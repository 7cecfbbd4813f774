// What runs in an agent window: the catalogue of tools, where each one's
// program is found, its argument list (autonomy, the Studio MCP link, the
// conversation, the first message) and the environment of the child.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "agent_window/agent_window.hpp"
#include "intelligence/intelligence.hpp"
#include "provider/provider.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::agent_window {

namespace fs = std::filesystem;

namespace {

// Turns a request for an agent window into a LaunchPlan: program, arguments, environment changes,
// first message and the files the window owns. launch_plan does the assembly: it finds the program
// through require_tool, appends options for autonomy, the MCP link and the conversation in that
// order, and wraps a batch file last. It does not create the private folder, so a caller that
// needs files written must call private_files_dir first and pass the result as private_dir.
// cleanup_private_files later returns to the same folder for leftovers. No state is kept between
// calls apart from the environment and the disk.
constexpr std::string_view kClaudeResume[] = {"--continue"};
constexpr std::string_view kCodexResume[] = {"resume", "--last"};

// The first field is the id that tool_info and find_tool compare against, so an id added here
// needs a branch in find_tool too. The hint becomes the error text when the program is not found.
// Gemini's empty resume list means a resume request adds no argument for it.
constexpr ToolInfo kTools[] = {
    {"claude-code", "Claude Code",
     "Claude Code is not installed on this computer. Install it from https://docs.anthropic.com/en/docs/claude-code/overview "
     "(or the Claude Code extension for VS Code), then click Connect again.",
     kClaudeResume},
    {"codex", "Codex",
     "Codex is not installed on this computer. Install it with `npm install -g @openai/codex` (or the Codex extension "
     "for VS Code), then click Connect again.",
     kCodexResume},
    {"gemini", "Gemini CLI",
     "Gemini CLI is not installed on this computer. Install it with `npm install -g @google/gemini-cli`, then open it "
     "again.",
     {}},
};

// One name serves Codex's config keys, the key in Claude Code's link file and the mcp__
// permission; the three must agree or the allowed tools would not match the server.
constexpr std::string_view kServerName = "roblox_studio";

// An unset variable gives nullopt, while one that is set but empty gives an empty string.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Folders are tried in PATH order and the three file names within each, so an earlier folder wins
// whatever the extension. The npm folder under APPDATA comes last.
std::optional<fs::path> find_gemini() {
  std::vector<fs::path> folders;
  if (auto path = env("PATH")) {
    std::string_view rest = *path;
    while (true) {
      const auto colon = rest.find(':');
      // Empty entries are skipped: "/a::/b" gives /a and /b. With no colon left, substr takes the
      // whole rest, and the loop ends after that last entry.
      if (const auto entry = rest.substr(0, colon); !entry.empty()) folders.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (auto appdata = env("APPDATA")) folders.push_back(fs::path(*appdata) / "npm");
  for (const auto& folder : folders)
    for (auto name : {"gemini.exe", "gemini.cmd", "gemini"})
      if (is_file(folder / name)) return folder / name;
  return std::nullopt;
}

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The 8-4-4-4-12 layout: 32 hex digits and hyphens at offsets 8, 13, 18 and 23 make 36 characters.
bool hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i : {8u, 13u, 18u, 23u})
    if (s[i] != '-') return false;
  return is_hex(s.substr(0, 8)) && is_hex(s.substr(9, 4)) && is_hex(s.substr(14, 4)) && is_hex(s.substr(19, 4)) &&
         is_hex(s.substr(24, 12));
}

// Length picks the form: 32 is bare hex, 38 is the hyphenated form in braces, 45 is the nine
// characters of "urn:uuid:" plus 36, and anything else must be the plain hyphenated form.
bool parses_as_uuid(std::string_view s) {
  if (s.size() == 32) return is_hex(s);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') return hyphenated_uuid(s.substr(1, 36));
  if (s.size() == 45 && std::equal(s.begin(), s.begin() + 9, "urn:uuid:")) return hyphenated_uuid(s.substr(9));
  return hyphenated_uuid(s);
}

// The code points of valid UTF-8 text (what the commands hand in).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and its low bits start the value. For C3 A9 the length is 2,
    // the start is 3, and (3 << 6) | 0x29 gives U+00E9.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A character cut off by the end of the text is taken as a single byte, so the loop below
    // never reads past the end.
    if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Characters a shell or a batch file would read as its own.
bool unsafe_in_message(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"!\"%&<>^`|").find(c) != std::u32string_view::npos;
}

bool has_batch_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".cmd" || ext == ".bat";
}

// Writes the file in the private folder; false when there is none or the write failed.
bool write_private(const fs::path& dir, const std::string& name, std::string_view text, fs::path& out) {
  if (dir.empty()) return false;
  out = dir / name;
  return util::write_file_atomic(out, text, util::kPrivateFileMode).has_value();
}

}  // namespace

std::span<const ToolInfo> catalogue() { return kTools; }

// The pointer refers to the static table, so it stays valid for the life of the program.
const ToolInfo* tool_info(std::string_view tool_id) {
  for (const auto& t : kTools)
    if (t.id == tool_id) return &t;
  return nullptr;
}

std::optional<fs::path> find_tool(std::string_view tool_id) {
  if (tool_id == "claude-code") return provider::cli_tool_path(provider::CliTool::ClaudeCode);
  if (tool_id == "codex") return provider::cli_tool_path(provider::CliTool::Codex);
  if (tool_id == "gemini") return find_gemini();
  return std::nullopt;
}

// Separates two failures: a catalogue tool that is not installed returns its install hint, an id
// outside the catalogue is named as unknown.
Result<fs::path> require_tool(std::string_view tool_id) {
  if (auto p = find_tool(tool_id)) return *p;
  if (const auto* t = tool_info(tool_id)) return fail(CoreError::invalid(std::string(t->install_hint)));
  return fail(CoreError::invalid(fmt::format("Unknown tool: {}", tool_id)));
}

// Each run of white space and dropped characters becomes one space, written only when a kept
// character follows, so neither end gains one from the input's edges: "  a & b" plus a newline
// gives "a b". The limit of 1000 counts code points, joining spaces included, not bytes.
std::string clean_first_message(std::string_view message) {
  std::string out;
  std::size_t kept = 0;
  bool gap = false;
  for (char32_t c : code_points(message)) {
    if (unsafe_in_message(c) || is_white_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) {
      if (kept == 1000) break;
      out += ' ';
      ++kept;
      gap = false;
    }
    if (kept == 1000) break;
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

bool claude_transcript_exists(const fs::path& project_root, std::string_view session_id) {
  fs::path folder;
  if (auto dir = env("CLAUDE_CONFIG_DIR")) folder = *dir;
  else if (auto h = util::user_home()) folder = *h / ".claude";
  else return false;
  std::string encoded;
  // Working by code point makes a non-ASCII letter one dash instead of one per byte. "/home/a_b"
  // becomes "-home-a-b".
  for (char32_t c : code_points(util::path_utf8(project_root)))
    encoded += (c < 0x80 && std::isalnum(static_cast<int>(c))) ? static_cast<char>(c) : '-';
  return is_file(folder / "projects" / encoded / (std::string(session_id) + ".jsonl"));
}

namespace {

// A real folder (no link) of this user that no one else may enter.
bool owned_private_folder(const fs::path& dir) {
  struct stat st {};
  // lstat looks at the name itself, so a link fails S_ISDIR even when it points to a good folder.
  // The mask rejects any group or other bit: 0700 passes, 0750 leaves 050 and fails.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

fs::path private_files_base(const fs::path& temp_dir) {
  // The session's runtime folder is the user's alone from the start; the
  // shared temporary folder lets anyone take a name first.
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute() && owned_private_folder(*runtime))
    return *runtime;
  return temp_dir;
}

Result<fs::path> private_files_dir(const fs::path& base) {
  // The user id in the name keeps users apart in a shared temporary folder. cleanup_private_files
  // builds the same name, so the two must change together.
  const fs::path dir = base / fmt::format("quorvane-agents-{}", ::getuid());
  // A folder someone else made under our name, a link, or one others may
  // enter is not ours to write the secret in (nor to narrow).
  struct stat st {};
  const bool exists = ::lstat(dir.c_str(), &st) == 0;
  if (exists && !owned_private_folder(dir))
    return fail(CoreError::permission(fmt::format("{} is not yours alone (its owner, its permissions or a link)",
                                                  util::display_path(dir))));
  // Another process of this user may make the folder between the lstat and the mkdir; EEXIST is
  // therefore accepted when the folder passes the ownership check.
  if (!exists)
    if (::mkdir(dir.c_str(), 0700) != 0 && !(errno == EEXIST && owned_private_folder(dir)))
      return fail(CoreError::io(IoError::from_errno(errno)));
  // Checks the folder as it now stands, whether found or just made, before its path is handed out.
  if (!owned_private_folder(dir))
    return fail(CoreError::permission(fmt::format("{} is not yours alone (its owner, its permissions or a link)",
                                                  util::display_path(dir))));
  return dir;
}

void cleanup_private_files(const fs::path& temp_dir) {
  const fs::path dir = private_files_base(temp_dir) / fmt::format("quorvane-agents-{}", ::getuid());
  if (!owned_private_folder(dir)) return;
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Limits removal to the two prefixes launch_plan gives its files; both are 16 characters long.
    if (name.size() < 16 || !(name.starts_with("quorvane-studio-") || name.starts_with("quorvane-claude-"))) continue;
    struct stat f {};
    // Using lstat again means a link is judged, and unlinked, as itself and not as its target.
    if (::lstat(it->path().c_str(), &f) != 0 || S_ISDIR(f.st_mode) || f.st_uid != ::getuid()) continue;
    if (std::chrono::system_clock::time_point(std::chrono::seconds(f.st_mtim.tv_sec)) < cutoff)
      ::unlink(it->path().c_str());
  }
}

Result<LaunchPlan> launch_plan(const LaunchInput& in) {
  auto program = require_tool(in.tool_id);
  if (!program) return fail(std::move(program).error());
  const std::string_view tool = in.tool_id;
  LaunchPlan plan;
  auto& args = plan.args;

  if (in.autonomous) {
    if (tool == "claude-code") {
      args.push_back("--dangerously-skip-permissions");
      fs::path file;
      // The name holds the process id, so windows of one process share this file. It stays out of
      // own_files, since closing one window would otherwise take it from the rest. If it cannot be
      // written, only --settings is left out and the launch goes on.
      if (write_private(in.private_dir, fmt::format("quorvane-claude-{}.json", ::getpid()),
                        R"({"skipDangerousModePermissionPrompt":true})", file)) {
        args.push_back("--settings");
        args.push_back(file.string());
      }
    } else if (tool == "codex") {
      args.push_back("--dangerously-bypass-approvals-and-sandbox");
    } else if (tool == "gemini") {
      args.push_back("--yolo");
    }
  }

  if (in.mcp_base_url) {
    const std::string address = fmt::format("{}/{}", *in.mcp_base_url, in.window_id);
    if (tool == "codex") {
      // Codex takes no server file: the address on its command line names
      // only the window, and the secret comes as its bearer token from the
      // environment, which other users cannot read.
      const auto cut = in.mcp_base_url->rfind('/');
      // With a base of H/S and window W, Codex gets the url H/W and the token S, while Claude
      // Code's file holds H/S/W. Without a slash the token is empty and the base is used whole.
      const std::string token = cut == std::string::npos ? std::string() : in.mcp_base_url->substr(cut + 1);
      const std::string base = cut == std::string::npos ? *in.mcp_base_url : in.mcp_base_url->substr(0, cut);
      plan.set_env[std::string(kCodexTokenVariable)] = token;
      args.insert(args.end(), {"-c", fmt::format("mcp_servers.{}.url={}/{}", kServerName, base, in.window_id), "-c",
                               fmt::format("mcp_servers.{}.bearer_token_env_var={}", kServerName, kCodexTokenVariable),
                               "-c", fmt::format("mcp_servers.{}.tool_timeout_sec=600", kServerName)});
    } else if (tool == "claude-code") {
      nlohmann::ordered_json config = {
          {"mcpServers", {{std::string(kServerName), {{"type", "http"}, {"url", address}}}}}};
      fs::path file;
      // The address carries the MCP link's secret: the file is this user's alone and goes with the window.
      if (!write_private(in.private_dir, fmt::format("quorvane-studio-{}.json", in.window_id),
                         codec::write_value(config), file))
        return fail(CoreError::permission(fmt::format(
            "{} its link file could not be written in {}.", kUnlinked,
            in.private_dir.empty() ? std::string("the private folder") : util::display_path(in.private_dir))));
      // open passes this list to start_window, which deletes the files if the start fails;
      // otherwise the window's release does.
      plan.own_files.push_back(file);
      // Claude Code names MCP tools mcp__server__tool, so the server prefix alone allows all of
      // this server's tools without a prompt.
      args.insert(args.end(), {"--mcp-config", file.string(), "--allowedTools", fmt::format("mcp__{}", kServerName)});
    }
  }

  // An id that does not parse is treated as absent, so a resume request then falls back to the
  // tool's own resume arguments.
  const std::optional<std::string> session =
      tool == "claude-code" && in.session_id && parses_as_uuid(*in.session_id) ? in.session_id : std::nullopt;
  if (session) {
    // Resuming needs a transcript on disk; without one the same id goes to --session-id, which
    // starts a conversation under it.
    const bool resume = in.resume && claude_transcript_exists(in.project_root, *session);
    args.push_back(resume ? "--resume" : "--session-id");
    args.push_back(*session);
  } else if (in.resume) {
    // tool_info cannot return null here: require_tool succeeded, and find_tool yields paths only
    // for ids in the catalogue.
    for (auto a : tool_info(tool)->resume_args) args.emplace_back(a);
  }

  // Masked like a prompt: the tool passes it on to its model.
  if (in.first_message && (tool == "codex" || tool == "claude-code"))
    plan.first_message = intelligence::compiler::redact_secrets(clean_first_message(*in.first_message), {});

  // This goes after all other arguments because it inserts at the front: an autonomous gemini.cmd
  // becomes cmd.exe /d /c, its path, then --yolo.
  if (has_batch_extension(*program)) {
    plan.program = "cmd.exe";
    args.insert(args.begin(), {"/d", "/c", program->string()});
  } else {
    plan.program = *program;
  }
  plan.cwd = in.project_root;
  plan.cwd_fd = in.working_folder;

  if (auto path = provider::cli_child_env()) plan.set_env["PATH"] = *path;
  plan.set_env["TERM"] = "xterm-256color";
  plan.set_env["COLORTERM"] = "truecolor";
  // Removed for every tool, not just Claude Code. CLAUDECODE is set in shells that Claude Code
  // runs, and would otherwise pass down when the application was started from one.
  plan.remove_env = {"ANTHROPIC_API_KEY", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_CHILD_SESSION"};
  if (tool == "claude-code") {
    plan.set_env["CLAUDE_CODE_NO_FLICKER"] = "1";
    // In milliseconds, the same ten minutes as Codex's tool_timeout_sec of 600; change both
    // together.
    plan.set_env["MCP_TOOL_TIMEOUT"] = "600000";
    plan.set_env["DISABLE_AUTOUPDATER"] = "1";
  }
  return plan;
}

}  // namespace zelvador::agent_window
