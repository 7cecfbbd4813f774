#include "process/account_files.hpp"

#include <charconv>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::process {

namespace {

namespace fs = std::filesystem;

// More than any machine's accounts: a file past it is not read, and counts
// as one that cannot be.
constexpr std::uintmax_t kMostAccountFile = 64u << 20;

// The file's text, or why it cannot be read.
std::expected<std::string, std::string> read_account_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("{} cannot be read ({})", path.string(), ec.message()));
  if (size > kMostAccountFile) return std::unexpected(fmt::format("{} is larger than 64 MiB", path.string()));
  auto text = util::read_file(path);
  if (!text) return std::unexpected(fmt::format("{} cannot be read ({})", path.string(), text.error().code.message()));
  return std::move(*text);
}

// Each line of `text` that is an entry: no blank line, no comment, and no
// NIS inclusion of `compat` ("+name", "-name"), which names no account here.
template <class OnFields>
void for_each_entry(std::string_view text, const OnFields& on_fields) {
  for (std::size_t start = 0; start < text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim_ascii(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
      const auto colon = line.find(':', at);
      fields.push_back(line.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
      if (colon == std::string_view::npos) break;
      at = colon + 1;
    }
    on_fields(fields);
  }
}

// An id as the C library reads it from these files (strtoul, then no more
// than 32 bits): white space and a sign may come before the digits, nothing
// after them. A negative id other than 0 wraps past 32 bits, which it
// refuses.
template <class Id>
std::optional<Id> id_of(std::string_view field) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!field.empty() && space(field.front())) field.remove_prefix(1);
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  Id id{};
  const auto [end, err] = std::from_chars(field.data(), field.data() + field.size(), id);
  if (err != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  if (negative && id != 0) return std::nullopt;
  return id;
}

// Whether the C library takes `database`'s entries from its file in /etc.
bool taken_from_files(const std::expected<std::string, std::string>& conf, std::string_view database) {
  if (!conf) return true;
  bool named = false, files = false;
  for_each_entry(*conf, [&](const std::vector<std::string_view>& fields) {
    if (named || fields.size() < 2 || trim_ascii(fields[0]) != database) return;
    named = true;
    std::string_view sources = fields[1];
    while (!sources.empty()) {
      const auto start = sources.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      sources.remove_prefix(start);
      if (sources[0] == '[') {
        // An action, such as [NOTFOUND=return], is no source.
        const auto close = sources.find(']');
        sources.remove_prefix(close == std::string_view::npos ? sources.size() : close + 1);
        continue;
      }
      const auto stop = std::min(sources.find_first_of(" \t["), sources.size());
      const std::string_view source = sources.substr(0, stop);
      files = files || source == "files" || source == "compat";
      sources.remove_prefix(stop);
    }
  });
  return !named || files;
}

}  // namespace

std::expected<bool, std::string> account_files_share_group(uid_t uid, std::string_view name, gid_t gid) {
  const auto conf = read_account_file("/etc/nsswitch.conf");
  bool shared = false;
  if (taken_from_files(conf, "group")) {
    const auto groups = read_account_file("/etc/group");
    if (!groups) return std::unexpected(groups.error());
    for_each_entry(*groups, [&](const std::vector<std::string_view>& fields) {
      if (fields.size() < 4 || id_of<gid_t>(fields[2]) != gid) return;
      for (std::size_t at = 0; at <= fields[3].size();) {
        const auto comma = std::min(fields[3].find(',', at), fields[3].size());
        const std::string_view member = trim_ascii(fields[3].substr(at, comma - at));
        shared = shared || (!member.empty() && member != name);
        at = comma + 1;
      }
    });
  }
  if (taken_from_files(conf, "passwd")) {
    const auto users = read_account_file("/etc/passwd");
    if (!users) return std::unexpected(users.error());
    for_each_entry(*users, [&](const std::vector<std::string_view>& fields) {
      if (fields.size() >= 4 && id_of<gid_t>(fields[3]) == gid && id_of<uid_t>(fields[2]) != uid) shared = true;
    });
  }
  return shared;
}

}  // namespace zelvador::process
