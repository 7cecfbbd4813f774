#include "store/schema.hpp"

namespace zelvador::store {

// Never edit a step that has shipped: a database remembers only the number of
// the last step it ran. Change the schema by adding a step.
const std::array<std::string_view, 11> kMigrationSteps{
    // 1: settings, projects and the agent run history
    R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  root_path TEXT NOT NULL UNIQUE,
  engine TEXT NOT NULL,
  target TEXT NOT NULL,
  created_at TEXT NOT NULL,
  last_opened_at TEXT NOT NULL
);
CREATE TABLE agents (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE TABLE tasks (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE TABLE changesets (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  task_id TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  applied_at TEXT,
  data TEXT NOT NULL
);
CREATE TABLE snapshots (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  changeset_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX idx_agents_project ON agents(project_id, created_at);
CREATE INDEX idx_tasks_project ON tasks(project_id, created_at);
CREATE INDEX idx_changesets_project ON changesets(project_id, created_at);
CREATE INDEX idx_snapshots_project ON snapshots(project_id, created_at);
)sql",
    // 2: writes made in Studio
    R"sql(
CREATE TABLE studio_writes (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  changeset_id TEXT NOT NULL,
  applied_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX idx_studio_writes_project ON studio_writes(project_id, applied_at);
)sql",
    // 3: memory, notebook and blueprint
    R"sql(
CREATE TABLE memories (
  id TEXT PRIMARY KEY,
  scope TEXT NOT NULL,
  project_id TEXT REFERENCES projects(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX idx_memories_scope ON memories(scope, project_id, updated_at);
CREATE TABLE notes (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  section TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX idx_notes_project ON notes(project_id, updated_at);
CREATE TABLE blueprints (
  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  updated_at TEXT NOT NULL,
  data TEXT NOT NULL
);
)sql",
    // 4: the asset bank; no foreign key to projects, so a library entry
    // outlives the project it came from
    R"sql(
CREATE TABLE assets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  asset_type TEXT NOT NULL,
  project_id TEXT,
  source_project_id TEXT,
  status TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0,
  favorite INTEGER NOT NULL DEFAULT 0,
  usage_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_used_at TEXT,
  base_asset_id TEXT,
  content_hash TEXT,
  data TEXT NOT NULL
);
CREATE INDEX idx_assets_scope ON assets(project_id, archived, updated_at);
CREATE INDEX idx_assets_type ON assets(asset_type, status);
CREATE INDEX idx_assets_hash ON assets(content_hash);
CREATE INDEX idx_assets_base ON assets(base_asset_id);
CREATE TABLE asset_versions (
  id TEXT PRIMARY KEY,
  asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  content_hash TEXT,
  data TEXT NOT NULL,
  UNIQUE(asset_id, version)
);
CREATE TABLE asset_usage (
  asset_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  used_at TEXT NOT NULL,
  project_path TEXT,
  PRIMARY KEY(asset_id, project_id)
);
CREATE INDEX idx_asset_usage_project ON asset_usage(project_id);
)sql",
    // 5: doctor findings, playtests, bugs and runtime logs
    R"sql(
CREATE TABLE doctor_findings (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  fingerprint TEXT NOT NULL,
  rule_id TEXT NOT NULL,
  rule_version INTEGER NOT NULL,
  category TEXT NOT NULL,
  severity TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  data TEXT NOT NULL,
  UNIQUE(project_id, fingerprint)
);
CREATE INDEX idx_doctor_findings_project ON doctor_findings(project_id, status, severity);
CREATE TABLE doctor_suppressions (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  rule_id TEXT NOT NULL,
  reason TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY(project_id, rule_id)
);
CREATE TABLE playtest_sessions (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  started_at TEXT NOT NULL,
  result TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX idx_playtest_sessions_project ON playtest_sessions(project_id, started_at);
CREATE TABLE bugs (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  severity TEXT NOT NULL,
  created_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX idx_bugs_project ON bugs(project_id, status);
CREATE TABLE runtime_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  at TEXT NOT NULL,
  level TEXT NOT NULL,
  message TEXT NOT NULL
);
CREATE INDEX idx_runtime_logs_project ON runtime_logs(project_id, id);
)sql",
    // 6: game plans, versioned so the history of the design is kept
    R"sql(
CREATE TABLE game_plans (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  data TEXT NOT NULL,
  UNIQUE(project_id, version)
);
CREATE INDEX idx_game_plans_project ON game_plans(project_id, version);
)sql",
    // 7: the test lab
    R"sql(
CREATE TABLE features (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  state TEXT NOT NULL,
  importance TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  data TEXT NOT NULL,
  UNIQUE(project_id, name)
);
CREATE INDEX idx_features_project ON features(project_id, state);
CREATE TABLE test_scenarios (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  feature_id TEXT NOT NULL REFERENCES features(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  priority TEXT NOT NULL,
  created_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX idx_test_scenarios_feature ON test_scenarios(feature_id, status);
CREATE INDEX idx_test_scenarios_project ON test_scenarios(project_id, status);
CREATE TABLE test_sessions (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  started_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX idx_test_sessions_project ON test_sessions(project_id, started_at);
)sql",
    // 8: the system library, shared by every project on the machine
    R"sql(
CREATE TABLE reusable_systems (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  system_type TEXT NOT NULL,
  status TEXT NOT NULL,
  engine TEXT NOT NULL,
  version INTEGER NOT NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  usage_count INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX idx_reusable_systems_type ON reusable_systems(system_type, status);
CREATE TABLE project_systems (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  system_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  integration_state TEXT NOT NULL,
  integrated_at TEXT NOT NULL,
  PRIMARY KEY(project_id, system_id)
);
)sql",
    // 9: a change set's file changes (every old and new text) in a row of
    // their own, so that a status change rewrites only the small record. A
    // record that does not read as JSON with a "changes" array stays whole.
    R"sql(
CREATE TABLE changeset_files (
  changeset_id TEXT PRIMARY KEY REFERENCES changesets(id) ON DELETE CASCADE,
  data TEXT NOT NULL
);
INSERT INTO changeset_files (changeset_id, data)
  SELECT id, json_extract(data, '$.changes') FROM changesets
  WHERE json_valid(data) AND json_type(data, '$.changes') = 'array';
UPDATE changesets SET data = json_set(data, '$.changes', json('[]'))
  WHERE id IN (SELECT changeset_id FROM changeset_files);
)sql",
    // 10: a project's folder known by its identity (device and inode), and a
    // project kept without a folder a state of its own: such a row, which
    // named its folder "/dev/null/{id}{folder}", names the folder it had.
    // Only a folder held by a registered project is unique. Each other row's
    // identity is read from its folder after the step (folder_state
    // 'unread'); the rows of the other tables keep their project.
    R"sql(
CREATE TABLE projects_with_folders (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  root_path TEXT NOT NULL,
  engine TEXT NOT NULL,
  target TEXT NOT NULL,
  created_at TEXT NOT NULL,
  last_opened_at TEXT NOT NULL,
  folder_state TEXT NOT NULL,
  folder_device INTEGER,
  folder_inode INTEGER
);
INSERT INTO projects_with_folders
  SELECT id, name,
    CASE WHEN substr(root_path, 1, 10 + length(id)) = '/dev/null/' || id
      THEN substr(root_path, 11 + length(id)) ELSE root_path END,
    engine, target, created_at, last_opened_at,
    CASE WHEN substr(root_path, 1, 10 + length(id)) = '/dev/null/' || id THEN 'kept_aside' ELSE 'unread' END,
    NULL, NULL
  FROM projects;
DROP TABLE projects;
ALTER TABLE projects_with_folders RENAME TO projects;
CREATE UNIQUE INDEX idx_projects_folder ON projects(root_path) WHERE folder_state <> 'kept_aside';
)sql",
    // 11: a project's folder known by its generation too, where its file
    // system gives one (its file handle), beside its device and inode: a
    // folder made later under the same inode is another. Rows stored before
    // it have none until their project is opened again.
    R"sql(
ALTER TABLE projects ADD COLUMN folder_generation TEXT;
)sql",
};

}  // namespace zelvador::store
