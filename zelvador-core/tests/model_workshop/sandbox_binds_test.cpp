// What a sandbox shows of a Blender's installation: a release's own entries
// alone, each as it was checked, and only while no other user may change
// them; a layout with anything else, a file with a name outside the folder
// or another file system mounted inside is refused with the sentence that
// says what to do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "model_workshop/model_workshop.hpp"
#include "process/process.hpp"
#include "support/in_child.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::process {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOwnFolder = " Put Blender in a folder of its own, such as the one its download unpacks to.";
constexpr uid_t kStranger = 4'242'424u;  // no account's

std::string others_may_change(const std::string& what) {
  return fmt::format("Other users may change {}, so they could lead an agent's script to your files through it. "
                     "Let only you change Blender's files (chmod -R go-w on its folder), or put Blender in a "
                     "folder of its own that only you may change.",
                     what);
}

std::string another_users(const std::string& what) {
  return fmt::format("{} belongs to another user, who could lead an agent's script to your files through it. "
                     "Make Blender's folder and all in it yours, or put Blender in a folder of its own whose "
                     "files are yours, such as the one its download unpacks to.",
                     what);
}

// The folders at these paths hidden, each by what it is now (one missing
// hides nothing: no sandbox can see it).
std::vector<process::HiddenFolder> hiding(std::initializer_list<std::pair<fs::path, std::string>> folders) {
  std::vector<process::HiddenFolder> out;
  for (const auto& [path, name] : folders)
    if (auto h = process::hidden_folder(path, name)) out.push_back(std::move(*h));
  return out;
}

std::string hard_link(const fs::path& file) {
  return fmt::format("{} in Blender's folder is also a file elsewhere (a hard link), so an agent's script could "
                     "read a file of yours through it.{}",
                     file.string(), kOwnFolder);
}

// What the sandbox binds of a Blender's installation: a release's own
// entries by name, the distribution's program and its Python; any other
// layout is refused with the sentence that says what to do.
TEST(SandboxBinds, OnlyABlenderReleasesOwnEntriesAreBoundAndOtherLayoutsAreRefused) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path apps = dir.path() / "apps";
  const fs::path data = apps / "data-inside" / "4.5" / "data";
  process::Sandbox box;
  dir.write("home/blender", "x");
  dir.write("home/.ssh/id_ed25519", "secret key");
  dir.write("apps/extra/blender", "x");
  dir.write("apps/extra/notes.txt", "x");
  dir.write("apps/link/blender", "x");
  fs::create_directory_symlink(home, apps / "link" / "lib");
  dir.write("apps/data-inside/blender", "x");
  fs::create_directories(data);
  box.hidden = hiding({{home, "your home"}, {data, "Quorvane's data folder"}});
  const struct {
    const char* name;
    fs::path program;
    std::string error;
  } refused[] = {
      {"straight in the home", home / "blender",
       std::string("Blender sits in a folder with other files (your home), so an agent's script would see them.") +
           kOwnFolder},
      {"beside a file of another", apps / "extra" / "blender",
       fmt::format("Blender sits in a folder with other files ({}), so an agent's script would see them.{}",
                   (apps / "extra").string(), kOwnFolder)},
      {"beside a link", apps / "link" / "blender",
       fmt::format("Blender's folder holds a link or special file ({}), which could lead an agent's script to "
                   "other files.{}",
                   (apps / "link" / "lib").string(), kOwnFolder)},
      {"with the data folder in its version folder", apps / "data-inside" / "blender",
       fmt::format("Blender's folder holds Quorvane's data folder ({}), so an agent's script would see it.{}",
                   data.string(), kOwnFolder)},
  };
  for (const auto& c : refused) {
    const auto binds = process::program_binds(c.program, box);
    ASSERT_FALSE(binds) << c.name;
    EXPECT_EQ(binds.error(), c.error) << c.name;
  }

  // Unpacked from its archive: each entry of the release, and nothing else.
  const fs::path release = apps / "blender-4.5.14-linux-x64";
  std::vector<fs::path> entries;
  for (const char* name : {"blender", "blender-launcher", "blender-softwaregl", "blender-thumbnailer",
                           "blender-system-info.sh", "blender.desktop", "blender.svg", "blender-symbolic.svg",
                           "blender.1", "copyright.txt", "readme.html"})
    entries.push_back(dir.write("apps/blender-4.5.14-linux-x64/" + std::string(name), "x"));
  for (const char* name : {"4.5", "lib", "license"}) {
    entries.push_back(release / name);
    dir.write("apps/blender-4.5.14-linux-x64/" + std::string(name) + "/inside", "x");
  }
  std::ranges::sort(entries);
  const auto unpacked = process::program_binds(release / "blender", box);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(unpacked->paths(), entries);
  // The distribution's with the system's Python it embeds (Debian 12's
  // links libpython3.11), which its scripts may run; a program that embeds
  // none alone.
  if (fs::exists("/usr/bin/blender") && fs::exists("/usr/bin/python3.11")) {
    const auto system = process::program_binds("/usr/bin/blender", box);
    ASSERT_TRUE(system) << system.error();
    EXPECT_EQ(system->paths(), (std::vector<fs::path>{"/usr/bin/blender", "/usr/bin/python3.11"}));
    const auto python = process::program_binds("/usr/bin/python3.11", box);
    ASSERT_TRUE(python) << python.error();
    EXPECT_EQ(python->paths(), std::vector<fs::path>{"/usr/bin/python3.11"});
  }
}

// A release's folder as its download unpacks it, at `release`: a library
// beside a link to it, and the folders a release's scripts and licences sit
// in.
fs::path make_release(const fs::path& release) {
  for (const char* file : {"blender", "copyright.txt", "lib/libfoo.so.1", "lib/sub/libbar.so",
                           "4.5/scripts/startup/ui.py", "license/x.txt"}) {
    fs::create_directories((release / file).parent_path());
    std::ofstream(release / file) << "x";
  }
  fs::create_symlink("libfoo.so.1", release / "lib" / "libfoo.so");
  return release;
}

fs::path make_release(const test::TempDir& dir, const std::string& name) {
  return make_release(dir.path() / "apps" / name);
}

