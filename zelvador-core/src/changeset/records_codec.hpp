// JSON tables of the change-set records for the shared codec. Included by
// the files that read or write them (store rows, manifests, replies).
#pragma once

#include "changeset/records.hpp"
#include "codec/codec.hpp"
#include "permissions/permissions.hpp"

namespace zelvador::changeset {

// Maps the change-set records and their enums to JSON, one constexpr overload for each type,
// chosen by the codec::Of tag in its parameter. The overloads stay in the records' own namespace,
// where argument-dependent lookup on the tag can find them. Tables nest: a Snapshot is read
// through the tables of its status, its entries and its folder. Keys are separate from the C++
// member names, so renaming a member leaves stored data readable while changing a key does not.
// Snapshot manifests on disk go through these tables in both directions.
constexpr auto codec_enum(codec::Of<ChangeSetStatus>) {
  // No enumerator is named beside its text, so order alone pairs them: the third text, "rejected",
  // belongs to the third enumerator. Add or move texts only together with the enum.
  return codec::enum_texts("proposed", "applied", "rejected", "reverted", "failed");
}
constexpr auto codec_enum(codec::Of<FileChangeKind>) { return codec::enum_texts("create", "modify", "delete"); }
constexpr auto codec_enum(codec::Of<ProblemSeverity>) { return codec::enum_texts("info", "warning", "error"); }
constexpr auto codec_enum(codec::Of<UiChangeKind>) { return codec::enum_texts("create_instance", "update_property"); }
// write_snapshot gives each new snapshot the active status.
constexpr auto codec_enum(codec::Of<SnapshotStatus>) { return codec::enum_texts("active", "restored"); }
constexpr auto codec_enum(codec::Of<DiffLineKind>) { return codec::enum_texts("context", "add", "remove"); }

constexpr auto codec_record(codec::Of<FileChange>) {
  using namespace codec;
  // A created file has no earlier text and a deleted one no new text, so both sides are optional.
  // The table does not tie the kind to the fields that are present.
  return record<FileChange>("FileChange", required<&FileChange::kind>("kind"), required<&FileChange::path>("path"),
                            optional<&FileChange::old_content>("oldContent"), optional<&FileChange::old_hash>("oldHash"),
                            optional<&FileChange::new_content>("newContent"), optional<&FileChange::reason>("reason"));
}

constexpr auto codec_record(codec::Of<Problem>) {
  using namespace codec;
  // The path is optional because a problem need not concern a single file.
  return record<Problem>("Problem", required<&Problem::severity>("severity"), optional<&Problem::path>("path"),
                         required<&Problem::message>("message"));
}

constexpr auto codec_record(codec::Of<AgentRef>) {
  using namespace codec;
  return record<AgentRef>("AgentRef", required<&AgentRef::id>("id"), required<&AgentRef::name>("name"),
                          required<&AgentRef::mode>("mode"));
}

constexpr auto codec_record(codec::Of<UiChange>) {
  using namespace codec;
  // One table serves both kinds of UI change, so only the first five fields are required.
  return record<UiChange>("UiChange", required<&UiChange::id>("id"), required<&UiChange::kind>("kind"),
                          required<&UiChange::path>("path"), required<&UiChange::class_name>("className"),
                          required<&UiChange::expected_parent>("expectedParent"),
                          defaulted<&UiChange::property>("property"), defaulted<&UiChange::old_value>("oldValue"),
                          defaulted<&UiChange::new_value>("newValue"), defaulted<&UiChange::properties>("properties"),
                          defaulted<&UiChange::task_id>("taskId"), defaulted<&UiChange::reason>("reason"),
                          defaulted<&UiChange::applied>("applied"));
}

constexpr auto codec_record(codec::Of<StudioScriptChange>) {
  using namespace codec;
  using S = StudioScriptChange;
  // Sources and digests are mapped as independent fields. Whoever changes a source here must also
  // update its digest.
  return record<S>("StudioScriptChange", required<&S::name>("name"), required<&S::class_name>("className"),
                   required<&S::path>("path"), required<&S::original_source>("originalSource"),
                   required<&S::proposed_source>("proposedSource"), required<&S::original_sha256>("originalSha256"),
                   required<&S::proposed_sha256>("proposedSha256"), optional<&S::applied_sha256>("appliedSha256"),
                   optional<&S::reason>("reason"));
}

constexpr auto codec_record(codec::Of<StudioWriteRecord>) {
  using namespace codec;
  using W = StudioWriteRecord;
  // Unlike in StudioScriptChange, the applied digest is required, so a write can be recorded only
  // once that digest is known.
  return record<W>("StudioWriteRecord", required<&W::id>("id"), required<&W::project_id>("projectId"),
                   required<&W::changeset_id>("changesetId"), required<&W::task_id>("taskId"),
                   required<&W::script_name>("scriptName"), required<&W::class_name>("className"),
                   required<&W::path>("path"), required<&W::original_sha256>("originalSha256"),
                   required<&W::applied_sha256>("appliedSha256"), required<&W::agent_name>("agentName"),
                   required<&W::provider_id>("providerId"), required<&W::model>("model"),
                   required<&W::applied_at>("appliedAt"), required<&W::undo_state>("undoState"),
                   optional<&W::reverted_at>("revertedAt"));
}

// The last four fields may be missing also from the array form, so records
// stored before teams and Studio changes existed still read.
constexpr auto codec_record(codec::Of<AppliedFolder>) {
  using namespace codec;
  using F = AppliedFolder;
  // A path alone cannot tell a folder from another one later put in its place; the device and
  // inode pair can, and it also survives a rename on the same file system.
  return record<F>("AppliedFolder", required<&F::root_path>("rootPath"), required<&F::device>("device"),
                   required<&F::inode>("inode"));
}

constexpr auto codec_record(codec::Of<ChangeSet>) {
  using namespace codec;
  using C = ChangeSet;
  // Position counts in the array form: a field inserted in the middle would shift all those after
  // it, and a new required field would refuse rows stored without it. Additions therefore belong
  // at the end, as defaulted fields.
  return record<C>("ChangeSet", required<&C::id>("id"), required<&C::project_id>("projectId"),
                   required<&C::task_id>("taskId"), required<&C::status>("status"), required<&C::summary>("summary"),
                   required<&C::changes>("changes"), required<&C::problems>("problems"), required<&C::agent>("agent"),
                   required<&C::provider_id>("providerId"), required<&C::model>("model"),
                   required<&C::created_at>("createdAt"), optional<&C::decided_at>("decidedAt"),
                   optional<&C::applied_at>("appliedAt"), optional<&C::reverted_at>("revertedAt"),
                   optional<&C::snapshot_id>("snapshotId"), defaulted<&C::team_id>("teamId"),
                   defaulted<&C::team_task_id>("teamTaskId"), defaulted<&C::ui_changes>("uiChanges"),
                   defaulted<&C::studio_changes>("studioChanges"),
                   defaulted<&C::applied_in>("appliedIn").skip_if_none());
}

constexpr auto codec_record(codec::Of<SnapshotEntry>) {
  using namespace codec;
  using E = SnapshotEntry;
  // With paths a and b, where only a exists, write_snapshot records a with blob "0.bin" and b with
  // existedBefore false, no blob and no hashes. A restore writes bytes back only when
  // existedBefore is true and a blob is named; otherwise it removes the path. hashAfter starts
  // equal to hashBefore until record_hashes_after replaces it, and a missing one means that the
  // file is absent.
  return record<E>("SnapshotEntry", required<&E::path>("path"), required<&E::existed_before>("existedBefore"),
                   optional<&E::blob>("blob"), optional<&E::hash_before>("hashBefore"),
                   optional<&E::hash_after>("hashAfter"));
}

constexpr auto codec_record(codec::Of<Snapshot>) {
  using namespace codec;
  using S = Snapshot;
  // The order of the entries matters: a restore walks them backwards, so when a path is listed
  // twice its first entry is put back last and decides the result. Ids are mapped as plain text
  // here; snapshot_dir checks their form before they become folder names.
  return record<S>("Snapshot", required<&S::id>("id"), required<&S::project_id>("projectId"),
                   required<&S::changeset_id>("changesetId"), required<&S::created_at>("createdAt"),
                   required<&S::status>("status"), optional<&S::restored_at>("restoredAt"),
                   required<&S::entries>("entries"), defaulted<&S::folder>("folder").skip_if_none());
}

constexpr auto codec_record(codec::Of<DiffLine>) {
  using namespace codec;
  return record<DiffLine>("DiffLine", required<&DiffLine::kind>("kind"), optional<&DiffLine::old_line>("oldLine"),
                          optional<&DiffLine::new_line>("newLine"), required<&DiffLine::text>("text"));
}

constexpr auto codec_record(codec::Of<DiffHunk>) {
  using namespace codec;
  return record<DiffHunk>("DiffHunk", required<&DiffHunk::header>("header"), required<&DiffHunk::lines>("lines"));
}

constexpr auto codec_record(codec::Of<FileDiff>) {
  using namespace codec;
  // The totals are stored beside the hunks, not derived from them on reading, so code that edits
  // the hunks must also update both counts.
  return record<FileDiff>("FileDiff", required<&FileDiff::path>("path"), required<&FileDiff::kind>("kind"),
                          optional<&FileDiff::reason>("reason"), required<&FileDiff::additions>("additions"),
                          required<&FileDiff::deletions>("deletions"), required<&FileDiff::hunks>("hunks"));
}

}  // namespace zelvador::changeset
