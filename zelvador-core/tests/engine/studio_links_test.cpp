// Which project the place open in Studio belongs to (the marker first, then
// the stored link of a published place), linking a place, and the Studio
// process check over a /proc of the test's own and over the real one.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "bridge/bridge.hpp"
#include "engine/engine.hpp"
#include "store/store.hpp"
#include "support/service_fixture.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn below so that the
// child gets the environment of the test.
extern char** environ;

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using engine::StudioPlace;

// p and q are the Roblox projects that links may point to; the Unity one exists to be refused.
// They are created through the base class, which is constructed before these members.
struct StudioLinks : test::ServiceTest {
  Project p = create("Obby", projects.path() / "obby");
  Project q = create("Arena", projects.path() / "arena");
  Project unity = create("Tanks", projects.path() / "tanks", EngineKind::Unity);

  // The bound project is a fixed word that matches no project here, so it can be seen passing
  // through untouched. The process check is replaced by an answer the test chooses, false unless
  // it says otherwise.
  engine::StudioAttachment detect(const std::optional<StudioPlace>& place, bool running = false) {
    return engine::detect_studio_project(service->store(), place, std::string("bound"), [=] { return running; });
  }
  // The outer dereference takes the result of the lookup, the inner optional is the value itself:
  // nullopt means the setting was never written.
  std::optional<std::string> stored() { return *service->store().get_setting("studio_links"); }
};

TEST_F(StudioLinks, ThePlaceIsFoundByItsMarkerThenByItsStoredLink) {
  const StudioPlace published{"Obby", 1234, ""};
  ASSERT_TRUE(engine::link_studio(service->store(), published, p.id));
  EXPECT_EQ(stored(), "{\"place:1234\":\"" + p.id + "\"}");
  auto found = detect(published);
  EXPECT_TRUE(found.attached && found.studio_running);
  EXPECT_EQ(found.place_key, "place:1234");
  EXPECT_EQ(found.place_id, 1234);
  ASSERT_TRUE(found.linked_project);
  EXPECT_EQ(found.linked_project->id, p.id);
  EXPECT_EQ(found.bound_project_id, "bound");

  // A marker of an existing project wins over the stored link; an unknown one does not.
  EXPECT_EQ(detect(StudioPlace{"Obby", 1234, q.id}).linked_project->id, q.id);
  EXPECT_EQ(detect(StudioPlace{"Obby", 1234, "gone"}).linked_project->id, p.id);

  // Linking the place again replaces its project; the keys stay sorted.
  ASSERT_TRUE(engine::link_studio(service->store(), StudioPlace{"Other", 99, ""}, q.id));
  ASSERT_TRUE(engine::link_studio(service->store(), published, q.id));
  // Keys sort as text, not as numbers, so 1234 comes before 99.
  EXPECT_EQ(stored(), "{\"place:1234\":\"" + q.id + "\",\"place:99\":\"" + q.id + "\"}");
}

TEST_F(StudioLinks, LinksMadeAtOnceAreAllKept) {
  // Each thread links places of its own; none may overwrite another's.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The ids do not overlap: thread 0 links 1000 to 1024 and thread 3 links 1075 to 1099. A
      // full count of 100 therefore means that no read and write of the shared setting lost
      // another thread's link.
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(engine::link_studio(service->store(), StudioPlace{"P", 1000 + t * kEach + i, ""}, p.id));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(engine::studio_links(service->store()).size(), std::size_t{kThreads * kEach});
}

TEST_F(StudioLinks, AnUnpublishedPlaceIsLinkedByItsMarkerAlone) {
  const StudioPlace marked{"Draft", 0, p.id};
  // Linking succeeds without storing anything, since a place id of 0 gives no key to store under.
  ASSERT_TRUE(engine::link_studio(service->store(), marked, p.id));
  EXPECT_EQ(stored(), std::nullopt);
  auto found = detect(marked);
  EXPECT_EQ(found.place_key, "marker:" + p.id);
  EXPECT_EQ(found.linked_project->id, p.id);

  // A place id below zero counts as unpublished too. The name only serves as the key: a project
  // called Obby exists, yet it is not taken as linked.
  auto named = detect(StudioPlace{"Obby", -5, ""});
  EXPECT_EQ(named.place_key, "name:Obby");
  EXPECT_FALSE(named.linked_project);
}

