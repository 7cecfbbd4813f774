// A batch of acts opens each folder once and each file beneath it, and
// meets the guard exactly as the same acts one by one do: links refused the
// same way, ignored and protected files, files beneath files, missing
// folders made; a folder its own delete removed is made again when a later
// write needs it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "support/in_child.hpp"
#include "support/older_kernel.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_at.hpp"
#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::batch_test {
namespace {

namespace fs = std::filesystem;

// A project with a link out and one inside, links to files out and inside,
// a protected file, an ignored folder, and a folder beside a file.
void lay_out(const fs::path& top) {
  const fs::path root = top / "game", outside = top / "outside";
  fs::create_directories(root);
  const auto put = [](const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  put(outside / "x.lua", "outside");
  put(root / "file.lua", "file");
  put(root / "dir" / "a.lua", "a");
  put(root / "inner" / "x.lua", "inner");
  put(root / ".env", "KEY=1");
  put(root / "node_modules" / "x.js", "x");
  put(root / ".gitignore", "node_modules/\n");
  // Relative, so that two layouts read alike.
  fs::create_directory_symlink("../outside", root / "out");
  fs::create_directory_symlink("inner", root / "inlink");
  fs::create_symlink("../outside/x.lua", root / "leaf.lua");
  fs::create_symlink("file.lua", root / "inleaf.lua");
}

// Every entry below `top`: a file's text, "<folder>" or the link's target.
std::map<std::string, std::string> tree_of(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (fs::recursive_directory_iterator it(top), end; it != end; ++it) {
    const std::string rel = it->path().lexically_relative(top).generic_string();
    const auto st = it->symlink_status();
    if (fs::is_symlink(st)) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st)) out[rel] = "<folder>";
    else out[rel] = util::read_file(it->path()).value_or("<unreadable>");
  }
  return out;
}

template <class T>
std::string said(const Result<T>& r) {
  if (!r) return std::string(r.error().kind_name()) + " " + r.error().message();
  if constexpr (std::is_same_v<T, std::optional<std::string>>) return *r ? "read " + **r : "absent";
  else if constexpr (std::is_same_v<T, bool>) return *r ? "there" : "not there";
  else return "ok";
}

using Act = std::function<std::string(const Workspace&, std::string_view, FileBatch*)>;

struct Outcome {
  std::string answer;
  std::map<std::string, std::string> tree;
  bool operator==(const Outcome&) const = default;
};

Outcome run(const Act& act, std::string_view path, bool in_batch) {
  test::TempDir dir;
  const fs::path top = fs::canonical(dir.path());
  lay_out(top);
  auto files = test::workspace_at(top / "game");
  EXPECT_TRUE(files) << files.error().debug();
  std::optional<FileBatch> batch;
  if (in_batch) {
    batch.emplace(*files);
    const std::string_view paths[] = {path};
    EXPECT_TRUE(batch->record_writes(paths));
  }
  std::string answer = act(*files, path, batch ? &*batch : nullptr);
  batch.reset();
  auto tree = tree_of(top);
  // The temporaries' names differ by their ids alone.
  std::erase_if(tree, [](const auto& e) { return util::is_atomic_write_temp(fs::path(e.first).filename().string()); });
  return {std::move(answer), std::move(tree)};
}

class BatchGuard : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) older_.emplace(workspace::MountIdWays{}, false);
  }
  std::optional<test::OlderKernel> older_;
};

TEST_P(BatchGuard, EachActInABatchMeetsTheGuardAsTheActAloneDoes) {
  const std::map<std::string, Act> acts = {
      {"read", [](const Workspace& f, std::string_view p, FileBatch* b) { return said(f.read_bytes(p, AccessMode::Write, b)); }},
      {"holds", [](const Workspace& f, std::string_view p, FileBatch* b) { return said(f.holds(p, AccessMode::Write, b)); }},
      {"write",
       [](const Workspace& f, std::string_view p, FileBatch* b) {
         return said(f.write_file(p, "new", AccessMode::Write, WriteFlush::Batched, b));
       }},
      {"stage and commit",
       [](const Workspace& f, std::string_view p, FileBatch* b) {
         auto staged = f.stage_write(p, "staged", AccessMode::WriteIgnoringIgnoreRules, b);
         return staged ? said(f.commit(*staged)) : said(staged);
       }},
      {"delete", [](const Workspace& f, std::string_view p, FileBatch* b) { return said(f.delete_file(p, AccessMode::Write, b)); }},
  };
  const char* paths[] = {"file.lua",   "dir/a.lua",        "dir/new/deep.lua", "missing/x.lua", "out/x.lua",
                         "out/new.lua", "inlink/x.lua",    "leaf.lua",         "inleaf.lua",    "file.lua/x",
                         ".env",        "node_modules/x.js", "inner"};
  for (const auto& [name, act] : acts) {
    for (const char* path : paths) {
      const Outcome alone = run(act, path, false), batched = run(act, path, true);
      EXPECT_EQ(batched.answer, alone.answer) << name << " " << path;
      EXPECT_EQ(batched.tree, alone.tree) << name << " " << path;
    }
  }
}

