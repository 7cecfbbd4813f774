// Code sync and the project graph against outside tools on the same input:
// the sync version of a 2,000-file project beside find listing the sizes and
// times of the same tree, the status's summary of a project that leaves out
// 150,000 things beside find listing its folder, the reference scan of
// 100,000 lines beside grep counting its requires, and the coverage of a
// densely connected graph; the status of a package whose project file maps
// itself through a link beside find listing it; and the status of a project
// whose package and synced folder hold links into a folder nested 1,980
// deep beside find -L following them, with the folder chooser's listing of
// those links beside ls -LF; the status of a synced folder holding two
// links to itself and 10,000 files beside find -L walking it; and the
// status, the version and the manifest of 13,000 links to one script at the
// bottom of 15 folders with 255-byte names beside find -L following them
// (the program's memory after eight of those statuses at once is measured
// on the real program, in shell_bench).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/bridge.hpp"
#include "folders.hpp"
#include "rg.hpp"
#include "side_by_side.hpp"

namespace zelvador::bridge {
namespace {

namespace fs = std::filesystem;

// A folder made once for the whole run and removed at exit.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string name = (fs::temp_directory_path() / "zv-sync-bench-XXXXXX").string();
    dir = ::mkdtemp(name.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const fs::path& rel, const std::string& text) const {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
  }
};

// A Rojo project of 2,000 scripts in 40 folders over three mounts.
const Scratch& project() {
  static const Scratch s = [] {
    Scratch out;
    out.write("default.project.json",
              R"({"name":"Big","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src/shared"}},)"
              R"("ServerScriptService":{"Server":{"$path":"src/server"}},)"
              R"("StarterPlayer":{"StarterPlayerScripts":{"Client":{"$path":"src/client"}}}}})");
    const char* mounts[] = {"src/shared", "src/server", "src/client"};
    for (int i = 0; i < 2000; ++i)
      out.write(fmt::format("{}/F{:02}/M{:04}.luau", mounts[i % 3], i % 40, i),
                fmt::format("local M = {{}}\nfunction M.run() return {} end\nreturn M\n", i));
    return out;
  }();
  return s;
}

void SyncVersion(benchmark::State& state) {
  const fs::path root = project().dir;
  for (auto _ : state) benchmark::DoNotOptimize(sync_version(root));
}
BENCHMARK(SyncVersion)->Unit(benchmark::kMillisecond);

void FindSizesAndTimes(benchmark::State& state) {
  const std::string root = project().dir.string();
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_program("/usr/bin/find", {"find", root, "-printf", "%s %T@\n"}));
}
BENCHMARK(FindSizesAndTimes)->Unit(benchmark::kMillisecond);

// 50,000 project nodes of `$className` alone and 100,000 text files in the
// synced folder: what the status names of it is rebuilt every 2 s.
const Scratch& leaving_out() {
  static const Scratch s = [] {
    Scratch out;
    std::string nodes;
    for (int i = 0; i < 50000; ++i) nodes += fmt::format(R"(,"Remote{}":{{"$className":"RemoteEvent"}})", i);
    out.write("default.project.json",
              R"({"name":"Big","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src/shared"})" +
                  nodes + "}}}");
    out.write("src/shared/Main.luau", "return 1\n");
    for (int i = 0; i < 100000; ++i) std::ofstream(out.dir / "src/shared" / fmt::format("Note{}.txt", i)) << "x";
    return out;
  }();
  return s;
}

void SummaryOfAProjectThatLeavesOutMuch(benchmark::State& state) {
  const fs::path root = leaving_out().dir;
  for (auto _ : state) benchmark::DoNotOptimize(code_sync_summary(root));
}
BENCHMARK(SummaryOfAProjectThatLeavesOutMuch)->Unit(benchmark::kMillisecond);

void FindListingTheLeftOutFolder(benchmark::State& state) {
  const std::string root = leaving_out().dir.string();
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_program("/usr/bin/find", {"find", root, "-printf", "%s %T@\n"}));
}
BENCHMARK(FindListingTheLeftOutFolder)->Unit(benchmark::kMillisecond);

// A Wally package whose 1 MB project file maps itself ("$path": "self",
// a link to its own folder) 40,000 times, and one whose 1 MB project file
// maps its lib/ as often: the status stays within its work however the
// packages are made, beside find listing the same folder.
const Scratch& self_mapping() {
  static const Scratch s = [] {
    Scratch out;
    out.write("default.project.json",
              R"({"name":"Game","tree":{"$className":"DataModel","ReplicatedStorage":{"Packages":{"$path":"Packages"}}}})");
    const std::string pkg = "Packages/_Index/owner_pkg@1.0.0/pkg/";
    out.write(pkg + "lib/init.lua", "return {}\n");
    std::string nodes;
    for (int i = 0; nodes.size() < (1u << 20) - 100; ++i) nodes += fmt::format(R"(,"N{}":{{"$path":"self"}})", i);
    out.write(pkg + "default.project.json", R"({"name":"pkg","tree":{"$path":"lib")" + nodes + "}}");
    fs::create_directory_symlink(".", out.dir / pkg / "self");
    const std::string again = "Packages/_Index/owner_again@1.0.0/again/";
    out.write(again + "lib/init.lua", "return {}\n");
    std::string libs;
    for (int i = 0; libs.size() < (1u << 20) - 100; ++i) libs += fmt::format(R"(,"N{}":{{"$path":"lib"}})", i);
    out.write(again + "default.project.json", R"({"name":"again","tree":{"$className":"Folder")" + libs + "}}");
    return out;
  }();
  return s;
}

