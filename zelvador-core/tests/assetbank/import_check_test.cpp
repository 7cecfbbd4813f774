// The import check of a chosen file and the duplicate lookup, pure and
// through the bank over real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "assetbank/assetbank.hpp"
#include "bank_fixture.hpp"
#include "util.hpp"

namespace zelvador::test {
namespace {

namespace ab = assetbank;
namespace fs = std::filesystem;

// Tests the import check in stages: check_import_size judges a path and a size, check_import_file
// also judges the bytes and embedded references and adds a hash when it finds no problem, and the
// bank runs these over real files and looks for a banked duplicate. Creating a picture asset
// checks the file again before copying it into the bank. glb, kPng and kModel supply contents that
// pass for their formats, and the bank tests write them below the fixture's temporary folder.
constexpr std::uint64_t kMb = 1024 * 1024;

// An empty string means no problems. Joining them in order lets one comparison pin their number,
// order and wording.
std::string problems(const ab::ImportCheck& c) {
  std::string out;
  for (const auto& p : c.problems) out += (out.empty() ? "" : " | ") + p;
  return out;
}

TEST(AssetImportCheck, NamesTypesLimitsAndProblems) {
  // Problems come in a set order: path, format, then size. A limit is inclusive, so 2 MB of JSON
  // passes and one byte more fails, though the message still says 2 MB because it rounds down. The
  // extension is lowercased while the file name keeps its case, and a name without a dot, like
  // README, serves as its own extension. Backslashes separate folders just as slashes do.
  struct Case {
    const char* path;
    std::uint64_t size;
    const char* file_name;
    const char* extension;
    std::optional<ab::AssetType> type;
    ab::EngineTarget target;
    const char* problems;
  } cases[] = {
      // The ".." and the drive give the path problem once.
      {"C:\\Models\\..\\tree.glb", 10, "tree.glb", "glb", ab::AssetType::ThreeDModel, ab::EngineTarget::Roblox,
       "the file path tries to escape the import folder"},
      {"/home/ana/Models/tree.GLB", 10, "tree.GLB", "glb", ab::AssetType::ThreeDModel, ab::EngineTarget::Roblox,
       "the file path tries to escape the import folder"},
      {"Models/../../tree.txt", 0, "tree.txt", "txt", std::nullopt, ab::EngineTarget::Generic,
       "the file path tries to escape the import folder | 'txt' is not a supported import format | the file is empty"},
      {"Models/tree.GLB", 10, "tree.GLB", "glb", ab::AssetType::ThreeDModel, ab::EngineTarget::Roblox, ""},
      {"notes.txt", 0, "notes.txt", "txt", std::nullopt, ab::EngineTarget::Generic,
       "'txt' is not a supported import format | the file is empty"},
      {"docs/README", 5, "README", "readme", std::nullopt, ab::EngineTarget::Generic,
       "'readme' is not a supported import format"},
      {"song.wav", 40 * kMb, "song.wav", "wav", ab::AssetType::Sound, ab::EngineTarget::Generic, ""},
      {"photo.png", 40 * kMb, "photo.png", "png", ab::AssetType::Image, ab::EngineTarget::Generic,
       "file is 40 MB; the limit for Image is 32 MB"},
      {"kit.json", 2 * kMb, "kit.json", "json", ab::AssetType::Template, ab::EngineTarget::Generic, ""},
      {"kit.json", 2 * kMb + 1, "kit.json", "json", ab::AssetType::Template, ab::EngineTarget::Generic,
       "file is 2 MB; the limit for Template is 2 MB"},
      {"big.fbx", 128 * kMb + 1, "big.fbx", "fbx", ab::AssetType::ThreeDModel, ab::EngineTarget::Roblox,
       "file is 128 MB; the limit for 3D model is 128 MB"},
      {"cube.obj", 0, "cube.obj", "obj", ab::AssetType::ThreeDModel, ab::EngineTarget::Roblox, "the file is empty"},
  };
  for (const auto& c : cases) {
    const auto check = ab::check_import_size(c.path, c.size, {});
    EXPECT_EQ(check.file_name, c.file_name) << c.path;
    EXPECT_EQ(check.extension, c.extension) << c.path;
    EXPECT_EQ(check.size_bytes, c.size) << c.path;
    EXPECT_EQ(check.asset_type, c.type) << c.path;
    EXPECT_EQ(check.engine_target, c.target) << c.path;
    EXPECT_EQ(problems(check), c.problems) << c.path;
    // The flag has no rule of its own: it is true exactly when the list of problems is empty.
    EXPECT_EQ(check.safe, check.problems.empty()) << c.path;
    // No hash can be given here, since this check gets a size and never the bytes.
    EXPECT_FALSE(check.content_hash) << c.path;
  }
}

TEST(AssetImportCheck, HoldsEmbeddedReferencesToThePathRuleAndHashesOnlySafeFiles) {
  // Only the first and fifth entries are acceptable: a relative path and an embedded image.
  // Schemes are recognised in any case, and a data URI passes or fails by its media type, as
  // text/html shows. The 70-letter entry is there for the message, which quotes 60 characters and
  // an ellipsis.
  const std::vector<std::string> refs = {"textures/bark.png", "HTTPS://x.example/a.png", "file:///etc/passwd",
                                         "data:text/html,hi", "data:image/png;base64,AA", "../secret.png",
                                         "/etc/shadow", "D:\\maps\\a.png", std::string(70, 'h') + "://.."};
  // An OBJ's contents are taken on its extension, so only the references are judged here.
  const auto check = ab::check_import_file("tree.obj", "0123456789", refs);
  EXPECT_EQ(problems(check),
            "unsafe embedded reference 'HTTPS://x.example/a.png' | unsafe embedded reference 'file:///etc/passwd' | "
            "unsafe embedded reference 'data:text/html,hi' | unsafe embedded reference '../secret.png' | "
            "unsafe embedded reference '/etc/shadow' | unsafe embedded reference 'D:\\maps\\a.png' | "
            "unsafe embedded reference '" + std::string(60, 'h') + "…'");
  EXPECT_FALSE(check.safe);
  // The hash is what the duplicate lookup works on, so a refused file gets none.
  EXPECT_FALSE(check.content_hash);

  const auto safe = ab::check_import_file("tree.obj", "0123456789", std::vector<std::string>{refs[0], refs[4]});
  EXPECT_TRUE(safe.safe);
  EXPECT_EQ(safe.content_hash, util::sha256_hex("0123456789"));
  EXPECT_EQ(safe.content_hash->size(), 64u);
}

// A binary glTF whose JSON chunk is `json`.
std::string glb(std::string json) {
  while (json.size() % 4) json += ' ';
  // Writes the number lowest byte first, as glTF requires, whatever the machine's own order: 80
  // becomes 50 00 00 00 in hex. The braces build the string from four separate characters, so zero
  // bytes are kept.
  const auto u32 = [](std::uint32_t v) {
    return std::string{char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
  };
  // The 20 is the 12-byte file header plus the 8-byte header of the JSON chunk. kModel has 58
  // characters, is padded with spaces to 60 because chunks must end on a multiple of four, and
  // gives a total length of 80.
  return "glTF" + u32(2) + u32(std::uint32_t(20 + json.size())) + u32(std::uint32_t(json.size())) + "JSON" + json;
}

// The length is given because the literal contains zero bytes; without it the string would end at
// the first one, after the 8-byte signature.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// The buffer names a neighbouring file by a relative path, which the reference rule allows, so
// this model also passes where its references are collected and judged.
const std::string kModel = R"({"asset":{"version":"2.0"},"buffers":[{"uri":"tree.bin"}]})";

TEST(AssetImportCheck, TheContentsMustBeWhatTheExtensionSays) {
  // Each checked format appears with contents that fit and contents that do not. A signature cut
  // short is refused, FBX is accepted in its binary and its text form, and a byte order mark
  // before glTF text is tolerated. The two glTF forms are not interchangeable: text named .glb
  // fails, and so does a binary named .gltf. JSON must parse, and repeated keys or 200 nested
  // arrays are refused as well.
  struct Case {
    const char* name;
    std::string bytes;
    bool matches;
  } cases[] = {
      {"a.png", kPng, true},
      {"a.png", "#!/bin/sh\nrm -rf ~\n", false},
      {"a.png", "\x89PNG", false},
      {"a.jpg", "\xff\xd8\xff\xe0\0\x10JFIF", true},
      {"a.JPEG", "\xff\xd8\xff\xdb", true},
      {"a.jpeg", kPng, false},
      {"a.glb", glb(kModel), true},
      {"a.glb", "glTF" + std::string(16, '\0'), false},  // a JSON chunk that is not there
      {"a.glb", glb("{not json"), false},
      {"a.glb", kModel, false},
      {"a.fbx", std::string("Kaydara FBX Binary  \0\x1a\0", 23), true},
      {"a.fbx", "; FBX 7.4.0 project file\n", true},
      {"a.fbx", "Kaydara FBX", false},
      {"a.gltf", kModel, true},
      {"a.gltf", "\xef\xbb\xbf" + kModel, true},
      {"a.gltf", glb(kModel), false},
      {"a.json", "[1, 2]", true},
      {"a.json", "{\"a\": 1, \"a\": 2}", false},
      {"a.json", std::string(200, '[') + std::string(200, ']'), false},
      {"a.json", "print('hi')", false},
      // Formats without a check here pass on their name.
      {"a.obj", "v 0 0 0\n", true},
      {"a.wav", "anything", true},
  };
  for (const auto& c : cases) {
    const auto check = ab::check_import_file(c.name, c.bytes, {});
    // The message quotes the extension in its normalised form, "jpeg" for a.JPEG, so it is taken
    // from the size check. The size of 1 merely avoids the empty file problem.
    const std::string extension = ab::check_import_size(c.name, 1, {}).extension;
    EXPECT_EQ(problems(check),
              c.matches ? "" : "the file's contents are not what its '" + extension + "' extension says")
        << c.name << " " << c.bytes.substr(0, 12);
    // Contents that do not match withhold the hash, just as a bad reference does.
    EXPECT_EQ(check.content_hash.has_value(), c.matches) << c.name;
  }
  // Sized before it is read: only the read file's bytes are judged.
  EXPECT_TRUE(ab::check_import_size("a.png", 12, {}).safe);
}

TEST(AssetImportCheck, AGltfMayNameOnlyFilesInsideTheImport) {
  // Holds twelve references: three buffers, eight images and one inside an extension. Three are
  // acceptable: tree.bin, the octet-stream data URI and the texture with an escaped space.
  const std::string document = R"({"asset":{"version":"2.0"},
    "buffers":[{"uri":"tree.bin"},{"uri":"data:application/octet-stream;base64,AAAA"},{"uri":"file:///etc/passwd"}],
    "images":[{"uri":"http://x.example/bark.png"},{"uri":"../../.ssh/id_ed25519"},{"uri":"textures/bark%20dark.png"},
              {"uri":"%2e%2e/secret.png"},{"uri":"/etc/shadow"},{"uri":"smb://host/share/a.png"},
              {"uri":"\\\\host\\share\\a.png"},{"uri":"C:/Users/ana/a.png"}],
    "extensions":{"KHR_x":{"sources":[{"uri":"ftp://x.example/a.ogg"}]}}})";
  // The same document is tried as text and inside a binary container; both must give the same
  // references and the same problems.
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"tree.gltf", document},
                                    {"tree.glb", glb(document)}}) {
    // "tree." is five characters long, so substr(5) leaves the bare extension that the function
    // expects.
    const auto refs = ab::find_import_references(name.substr(5), bytes);
    ASSERT_EQ(refs.size(), 12u) << name;
    // The ftp reference stands last in the document but fourth in the result: keys are visited in
    // alphabetical order, so "extensions" comes before "images". The problems below follow that
    // order too.
    EXPECT_EQ(refs[3], "ftp://x.example/a.ogg") << "every uri of the document, extensions included";
    const auto check = ab::check_import_file(name, bytes, refs);
    // Escapes are decoded before a path is judged, which is how "%2e%2e/" is seen to be "../",
    // while the message quotes the reference as it was written. Twelve references minus the three
    // acceptable ones leave these nine.
    EXPECT_EQ(problems(check),
              "unsafe embedded reference 'file:///etc/passwd' | unsafe embedded reference 'ftp://x.example/a.ogg' | "
              "unsafe embedded reference 'http://x.example/bark.png' | "
              "unsafe embedded reference '../../.ssh/id_ed25519' | unsafe embedded reference '%2e%2e/secret.png' | "
              "unsafe embedded reference '/etc/shadow' | unsafe embedded reference 'smb://host/share/a.png' | "
              "unsafe embedded reference '\\\\host\\share\\a.png' | unsafe embedded reference 'C:/Users/ana/a.png'")
        << name;
    EXPECT_FALSE(check.content_hash);
  }
  const std::string inside = R"({"asset":{"version":"2.0"},"buffers":[{"uri":"tree.bin"}],
    "images":[{"uri":"textures/bark.png"},{"uri":"data:image/png;base64,AAAA"}]})";
  const auto refs = ab::find_import_references("gltf", inside);
  EXPECT_EQ(refs.size(), 3u);
  EXPECT_TRUE(ab::check_import_file("tree.gltf", inside, refs).safe);
  // A format that is not searched for references gives an empty list, not an error.
  EXPECT_TRUE(ab::find_import_references("png", kPng).empty());
}

