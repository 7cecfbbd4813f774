// The snapshot and restore exchanges with the Studio plugin, and the base64
// decoder of the snapshot's pieces.
#include <array>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "place_backup/place_backup.hpp"

namespace zelvador::place_backup {

namespace {

using Json = nlohmann::json;

constexpr std::uint8_t kSkip = 0xFE;  // whitespace and "=": dropped wherever they stand
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  for (char c : std::string_view("\t\n\f\r =")) t[static_cast<unsigned char>(c)] = kSkip;
  return t;
}
constexpr auto kDecode = decode_table();

// The four positions of a group, each value already in its place; an
// invalid or skipped character sets a bit above the 24 of the group.
constexpr std::array<std::uint32_t, 256> shifted_table(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c)
    t[c] = kDecode[c] & 0xC0 ? 0x01000000u : std::uint32_t(kDecode[c]) << shift;
  return t;
}
constexpr auto kAt0 = shifted_table(18);
constexpr auto kAt1 = shifted_table(12);
constexpr auto kAt2 = shifted_table(6);
constexpr auto kAt3 = shifted_table(0);

// Decodes whole groups from `p` while every character is in the alphabet;
// returns where it stopped.
const unsigned char* decode_groups(const unsigned char* p, const unsigned char* end, char*& w) {
  while (p + 8 <= end) {
    const std::uint32_t v = kAt0[p[0]] | kAt1[p[1]] | kAt2[p[2]] | kAt3[p[3]];
    const std::uint32_t x = kAt0[p[4]] | kAt1[p[5]] | kAt2[p[6]] | kAt3[p[7]];
    if ((v | x) >> 24) break;
    w[0] = char(v >> 16);
    w[1] = char(v >> 8);
    w[2] = char(v);
    w[3] = char(x >> 16);
    w[4] = char(x >> 8);
    w[5] = char(x);
    w += 6;
    p += 8;
  }
  while (p + 4 <= end) {
    const std::uint32_t v = kAt0[p[0]] | kAt1[p[1]] | kAt2[p[2]] | kAt3[p[3]];
    if (v >> 24) break;
    w[0] = char(v >> 16);
    w[1] = char(v >> 8);
    w[2] = char(v);
    w += 3;
    p += 4;
  }
  return p;
}

CoreError bad_base64() { return CoreError::invalid("Bad base64 data."); }

PluginAnswer answer_of(bridge::ToolResult r) { return {std::move(r.text), !r.is_error}; }

std::uint64_t unsigned_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) {
    // A whole non-negative number written as a float (1e3) still counts.
    if (it != object.end() && it->is_number_float()) {
      const double v = it->get<double>();
      if (v >= 0 && v < 1.8e19 && v == static_cast<double>(static_cast<std::uint64_t>(v)))
        return static_cast<std::uint64_t>(v);
    }
    return 0;
  }
  return it->get<std::uint64_t>();
}

std::string text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The roots list, all or nothing.
std::vector<BackupRoot> roots_member(const Json& object) {
  const auto it = object.find("roots");
  if (it == object.end() || !it->is_array()) return {};
  auto roots = codec::read_value<std::vector<BackupRoot>>(*it);
  return roots ? std::move(*roots) : std::vector<BackupRoot>{};
}

}  // namespace

Result<void> base64_decode_append(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  bool bad = false;
  // The output is written in place, never zero-filled first: a snapshot's
  // hundreds of megabytes pass through here once.
  out.resize_and_overwrite(start + text.size() / 4 * 3 + 3, [&](char* buffer, std::size_t) {
    char* w = buffer + start;
    std::uint32_t group = 0;
    int have = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // The common case: four alphabet characters in a row.
    p = decode_groups(p, end, w);
    for (; p < end && !bad; ++p) {
      const std::uint8_t v = kDecode[*p];
      if (v == kSkip) continue;
      if (v == kBad) {
        bad = true;
        break;
      }
      group = (group << 6) | v;
      if (++have == 4) {
        w[0] = char(group >> 16);
        w[1] = char(group >> 8);
        w[2] = char(group);
        w += 3;
        group = 0;
        have = 0;
        // Back to the fast path once the text is aligned again.
        p = decode_groups(p + 1, end, w) - 1;
      }
    }
    if (have == 1) bad = true;
    if (bad) return start;
    if (have == 2) *w++ = char(group >> 4);
    if (have == 3) {
      *w++ = char(group >> 10);
      *w++ = char(group >> 2);
    }
    return static_cast<std::size_t>(w - buffer);
  });
  if (bad) return fail(bad_base64());
  return {};
}

