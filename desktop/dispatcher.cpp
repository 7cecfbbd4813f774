/*
 * Looks a command up in the fixed table, finds its body in the registry and turns what the body
 * returns or throws into an Answer. dispatch wraps invoke_handler, which sends a runnable call
 * down one of three routes: inline for a Sync command, inline through a quick body that has an
 * answer, or as a task given to spawn_ once the start repairs let it through. Bodies are
 * registered beforehand, as the dispatcher holds its registry as const.
 */
#include "dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "state.hpp"

namespace quorvane {

const char* const kNotAvailable = "This part of Quorvane is not available in this build yet.";

std::string Answer::json() const {
  if (text) return *text;
  auto body = zelvador::codec::reply_value(value);
  return body ? std::move(*body) : zelvador::codec::write_value(unwritable(body.error().message).value);
}

Answer unwritable(std::string_view writer_error) { return Answer::refused(fmt::format("JSON error: {}", writer_error)); }

Answer written_out(Answer a) {
  if (a.text) return a;
  auto body = zelvador::codec::reply_value(a.value);
  // The refusal replaces the whole answer, so ok turns false even when the command itself
  // succeeded. Its text is filled in too, so every path out of here has text set.
  if (!body) {
    Answer refused = unwritable(body.error().message);
    refused.text = zelvador::codec::write_value(refused.value);
    return refused;
  }
  a.text = std::move(*body);
  return a;
}

Answer not_available() {
  OJson e = OJson::object();
  e["kind"] = "invalid";
  e["message"] = kNotAvailable;
  return Answer::rejected(std::move(e));
}

std::string not_found_text(std::string_view command) { return fmt::format("command {} not found", command); }
std::string no_state_text(std::string_view command) {
  return fmt::format("state not registered for parameter `state` of command `{}`: register the application state first",
                     command);
}

// ---- registry

void Registry::add(std::string_view name, Handler handler, std::span<const std::string_view> arg_keys) {
  // The map is keyed by spec->name and not by the caller's view, so its string_view keys do not
  // depend on the argument's lifetime.
  const auto* spec = commands::find(name);
  if (!spec) {
    std::fprintf(stderr, "internal error: command %.*s is not in the command table\n", int(name.size()), name.data());
    std::abort();
  }
  // Two bodies for one command would leave the first silently unused.
  if (!bodies_.emplace(spec->name, Body{std::move(handler), arg_keys}).second) {
    std::fprintf(stderr, "internal error: command %.*s has two bodies\n", int(name.size()), name.data());
    std::abort();
  }
}

const Handler* Registry::find(std::string_view name) const {
  const auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second.handler;
}

void Registry::add_quick(std::string_view name, QuickHandler quick) {
  const auto it = bodies_.find(name);
  if (it == bodies_.end()) {
    std::fprintf(stderr, "internal error: command %.*s has a quick body but no body\n", int(name.size()), name.data());
    std::abort();
  }
  it->second.quick = std::move(quick);
}

const QuickHandler* Registry::find_quick(std::string_view name) const {
  const auto it = bodies_.find(name);
  // An empty std::function counts as no quick body, so a command registered through add alone
  // yields null.
  return it == bodies_.end() || !it->second.quick ? nullptr : &it->second.quick;
}

std::span<const std::string_view> Registry::arg_keys(std::string_view name) const {
  const auto it = bodies_.find(name);
  return it == bodies_.end() ? std::span<const std::string_view>() : it->second.arg_keys;
}

// ---- dispatcher

namespace {

// Runs `body` as the command's body; an exception leaving it is the
// call's refusal.
template <class Body>
auto run_body(const Body& body, AppState* state, const CommandCall& call, const commands::CommandSpec& spec)
    -> decltype(body(std::declval<CommandContext&>())) {
  if (spec.form != commands::Form::NoState && state == nullptr) return Answer::refused(no_state_text(call.name));
  CommandContext ctx{state, call, spec};
  try {
    return body(ctx);
  } catch (const FatalError& e) {
    // A broken registry stops this command only; the process goes on.
    return Answer::refused(e.what());
  } catch (const std::exception& e) {
    return Answer::refused(fmt::format("command {} failed: {}", call.name, e.what()));
  }
}

// The text of a refusal: an error object's message, else the value as written.
std::string failure_text(const Answer& a) {
  if (a.value.is_string()) return a.value.get<std::string>();
  // An error value with kind "invalid" and message "x" is noted as plain x, without its kind.
  if (a.value.is_object() && a.value.contains("message") && a.value["message"].is_string())
    return a.value["message"].get<std::string>();
  return a.json();
}

Answer run_command(const Handler* handler, AppState* state, const CommandCall& call,
                   const commands::CommandSpec& spec) {
  // Comes before the state check in run_body: a command without a body answers not_available even
  // when there is no state, and that answer is not noted as a failure.
  if (!handler) return not_available();
  Answer a = run_body(*handler, state, call, spec);
  // A failure is kept for the next problem report.
  if (!a.ok && state) state->note_failure(call.name, failure_text(a));
  return a;
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<const Registry> registry, AppState* state, Spawn spawn)
    : registry_(std::move(registry)), state_(state), spawn_(std::move(spawn)) {}

Dispatcher::Dispatcher(OJson refusal) : registry_(std::make_shared<Registry>()), refusal_(std::move(refusal)) {}

bool Dispatcher::invoke_handler(CommandCall call, ReplyFn reply) const {
  const commands::CommandSpec* spec = commands::find(call.name);
  if (!spec) return false;
  // A dispatcher built from a refusal has an empty registry and an empty spawn_, so it must answer
  // before either is used.
  if (refusal_) {
    reply(Answer::rejected(*refusal_));
    return true;
  }
  const Handler* handler = registry_->find(spec->name);
  if (spec->form == commands::Form::Sync) {
    reply(run_command(handler, state_, call, *spec));
    return true;
  }
  // A poll answered here saves the two thread hand-offs of a task.
  if (const QuickHandler* quick = registry_->find_quick(spec->name)) {
    // An empty optional falls through to the task below. A refusal made by run_body is a filled
    // one, so it ends the call here.
    if (auto answer = run_body(*quick, state_, call, *spec)) {
      reply(std::move(*answer));
      return true;
    }
  }
  // A call that touches what the start still repairs waits for it, holding no worker.
  const StartRepairs::Touches touches = StartRepairs::touched_by(call);
  // touches is worked out beforehand because call is moved away here. handler and state are plain
  // pointers, so the registry and the state must outlive the task.
  auto task = [handler, state = state_, spec, call = std::move(call), reply = std::move(reply)]() mutable {
    Answer a = run_command(handler, state, call, *spec);
    reply(std::move(a));
  };
  if (!state_) {
    spawn_(std::move(task));
    return true;
  }
  // spawn_ is copied into the closure, which may run after this function has returned.
  state_->start_repairs().run_when_repaired(touches, [spawn = spawn_, task = std::move(task)]() mutable {
    spawn(std::move(task));
  });
  return true;
}

void Dispatcher::dispatch(CommandCall call, ReplyFn reply) const {
  // Copied because call is moved before the not-found text needs the name. reply is shared between
  // the two paths, and only one uses it: invoke_handler leaves it uncalled when it returns false.
  std::string name = call.name;
  auto shared = std::make_shared<ReplyFn>(std::move(reply));
  if (!invoke_handler(std::move(call), [shared](Answer a) { (*shared)(std::move(a)); }))
    (*shared)(Answer::refused(not_found_text(name)));
}

}  // namespace quorvane