TEST(AssetImportCheck, APickedFileIsJudgedByItsPathInsideTheFolderItWasPickedFrom) {
  // A picked file has an absolute path, which the plain path rule would refuse, so it is reduced
  // to its name first. That is done only for an absolute path with no ".." step; the others come
  // back unchanged and are left for the path rule to judge. Two dots within a folder name, as in
  // "my..models", are not such a step.
  struct Case {
    const char* picked;
    const char* inside;
  } cases[] = {
      {"/home/ana/Models/tree.glb", "tree.glb"},
      {"/home/ana/my..models/tree.glb", "tree.glb"},
      {"/home/ana/Models/../.ssh/id.glb", "/home/ana/Models/../.ssh/id.glb"},
      {"Models/tree.glb", "Models/tree.glb"},
      {"../tree.glb", "../tree.glb"},
  };
  for (const auto& c : cases) EXPECT_EQ(ab::path_in_import(c.picked), c.inside) << c.picked;
}

TEST(AssetImportCheck, FindsTheFirstAssetWithTheSameContents) {
  // Two rows share the hash "cafe"; the earlier one, a2, has to win, so the order of the rows
  // decides which asset is offered.
  const std::vector<ab::AssetHash> rows = {{"a1", "Crate", "beef"}, {"a2", "Barrel", "cafe"}, {"a3", "Keg", "cafe"}};
  const auto dup = ab::find_asset_by_hash("cafe", rows);
  ASSERT_TRUE(dup);
  EXPECT_EQ(codec::write_json(*dup),
            R"({"existingAssetId":"a2","existingName":"Barrel","message":"“Barrel” already exists with identical )"
            R"(contents.","choices":["use_existing","create_variant","import_anyway"]})");
  // Hashes are compared exactly, case included, so both sides have to be written in the same case.
  EXPECT_FALSE(ab::find_asset_by_hash("CAFE", rows));
}

