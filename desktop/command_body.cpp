/*
 * Fills a command's arguments record from the call's JSON, following the record's codec table.
 * read_args does the work: plain fields go through their own tree reader, while a Channel field is
 * recognised by its ops table and built from the call's sink plus the id in the page's reference.
 * An empty result means success; a text is the refusal, and fields read before it keep their new
 * values.
 */
#include "command_body.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace quorvane {

namespace codec = zelvador::codec;

namespace {

constexpr std::string_view kNoChannel = "expected a channel reference";

// The channel reference the page writes: "__CHANNEL__:K".
std::optional<std::uint64_t> channel_id(const Json& v) {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (!s.starts_with(kPrefix)) return std::nullopt;
  std::uint64_t id = 0;
  const char* first = s.data() + kPrefix.size();
  const char* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(first, last, id);
  // "__CHANNEL__:7" gives 7. "__CHANNEL__:7x" stops at the x, so ptr falls short of last, and a
  // number beyond 64 bits sets ec; both are refused.
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return id;
}

}  // namespace

bool read_channel_text(codec::TextReader& r, Channel&) { return r.fail(std::string(kNoChannel)); }

bool read_channel_tree(const Json&, Channel&, std::string& err) {
  err = kNoChannel;
  return false;
}

void write_channel(codec::Writer& w, const Channel&) { w.null(); }

void channel_to_value(const Channel&, OJson& out) { codec::tree::set_null(out); }

namespace detail {

std::optional<std::string> read_args(const codec::RecordDesc& d, void* obj, const CommandCall& call) {
  // A keyed command finds no value in raw bytes; it names its first key.
  if (call.bytes_payload && d.count > 0)
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.name,
                       d.fields[0].key);
  for (std::size_t i = 0; i < d.count; ++i) {
    const codec::FieldDesc& f = d.fields[i];
    const Json* v = codec::tree::find(call.args, f.key);
    if (f.ops == &codec::ops_for<Channel>) {
      // A defaulted channel may be left out: it stays connected to nothing.
      if (!v && f.cls == codec::FieldClass::defaulted) continue;
      if (!v) return codec::text::missing_argument(call.name, f.key);
      const auto id = channel_id(*v);
      // Without a sink on the call even a well-formed reference is refused: a Channel uses its
      // sink unconditionally, both when sending and when its last copy goes.
      if (!id || !call.channels) return codec::text::invalid_argument(call.name, f.key, kNoChannel);
      *static_cast<Channel*>(f.member(obj)) = Channel(call.channels, *id);
      continue;
    }
    if (!v) {
      if (f.cls == codec::FieldClass::required) return codec::text::missing_argument(call.name, f.key);
      if (f.cls == codec::FieldClass::optional) f.clear(obj);
      continue;  // a defaulted field keeps the record's default
    }
    std::string err;
    if (!f.ops->read_tree(*v, f.member(obj), err)) return codec::text::invalid_argument(call.name, f.key, err);
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace quorvane
