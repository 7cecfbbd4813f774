// A service opened on a fresh data folder, reading a quiet machine, with a
// folder for projects beside it.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>

#include "changeset/changeset.hpp"
#include "service.hpp"
#include "store/store.hpp"
#include "support/clock.hpp"
#include "support/quiet_machine.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::test {

struct ServiceTest : ::testing::Test {
  DataFolder data;
  TempDir projects;
  FixedClock clock;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  std::shared_ptr<Service> service = open();

  // The service reads a quiet machine unless the test gives another probe.
  std::shared_ptr<Service> open(std::unique_ptr<platform::SystemProbe> probe = quiet_machine()) {
    auto s = Service::open(data.app(), secrets, std::move(probe));
    if (!s) throw std::runtime_error(s.error().debug());
    return std::move(*s);
  }
  std::string read(const std::filesystem::path& p) {
    auto text = util::read_file(p);
    if (!text) throw std::runtime_error("cannot read " + p.string());
    return *text;
  }
  Project create(const std::string& name, const std::filesystem::path& root,
                 EngineKind engine = EngineKind::RobloxStudio) {
    auto p = service->projects().create({name, root.string(), engine, TargetPlatform::Pc});
    if (!p) throw std::runtime_error(p.error().debug());
    return *p;
  }
  // A proposed change set that makes `path` in the project; its id.
  std::string propose(const Project& project, const std::string& path, const std::string& text) {
    changeset::ChangeSet cs;
    cs.id = util::new_uuid();
    cs.project_id = project.id;
    cs.task_id = "task-" + cs.id;
    cs.summary = "Add " + path;
    cs.created_at = util::now_rfc3339();
    cs.changes.push_back({changeset::FileChangeKind::Create, path, std::nullopt, std::nullopt, text, std::nullopt});
    if (!changeset::HistoryStore(service->store()).upsert_changeset(cs)) throw std::runtime_error("change set");
    return cs.id;
  }
  std::vector<std::string> event_lines() {
    std::vector<std::string> lines;
    auto text = util::read_file(data.app() / "events.log");
    if (!text) return lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text->substr(start, nl - start));
    return lines;
  }
};

// The error of a failed result, for table-driven checks.
template <class R>
std::optional<CoreError> error_of(const R& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace zelvador::test
