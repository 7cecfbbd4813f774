// The one check every operation list passes before a Blender job is prepared.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "asset3d/planner.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::asset3d {

nlohmann::json vec3(double x, double y, double z) { return nlohmann::json::array({x, y, z}); }

nlohmann::json vec3_f32(const std::array<float, 3>& v) {
  nlohmann::json out = nlohmann::json::array();
  // A NaN or infinity becomes null, as JSON has no number for it; the element keeps its place, so
  // the array still has three entries.
  for (float c : v) out.push_back(std::isfinite(c) ? nlohmann::json(static_cast<double>(c)) : nlohmann::json());
  return out;
}

std::string PlanError::text() const {
  // There is no default case, so a compiler that checks enum switches can point out a kind without
  // a text.
  switch (kind) {
    case PlanErrorKind::OperationNotAllowed: return fmt::format("operation '{}' is not allowed", value);
    case PlanErrorKind::LooksLikeInstruction:
      return fmt::format("'{}' looks like a shell/Python instruction and was rejected", value);
    case PlanErrorKind::PathEscape: return fmt::format("path '{}' escapes the asset workspace", value);
    case PlanErrorKind::UnknownObject: return fmt::format("operation references unknown object '{}'", value);
    case PlanErrorKind::DuplicateObjectId: return fmt::format("object id '{}' is created twice", value);
    case PlanErrorKind::InvalidObjectId: return fmt::format("invalid object id '{}'", value);
    case PlanErrorKind::OutOfBounds: return fmt::format("value out of bounds: {}", value);
    case PlanErrorKind::Unsupported: return fmt::format("unsupported: {}", value);
    case PlanErrorKind::MissingField: return fmt::format("missing field '{}'", value);
    case PlanErrorKind::TooManyOperations: return fmt::format("too many operations ({})", value);
  }
  return value;
}

std::string rejection_text(const std::vector<PlanError>& errors) {
  std::string out = "the 3D plan was rejected: ";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += "; ";
    out += errors[i].text();
  }
  return out;
}

namespace {

// Snippets that mark a text as an instruction rather than a value.
constexpr std::string_view kInstructionSnippets[] = {"import ", "__",    "os.",        "sys.", "subprocess",
                                                     "eval(",   "exec(", "bpy.ops.wm", "open(", ";rm ",
                                                     "&&",      "|",     "`",          "$("};

// Accepts 1 to 40 ASCII letters, digits and underscores: "left_arm" passes, "left arm" and "arm-1"
// do not. The explicit ranges keep the result independent of the locale.
bool valid_new_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Carries what is known while the operations are walked in order. The sets hold the ids created so
// far, so an operation can only refer to something made before it. Problems are collected rather
// than ending the walk, which lets one rejection list them together.
struct PlanCheck {
  std::set<std::string, std::less<>> objects, materials, armatures;
  std::vector<std::string> animation_names;
  std::vector<PlanError> errors;

  void error(PlanErrorKind kind, std::string value) { errors.push_back({kind, std::move(value)}); }

  // Returns a pointer into the operation's own parameters, valid as long as the operation is. Null
  // means absent or not a string, so a numeric id is reported as a missing field as well.
  const std::string* text_field(const BlenderOp& op, const std::string& key) {
    const auto it = op.params.find(key);
    if (it == op.params.end() || !it->second.is_string()) return nullptr;
    return it->second.get_ptr<const std::string*>();
  }

  // The caller picks the set, and with it what counts as known: a material id is no object, and a
  // mesh id is no armature.
  void known_in(const BlenderOp& op, const std::string& key, const std::set<std::string, std::less<>>& set) {
    const auto* v = text_field(op, key);
    if (!v) return error(PlanErrorKind::MissingField, key);
    if (!set.contains(*v)) error(PlanErrorKind::UnknownObject, *v);
  }
  void known_object(const BlenderOp& op, const std::string& key) { known_in(op, key, objects); }

  void new_object(const BlenderOp& op) {
    const auto* v = text_field(op, "id");
    if (!v) return error(PlanErrorKind::MissingField, "id");
    if (!valid_new_id(*v)) return error(PlanErrorKind::InvalidObjectId, *v);
    // The insert doubles as the duplicate test: a second object "body" leaves the set unchanged
    // and is reported.
    if (!objects.insert(*v).second) error(PlanErrorKind::DuplicateObjectId, *v);
  }

  // Returns the id when it was added.
  const std::string* id_format(const BlenderOp& op, const std::string& key) {
    // A returned pointer means the id is well formed. Nothing is recorded here, so own_checks
    // inserts it into the set or sets that fit.
    const auto* v = text_field(op, key);
    if (!v) {
      error(PlanErrorKind::MissingField, key);
      return nullptr;
    }
    if (!valid_new_id(*v)) {
      error(PlanErrorKind::InvalidObjectId, *v);
      return nullptr;
    }
    return v;
  }

  template <std::size_t N>
  void kind(const BlenderOp& op, const std::string& key, const std::array<std::string_view, N>& allowed,
            std::string_view what) {
    const auto* v = text_field(op, key);
    if (!v) return error(PlanErrorKind::MissingField, key);
    // The array length is a template parameter so that lists of different sizes can share this
    // check; "what" only labels the error.
    if (std::ranges::find(allowed, std::string_view(*v)) == allowed.end())
      error(PlanErrorKind::Unsupported, fmt::format("{} '{}'", what, *v));
  }

