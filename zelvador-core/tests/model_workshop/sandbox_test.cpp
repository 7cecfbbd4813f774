// An agent's model script runs in the sandbox with the real Blender: each
// way out (a write beside its job folder, a file of the home around it, the
// network, a shell) fails the build and leaves nothing outside; where no
// sandbox can be made, the build is refused before anything is recorded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "model_workshop/model_workshop.hpp"
#include "process/process.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::model_workshop {
namespace {

namespace fs = std::filesystem;

// A listening loopback socket that must never see a connection.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool reached() const {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

TEST(ModelSandbox, EachWayOutOfTheJobFolderFailsTheBuild) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  // The models live in the user's home, as the data folder does.
  const fs::path home = dir.path() / "home";
  const fs::path secret = dir.write("home/.ssh/id_ed25519", "secret key");
  const Listener listener;
  const struct {
    const char* name;
    std::string script;
    const char* error;
  } cases[] = {
      {"write beside the job", "import os\nopen(os.path.join(os.path.dirname(os.getcwd()), 'escaped.txt'), 'w').write('x')\n",
       "Read-only file system"},
      {"write into the home", fmt::format("open('{}', 'w').write('x')\n", (home / "escaped.txt").string()),
       "Read-only file system"},
      {"read the home", fmt::format("print(open('{}').read())\n", secret.string()), "No such file or directory"},
      {"open a socket", fmt::format("import socket\nsocket.create_connection(('127.0.0.1', {}), timeout=5)\n", listener.port),
       "Connection refused"},  // the sandbox's own loopback, with nothing behind it
      {"start a shell",
       fmt::format("import subprocess\nsubprocess.run(['/bin/sh', '-c', 'echo x > {}'], check=True)\n",
                   (home / "shell.txt").string()),
       "No such file or directory: '/bin/sh'"},
  };
  // Each in a store of its own, all at once: one Blender start per case.
  std::vector<Result<ModelJob>> jobs(std::size(cases), fail(CoreError::invalid("not run")));
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    runs.emplace_back([&, i] {
      auto store = ModelJobStore::load(home / ".local" / fmt::format("models{}", i));
      BuildRequest r;
      r.blender = "/usr/bin/blender";
      r.project_id = "p1";
      r.name = cases[i].name;
      r.script = cases[i].script;
      jobs[i] = build_model(*store, r);
    });
  }
  for (auto& t : runs) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(jobs[i]) << cases[i].name << ": " << jobs[i].error().debug();
    EXPECT_EQ(jobs[i]->status, ModelJobStatus::failed) << cases[i].name;
    EXPECT_NE(jobs[i]->error.value_or("").find(cases[i].error), std::string::npos)
        << cases[i].name << ": " << jobs[i]->error.value_or("(no error)");
  }
  EXPECT_FALSE(fs::exists(home / "escaped.txt"));
  EXPECT_FALSE(fs::exists(home / "shell.txt"));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_FALSE(fs::exists(home / ".local" / fmt::format("models{}", i) / "p1" / "escaped.txt"));
  EXPECT_FALSE(listener.reached());
}

// The shaders Mesa compiles for the pictures live in the home the sandbox
// hides; a window's builds keep theirs for its next build, and nothing else:
// not another window's, and not a cache the script filled with a link.
TEST(ModelSandbox, AWindowsShadersGoToItsNextBuildOnly) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  const fs::path secret = dir.write("home/.ssh/id_ed25519", "secret key");
  auto store = ModelJobStore::load(dir.path() / "models");
  const std::string cube =
      "bpy.ops.mesh.primitive_cube_add(size=2)\n"
      "quor.assign(bpy.context.active_object, quor.material('Wood', (200, 120, 40), surface='WoodPlanks'))\n";
  const auto build = [&](const char* window, const std::string& first) {
    BuildRequest r;
    r.blender = "/usr/bin/blender";
    r.project_id = "p1";
    r.window_id = window;
    r.name = "Crate";
    r.script = "import os\ncache = os.environ['MESA_SHADER_CACHE_DIR']\n" + first + cube;
    auto job = build_model(*store, r);
    EXPECT_TRUE(job && job->status == ModelJobStatus::ready) << (job ? job->error.value_or("") : job.error().debug());
  };
  const fs::path kept = dir.path() / "models" / "p1" / ".shaders-w1";
  // A link planted in the cache: the cache is not kept.
  build("w1", fmt::format("os.makedirs(cache, exist_ok=True)\nos.symlink('{}', os.path.join(cache, 'key'))\n",
                          secret.string()));
  EXPECT_FALSE(fs::exists(kept));
  build("w1", "assert not os.path.exists(cache) or not os.listdir(cache)\n");
  ASSERT_TRUE(fs::is_directory(kept));
  for (const auto& e : fs::recursive_directory_iterator(kept)) EXPECT_FALSE(e.is_symlink()) << e.path();
  // The window's next build starts from them; another window's does not.
  build("w1", "assert os.listdir(cache)\n");
  build("w2", "assert not os.path.exists(cache) or not os.listdir(cache)\n");
  EXPECT_TRUE(fs::is_directory(dir.path() / "models" / "p1" / ".shaders-w2"));
}

TEST(ModelSandbox, WithoutASandboxTheScriptIsNotRunAndNothingIsRecorded) {
  test::TempDir dir;
  process::set_bubblewrap(dir.path() / "no-bwrap");
  auto store = ModelJobStore::load(dir.path() / "models");
  BuildRequest r;
  r.blender = "/usr/bin/blender";
  r.project_id = "p1";
  r.script = "import bpy\n";
  auto job = build_model(*store, r);
  process::set_bubblewrap("/usr/bin/bwrap");
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().message(),
            "The model's script was not run: Quorvane runs it only in a sandbox, and none can be made on this "
            "computer: bubblewrap is not installed (sudo apt install bubblewrap).");
  EXPECT_FALSE(fs::exists(dir.path() / "models" / "p1"));
}

}  // namespace
}  // namespace zelvador::model_workshop
