// A project's creation is whole or gone. A failed one undoes itself; one
// that a kill cut off at any point leaves a record, from which the next
// start undoes exactly what it made (never a file or folder of the user's)
// or, when its project was registered already, keeps it.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "projects/creation.hpp"
#include "projects/projects.hpp"
#include "store/raw_db.hpp"
#include "support/in_child.hpp"
#include "support/older_kernel.hpp"
#include "support/service_fixture.hpp"
#include "workspace/workspace.hpp"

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
  // them: -1), a half-written one beside the next. The manifest comes
  // first, written in the creation's own folder and then moved in.
  CreationRecord begin(const fs::path& folder, int files_written) {
    const bool existed = fs::is_directory(folder);
    fs::create_directories(folder);
    const fs::path root = fs::canonical(folder);
    const ProjectManifest manifest{1, util::new_uuid(), "Obby", EngineKind::RobloxStudio, TargetPlatform::Pc,
                                   util::now_rfc3339()};
    const auto engine = service->engine_adapter(EngineKind::RobloxStudio);
    auto held = HeldRoot::open(root);
    auto files = engine->template_files(held ? &*held : nullptr, manifest);
    const CreationRecord record = projects::plan_creation(root, manifest, files, !existed);
    EXPECT_TRUE(projects::write_creation_record(data.app(), record));
    files.insert(files.begin(), {".zelvador/project.json", codec::write_json_pretty(manifest)});
    const std::string half = ".zelvador-3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.tmp";
    int written = 0;
    for (const auto& f : files) {
      if (fs::exists(fs::symlink_status(root / f.path))) continue;
      const fs::path at = written == 0 ? root / projects::manifest_staging_folder(manifest.id) / "project.json"
                                       : root / f.path;
      if (files_written >= 0 && written == files_written) {
        put_text(at.parent_path() / ("." + at.filename().string() + half), "hal");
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
    // The project folder goes when the creation made it; a folder it made on
    // the way there is outside it and stays.
    EXPECT_EQ(fs::exists(folder), c.users_folder);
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
  CreationRecord record = projects::plan_creation(fs::canonical(folder), manifest, {}, false);
  EXPECT_EQ(record.root, project.root_path);
  record.files = {{"src/server/Main.server.luau", util::sha256_hex(read(folder / "src/server/Main.server.luau"))}};
  ASSERT_TRUE(projects::write_creation_record(data.app(), record));
  const fs::path temp =
      folder / "src" / "server" / ".Main.server.luau.zelvador-3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.tmp";
  put_text(temp, "hal");
  // Killed just after its row was stored: what the registration does next is missing.
  service.reset();
  {
    test::RawDb db(data.app() / "zelvador.db");
    db.exec("DELETE FROM agents");
    db.exec("DELETE FROM settings WHERE key = 'safekeeping.seen_project_roots'");
  }
  EXPECT_EQ(restart(), 0u);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(entries_of(folder), made);
  EXPECT_TRUE(fs::is_empty(records));
  EXPECT_EQ(service->projects().list_recent()->size(), 1u);
  service.reset();
  test::RawDb db(data.app() / "zelvador.db");
  EXPECT_EQ(db.column("SELECT project_id FROM agents"), std::vector<std::string>{project.id});
  EXPECT_EQ(db.column("SELECT value FROM settings WHERE key = 'safekeeping.seen_project_roots'"),
            std::vector<std::string>{codec::write_json(std::vector<std::string>{project.root_path})});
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

// Records Quorvane did not write, each over a folder of the user's that no
// project holds: nothing of the folder goes, and the record does.
TEST_F(Creation, ARecordThatIsNotItsFoldersRemovesNothing) {
  const fs::path folder = fs::canonical(projects.path()) / "mine";
  const fs::path linked = fs::canonical(projects.path()) / "linked";
  put_text(folder / "keep.txt", "the user's");
  fs::create_directories(folder / "empty_dir");
  fs::create_directories(folder / "made_empty");
  put_text(folder / ".mine.zelvador-3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.tmp", "the user's too");
  // A folder holding nothing but what a record names, reached through a link.
  const fs::path only = fs::canonical(projects.path()) / "only";
  put_text(only / "keep.txt", "the user's");
  fs::create_directory_symlink(only, linked);
  const auto before = entries_of(folder);
  const std::string hash = util::sha256_hex("the user's");
  const std::string manifest = R"({"schemaVersion":1,"id":"6f1d3c2a-9b8e-4d7f-a6c5-1e2d3f4a5b6c","name":"Obby",)"
                               R"("engine":"roblox_studio","target":"pc","createdAt":"2025-06-01T08:30:15.250Z"})";
  const auto record = [&](const fs::path& root, std::string_view made, std::string_view folders,
                          std::string_view file) {
    return fmt::format(R"({{"root":{},"manifest":{},{},"folders":{},"files":[{{"path":{},"sha256":"{}"}}]}})",
                       codec::write_json(root.string()), manifest, made, folders, codec::write_json(std::string(file)), hash);
  };
  const std::string forged[] = {
      // As an older record named what it made for the folder: by its path.
      record(folder, fmt::format(R"("made":[{}])", codec::write_json((folder / "made_empty").string())),
             R"(["empty_dir"])", "keep.txt"),
      // The folder holds more than the record names (the temporary of another file).
      record(folder, R"("madeFolder":true)", R"(["empty_dir","made_empty"])", "keep.txt"),
      // Named from outside the folder, or above it.
      record(folder / "empty_dir", R"("madeFolder":true)", "[]", "../keep.txt"),
      record(folder / "empty_dir", R"("madeFolder":true)", "[]", (folder / "keep.txt").string()),
      // Reached through a link.
      record(linked, R"("madeFolder":true)", "[]", "keep.txt"),
  };
  for (const auto& text : forged) {
    SCOPED_TRACE(text);
    fs::create_directories(records);
    put_text(records / "6f1d3c2a-9b8e-4d7f-a6c5-1e2d3f4a5b6c.json", text);
    EXPECT_EQ(restart(), 0u);
    EXPECT_EQ(entries_of(folder), before);
    EXPECT_EQ(read(only / "keep.txt"), "the user's");
    EXPECT_TRUE(fs::is_empty(records));
  }
  EXPECT_TRUE(event_lines().back().ends_with(
      fmt::format(" left {} as it is: it does not show it is the unfinished creation of project "
                  "6f1d3c2a-9b8e-4d7f-a6c5-1e2d3f4a5b6c \"Obby\"",
                  linked.string())))
      << event_lines().back();
}

// What a folder holds is no mark of a creation's: a record naming every
// file of a user's folder with its text leaves them all, and so does one
// beside a staging folder of its id that another user made there.
TEST_F(Creation, NeitherTheFilesItNamesNorAnotherUsersStagingFolderTieARecordToAFolder) {
  const std::string id = "6f1d3c2a-9b8e-4d7f-a6c5-1e2d3f4a5b6c";
  const ProjectManifest manifest{1, id, "Obby", EngineKind::RobloxStudio, TargetPlatform::Pc,
                                 "2025-06-01T08:30:15.250Z"};
  const std::string manifest_text = codec::write_json_pretty(manifest);
  const auto forge = [&](const fs::path& root, std::vector<projects::CreatedFile> files) {
    fs::create_directories(records);
    const CreationRecord record{root.string(), manifest, true, {"sub"}, std::move(files)};
    put_text(records / (id + ".json"), codec::write_json(record));
  };

  const fs::path named = fs::canonical(projects.path()) / "named";
  put_text(named / "keep.txt", "the user's");
  put_text(named / "sub" / "a.txt", "theirs");
  const auto named_before = entries_of(named);
  forge(named, {{"keep.txt", util::sha256_hex("the user's")}, {"sub/a.txt", util::sha256_hex("theirs")}});
  EXPECT_EQ(restart(), 0u);
  EXPECT_EQ(entries_of(named), named_before);
  EXPECT_TRUE(fs::is_empty(records));

  // A folder others may write, where another user made the staging folder.
  const fs::path shared = fs::canonical(projects.path()) / "shared";
  const fs::path staging = shared / projects::manifest_staging_folder(id);
  put_text(shared / "keep.txt", "the user's");
  put_text(staging / "project.json", manifest_text);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  constexpr uid_t kOther = 65534;
  if (::lchown(staging.c_str(), kOther, kOther) != 0 ||
      ::lchown((staging / "project.json").c_str(), kOther, kOther) != 0)
    GTEST_SKIP() << "only root can make another user's folder";
  const auto shared_before = entries_of(shared);
  const std::vector<projects::CreatedFile> made_there = {{".zelvador/project.json", util::sha256_hex(manifest_text)},
                                                         {"keep.txt", util::sha256_hex("the user's")}};
  forge(shared, made_there);
  EXPECT_EQ(restart(), 0u);
  EXPECT_EQ(entries_of(shared), shared_before);
  EXPECT_TRUE(fs::is_empty(records));
  // Made by Quorvane's user, it is that creation's on its way.
  ASSERT_EQ(::lchown(staging.c_str(), ::geteuid(), ::getegid()), 0);
  forge(shared, made_there);
  EXPECT_EQ(restart(), 1u);
  EXPECT_FALSE(fs::exists(shared / "keep.txt"));
}

// A manifest naming a record's project marks the folder as that creation's
// only when Quorvane's user made it and the `.zelvador` folder holding it:
// in a folder others may write, another user's manifest, or ours in their
// folder, which they may swap, removes nothing.
TEST_F(Creation, OnlyAManifestOfQuorvanesUserTiesARecordToAFolder) {
  const std::string id = "6f1d3c2a-9b8e-4d7f-a6c5-1e2d3f4a5b6c";
  const ProjectManifest manifest{1, id, "Obby", EngineKind::RobloxStudio, TargetPlatform::Pc,
                                 "2025-06-01T08:30:15.250Z"};
  const std::string manifest_text = codec::write_json_pretty(manifest);
  constexpr uid_t kOther = 65534;
  const uid_t me = ::geteuid();
  const struct {
    const char* name;
    uid_t folder_owner, manifest_owner;
    bool removes;
  } cases[] = {
      {"another user's manifest in their folder", kOther, kOther, false},
      {"another user's manifest in our folder", me, kOther, false},
      {"our manifest in another user's folder", kOther, me, false},
      {"our manifest in our folder", me, me, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder others may write, as /tmp is.
    const fs::path shared = fs::canonical(projects.path()) / fmt::format("shared{}", i++);
    put_text(shared / "keep.txt", "the user's");
    fs::create_directories(shared / "sub");
    put_text(shared / ".zelvador" / "project.json", manifest_text);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    if (::lchown((shared / ".zelvador").c_str(), c.folder_owner, c.folder_owner) != 0 ||
        ::lchown((shared / ".zelvador" / "project.json").c_str(), c.manifest_owner, c.manifest_owner) != 0)
      GTEST_SKIP() << "only root can make another user's files";
    const auto before = entries_of(shared);
    fs::create_directories(records);
    const CreationRecord record{shared.string(), manifest, false, {"sub"},
                                {{"keep.txt", util::sha256_hex("the user's")}}};
    put_text(records / (id + ".json"), codec::write_json(record));
    EXPECT_EQ(restart(), c.removes ? 1u : 0u);
    EXPECT_TRUE(fs::is_empty(records));
    if (c.removes) {
      EXPECT_FALSE(fs::exists(shared / "keep.txt"));
      EXPECT_FALSE(fs::exists(shared / "sub"));
    } else {
      EXPECT_EQ(entries_of(shared), before);
    }
  }
}

// A record its folder shows is its own still removes nothing across a
// mount: not in a file system mounted inside, nor in the folder a bind
// mount there shows, whichever way the kernel tells mount ids (statx, a
// file handle, /proc's fdinfo), with openat2 or without it.
TEST_F(Creation, ARecordRemovesNothingAcrossAMount) {
  const ProjectManifest manifest{1, util::new_uuid(), "Obby", EngineKind::RobloxStudio, TargetPlatform::Pc,
                                 util::now_rfc3339()};
  const std::string manifest_text = codec::write_json_pretty(manifest);
  const std::string ours = util::sha256_hex("ours");
  const struct {
    workspace::MountIdWays ways;
    bool openat2;
  } kernels[] = {{{}, true}, {{false, true, true}, false}, {{false, false, true}, false}};
  int i = 0;
  for (const auto& [ways, openat2] : kernels) {
    SCOPED_TRACE(i);
    const fs::path root = fs::canonical(projects.path()) / fmt::format("game{}", i);
    const fs::path outside = fs::canonical(projects.path()) / fmt::format("outside{}", i++);
    put_text(outside / "b.txt", "ours");
    fs::create_directories(outside / "inner");
    fs::create_directories(root / "scratch");
    fs::create_directories(root / "bound");
    put_text(root / ".zelvador" / "project.json", manifest_text);
    const CreationRecord record{root.string(),
                                manifest,
                                false,
                                {"scratch/inner", "bound/inner", "scratch", "bound", ".zelvador"},
                                {{".zelvador/project.json", util::sha256_hex(manifest_text)},
                                 {"scratch/a.txt", ours},
                                 {"bound/b.txt", ours}}};
    const std::string answer = test::answer_in_child([&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "no mount namespace";
      if (::mount("tmpfs", (root / "scratch").c_str(), "tmpfs", 0, "size=1m") != 0 ||
          ::mount(outside.c_str(), (root / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "no mount";
      put_text(root / "scratch" / "a.txt", "ours");
      fs::create_directories(root / "scratch" / "inner");
      workspace::use_mount_id_ways(ways);
      workspace::use_openat2(openat2);
      if (projects::undo_creation(record, std::nullopt, true) != projects::CreationUndo::undone)
        return "not its folder";
      std::string left;
      for (const auto& [rel, what] : entries_of(root)) left += rel + " ";
      return left;
    });
    if (answer.starts_with("no mount")) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "bound bound/b.txt bound/inner scratch scratch/a.txt scratch/inner ");
    EXPECT_EQ(entries_of(outside), (std::map<std::string, std::string>{{"b.txt", "ours"}, {"inner", "<folder>"}}));
  }
}

// Where the kernel tells no mount id by any way and there is no openat2,
// a record its folder shows is its own is not undone, whatever it names,
// and the log says why.
TEST_F(Creation, WithoutAMountIdARecordIsLeftAsItIs) {
  const fs::path folder = projects.path() / "game";
  const CreationRecord record = begin(folder, -1);
  const auto before = entries_of(folder);
  const test::OlderKernel older({false, false, false}, false);
  EXPECT_EQ(restart(), 0u);
  EXPECT_EQ(entries_of(folder), before);
  EXPECT_TRUE(fs::is_empty(records));
  EXPECT_TRUE(event_lines().back().ends_with(fmt::format(
      " left {} as it is, the unfinished creation of project {} \"Obby\" in it not undone: the system tells no mount "
      "id of it, so a removal could not tell a bind mount inside from the folder's own",
      record.root, record.manifest.id)))
      << event_lines().back();
}

TEST_F(Creation, ARecordOverOneMebibyteIsSetAsideUnread) {
  fs::create_directories(records);
  const fs::path huge = records / "6f1d3c2a-9b8e-4d7f-a6c5-1e2d3f4a5b6c.json";
  std::ofstream(huge) << R"({"root":")";
  // 300 MB that take no room: reading them would take 300 MB of memory.
  fs::resize_file(huge, 300u << 20);
  struct rusage before {}, after {};
  ::getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(restart(), 0u);
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 << 10) << "KiB more at the peak";
  EXPECT_FALSE(fs::exists(huge));
  EXPECT_EQ(fs::file_size(fs::path(huge).concat(".set-aside")), 300u << 20);
  EXPECT_TRUE(event_lines().back().ends_with(
      fmt::format(" set aside the creation record {} unread: it is over 1 MiB", huge.string())))
      << event_lines().back();
}

TEST_F(Creation, ItsRecordsAreTheUsersAlone) {
  (void)create("Obby", projects.path() / "game");
  EXPECT_EQ(fs::status(records).permissions(), fs::perms::owner_all);
  // One an older run left open to others is narrowed at the next start.
  fs::permissions(records, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  (void)restart();
  EXPECT_EQ(fs::status(records).permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace zelvador
