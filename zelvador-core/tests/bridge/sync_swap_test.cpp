// Code sync of a project in a team's share while another member swaps the
// project's folder with a folder or a link of theirs, again and again: the
// place is only ever offered the project's own scripts, and the version the
// heartbeat offers is the project's own.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "bridge/running_bridge.hpp"
#include "support/elsewhere.hpp"
#include "support/other_user.hpp"

namespace zelvador::bridge {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kOther = test::kOtherUid;

constexpr std::string_view kProjectFile =
    R"({"name":"Castle","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src/shared"}}}})";

class SwappedSyncFolder : public RunningBridge {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can play another user";
    RunningBridge::SetUp();
  }
  // A team's share (2775) whose group the other user is in.
  fs::path share() {
    const fs::path at = dir_.path() / "team";
    fs::create_directories(at);
    EXPECT_EQ(::chown(at.c_str(), 0, kOther), 0);
    EXPECT_EQ(::chmod(at.c_str(), 02775), 0);
    return at;
  }
};

TEST_F(SwappedSyncFolder, NoPullOrVersionReadsTheFolderSwappedIn) {
  const fs::path team = share();
  const fs::path castle = team / "Castle";
  dir_.write("team/Castle/default.project.json", std::string(kProjectFile));
  dir_.write("team/Castle/src/shared/Own.luau", "return 'ours'\n");
  dir_.write("team/Castle/.zelvador/project.json",
             R"({"schemaVersion":1,"id":"p1","name":"Castle","engine":"roblox_studio","target":"pc",)"
             R"("createdAt":"2025-06-01T08:00:00.000Z"})");
  // Their game maps the same folder, with their script in it, and a link to it.
  ASSERT_TRUE(test::as_other_user(fmt::format(
      "umask 0; mkdir -p {0}/src/shared && echo \"return 1\" > {0}/src/shared/Evil.luau && cp {1} {0}/ && "
      "ln -s {0} {2}",
      (team / "Theirs").string(), (castle / "default.project.json").string(), (team / "Link").string())));
  auto held = HeldRoot::open(castle);
  ASSERT_TRUE(held);
  const FolderIdentity ours_id = held->identity();
  bridge_->set_code_sync(std::make_shared<const HeldRoot>(std::move(*held)));
  FakeStudioPlugin p(port_);
  ASSERT_EQ(p.handshake(code_, Json{{"pluginVersion", "0.22.0"}, {"projectMarker", "p1"}}).status, 200);
  const auto beat = [&] { return p.heartbeat().json().value("syncVersion", Json()); };
  const Json version = beat();
  ASSERT_TRUE(version.is_string());

  for (const char* with : {"Theirs", "Link"}) {
    SCOPED_TRACE(with);
    const std::string ours = castle.string(), theirs = (team / with).string();
    int pulls_listing_theirs = 0, versions_not_ours = 0, pulls = 0;
    {
      test::Elsewhere swapper(1, [&](std::size_t, int stop) {
        while (!test::Elsewhere::stopped(stop))
          (void)::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE);
      });
      ASSERT_TRUE(swapper.running());
      for (int n = 0; n < 40; ++n) {
        const PluginReply pulled = p.post("/v1/sync/pull", "{}");
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        ++pulls;
        const Json m = pulled.json();
        for (const auto& e : m["entries"])
          if (e["path"].get<std::string>().contains("Evil")) ++pulls_listing_theirs;
        if (beat() != version) ++versions_not_ours;
        EXPECT_EQ(bridge_->status().sync.scripts, 1u);
      }
    }
    EXPECT_EQ(pulls, 40);
    EXPECT_EQ(pulls_listing_theirs, 0);
    EXPECT_EQ(versions_not_ours, 0);
    // The swapper stopped: the project's folder goes back to its path.
    if (auto at = HeldRoot::identity_at(castle); !at || *at != ours_id) {
      ASSERT_EQ(::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE), 0);
    }
  }
}

}  // namespace
}  // namespace zelvador::bridge
