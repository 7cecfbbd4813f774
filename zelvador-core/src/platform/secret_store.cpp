#include <libsecret/secret.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/platform.hpp"
#include "util.hpp"

namespace zelvador::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxName = 513;
constexpr std::size_t kMaxTarget = 32767;
constexpr std::size_t kMaxValueBytesUtf16 = 2560;

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema schema{};
    schema.name = "app.zelvador.desktop.Credential";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &s;
}

// The store could not be reached at all: no session bus, or no Secret Service on it.
bool unreachable(const GError* e) {
  if (e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR || e->domain == G_SPAWN_EXIT_ERROR) return true;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN: case G_DBUS_ERROR_NAME_HAS_NO_OWNER: case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_FILE_NOT_FOUND: case G_DBUS_ERROR_SPAWN_EXEC_FAILED: case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED: case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_DISCONNECTED: case G_DBUS_ERROR_NOT_SUPPORTED: case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
        return true;
      default: return false;
    }
  }
  return false;
}

// Whatever keeps the session bus out of reach (no address, no dbus-launch to
// start one for a display, a dead socket) means there is no keyring here.
bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

Result<void> reach_keyring() {
  if (!session_bus_reachable()) return fail(CoreError::secret(std::string(kNoKeyringText)));
  return {};
}

CoreError from_gerror(GError* e) {
  const std::string text = e->message ? e->message : "unknown error";
  // Without a keyring the user can do one thing, so the answer says only that.
  CoreError err = unreachable(e) ? CoreError::secret(std::string(kNoKeyringText))
                                 : CoreError::secret(fmt::format("Platform secure storage failure: {}", text));
  g_error_free(e);
  return err;
}

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::string service) : service_(std::move(service)) {}

  Result<void> set(std::string_view name, std::string_view value) override {
    if (auto ok = check(name, value); !ok) return ok;
    if (auto bus = reach_keyring(); !bus) return bus;
    const std::string n(name), v(value), label = fmt::format("{}.{}", name, service_);
    GError* error = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr, &error,
                               "service", service_.c_str(), "entry", n.c_str(), nullptr);
    if (error) return fail(from_gerror(error));
    return {};
  }

  Result<std::optional<std::string>> get(std::string_view name) override {
    if (auto ok = check(name, std::nullopt); !ok) return fail(ok.error());
    if (auto bus = reach_keyring(); !bus) return fail(bus.error());
    const std::string n(name);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "entry",
                                               n.c_str(), nullptr);
    if (error) return fail(from_gerror(error));
    if (!found) return std::optional<std::string>();
    std::string value(found);
    secret_password_free(found);
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
      return fail(CoreError::secret("Data is not UTF-8 encoded"));
    return std::optional<std::string>(std::move(value));
  }

  Result<void> remove(std::string_view name) override {
    if (auto ok = check(name, std::nullopt); !ok) return ok;
    if (auto bus = reach_keyring(); !bus) return bus;
    const std::string n(name);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "entry", n.c_str(), nullptr);
    if (error) return fail(from_gerror(error));
    return {};
  }

 private:
  Result<void> check(std::string_view name, std::optional<std::string_view> value) const {
    if (auto ok = check_secret_limits(name, value); !ok) return ok;
    if (name.size() + 1 + service_.size() > kMaxTarget)
      return fail(CoreError::secret(fmt::format("Attribute 'target' is longer than platform limit of {} chars", kMaxTarget)));
    return {};
  }
  std::string service_;
};

bool no_keyring(const CoreError& e) {
  return e.kind() == ErrorKind::Secret && e.message().find(kNoKeyringText) != std::string::npos;
}

class MarkerKeepingStore final : public SecretStore {
 public:
  MarkerKeepingStore(std::shared_ptr<SecretStore> inner, fs::path folder, std::vector<std::string> names,
                     std::string marker)
      : inner_(std::move(inner)), folder_(std::move(folder)), names_(std::move(names)), marker_(std::move(marker)) {}

  Result<void> set(std::string_view name, std::string_view value) override {
    if (!is_marker_name(name) || value != marker_) return inner_->set(name, value);
    auto kept = inner_->set(name, value);
    if (kept) {
      remove_file(name);
      return kept;
    }
    if (!no_keyring(kept.error())) return kept;
    if (auto made = util::create_private_dir(folder_); !made) return fail(CoreError::io(made.error()));
    if (auto w = util::write_file_atomic(file_of(name), marker_, util::kPrivateFileMode); !w)
      return fail(CoreError::io(w.error()));
    return {};
  }

  Result<std::optional<std::string>> get(std::string_view name) override {
    auto found = inner_->get(name);
    if (!is_marker_name(name)) return found;
    if (found && *found) return found;
    if (!found && !no_keyring(found.error())) return found;
    auto text = util::read_file(file_of(name));
    if (text && *text == marker_) return std::optional<std::string>(marker_);
    return std::optional<std::string>();
  }

  Result<void> remove(std::string_view name) override {
    if (!is_marker_name(name)) return inner_->remove(name);
    remove_file(name);
    auto removed = inner_->remove(name);
    if (!removed && no_keyring(removed.error())) return {};
    return removed;
  }

 private:
  bool is_marker_name(std::string_view name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }
  // The entry names hold ':' ; a file name of letters, digits and '-' only.
  fs::path file_of(std::string_view name) const {
    std::string file;
    for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return folder_ / file;
  }
  void remove_file(std::string_view name) const {
    std::error_code ec;
    fs::remove(file_of(name), ec);
  }

  std::shared_ptr<SecretStore> inner_;
  fs::path folder_;
  std::vector<std::string> names_;
  std::string marker_;
};

}  // namespace

Result<void> check_secret_limits(std::string_view name, std::optional<std::string_view> value) {
  if (name.size() > kMaxName)
    return fail(CoreError::secret(fmt::format("Attribute 'user' is longer than platform limit of {} chars", kMaxName)));
  if (value && utf16_units(*value) * 2 > kMaxValueBytesUtf16)
    return fail(CoreError::secret(fmt::format(
        "Attribute 'password encoded as UTF-16' is longer than platform limit of {} chars", kMaxValueBytesUtf16)));
  return {};
}

std::shared_ptr<SecretStore> keep_markers_without_keyring(std::shared_ptr<SecretStore> inner, fs::path folder,
                                                          std::vector<std::string> names, std::string marker) {
  return std::make_shared<MarkerKeepingStore>(std::move(inner), std::move(folder), std::move(names),
                                              std::move(marker));
}

std::shared_ptr<SecretStore> make_system_secret_store(std::string service) {
  return std::make_shared<LibsecretStore>(std::move(service));
}

Result<void> MemorySecretStore::set(std::string_view name, std::string_view value) {
  if (auto ok = check_secret_limits(name, value); !ok) return ok;
  std::lock_guard lock(mutex_);
  if (failure_) return fail(CoreError::secret(*failure_));
  entries_.insert_or_assign(std::string(name), std::string(value));
  return {};
}

Result<std::optional<std::string>> MemorySecretStore::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(CoreError::secret(*failure_));
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> MemorySecretStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(CoreError::secret(*failure_));
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  return {};
}

void MemorySecretStore::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

}  // namespace zelvador::platform
