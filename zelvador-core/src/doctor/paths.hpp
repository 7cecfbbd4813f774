// Where a script runs, how rule texts name scripts and remotes, and the
// Unicode text helpers the Doctor's rules need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/codec.hpp"

namespace zelvador::doctor {

enum class ScriptSide : std::uint8_t { Client, Server, Either };
constexpr auto codec_enum(codec::Of<ScriptSide>) { return codec::enum_texts("client", "server", "either"); }

// Letters and digits in the Unicode sense (Alphabetic or Numeric).
bool is_unicode_alnum(char32_t c);
// Full Unicode lower-casing.
std::string lower_case(std::string_view text);

namespace scan {

// LocalScript: client. Script: client under StarterPlayer, StarterGui or
// StarterPack, else server. Any other class: either.
ScriptSide script_side(std::string_view class_name, std::string_view path);
// The last two "."-separated segments joined with "."; a path without "." whole.
std::string short_path(std::string_view path);

}  // namespace scan

}  // namespace zelvador::doctor
