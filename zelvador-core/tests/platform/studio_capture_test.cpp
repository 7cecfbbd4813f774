// The Studio window capture on a private Xvfb display with stand-in Studio
// windows: which window is chosen, the minimised and missing texts, a covered
// window's own pixels, and the scaling of wide windows; the scaling and the
// PNG encoder also on their own.
#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace zelvador::platform {
namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<unsigned char> pixels;
  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const auto* p = &pixels[(std::size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

Decoded decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr);
  return out;
}

TEST(StudioCapture, BlocksAreTruncatedMeansAndColoursSwapToRgb) {
  // 2 x 1 blue-green-red pixels: pure blue, then a mix.
  const std::string bgrx = {'\xff', 0, 0, 0, 10, 20, 30, 0};
  const RgbPicture same = scale_to_rgb(bgrx, 2, 1);
  EXPECT_EQ(same.rgb, (std::string{0, 0, '\xff', 30, 20, 10}));
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  } cases[] = {{1280, 5, 1280, 5}, {1281, 720, 1280, 719}, {2560, 1440, 1280, 720}, {4000, 2, 1280, 1}};
  for (const auto& c : cases) {
    const RgbPicture p = scale_to_rgb(std::string(std::size_t(c.w) * c.h * 4, '\x07'), c.w, c.h);
    EXPECT_EQ(p.width, c.out_w);
    EXPECT_EQ(p.height, c.out_h);
    EXPECT_EQ(p.rgb, std::string(std::size_t(c.out_w) * c.out_h * 3, '\x07'));
  }
  // A 2 x 2 block of 0, 1, 2 and 4 averages to 1 (7 / 4 rounded down).
  std::string quad(2560 * 2 * 4, '\0');
  quad[4 * 1] = 1;
  quad[4 * 2560] = 2;
  quad[4 * 2561] = 4;
  EXPECT_EQ(scale_to_rgb(quad, 2560, 2).rgb.substr(0, 3), (std::string{0, 0, 1}));

  const auto png = encode_png(same);
  ASSERT_TRUE(png);
  const Decoded d = decode(*png);
  EXPECT_EQ(d.width, 2u);
  EXPECT_EQ(d.at(0, 0), (Rgb{0, 0, 255}));
  EXPECT_EQ(png->substr(24, 2), (std::string{8, 2}));  // bit depth 8, colour type RGB
}

TEST(StudioCapture, WithoutADisplayStudioIsNotOpen) {
  EXPECT_EQ(capture_studio_window(std::nullopt, std::vector<int>{::getpid()}, std::string(":9999")).error(),
            "Roblox Studio is not open on this computer.");
}

struct OnXvfb : ::testing::Test {
  std::optional<test::XvfbDisplay> x;
  std::string display;
  test::TempDir bin;
  std::string studio;  // the stand-in under Studio's name

