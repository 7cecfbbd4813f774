/*
 * Compares two built versions by what their records already hold: object ids, triangle counts and
 * material counts. session_visual_diff finds both versions by number and hands them to visual_diff
 * with the session's stored edits, which part_change_text turns into one line apiece. The session
 * is only read, and the functions share no state.
 */
#include "asset3d/diff.hpp"

#include <algorithm>
#include <charconv>

namespace zelvador::asset3d {

namespace {

// (value − 1) × 100 in single precision, signed, in its shortest fixed form.
std::string signed_percent(float value) {
  // A factor of 1.5 becomes 50 and reads "+50", 0.75 reads "-25" and 1 reads "+0". to_chars writes
  // a minus sign but no plus, so the plus is put in afterwards.
  const float percent = (value - 1.0f) * 100.0f;
  // The whole part of a float has at most 39 digits, so the longest fixed form still fits.
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed).ptr;
  std::string text(buf, end);
  if (!text.starts_with('-')) text.insert(0, "+");
  return text;
}

// Keeps the order of ids; an id that occurs twice is reported twice.
std::vector<std::string> missing_from(const std::vector<std::string>& ids, const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (std::ranges::find(other, id) == other.end()) out.push_back(id);
  return out;
}

}  // namespace

// Only the first target is named, even when the edit covers several parts.
std::string part_change_text(const Modification& m) {
  const std::string name = m.targets.empty() ? "asset" : m.targets.front();
  switch (m.modification_class) {
    case ModificationClass::ScalePart: return name + " " + (m.value ? signed_percent(*m.value) + "% scale" : "");
    case ModificationClass::ChangeProportion:
      return name + " proportion " + (m.value ? signed_percent(*m.value) + "%" : "");
    // The new part's name comes from text_value, because interpret_edit leaves the targets empty
    // when the instruction matches no existing part.
    case ModificationClass::AddPart: return m.text_value.value_or("part") + " added";
    case ModificationClass::RemovePart: return name + " removed";
    case ModificationClass::ChangeMaterial:
    case ModificationClass::ChangeColor:
    case ModificationClass::ChangeSurfaceStyle: return "material changed on " + name;
    case ModificationClass::SimplifyGeometry: return "geometry simplified";
    case ModificationClass::IncreaseDetail: return name + " detail increased";
    case ModificationClass::MovePart: return "MovePart on " + name;
    case ModificationClass::RotatePart: return "RotatePart on " + name;
    case ModificationClass::DuplicatePart: return "DuplicatePart on " + name;
    case ModificationClass::MirrorPart: return "MirrorPart on " + name;
    case ModificationClass::ChangeGlobalStyle: return "ChangeGlobalStyle on " + name;
  }
  // Reached only by a value outside the cases above. Without a default label, compilers can warn
  // about a class that has no case.
  return name;
}

VisualDiff visual_diff(const AssetVersion& from, const AssetVersion& to, const std::vector<Modification>& edits) {
  VisualDiff d;
  d.from_version = from.version;
  d.to_version = to.version;
  for (const auto& m : edits) d.part_changes.push_back(part_change_text(m));
  d.triangles_before = from.stats.triangles;
  d.triangles_after = to.stats.triangles;
  d.materials_before = from.stats.materials;
  d.materials_after = to.stats.materials;
  // The argument order carries the meaning: ids in from but not in to were removed, and the
  // swapped call gives the added ones.
  d.removed_parts = missing_from(from.object_ids, to.object_ids);
  d.added_parts = missing_from(to.object_ids, from.object_ids);
  return d;
}

Result<VisualDiff> session_visual_diff(const Asset3dSession& session, std::uint32_t from, std::uint32_t to) {
  // The number is matched against each version's own field, not used as an index into the list.
  const auto from_it = std::ranges::find(session.versions, from, &AssetVersion::version);
  if (from_it == session.versions.end()) return fail(CoreError::not_found("from version"));
  const auto to_it = std::ranges::find(session.versions, to, &AssetVersion::version);
  if (to_it == session.versions.end()) return fail(CoreError::not_found("to version"));
  VisualDiff d = visual_diff(*from_it, *to_it, session.semantic_modifications);
  d.from_version = from;
  d.to_version = to;
  return d;
}

}  // namespace zelvador::asset3d
