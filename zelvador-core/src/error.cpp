/*
 * Builds error values and renders them as a sentence for the user, a stable kind name, a log form
 * and JSON. Each factory pairs a kind with a payload text, and the provider, database, I/O and
 * JSON ones also keep their typed detail beside it. The renderers switch on the kind and read
 * those fields without changing them. The name tables further down are indexed by the enum's
 * numeric value, so they must change together with the enums in the header.
 */
#include "error.hpp"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelvador {

// For example, ENOENT on Linux gives "No such file or directory (os error 2)".
IoError IoError::from(std::error_code ec) {
  // Same shape as the platform's own rendering: "<text> (os error N)".
  return IoError{ec, fmt::format("{} (os error {})", ec.message(), ec.value())};
}

// The generic category reads the number as a POSIX errno value. The category takes part in
// comparing error codes, and so in comparing two CoreErrors.
IoError IoError::from_errno(int err) { return from(std::error_code(err, std::generic_category())); }

CoreError CoreError::path_outside_workspace(std::string p) { return {ErrorKind::PathOutsideWorkspace, std::move(p)}; }
CoreError CoreError::path_denied(std::string p) { return {ErrorKind::PathDenied, std::move(p)}; }
CoreError CoreError::not_found(std::string w) { return {ErrorKind::NotFound, std::move(w)}; }
CoreError CoreError::invalid(std::string t) { return {ErrorKind::Invalid, std::move(t)}; }
CoreError CoreError::conflict(std::string t) { return {ErrorKind::Conflict, std::move(t)}; }
CoreError CoreError::permission(std::string t) { return {ErrorKind::Permission, std::move(t)}; }
// Sets the failure category after construction, since the private constructor takes only kind and
// payload. Errors from the other factories keep ProviderFailure::Other.
CoreError CoreError::provider(ProviderFailure f, std::string m) {
  CoreError e{ErrorKind::Provider, std::move(m)};
  e.failure_ = f;
  return e;
}
CoreError CoreError::missing_credentials(std::string n) { return {ErrorKind::MissingCredentials, std::move(n)}; }
CoreError CoreError::secret(std::string t) { return {ErrorKind::Secret, std::move(t)}; }
CoreError CoreError::busy(std::string t) { return {ErrorKind::Busy, std::move(t)}; }
CoreError CoreError::cancelled() { return {ErrorKind::Cancelled, {}}; }
// The message is copied into the payload before the struct is moved into db_; the other way round
// the payload would be read from a moved-from string. The I/O and JSON factories keep the same
// order.
CoreError CoreError::db(DbError d) {
  CoreError e{ErrorKind::Db, d.message};
  e.db_ = std::move(d);
  return e;
}
CoreError CoreError::io(IoError i) {
  CoreError e{ErrorKind::Io, i.message};
  e.io_ = std::move(i);
  return e;
}
CoreError CoreError::io(std::error_code ec) { return io(IoError::from(ec)); }
CoreError CoreError::json(JsonError j) {
  CoreError e{ErrorKind::Json, j.message};
  e.json_ = std::move(j);
  return e;
}

// Kinds without a case of their own (Invalid, Conflict, Permission, Provider, Busy) carry a
// finished sentence as payload, which is returned unchanged. A new kind that needs a prefix must
// get its own case, or it falls into that group silently.
std::string CoreError::message() const {
  switch (kind_) {
    case ErrorKind::PathOutsideWorkspace: return "path is outside the project workspace: " + payload_;
    case ErrorKind::PathDenied: return "access to this path is not allowed: " + payload_;
    case ErrorKind::NotFound: return "not found: " + payload_;
    case ErrorKind::MissingCredentials: return payload_ + " is not connected. Add an API key in Settings.";
    case ErrorKind::Secret: return "secure credential store error: " + payload_;
    case ErrorKind::Cancelled: return "the task was cancelled";
    case ErrorKind::Db: return "database error: " + payload_;
    case ErrorKind::Io: return "file system error: " + payload_;
    case ErrorKind::Json: return "serialization error: " + payload_;
    default: return payload_;
  }
}

std::string_view CoreError::kind_name() const {
  switch (kind_) {
    case ErrorKind::PathOutsideWorkspace: return "path_outside_workspace";
    case ErrorKind::PathDenied: return "path_denied";
    case ErrorKind::NotFound: return "not_found";
    case ErrorKind::Invalid: return "invalid";
    case ErrorKind::Conflict: return "conflict";
    case ErrorKind::Permission: return "permission";
    case ErrorKind::Provider: return "provider";
    case ErrorKind::MissingCredentials: return "missing_credentials";
    case ErrorKind::Secret: return "secret";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Db: return "database";
    case ErrorKind::Io: return "io";
    case ErrorKind::Json: return "serialization";
  }
  // Reached only for a value outside the enum. The switch has no default, so a compiler that warns
  // about unhandled enum values can point out a new kind.
  return "invalid";
}

namespace {
// The order must match ErrorKind exactly: Db is the twelfth enumerator, value 11, and names[11] is
// "Db". An enumerator added without its name here shifts the names or reads past the end.
std::string_view variant_name(ErrorKind k) {
  static constexpr std::string_view names[] = {
      "PathOutsideWorkspace", "PathDenied", "NotFound", "Invalid", "Conflict", "Permission", "Provider",
      "MissingCredentials",   "Secret",     "Busy",     "Cancelled", "Db",     "Io",         "Json"};
  return names[static_cast<int>(k)];
}
// Follows the order of ProviderFailure in the same way: RateLimited has value 1 and picks
// names[1].
std::string_view failure_name(ProviderFailure f) {
  static constexpr std::string_view names[] = {"Network", "RateLimited", "Unavailable", "Authentication",
                                               "InvalidRequest", "Refused", "Other"};
  return names[static_cast<int>(f)];
}
}  // namespace

// Payloads pass through the JSON writer to get quotes and escapes, so a line break inside one
// stays on a single log line. Doubled braces in the formats print as one: not_found("a") gives
// NotFound("a"), while a database error also shows its code.
std::string CoreError::debug() const {
  switch (kind_) {
    case ErrorKind::Cancelled: return "Cancelled";
    case ErrorKind::Provider:
      return fmt::format("Provider {{ failure: {}, message: {} }}", failure_name(failure_),
                         nlohmann::json(payload_).dump());
    case ErrorKind::Db: return fmt::format("Db(DbError {{ code: {}, message: {} }})", db_.code, nlohmann::json(payload_).dump());
    case ErrorKind::Io: return fmt::format("Io(IoError {{ code: {}, message: {} }})", io_.code.value(), nlohmann::json(payload_).dump());
    case ErrorKind::Json:
      return fmt::format("Json(Error({}, line: {}, column: {}))", nlohmann::json(payload_).dump(), json_.line, json_.column);
    default: return fmt::format("{}({})", variant_name(kind_), nlohmann::json(payload_).dump());
  }
}

// The ordered JSON type keeps insertion order, so kind comes before message. The replace handler
// turns invalid UTF-8, as a file name may contain, into the replacement character; the default
// handler would throw while an error is being reported.
std::string CoreError::to_json() const {
  nlohmann::ordered_json j;
  j["kind"] = kind_name();
  j["message"] = message();
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zelvador
