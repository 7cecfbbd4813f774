// The open agent windows: each has a terminal with its child, a writer
// thread that feeds the child's input in order, a reading thread that turns
// the output into whole characters, and a waiting thread that sees the child
// end, takes the window out of the registry and then reports the exit.
#include <condition_variable>
#include <deque>
#include <iterator>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "agent_window/agent_window.hpp"
#include "codec/codec.hpp"
#include "codec/scan.hpp"
#include "platform/platform.hpp"
#include "util.hpp"

namespace zelvador::agent_window {

namespace fs = std::filesystem;
using platform::PseudoTerminal;

namespace {

constexpr std::size_t kReadSize = 65536;
// More unread input than this means the agent has stopped reading.
constexpr std::size_t kMaxQueued = 16u << 20;
constexpr auto kDrainQuiet = std::chrono::milliseconds(200);
constexpr auto kReaderGrace = std::chrono::seconds(1);
constexpr auto kExitGrace = std::chrono::seconds(1);
constexpr std::string_view kClosed = "this window has closed";

// The writer of one window: writes queued bytes in order on its own thread,
// so a child that does not read blocks nobody but its own queue.
struct Input {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  std::size_t queued = 0;
  bool stopped = false;
  std::optional<std::string> failure;

  Result<void> push(std::string_view bytes) {
    std::lock_guard lock(mutex);
    if (failure) return fail(CoreError::io(IoError{std::make_error_code(std::errc::io_error), *failure}));
    if (stopped) return fail(CoreError::not_found(std::string(kClosed)));
    if (queued + bytes.size() > kMaxQueued)
      return fail(CoreError::io(IoError{std::make_error_code(std::errc::no_buffer_space),
                                        "the terminal is not taking input"}));
    queue.emplace_back(bytes);
    queued += bytes.size();
    wake.notify_one();
    return {};
  }
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    wake.notify_one();
  }
};

void run_writer(std::shared_ptr<Input> input, std::shared_ptr<PseudoTerminal> console) {
  while (true) {
    std::string chunk;
    {
      std::unique_lock lock(input->mutex);
      input->wake.wait(lock, [&] { return input->stopped || !input->queue.empty(); });
      if (input->stopped) return;
      chunk = std::move(input->queue.front());
      input->queue.pop_front();
      input->queued -= chunk.size();
    }
    if (auto w = console->write_all(chunk); !w) {
      std::lock_guard lock(input->mutex);
      input->failure = w.error();
      input->queue.clear();
      input->queued = 0;
      return;
    }
  }
}

// Tells the waiting thread that the output has been read to its end, and a
// closing one that the exit has been told.
struct Done {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void set() {
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_all();
  }
  void wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, limit, [&] { return done; });
  }
};

// When the tool last wrote to its terminal, so that the first message is
// typed once its screen has settled rather than into a half-drawn one.
struct OutputClock {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::chrono::steady_clock::time_point> last;
  bool ended = false;
  void seen() {
    std::lock_guard lock(mutex);
    last = std::chrono::steady_clock::now();
    cv.notify_all();
  }
  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    cv.notify_all();
  }
  // True once output came and then `quiet` passed without more, false when
  // the output ended or `limit` passed first.
  bool settled(std::chrono::milliseconds quiet, std::chrono::steady_clock::time_point limit) {
    std::unique_lock lock(mutex);
    while (!ended) {
      const auto now = std::chrono::steady_clock::now();
      if (last && now - *last >= quiet) return true;
      if (now >= limit) return last.has_value();
      cv.wait_until(lock, std::min(limit, last ? *last + quiet : limit));
    }
    return false;
  }
};

constexpr auto kSettleQuiet = std::chrono::milliseconds(700);
constexpr auto kSettleLimit = std::chrono::seconds(20);

