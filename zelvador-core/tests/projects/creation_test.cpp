// A project's creation is whole or gone. A failed one undoes itself; one
// that a kill cut off at any point leaves a record, from which the next
// start undoes exactly what it made (never a file or folder of the user's)
// or, when its project was registered already, keeps it.
#include <fstream>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "projects/creation.hpp"
#include "projects/projects.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::system_clock;
using projects::CreationRecord;
using test::ServiceTest;

// Every entry under `root` (links not followed): a file's text, "<folder>" or "<link>".
std::map<std::string, std::string> entries_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    const auto st = it->symlink_status();
    out[rel] = fs::is_symlink(st) ? "<link>" : fs::is_directory(st) ? "<folder>" : *util::read_file(it->path());
  }
  return out;
}

void put_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Creation : ServiceTest {
  fs::path records = data.app() / "creating";

  // Starts the creation of "Obby" in `folder` as `create` does and stops it
  // as a kill would once `files_written` of its files are in place (all of
  // them and the manifest: -1), a half-written one beside the next.
  CreationRecord begin(const fs::path& folder, int files_written) {
    const bool existed = fs::is_directory(folder);
    std::vector<std::string> made = existed ? std::vector<std::string>{} : projects::folders_to_make(folder);
    fs::create_directories(folder);
    const fs::path root = fs::canonical(folder);
    const ProjectManifest manifest{1, util::new_uuid(), "Obby", EngineKind::RobloxStudio, TargetPlatform::Pc,
                                   util::now_rfc3339()};
    const auto engine = service->engine_adapter(EngineKind::RobloxStudio);
    auto files = engine->template_files(root, manifest);
    const CreationRecord record = projects::plan_creation(root, manifest, files, std::move(made));
    EXPECT_TRUE(projects::write_creation_record(data.app(), record));
    files.push_back({".zelvador/project.json", codec::write_json_pretty(manifest)});
    int written = 0;
    for (const auto& f : files) {
      if (fs::exists(fs::symlink_status(root / f.path))) continue;
      if (files_written >= 0 && written == files_written) {
        put_text(root / fs::path(f.path).parent_path() / ("." + fs::path(f.path).filename().string() +
                                                         ".zelvador-3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.tmp"),
                 "hal");
        break;
      }
      put_text(root / f.path, f.text);
      ++written;
    }
    return record;
  }

  // The next start, as far as creations go.
  std::size_t restart() {
    service.reset();
    service = open();
    return service->projects().recover_creations(system_clock::now() + hours(1));
  }
};

// A folder of the user's own: notes, a script where the template puts its
// own, an ignore file of theirs and an empty folder.
void fill_users_folder(const fs::path& folder) {
  put_text(folder / "notes.txt", "mine");
  put_text(folder / "src" / "server" / "Helper.server.luau", "-- mine");
  put_text(folder / ".zelvadorignore", "# mine");
  fs::create_directories(folder / "src" / "client");
}

TEST_F(Creation, AKilledCreationIsUndoneAndTheSameCreationThenSucceeds) {
  struct Case {
    bool users_folder;
    int files_written;
  };
  const Case cases[] = {
      {false, 0},  // its folder and the parent made, nothing more
      {false, 3},
      {false, -1},  // everything but the registration
      {true, 0},
      {true, 2},
      {true, -1},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    const fs::path top = projects.path() / fmt::format("case{}", i++);
    const fs::path folder = c.users_folder ? top : top / "game";
    if (c.users_folder) fill_users_folder(folder);
    const auto before = entries_of(top);
    const CreationRecord record = begin(folder, c.files_written);
    EXPECT_EQ(restart(), 1u);
    EXPECT_EQ(entries_of(top), before);
    EXPECT_EQ(fs::exists(top), c.users_folder);
    EXPECT_TRUE(fs::is_empty(records));
    EXPECT_TRUE(service->projects().list_recent()->empty());
    ASSERT_FALSE(event_lines().empty());
    EXPECT_TRUE(event_lines().back().ends_with(
        fmt::format(" undid the unfinished creation of project {} \"Obby\" at {}", record.manifest.id, record.root)))
        << event_lines().back();
    // Nothing of it is left in the way of the same creation.
    auto again = service->projects().create({"Obby", folder.string(), EngineKind::RobloxStudio, TargetPlatform::Pc});
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_TRUE(fs::is_empty(records));
    ASSERT_TRUE(service->projects().forget(again->id));
  }
}

TEST_F(Creation, ACreationKilledOnceRegisteredIsKept) {
  const fs::path folder = projects.path() / "game";
  const Project project = create("Obby", folder);
  const auto made = entries_of(folder);
  // Killed after the registration, before its record went.
  const ProjectManifest manifest = **projects::read_manifest(folder);
  CreationRecord record = projects::plan_creation(fs::canonical(folder), manifest, {}, {});
  EXPECT_EQ(record.root, project.root_path);
  record.files = {{"src/server/Main.server.luau", util::sha256_hex(read(folder / "src/server/Main.server.luau"))}};
  ASSERT_TRUE(projects::write_creation_record(data.app(), record));
  const fs::path temp =
      folder / "src" / "server" / ".Main.server.luau.zelvador-3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.tmp";
  put_text(temp, "hal");
  EXPECT_EQ(restart(), 0u);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(entries_of(folder), made);
  EXPECT_TRUE(fs::is_empty(records));
  EXPECT_EQ(service->projects().list_recent()->size(), 1u);
}

TEST_F(Creation, AFailedCreationLeavesNothingOfItsOwn) {
  // The template's "src" leads out of the folder: the creation fails there,
  // after its first files.
  const fs::path folder = projects.path() / "game";
  const fs::path outside = projects.path() / "outside";
  fill_users_folder(outside);
  put_text(folder / "notes.txt", "mine");
  fs::create_directory_symlink(outside / "src", folder / "src");
  const auto before = entries_of(folder);
  const auto outside_before = entries_of(outside);
  auto made = service->projects().create({"Obby", folder.string(), EngineKind::RobloxStudio, TargetPlatform::Pc});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), ErrorKind::PathDenied) << made.error().debug();
  EXPECT_EQ(entries_of(folder), before);
  EXPECT_EQ(entries_of(outside), outside_before);
  EXPECT_TRUE(fs::is_empty(records));
  EXPECT_TRUE(service->projects().list_recent()->empty());
}

}  // namespace
}  // namespace zelvador
