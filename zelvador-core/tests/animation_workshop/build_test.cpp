// The preview render against fake Blenders and the real headless one, and
// the build, present and decision bodies over a temporary store.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "animation_workshop/animation_workshop.hpp"
#include "support/png.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::animation_workshop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Takes one small clip through sampling, rendering, building, showing and the user's answer. The
// preview tests bake it and hand it to render_animation_preview with Python scripts in Blender's
// place, or with the real program where it is installed. The tool tests run on a Workshop with a
// temporary job store: animation_build returns an id, animation_present marks that job as shown,
// and decide_animation settles it through ports that the test supplies. Many expected texts rest
// on this clip's numbers, so changing it changes them too.
json wave_clip() {
  json keys = json::array();
  // The right shoulder turns from 0 to 150 and back to 0 over one second. One joint with three
  // keys gives the "3 joint keys" of the build report and leaves the other 14 joints in its list
  // of those that never move.
  for (auto [t, z] : {std::pair{0.0, 0}, {0.5, 150}, {1.0, 0}})
    keys.push_back({{"time", t}, {"pose", {{"RightShoulder", {{"rot", {0, 0, z}}}}}}});
  return {{"duration", 1}, {"keys", keys}};
}

// A Python stand-in for Blender that checks its command line, then runs `body`.
fs::path fake_blender(const test::TempDir& dir, const std::string& name, const std::string& body) {
  // After the fixed options, a[3] is the script, a[5] the job file and a[6] the path for the
  // result. A failed assertion ends the script without a result, which shows up as a render error.
  const fs::path path = dir.write(
      name, "#!/usr/bin/python3\nimport json, os, sys, time\na = sys.argv[1:]\n"
            "assert a[:3] == ['--background', '--factory-startup', '--python'], a\n"
            "assert a[4] == '--' and os.path.exists(a[3]) and os.path.exists(a[5]), a\n"
            "assert 'BLENDER_USER_SCRIPTS' not in os.environ\n"
            "job = json.load(open(a[5]))\nresult = a[6]\n" +
                body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(AnimationPreview, SheetTimesAndFrames) {
  auto once = read_clip(wave_clip());
  auto times = sheet_times(*once);
  // A clip that plays once is shown at both ends, so six pictures have five gaps: 1 / 5 = 0.2 s.
  EXPECT_EQ(times, (std::array<double, 6>{0, 0.2, 0.4, 0.6, 0.8, 1.0}));
  // At 30 frames a second 0.2 s is frame 6, and the last of the 31 frames has index 30.
  EXPECT_EQ(sheet_frames(bake_clip(*once), times), (std::array<std::size_t, 6>{0, 6, 12, 18, 24, 30}));
  json looped = wave_clip();
  looped["duration"] = 1.2;
  looped["loop"] = true;
  // Moves the last key along with the longer duration, so that it still marks the end of the clip.
  looped["keys"][2]["time"] = 1.2;
  // A loop leaves out its end, where it starts over: 1.2 / 6 = 0.2 s apart, the last picture at
  // 1.0 s. Played once, the same clip is spaced 1.2 / 5 = 0.24 s and ends on 1.2 s.
  EXPECT_EQ(sheet_times(*read_clip(looped)), (std::array<double, 6>{0, 0.2, 0.4, 0.6, 0.8, 1.0}));
  looped["loop"] = false;
  EXPECT_EQ(sheet_times(*read_clip(looped)), (std::array<double, 6>{0, 0.24, 0.48, 0.72, 0.96, 1.2}));
  // Half-way between two frames: the earlier one.
  BakedClip two;
  two.frames = {BakedFrame{0, {}, {}}, BakedFrame{0.1, {}, {}}, BakedFrame{0.2, {}, {}}};
  // 0.05 lies as near to frame 0 as to frame 1 and gives 0; in the same way 0.15 gives 1. The
  // zeros only fill the array.
  EXPECT_EQ(sheet_frames(two, {0.05, 0.15, 0.2, 0, 0, 0})[0], 0u);
  EXPECT_EQ(sheet_frames(two, {0.05, 0.15, 0.2, 0, 0, 0})[1], 1u);
  const json parts = preview_parts();
  ASSERT_EQ(parts.size(), 15u);
  EXPECT_EQ(parts[0].dump(), R"({"color":[13,105,172],"name":"LowerTorso","side":"","size":[1.991,0.401,1.004]})");
}

TEST(AnimationPreview, EachWayARenderFailsBecomesItsNote) {
  test::TempDir dir;
  auto clip = read_clip(wave_clip());
  const BakedClip baked = bake_clip(*clip);
  const auto times = sheet_times(*clip);
  // Each body is Python run by the fake, and an empty note means success. An 'ok' of 1 is not true
  // and so counts as failure, with a general text as no error is given. In the last case the
  // result file says true while the process exits with 4: the file decides, not the exit code.
  const struct {
    const char* name;
    std::string body;
    std::string note;
  } cases[] = {
      {"key_error", "json.dump({'ok': False, 'error': \"KeyError: 'parts'\"}, open(result, 'w'))",
       "The pictures could not be made (KeyError: 'parts')."},
      {"number_ok", "json.dump({'ok': 1}, open(result, 'w'))", "The pictures could not be made (Blender failed)."},
      {"no_result", "sys.exit(0)", "The pictures could not be made (Blender stopped without a result)."},
      {"garbage", "open(result, 'w').write('{')",
       "The pictures could not be made (unreadable render result: EOF while parsing an object at line 1 column 1)."},
      {"hangs", "time.sleep(60)", "The pictures could not be made (rendering took too long)."},
      {"ok_then_fails", "json.dump({'ok': True, 'error': None}, open(result, 'w')); sys.exit(4)", ""},
  };
  for (const auto& c : cases) {
    // A folder for each case, so that a result left by one cannot be read by the next.
    const fs::path folder = dir.path() / c.name;
    fs::create_directories(folder);
    // Only the hanging one is meant to meet the limit; the others keep the
    // usual one, which a slow start of Python on a busy machine never reaches.
    const bool timed_out = std::string(c.name) == "hangs";
    const auto started = std::chrono::steady_clock::now();
    auto r = render_animation_preview(fake_blender(dir, std::string(c.name) + ".py", c.body), folder, baked, times,
                                      runtime::CancellationToken{}, timed_out ? 1500ms : kRenderLimit);
    EXPECT_EQ(r ? std::string() : render_note(r.error()), c.note) << c.name;
    // Well under the 60 seconds the hanging fake would sleep, so passing means that the render did
    // not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
    // The job and the script go once Blender has exited; they stay after a time-out.
    EXPECT_EQ(fs::exists(folder / "render-job.json"), timed_out) << c.name;
    EXPECT_EQ(fs::exists(folder / "quorvane_anim_preview.py"), timed_out) << c.name;
  }
  const auto start = render_animation_preview(dir.path() / "no-such-blender", dir.path(), baked, times,
                                              runtime::CancellationToken{});
  // rfind from position 0 tests for a prefix; the rest of the message depends on the system.
  EXPECT_EQ(start.error().message().rfind("Could not start Blender: ", 0), 0u);
}

// The job's paths reach Blender as text: a folder whose path is not UTF-8
// is refused with what to set, before anything is written there.
TEST(AnimationPreview, AFolderWhosePathIsNotUtf8IsRefusedBeforeTheRender) {
  test::TempDir dir;
  // The byte FF cannot occur in UTF-8, yet Linux accepts it in a file name, so the folder can be
  // made.
  const fs::path folder = dir.path() / "h\xFF";
  fs::create_directories(folder);
  auto clip = read_clip(wave_clip());
  ASSERT_TRUE(clip);
  const auto r = render_animation_preview(dir.path() / "no-such-blender", folder, bake_clip(*clip), sheet_times(*clip),
                                          runtime::CancellationToken{});
  ASSERT_FALSE(r);
  // The program is missing here too. Getting Invalid instead of the "Could not start Blender"
  // error shows that the path is checked first.
  EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
  EXPECT_NE(r.error().message().find("set APPDATA (or XDG_DATA_HOME)"), std::string::npos) << r.error().message();
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(AnimationPreview, ATimedOutBlenderIsGoneBeforeTheNote) {
  test::TempDir dir;
  auto clip = read_clip(wave_clip());
  // The fake starts a grandchild that keeps writing; both must be dead once the render returns.
  const fs::path blender = fake_blender(dir, "writer.py",
                                        "pid = os.fork()\n"
                                        "while True:\n"
                                        "  open(os.path.join(job['out_dir'], 'sheet.png'), 'a').write('x')\n"
                                        "  time.sleep(0.02)");
  // After the fork parent and child both loop for good and write no result, so the limit of 2
  // seconds is what ends the render.
  auto r = render_animation_preview(blender, dir.path(), bake_clip(*clip), sheet_times(*clip),
                                    runtime::CancellationToken{}, 2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "rendering took too long");
  // A busy machine may end it before its first write: then no file comes either.
  const auto size_now = [&] {
    std::error_code ec;
    return fs::file_size(dir.path() / "sheet.png", ec);
  };
  const auto size = size_now();
  // Ten of the writer's pauses of 20 ms: a process still alive would have made the file grow by
  // then.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(size_now(), size);
}

TEST(AnimationPreview, RealHeadlessBlenderDrawsTheSheet) {
  const fs::path blender = "/usr/bin/blender";
  if (!fs::exists(blender)) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  test::TempDir dir;
  auto clip = read_clip(wave_clip());
  auto r = render_animation_preview(blender, dir.path(), bake_clip(*clip), sheet_times(*clip),
                                    runtime::CancellationToken{});
  ASSERT_TRUE(r) << r.error().message() << "\n" << util::read_file(dir.path() / "render-result.json").value_or("");
  const std::string png = *util::read_file(dir.path() / "sheet.png");
  // A PNG holds its width and height in bytes 16 to 23, so the text must reach past them before
  // the size is read.
  ASSERT_GT(png.size(), 24u);
  // Six times across and two views down make squares of 256: 6 x 256 = 1536 and 2 x 256 = 512.
  EXPECT_EQ(test::png_size(png), (std::pair<std::uint32_t, std::uint32_t>{1536, 512}));
  // The sheet and the .blend file stay in the folder, while the job, the script and the single
  // pictures are cleared away.
  EXPECT_TRUE(fs::exists(dir.path() / "animation.blend"));
  EXPECT_FALSE(fs::exists(dir.path() / "render-job.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "quorvane_anim_preview.py"));
  EXPECT_FALSE(fs::exists(dir.path() / "sheet-side-0.png"));
}

// A job store in a temporary folder, with inputs for project "p1". dir has to stay above store:
// members are built in the order they are declared, and the store loads from dir.
struct Workshop {
  test::TempDir dir;
  std::shared_ptr<AnimationJobStore> store = AnimationJobStore::load(dir.path() / "animations");
  // Leaving out blender builds without pictures, as on a machine that has no Blender.
  BuildInputs inputs(std::optional<fs::path> blender = std::nullopt) {
    BuildInputs in;
    in.project_id = "p1";
    in.window_id = "w1";
    in.blender = std::move(blender);
    // Keeps letters, digits and spaces. When nothing is left, as for "!!!", the name becomes
    // "Model".
    in.clean_name = [](std::string_view s) {
      std::string out;
      for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') out += c;
      return out.empty() ? std::string("Model") : out;
    };
    return in;
  }
};

TEST(AnimationTools, BuildAnswersWithTheReportAndRecordsTheJobAtTheEnd) {
  Workshop w;
  auto built = animation_build(*w.store, {{"name", "Wave"}, {"clip", wave_clip()}}, w.inputs());
  ASSERT_FALSE(built.reply.is_error) << built.reply.text;
  // "Animation " is 10 characters long, so the id begins at 10; it has 11 characters, the first an
  // "a". The other tests cut it out in the same way.
  const std::string id = built.reply.text.substr(10, 11);
  ASSERT_EQ(id.size(), 11u);
  EXPECT_EQ(id[0], 'a');
  // The whole reply is compared, so a change of wording in the report has to be made here too. The
  // 31 frames are 30 for the one second, plus the one at 0.
  const std::string expected =
      "Animation " + id +
      " \"Wave\" built: 1.00 s, plays once, priority Action, 3 joint keys, 31 frames.\n"
      "Never moves: Root, Waist, Neck, LeftShoulder, LeftElbow, LeftWrist, RightElbow, RightWrist, LeftHip, LeftKnee, "
      "LeftAnkle, RightHip, RightKnee, RightAnkle.\n"
      "No problem found by the checks.\n"
      "To make it better:\n"
      "- Only a few joints move: a lively animation moves the whole body a little (chest, head, the other arm).\n"
      "- The wrists stay stiff: let the hands trail the arms by a few frames (overlapping action).\n"
      "Blender is not installed, so there are no pictures: read the report carefully.\n"
      "Next: fix what is wrong with animation_build (base_job_id \"" +
      id + "\", the whole corrected clip); when it looks right, show it to the user with animation_present.";
  EXPECT_EQ(built.reply.text, expected);
  EXPECT_FALSE(built.sheet);
  auto job = w.store->get(id);
  ASSERT_TRUE(job);
  // The note is kept with the job, not just put into the reply.
  EXPECT_EQ(job->render_note, "Blender is not installed, so there are no pictures: read the report carefully.");
  // The times are recorded even though no picture was made.
  EXPECT_EQ(job->report["sheetTimes"], json::parse("[0.0, 0.2, 0.4, 0.6, 0.8, 1.0]"));
  for (const char* f : {"clip.json", "baked.json", "job-state.json"}) EXPECT_TRUE(fs::exists(job->file(f))) << f;
  EXPECT_EQ(json::parse(*util::read_file(job->file("clip.json")))["name"], "Wave");

  // Names: blank falls through to the default, punctuation is cleaned, a revision keeps its base's.
  auto blank = animation_build(*w.store, {{"name", "   "}, {"clip", wave_clip()}}, w.inputs());
  EXPECT_NE(blank.reply.text.find("\"Animation\" built"), std::string::npos);
  auto marks = animation_build(*w.store, {{"name", "!!!"}, {"clip", wave_clip()}}, w.inputs());
  EXPECT_NE(marks.reply.text.find("\"Model\" built"), std::string::npos);
  // No name is given, so the base job's "Wave" is used, and the new job remembers which one it
  // came from.
  auto revision = animation_build(*w.store, {{"base_job_id", id}, {"clip", wave_clip()}}, w.inputs());
  EXPECT_NE(revision.reply.text.find("\"Wave\" built"), std::string::npos);
  EXPECT_EQ(w.store->get(revision.reply.text.substr(10, 11))->base_job_id, id);

  // Some rows are wrong in two ways, which fixes the order of the checks. Without a project the
  // missing clip is not mentioned, and in the last row the foreign base job is reported before the
  // clip of 3 is read.
  const struct {
    json args;
    std::optional<std::string> project;
    std::string text;
  } refusals[] = {
      {json::object(), std::nullopt, "No Quorvane project is open for this animation."},
      {{{"clip", nullptr}}, "p1", "Give the clip (see animation_guide)."},
      {{{"clip", 3}}, "p1",
       "The clip does not follow the format: invalid type: integer `3`, expected struct ClipInput. Call "
       "animation_guide for the format."},
      {{{"clip", wave_clip()}, {"base_job_id", "a000"}}, "p1",
       "No animation a000: use the job id a previous animation_build returned."},
      {{{"clip", 3}, {"base_job_id", id}}, "p2", "That animation belongs to another project."},
  };
  const std::size_t jobs_before = w.store->pending("p1").size();
  for (const auto& r : refusals) {
    auto in = w.inputs();
    in.project_id = r.project;
    auto answer = animation_build(*w.store, r.args, in);
    EXPECT_TRUE(answer.reply.is_error);
    EXPECT_EQ(answer.reply.text, r.text);
  }
  EXPECT_EQ(w.store->pending("p1").size(), jobs_before);
}

TEST(AnimationTools, BuildWithBlenderAttachesTheSheet) {
  Workshop w;
  // The picture is not a real PNG: its bytes have to come back in built.sheet unchanged, without
  // being decoded.
  const fs::path blender = fake_blender(w.dir, "ok.py",
                                        "open(os.path.join(job['out_dir'], 'sheet.png'), 'wb').write(b'PNGDATA')\n"
                                        "json.dump({'ok': True, 'error': None}, open(result, 'w'))");
  auto built = animation_build(*w.store, {{"name", "Wave"}, {"clip", wave_clip()}}, w.inputs(blender));
  ASSERT_FALSE(built.reply.is_error);
  EXPECT_EQ(built.sheet, "PNGDATA");
  EXPECT_NE(built.reply.text.find("\nThe picture shows it at 0.00 s, 0.20 s, 0.40 s, 0.60 s, 0.80 s, 1.00 s (left to "
                                  "right): top row from its right side, bottom row from 3/4 front. Left limbs are "
                                  "blue, right limbs orange, the face is the dark plate.\nNext:"),
            std::string::npos)
      << built.reply.text;
  // Cancelled while waiting for the slot: no job is recorded.
  auto permit = w.store->build_slot().acquire(runtime::CancellationToken{});
  // The permit taken above is held to the end of the test, so this build has to wait for the slot,
  // and the cancel is what ends the wait.
  auto in = w.inputs(blender);
  // The thread takes its own copy of the token, so it refers to no local variable of the test and
  // may be detached.
  std::thread([c = in.cancel] {
    std::this_thread::sleep_for(50ms);
    c.cancel();
  }).detach();
  auto dropped = animation_build(*w.store, {{"name", "Gone"}, {"clip", wave_clip()}}, in);
  EXPECT_TRUE(dropped.reply.is_error);
  EXPECT_EQ(w.store->pending("p1").size(), 0u);
}

TEST(AnimationTools, ReportTextFromAnyStoredReport) {
  AnimationJob job;
  job.id = "a1";
  job.name = "Jump";
  // A report written by hand, with parts missing. The priority falls back to Action, the two
  // absent counts print as null, and the "x" among the times is skipped, leaving three.
  job.report = {{"duration", 1.4}, {"looped", false}, {"sheetTimes", {0, 0.35, "x", 0.7}}, {"warnings", json::array()}};
  EXPECT_EQ(animation_build_report(job),
            "Animation a1 \"Jump\" built: 1.40 s, plays once, priority Action, null joint keys, null frames.\n"
            "No problem found by the checks.\n"
            "The picture shows it at 0.00 s, 0.35 s, 0.70 s (left to right): top row from its right side, bottom row "
            "from 3/4 front. Left limbs are blue, right limbs orange, the face is the dark plate.\n"
            "Next: fix what is wrong with animation_build (base_job_id \"a1\", the whole corrected clip); when it "
            "looks right, show it to the user with animation_present.");
  const std::string guide = animation_guide_text();
  EXPECT_EQ(guide, animation_guide_text());
  // The line breaks around a heading make the search match a whole line and not a mention within a
  // sentence.
  for (const char* heading : {"# Animating the Roblox R15 character in Quorvane\n", "\n## Joints and what each angle does\n",
                              "\n## Clip format (the `clip` argument)\n", "\n## Making it look professional\n",
                              "\n## Your workflow\n"})
    EXPECT_NE(guide.find(heading), std::string::npos) << heading;
  EXPECT_NE(guide.find("\n- Root (moves LowerTorso): the whole body, turning at the hips."), std::string::npos);
  EXPECT_NE(guide.find("- RightAnkle (moves RightFoot): right foot. x+ lifts the toes, x- points them (tiptoe)\n"),
            std::string::npos);
  EXPECT_NE(guide.find("Core, Idle, Movement, Action, Action2, Action3, Action4"), std::string::npos);
  EXPECT_NE(guide.find("\"fps\": 30,"), std::string::npos);
  EXPECT_NE(guide.find("At most 400 joint keys"), std::string::npos);
}

TEST(AnimationTools, PresentReadAndDecide) {
  Workshop w;
  const fs::path project = w.dir.path() / "game";
  auto built = animation_build(*w.store, {{"name", "Wave"}, {"clip", wave_clip()}}, w.inputs());
  const std::string id = built.reply.text.substr(10, 11);

  // Presenting changes the stored job from built to presented, the state in which the answers
  // below find it.
  auto shown = animation_present(*w.store, {{"job_id", id}});
  EXPECT_EQ(shown.reply.text, "Shown to the user in Quorvane. Their answer will arrive as a message here, naming "
                              "animation " + id + ": stop now and wait for it.");
  ASSERT_TRUE(shown.job);
  EXPECT_EQ(shown.job->status, AnimationJobStatus::presented);
  EXPECT_EQ(animation_present(*w.store, {{"job_id", "nope"}}).reply.text,
            "No such animation: use the id animation_build returned.");

  auto reading = read_animation(*w.store, id);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->rig.size(), 15u);
  EXPECT_EQ(reading->rig[0]["name"], "LowerTorso");
  const std::string body = codec::write_json(*reading);
  EXPECT_EQ(body.rfind("{\"job\":{\"id\":\"" + id + "\"", 0), 0u);
  // The clip gave its duration as the integer 1; the baked one is written as 1.0.
  EXPECT_NE(body.find("\"baked\":{\"duration\":1.0,\"fps\":30,\"frames\":"), std::string::npos);

  int inserts = 0;
  json inserted;
  // The ports take the place of the project lookup, the check of the open place, Studio and the
  // saving of pictures. They capture by reference, so the test can count the inserts and change an
  // answer midway.
  DecisionPorts ports;
  ports.project_root = [&](const std::string& p) -> Result<HeldRoot> {
    if (p != "p1") return fail(CoreError::not_found("project " + p));
    auto held = HeldRoot::open(project);
    if (!held) return fail(CoreError::io(IoError::from_errno(held.error())));
    return std::move(*held);
  };
  // Empty lets an acceptance through; once it is set, require_place fails with its text.
  std::optional<std::string> place_refusal;
  ports.require_place = [&](const std::string& p) -> Result<void> {
    if (place_refusal) return fail(CoreError::invalid(*place_refusal));
    EXPECT_EQ(p, "p1");
    return {};
  };
  ports.insert = [&](const json& args) {
    ++inserts;
    inserted = args;
    // The line break in this reply has to come through unchanged into the note for the agent,
    // checked further down.
    return bridge::ToolResult{"Added KeyframeSequence \"Wave\"\nto Quorvane Animations", std::nullopt, false};
  };
  ports.save_pictures = [&](const fs::path& folder, const std::vector<std::string>& images) -> Result<std::vector<std::string>> {
    std::vector<std::string> paths;
    // Returns the paths p1.png, p2.png and so on without writing anything, as the test compares
    // just the text of the note.
    for (std::size_t i = 0; i < images.size(); ++i) paths.push_back(util::path_utf8(folder / fmt::format("p{}.png", i + 1)));
    return paths;
  };
  // With "Wave" and "Wave 2" taken, the accepted clip has to go to "Wave 3" and leave both files
  // alone. This write also makes the project folder that the port opens.
  w.dir.write("game/assets/animations/Wave.anim.json", "{}");
  w.dir.write("game/assets/animations/Wave 2.anim.json", "{}");

  // Two answers at once: one inserts, the other finds it answered.
  std::vector<Result<Decided>> answers;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      auto r = decide_animation(*w.store, id, "accept", "", {}, ports);
      // Both threads add to the same vector, so the lock covers the push but not the decision,
      // which has to stay free to overlap.
      std::lock_guard lock(m);
      answers.push_back(std::move(r));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(inserts, 1);
  // Either thread may win, so the two answers are told apart by success and not by their position.
  const auto& won = answers[0] ? answers[0] : answers[1];
  const auto& lost = answers[0] ? answers[1] : answers[0];
  ASSERT_TRUE(won);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "This animation was already answered.");
  EXPECT_EQ(won->reply.file, "assets/animations/Wave 3.anim.json");
  EXPECT_EQ(won->reply.job.status, AnimationJobStatus::accepted);
  EXPECT_EQ(won->note, "[Quorvane] The user accepted animation " + id +
                           " \"Wave\". Roblox Studio: Added KeyframeSequence \"Wave\"\nto Quorvane Animations Its key "
                           "poses are in the project at assets/animations/Wave 3.anim.json.");
  // Studio is given the 31 baked frames and not the clip's three keys.
  EXPECT_EQ(inserted["frames"].size(), 31u);
  EXPECT_EQ(inserted["name"], "Wave");
  EXPECT_EQ(animation_present(*w.store, {{"job_id", id}}).reply.text,
            "Animation " + id + " cannot be shown: it is Accepted.");

  // The project is read before Studio is asked: nothing is inserted without it.
  auto other = animation_build(*w.store, {{"name", "Run"}, {"clip", wave_clip()}}, w.inputs());
  const std::string id2 = other.reply.text.substr(10, 11);
  animation_present(*w.store, {{"job_id", id2}});
  // A copy of the stored job, moved to a project the port does not know and saved back. It is used
  // again below to put "p1" back.
  auto bad = w.store->get(id2);
  bad->project_id = "gone";
  w.store->save(*bad);
  EXPECT_EQ(decide_animation(*w.store, id2, "accept", "", {}, ports).error().message(), "not found: project gone");
  EXPECT_EQ(inserts, 1);
  // A refusal leaves the job presented, so the user can still answer it once the cause is gone.
  EXPECT_EQ(w.store->get(id2)->status, AnimationJobStatus::presented);
  // Nor into a place that is not the project's.
  bad->project_id = "p1";
  w.store->save(*bad);
  place_refusal = "The place open in Roblox Studio belongs to your project \"Obby\", not to this one.";
  EXPECT_EQ(decide_animation(*w.store, id2, "accept", "", {}, ports).error().message(), *place_refusal);
  EXPECT_EQ(inserts, 1);
  EXPECT_EQ(w.store->get(id2)->status, AnimationJobStatus::presented);
  // Cleared again, or the acceptance of "Hop" below would be refused as well.
  place_refusal.reset();

  // With a link where the clip goes, Studio still takes it, the user is
  // told, and the note names no file.
  auto hop = animation_build(*w.store, {{"name", "Hop"}, {"clip", wave_clip()}}, w.inputs());
  const std::string id3 = hop.reply.text.substr(10, 11);
  animation_present(*w.store, {{"job_id", id3}});
  test::TempDir outside;
  // The real folder, with the clips in it, goes first so that a link to a folder outside the
  // project can take its name.
  fs::remove_all(project / "assets");
  fs::create_directory_symlink(outside.path(), project / "assets");
  auto linked = decide_animation(*w.store, id3, "accept", "", {}, ports);
  ASSERT_TRUE(linked) << linked.error().message();
  // Studio is asked before the copy into the project is known to fail, so this second insert
  // counts although no file was written.
  EXPECT_EQ(inserts, 2);
  EXPECT_FALSE(linked->reply.file);
  EXPECT_EQ(linked->reply.not_copied,
            "The animation was not copied into the project: assets is a link: Quorvane writes into a project only "
            "through its own folders, so it wrote nothing through it.");
  EXPECT_EQ(linked->note.find("in the project at"), std::string::npos);
  // Nothing was written through the link: the folder it points to is still empty.
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A change needs words or a picture. Blanks alone are refused and leave the job open, while the
  // next call passes with no text and one picture.
  EXPECT_EQ(decide_animation(*w.store, id2, "change", "   ", {}, ports).error().message(), "Say what to change.");
  auto change = decide_animation(*w.store, id2, "change", "", {"AAAA"}, ports);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->note, "[Quorvane] The user wants changes to animation " + id2 +
                              " \"Run\": see the pictures. The user attached 1 picture(s) showing what they mean; open "
                              "each one to look at it before changing anything: " +
                              util::path_utf8(bad->folder / "p1.png") + ". Revise it with animation_build (base_job_id \"" +
                              id2 + "\", the whole clip), check the report and pictures, then animation_present again.");
  // The request for changes answered the job, so it is shown again before the next answer.
  animation_present(*w.store, {{"job_id", id2}});
  // "Accept" with a capital is not "accept", and neither is it "change", so it is taken as a
  // decline and cannot insert anything by mistake. The blanks around the text are trimmed in the
  // note.
  auto decline = decide_animation(*w.store, id2, "Accept", "  too stiff ", {}, ports);
  EXPECT_EQ(decline->note, "[Quorvane] The user declined animation " + id2 + " \"Run\". They said: too stiff");
  EXPECT_EQ(decline->reply.job.status, AnimationJobStatus::declined);
  EXPECT_EQ(codec::write_json(decline->reply).rfind("{\"job\":{", 0), 0u);
  // Fields without a value are written as null and not left out, so a reader finds the same keys
  // after a decline as after an acceptance.
  EXPECT_NE(codec::write_json(decline->reply).find(",\"studio\":null,\"file\":null,\"notCopied\":null}"), std::string::npos);
  EXPECT_EQ(decide_animation(*w.store, "nope", "decline", "", {}, ports).error().message(),
            "not found: This animation is no longer available.");
}

}  // namespace
}  // namespace zelvador::animation_workshop