void SummaryOfASelfMappingPackage(benchmark::State& state) {
  const fs::path root = self_mapping().dir;
  CodeSyncSummary summary;
  for (auto _ : state) benchmark::DoNotOptimize(summary = code_sync_summary(root));
  // The scripts below the packages, and whether the work ran out counting them.
  for (const auto& l : summary.left_out)
    if (l.kind == SyncLeftOutKind::dot_name) {
      state.counters["scripts"] = static_cast<double>(l.scripts);
      state.counters["at_least"] = l.at_least;
    }
}
BENCHMARK(SummaryOfASelfMappingPackage)->Unit(benchmark::kMillisecond);

void FindListingTheSelfMappingPackage(benchmark::State& state) {
  const std::string root = self_mapping().dir.string();
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_program("/usr/bin/find", {"find", root, "-printf", "%s %T@\n"}));
}
BENCHMARK(FindListingTheSelfMappingPackage)->Unit(benchmark::kMillisecond);

// A package and the synced folder each holding 100 links to the bottom of
// Packages/.deep, 1,980 folders "a" nested (a path of about 4,000 bytes,
// never walked itself: its name starts with a dot).
const Scratch& deep_links() {
  static const Scratch s = [] {
    Scratch out;
    out.write("default.project.json",
              R"({"name":"Game","tree":{"$className":"DataModel","ReplicatedStorage":{)"
              R"("Packages":{"$path":"Packages"},"Shared":{"$path":"src"}}}})");
    const fs::path pkg = out.dir / "Packages/_Index/owner_pkg@1.0.0";
    fs::create_directories(pkg);
    fs::create_directories(out.dir / "src");
    fs::create_directories(out.dir / "Packages/.deep");
    int fd = ::open((out.dir / "Packages/.deep").c_str(), O_DIRECTORY | O_CLOEXEC);
    std::string down;
    for (int i = 0; i < 1980 && fd >= 0; ++i) {
      (void)::mkdirat(fd, "a", 0755);
      const int next = ::openat(fd, "a", O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      down += "/a";
    }
    if (fd >= 0) ::close(fd);
    for (int i = 0; i < 100; ++i) {
      fs::create_directory_symlink("../../.deep" + down, pkg / fmt::format("link{}", i));
      fs::create_directory_symlink("../Packages/.deep" + down, out.dir / "src" / fmt::format("link{}", i));
    }
    return out;
  }();
  return s;
}

// The status the page asks for every 2 s, beside find following the same
// links from the same folders.
void StatusOfDeepLinksBesideFindL(benchmark::State& state) {
  const fs::path root = deep_links().dir;
  const std::string src = (root / "src").string(), pkg = (root / "Packages/_Index").string();
  bench::side_by_side(
      state, 5, 3, [&] { benchmark::DoNotOptimize(code_sync_summary(root)); },
      [&] { benchmark::DoNotOptimize(bench::run_program("/usr/bin/find", {"find", "-L", src, pkg})); });
}
BENCHMARK(StatusOfDeepLinksBesideFindL)->Unit(benchmark::kMillisecond)->Iterations(1);

// The page's folder chooser listing the 100 links, beside ls -LF (which,
// like the chooser, learns each entry's kind through its link; ls -L alone
// only prints the names).
void ChooserListingOfDeepLinksBesideLsLF(benchmark::State& state) {
  const fs::path root = deep_links().dir;
  const std::string src = (root / "src").string();
  bench::side_by_side(
      state, 5, 3, [&] { benchmark::DoNotOptimize(quorvane::list_folders(root, src, false)); },
      [&] { benchmark::DoNotOptimize(bench::run_program("/bin/ls", {"ls", "-LF", src})); });
}
BENCHMARK(ChooserListingOfDeepLinksBesideLsLF)->Unit(benchmark::kMillisecond)->Iterations(1);

// A synced folder holding two links to itself ("a" and "b", both ".") and
// 10,000 empty text files.
const Scratch& looping_folder() {
  static const Scratch s = [] {
    Scratch out;
    out.write("default.project.json",
              R"({"name":"Game","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src"}}}})");
    for (int i = 0; i < 10000; ++i) out.write(fmt::format("src/note{}.txt", i), "");
    fs::create_directory_symlink(".", out.dir / "src/a");
    fs::create_directory_symlink(".", out.dir / "src/b");
    return out;
  }();
  return s;
}

// The status the page asks for every 2 s, beside find following the same
// links (it sees each loop and walks the folder once).
void StatusOfALoopingFolderBesideFindL(benchmark::State& state) {
  const fs::path root = looping_folder().dir;
  const std::string src = (root / "src").string();
  bench::side_by_side(
      state, 5, 3, [&] { benchmark::DoNotOptimize(code_sync_summary(root)); },
      [&] { benchmark::DoNotOptimize(bench::run_program("/usr/bin/find", {"find", "-L", src})); });
}
BENCHMARK(StatusOfALoopingFolderBesideFindL)->Unit(benchmark::kMillisecond)->Iterations(1);

// 13,000 links in the synced folder to one script at the bottom of 15
// folders with 255-byte names (outside the synced folder), by a relative
// or an absolute path: each link makes the kernel look up some 20 long
// components, and there are more than twice the links one walk's work follows.
Scratch make_long_names(bool absolute) {
  Scratch out;
  out.write("default.project.json",
            R"({"name":"Game","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src"}}}})");
  fs::path down = "deep";
  for (char c = 'a'; c < 'a' + 15; ++c) down /= std::string(255, c);
  out.write(down / "Script.lua", "return 1\n");
  fs::create_directories(out.dir / "src");
  const fs::path target = absolute ? fs::canonical(out.dir) / down / "Script.lua" : ".." / down / "Script.lua";
  for (int i = 0; i < 13000; ++i) fs::create_symlink(target, out.dir / "src" / fmt::format("L{:05}.lua", i));
  return out;
}

const Scratch& long_names(bool absolute) {
  static const Scratch rel = [] { return make_long_names(false); }();
  static const Scratch abs = [] { return make_long_names(true); }();
  return absolute ? abs : rel;
}

void StatusOfLongNameLinksBesideFindL(benchmark::State& state) {
  const fs::path root = long_names(state.range(0) != 0).dir;
  const std::string src = (root / "src").string();
  CodeSyncSummary summary;
  bench::side_by_side(
      state, 5, 2, [&] { summary = code_sync_summary(root); },
      [&] { benchmark::DoNotOptimize(bench::run_program("/usr/bin/find", {"find", "-L", src})); });
  state.counters["scripts"] = static_cast<double>(summary.scripts);
}
BENCHMARK(StatusOfLongNameLinksBesideFindL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// What a heartbeat and a pull do with the same folder, beside find -L.
void VersionAndManifestOfLongNameLinksBesideFindL(benchmark::State& state) {
  const fs::path root = long_names(false).dir;
  const std::string src = (root / "src").string();
  const bool pull = state.range(0) != 0;
  bench::side_by_side(
      state, 5, 2,
      [&] {
        if (pull) benchmark::DoNotOptimize(build_sync_manifest(root, {}));
        else benchmark::DoNotOptimize(sync_version(root));
      },
      [&] { benchmark::DoNotOptimize(bench::run_program("/usr/bin/find", {"find", "-L", src})); });
}
BENCHMARK(VersionAndManifestOfLongNameLinksBesideFindL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// 100,000 lines of ordinary module code: requires, lookups and plain lines.
const std::string& long_source() {
  static const std::string s = [] {
    std::string out;
    const char* lines[] = {
        "local RS = game:GetService(\"ReplicatedStorage\")",
        "local Util = require(RS.Modules.Util)",
        "local remote = RS:WaitForChild(\"Remotes\"):FindFirstChild(\"Hit\") -- the hit event",
        "for i = 1, 10 do total = total + Util.score(i) end",
        "local Other = require(script.Parent.Other)",
        "if player.Character then player.Character:FindFirstChild(\"Humanoid\").Health = 0 end",
        "print(\"done\", total)",
        "return M",
    };
    for (int i = 0; i < 100000; ++i) {
      out += lines[i % 8];
      out += '\n';
    }
    return out;
  }();
  return s;
}

void ScanReferences(benchmark::State& state) {
  const std::string& source = long_source();
  for (auto _ : state) benchmark::DoNotOptimize(graph::scan_references("ServerScriptService.Main", source));
}
BENCHMARK(ScanReferences)->Unit(benchmark::kMillisecond);

void GrepRequires(benchmark::State& state) {
  static const Scratch s = [] {
    Scratch out;
    out.write("Main.lua", long_source());
    return out;
  }();
  const std::string file = (s.dir / "Main.lua").string();
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_program("/usr/bin/grep", {"grep", "-c", "require(", file}));
}
BENCHMARK(GrepRequires)->Unit(benchmark::kMillisecond);

// 300 scripts, each requiring every other: the worst case of the cycle search.
void CoverageOfADenseGraph(benchmark::State& state) {
  ProjectGraph g;
  for (int i = 0; i < 300; ++i) {
    GraphNode& n = g.upsert_node(fmt::format("ReplicatedStorage.M{:03}", i), fmt::format("M{:03}", i), "ModuleScript");
    n.sha256 = std::string(64, 'a');
    for (int j = 0; j < 300; ++j)
      if (j != i) {
        const std::string t = fmt::format("ReplicatedStorage.M{:03}", j);
        n.references.push_back({GraphReferenceKind::Dependency, t, t, 1});
      }
  }
  for (auto _ : state) benchmark::DoNotOptimize(graph_coverage(g));
}
BENCHMARK(CoverageOfADenseGraph)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvador::bridge

BENCHMARK_MAIN();
