// The Open Cloud rules: the key's shape, the request path, the content type
// of an upload and the upload guard over a project on disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "projects/projects.hpp"
#include "roblox_cloud/roblox_cloud.hpp"
#include "store/store_fixture.hpp"
#include "support/other_user.hpp"
#include "util.hpp"

namespace zelvador::roblox_cloud {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShape =
    "This does not look like a Roblox API key. Copy the whole key from the Creator Dashboard, right after creating "
    "it.";

TEST(RobloxKey, TheShapeRuleTrimsAndCountsBytes) {
  const std::string twenty(20, 'k');
  struct Case {
    std::string pasted;
    std::optional<std::string> key;
    std::string_view refusal;
  } cases[] = {
      {"  " + twenty + "\n", twenty, ""},
      {"\xe2\x80\x83" + twenty, twenty, ""},  // an em space trims too
      {std::string(4096, 'k'), std::string(4096, 'k'), ""},
      {" \n\t", std::nullopt, "Paste the API key first."},
      {std::string(19, 'k'), std::nullopt, kShape},
      {std::string(4097, 'k'), std::nullopt, kShape},
      {"abcdefghij klmnopqrst", std::nullopt, kShape},
      {"abcdefghij\nklmnopqrst", std::nullopt, kShape},
      {"abcdefghij\xc2\xa0klmnopqrst", std::nullopt, kShape},
  };
  for (const auto& c : cases) {
    auto r = key_hint(c.pasted);
    if (c.key) {
      ASSERT_TRUE(r) << c.pasted;
      EXPECT_EQ(*r, *c.key);
    } else {
      ASSERT_FALSE(r) << c.pasted;
      EXPECT_EQ(r.error().message(), c.refusal);
    }
  }
}

TEST(RobloxKey, ThePathRuleKeepsRequestsOnOpenCloudPaths) {
  EXPECT_EQ(*check_path("  /cloud/v2/universes/123/developer-products?maxPageSize=5 "),
            "/cloud/v2/universes/123/developer-products?maxPageSize=5");
  EXPECT_EQ(*check_path("/"), "/");
  EXPECT_EQ(*check_path("/assets/v1/assets"), "/assets/v1/assets");
  for (const char* bad : {"", "   ", "cloud/v2", "//evil.example/x", "/cloud/../x", "/a/b..c", "/a\\b", "/a@b",
                          "/a b", "/a\tb"})
    EXPECT_EQ(check_path(bad).error().message(), "path must be an Open Cloud path such as /cloud/v2/universes/123")
        << bad;
}

TEST(RobloxKey, TheContentTypeFollowsTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/ship.GLB", "model/gltf-binary"}, {"x.gltf", "model/gltf+json"},      {"x.Fbx", "model/fbx"},
      {"x.obj", "model/obj"},             {"x.png", "image/png"},             {"x.jpg", "image/jpeg"},
      {"x.JPEG", "image/jpeg"},           {"x.bmp", "image/bmp"},             {"x.tga", "image/tga"},
      {"x.mp3", "audio/mpeg"},            {"x.ogg", "audio/ogg"},             {"x.wav", "audio/wav"},
      {"x.flac", "audio/flac"},           {"x.mp4", "video/mp4"},             {"x.json", "application/json"},
      {".gitignore", "application/octet-stream"}, {"x.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},     {"x.", "application/octet-stream"},
      {"..", "application/octet-stream"},         {"x.\xff", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type(path), type) << path;
}

struct UploadGuard : test::EmptyStoreTest {
  test::TempDir tmp;
  std::string id = "p1";
  fs::path root, models;
  void SetUp() override {
    root = tmp.path() / "Game";
    models = tmp.path() / "data" / "models";
    for (const auto& f : {root / "art" / "logo.png", models / "ship.glb", tmp.path() / "Game2" / "x.png",
                          tmp.path() / "secret.txt"}) {
      fs::create_directories(f.parent_path());
      std::ofstream(f) << "x";
    }
    Project game{id, "Game", fs::canonical(root).string(), EngineKind::RobloxStudio, TargetPlatform::Pc,
                 "2025-06-01T08:00:00.000Z", "2025-06-01T08:00:00.000Z", true};
    ASSERT_TRUE(projects::write_manifest(root, {1, id, game.name, game.engine, game.target, game.created_at}));
    game.folder = HeldRoot::identity_at(root);
    ASSERT_TRUE(projects::upsert_project(*store, game));
  }
  std::string refusal(std::string_view path, std::span<const fs::path> extra = {}) {
    auto r = upload_path(*store, id, path, extra);
    return r ? "accepted" : r.error().message();
  }
};

TEST_F(UploadGuard, OnlyFilesOfTheProjectOrTheModelsFolderPass) {
  EXPECT_EQ(upload_path(*store, id, "art/logo.png", {})->path, fs::canonical(root / "art" / "logo.png"));
  const fs::path extra[] = {tmp.path() / "missing", models};
  EXPECT_EQ(upload_path(*store, id, (models / "ship.glb").string(), extra)->path, fs::canonical(models / "ship.glb"));
  EXPECT_EQ(refusal((models / "ship.glb").string()),
            "Only files from the project's folder, or 3D models made in Quorvane, can be sent.");
  EXPECT_EQ(refusal("../secret.txt"), "Only files from the project's folder, or 3D models made in Quorvane, can be sent.");
  EXPECT_EQ(refusal("../Game2/x.png"), "Only files from the project's folder, or 3D models made in Quorvane, can be sent.");
  EXPECT_EQ(refusal("art"), "art is not a file.");
  EXPECT_EQ(refusal("art/none.png"), "No file at art/none.png.");
  EXPECT_EQ(upload_path(*store, "nope", "art/logo.png", {}).error().message(), "not found: project nope");
}

// What read_project_file refuses is not sent either: by its own name, by a
// link's name, or through a link that names an ordinary file.
TEST_F(UploadGuard, ProtectedFilesOfTheProjectAreRefused) {
  for (const auto& f : {root / ".env", root / ".ssh" / "id_ed25519", root / "keys" / "play.pem", root / ".git" / "config"}) {
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "secret";
  }
  fs::create_symlink(root / ".ssh" / "id_ed25519", root / "art" / "ship.glb");
  fs::create_symlink(root / "art" / "logo.png", root / ".env.local");
  struct Case {
    std::string path, refusal;
  } cases[] = {
      {".env", "access to this path is not allowed: .env (protected file)"},
      {".ssh/id_ed25519", "access to this path is not allowed: .ssh/id_ed25519 (protected file)"},
      {(root / ".ssh" / "id_ed25519").string(), "access to this path is not allowed: .ssh/id_ed25519 (protected file)"},
      {"art/../keys/play.pem", "access to this path is not allowed: keys/play.pem (protected file)"},
      {".git/config", "access to this path is not allowed: .git/config (protected file)"},
      {"art/ship.glb", "access to this path is not allowed: .ssh/id_ed25519 (protected file)"},
      {".env.local", "access to this path is not allowed: .env.local (protected file)"},
      {"art/logo.png", "accepted"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path), c.refusal) << c.path;
}

// A link in the project is followed only to a file of the user's own inside
// it: one out of the project, or to another user's file in it, is refused.
TEST_F(UploadGuard, ALinkIsFollowedOnlyToAFileOfTheUsersOwnInsideTheProject) {
  fs::create_symlink("logo.png", root / "art" / "inside.png");
  fs::create_symlink(tmp.path() / "secret.txt", root / "art" / "out.png");
  fs::create_symlink(root / "art", root / "pictures");
  constexpr std::string_view kOnly =
      "Only files from the project's folder, or 3D models made in Quorvane, can be sent.";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"art/inside.png", "art/logo.png"},
      {"pictures/logo.png", "art/logo.png"},
      {"art/out.png", std::string(kOnly)},
      {"pictures/out.png", std::string(kOnly)},
  };
  if (::geteuid() == 0) {
    fs::create_directories(root / "shared");
    ::chmod((root / "shared").c_str(), 01777);
    const fs::path theirs = root / "shared" / "theirs.png";
    ASSERT_TRUE(test::as_other_user("umask 0; echo theirs > " + theirs.string()));
    fs::create_symlink("../shared/theirs.png", root / "art" / "theirs.png");
    cases.push_back({"art/theirs.png", std::string(kOnly)});
  }
  for (const auto& [path, want] : cases) {
    auto r = upload_path(*store, id, path, {});
    EXPECT_EQ(r ? util::path_utf8(r->path.lexically_relative(fs::canonical(root))) : r.error().message(), want) << path;
  }
}