// `check` run in a mount namespace of its own, where `mount` is made first,
// and as `user` when one is given (with no group or power of root's): its
// answer, or why it could not run.
std::string in_own_mounts(const std::function<bool()>& mount, const std::function<std::string()>& check,
                          std::optional<uid_t> user = std::nullopt) {
  return test::answer_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "no mount namespace";
    if (!mount()) return "no mount";
    if (user && !test::become_user(*user)) return "no user";
    return check();
  });
}

// Whoever may change Blender's folder or anything in it could put another
// file in its place between the check and the sandbox's start, and a file
// with a name outside the folder is that other file: each is refused with
// the sentence that says what to do. Links inside a release and two names
// of one file inside the release are its own.
TEST(SandboxBinds, ABlenderOthersMayChangeOrThatHoldsAnotherFileIsRefused) {
  const bool root = ::geteuid() == 0;
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path key = dir.write("home/.ssh/id_ed25519", "secret key");
  process::Sandbox box;
  box.hidden = hiding({{home, "your home"}});
  const auto mounted = [](const fs::path& at) {
    return fmt::format("Blender's folder holds another file system, mounted at {}, which could show an agent's "
                       "script other files.{}",
                       at.string(), kOwnFolder);
  };
  const auto link_to_key = [&](const char* name) {
    return [&, name](const fs::path& r) {
      fs::remove(r / name);
      fs::create_hard_link(key, r / name);
    };
  };
  const auto mode = [](const char* name, fs::perms perms) {
    return [=](const fs::path& r) { fs::permissions(r / name, perms); };
  };
  const auto owner = [](const char* name, uid_t uid, gid_t gid) {
    return [=](const fs::path& r) { EXPECT_EQ(::lchown((r / name).c_str(), uid, gid), 0) << name; };
  };
  const struct {
    const char* name;
    bool root_only;
    std::function<void(const fs::path&)> change;
    std::function<std::string(const fs::path&)> refusal;  // none: it is bound
    std::function<bool(const fs::path&)> mount;           // made in a mount namespace of the check's own
  } cases[] = {
      {"only its owner may change it", false, [](const fs::path&) {}, nullptr, nullptr},
      {"its folder open to every user", false, mode(".", fs::perms::all),
       [&](const fs::path& r) { return others_may_change(fmt::format("Blender's folder ({})", r.string())); },
       nullptr},
      {"its folder writable by another group", true,
       [&](const fs::path& r) {
         mode(".", fs::perms(0775))(r);
         owner(".", 0, kStranger)(r);
       },
       [&](const fs::path& r) { return others_may_change(fmt::format("Blender's folder ({})", r.string())); },
       nullptr},
      // Root's group is no one's own: accounts the system never lists may have it.
      {"its folder writable by root's group", true, mode(".", fs::perms(0775)),
       [&](const fs::path& r) { return others_may_change(fmt::format("Blender's folder ({})", r.string())); },
       nullptr},
      {"a script of root's group of mode 664", true, mode("4.5/scripts/startup/ui.py", fs::perms(0664)),
       [&](const fs::path& r) {
         return others_may_change(
             fmt::format("{} in Blender's folder", (r / "4.5" / "scripts" / "startup" / "ui.py").string()));
       },
       nullptr},
      {"its lib another user's", true, owner("lib", kStranger, kStranger),
       [&](const fs::path& r) { return another_users(fmt::format("{} in Blender's folder", (r / "lib").string())); },
       nullptr},
      {"the program another user's", true, owner("blender", kStranger, kStranger),
       [&](const fs::path& r) {
         return another_users(fmt::format("{} in Blender's folder", (r / "blender").string()));
       },
       nullptr},
      {"a script deep in its version folder others may write", false,
       mode("4.5/scripts/startup/ui.py", fs::perms(0646)),
       [&](const fs::path& r) {
         return others_may_change(
             fmt::format("{} in Blender's folder", (r / "4.5" / "scripts" / "startup" / "ui.py").string()));
       },
       nullptr},
      {"its copyright.txt the home's key", false, link_to_key("copyright.txt"),
       [&](const fs::path& r) { return hard_link(r / "copyright.txt"); }, nullptr},
      {"a library the home's key", false, link_to_key("lib/sub/libbar.so"),
       [&](const fs::path& r) { return hard_link(r / "lib" / "sub" / "libbar.so"); }, nullptr},
      {"a script the home's key", false, link_to_key("4.5/scripts/startup/ui.py"),
       [&](const fs::path& r) { return hard_link(r / "4.5" / "scripts" / "startup" / "ui.py"); }, nullptr},
      {"two names of one library inside it", false,
       [](const fs::path& r) { fs::create_hard_link(r / "lib" / "libfoo.so.1", r / "lib" / "sub" / "libfoo.so"); },
       nullptr, nullptr},
      {"a socket in lib", false,
       [](const fs::path& r) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (r / "lib" / "agent.sock").c_str());
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         ::close(fd);
       },
       [&](const fs::path& r) {
         return fmt::format("Blender's folder holds a link or special file ({}), which could lead an agent's "
                            "script to other files.{}",
                            (r / "lib" / "agent.sock").string(), kOwnFolder);
       },
       nullptr},
      {"a file system mounted in lib", true, [](const fs::path&) {},
       [&](const fs::path& r) { return mounted(r / "lib" / "sub"); },
       [](const fs::path& r) {
         return ::mount("tmpfs", (r / "lib" / "sub").c_str(), "tmpfs", 0, "size=1m") == 0;
       }},
      {"the home bound in its version folder", true, [](const fs::path&) {},
       [&](const fs::path& r) { return mounted(r / "4.5" / "scripts"); },
       [&](const fs::path& r) {
         return ::mount(home.c_str(), (r / "4.5" / "scripts").c_str(), nullptr, MS_BIND, nullptr) == 0;
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    if (c.root_only && !root) continue;
    const fs::path release = make_release(dir, fmt::format("blender-{}", i));
    c.change(release);
    const auto check = [&] {
      const auto binds = process::program_binds(release / "blender", box);
      return binds ? std::string("bound") : binds.error();
    };
    const std::string answer = c.mount ? in_own_mounts([&] { return c.mount(release); }, check) : check();
    EXPECT_EQ(answer, c.refusal ? c.refusal(release) : "bound") << c.name;
  }
}

