// The command dispatcher: finds a command of the fixed table by its exact
// name, takes its arguments from the call's JSON object by the table's keys
// and runs it, inline for the three synchronous commands and as a task of
// its own for every other one. A few polls the page makes all the time also
// have a quick body that answers inline when it can do so without waiting.
// Transports (the WebSocket, the headless driver) hand calls in and get one
// Answer back per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "commands/table.hpp"

namespace quorvane {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

class AppState;

// The one answer of a call: a value, or a rejection. A rejection is either
// the command error value {kind, message} or a plain text (the shell refused
// the call before the command ran, or the error value could not be built).
struct Answer {
  bool ok = true;
  OJson value;
  // The value already written as JSON text, for a call that takes its answer
  // as text (CommandCall::text_answer); `value` is then unused.
  std::optional<std::string> text;

  static Answer of(OJson v) { return {true, std::move(v), std::nullopt}; }
  static Answer written(std::string json) { return {true, OJson(), std::move(json)}; }
  static Answer rejected(OJson v) { return {false, std::move(v), std::nullopt}; }
  static Answer refused(std::string text) { return {false, OJson(std::move(text)), std::nullopt}; }

  // The value as JSON text (a value that cannot be written: the text of
  // written_out's refusal).
  std::string json() const;
};

// The refusal of a call whose value cannot be written as UTF-8 JSON:
// "JSON error: " and the writer's text.
Answer unwritable(std::string_view writer_error);

// The answer as a transport sends it, written by the checked writer: a
// value it cannot write (a text that is not UTF-8) fails the call with
// unwritable's refusal, and nothing of the value goes.
Answer written_out(Answer a);

// Where a transport takes channel deliveries. Calls for one channel come in
// order; `end` comes once, with the index after the last message.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // False when the page or the channel is gone.
  virtual bool deliver(std::uint64_t channel, std::uint64_t index, std::string_view json_text) = 0;
  virtual void end(std::uint64_t channel, std::uint64_t index) = 0;
  // Appends one message's JSON text to `out`.
  using WriteMessage = void (*)(std::string& out, const void* message);
  // A message the sink writes itself, so that a transport can put it
  // straight into its frame; by default written apart and delivered.
  virtual bool deliver_written(std::uint64_t channel, std::uint64_t index, WriteMessage write, const void* message,
                               std::size_t size_hint);
  // Appends the JSON text of the message made from `text` to `out`.
  using WriteText = void (*)(std::string& out, std::string_view text);
  // A message made from `text`, which the sink now owns: a transport may
  // write it later, on its own thread, so that the sender goes back to its
  // work at once; by default written at once and delivered.
  virtual bool deliver_text(std::uint64_t channel, std::uint64_t index, WriteText write, std::string text,
                            std::size_t size_hint);
};

// The sending end of one page channel. Copies share it; when the last copy
// goes, the end marker is sent. Safe to send from any thread.
class Channel {
 public:
  // Connected to nothing: sends fail and nothing ends (a record's member
  // before its arguments are read).
  Channel() = default;
  Channel(std::shared_ptr<ChannelSink> sink, std::uint64_t id);
  // Hands one JSON text to the page; false when it could not be delivered.
  bool send(std::string_view json_text) const;
  // Hands the JSON text `write(out)` appends to the page, written where the
  // transport frames it; `size_hint` is about how long it will be.
  template <class Write>
  bool send_written(const Write& write, std::size_t size_hint = 0) const {
    return send_written(
        [](std::string& out, const void* w) { (*static_cast<const Write*>(w))(out); }, &write, size_hint);
  }
  bool send_written(ChannelSink::WriteMessage write, const void* message, std::size_t size_hint) const;
  // Hands the message `write` makes from `text`, which may be written later
  // on the transport's thread (a terminal's reader does not wait for it).
  bool send_text(ChannelSink::WriteText write, std::string text, std::size_t size_hint) const;
  std::uint64_t id() const;
  // False for a channel connected to nothing (a defaulted argument left out).
  bool connected() const { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call as a transport hands it over.
struct CommandCall {
  std::string name;
  Json args = Json::object();
  std::string body;                            // raw request body (two commands)
  bool bytes_payload = false;                  // the call came as raw bytes, not as JSON
  std::map<std::string, std::string> headers;  // request headers (one command)
  std::shared_ptr<ChannelSink> channels;       // null: channel arguments are refused
  // The transport writes the answer out as text: a quick body may then give
  // its value written, without a tree in between.
  bool text_answer = false;
};

using ReplyFn = std::function<void(Answer)>;

// What a command body sees.
struct CommandContext {
  AppState* state;
  const CommandCall& call;
  const commands::CommandSpec& spec;
};

using Handler = std::function<Answer(CommandContext&)>;
// A body that runs where the call arrives (the transport's own thread), so
// it never waits: no lock it cannot take at once, no file, database or
// process work. Nothing means "not now": the call goes on to the command's
// own body as a task.
using QuickHandler = std::function<std::optional<Answer>(CommandContext&)>;

// Command bodies by name, each with the keys its arguments record reads; a
// command of the table without a body answers that its part is not built yet.
class Registry {
 public:
  void add(std::string_view name, Handler handler, std::span<const std::string_view> arg_keys = {});
  const Handler* find(std::string_view name) const;
  // Gives the command `name`, which has a body already, a quick body too.
  void add_quick(std::string_view name, QuickHandler quick);
  const QuickHandler* find_quick(std::string_view name) const;
  // The keys the body of `name` reads, in its record's order; none without a body.
  std::span<const std::string_view> arg_keys(std::string_view name) const;
  std::size_t size() const { return bodies_.size(); }

 private:
  struct Body {
    Handler handler;
    std::span<const std::string_view> arg_keys;
    QuickHandler quick;
  };
  std::unordered_map<std::string_view, Body> bodies_;
};

// Runs a task somewhere else (the async runtime's workers).
using Spawn = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const Registry> registry, AppState* state, Spawn spawn);
  // A dispatcher of a start that failed: every command of the table answers
  // `refusal` (a command error value), and nothing runs.
  explicit Dispatcher(OJson refusal);

  // False for a name that is not in the table: nothing runs and `reply` is
  // not called. Otherwise the call is finished (synchronous commands) or
  // handed to a task, and `reply` is called exactly once.
  bool invoke_handler(CommandCall call, ReplyFn reply) const;
  // invoke_handler, answering an unknown name with the shell's not-found text.
  void dispatch(CommandCall call, ReplyFn reply) const;

 private:
  std::shared_ptr<const Registry> registry_;
  AppState* state_ = nullptr;
  Spawn spawn_;
  std::optional<OJson> refusal_;
};

// Texts of the shell's own refusals (those of the arguments are the codec's).
std::string not_found_text(std::string_view command);
std::string no_state_text(std::string_view command);
extern const char* const kNotAvailable;

// The answer of a command whose part is not in this build.
Answer not_available();

}  // namespace quorvane