// Types the first message and, when the project's folder was trusted for the
// tool beforehand, submits it; otherwise the tool may be asking about trust,
// and an Enter must not answer for the user.
void type_first_message(std::shared_ptr<Input> input, std::shared_ptr<OutputClock> clock, std::string message,
                        bool submit) {
  if (!clock->settled(kSettleQuiet, std::chrono::steady_clock::now() + kSettleLimit)) return;
  if (!input->push(message)) return;
  if (!submit) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  (void)input->push("\r");
}

void run_reader(std::shared_ptr<PseudoTerminal> console, OutputSink sink, std::shared_ptr<Done> done,
                std::shared_ptr<OutputClock> clock) {
  std::string buffer(kReadSize, '\0');
  std::string pending;
  while (true) {
    const auto n = console->read(std::span<char>(buffer.data(), buffer.size()));
    if (n <= 0) break;
    clock->seen();
    std::string text = utf8_chunk(pending, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!text.empty() && sink) sink(std::move(text));
  }
  sink = nullptr;  // what it holds goes before the end is told
  clock->end();
  done->set();
}

}  // namespace

struct AgentWindow {
  std::string project_id;
  std::shared_ptr<PseudoTerminal> console;
  std::shared_ptr<Input> input;
  std::vector<fs::path> own_files;
  std::shared_ptr<Done> exit_told = std::make_shared<Done>();

  // What the entry's release does: the input stops and the files naming
  // the MCP link go. `hard` also closes the terminal at once.
  void release(bool hard) const {
    input->stop();
    if (hard) console->shutdown();
    else console->drain_then_end(kDrainQuiet);
    for (const auto& f : own_files) {
      std::error_code ec;
      fs::remove(f, ec);
    }
  }
};

struct RegistryAccess {
  static std::mutex& mutex(AgentWindowRegistry& r) { return r.mutex_; }
  static auto& map(AgentWindowRegistry& r) { return r.windows_; }

  static std::shared_ptr<AgentWindow> find(AgentWindowRegistry& r, std::string_view id) {
    std::lock_guard lock(r.mutex_);
    auto it = r.windows_.find(std::string(id));
    return it == r.windows_.end() ? nullptr : it->second;
  }
  // Takes the window out when `expected` is what the id holds (or any when null).
  static std::shared_ptr<AgentWindow> take(AgentWindowRegistry& r, std::string_view id,
                                           const AgentWindow* expected = nullptr) {
    std::lock_guard lock(r.mutex_);
    auto it = r.windows_.find(std::string(id));
    if (it == r.windows_.end() || (expected && it->second.get() != expected)) return nullptr;
    auto w = std::move(it->second);
    r.windows_.erase(it);
    return w;
  }
  template <class Keep>
  static std::vector<std::string> ids(AgentWindowRegistry& r, Keep keep) {
    std::lock_guard lock(r.mutex_);
    std::vector<std::string> out;
    for (const auto& [id, w] : r.windows_)
      if (keep(*w)) out.push_back(id);
    return out;
  }
};

AgentWindowRegistry::AgentWindowRegistry() = default;
AgentWindowRegistry::~AgentWindowRegistry() {
  for (auto& [id, w] : windows_) {
    w->console->kill_group();
    w->release(true);
  }
}

std::size_t AgentWindowRegistry::size() {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

namespace {

void run_waiter(std::string window_id, std::shared_ptr<PseudoTerminal> console, const AgentWindow* window,
                std::weak_ptr<AgentWindowRegistry> registry, std::shared_ptr<Done> reader,
                std::shared_ptr<Done> told, ExitSink sink) {
  const auto code = console->wait();
  if (auto r = registry.lock())
    if (auto w = RegistryAccess::take(*r, window_id, window)) w->release(false);
  // The last output goes first; a grandchild holding the terminal open
  // does not hold the exit back for long.
  reader->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kReaderGrace));
  // Nothing more is read or written: a writer stuck on a terminal that a
  // grandchild keeps open but never reads lets go too.
  console->shutdown();
  if (sink) sink(code);
  sink = nullptr;
  told->set();
}

}  // namespace