  void texts(const BlenderOp& op) {
    for (const auto& [key, value] : op.params) {
      if (!value.is_string()) continue;
      const auto& text = value.get_ref<const std::string&>();
      // The snippets are in lower case, so the text is lowered before the search and "Import os"
      // matches "import ". The error quotes the text as it was given.
      const std::string lower = util::ascii_lower(text);
      if (std::ranges::any_of(kInstructionSnippets, [&](std::string_view s) { return lower.contains(s); }))
        error(PlanErrorKind::LooksLikeInstruction, std::string(first_chars(text, 40)));
      // Independent of the snippet test, so one text can add two errors. A relative path such as
      // "textures/wood.png" passes.
      if (text.contains("..") || text.starts_with('/') || text.contains(":\\") || text.contains(":/"))
        error(PlanErrorKind::PathEscape, std::string(first_chars(text, 60)));
    }
  }

  void bounds(const BlenderOp& op) {
    for (const char* key : {"location", "rotation", "scale"}) {
      const auto it = op.params.find(key);
      if (it == op.params.end() || !it->second.is_array()) continue;
      for (const auto& element : it->second) {
        if (!element.is_number()) continue;
        const double v = element.get<double>();
        // The finite test is needed by itself, since comparing NaN with 1000 is false. Exactly
        // 1000 and -1000 are allowed.
        if (!std::isfinite(v) || std::abs(v) > 1000) {
          error(PlanErrorKind::OutOfBounds, op.op + "." + key);
          // One error for each vector is enough: a location of 2000, 3000, 0 is reported once.
          break;
        }
      }
    }
  }

  void own_checks(const BlenderOp& op) {
    const std::string& name = op.op;
    if (name == "create_primitive") {
      new_object(op);
      kind(op, "primitive", kPrimitives, "primitive");
    } else if (name == "transform" || name == "optimize") {
      known_object(op, "id");
    } else if (name == "duplicate") {
      // The source is checked before the new id is added; the other way round, an operation could
      // name its own result as its source.
      known_object(op, "from");
      new_object(op);
    } else if (name == "join") {
      known_object(op, "into");
      const auto it = op.params.find("ids");
      if (it != op.params.end() && it->second.is_array())
        for (const auto& element : it->second)
          if (element.is_string() && !objects.contains(element.get_ref<const std::string&>()))
            error(PlanErrorKind::UnknownObject, element.get<std::string>());
    } else if (name == "parent") {
      known_object(op, "child");
      known_object(op, "parent");
    } else if (name == "add_modifier") {
      known_object(op, "id");
      kind(op, "modifier", kModifiers, "modifier");
      // A mirror is made about a named object (the body), which must exist.
      if (op.params.contains("mirror_object")) known_object(op, "mirror_object");
    } else if (name == "create_material") {
      if (const auto* id = id_format(op, "id")) materials.insert(*id);
    } else if (name == "assign_material") {
      known_object(op, "id");
      known_in(op, "material", materials);
    } else if (name == "set_object_id") {
      known_object(op, "id");
      if (const auto* id = id_format(op, "new_id")) objects.insert(*id);
    } else if (name == "create_armature") {
      // An armature goes into both sets: transform and parent can then address it like other
      // objects, while bind_rig and create_animation accept nothing but armatures.
      if (const auto* id = id_format(op, "id")) {
        armatures.insert(*id);
        objects.insert(*id);
      }
    } else if (name == "bind_rig") {
      known_in(op, "armature", armatures);
      known_object(op, "mesh");
    } else if (name == "create_animation") {
      known_in(op, "armature", armatures);
      // The name is optional here; without one the operation passes and the plan lists no name for
      // it.
      if (const auto* n = text_field(op, "name")) animation_names.push_back(*n);
    }
  }
};

}  // namespace

// Returns either a plan or the full list of errors, never both. Order matters: an add_modifier on
// "body" placed before the create_primitive that makes "body" is rejected as an unknown object.
PlanResult validate_operations(const std::vector<BlenderOp>& operations) {
  PlanCheck check;
  if (operations.size() > kMaxOperations)
    check.error(PlanErrorKind::TooManyOperations, std::to_string(operations.size()));
  for (const auto& op : operations) {
    if (std::ranges::find(kAllowedOps, std::string_view(op.op)) == kAllowedOps.end()) {
      check.error(PlanErrorKind::OperationNotAllowed, op.op);
      // The other checks are skipped, so ids this operation would have created stay unknown and
      // later references to them add errors of their own.
      continue;
    }
    check.texts(op);
    check.bounds(op);
    check.own_checks(op);
  }
  if (!check.errors.empty()) return std::move(check.errors);
  ValidatedPlan plan;
  plan.operations = operations;
  // The sets are sorted, so these ids come out in alphabetical order, while the animation names
  // keep the order of the operations.
  plan.object_ids.assign(check.objects.begin(), check.objects.end());
  plan.material_ids.assign(check.materials.begin(), check.materials.end());
  plan.armature_ids.assign(check.armatures.begin(), check.armatures.end());
  plan.animation_names = std::move(check.animation_names);
  return plan;
}

}  // namespace zelvador::asset3d