// What goes out is the file the check opened: the file swapped for a link to
// a secret of the user's, or the project's folder moved aside and another
// user's put at its path, after the check changes nothing that is read.
TEST_F(UploadGuard, WhatIsSentIsTheFileTheCheckOpened) {
  std::ofstream(tmp.path() / "secret.txt") << "secret";
  auto logo = upload_path(*store, id, "art/logo.png", {});
  ASSERT_TRUE(logo) << logo.error().message();
  fs::rename(root / "art" / "logo.png", root / "art" / "old.png");
  fs::create_symlink(tmp.path() / "secret.txt", root / "art" / "logo.png");
  EXPECT_EQ(logo->file.read(100).value(), "x");
  if (::geteuid() != 0) return;
  fs::remove(root / "art" / "logo.png");
  fs::rename(root / "art" / "old.png", root / "art" / "logo.png");
  auto again = upload_path(*store, id, "art/logo.png", {});
  ASSERT_TRUE(again) << again.error().message();
  ::chmod(tmp.path().c_str(), 01777);
  fs::rename(root, tmp.path() / "Moved");
  ASSERT_TRUE(test::as_other_user("mkdir -p " + (root / "art").string() + " && echo theirs > " +
                                  (root / "art" / "logo.png").string()));
  EXPECT_EQ(again->file.read(100).value(), "x");
}

}  // namespace
}  // namespace zelvador::roblox_cloud