namespace {

// Runs the plan on a new terminal as the window `window_id`, with its threads.
Result<std::string> start_window(const std::shared_ptr<AgentWindowRegistry>& registry, std::string window_id,
                                 const LaunchPlan& plan, std::string project_id, std::uint16_t cols,
                                 std::uint16_t rows, OutputSink on_output, ExitSink on_exit,
                                 std::string_view start_failure, const std::optional<std::string>& notice = {},
                                 bool pre_trust = false) {
  std::error_code ec;
  auto drop_files = [&] {
    for (const auto& f : plan.own_files) fs::remove(f, ec);
  };
  auto console = PseudoTerminal::open(std::max<std::uint16_t>(rows, 2), std::max<std::uint16_t>(cols, 10));
  if (!console) {
    drop_files();
    return fail(CoreError::invalid(fmt::format("Could not open a terminal: {}", console.error())));
  }
  auto pty = std::move(*console);
  if (auto s = pty->spawn({plan.program, plan.args, plan.cwd, plan.set_env, plan.remove_env, plan.cwd_fd}); !s) {
    drop_files();
    return fail(CoreError::invalid(fmt::format("{}: {}", start_failure, s.error())));
  }

  auto window = std::make_shared<AgentWindow>();
  window->project_id = std::move(project_id);
  window->console = pty;
  window->input = std::make_shared<Input>();
  window->own_files = plan.own_files;
  if (notice && on_output) on_output(*notice);
  auto reader_done = std::make_shared<Done>();
  auto output_clock = std::make_shared<OutputClock>();
  try {
    std::thread(run_writer, window->input, pty).detach();
    {
      std::lock_guard lock(RegistryAccess::mutex(*registry));
      RegistryAccess::map(*registry).emplace(window_id, window);
    }
    std::thread(run_reader, pty, std::move(on_output), reader_done, output_clock).detach();
    if (!plan.first_message.empty())
      std::thread(type_first_message, window->input, output_clock, plan.first_message, pre_trust).detach();
    std::thread(run_waiter, window_id, pty, window.get(), std::weak_ptr(registry), reader_done, window->exit_told,
                std::move(on_exit))
        .detach();
  } catch (const std::system_error& e) {
    // No thread may be left watching the child: it goes with its window.
    pty->kill_group();
    if (auto w = RegistryAccess::take(*registry, window_id)) w->release(true);
    else window->release(true);
    (void)pty->wait();
    return fail(CoreError::invalid(fmt::format("{}: {}", start_failure, e.what())));
  }
  return window_id;
}

}  // namespace

Result<std::string> open(const std::shared_ptr<AgentWindowRegistry>& registry, OpenRequest request) {
  std::string window_id = util::new_uuid();
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  LaunchInput in{request.tool_id,    request.project_root,  request.working_folder, request.mcp_base_url,
                 request.resume,     request.session_id,    request.first_message,  request.autonomous,
                 {},                 window_id};
  if (auto found = require_tool(request.tool_id); !found) return fail(std::move(found).error());
  // Claude Code reads the MCP link from a file in the private folder. A
  // window without it would run without the Studio tools and say nothing
  // the user sees (the tool's screen covers any line before it): it does
  // not open, and the user is told why.
  if (request.mcp_base_url && request.tool_id == "claude-code") {
    if (ec) return fail(CoreError::permission(fmt::format("{} no temporary folder ({}).", kUnlinked, ec.message())));
    auto dir = private_files_dir(private_files_base(temp));
    if (!dir) return fail(CoreError::permission(fmt::format("{} {}.", kUnlinked, dir.error().message())));
    in.private_dir = *dir;
  } else if (request.mcp_base_url && !ec) {
    if (auto dir = private_files_dir(private_files_base(temp))) in.private_dir = *dir;
  }
  if (request.pre_trust) trust_project(request.tool_id, request.project_root);
  auto plan = launch_plan(in);
  if (!plan) return fail(std::move(plan).error());
  return start_window(registry, std::move(window_id), *plan, std::move(request.project_id), request.cols,
                      request.rows, std::move(request.on_output), std::move(request.on_exit),
                      "Could not start the tool", std::nullopt, request.pre_trust);
}