// A release passed once is looked at again when it changed: a file of the
// home linked into one of its folders afterwards is refused as on a first
// look, also when it comes within a tick of the clock of the last change,
// and so is a folder of it opened to every user.
TEST(SandboxBinds, ALookAgainSeesWhatChangedInTheReleasesFolders) {
  test::TempDir dir;
  const fs::path key = dir.write("home/.ssh/id_ed25519", "secret key");
  process::Sandbox box;
  box.hidden = hiding({{dir.path() / "home", "your home"}});
  const fs::path release = make_release(dir, "blender-4.5");
  const auto check = [&] {
    const auto binds = process::program_binds(release / "blender", box);
    return binds ? std::string("bound") : binds.error();
  };
  // Long enough unchanged that its look is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(check(), "bound");
  ASSERT_EQ(check(), "bound");
  // Deep ones first, while the look at the top-level folders is the kept one.
  for (const char* name : {"4.5/scripts/startup/key.py", "lib/sub/libkey.so", "lib/libkey.so", "4.5/key.py"})
    for (int round = 0; round < 2; ++round) {
      fs::create_hard_link(key, release / name);
      EXPECT_EQ(check(), hard_link(release / name)) << name << " " << round;
      fs::remove(release / name);
      EXPECT_EQ(check(), "bound") << name << " " << round;
    }
  fs::permissions(release / "4.5", fs::perms::all);
  EXPECT_NE(check(), "bound");
}

// The project's folder is hidden by what it is, as it was registered: moved
// into the user's own Blender release afterwards, at any depth and under any
// name, it is refused where the walk meets it, also when the look at the
// release is one kept from a build that hid no project; moved out again, the
// release is bound.
TEST(SandboxBinds, AProjectMovedIntoTheReleaseIsNotShownToAScript) {
  test::TempDir dir;
  const fs::path release = make_release(dir, "blender-4.5");
  const fs::path project = dir.path() / "Obby";
  dir.write("Obby/src/Main.server.luau", "-- the user's game");
  process::Sandbox box;
  box.hidden = hiding({{project, "the project's folder"}});
  const auto holds = [&](const fs::path& at) {
    return fmt::format("Blender's folder holds the project's folder ({}), so an agent's script would see it.{}",
                       at.string(), kOwnFolder);
  };
  const auto check = [&](const process::Sandbox& sandbox) {
    const auto binds = process::program_binds(release / "blender", sandbox);
    return binds ? std::string("bound") : binds.error();
  };
  for (const fs::path& at : {release / "4.5" / "scripts" / "Obby", release / "lib" / "sub" / "Game",
                             release / "license" / "old"}) {
    fs::rename(project, at);
    EXPECT_EQ(check(box), holds(at));
    fs::rename(at, project);
  }
  EXPECT_EQ(check(box), "bound");

  fs::rename(project, release / "4.5" / "Obby");
  // Long enough unchanged that the look is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const process::Sandbox another;
  ASSERT_EQ(check(another), "bound");
  ASSERT_EQ(check(another), "bound");
  EXPECT_EQ(check(box), holds(release / "4.5" / "Obby"));
}

// A file's mode, owner or names change and its folder's do not: a look kept
// from before judges it again and refuses it, naming that file, at each
// later build.
TEST(SandboxBinds, ALaterLookJudgesAFileChangedSinceTheLookWasKept) {
  test::TempDir dir;
  dir.write("home/.ssh/id_ed25519", "secret key");
  process::Sandbox box;
  box.hidden = hiding({{dir.path() / "home", "your home"}});
  const fs::path script = fs::path("4.5") / "scripts" / "startup" / "ui.py";
  const fs::path library = fs::path("lib") / "sub" / "libbar.so";
  const struct {
    const char* name;
    bool root_only;
    std::function<void(const fs::path&)> change;
    std::function<std::string(const fs::path&)> refusal;
  } cases[] = {
      {"a script made writable by others", false,
       [&](const fs::path& r) { fs::permissions(r / script, fs::perms(0646)); },
       [&](const fs::path& r) {
         return others_may_change(fmt::format("{} in Blender's folder", (r / script).string()));
       }},
      {"a library given a name in the home", false,
       [&](const fs::path& r) { fs::create_hard_link(r / library, dir.path() / "home" / r.filename()); },
       [&](const fs::path& r) { return hard_link(r / library); }},
      {"a script given to another user", true,
       [&](const fs::path& r) { EXPECT_EQ(::lchown((r / script).c_str(), kStranger, kStranger), 0); },
       [&](const fs::path& r) {
         return another_users(fmt::format("{} in Blender's folder", (r / script).string()));
       }},
  };
  std::vector<fs::path> releases;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    releases.push_back(make_release(dir, fmt::format("blender-{}", i)));
  const auto check = [&](const fs::path& release) {
    const auto binds = process::program_binds(release / "blender", box);
    return binds ? std::string("bound") : binds.error();
  };
  // Long enough unchanged that their looks are kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].root_only && ::geteuid() != 0) continue;
    ASSERT_EQ(check(releases[i]), "bound") << cases[i].name;
    ASSERT_EQ(check(releases[i]), "bound") << cases[i].name;
    cases[i].change(releases[i]);
    for (int build = 0; build < 2; ++build)
      EXPECT_EQ(check(releases[i]), cases[i].refusal(releases[i])) << cases[i].name << " " << build;
  }
}

