// Typed command bodies: `typed(fn)` turns a function of (context, params...)
// into a Handler that takes the k-th parameter from the argument object under
// the k-th key of the command's table row. The first parameter that cannot be
// taken refuses the call and the body does not run.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "command_error.hpp"
#include "dispatcher.hpp"
#include "error.hpp"

namespace quorvane {

// The raw request of the two commands that take bytes and headers.
struct RawRequest {
  std::string body;
  std::map<std::string, std::string> headers;
};

// The reader's own description of a value, as its error texts use it.
std::string describe_json(const Json& v);

// Reads one argument value; the error is the reader's message. Records and
// enums are read by their codec tables.
template <class T, class = void>
struct ArgReader {
  static std::expected<T, std::string> read(const Json& v) {
    auto r = zelvador::codec::read_value<T>(v);
    if (!r) return std::unexpected(std::move(r.error().message));
    return std::move(*r);
  }
};

template <>
struct ArgReader<std::string> {
  static std::expected<std::string, std::string> read(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected("invalid type: " + describe_json(v) + ", expected a string");
  }
};

template <>
struct ArgReader<bool> {
  static std::expected<bool, std::string> read(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected("invalid type: " + describe_json(v) + ", expected a boolean");
  }
};

std::string integer_type_name(bool is_signed, int bits);

template <class T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, std::string> read(const Json& v) {
    const std::string expected = integer_type_name(std::is_signed_v<T>, sizeof(T) * 8);
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
      return std::unexpected("invalid value: " + describe_json(v) + ", expected " + expected);
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (std::is_signed_v<T> && i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          i <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return static_cast<T>(i);
      return std::unexpected("invalid value: " + describe_json(v) + ", expected " + expected);
    }
    return std::unexpected("invalid type: " + describe_json(v) + ", expected " + expected);
  }
};

template <>
struct ArgReader<double> {
  static std::expected<double, std::string> read(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected("invalid type: " + describe_json(v) + ", expected f64");
  }
};

// Any JSON value, read later by the command itself.
template <>
struct ArgReader<Json> {
  static std::expected<Json, std::string> read(const Json& v) { return v; }
};

template <class T>
struct ArgReader<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const Json& v) {
    if (!v.is_array()) return std::unexpected("invalid type: " + describe_json(v) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = ArgReader<T>::read(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The channel reference the page writes: "__CHANNEL__:K".
std::optional<std::uint64_t> channel_id(const Json& v);

// Takes one parameter; `key` is consumed for keyed parameters only.
template <class T>
std::expected<T, Answer> take(CommandContext& c, std::span<const std::string_view> keys, std::size_t& next) {
  if constexpr (std::is_same_v<T, RawRequest>) {
    return RawRequest{c.call.body, c.call.headers};
  } else {
    if (next >= keys.size()) return std::unexpected(Answer::refused("command " + c.call.name + " takes no further argument"));
    const std::string_view key = keys[next++];
    const auto it = c.call.args.is_object() ? c.call.args.find(key) : c.call.args.end();
    const bool present = c.call.args.is_object() && it != c.call.args.end();
    if constexpr (std::is_same_v<T, Channel>) {
      if (!present) return std::unexpected(Answer::refused(missing_key_text(c.call.name, key)));
      const auto id = channel_id(*it);
      if (!id || !c.call.channels)
        return std::unexpected(Answer::refused(invalid_args_text(c.call.name, key, "expected a channel reference")));
      return Channel(c.call.channels, *id);
    } else if constexpr (is_optional<T>::value) {
      if (!present || it->is_null()) return T{};
      auto r = ArgReader<typename T::value_type>::read(*it);
      if (!r) return std::unexpected(Answer::refused(invalid_args_text(c.call.name, key, r.error())));
      return T{std::move(*r)};
    } else {
      if (!present) return std::unexpected(Answer::refused(missing_key_text(c.call.name, key)));
      auto r = ArgReader<T>::read(*it);
      if (!r) return std::unexpected(Answer::refused(invalid_args_text(c.call.name, key, r.error())));
      return std::move(*r);
    }
  }
}

template <class T>
constexpr bool is_keyed = !std::is_same_v<T, RawRequest>;

template <class R>
Answer to_answer(R&& r) {
  using V = std::decay_t<R>;
  if constexpr (std::is_same_v<V, Answer>) {
    return std::forward<R>(r);
  } else if constexpr (std::is_same_v<typename V::value_type, void>) {
    if (!r) return Answer::rejected(quorvane::into_command_error(std::move(r).error()));
    return Answer::of(nullptr);
  } else {
    if (!r) return Answer::rejected(quorvane::into_command_error(std::move(r).error()));
    return Answer::of(OJson(std::move(*r)));
  }
}

template <class F>
struct fn_traits : fn_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(CommandContext&, A...) const> {
  using params = std::tuple<std::decay_t<A>...>;
};

template <class F, class... A>
Handler make_typed(F fn, std::tuple<A...>*) {
  return [fn = std::move(fn)](CommandContext& c) -> Answer {
    const auto keys = c.spec.keys();
    std::size_t next = 0;
    std::tuple<std::optional<A>...> values;
    std::optional<Answer> refusal;
    auto take_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if (refusal) return;
      using T = std::tuple_element_t<I, std::tuple<A...>>;
      auto v = take<T>(c, keys, next);
      if (!v) refusal = std::move(v).error();
      else std::get<I>(values).emplace(std::move(*v));
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (take_one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::index_sequence_for<A...>{});
    if (refusal) return std::move(*refusal);
    // The parameters go before the answer does, so a channel's end marker
    // reaches the page before the command's result.
    return std::apply([&](auto&... v) { return to_answer(fn(c, std::move(*v)...)); }, values);
  };
}

template <class... A>
constexpr std::size_t keyed_count(std::tuple<A...>*) {
  return (std::size_t{0} + ... + (is_keyed<A> ? 1 : 0));
}

}  // namespace detail

// Number of keyed parameters of a typed body (checked against the table when
// the body is registered).
template <class F>
constexpr std::size_t typed_key_count() {
  return detail::keyed_count(static_cast<typename detail::fn_traits<F>::params*>(nullptr));
}

template <class F>
Handler typed(F fn) {
  return detail::make_typed(std::move(fn), static_cast<typename detail::fn_traits<F>::params*>(nullptr));
}

// Registers a typed body under `name`; aborts the program when its keyed
// parameters do not match the table's keys for that command.
void check_key_count(std::string_view name, std::size_t count);

template <class F>
void add_typed(Registry& registry, std::string_view name, F fn) {
  check_key_count(name, typed_key_count<F>());
  registry.add(name, typed(std::move(fn)));
}

// The reply of a core call: the value through its codec table, null for none.
template <class T>
zelvador::Result<OJson> reply(zelvador::Result<T> r) {
  if (!r) return zelvador::fail(std::move(r).error());
  if constexpr (std::is_void_v<T>) return OJson(nullptr);
  else return zelvador::codec::to_value(*r);
}

}  // namespace quorvane