Result<std::string> open_program(const std::shared_ptr<AgentWindowRegistry>& registry, ProgramRequest request) {
  LaunchPlan plan{std::move(request.program), std::move(request.args), std::move(request.cwd), -1,
                  std::move(request.set_env), {}, {}};
  return start_window(registry, util::new_uuid(), plan, "", request.cols, request.rows, std::move(request.on_output),
                      std::move(request.on_exit), request.start_failure);
}

bool is_open(AgentWindowRegistry& registry, std::string_view window_id) {
  return RegistryAccess::find(registry, window_id) != nullptr;
}

Result<void> write(AgentWindowRegistry& registry, std::string_view window_id, std::string_view bytes) {
  auto w = RegistryAccess::find(registry, window_id);
  if (!w) return fail(CoreError::not_found(std::string(kClosed)));
  return w->input->push(bytes);
}

Result<void> resize(AgentWindowRegistry& registry, std::string_view window_id, std::uint16_t cols,
                    std::uint16_t rows) {
  std::lock_guard lock(RegistryAccess::mutex(registry));
  auto& map = RegistryAccess::map(registry);
  auto it = map.find(std::string(window_id));
  if (it == map.end()) return fail(CoreError::not_found(std::string(kClosed)));
  if (auto r = it->second->console->resize(std::max<std::uint16_t>(rows, 2), std::max<std::uint16_t>(cols, 10)); !r)
    return fail(CoreError::invalid(r.error()));
  return {};
}

namespace {

// Ends the windows at once, then waits for each: a closed window is gone
// once its exit has been told, so what the exit reaches (the session, the
// page) is not left to a thread of its own while the caller goes on to end
// them.
void close_windows(AgentWindowRegistry& registry, const std::vector<std::string>& ids) {
  std::vector<std::shared_ptr<AgentWindow>> closed;
  for (const auto& id : ids) {
    auto w = RegistryAccess::take(registry, id);
    if (!w) continue;
    w->console->kill_group();
    w->release(true);
    closed.push_back(std::move(w));
  }
  for (const auto& w : closed)
    w->exit_told->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kReaderGrace + kExitGrace));
}

}  // namespace

void close(AgentWindowRegistry& registry, std::string_view window_id) {
  close_windows(registry, {std::string(window_id)});
}

void close_all(AgentWindowRegistry& registry) {
  close_windows(registry, RegistryAccess::ids(registry, [](const AgentWindow&) { return true; }));
}

void close_project(AgentWindowRegistry& registry, std::string_view project_id) {
  close_windows(registry,
                RegistryAccess::ids(registry, [&](const AgentWindow& w) { return w.project_id == project_id; }));
}

std::optional<std::string> project_of(AgentWindowRegistry& registry, std::string_view window_id) {
  auto w = RegistryAccess::find(registry, window_id);
  if (!w) return std::nullopt;
  return w->project_id;
}

std::optional<std::string> window_of_processes(AgentWindowRegistry& registry, std::span<const int> lineage) {
  // The nearest window wins: a window's program is never another's child,
  // but the first match is the one the process runs in.
  for (const int pid : lineage) {
    auto ids = RegistryAccess::ids(registry, [&](const AgentWindow& w) { return w.console && w.console->pid() == pid; });
    if (!ids.empty()) return ids.front();
  }
  return std::nullopt;
}

Result<void> post_note(AgentWindowRegistry& registry, std::string_view window_id, std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (auto r = write(registry, window_id, line); !r) return r;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  if (auto r = write(registry, window_id, "\r"); !r) return r;
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  return write(registry, window_id, "\r");
}

