// What a command file builds its bodies with. A body takes the call's
// context and, when its command has arguments, the command's arguments
// record: a plain struct with one codec table whose keys are the keys of the
// command's table row, in the row's order. The record is read key by key in
// that order before the body runs; the first key that cannot be read refuses
// the call and the body does not run. The two raw-body commands take a
// RawRequest instead. Whatever a body returns is written through the codec.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "command_error.hpp"
#include "dispatcher.hpp"
#include "error.hpp"

namespace quorvane {

// A channel argument comes from the call (its sink) as well as from its
// value, so the arguments reader takes it itself; the codec alone refuses it.
bool read_channel_text(zelvador::codec::TextReader& r, Channel& out);
bool read_channel_tree(const Json& v, Channel& out, std::string& err);
void write_channel(zelvador::codec::Writer& w, const Channel& c);
void channel_to_value(const Channel& c, OJson& out);
constexpr zelvador::codec::CustomCodec<Channel> codec_custom(zelvador::codec::Of<Channel>) {
  return {&read_channel_text, &read_channel_tree, &write_channel, &channel_to_value};
}

// The raw request of the two commands that take bytes and headers.
struct RawRequest {
  std::string body;
  std::map<std::string, std::string> headers;
};

// The arguments of the many commands that take the project's id alone.
struct ProjectArgs {
  std::string project_id;
};
constexpr auto codec_record(zelvador::codec::Of<ProjectArgs>) {
  using namespace zelvador::codec;
  using R = ProjectArgs;
  return record<R>("ProjectArgs", required<&R::project_id>("projectId"));
}

// Commands that take a list of Studio paths.
struct PathsArgs {
  std::vector<std::string> paths;
};
constexpr auto codec_record(zelvador::codec::Of<PathsArgs>) {
  using namespace zelvador::codec;
  return record<PathsArgs>("PathsArgs", required<&PathsArgs::paths>("paths"));
}

namespace detail {

// Reads the call's arguments into the record `obj` of table `d`, field by
// field in the table's order; the refusal text of the first field that
// cannot be read.
std::optional<std::string> read_args(const zelvador::codec::RecordDesc& d, void* obj, const CommandCall& call);

template <class A>
inline constexpr auto arg_keys_v = [] {
  constexpr auto& decl = zelvador::codec::record_decl_v<A>;
  std::array<std::string_view, decl.fields.size()> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = decl.fields[i].key;
  return keys;
}();

template <class R>
Answer to_answer(R&& r) {
  using V = std::decay_t<R>;
  if constexpr (std::is_same_v<V, Answer>) {
    return std::forward<R>(r);
  } else {
    using T = typename V::value_type;
    if (!r) return Answer::rejected(quorvane::into_command_error(std::move(r).error()));
    if constexpr (std::is_void_v<T>) return Answer::of(nullptr);
    else if constexpr (std::is_same_v<T, OJson>) return Answer::of(std::move(*r));
    else return Answer::of(zelvador::codec::to_value(*r));
  }
}

// to_answer, with a record value written straight to text when the call
// takes its answer as text.
template <class R>
Answer to_answer_for(const CommandCall& call, R&& r) {
  using V = std::decay_t<R>;
  if constexpr (!std::is_same_v<V, Answer>) {
    using T = typename V::value_type;
    if constexpr (!std::is_void_v<T> && !std::is_same_v<T, OJson>)
      if (call.text_answer && r) {
        auto body = zelvador::codec::reply_body(*r);
        if (!body) return unwritable(body.error().message);
        return Answer::written(std::move(*body));
      }
  }
  return to_answer(std::forward<R>(r));
}

template <class F>
struct fn_traits : fn_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(CommandContext&, A...) const> {
  using params = std::tuple<std::decay_t<A>...>;
};

// `fn` as a body over the call, answering `Ret`: its arguments record is
// read first (a refusal answers at once), then `finish` turns the context
// and what `fn` returns into the answer.
template <class Ret, class F, class Finish>
auto bind_body(F fn, Finish finish) {
  using Params = typename fn_traits<F>::params;
  static_assert(std::tuple_size_v<Params> <= 1, "a body takes its arguments as one record");
  if constexpr (std::tuple_size_v<Params> == 0) {
    return [fn = std::move(fn), finish](CommandContext& c) -> Ret { return finish(c, fn(c)); };
  } else {
    using A = std::tuple_element_t<0, Params>;
    if constexpr (std::is_same_v<A, RawRequest>) {
      return [fn = std::move(fn), finish](CommandContext& c) -> Ret {
        return finish(c, fn(c, RawRequest{c.call.body, c.call.headers}));
      };
    } else {
      static_assert(zelvador::codec::DeclaredRecord<A>, "the arguments of a body are a record with a codec table");
      return [fn = std::move(fn), finish](CommandContext& c) -> Ret {
        A args{};
        if (auto refusal = read_args(zelvador::codec::record_desc_v<A>, &args, c.call))
          return Answer::refused(std::move(*refusal));
        // The record goes before the answer does, so a channel's end
        // marker reaches the page before the command's result.
        return finish(c, fn(c, std::move(args)));
      };
    }
  }
}

// The keys the arguments record of `fn` reads; none for the other forms.
template <class F>
std::span<const std::string_view> body_keys() {
  using Params = typename fn_traits<F>::params;
  if constexpr (std::tuple_size_v<Params> == 0) {
    return {};
  } else {
    using A = std::tuple_element_t<0, Params>;
    if constexpr (std::is_same_v<A, RawRequest>) return {};
    else return arg_keys_v<A>;
  }
}

}  // namespace detail

// Registers `fn` as the body of command `name`: fn(CommandContext&) for a
// command without arguments, fn(CommandContext&, Args) with Args its
// arguments record, or fn(CommandContext&, RawRequest) for a raw-body one.
template <class F>
void add_command(Registry& registry, std::string_view name, F fn) {
  // A record it answers goes out as text when the transport takes text.
  auto finish = [](CommandContext& c, auto&& out) {
    return detail::to_answer_for(c.call, std::forward<decltype(out)>(out));
  };
  registry.add(name, detail::bind_body<Answer>(std::move(fn), finish), detail::body_keys<F>());
}

// Gives command `name` a quick body (see QuickHandler): `fn` as add_command
// takes it, returning nothing when it cannot answer without waiting. A
// record it answers goes out as text when the transport takes text.
template <class F>
void add_quick_command(Registry& registry, std::string_view name, F fn) {
  auto finish = [](CommandContext& c, auto&& out) -> std::optional<Answer> {
    if (!out) return std::nullopt;
    return detail::to_answer_for(c.call, std::move(*out));
  };
  registry.add_quick(name, detail::bind_body<std::optional<Answer>>(std::move(fn), finish));
}

// The reply of a core call as one type, for bodies with several returns:
// the value through its codec table, null for none.
template <class T>
zelvador::Result<OJson> reply(zelvador::Result<T> r) {
  if (!r) return zelvador::fail(std::move(r).error());
  if constexpr (std::is_void_v<T>) return OJson(nullptr);
  else return zelvador::codec::to_value(*r);
}

}  // namespace quorvane