TEST_F(StudioLinks, RefusalsLeaveTheLinksAsTheyWere) {
  ASSERT_TRUE(engine::link_studio(service->store(), StudioPlace{"Obby", 7, ""}, p.id));
  // The raw setting is kept, so the last check would notice even a rewrite with the same meaning.
  const auto before = stored();
  auto other = engine::link_studio(service->store(), StudioPlace{"Obby", 7, ""}, unity.id);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Only a Roblox project can be linked to a Roblox Studio experience.");
  auto unknown = engine::link_studio(service->store(), StudioPlace{"Obby", 7, ""}, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "not found: project nope");
  EXPECT_EQ(stored(), before);
}

TEST_F(StudioLinks, AnUnreadableLinkValueCountsAsNone) {
  // Three ways to be unreadable: no JSON at all, JSON that is not an object, and an object whose
  // value is not a string. The last one is still stored when the link below replaces it.
  for (const char* bad : {"not json", "[1,2]", "{\"place:7\":5}"}) {
    ASSERT_TRUE(service->store().put_setting("studio_links", bad));
    EXPECT_TRUE(engine::studio_links(service->store()).empty()) << bad;
    EXPECT_FALSE(detect(StudioPlace{"Obby", 7, ""}).linked_project) << bad;
  }
  ASSERT_TRUE(engine::link_studio(service->store(), StudioPlace{"Obby", 7, ""}, p.id));
  EXPECT_EQ(stored(), "{\"place:7\":\"" + p.id + "\"}");
}

TEST_F(StudioLinks, WithoutAPlaceOnlyTheStudioProcessIsTold) {
  int asked = 0;
  auto none = engine::detect_studio_project(service->store(), std::nullopt, std::nullopt, [&] {
    ++asked;
    return true;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(codec::write_json(none),
            R"({"attached":false,"studioRunning":true,"placeName":"","placeId":0,"placeKey":"","linkedProject":null,)"
            R"("boundProjectId":null})");
  // The same question with a check that answers false, so the true above did come from the check.
  EXPECT_FALSE(detect(std::nullopt, false).studio_running);
  // With a place the process list is never read.
  (void)engine::detect_studio_project(service->store(), StudioPlace{"Obby", 1, ""}, std::nullopt, [&] {
    ++asked;
    return false;
  });
  EXPECT_EQ(asked, 1);
}

TEST(StudioProcess, IsFoundByTheStartOfItsLowerCasedName) {
  test::TempDir proc;
  struct Case {
    std::string entry, comm;
    bool running;
  };
  const Case cases[] = {
      {"12", "RobloxStudioBet\n", true},   // the kernel cuts names at 15 bytes
      {"13", "robloxstudio\n", true},
      {"14", "RobloxPlayerBeta\n", false},
      {"15", "myrobloxstudio\n", false},
      {"self", "RobloxStudioBeta\n", false},  // not a process folder
  };
  // Each name gets a folder of its own; in a shared one, the first match would make the later
  // cases true as well.
  for (const auto& c : cases) {
    test::TempDir one;
    one.write(c.entry + "/comm", c.comm);
    EXPECT_EQ(bridge::studio_process_running_in(one.path()), c.running) << c.comm;
  }
  proc.write("1/comm", "systemd\n");
  fs::create_directories(proc.path() / "2");  // a process that ended while listed
  EXPECT_FALSE(bridge::studio_process_running_in(proc.path()));
  // A folder that cannot be listed is answered with false, not with a failure.
  EXPECT_FALSE(bridge::studio_process_running_in(proc.path() / "absent"));
}

TEST(StudioProcess, ACopyOfSleepNamedAsStudioCounts) {
  test::TempDir dir;
  // The kernel takes a process name from the file it runs, so the copy's file name is what makes
  // it look like Studio, cut to 15 bytes.
  const fs::path studio = dir.path() / "RobloxStudioBeta";
  fs::copy_file("/bin/sleep", studio);
  fs::permissions(studio, fs::perms::owner_all);
  pid_t pid = -1;
  std::string program = studio.string(), seconds = "60";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  // This has to be an ASSERT: if the spawn failed, pid could still be -1, and the kill below would
  // then signal every process the user may signal.
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // An EXPECT lets the test go on after a failure, so the child is still killed and reaped.
  EXPECT_TRUE(bridge::studio_process_running_in("/proc"));
  // Not checked false afterwards here: another test may play Studio meanwhile.
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace zelvador