Result<std::string> base64_decode(std::string_view text) {
  std::string out;
  if (auto r = base64_decode_append(text, out); !r) return fail(r.error());
  return out;
}

PluginCall checked_calls(bridge::Bridge& bridge) {
  return [&bridge](std::string tool, Json args) {
    return answer_of(bridge.call_plugin_checked(std::move(tool), std::move(args), kMinPluginVersion));
  };
}

PluginCall plain_calls(bridge::Bridge& bridge) {
  return [&bridge](std::string tool, Json args) {
    return answer_of(bridge.call_plugin(std::move(tool), std::move(args), bridge::PluginCallTarget::edit));
  };
}

std::optional<SnapshotHeader> read_snapshot_header(std::string_view text) {
  auto value = codec::parse_json(text);
  if (!value) return std::nullopt;
  SnapshotHeader h;
  if (!value->is_object()) return h;
  h.id = text_member(*value, "id");
  h.chunks = unsigned_member(*value, "chunks");
  h.roots = roots_member(*value);
  h.size = unsigned_member(*value, "size");
  h.place = text_member(*value, "place");
  h.place_id = unsigned_member(*value, "placeId");
  return h;
}

Result<PlaceBackup> take_snapshot(const PluginCall& call, const std::filesystem::path& base,
                                  std::string_view project_id, std::string_view reason,
                                  const std::function<bool()>& keep_going, std::optional<std::string_view> spared) {
  const auto going = [&] { return !keep_going || keep_going(); };
  PluginAnswer first = call("snapshot_place", Json::object());
  if (!first.ok) return fail(CoreError::invalid(std::move(first.text)));
  auto header = read_snapshot_header(first.text);
  if (!header) return fail(CoreError::invalid("Studio answered something unexpected."));

  // What the plugin announces is bounded before anything is fetched: the
  // roots by the size limit, the pieces by the pieces that limit needs, and
  // the data received by the roots it must fill.
  std::uint64_t total = 0;
  bool overflow = false;
  for (const auto& root : header->roots) overflow |= __builtin_add_overflow(total, root.size, &total);
  if (overflow || total > kMaxBackupBytes) return fail(too_large(total, overflow));
  constexpr std::uint64_t most_pieces = (kMaxBackupBytes + kPieceBytes - 1) / kPieceBytes;
  if (!header->roots.empty() && header->chunks > most_pieces)
    return fail(CoreError::invalid(
        fmt::format("Studio announced {} pieces; a backup has at most {}.", header->chunks, most_pieces)));

  std::string data;
  // An announced size is only a hint: a huge one must not take the memory.
  data.reserve(std::min(header->size, total));
  if (!header->roots.empty()) {
    for (std::uint64_t part = 1; part <= header->chunks; ++part) {
      if (!going()) return fail(CoreError::cancelled());
      PluginAnswer piece = call("snapshot_place", Json{{"id", header->id}, {"part", part}});
      if (!piece.ok) return fail(CoreError::invalid(std::move(piece.text)));
      if (auto r = base64_decode_append(piece.text, data); !r) return fail(r.error());
      if (data.size() > total)
        return fail(CoreError::invalid(fmt::format("The backup is incomplete ({} of {} bytes).", data.size(), total)));
    }
  }
  if (!going()) return fail(CoreError::cancelled());
  return write(base, project_id, header->place, header->place_id, std::move(header->roots), data, reason, spared);
}

Result<std::string> send_restore(const PluginCall& call, const BackupData& backup,
                                 const std::function<std::string(std::string_view)>& encode) {
  const std::string_view data = backup.data;
  const std::size_t chunks = data.empty() ? 1 : (data.size() + kPieceBytes - 1) / kPieceBytes;
  std::string last;
  for (std::size_t part = 1; part <= chunks; ++part) {
    const std::string_view piece = data.substr(std::min(data.size(), (part - 1) * kPieceBytes), kPieceBytes);
    Json args{{"id", backup.backup.id}, {"part", part}, {"chunks", chunks}, {"data", encode(piece)}};
    if (part == chunks) args["roots"] = Json::parse(codec::write_json(backup.backup.roots));
    PluginAnswer answer = call("restore_place", std::move(args));
    if (!answer.ok) return fail(CoreError::invalid(std::move(answer.text)));
    last = std::move(answer.text);
  }
  return last;
}

}  // namespace zelvador::place_backup