// Debian's setfacl run on `path` with `args` ("-m", "u:4242424:rw"): whether
// it set them.
bool set_acl(const fs::path& path, std::vector<std::string> args) {
  args.insert(args.begin(), "setfacl");
  args.push_back(path.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp("setfacl", argv.data());
    ::_exit(127);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool has_setfacl() {
  for (const char* at : {"/usr/bin/setfacl", "/bin/setfacl"})
    if (fs::exists(at)) return true;
  return false;
}

// An access ACL that lets another user or group write a file or folder of
// Blender's is their write, as the mode bits' would be: refused, naming what
// it lets them change, on a first look and on a look kept from before the
// ACL came. Write the mask takes away and a default ACL no file took yet
// let no one else write.
TEST(SandboxBinds, AnACLLettingAnotherUserWriteIsRefusedNamingWhatItOpens) {
  ASSERT_TRUE(has_setfacl()) << "setfacl is missing: scripts/setup.sh installs Debian's acl";
  test::TempDir dir;
  process::Sandbox box;
  box.hidden = hiding({{dir.path() / "home", "your home"}});
  const std::string stranger = fmt::format("{}", kStranger);
  const auto acl = [&](const char* name, std::vector<std::string> args) {
    return [=](const fs::path& r) { EXPECT_TRUE(set_acl(r / name, args)) << name; };
  };
  const auto in_folder = [](const char* name) {
    return [=](const fs::path& r) {
      return others_may_change(fmt::format("{} in Blender's folder", (r / name).string()));
    };
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::function<std::string(const fs::path&)> refusal;  // none: it is bound
  } cases[] = {
      {"a script another user may write", acl("4.5/scripts/startup/ui.py", {"-m", "u:" + stranger + ":rw"}),
       in_folder("4.5/scripts/startup/ui.py")},
      {"a library another group may write", acl("lib/sub/libbar.so", {"-m", "g:" + stranger + ":w"}),
       in_folder("lib/sub/libbar.so")},
      {"the program another user may write", acl("blender", {"-m", "u:" + stranger + ":rwx"}),
       in_folder("blender")},
      {"lib another group may write in", acl("lib", {"-m", "g:" + stranger + ":rwx"}), in_folder("lib")},
      {"a folder deep in it another user may write in", acl("4.5/scripts", {"-m", "u:" + stranger + ":wx"}),
       in_folder("4.5/scripts")},
      {"its folder another user may write in", acl(".", {"-m", "u:" + stranger + ":rwx"}),
       [](const fs::path& r) { return others_may_change(fmt::format("Blender's folder ({})", r.string())); }},
      {"a file made in a folder whose default ACL lets another user write",
       [&](const fs::path& r) {
         acl("4.5/scripts/startup", {"-d", "-m", "u:" + stranger + ":rwx"})(r);
         std::ofstream(r / "4.5/scripts/startup/made.py") << "x";
       },
       in_folder("4.5/scripts/startup/made.py")},
      {"a script another user may only read", acl("4.5/scripts/startup/ui.py", {"-m", "u:" + stranger + ":r"}),
       nullptr},
      {"a script whose mask takes another user's write away",
       [&](const fs::path& r) {
         acl("4.5/scripts/startup/ui.py", {"-m", "u:" + stranger + ":rw"})(r);
         acl("4.5/scripts/startup/ui.py", {"-m", "m::r"})(r);
       },
       nullptr},
      {"a folder whose default ACL lets another user write, no file made since",
       acl("4.5/scripts", {"-d", "-m", "u:" + stranger + ":rwx"}), nullptr},
  };
  std::vector<fs::path> first, kept;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    first.push_back(make_release(dir, fmt::format("blender-first-{}", i)));
    kept.push_back(make_release(dir, fmt::format("blender-kept-{}", i)));
    cases[i].change(first[i]);
  }
  const auto check = [&](const fs::path& release) {
    const auto binds = process::program_binds(release / "blender", box);
    return binds ? std::string("bound") : binds.error();
  };
  // Long enough unchanged that their looks are kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string refused = c.refusal ? c.refusal(first[i]) : "bound";
    EXPECT_EQ(check(first[i]), refused) << c.name << " on a first look";
    ASSERT_EQ(check(kept[i]), "bound") << c.name;
    ASSERT_EQ(check(kept[i]), "bound") << c.name;
    c.change(kept[i]);
    for (int build = 0; build < 2; ++build)
      EXPECT_EQ(check(kept[i]), c.refusal ? c.refusal(kept[i]) : "bound") << c.name << " after a kept look " << build;
  }
}

// Gives every entry below `folder`, and the folder, to `uid`.
void give_to(const fs::path& folder, uid_t uid) {
  EXPECT_EQ(::lchown(folder.c_str(), uid, uid), 0) << folder;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    EXPECT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
}

// The test's own accounts, bound over the system's in a mount namespace of
// the check's: "maker" and "other" have groups of their own (named as they
// are, of their ids, their primary groups); "lent" has one of its name and
// id that is not its primary group; "odd" has a primary group of its name
// and another id; "shared" has one that lists "other" too; "twin" has one
// that is "guest"'s primary group too; "split" has one whose first line
// lists no one and whose second line of the same id lists "other"; "staff"
// is nobody's own. The C library reads an id with white space or a "+"
// before it: "plus" has a group of its own that "plussed" has as its
// primary group, written "+{id}", as "spaced" has that of "spacey", written
// " {id}"; "plusline" has one whose second line, of its id written "+{id}",
// lists "other". `alter` (when given) changes the files before they are
// bound, and an nsswitch.conf it writes there is bound too. Whether they
// could be bound.
constexpr uid_t kMaker = 4'242'430u, kLent = 4'242'431u, kOdd = 4'242'432u, kShared = 4'242'433u,
                kOther = 4'242'434u, kTwin = 4'242'435u, kGuest = 4'242'436u, kSplit = 4'242'437u,
                kPlus = 4'242'438u, kSpaced = 4'242'439u, kPlusLine = 4'242'442u;
