// What the kill trials of the real program share: commands through the
// command-line driver with their JSON answers, waiting for a condition with
// a deadline, and a process killed at a chosen moment.
#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace quorvane::test {

using Env = std::map<std::string, std::string>;

// The data folder of a program whose APPDATA is `root`/r (headless_env).
inline std::filesystem::path data_folder(const std::filesystem::path& root) {
  return root / "r" / "app.zelvador.desktop";
}

struct Answered {
  nlohmann::json value;
  int status = -1;
};

// `quorvane invoke NAME ARGS` on `env`: its answer read as JSON (null when it
// printed none) and its exit status. Its channel lines are dropped.
inline Answered invoke_json(const Env& env, const std::string& name, const nlohmann::json& args) {
  const Invoked run = run_invoke(env, name, args.dump(), /*quiet=*/true);
  Answered out;
  out.status = run.status;
  out.value = nlohmann::json::parse(run.out, nullptr, false);
  if (out.value.is_discarded()) out.value = nullptr;
  return out;
}

// Runs `sql` on the database at `path` as another process would: whether it
// succeeded, or the first column of its first row as a number.
inline bool sql_exec(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}
inline std::optional<long long> sql_number(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::optional<long long> out;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    out = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// Waits for `ready` to hold, looking every few milliseconds, until `limit`.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Kills the child now, unless it has ended; whether it was still running.
inline bool kill_now(Child& child) {
  if (child.pid <= 0) return false;
  int status = 0;
  if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
    child.pid = -1;
    return false;
  }
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  child.pid = -1;
  return true;
}

}  // namespace quorvane::test