// ---- decoding ------------------------------------------------------------------

namespace {

bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// At `i`: the length of the valid character (> 0), 0 when the bytes end
// inside an unfinished character, or -(length) of an invalid sequence.
int next_char(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  const std::size_t n = s.size();
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    if (i + 1 >= n) return 0;
    return cont(at(i + 1)) ? 2 : -1;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    if (i + 1 >= n) return 0;
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    if (at(i + 1) < lo || at(i + 1) > hi) return -1;
    if (i + 2 >= n) return 0;
    return cont(at(i + 2)) ? 3 : -2;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (i + 1 >= n) return 0;
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    if (at(i + 1) < lo || at(i + 1) > hi) return -1;
    if (i + 2 >= n) return 0;
    if (!cont(at(i + 2))) return -2;
    if (i + 3 >= n) return 0;
    return cont(at(i + 3)) ? 4 : -3;
  }
  return -1;
}

// How far `s` holds whole, well-formed characters from its start.
std::size_t whole_chars(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII sixteen, then eight, bytes at a time; in a word with a
    // byte above it, the bytes before that go at once.
    while (s.size() - i >= 16 &&
           ((codec::load8(s.data() + i) | codec::load8(s.data() + i + 8)) & codec::kHighBits) == 0)
      i += 16;
    if (i >= s.size()) break;
    if (s.size() - i >= 8) {
      const std::uint64_t high = codec::load8(s.data() + i) & codec::kHighBits;
      if (high == 0) {
        i += 8;
        continue;
      }
      i += codec::plain_before(high);
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = codec::utf8_char_length(s.data() + i, s.size() - i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

}  // namespace

std::string utf8_chunk(std::string& pending, std::string_view read) {
  // The read is copied once, into the text, and looked at in place: most
  // reads are whole characters, or end inside one.
  std::string bytes = std::exchange(pending, {});
  bytes.append(read);
  const std::string_view s = bytes;
  std::size_t i = whole_chars(s);
  if (i == s.size()) return bytes;
  int k = next_char(s, i);
  if (k == 0) {
    pending.assign(s.substr(i));
    bytes.resize(i);
    return bytes;
  }
  std::string text;
  text.reserve(s.size() + 16);
  std::size_t start = 0;
  while (true) {
    if (k == 0) {
      text.append(s.substr(start, i - start));
      pending.assign(s.substr(i));
      return text;
    }
    if (k > 0) {
      i += static_cast<std::size_t>(k);
    } else {
      text.append(s.substr(start, i - start));
      text += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-k);
      start = i;
    }
    i += whole_chars(s.substr(i));
    if (i >= s.size()) break;
    k = next_char(s, i);
  }
  text.append(s.substr(start, i - start));
  return text;
}

void append_output_ipc_body(std::string& out, std::string_view data) {
  // Written straight to text: a terminal's every chunk comes this way.
  out += std::string_view(R"({"type":"output","data":)");
  codec::append_quoted(out, data);
  out += '}';
}

void append_ipc_body(std::string& out, const AgentWindowEvent& event) {
  if (const auto* o = std::get_if<AgentWindowEvent::Output>(&event.value)) {
    append_output_ipc_body(out, o->data);
    return;
  }
  if (const auto* w = std::get_if<AgentWindowEvent::Opened>(&event.value)) {
    out += R"({"type":"opened","windowId":)";
    codec::append_quoted(out, w->window_id);
  } else {
    const auto& e = std::get<AgentWindowEvent::Exit>(event.value);
    out += R"({"type":"exit","code":)";
    if (e.code) fmt::format_to(std::back_inserter(out), "{}", *e.code);
    else out += "null";
  }
  out += '}';
}

std::string ipc_body(const AgentWindowEvent& event) {
  std::string out;
  append_ipc_body(out, event);
  return out;
}

}  // namespace zelvador::agent_window