  void SetUp() override {
    if (!test::xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed: run scripts/setup.sh";
    x.emplace();
    display = x->name;
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    studio = test::studio_named(FAKE_STUDIO_WINDOW, bin.path());
  }
  void open_window(const std::string& title, int w, int h, const std::string& colour, const std::string& mode = "") {
    ASSERT_TRUE(x->open_window(studio, title, w, h, colour, mode));
  }
  void open_other_window(const std::string& title, int w, int h, const std::string& colour,
                         const std::string& mode = "") {
    ASSERT_TRUE(x->open_window(FAKE_STUDIO_WINDOW, title, w, h, colour, mode));
  }
  // Every window's process, as if each had paired the plugin.
  std::vector<int> owners() const {
    std::vector<int> pids;
    for (const auto& w : x->windows) pids.push_back(w.pid);
    return pids;
  }
  Decoded capture(const std::optional<std::string>& hint) {
    auto picture = capture_studio_window(hint, owners(), display);
    EXPECT_TRUE(picture) << picture.error();
    return picture ? decode(picture->png) : Decoded{};
  }
};

// A window is Studio's only when its owner is the paired Studio: another
// program's window with a Studio title, one that names no owner, one that
// names Studio's process as its owner without being Studio's, and one of a
// copy of Studio's program that is not among the owners, are passed over,
// and the answer says which window was taken.
TEST_F(OnXvfb, OnlyAWindowOfThePairedRobloxStudioIsTaken) {
  open_other_window("Obby - Roblox Studio", 40, 30, "ff0000");
  open_window("Obby - Roblox Studio", 40, 30, "00ff00", "nopid");
  open_window("Lobby", 40, 30, "00ff00");
  open_other_window("Obby - Roblox Studio", 40, 30, "ff00ff", "pid=" + std::to_string(x->windows[2].pid));
  open_window("Obby - Roblox Studio", 40, 30, "ffff00");
  std::vector<int> paired = owners();
  paired.pop_back();
  EXPECT_EQ(capture_studio_window(std::string("Obby"), paired, display).error(),
            "Roblox Studio is not open on this computer.");
  open_window("Arena - Roblox Studio", 40, 30, "0000ff");
  open_other_window("Arena - Roblox Studio", 40, 30, "ff0000");
  paired.push_back(x->windows[5].pid);
  paired.push_back(x->windows[6].pid);
  EXPECT_EQ(capture_studio_window(std::string("Obby"), std::vector<int>{}, display).error(),
            "Roblox Studio is not open on this computer.");
  auto picture = capture_studio_window(std::string("Obby"), paired, display);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(decode(picture->png).at(5, 5), (Rgb{0, 0, 255}));
  EXPECT_EQ(picture->title, "Arena - Roblox Studio");
  EXPECT_EQ(picture->owner, (StudioProcess{x->windows[5].pid, "RobloxStudioBet"}));
}

// Only what the kernel recorded counts: the executable, and under Wine the
// program files it mapped; the name and the command line are the process's
// own to write.
TEST(StudioProcess, IsKnownByItsExecutableOrTheProgramWineMapped) {
  test::TempDir proc;
  const std::string wine_studio =
      "/home/u/.local/share/vinegar/prefixes/studio/drive_c/Program Files/Roblox/Versions/version-1/"
      "RobloxStudioBeta.exe";
  const auto maps_of = [](std::initializer_list<std::string> paths) {
    std::string text = "00400000-00401000 r--p 00000000 00:00 0 \n";
    for (const auto& path : paths) text += "7f0000000000-7f0000001000 r-xp 00001000 08:01 4242    " + path + "\n";
    return text;
  };
  struct Case {
    std::string comm, cmdline, exe, maps;
    bool studio;
  } cases[] = {
      {"RobloxStudioBet", std::string("/opt/x/RobloxStudioBeta\0--flag\0", 31), "/opt/x/RobloxStudioBeta", "", true},
      {"RobloxStudioBet", std::string("C:\\Roblox\\RobloxStudioBeta.exe\0", 30), "/usr/bin/wine64-preloader",
       maps_of({"/usr/lib/wine/x86_64-unix/ntdll.so", wine_studio}), true},
      {"wine", "", "/usr/lib/wine/wine", maps_of({"/opt/Roblox/ROBLOXSTUDIOBETA.EXE"}), true},
      // Names the process gave itself.
      {"RobloxStudioBet", std::string("RobloxStudioBeta.exe\0", 21), "/usr/bin/bash", "", false},
      {"wine64-preload", std::string("C:\\Program Files\\Roblox\\RobloxStudioBeta.exe\0", 45),
       "/usr/bin/wine64-preloader", maps_of({"/usr/lib/wine/x86_64-unix/ntdll.so"}), false},
      {"robloxstudiobeta", "", "", "", false},
      // A Studio file mapped by a program that is not Wine, or Wine running another.
      {"python3", "", "/usr/bin/python3", maps_of({wine_studio}), false},
      {"wine64-preload", "", "/usr/bin/wine64-preloader", maps_of({"/home/u/.wine/drive_c/RobloxStudioLauncher.dll"}),
       false},
      {"chromium", std::string("/usr/lib/chromium/chromium\0--app=https://x.example/\0", 52),
       "/usr/lib/chromium/chromium", "", false},
  };
  int pid = 0;
  for (const auto& c : cases) {
    const std::filesystem::path dir = proc.path() / std::to_string(++pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "comm") << c.comm << "\n";
    std::ofstream(dir / "cmdline", std::ios::binary) << c.cmdline;
    std::ofstream(dir / "maps", std::ios::binary) << c.maps;
    if (!c.exe.empty()) std::filesystem::create_symlink(c.exe, dir / "exe");
    const auto found = studio_process(proc.path(), pid);
    EXPECT_EQ(found.has_value(), c.studio) << c.comm << " " << c.exe;
    if (found) {
      EXPECT_EQ(*found, (StudioProcess{pid, c.comm}));
    }
  }
  EXPECT_FALSE(studio_process(proc.path(), pid + 1)) << "gone";
}

TEST_F(OnXvfb, TheHintPrefersItsWindowElseTheTopmostIsTaken) {
  EXPECT_EQ(capture_studio_window(std::nullopt, owners(), display).error(),
            "Roblox Studio is not open on this computer.");
  open_window("Obby - Roblox Studio", 40, 30, "ff0000");
  open_window("Arena - Roblox Studio", 40, 30, "00ff00");
  open_window("Notes - roblox studio", 40, 30, "0000ff");    // other letter case
  open_window("Roblox Studio - Notes", 40, 30, "0000ff");    // not at the end
  EXPECT_EQ(capture(std::string("Obby")).at(5, 5), (Rgb{255, 0, 0}));
  EXPECT_EQ(capture(std::nullopt).at(5, 5), (Rgb{0, 255, 0}));
  EXPECT_EQ(capture(std::string("")).at(5, 5), (Rgb{0, 255, 0}));
  EXPECT_EQ(capture(std::string("Nowhere")).at(5, 5), (Rgb{0, 255, 0}));
  const Decoded d = capture(std::nullopt);
  EXPECT_EQ(d.width, 40u);
  EXPECT_EQ(d.height, 30u);
}

TEST_F(OnXvfb, AChosenMinimisedWindowEndsTheSearch) {
  open_window("Obby - Roblox Studio", 40, 30, "ff0000");
  open_window("Arena - Roblox Studio", 40, 30, "00ff00", "iconic");
  EXPECT_EQ(capture_studio_window(std::nullopt, owners(), display).error(),
            "Roblox Studio is minimised: ask the user to bring its window back (it can stay behind other windows).");
  EXPECT_EQ(capture(std::string("Obby")).at(0, 0), (Rgb{255, 0, 0}));
}

TEST_F(OnXvfb, ACoveredWindowGivesItsOwnPixels) {
  open_window("Obby - Roblox Studio", 60, 40, "3366cc");
  open_window("Terminal", 200, 200, "ffffff");
  const Decoded d = capture(std::nullopt);
  EXPECT_EQ(d.at(30, 20), (Rgb{0x33, 0x66, 0xcc}));
}

TEST_F(OnXvfb, WideWindowsAreScaledDown) {
  open_window("Wide - Roblox Studio", 2560, 1440, "804020");
  Decoded d = capture(std::nullopt);
  EXPECT_EQ(d.width, 1280u);
  EXPECT_EQ(d.height, 720u);
  EXPECT_EQ(d.at(1279, 719), (Rgb{0x80, 0x40, 0x20}));
  x->windows.clear();
  open_window("Odd - Roblox Studio", 1281, 720, "102030");
  d = capture(std::nullopt);
  EXPECT_EQ(d.width, 1280u);
  EXPECT_EQ(d.height, 719u);
  x->windows.clear();
  open_window("Strip - Roblox Studio", 4000, 2, "102030");
  d = capture(std::nullopt);
  EXPECT_EQ(d.width, 1280u);
  EXPECT_EQ(d.height, 1u);
}

}  // namespace
}  // namespace zelvador::platform
