// The job store on disk, the job files and the copy into the project.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "animation_workshop/animation_workshop.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::animation_workshop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The valid job that the load cases alter one detail at a time. It has no folder, window id or
// render note, so a load also shows what those become when the file lacks them.
const char* kJob = R"({
  "id": "a0123456789",
  "projectId": "p1",
  "name": "Wave",
  "status": "presented",
  "report": {"keys": 3},
  "createdAt": "2025-05-01T09:30:00.123Z"
})";

// Replaces the first match only. `from` has to occur in the text: otherwise find gives npos and
// replace throws std::out_of_range, so a mistyped pattern cannot quietly leave a row unaltered.
std::string with(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Loading tolerates an unknown field, a trailing newline and a status written as an object with a
// null value. It drops a file with a second document after the first, a missing report, a status
// in the wrong case or a repeated field, and one bad file does not stop the others from loading.
TEST(AnimationJobStore, LoadsOnlyReadableJobsTwoLevelsDown) {
  test::TempDir dir;
  const struct {
    const char* folder;
    std::string text;
    bool loads;
  } cases[] = {
      {"p1/a1", with(kJob, "a0123456789", "a1"), true},
      {"p1/a2", with(with(kJob, "a0123456789", "a2"), "\"status\": \"presented\"", "\"status\": {\"presented\": null}"), true},
      {"p1/a3", with(with(kJob, "a0123456789", "a3"), "\"name\"", "\"extra\": 1, \"name\""), true},
      {"p1/a4", with(kJob, "a0123456789", "a4") + "\n", true},
      {"p1/a5", with(kJob, "a0123456789", "a5") + "{}", false},
      {"p1/a6", with(with(kJob, "a0123456789", "a6"), "\"report\": {\"keys\": 3},", ""), false},
      {"p1/a7", with(with(kJob, "a0123456789", "a7"), "presented", "Presented"), false},
      {"p1/a8", with(with(kJob, "a0123456789", "a8"), "\"id\"", "\"name\": \"x\", \"id\""), false},
      {"p1", with(kJob, "a0123456789", "a9"), false},
  };
  for (const auto& c : cases) dir.write(std::string(c.folder) + "/job-state.json", c.text);
  auto store = AnimationJobStore::load(dir.path());
  for (const auto& c : cases) {
    // The last row lies one level too high, in the project's folder, so its folder name is not its
    // id. Asking for the id inside the file, a9, proves that the file was skipped and not merely
    // stored under another name. The std::string makes this a comparison of text and not of
    // pointers.
    const std::string id = c.folder == std::string("p1") ? "a9" : fs::path(c.folder).filename().string();
    EXPECT_EQ(store->get(id).has_value(), c.loads) << c.folder;
  }
  auto a1 = store->get("a1");
  // The folder comes from where the file was found, as the JSON holds none.
  EXPECT_EQ(a1->folder, dir.path() / "p1/a1");
  EXPECT_FALSE(a1->window_id);
  EXPECT_FALSE(a1->render_note);
  EXPECT_EQ(a1->status, AnimationJobStatus::presented);  // loading changes no status
  // Ids are matched with case.
  EXPECT_FALSE(store->get("A1"));
  // A missing directory gives an empty store that can still be asked, not a failure.
  EXPECT_TRUE(AnimationJobStore::load(dir.path() / "missing")->pending("p1").empty());
}

TEST(AnimationJobStore, SavesWholeFilesPrunesAndListsPending) {
  test::TempDir dir;
  auto store = AnimationJobStore::load(dir.path());
  // Creates the job's folder before saving, because save does not create one; the deleted-folder
  // case further down depends on that.
  const auto make = [&](std::string id, AnimationJobStatus status, std::string created, std::string project = "p1") {
    AnimationJob j;
    j.id = std::move(id);
    j.project_id = std::move(project);
    j.name = "Wave";
    j.status = status;
    j.report = json{{"zeta", 1}, {"alpha", {1, 2}}};
    j.created_at = std::move(created);
    j.folder = dir.path() / j.project_id / j.id;
    fs::create_directories(j.folder);
    store->save(j);
    return j;
  };
  // Ages are counted back from now, so 31 and 29 days stay on either side of the 30-day limit
  // whenever the test runs.
  const auto ago = [](int days) { return util::format_rfc3339(util::now() - std::chrono::hours(24) * days); };
  make("a_old_declined", AnimationJobStatus::declined, ago(31));
  make("a_old_change", AnimationJobStatus::changes_requested, ago(31));
  make("a_young_ready", AnimationJobStatus::ready, ago(29));
  make("a_old_presented", AnimationJobStatus::presented, ago(365));
  make("a_old_accepted", AnimationJobStatus::accepted, ago(365));
  // A declined job whose date cannot be parsed has no known age, so prune has to keep it.
  make("a_bad_time", AnimationJobStatus::declined, "yesterday");
  make("a_p2", AnimationJobStatus::presented, ago(1), "p2");
  make("a_newer", AnimationJobStatus::presented, ago(2));
  make("a_newest", AnimationJobStatus::presented, ago(1));

  const auto text = util::read_file(dir.path() / "p1/a_newer/job-state.json");
  ASSERT_TRUE(text);
  // The job's own fields keep a fixed order, with windowId before name, and an unset one is
  // written as null. Inside the report the keys are sorted: zeta was set first, but alpha comes
  // first in the file.
  EXPECT_NE(text->find("\"windowId\": null,\n  \"name\": \"Wave\""), std::string::npos) << *text;
  EXPECT_NE(text->find("\"report\": {\n    \"alpha\": [\n      1,\n      2\n    ],\n    \"zeta\": 1\n  }"),
            std::string::npos);
  EXPECT_EQ(text->back(), '}');
  EXPECT_EQ(codec::read_json<AnimationJob>(*text)->id, "a_newer");
  EXPECT_FALSE(fs::exists(dir.path() / "p1/a_newer/job-state.json.tmp"));

  // Pruning depends on status as well as age: the declined and changes_requested jobs of 31 days
  // go, while presented and accepted ones stay even after a year. A pruned job has to leave both
  // the table and the disk, or the next load would bring it back.
  store->prune(30);
  for (const char* gone : {"a_old_declined", "a_old_change"}) {
    EXPECT_FALSE(store->get(gone)) << gone;
    EXPECT_FALSE(fs::exists(dir.path() / "p1" / gone)) << gone;
  }
  for (const char* kept : {"a_young_ready", "a_old_presented", "a_old_accepted", "a_bad_time"})
    EXPECT_TRUE(store->get(kept)) << kept;

  std::vector<std::string> ids;
  for (const auto& j : store->pending("p1")) ids.push_back(j.id);
  // Oldest first: 365 days, then 2, then 1. By id, a_old_presented would come last. Jobs of p2 and
  // those that are not presented are left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"a_old_presented", "a_newer", "a_newest"}));
  EXPECT_TRUE(store->pending("p3").empty());

  // A deleted folder: the table holds the new state, no file appears.
  auto moved = *store->get("a_young_ready");
  fs::remove_all(moved.folder);
  moved.status = AnimationJobStatus::presented;
  // With its folder gone, the new status lives only in memory. That is why the reload below counts
  // three pending jobs and not four.
  store->save(moved);
  EXPECT_EQ(store->get("a_young_ready")->status, AnimationJobStatus::presented);
  EXPECT_FALSE(fs::exists(moved.folder));
  // A restart finds what was saved.
  EXPECT_EQ(AnimationJobStore::load(dir.path())->pending("p1").size(), 3u);
}

TEST(AnimationJobStore, OneRenderAndOneDecisionPerJobAtATime) {
  test::TempDir dir;
  auto store = AnimationJobStore::load(dir.path());
  runtime::CancellationToken cancel;
  auto first = store->build_slot().acquire(cancel);
  ASSERT_TRUE(first);
  runtime::CancellationToken give_up;
  // The slot is held by `first`, so nothing but this cancel can end the wait below. The delay lets
  // acquire start waiting before the cancel arrives.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    give_up.cancel();
  });
  EXPECT_FALSE(store->build_slot().acquire(give_up));
  canceller.join();
  first.release();
  // Succeeds only if the cancelled wait took nothing and the release gave the slot back.
  EXPECT_TRUE(store->build_slot().acquire(cancel));

  std::atomic<int> order{0};
  int second_saw = -1;
  // Held in an optional so that the turn can end before the join. Were it kept until the end of
  // the scope, join would wait for a thread that is itself waiting for this turn.
  std::optional<AnimationJobStore::DecisionTurn> turn(store->decision_turn("a1"));
  std::thread other([&] {
    auto t = store->decision_turn("a1");
    // Reads 1 if the thread had to wait for the first turn to end, and 0 if it was let in early.
    // second_saw needs no atomic because it is read only after the join.
    second_saw = order.load();
  });
  // Gives the other thread time to reach its wait. A slow start cannot fail the test, because the
  // turn is still held until `order` is 1; the pause only makes an early entry more likely to
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  order = 1;
  turn.reset();
  other.join();
  EXPECT_EQ(second_saw, 1);
}

