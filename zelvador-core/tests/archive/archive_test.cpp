// Unpacking hostile tar archives, made by Python's tarfile from a list of
// entries: links out of the folder are refused, FIFOs and devices passed
// over, special and world-writable modes dropped, entries and bytes capped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "archive/archive.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::archive {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kMakeTar = R"(import json, sys, tarfile, io
entries = json.load(open(sys.argv[2]))
kinds = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "sym": tarfile.SYMTYPE, "hard": tarfile.LNKTYPE,
         "fifo": tarfile.FIFOTYPE, "chr": tarfile.CHRTYPE}
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    for e in entries:
        i = tarfile.TarInfo(e["name"])
        i.type = kinds[e.get("type", "file")]
        i.mode = int(e.get("mode", "644"), 8)
        i.linkname = e.get("target", "")
        data = e.get("data", "").encode()
        i.size = len(data) if i.type == tarfile.REGTYPE else 0
        t.addfile(i, io.BytesIO(data) if i.size else None)
)";

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ArchiveUnpack, RefusesWhatLeavesTheFolderAndKeepsOnlyPlainFiles) {
  test::TempDir dir;
  const fs::path script = dir.write("make_tar.py", kMakeTar);
  struct Case {
    std::string label;
    Json entries;  // Json::array for one entry: Clang reads {entry} as the entry itself
    Limits limits;
    std::string error;  // empty: unpacked
    std::function<void(const fs::path&)> check;
  };
  const auto file = [](std::string name, std::string data, std::string mode = "644") {
    return Json{{"name", name}, {"data", data}, {"mode", mode}};
  };
  const auto link = [](std::string type, std::string name, std::string target) {
    return Json{{"name", name}, {"type", type}, {"target", target}};
  };
  const Case cases[] = {
      {"a plain archive", {file("bin/tool", "x", "755"), file("README", "r"), link("sym", "bin/alias", "tool")},
       {}, "", [](const fs::path& out) {
         EXPECT_EQ(*util::read_file(out / "bin" / "alias"), "x");
         EXPECT_EQ(mode_of(out / "bin" / "tool"), 0755u);
       }},
      {"a link up and out", {file("a", "x"), link("sym", "up", "../outside")}, {},
       "the archive holds an unsafe link: up", {}},
      {"an absolute link", Json::array({link("sym", "passwd", "/etc/passwd")}), {}, "the archive holds an unsafe link: passwd", {}},
      {"a link out through another link", {link("sym", "here", "."), link("sym", "out", "here/..")}, {},
       "the archive holds an unsafe link: out", {}},
      {"a hard link out", Json::array({link("hard", "h", "../victim")}), {}, "the archive holds an unsafe link: h", {}},
      {"a FIFO and a device", {Json{{"name", "pipe"}, {"type", "fifo"}}, Json{{"name", "tty"}, {"type", "chr"}},
                               file("kept", "k")},
       {}, "", [](const fs::path& out) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(out / "pipe")));
         EXPECT_FALSE(fs::exists(fs::symlink_status(out / "tty")));
         EXPECT_EQ(*util::read_file(out / "kept"), "k");
       }},
      {"setuid, setgid and world-writable modes",
       {file("suid", "s", "4755"), file("sgid", "g", "2775"), file("open", "o", "777"),
        Json{{"name", "shared"}, {"type", "dir"}, {"mode", "1777"}}},
       {}, "", [](const fs::path& out) {
         EXPECT_EQ(mode_of(out / "suid"), 0755u);
         EXPECT_EQ(mode_of(out / "sgid"), 0775u);
         EXPECT_EQ(mode_of(out / "open"), 0775u);
         EXPECT_EQ(mode_of(out / "shared"), 0775u);
       }},
      {"too many entries", {file("1", ""), file("2", ""), file("3", ""), file("4", "")}, {3, 1000},
       "the archive holds more than 3 entries", {}},
      {"as many entries as allowed", {file("1", ""), file("2", ""), file("3", "")}, {3, 1000}, "", {}},
      {"one file too large", Json::array({file("big", std::string(1001, 'b'))}), {10, 1000},
       "the archive unpacks to more than 1000 bytes", {}},
      {"files too large together", {file("a", std::string(600, 'a')), file("b", std::string(600, 'b'))}, {10, 1000},
       "the archive unpacks to more than 1000 bytes", {}},
      {"exactly the size allowed", {file("a", std::string(400, 'a')), file("b", std::string(600, 'b'))}, {10, 1000},
       "", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path work = dir.path() / std::to_string(++n);
    const fs::path out = work / "out";
    fs::create_directories(out);
    const fs::path spec = dir.write(std::to_string(n) + "/spec.json", c.entries.dump());
    const fs::path tar = work / "a.tar";
    const std::string command = "/usr/bin/python3 " + script.string() + " " + tar.string() + " " + spec.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << c.label;
    // Cases that are not about the caps get roomy ones.
    auto done = unpack(tar, out, c.limits.entries == 0 ? Limits{100, 1 << 20} : c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(done) << c.label << ": " << done.error();
      if (c.check) c.check(out);
    } else {
      ASSERT_FALSE(done) << c.label;
      EXPECT_EQ(done.error(), c.error) << c.label;
    }
    // Nothing lands beside the folder, whatever the archive says.
    for (const auto& entry : fs::directory_iterator(work))
      EXPECT_TRUE(entry.path().filename() == "out" || entry.path().filename() == "a.tar" ||
                  entry.path().filename() == "spec.json")
          << c.label << ": " << entry.path();
  }
}

}  // namespace
}  // namespace zelvador::archive
