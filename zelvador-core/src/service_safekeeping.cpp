/*
 * Keeps small lists of strings as JSON arrays in the store's settings and appends time-stamped
 * lines to an event log, both on a best-effort basis that reports no failure to the caller.
 */
#include "service_safekeeping.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "store/store.hpp"
#include "util.hpp"

namespace zelvador {

std::vector<std::string> read_string_list_setting(Store& store, std::string_view key) {
  auto stored = store.get_setting(key);
  if (!stored || !*stored) return {};
  auto value = nlohmann::json::parse(**stored, nullptr, false);
  if (!value.is_array()) return {};
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const auto& entry : value) {
    // One entry of another type voids the whole list, as unreadable JSON does.
    if (!entry.is_string()) return {};
    list.push_back(entry.get<std::string>());
  }
  return list;
}

void write_string_list_setting(Store& store, std::string_view key, std::string_view value) {
  auto list = read_string_list_setting(store, key);
  if (std::find(list.begin(), list.end(), value) != list.end()) return;
  list.emplace_back(value);
  // Drops the oldest entries from the front: one over the limit drops one.
  if (list.size() > kStringListLimit) list.erase(list.begin(), list.end() - kStringListLimit);
  (void)store.put_setting(key, string_list_json(list));
}

std::string string_list_json(const std::vector<std::string>& list) {
  return nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_event_line(const std::filesystem::path& data_dir, std::string_view text) {
  std::string line = util::now_rfc3339();
  line += ' ';
  line += text;
  line += '\n';
  const auto path = data_dir / kEventLogName;
  // O_APPEND puts each write at the file's current end, so earlier lines are kept.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace zelvador