TEST(AnimationJobFiles, ClipBakedExportAndProjectCopies) {
  test::TempDir dir;
  // Text that parses is stored as the value it holds, and text that does not stays a string.
  // Objects take the job's name, whether they had one or not ("x" becomes "Wave"); arrays and
  // strings have no place for it and are left as they are.
  const struct {
    json clip;
    json stored;
  } clips[] = {
      {json(R"({"name": "x", "duration": 1})"), {{"duration", 1}, {"name", "Wave"}}},
      {json("[1, 2]"), json::array({1, 2})},
      {json("not json"), json("not json")},
      {json("\"inner\""), json("inner")},
      {json{{"duration", 2}}, {{"duration", 2}, {"name", "Wave"}}},
  };
  for (const auto& c : clips) EXPECT_EQ(clip_file_value(c.clip, "Wave"), c.stored) << c.clip.dump();

  auto clip = read_clip(json{{"duration", 1}, {"keys", {{{"time", 0}, {"pose", {{"Neck", {{"rot", {0, 0, 0}}}}}}}}}});
  const BakedClip baked = bake_clip(*clip);
  ASSERT_TRUE(write_job_files(dir.path(), json{{"b", json::array()}, {"a", json::object()}}, baked));
  EXPECT_EQ(*util::read_file(dir.path() / "clip.json"), "{\n  \"a\": {},\n  \"b\": []\n}");
  const std::string text = *util::read_file(dir.path() / "baked.json");
  // rfind with position 0 matches only at the very start, which makes this a prefix test. It pins
  // the field order and the compact form, in contrast to the sorted, indented clip.json.
  EXPECT_EQ(text.rfind("{\"fps\":30,\"duration\":1.0,\"looped\":false,\"priority\":\"Action\",\"joints\":[\"Root\",", 0),
            0u)
      << text.substr(0, 120);
  const json b = json::parse(text);
  // One second at 30 fps is 30 steps, and counting both ends gives 31 frames.
  ASSERT_EQ(b["frames"].size(), 31u);
  EXPECT_EQ(b["frames"][0]["local"].size(), 15u);
  EXPECT_EQ(b["frames"][0]["world"][0].size(), 7u);
  EXPECT_EQ(b["poses"][0], "LowerTorso");
  EXPECT_EQ(b["parts"][14], "RightFoot");

  AnimationJob job;
  job.name = "Wave";
  job.folder = dir.path();
  // Reads baked.json back from the job's folder and takes the name from the job. `looped` is
  // renamed to `loop`, and each frame keeps only `t` and `local`.
  auto exported = bake_export(job);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->size(), 5u);
  EXPECT_EQ((*exported)["frames"].size(), 31u);
  EXPECT_EQ((*exported)["frames"][0].size(), 2u);
  EXPECT_EQ((*exported)["loop"], false);
  EXPECT_EQ((*exported)["name"], "Wave");
  dir.write("baked.json", R"({"frames": [{"t": 0}, 3], "looped": true})");
  // Absent fields come out as null and not as errors, even for a frame that is not an object: the
  // 3 becomes a frame with both fields null.
  EXPECT_EQ(*bake_export(job), json::parse(R"({"frames": [{"local": null, "t": 0}, {"local": null, "t": null}],
      "loop": true, "name": "Wave", "poses": null, "priority": null})"));
  dir.write("baked.json", "{");
  EXPECT_EQ(bake_export(job).error().message(), "EOF while parsing an object at line 1 column 1");
  fs::remove(dir.path() / "baked.json");
  EXPECT_EQ(bake_export(job).error().kind(), ErrorKind::Io);

  // Takes plain strings and the `text` of objects, and skips entries with neither. A value that is
  // not an array gives no texts.
  EXPECT_EQ(message_texts(json::array({"a", {{"text", "b"}}, {{"key", "c"}}, 3})),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(message_texts(json("a")).empty());

  // The first free name, a folder taking one too; a name taken by nothing
  // before it is used again.
  const fs::path project = dir.path() / "project";
  const fs::path animations = project / "assets/animations";
  fs::create_directories(project);
  auto held = HeldRoot::open(project);
  ASSERT_TRUE(held);
  const fs::path source = dir.write("clip-a.json", "{\"a\": 1}");
  const auto copied = [&] { return copy_to_animations(*held, "Wave", source).value().file.value_or("none"); };
  // Only the project folder existed before this call, so the copy has to create assets/animations
  // itself.
  EXPECT_EQ(copied(), "assets/animations/Wave.anim.json");
  dir.write("project/assets/animations/Wave 3.anim.json", "{}");
  fs::create_directories(animations / "Wave 2.anim.json");
  // Wave is the first copy, Wave 2 a folder and Wave 3 a file, so 4 is the first free number.
  EXPECT_EQ(copied(), "assets/animations/Wave 4.anim.json");
  EXPECT_EQ(*util::read_file(animations / "Wave 4.anim.json"), "{\"a\": 1}");

  // Two accepts of the same name at once each get a file of their own.
  std::vector<std::string> written(8);
  // Each thread writes to its own element of a vector sized beforehand, so no lock is needed.
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < written.size(); ++i)
    threads.emplace_back([&, i] { written[i] = copy_to_animations(*held, "Jump", source)->file.value_or(""); });
  for (auto& t : threads) t.join();
  std::sort(written.begin(), written.end());
  // unique finds only neighbouring duplicates, hence the sort before it.
  EXPECT_EQ(std::unique(written.begin(), written.end()), written.end());
  // A space sorts before a dot, so "Jump 2" to "Jump 8" come ahead of "Jump.anim.json".
  EXPECT_EQ(written.back(), "assets/animations/Jump.anim.json");
  EXPECT_EQ(*util::read_file(animations / "Jump 8.anim.json"), "{\"a\": 1}");
  // Nothing is left under a temporary name.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(animations)) files += e.is_regular_file();
  // Wave, Wave 3 and Wave 4 make three, and the Jump copies eight. The folder named Wave 2 is not
  // a regular file and adds nothing.
  EXPECT_EQ(files, 3u + 8u);
}