TEST_P(BatchGuard, AFolderItsDeleteRemovedIsMadeAgainForALaterWrite) {
  test::TempDir dir;
  const fs::path top = fs::canonical(dir.path());
  lay_out(top);
  auto files = test::workspace_at(top / "game");
  ASSERT_TRUE(files);
  FileBatch batch(*files);
  const std::string_view paths[] = {"dir/b/c.lua", "dir/a.lua"};
  ASSERT_TRUE(batch.record_writes(paths));
  // Read first, so that the batch holds the folder open.
  EXPECT_EQ(said(files->read_bytes("dir/a.lua", AccessMode::Write, &batch)), "read a");
  EXPECT_EQ(said(files->read_bytes("dir/b/c.lua", AccessMode::Write, &batch)), "absent");
  ASSERT_TRUE(files->delete_file("dir/a.lua", AccessMode::Write, &batch));
  EXPECT_FALSE(fs::exists(top / "game" / "dir"));
  ASSERT_TRUE(files->write_file("dir/b/c.lua", "c", AccessMode::Write, WriteFlush::Batched, &batch));
  ASSERT_TRUE(files->write_file("dir/a.lua", "a again", AccessMode::Write, WriteFlush::Batched, &batch));
  EXPECT_EQ(util::read_file(top / "game" / "dir" / "b" / "c.lua").value_or(""), "c");
  EXPECT_EQ(util::read_file(top / "game" / "dir" / "a.lua").value_or(""), "a again");
  // A batch of one workspace is not another's: the other acts alone.
  auto other = test::workspace_at(top / "game");
  ASSERT_TRUE(other);
  EXPECT_EQ(said(other->read_bytes("dir/a.lua", AccessMode::Write, &batch)), "read a again");
}

INSTANTIATE_TEST_SUITE_P(Openat2AndPerComponent, BatchGuard, ::testing::Bool());

// A batch over more folders than the process may hold open lets go of the
// folders it no longer needs, and reads, writes and removes every file.
TEST(FileBatch, ABatchOverMoreFoldersThanDescriptorsActsOnEveryFile) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "game";
  constexpr int kFolders = 300;
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(root / fmt::format("f{}", i));
    std::ofstream(root / fmt::format("f{}", i) / "a.lua") << i;
  }
  const std::string answer = test::answer_in_child([&]() -> std::string {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return "no limit";
    auto files = test::workspace_at(root);
    if (!files) return files.error().debug();
    FileBatch batch(*files);
    for (int i = 0; i < kFolders; ++i) {
      const std::string a = fmt::format("f{}/a.lua", i), b = fmt::format("f{}/b.lua", i);
      const std::string_view paths[] = {a, b};
      if (auto r = batch.record_writes(paths); !r) return r.error().debug();
      auto read = files->read_bytes(a, AccessMode::Write, &batch);
      if (!read || !*read || **read != std::to_string(i)) return "not read: " + a;
      if (auto w = files->write_file(b, "b", AccessMode::Write, WriteFlush::Batched, &batch); !w) return w.error().debug();
      if (auto d = files->delete_file(a, AccessMode::Write, &batch); !d) return d.error().debug();
    }
    return "done";
  });
  EXPECT_EQ(answer, "done");
  for (int i = 0; i < kFolders; ++i) {
    EXPECT_EQ(util::read_file(root / fmt::format("f{}", i) / "b.lua").value_or(""), "b") << i;
    EXPECT_FALSE(fs::exists(root / fmt::format("f{}", i) / "a.lua")) << i;
  }
}

}  // namespace
}  // namespace zelvador::batch_test