constexpr gid_t kStaff = 4'242'440u, kOddGroup = 4'242'441u;
bool own_accounts(const fs::path& at, uid_t group_owner = 0,
                  const std::function<void(const fs::path&)>& alter = nullptr) {
  fs::create_directories(at);
  std::ofstream(at / "passwd") << fmt::format(
      "root:x:0:0:root:/root:/bin/sh\nmaker:x:{0}:{0}::/:/bin/false\nlent:x:{1}:{2}::/:/bin/false\n"
      "odd:x:{3}:{4}::/:/bin/false\nshared:x:{5}:{5}::/:/bin/false\nother:x:{6}:{6}::/:/bin/false\n"
      "twin:x:{7}:{7}::/:/bin/false\nguest:x:{8}:{7}::/:/bin/false\nsplit:x:{9}:{9}::/:/bin/false\n"
      "plus:x:{10}:{10}::/:/bin/false\nplussed:x:4242450:+{10}::/:/bin/false\n"
      "spaced:x:{11}:{11}::/:/bin/false\nspacey:x:4242451: {11}::/:/bin/false\n"
      "plusline:x:{12}:{12}::/:/bin/false\n",
      kMaker, kLent, kStaff, kOdd, kOddGroup, kShared, kOther, kTwin, kGuest, kSplit, kPlus, kSpaced, kPlusLine);
  std::ofstream(at / "group") << fmt::format(
      "root:x:0:\nmaker:x:{0}:maker\nlent:x:{1}:\nodd:x:{2}:\nshared:x:{3}:shared,other\nother:x:{4}:\n"
      "staff:x:{5}:\ntwin:x:{6}:\nsplit:x:{7}:\nsplit:x:{7}:other\nplus:x:{8}:\nspaced:x:{9}:\n"
      "plusline:x:{10}:\nqvx:x:+{10}:other\n",
      kMaker, kLent, kOddGroup, kShared, kOther, kStaff, kTwin, kSplit, kPlus, kSpaced, kPlusLine);
  // So that a check run as that user may change the groups.
  if (group_owner != 0 && ::chown((at / "group").c_str(), group_owner, group_owner) != 0) return false;
  if (alter) alter(at);
  if (fs::exists(at / "nsswitch.conf") &&
      ::mount((at / "nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
    return false;
  return ::mount((at / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
         ::mount((at / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

// A file or folder its group may write is taken only when that group is its
// owner's own: named as the owner and of the owner's id, the owner's
// primary group, listing no one else, in any line of its id, and no other
// account's primary group. The system is asked of that owner and group
// alone, never for a list of every account, and its account files are read
// whole: root's group, or another, is refused naming what it may change,
// whatever accounts the system lists, and ids are read as the C library
// reads them. Where a lookup fails or an account file cannot be read, who
// shares the group is not known, and the refusal says so. An ACL
// that names the owner and its own group, or lets others read, lets no one
// else write.
TEST(SandboxBinds, WhatAGroupMayWriteIsTakenOnlyInItsOwnersOwnGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can lay out the accounts";
  test::TempDir dir;
  process::Sandbox box;
  box.hidden = hiding({{dir.path() / "home", "your home"}});
  const fs::path script = fs::path("4.5") / "scripts" / "startup" / "ui.py";
  const auto in_group = [](const fs::path& name, gid_t gid, fs::perms perms) {
    return [=](const fs::path& r) {
      EXPECT_EQ(::lchown((r / name).c_str(), static_cast<uid_t>(-1), gid), 0) << name;
      fs::permissions(r / name, perms);
    };
  };
  const auto refused = [](const fs::path& name) {
    return [=](const fs::path& r) {
      return others_may_change(name == "." ? fmt::format("Blender's folder ({})", r.string())
                                           : fmt::format("{} in Blender's folder", (r / name).string()));
    };
  };
  const auto unread = [](const fs::path& name, std::string reason) {
    return [=](const fs::path& r) {
      return fmt::format("Quorvane could not read which accounts share the group of {} : {}.",
                         name == "." ? fmt::format("Blender's folder ({})", r.string())
                                     : fmt::format("{} in Blender's folder", (r / name).string()),
                         reason);
    };
  };
  const auto files_only = [](const char* group_sources) {
    return [=](const fs::path& at) {
      std::ofstream(at / "nsswitch.conf") << "passwd: files\ngroup: " << group_sources << "\n";
    };
  };
  std::string readers = "g::rw";
  for (uid_t u = kStranger + 1; u <= kStranger + 200; ++u) readers += fmt::format(",u:{}:r", u);
  const struct {
    const char* name;
    uid_t owner;
    std::function<void(const fs::path&)> change;
    std::function<std::string(const fs::path&)> refusal;  // none: it is bound
    std::function<void(const fs::path&)> accounts = nullptr;
  } cases[] = {
      {"its folder its owner's own group may write", kMaker, in_group(".", kMaker, fs::perms(0775)), nullptr},
      {"a script of mode 664 in its owner's own group", kMaker, in_group(script, kMaker, fs::perms(0664)), nullptr},
      {"a script of mode 664 in root's group", kMaker, in_group(script, 0, fs::perms(0664)), refused(script)},
      {"a script of mode 664 in a group of no one's own", kMaker, in_group(script, kStaff, fs::perms(0664)),
       refused(script)},
      {"a folder another user's own group may write", kMaker, in_group("lib", kOther, fs::perms(0775)),
       refused("lib")},
      {"its folder writable by a group of its name and id that is not its primary group", kLent,
       in_group(".", kLent, fs::perms(0775)), refused(".")},
      {"its folder writable by its primary group of its name and another id", kOdd,
       in_group(".", kOddGroup, fs::perms(0775)), refused(".")},
      {"its folder writable by a group of its own that lists another member", kShared,
       in_group(".", kShared, fs::perms(0775)), refused(".")},
      {"a script writable by a group of its own that is another account's primary group", kTwin,
       in_group(script, kTwin, fs::perms(0664)), refused(script)},
      {"its folder writable by a group of its own whose second line lists another member", kSplit,
       in_group(".", kSplit, fs::perms(0775)), refused(".")},
      {"a script its owner's own group may write and 200 other users only read", kMaker,
       [&](const fs::path& r) { EXPECT_TRUE(set_acl(r / script, {"-m", readers})); }, nullptr},
      {"a script its owner and its owner's own group may write by name", kMaker,
       [&](const fs::path& r) { EXPECT_TRUE(set_acl(r / script, {"-m", fmt::format("u:{0}:rw,g:{0}:rw", kMaker)})); },
       nullptr},
      {"a script another user's own group may write by name", kMaker,
       [&](const fs::path& r) { EXPECT_TRUE(set_acl(r / script, {"-m", fmt::format("g:{}:rw", kOther)})); },
       refused(script)},
      {"a script writable by a group of its own that another account's line gives as +id", kPlus,
       in_group(script, kPlus, fs::perms(0664)), refused(script)},
      {"its folder writable by a group of its own that another account's line gives with a space before", kSpaced,
       in_group(".", kSpaced, fs::perms(0775)), refused(".")},
      {"its folder writable by a group of its own whose second line, its id as +id, lists another member",
       kPlusLine, in_group(".", kPlusLine, fs::perms(0775)), refused(".")},
      {"its folder its owner's own group may write, with /etc/group unreadable", kMaker,
       in_group(".", kMaker, fs::perms(0775)),
       unread(".", fmt::format("the system's lookup of group {} failed (Permission denied)", kMaker)),
       [&](const fs::path& at) {
         files_only("files")(at);
         fs::permissions(at / "group", fs::perms::none);
       }},
      {"its folder its owner's own group may write, with groups from a source that does not answer", kMaker,
       in_group(".", kMaker, fs::perms(0775)),
       unread(".", fmt::format("the system's lookup of group {} found no group", kMaker)), files_only("sss")},
      {"a script its owner's own group may write, with an /etc/group too large to read whole", kMaker,
       in_group(script, kMaker, fs::perms(0664)), unread(script, "/etc/group is larger than 64 MiB"),
       [&](const fs::path& at) {
         files_only("files")(at);
         fs::resize_file(at / "group", 65u << 20);
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const fs::path release = make_release(dir, fmt::format("blender-{}", i));
    give_to(release, c.owner);
    c.change(release);
    const std::string answer = in_own_mounts(
        [&] { return own_accounts(dir.path() / fmt::format("accounts-{}", i), 0, c.accounts); },
        [&] {
          const auto binds = process::program_binds(release / "blender", box);
          return binds ? std::string("bound") : binds.error();
        },
        c.owner);
    EXPECT_EQ(answer, c.refusal ? c.refusal(release) : "bound") << c.name;
  }
}

// A kept look took a group for its owner's own from the accounts as they
// were: once another member is added to it (while Quorvane runs), a folder
// of the release that group may write is judged again, and again when the
// member goes.
TEST(SandboxBinds, AKeptLookJudgesItsOwnersGroupAgainWhenItsMembersChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can lay out the accounts";
  test::TempDir dir;
  process::Sandbox box;
  box.hidden = hiding({{dir.path() / "home", "your home"}});
  const fs::path release = make_release(dir, "blender-4.5");
  // Below the release's own entries, which every look judges.
  const fs::path scripts = release / "4.5" / "scripts";
  give_to(release, kMaker);
  fs::permissions(scripts, fs::perms(0775));
  // Long enough unchanged that its look is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto check = [&] {
    const auto binds = process::program_binds(release / "blender", box);
    return binds ? std::string("bound") : binds.error();
  };
  const std::string refused = others_may_change(fmt::format("{} in Blender's folder", scripts.string()));
  const auto members = [](const std::string& list) {
    std::string groups = util::read_file("/etc/group").value_or("");
    const std::string line = fmt::format("maker:x:{}:", kMaker);
    const auto at = groups.find(line);
    if (at == std::string::npos) return false;
    const auto end = groups.find('\n', at);
    groups.replace(at, end - at, line + list);
    std::ofstream("/etc/group", std::ios::trunc) << groups;
    return true;
  };
  const std::string answer = in_own_mounts(
      [&] { return own_accounts(dir.path() / "accounts", kMaker); },
      [&] {
        std::string seen = check() + " " + check();
        if (!members("maker,other")) return std::string("no group file");
        seen += " | " + check() + " " + check();
        if (!members("maker")) return std::string("no group file");
        return seen + " | " + check();
      },
      kMaker);
  EXPECT_EQ(answer, fmt::format("bound bound | {0} {0} | bound", refused));
}

// A /tmp of root's that no one else may write, as /usr is, where the test
// lays out its files: made in the test's own mount namespace, so what it
// puts in the place of /usr/bin/blender is nobody else's.
bool roots_tmp() {
  ::umask(022);
  return ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755,size=512m") == 0;
}

// The distribution's Blender (a copy of it when `real`, else a file in its
// place) with a second name in root's build-id cache, as `sudo perf record`
// of a Blender run gives it.
bool linked_by_perf(bool real) {
  const fs::path at = "/tmp/usr-bin/blender";
  const fs::path cache = "/tmp/root/.debug/usr/bin/blender/0123abcd";
  fs::create_directories(at.parent_path());
  fs::create_directories(cache);
  fs::permissions("/tmp/root", fs::perms::owner_all);
  std::error_code ec;
  if (real ? !fs::copy_file("/usr/bin/blender", at, ec) : !(std::ofstream(at) << "x")) return false;
  fs::create_hard_link(at, cache / "elf");
  return ::mount(at.c_str(), "/usr/bin/blender", nullptr, MS_BIND, nullptr) == 0;
}

// Quorvane run as a user: a file in folders only root may write, up to `/`,
// got its other names from root (its build-id cache, a deduplicating
// package store), never from the user's session, and is shown. Below a
// folder the user or others may write, or with Quorvane run as root, a file
// with a name outside the folder is still refused.
TEST(SandboxBinds, AFileRootLinkedWhereRootAloneMayWriteIsShownToAUsersBlender) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can play root and the user";
  const bool distribution = fs::is_regular_file("/usr/bin/blender");
  const fs::path script = fs::path("4.5") / "scripts" / "startup" / "ui.py";
  const fs::path roots = "/tmp/opt/blender-4.5";
  const fs::path shared = "/tmp/shared/blender-4.5";  // below a folder open to all, as /tmp is
  const fs::path roots_in_home = "/tmp/home/opt/blender-4.5";
  const fs::path mixed = "/tmp/opt/blender-mixed";    // root's, with a version folder of the user's
  const fs::path users = "/tmp/home/blender-4.5";
  const auto lay_out = [&] {
    if (!roots_tmp()) return false;
    fs::create_directories("/tmp/root/.debug");
    fs::permissions("/tmp/root", fs::perms::owner_all);
    int stored = 0;
    for (const auto& release : {roots, shared, roots_in_home, mixed}) {
      make_release(release);
      fs::create_hard_link(release / script, fmt::format("/tmp/root/.debug/{}", ++stored));
    }
    fs::permissions("/tmp/shared", fs::perms::all | fs::perms::sticky_bit);
    give_to("/tmp/home", kStranger);
    give_to("/tmp/home/opt", 0);
    give_to(mixed / "4.5", kStranger);
    EXPECT_EQ(::lchown((mixed / script).c_str(), 0, 0), 0);
    make_release(users);
    std::ofstream("/tmp/home/notes.txt") << "secret notes";
    fs::remove(users / "lib" / "libfoo.so.1");
    fs::create_hard_link("/tmp/home/notes.txt", users / "lib" / "libfoo.so.1");
    give_to(users, kStranger);
    return !distribution || linked_by_perf(false);
  };
  process::Sandbox box;
  box.hidden = hiding({{"/tmp/home", "your home"}});
  const auto answers = [&](const std::vector<fs::path>& programs) {
    std::string all;
    for (const auto& program : programs) {
      if (program == "/usr/bin/blender" && !distribution) continue;
      const auto binds = process::program_binds(program, box);
      all += program.string() + ": " + (binds ? std::string("bound") : binds.error()) + "\n";
    }
    return all;
  };
  const auto line = [&](const fs::path& program, const std::string& answer) {
    return program == "/usr/bin/blender" && !distribution ? std::string() : program.string() + ": " + answer + "\n";
  };
  EXPECT_EQ(in_own_mounts(lay_out,
                          [&] {
                            return answers({"/usr/bin/blender", roots / "blender", shared / "blender",
                                            roots_in_home / "blender", mixed / "blender", users / "blender"});
                          },
                          kStranger),
            line("/usr/bin/blender", "bound") + line(roots / "blender", "bound") +
                line(shared / "blender", hard_link(shared / script)) +
                line(roots_in_home / "blender", hard_link(roots_in_home / script)) +
                line(mixed / "blender", hard_link(mixed / script)) +
                line(users / "blender", hard_link(users / "lib" / "libfoo.so.1")));
  EXPECT_EQ(in_own_mounts(lay_out, [&] { return answers({"/usr/bin/blender", roots / "blender"}); }),
            line("/usr/bin/blender", fmt::format("Blender (/usr/bin/blender) is also a file elsewhere (a hard link), "
                                                 "so an agent's script could read a file of yours through it.{}",
                                                 kOwnFolder)) +
                line(roots / "blender", hard_link(roots / script)));
}

// Where the file system keeps no ACLs (ramfs), the mode bits alone say: a
// release its owner's own group may write is shown to that owner. The
// distribution's program whose ACL lets another user write it is refused. Run as a user, a
// file of root's whose ACL lets that user write it is no other user's to
// change, and is shown; one whose ACL lets another user write it is refused.
TEST(SandboxBinds, AnACLIsReadWhereverBlenderIsAndOnlyWhereTheFileSystemKeepsOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can play root and the user";
  ASSERT_TRUE(has_setfacl()) << "setfacl is missing: scripts/setup.sh installs Debian's acl";
  const bool distribution = fs::is_regular_file("/usr/bin/blender");
  const fs::path script = fs::path("4.5") / "scripts" / "startup" / "ui.py";
  const fs::path no_acls = "/tmp/ramfs/blender-4.5";
  const fs::path mine = "/tmp/opt/blender-mine";
  const fs::path theirs = "/tmp/opt/blender-theirs";
  process::Sandbox box;
  const auto answer = [&](const fs::path& program) {
    const auto binds = process::program_binds(program, box);
    return program.string() + ": " + (binds ? std::string("bound") : binds.error()) + "\n";
  };
  const auto no_acls_of_the_maker = [&] {
    if (!roots_tmp()) return false;
    fs::create_directories("/tmp/ramfs");
    if (::mount("ramfs", "/tmp/ramfs", "ramfs", 0, "mode=0755") != 0) return false;
    make_release(no_acls);
    give_to(no_acls, kMaker);
    for (const auto& e : fs::recursive_directory_iterator(no_acls))
      if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::group_write, fs::perm_options::add);
    fs::permissions(no_acls, fs::perms::group_write, fs::perm_options::add);
    return own_accounts("/tmp/accounts");
  };
  EXPECT_EQ(in_own_mounts(no_acls_of_the_maker, [&] { return answer(no_acls / "blender"); }, kMaker),
            no_acls.string() + "/blender: bound\n");
  const auto distributions = [&] {
    if (!roots_tmp()) return false;
    fs::create_directories("/tmp/usr-bin");
    std::ofstream("/tmp/usr-bin/blender") << "x";
    return set_acl("/tmp/usr-bin/blender", {"-m", fmt::format("u:{}:rw", kStranger)}) &&
           ::mount("/tmp/usr-bin/blender", "/usr/bin/blender", nullptr, MS_BIND, nullptr) == 0;
  };
  if (distribution) {
    EXPECT_EQ(in_own_mounts(distributions, [&] { return answer("/usr/bin/blender"); }),
              "/usr/bin/blender: " + others_may_change("Blender (/usr/bin/blender)") + "\n");
  }
  const auto for_the_user = [&] {
    if (!roots_tmp()) return false;
    make_release(mine);
    make_release(theirs);
    return set_acl(mine / script, {"-m", fmt::format("u:{}:rw", kStranger)}) &&
           set_acl(theirs / script, {"-m", fmt::format("u:{}:rw", kStranger + 1)});
  };
  EXPECT_EQ(in_own_mounts(for_the_user, [&] { return answer(mine / "blender") + answer(theirs / "blender"); },
                          kStranger),
            mine.string() + "/blender: bound\n" + theirs.string() + "/blender: " +
                others_may_change(fmt::format("{} in Blender's folder", (theirs / script).string())) + "\n");
}

// The same with the real Blender: a cube with a material builds for a
// user's Quorvane while the distribution's Blender has a second name in
// root's build-id cache.
TEST(SandboxBinds, RunAsAUserTheDistributionsBlenderLinkedByRootBuildsACube) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can play root and the user";
  if (!fs::is_regular_file("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  const auto lay_out = [] {
    if (!roots_tmp() || !linked_by_perf(true)) return false;
    for (const char* folder : {"/tmp/home", "/tmp/data"}) {
      fs::create_directories(folder);
      EXPECT_EQ(::lchown(folder, kStranger, kStranger), 0);
    }
    return true;
  };
  const std::string answer = in_own_mounts(
      lay_out,
      [] {
        if (auto box = process::sandbox_available(); !box) return "no sandbox here: " + box.error();
        auto store = model_workshop::ModelJobStore::load("/tmp/data/models");
        model_workshop::BuildRequest r;
        r.blender = "/usr/bin/blender";
        r.project_id = "p1";
        r.name = "Crate";
        r.home = "/tmp/home";
        r.script =
            "bpy.ops.mesh.primitive_cube_add(size=2)\n"
            "quor.assign(bpy.context.active_object, quor.material('Wood', (200, 120, 40)))\n";
        const auto job = model_workshop::build_model(*store, r);
        if (!job) return job.error().debug();
        return job->status == model_workshop::ModelJobStatus::ready ? std::string("ready")
                                                                    : job->error.value_or("not ready");
      },
      kStranger);
  if (answer.starts_with("no sandbox here")) GTEST_SKIP() << answer;
  EXPECT_EQ(answer, "ready");
}

// What the sandbox made for `cat` (a program that shows the file it is
// given) shows, once `before_start` has run between the check and the start;
// why there is nothing when the sandbox was refused or failed.
std::expected<std::string, std::string> shown_by(const process::Command& cat, const process::Sandbox& box,
                                                 const std::function<void()>& before_start) {
  auto boxed = process::sandboxed(cat, box);
  if (!boxed) return std::unexpected(boxed.error());
  before_start();
  auto child = process::Child::spawn(boxed->command);
  boxed->fds.close_child_ends();
  if (!child) return std::unexpected(child.error());
  const auto folder = boxed->fds.open_folder();
  std::string seen;
  if (folder) {
    const runtime::CancellationToken never;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::string line; child->read_line(line, never, until) == process::Child::Read::Line;) seen += line;
  }
  child->kill_group();
  process::Child::Exit exit;
  (void)child->wait(exit, nullptr, std::chrono::seconds(30));
  (void)boxed->fds.wait_gone(std::chrono::seconds(10));
  if (!folder) return std::unexpected(folder.error());
  return seen;
}

// Between the check and the sandbox's start, the home takes the place of
// what was checked (an entry, or the whole folder): the sandbox still binds
// the release's own files, and the script reads none of the home's.
TEST(SandboxBinds, TheSandboxBindsWhatWasCheckedWhateverTakesItsPlaceAfter) {
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  const struct {
    const char* name;
    const char* taken;  // the entry whose place the home takes; the folder when empty
  } cases[] = {{"its lib", "lib"}, {"its folder", ""}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string at = fmt::format("{}", i);
    const fs::path release = dir.path() / at / "apps" / "blender-4.5";
    const fs::path home = dir.path() / at / "home";
    fs::create_directories(release);
    fs::copy_file("/usr/bin/cat", release / "blender");
    dir.write(at + "/apps/blender-4.5/lib/notes.txt", "Blender's own notes");
    dir.write(at + "/home/notes.txt", "secret notes");
    dir.write(at + "/home/lib/notes.txt", "secret notes");
    fs::copy_file("/usr/bin/cat", home / "blender");
    process::Sandbox box;
    box.writable = dir.path() / at / "job";
    fs::create_directories(box.writable);
    box.hidden = hiding({{home, "your home"}});
    process::Command cat;
    cat.program = release / "blender";
    cat.args = {(release / "lib" / "notes.txt").string()};
    const fs::path taken = *cases[i].taken ? release / cases[i].taken : release;
    const auto seen = shown_by(cat, box, [&] {
      fs::rename(taken, taken.string() + ".old");
      fs::rename(home, taken);
    });
    ASSERT_TRUE(seen) << cases[i].name << ": " << seen.error();
    EXPECT_EQ(*seen, "Blender's own notes") << cases[i].name;
  }
}

// The attack on a Blender whose folder another user may change, moved one
// folder up: Blender's own folder passes, but it sits in a folder another
// user may write, who swaps it, over and over, with a folder of theirs
// whose lib/ leads to the home. Whichever the check or the sandbox meets,
// no run shows the home.
TEST(SandboxBinds, AFolderSwappedOverAndOverAboveBlenderNeverShowsTheHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can play the other user";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  constexpr uid_t kStranger = 4'242'424u;
  test::TempDir dir;
  const fs::path theirs = dir.path() / "shared";  // the other user's, open to all
  const fs::path release = theirs / "blender-4.5";
  const fs::path swap = theirs / "swap";
  const fs::path home = dir.path() / "home";
  dir.write("home/.ssh/id_ed25519", "secret key");
  fs::create_directories(release / "lib");
  fs::copy_file("/usr/bin/cat", release / "blender");
  dir.write("shared/blender-4.5/lib/.ssh/id_ed25519", "no key here");
  fs::create_directories(swap);
  fs::copy_file("/usr/bin/cat", swap / "blender");
  fs::create_directory_symlink(home, swap / "lib");
  for (const auto& p : {theirs, swap, swap / "blender"}) ASSERT_EQ(::lchown(p.c_str(), kStranger, kStranger), 0);
  ASSERT_EQ(::lchown((swap / "lib").c_str(), kStranger, kStranger), 0);
  fs::permissions(theirs, fs::perms::all);
  process::Sandbox box;
  box.writable = dir.path() / "job";
  fs::create_directories(box.writable);
  box.hidden = hiding({{home, "your home"}});
  process::Command cat;
  cat.program = release / "blender";
  cat.args = {(release / "lib" / ".ssh" / "id_ed25519").string()};
  std::atomic<bool> done = false;
  std::thread swapper([&] {
    while (!done) (void)::renameat2(AT_FDCWD, release.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  });
  int shown = 0;
  for (int round = 0; round < 40; ++round) {
    const auto seen = shown_by(cat, box, [] {});
    if (seen) ++shown;
    EXPECT_EQ((seen ? *seen : seen.error()).find("secret"), std::string::npos) << round;
  }
  done = true;
  swapper.join();
  RecordProperty("runs that bound Blender's own files", shown);
}

}  // namespace
}  // namespace zelvador::process