using BankImport = BankTest;

TEST_F(BankImport, ChecksThePickedFileAndOffersTheBankedDuplicate) {
  const fs::path tree = dir.path() / "picked" / "tree.GLB";
  fs::create_directories(tree.parent_path());
  const std::string model = glb(kModel);
  ASSERT_TRUE(util::write_file_atomic(tree, model));
  auto reply = bank.asset_bank_check_import(tree.string());
  ASSERT_TRUE(reply) << reply.error().debug();
  EXPECT_TRUE(reply->first.safe) << problems(reply->first);
  EXPECT_EQ(reply->first.content_hash, util::sha256_hex(model));
  // Nothing is banked yet, so the same file that finds a duplicate further down finds none here.
  EXPECT_FALSE(reply->second);

  put(asset("barrel-1", "Barrel"));
  // put stores no hash, so the row is written a second time with the hash of the picked file. The
  // names differ, tree and Barrel: the match rests on the contents alone.
  ASSERT_TRUE(ab::upsert_asset(*store, stored("barrel-1"), util::sha256_hex(model)));
  reply = bank.asset_bank_check_import(tree.string());
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->second);
  EXPECT_EQ(reply->second->existing_asset_id, "barrel-1");
}

TEST_F(BankImport, APickedFileIsReadForWhatItIsAndWhatItNames) {
  const fs::path picked = dir.path() / "picked";
  fs::create_directories(picked);
  // Writes the file and returns its problems. A reply that is an error comes back as "not read",
  // so it cannot be mistaken for the empty string of a file without problems.
  const auto check = [&](const fs::path& file, const std::string& bytes) {
    EXPECT_TRUE(util::write_file_atomic(file, bytes));
    auto reply = bank.asset_bank_check_import(file.string());
    EXPECT_TRUE(reply) << reply.error().debug();
    return reply ? problems(reply->first) : std::string("not read");
  };
  EXPECT_EQ(check(picked / "tree.gltf", R"({"asset":{},"buffers":[{"uri":"file:///etc/passwd"},{"uri":"../a.bin"}]})"),
            "unsafe embedded reference 'file:///etc/passwd' | unsafe embedded reference '../a.bin'");
  EXPECT_EQ(check(picked / "tree.glb", glb(R"({"images":[{"uri":"https://x.example/a.png"}]})")),
            "unsafe embedded reference 'https://x.example/a.png'");
  EXPECT_EQ(check(picked / "icon.png", "#!/bin/sh\necho hi\n"),
            "the file's contents are not what its 'png' extension says");
  EXPECT_EQ(check(picked / "icon2.png", kPng), "");
  fs::create_directories(dir.path() / "other");
  // The file exists and is a valid picture, so the ".." in its path is the only thing left to
  // object to.
  EXPECT_EQ(check(picked / ".." / "other" / "icon.png", kPng), "the file path tries to escape the import folder");
}

// The asset the page makes of a checked file: its metadata names where it came from.
ab::NewAsset imported(const fs::path& file, ab::AssetType type) {
  ab::NewAsset input;
  input.name = file.stem().string();
  input.asset_type = type;
  input.source_type = ab::SourceType::Imported;
  input.project_id = "p1";
  input.engine_targets = {ab::EngineTarget::Generic};
  // importedFrom is the only place where the new asset names its source file. substr(1) removes
  // the dot and would throw on a file without an extension, so callers need to pass one that has
  // it. The size is a fixed 16, the length of kPng, whatever the file holds.
  input.metadata = {{"sizeBytes", 16}, {"extension", file.extension().string().substr(1)}, {"importedFrom", file.string()}};
  return input;
}

TEST_F(BankImport, AnImportedPictureIsKeptInTheBankAsItsOwnThumbnail) {
  const fs::path picked = dir.path() / "picked";
  fs::create_directories(picked);
  const fs::path logo = picked / "Logo.png";
  ASSERT_TRUE(util::write_file_atomic(logo, kPng));
  auto made = bank.asset_bank_create(imported(logo, ab::AssetType::Image));
  ASSERT_TRUE(made) << made.error().debug();
  // The copy lives under the asset's id and its version and has a fixed name, so the original
  // name, Logo.png, plays no part in the path.
  const fs::path kept = bank.asset_bank_dir() / made->id / "v1" / "picture.png";
  EXPECT_EQ(made->thumbnail_path, kept.string());
  EXPECT_EQ(made->preview_path, kept.string());
  EXPECT_EQ(made->status, ab::AssetStatus::Draft);
  EXPECT_TRUE(bank.is_in_asset_bank(kept.string()));
  // The bank holds its own copy: the original may go.
  fs::remove(logo);
  EXPECT_EQ(*util::read_file(kept), kPng);
  const auto versions = *ab::list_asset_versions(*store, made->id);
  ASSERT_EQ(versions.size(), 1u);
  // Creation also writes a first version, and the asset has to point at it; otherwise the copied
  // file would belong to no current version.
  EXPECT_EQ(versions[0].id, made->current_version_id);
  EXPECT_EQ(versions[0].files, std::vector<std::string>{kept.string()});
  // What the caller gets back equals what was stored, picture paths and version id included.
  EXPECT_EQ(stored(made->id), *made);
  // Nothing staged is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(kept.parent_path().parent_path()), fs::directory_iterator()), 1);

  // A sound keeps no picture, and its file stays where it was.
  const fs::path song = picked / "theme.ogg";
  ASSERT_TRUE(util::write_file_atomic(song, "OggS"));
  auto sound = bank.asset_bank_create(imported(song, ab::AssetType::Sound));
  ASSERT_TRUE(sound) << sound.error().debug();
  EXPECT_FALSE(sound->thumbnail_path);
  // Not even an empty folder is made for an asset that keeps no file.
  EXPECT_FALSE(fs::exists(bank.asset_bank_dir() / sound->id));
}

// A bank whose folder's path is not UTF-8 cannot record its files' paths:
// the import is refused with what to set and stores nothing.
TEST_F(BankImport, ABankFolderWhosePathIsNotUtf8RefusesAPictureWithWhatToSet) {
  // The byte FF never occurs in UTF-8, so no path below this folder can be recorded as text. The
  // bank shares the fixture's store, which lets the test see whether a row was written.
  assetbank::AssetBank odd{*store, dir.path() / "h\xFF",
                           [](std::string_view) -> Result<std::optional<asset3d::Asset3dSession>> {
                             return std::optional<asset3d::Asset3dSession>();
                           }};
  const fs::path logo = dir.path() / "picked" / "Logo.png";
  fs::create_directories(logo.parent_path());
  ASSERT_TRUE(util::write_file_atomic(logo, kPng));
  auto made = odd.asset_bank_create(imported(logo, ab::AssetType::Image));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), ErrorKind::Invalid);
  EXPECT_NE(made.error().message().find("set APPDATA (or XDG_DATA_HOME)"), std::string::npos) << made.error().message();
  // The refusal must leave neither a row in the store nor a folder on disk.
  EXPECT_TRUE(ab::list_assets(*store, true)->empty());
  EXPECT_FALSE(fs::exists(dir.path() / "h\xFF" / "asset-bank"));
}

TEST_F(BankImport, APictureIsCheckedAgainAtItsCreationAndARefusalLeavesNothing) {
  const fs::path picked = dir.path() / "picked";
  fs::create_directories(picked);
  // The page names the file: what it names is read for what it is, not taken for a picture.
  const fs::path script = picked / "run.png";
  ASSERT_TRUE(util::write_file_atomic(script, "#!/bin/sh\necho hi\n"));
  const fs::path model = picked / "tree.glb";
  ASSERT_TRUE(util::write_file_atomic(model, glb(kModel)));
  // Three different refusals: contents that do not fit the extension, a valid model offered as a
  // picture, and a file that is not there.
  struct Case {
    fs::path file;
    const char* message;
  } cases[] = {
      {script, "Cannot import run.png: the file's contents are not what its 'png' extension says"},
      {model, "Cannot import tree.glb as a picture: it is not one"},
      {picked / "gone.png", "could not read "},
  };
  for (const auto& c : cases) {
    auto refused = bank.asset_bank_create(imported(c.file, ab::AssetType::Image));
    ASSERT_FALSE(refused) << c.file;
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid) << c.file;
    // Only the start is compared, because a read error goes on with the path and the system's own
    // reason.
    EXPECT_TRUE(refused.error().message().starts_with(c.message)) << refused.error().message();
  }
  EXPECT_TRUE(ab::list_assets(*store, true)->empty());
  // The bank folder may be absent or empty. exists is asked first because is_empty throws on a
  // path that is not there.
  EXPECT_FALSE(fs::exists(bank.asset_bank_dir()) && !fs::is_empty(bank.asset_bank_dir()));
}

