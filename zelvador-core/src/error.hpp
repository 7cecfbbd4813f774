// The core's one error value. Every core operation reports failure as a
// CoreError; the shell hands it to the UI as {kind, message}.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace zelvador {

enum class ErrorKind {
  PathOutsideWorkspace,
  PathDenied,
  NotFound,
  Invalid,
  Conflict,
  Permission,
  Provider,
  MissingCredentials,
  Secret,
  Busy,
  Cancelled,
  Db,
  Io,
  Json,
};

// Category of a failed provider call. Never shown; only the message is.
enum class ProviderFailure { Network, RateLimited, Unavailable, Authentication, InvalidRequest, Refused, Other };

// The database layer's error: an engine failure or a column conversion failure.
struct DbError {
  int code = 0;         // SQLite's extended result code, 0 for a conversion failure
  std::string message;  // the engine's own text
  bool operator==(const DbError&) const = default;
};

// The operating system's I/O error.
struct IoError {
  std::error_code code;
  std::string message;  // the system's text, with the path where one is known
  static IoError from(std::error_code ec);
  static IoError from_errno(int err);
  bool operator==(const IoError&) const = default;
};

// The JSON reader's or writer's error. `message` is the codec's complete text,
// position suffix included; line and column are 0 when none applies.
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // The message holds the position too.
  friend bool operator==(const JsonError& a, const JsonError& b) { return a.message == b.message; }
};

class CoreError {
 public:
  static CoreError path_outside_workspace(std::string path);
  static CoreError path_denied(std::string path);
  static CoreError not_found(std::string what);
  static CoreError invalid(std::string text);
  static CoreError conflict(std::string text);
  static CoreError permission(std::string text);
  static CoreError provider(ProviderFailure failure, std::string message);
  static CoreError missing_credentials(std::string provider_name);
  static CoreError secret(std::string text);
  static CoreError busy(std::string text);
  static CoreError cancelled();
  static CoreError db(DbError e);
  static CoreError io(IoError e);
  static CoreError io(std::error_code ec);
  static CoreError json(JsonError e);

  ErrorKind kind() const { return kind_; }
  // The payload as given (the path, the text, the provider's sentence, ...).
  const std::string& payload() const { return payload_; }
  ProviderFailure provider_failure() const { return failure_; }
  const DbError& db_error() const { return db_; }
  const IoError& io_error() const { return io_; }
  const JsonError& json_error() const { return json_; }

  // The user-facing sentence; never fails.
  std::string message() const;
  // The kind sent to the UI: "path_outside_workspace", ..., "serialization".
  std::string_view kind_name() const;
  // Variant name with its payload, for logs and failed assertions.
  std::string debug() const;
  // {"kind": ..., "message": ...} in that order, as compact JSON text.
  std::string to_json() const;

  bool operator==(const CoreError&) const = default;

 private:
  CoreError(ErrorKind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  ErrorKind kind_;
  std::string payload_;
  ProviderFailure failure_ = ProviderFailure::Other;
  DbError db_;
  IoError io_;
  JsonError json_;
};

template <class T>
using Result = std::expected<T, CoreError>;

// Shorthand for returning an error from a Result-returning function.
inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected(std::move(e)); }

}  // namespace zelvador