// A link where the clip's folders go (git keeps links, so a teammate's
// branch can carry one), to another user's folder or to one of the user's
// own outside the project: nothing is written through it, and the copy
// names the link for the user.
TEST(AnimationCopy, GoesThroughNoLink) {
  test::TempDir dir;
  const fs::path project = dir.path() / "project";
  fs::create_directories(project);
  const fs::path own = dir.path() / "elsewhere";
  fs::create_directories(own);
  const fs::path source = dir.write("clip.json", "{}");
  struct Case {
    std::string what, link;
    fs::path to;
  };
  std::vector<Case> cases{{"the user's own folder outside", "assets", own},
                          {"the user's own folder outside", "assets/animations", own}};
  // Making a folder as another user takes root, so an ordinary run checks only the user's own
  // folder.
  if (::geteuid() == 0) {
    const fs::path share = dir.path() / "share";
    fs::create_directories(share);
    ::chmod(share.c_str(), 01777);
    const fs::path theirs = share / "theirs";
    // The parent is writable by everyone, which lets the other user create a folder there; umask 0
    // leaves the new folder open to all, so file permissions would not stop a write through the
    // link.
    ASSERT_TRUE(test::as_other_user("umask 0; mkdir " + theirs.string()));
    cases.push_back({"another user's folder", "assets", theirs});
    cases.push_back({"another user's folder", "assets/animations", theirs});
  }
  // Opened once, before any link exists, so the links appear beneath a root that is already held.
  auto held = HeldRoot::open(project);
  ASSERT_TRUE(held);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " a link to " + c.what);
    // remove_all deletes a link itself and does not follow it, so the target folder survives for
    // the next case.
    fs::remove_all(project / "assets");
    fs::create_directories((project / c.link).parent_path());
    fs::create_directory_symlink(c.to, project / c.link);
    auto copied = copy_to_animations(*held, "Wave", source);
    // A link in the way is not an error: the call succeeds with no file and a sentence for the
    // user in not_copied.
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_FALSE(copied->file);
    EXPECT_EQ(copied->not_copied, "The animation was not copied into the project: " + c.link +
                                      " is a link: Quorvane writes into a project only through its own folders, so "
                                      "it wrote nothing through it.");
    EXPECT_TRUE(fs::is_empty(c.to));
  }
}

}  // namespace
}  // namespace zelvador::animation_workshop