TEST_F(BankImport, NeverReadsAFileItsSizeRefusesAndNamesWhatCannotBeRead) {
  // A sparse 40 MB image that cannot be opened: sized, reported, never read.
  const fs::path photo = dir.path() / "photo.png";
  { std::ofstream(photo) << ""; }
  // Growing the file sets its size without writing 40 MB of data.
  fs::resize_file(photo, 40 * kMb);
  // Without permissions an ordinary user cannot open the file, so a bank that read it before
  // judging its size would return an error where a reply is expected.
  fs::permissions(photo, fs::perms::none);
  auto reply = bank.asset_bank_check_import(photo.string());
  ASSERT_TRUE(reply) << reply.error().debug();
  EXPECT_EQ(problems(reply->first), "file is 40 MB; the limit for Image is 32 MB");
  EXPECT_EQ(reply->first.size_bytes, 40 * kMb);
  EXPECT_FALSE(reply->first.content_hash);
  EXPECT_FALSE(reply->second);

  const fs::path missing = dir.path() / "gone.glb";
  const fs::path fifo = dir.path() / "pipe.glb";
  // Opening a pipe for reading waits until someone writes to it. The bank has to notice that this
  // is not a regular file before it opens it, or the test would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A path that does not exist, a folder and a pipe all get the same kind of error, with the path
  // named in the message.
  for (const fs::path& p : {missing, dir.path(), fifo}) {
    const auto refused = bank.asset_bank_check_import(p.string());
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
    EXPECT_TRUE(refused.error().message().starts_with("could not read " + p.string() + ": "))
        << refused.error().message();
  }
}

}  // namespace
}  // namespace zelvador::test
