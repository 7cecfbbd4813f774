// Copies of the place open in Roblox Studio: the store on disk (one folder
// per project, one per backup, each with backup.json and one .rbxm file per
// saved root) and the exchange with the Studio plugin that makes and puts
// back those copies over the bridge.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"

namespace zelvador::bridge {
class Bridge;
}

namespace zelvador::place_backup {

// One saved part of the place: a service, or the terrain.
struct BackupRoot {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t count = 0;
  bool operator==(const BackupRoot&) const = default;
};
constexpr auto codec_record(codec::Of<BackupRoot>) {
  using namespace codec;
  using R = BackupRoot;
  return record<R>("BackupRoot", required<&R::name>("name"), required<&R::size>("size"),
                   defaulted<&R::count>("count"));
}

// One backup: the content of its backup.json, and what the commands answer.
struct PlaceBackup {
  std::string id;
  std::string project_id;
  std::string created_at;  // RFC 3339 in UTC, "Z"
  std::string place;
  std::uint64_t place_id = 0;
  std::uint64_t size = 0;
  std::vector<BackupRoot> roots;
  std::string reason;
  bool operator==(const PlaceBackup&) const = default;
};
constexpr auto codec_record(codec::Of<PlaceBackup>) {
  using namespace codec;
  using R = PlaceBackup;
  return record<R>("PlaceBackup", required<&R::id>("id"), required<&R::project_id>("projectId"),
                   required<&R::created_at>("createdAt"), required<&R::place>("place"),
                   defaulted<&R::place_id>("placeId"), required<&R::size>("size"), required<&R::roots>("roots"),
                   required<&R::reason>("reason"));
}

// A backup read back whole: its record and the place data (the root files
// one after the other).
struct BackupData {
  PlaceBackup backup;
  std::string data;
};

// Project ids, backup ids and root names: 1 to 80 ASCII letters, digits, "-"
// or "_", so that none can leave the folder it is joined to.
bool follows_name_rule(std::string_view name);

// The project's folder under `base`; Invalid "Unknown project." for an id
// that breaks the name rule. Creates nothing.
Result<std::filesystem::path> dir(const std::filesystem::path& base, std::string_view project_id);

// The most place data a backup holds; MB here is 1,048,576 bytes.
inline constexpr std::uint64_t kMib = 1048576;
inline constexpr std::uint64_t kMaxBackupBytes = 512 * kMib;

// Invalid "The place is too large to back up ({} MB; the limit is {} MB).".
CoreError too_large(std::uint64_t size, bool overflow = false);

// Stores a complete backup (written under "{id}.partial", then moved in one
// rename, with the SHA-256 of each root file beside them) and prunes the project to its 10 newest, sparing `spared`. Invalid
// when the roots' sizes do not add up to the data or a root name breaks the
// rule (nothing written); Io for a file system failure.
Result<PlaceBackup> write(const std::filesystem::path& base, std::string_view project_id, std::string_view place,
                          std::uint64_t place_id, std::vector<BackupRoot> roots, std::string_view data,
                          std::string_view reason, std::optional<std::string_view> spared = std::nullopt);

// Keeps the 10 newest backups of the project and removes the others, except
// `spared` (the one a restore is about to send): each is renamed to
// "{id}.partial" before its files go, so that it is whole or gone. Never fails.
void prune(const std::filesystem::path& base, std::string_view project_id,
           std::optional<std::string_view> spared = std::nullopt);

// Removes the "{id}.partial" folders that a run killed while writing a backup
// left in the project folders under `base`; nothing else. Returns how many
// went; never fails.
std::size_t remove_partial_backups(const std::filesystem::path& base);

// The project's backups, newest first by createdAt (equal times keep the
// folder's order). Never fails: what cannot be read is left out.
std::vector<PlaceBackup> list(const std::filesystem::path& base, std::string_view project_id);

// The record of one entry of a project folder, or none when the entry is not
// a readable backup: no backup.json, one that does not parse, a record whose
// id is not the folder's name or whose root names break the rule.
std::optional<PlaceBackup> read_manifest(const std::filesystem::directory_entry& entry);

// A backup for a restore, with every root file checked against its recorded
// length and digest. NotFound "that backup" for a bad id, a folder that is a
// link, or a missing or unreadable record; Invalid "The backup's {} file was
// changed or damaged." for a root file of another length or digest, or one
// that is a link; Invalid when no digests were recorded (a backup from
// before digests were kept is held to its lengths) or the roots pass
// the size limit (`too_large`); Io when a root file cannot be read.
Result<BackupData> read(const std::filesystem::path& base, std::string_view project_id, std::string_view backup_id);

// Standard base64 (whitespace and "=" anywhere are dropped); Invalid "Bad
// base64 data." for a character outside the alphabet or a one-character tail.
Result<std::string> base64_decode(std::string_view text);
// The same, appended to `out` (a snapshot's pieces go into one buffer).
Result<void> base64_decode_append(std::string_view text, std::string& out);

// ---------------------------------------------------------------------------
// The exchange with the Studio plugin.

inline constexpr std::string_view kMinPluginVersion = "0.19.0";
inline constexpr std::size_t kPieceBytes = 1500000;
inline constexpr std::string_view kReasonAiChange = "before an AI change";
inline constexpr std::string_view kReasonByYou = "by you";
inline constexpr std::string_view kReasonBeforeRestore = "before restoring a backup";

// One plugin call: the answer text, or the failure's text.
struct PluginAnswer {
  std::string text;
  bool ok = false;
};
using PluginCall = std::function<PluginAnswer(std::string tool, nlohmann::json args)>;

// The plugin call of the manual backups and restores (the plugin's version
// checked) and the one of the automatic backups.
PluginCall checked_calls(bridge::Bridge& bridge);
PluginCall plain_calls(bridge::Bridge& bridge);

// What Studio's first snapshot answer says; lenient: a missing or mistyped
// key reads as empty, and "roots" as empty if any entry fails to read.
struct SnapshotHeader {
  std::string id;
  std::uint64_t chunks = 0;
  std::vector<BackupRoot> roots;
  std::uint64_t size = 0;
  std::string place;
  std::uint64_t place_id = 0;
};
// None: the text is not JSON ("Studio answered something unexpected.").
std::optional<SnapshotHeader> read_snapshot_header(std::string_view text);

// Copies the place open in Studio into the store under `base` for the project.
// `keep_going` is asked before each piece and before storing: false ends the
// snapshot with nothing stored (the automatic backup's time limit).
// `spared` is kept by the prune that follows (see write).
Result<PlaceBackup> take_snapshot(const PluginCall& call, const std::filesystem::path& base,
                                  std::string_view project_id, std::string_view reason,
                                  const std::function<bool()>& keep_going = {},
                                  std::optional<std::string_view> spared = std::nullopt);

// Sends the place data to Studio in pieces of 1,500,000 bytes ("roots" with
// the last one) and answers the plugin's text for the last piece.
// `encode` gives a piece's standard base64.
Result<std::string> send_restore(const PluginCall& call, const BackupData& backup,
                                 const std::function<std::string(std::string_view)>& encode);

}  // namespace zelvador::place_backup
