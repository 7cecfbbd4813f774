// A registered project in a temporary data folder, with the change-set
// operations over a real store and real files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "changeset/changeset.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "support/workspace_at.hpp"

namespace zelvador::changeset::test_support {

namespace fs = std::filesystem;

// A file that cannot be read gives "<missing>", so a comparison fails and shows that text. An
// empty file gives an empty string, and the two stay distinct.
inline std::string read(const fs::path& p) {
  auto bytes = util::read_file(p);
  return bytes ? *bytes : std::string("<missing>");
}

// Members are built in the order written, and that order matters: `root`, `snapshots` and `store`
// take their paths from `dir`. Destruction runs backwards, so `sets` goes before the store it was
// built over, and the folder goes last.
struct Fixture : ::testing::Test {
  test::TempDir dir;
  fs::path root = dir.path() / "project";
  fs::path snapshots = dir.path() / "snapshots";
  std::unique_ptr<Store> store = open_store(dir.path() / "zelvador.db");
  std::string project_id = util::new_uuid();
  std::vector<std::pair<std::string, TaskDecision>> task_updates;
  std::vector<std::string> team_notes;
  std::unique_ptr<ChangeSets> sets;

  // The folder is made first, because `register_project` writes a manifest only into a folder that
  // exists and then records its identity. The service comes last, over a store that already knows
  // the project.
  Fixture() {
    fs::create_directories(root);
    register_project(project_id, root);
    sets = std::make_unique<ChangeSets>(*store, snapshots, hooks());
  }

  // The history tables of the store open now.
  HistoryStore history() { return HistoryStore(*store); }

  // Failure is thrown, not asserted: this runs in a member initializer, where a fatal gtest
  // assertion, which returns from its function, cannot be used.
  static std::unique_ptr<Store> open_store(const fs::path& path) {
    auto s = Store::open(path);
    if (!s) throw std::runtime_error(s.error().debug());
    return std::move(*s);
  }

  // Both hooks capture `this` and record their calls in the fixture's vectors. Each call builds a
  // new value, so a test can add to it and build another service.
  Hooks hooks() {
    Hooks h;
    h.set_task_status = [this](const std::string& id, TaskDecision d) -> Result<void> {
      task_updates.emplace_back(id, d);
      return {};
    };
    h.note_team_changeset_applied = [this](const ChangeSet& cs) { team_notes.push_back(cs.id); };
    return h;
  }

  // A folder that does not exist is stored without a manifest, as with the second project of the
  // migration test.
  void register_project(const std::string& id, const fs::path& folder) {
    Project p{id, "Obby", folder.string(), EngineKind::RobloxStudio, TargetPlatform::Pc,
              "2025-06-01T08:00:00.000Z", "2025-06-01T08:00:00.000Z", true};
    // Registered as the folder that stands there now, holding its manifest,
    // as a registration records it.
    if (fs::is_directory(folder) && !projects::write_manifest(folder, {1, id, p.name, p.engine, p.target, p.created_at}))
      throw std::runtime_error("manifest not written");
    p.folder = HeldRoot::identity_at(folder);
    if (!projects::upsert_project(*store, p)) throw std::runtime_error("project not stored");
  }

  fs::path file(const std::string& rel) const { return root / rel; }
  // Binary mode keeps the bytes exactly as given, which hashes and comparisons rely on. The
  // temporary stream closes at the end of the statement, so the file is complete when this
  // returns.
  void write(const std::string& rel, const std::string& content) const {
    fs::create_directories(file(rel).parent_path());
    std::ofstream(file(rel), std::ios::binary) << content;
  }
  std::string read(const std::string& rel) const { return test_support::read(file(rel)); }

  Workspace workspace() const { return *test::workspace_at(root, {}); }

  // Stores a proposed change set built from the proposals, as an agent run does.
  ChangeSet propose(std::vector<ProposedFile> proposed, std::set<std::string> context = {}) {
    permissions::AgentPermissions perms = permissions::AgentPermissions::defaults();
    perms.allow_delete = true;
    // A test need not list the files it changes as context. This loop must come before the move
    // below, which hands `proposed` away.
    for (const auto& p : proposed) context.insert(p.path);
    auto out = check_write_scope(workspace(), perms, context, std::move(proposed));
    return store_changeset(std::move(out.changes));
  }

  // New ids on every call let one test store several change sets side by side. The status keeps
  // its default.
  ChangeSet store_changeset(std::vector<FileChange> changes) {
    ChangeSet cs;
    cs.id = util::new_uuid();
    cs.project_id = project_id;
    cs.task_id = util::new_uuid();
    cs.summary = "Test change";
    cs.changes = std::move(changes);
    cs.agent = AgentRef{"agent-1", "Builder", permissions::AgentMode::Plan};
    cs.provider_id = "demo";
    cs.model = "demo-1";
    cs.created_at = util::now_rfc3339();
    if (!history().upsert_changeset(cs)) throw std::runtime_error("change set not stored");
    return cs;
  }
};

}  // namespace zelvador::changeset::test_support
