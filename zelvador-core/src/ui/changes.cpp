/*
 * Turns the <ui_changes> text of an answer into change records, in two passes. The parser reads
 * tags leniently and judges neither paths, classes nor properties. Validation then walks the
 * parsed list in order, testing each entry against the path rules, the scope, the GUI snapshot,
 * the class and property lists, and the instances created earlier in the same list. An entry that
 * fails is dropped with a warning while the others go on. Nothing is applied here: records leave
 * with `applied` false. The same property lists also filter the properties of UI components.
 */
#include "ui/changes.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "quoted.hpp"
#include "reply/reply.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::ui {

namespace {

using Names = std::span<const std::string_view>;

// An exact, case-sensitive match: "size" is not "Size".
bool among(Names names, std::string_view name) { return std::ranges::find(names, name) != names.end(); }

// Taken by the allowed classes that have no list of their own; the text, image and scrolling lists
// below add to it.
constexpr std::string_view kCommonProperties[] = {"Name",         "Size",       "Position",        "AnchorPoint",
                                     "Visible",      "LayoutOrder", "ZIndex",         "Active",
                                     "BorderSizePixel", "BackgroundColor3", "BackgroundTransparency",
                                     "ClipsDescendants"};
constexpr std::string_view kTextProperties[] = {"Text",          "TextSize",      "TextColor3", "TextWrapped",
                                   "TextScaled",    "TextXAlignment", "TextYAlignment", "Font",
                                   "RichText",      "AutoButtonColor", "PlaceholderText"};
constexpr std::string_view kImageProperties[] = {"Image", "ImageTransparency", "ImageColor3", "ScaleType", "AutoButtonColor"};
constexpr std::string_view kScrollingProperties[] = {"CanvasSize", "ScrollBarThickness", "ScrollingDirection",
                                        "AutomaticCanvasSize"};

// The classes that take only their own list, with that list.
struct OwnList {
  std::string_view class_name;
  // The views point at string literals, so they stay valid for the whole run.
  std::vector<std::string_view> properties;
};
// Built once, on the first call. The array size must equal the number of entries: a larger one
// would leave entries with an empty class name, and allowed_class would then accept an empty
// class.
const std::array<OwnList, 11>& own_lists() {
  static const std::array<OwnList, 11> kLists = {{
      {"UIListLayout", {"Name", "Padding", "FillDirection", "HorizontalAlignment", "VerticalAlignment", "SortOrder",
                        "Wraps"}},
      {"UIGridLayout", {"Name", "CellSize", "CellPadding", "FillDirection", "HorizontalAlignment",
                        "VerticalAlignment", "SortOrder", "StartCorner"}},
      {"UIPadding", {"Name", "PaddingTop", "PaddingBottom", "PaddingLeft", "PaddingRight"}},
      {"UIScale", {"Name", "Scale"}},
      {"UIAspectRatioConstraint", {"Name", "AspectRatio", "AspectType", "DominantAxis"}},
      {"UICorner", {"Name", "CornerRadius"}},
      {"UIStroke", {"Name", "Color", "Thickness", "Transparency", "ApplyStrokeMode"}},
      {"UIGradient", {"Name", "Rotation", "Transparency", "Enabled"}},
      {"UISizeConstraint", {"Name", "MinSize", "MaxSize"}},
      {"UITextSizeConstraint", {"Name", "MinTextSize", "MaxTextSize"}},
      {"ScreenGui", {"Name", "Enabled", "ResetOnSpawn", "DisplayOrder", "IgnoreGuiInset", "ZIndexBehavior"}},
  }};
  return kLists;
}

// The limit counts characters, not bytes, so a multi-byte character is never split: 120 two-byte
// letters pass a limit of 120.
std::string cut_value(std::string_view value, std::size_t limit) { return std::string(first_chars(value, limit)); }

// The shortest decimal that reads back as the same float, never with an exponent.
std::string float_text(float v) {
  // Fixed notation of any float, sign included, stays well under 64 characters, so the conversion
  // cannot run out of room and its error code is not read.
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

// Comma-separated without spaces: 0.5, 0, 0.25 and 10 give "{0.5,0,0.25,10}".
template <std::size_t N>
std::string braces(const std::array<float, N>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ',';
    out += float_text(values[i]);
  }
  return out + "}";
}

// The value the snapshot holds for a property, as text. None comes back both for a property not
// handled here, such as "ZIndex", and for one the node has no value for.
std::optional<std::string> node_old_value(const bridge::GuiNode& node, std::string_view property) {
  if (property == "Text") return node.text;
  if (property == "TextColor3") return node.text_color3;
  if (property == "BackgroundColor3") return node.background_color3;
  if (property == "Image") return node.image;
  // Testing the field in the same condition keeps an absent value from being dereferenced; such a
  // property falls through to the final nullopt.
  if (property == "Size" && node.size) return braces(*node.size);
  if (property == "Position" && node.position) return braces(*node.position);
  if (property == "AnchorPoint" && node.anchor_point) return braces(*node.anchor_point);
  if (property == "Visible" && node.visible) return std::string(*node.visible ? "true" : "false");
  if (property == "TextSize" && node.text_size) return float_text(*node.text_size);
  if (property == "BackgroundTransparency" && node.background_transparency)
    return float_text(*node.background_transparency);
  if (property == "LayoutOrder" && node.layout_order) return std::to_string(*node.layout_order);
  return std::nullopt;
}

bool valid_ui_path(std::string_view path) {
  if (!path.starts_with("StarterGui") || path.find("..") != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    const auto segment = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a trailing dot too: for "StarterGui.Hud." the last segment starts at the end of the
    // text and is empty.
    if (segment.empty()) return false;
    // Whole characters are decoded because the second byte of "É" (C3 89) alone would look like a
    // C1 control. A stray byte from 0x80 to 0x9F reads as its own value and does refuse the path.
    for (std::size_t i = 0; i < segment.size();)
      if (is_control_char(next_char(segment, i))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// No roots means no limit. Otherwise a path passes when it is a root, lies below one, or is an
// ancestor of one: with root "StarterGui.Hud.Shop", both "StarterGui.Hud" and
// "StarterGui.Hud.Shop.Title" pass, and "StarterGui.Hud.Bag" does not.
bool in_scope(std::string_view path, std::span<const std::string> roots) {
  if (roots.empty()) return true;
  const auto under = [](std::string_view longer, std::string_view prefix) {
    // The dot after the prefix keeps "StarterGui.HudExtra" from counting as below
    // "StarterGui.Hud", and the size test keeps that index in range.
    return longer.size() > prefix.size() && longer.starts_with(prefix) && longer[prefix.size()] == '.';
  };
  return std::ranges::any_of(roots, [&](const std::string& root) {
    return path == root || under(path, root) || under(root, path);
  });
}

// Reads "name=value" pieces separated by ";". The first "=" splits a piece, so "Text=a=b" gives
// the value "a=b", while a ";" always ends the value. Pieces without "=" or without a name are
// skipped silently; an empty value is kept.
std::vector<std::pair<std::string, std::string>> body_properties(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // After a final ";" `start` equals the size, where substr still gives an empty piece and the
  // loop ends normally.
  while (start <= body.size()) {
    const std::size_t semi = body.find(';', start);
    const auto piece = body.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      const auto name = trim_white_space(piece.substr(0, eq));
      if (!name.empty()) out.emplace_back(std::string(name), std::string(trim_white_space(piece.substr(eq + 1))));
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

}  // namespace

namespace changes {

bool allowed_class(std::string_view class_name) {
  static constexpr std::array<std::string_view, 11> kObjects = {
      "ScreenGui",  "Frame",       "ScrollingFrame", "TextLabel",   "TextButton", "TextBox",
      "ImageLabel", "ImageButton", "ViewportFrame",  "CanvasGroup", "Folder"};
  if (std::ranges::find(kObjects, class_name) != kObjects.end()) return true;
  return std::ranges::any_of(own_lists(), [&](const OwnList& l) { return l.class_name == class_name; });
}

bool allowed_property(std::string_view class_name, std::string_view property) {
  // A dotted name could reach past the instance itself, and "source" is refused in any letter
  // case, before a list is consulted.
  if (property.empty() || property.find('.') != std::string_view::npos || util::ascii_lower(property) == "source")
    return false;
  // A class with its own list is decided by that list alone. ScreenGui therefore takes "Enabled"
  // but not "Visible", although "Visible" is a common property.
  for (const auto& list : own_lists())
    if (list.class_name == class_name) return among(list.properties, property);
  // Must come before the common list, which would otherwise accept "Size" for any class name at
  // all.
  if (!allowed_class(class_name)) return false;
  if (among(kCommonProperties, property)) return true;
  if (class_name == "TextLabel" || class_name == "TextButton" || class_name == "TextBox")
    return among(kTextProperties, property);
  if (class_name == "ImageLabel" || class_name == "ImageButton") return among(kImageProperties, property);
  if (class_name == "ScrollingFrame") return among(kScrollingProperties, property);
  return false;
}

// Reads the first block only, and up to the end of the answer when its closing tag is missing.
// Missing attributes are not reported here; they stay empty for validate_ui_changes to refuse.
ParsedUiChanges parse_ui_changes(std::string_view answer) {
  ParsedUiChanges out;
  constexpr std::string_view kOpen = "<ui_changes>";
  const std::size_t open = answer.find(kOpen);
  if (open == std::string_view::npos) return out;
  std::string_view block = answer.substr(open + kOpen.size());
  if (const std::size_t close = block.find("</ui_changes>"); close != std::string_view::npos)
    block = block.substr(0, close);

  // Each pass that continues leaves `pos` beyond the tag just read, which is what ends the loop.
  std::size_t pos = 0;
  while (pos < block.size()) {
    const std::size_t lt = block.find('<', pos);
    if (lt == std::string_view::npos) break;
    const auto end = reply::parser::find_tag_end(block.substr(lt + 1));
    if (!end) break;
    const std::string_view tag = block.substr(lt + 1, *end);
    // Steps over "<", the tag and ">": with "<" at 10 and a tag 20 long, the next text starts at
    // 32.
    const std::size_t after = lt + 1 + *end + 1;

    std::size_t name_end = 0;
    while (name_end < tag.size() && white_space_len(tag, name_end) == 0) ++name_end;
    const std::string_view name = tag.substr(0, name_end);
    reply::parser::Attributes attrs;
    bool self_closing = false;
    if (name_end < tag.size()) {
      // Trailing white space goes first so that "/ >" also counts as self-closing; the slashes are
      // then removed so that they are not read as part of the attributes.
      std::string_view rest = trim_white_space_end(tag.substr(name_end + white_space_len(tag, name_end)));
      self_closing = rest.ends_with('/');
      while (rest.ends_with('/')) rest.remove_suffix(1);
      attrs = reply::parser::decode_entities(rest);
    }
    const auto attr = [&](std::string_view key) { return reply::parser::attribute(attrs, key); };

    // Skips past `closing`; false when it never comes.
    const auto skip_to = [&](std::string_view closing) {
      // The search starts after the opening tag, and `pos` moves only on success, so tags inside
      // the skipped body are never read as changes.
      const std::size_t c = block.find(closing, after);
      if (c == std::string_view::npos) return false;
      pos = c + closing.size();
      return true;
    };

    if (name == "create" || name == "update") {
      // Tested before adding, so exactly kMaxChanges entries are kept without a warning, and one
      // more create or update gives the warning and ends the reading.
      if (out.changes.size() == changes::kMaxChanges) {
        out.warnings.push_back(fmt::format("more than {} UI changes; the rest was ignored", changes::kMaxChanges));
        break;
      }
      ParsedUiChange change;
      change.kind = name == "create" ? ParsedKind::Create : ParsedKind::Update;
      change.path = attr("path").value_or("");
      // For a create this is the class to make. For an update it only selects the wording of a
      // warning, as the real class is looked up during validation.
      change.class_name = attr("class").value_or("");
      change.reason = attr("reason");
      // A create carries its properties in its body instead, so these attributes are not read for
      // it.
      if (change.kind == ParsedKind::Update) {
        change.property = attr("property");
        change.value = attr("value");
      }
      pos = after;
      if (self_closing) {
        out.changes.push_back(std::move(change));
        continue;
      }
      if (change.kind == ParsedKind::Create) {
        const std::size_t c = block.find("</create>", after);
        // Without a closing tag the end of the body is unknown. The create is kept with no
        // properties, and reading stops.
        if (c == std::string_view::npos) {
          out.changes.push_back(std::move(change));
          break;
        }
        change.properties = body_properties(block.substr(after, c - after));
        out.changes.push_back(std::move(change));
        pos = c + std::string_view("</create>").size();
        continue;
      }
      // An update takes its value from the attribute and its body is skipped. It is stored before
      // the closing tag is looked for, so an unclosed update still counts but is the last one
      // read.
      out.changes.push_back(std::move(change));
      if (!skip_to("</update>")) break;
      continue;
    }
    // A deletion becomes a warning and never a change, so it does not count toward the limit.
    if (name == "delete") {
      out.warnings.push_back(fmt::format("UI deletion of {} is not supported in this milestone; ignored",
                                         attr("path").value_or("?")));
      pos = after;
      if (!self_closing && !skip_to("</delete>")) break;
      continue;
    }
    // Only the unknown tag itself is passed over, so a create or update wrapped in it is still
    // found.
    pos = after;
  }
  return out;
}

// Order in `parsed` matters: a parent must be created before its children, and an instance before
// its updates. The records keep that order, and `warnings` is appended to, not cleared. The list
// is taken by value because its strings are moved into the records.
std::vector<changeset::UiChange> validate_ui_changes(std::vector<ParsedUiChange> parsed,
                                                     std::span<const std::string> scope_roots,
                                                     const bridge::GuiSnapshot* snapshot,
                                                     const std::optional<std::string>& task_id,
                                                     std::vector<std::string>& warnings) {
  std::vector<changeset::UiChange> out;
  std::vector<std::pair<std::string, std::string>> created;
  // Without a snapshot nothing counts as seen, so parents other than StarterGui, and instances to
  // update, must then come from creates in this list.
  const auto seen = [&](std::string_view path) -> const bridge::GuiNode* {
    return snapshot ? bridge::GuiNode::find_by_path(snapshot->roots, path) : nullptr;
  };
  // The pointer leads into `created` and is invalid after the next emplace_back, so use it at
  // once.
  const auto created_class = [&](std::string_view path) -> const std::string* {
    for (const auto& [p, c] : created)
      if (p == path) return &c;
    return nullptr;
  };

  for (auto& change : parsed) {
    const std::string path(trim_white_space(change.path));
    if (!valid_ui_path(path)) {
      warnings.push_back("invalid UI path " + quoted_literal(path));
      continue;
    }
    if (!in_scope(path, scope_roots)) {
      warnings.push_back(path + " is outside the approved UI scope");
      continue;
    }
    const std::size_t dot = path.rfind('.');
    // "StarterGui" alone passes the path check but has no dot, so the root itself can be neither
    // created nor updated.
    if (dot == std::string::npos) {
      warnings.push_back(path + " has no parent");
      continue;
    }
    const std::string parent = path.substr(0, dot);

    changeset::UiChange record;
    record.path = path;
    record.expected_parent = parent;
    if (change.kind == ParsedKind::Create) {
      const std::string& cls = change.class_name;
      // Folders are accepted directly under StarterGui and nowhere deeper.
      if (!allowed_class(cls) || (cls == "Folder" && parent != "StarterGui")) {
        warnings.push_back(fmt::format("cannot create a {} at {}: class not allowed", cls, path));
        continue;
      }
      // StarterGui is taken as present without a snapshot. Any other parent must be in the
      // snapshot or created earlier in this list.
      if (parent != "StarterGui" && !seen(parent) && !created_class(parent)) {
        warnings.push_back(fmt::format(
            "{}: expected parent {} is unknown (inspect the GUI first or create it in the same set)", path, parent));
        continue;
      }
      // Also refuses the second of two creates with the same path.
      if (seen(path) || created_class(path)) {
        warnings.push_back(path + " already exists; use an update instead");
        continue;
      }
      // A refused property costs only itself; the instance is still created. The name is moved
      // only when accepted, so the warning can still print it.
      for (auto& [name, value] : change.properties) {
        if (allowed_property(cls, name))
          record.properties.emplace_back(std::move(name), cut_value(value, kValueChars));
        else
          warnings.push_back(fmt::format("{}: property {} is not allowed on {}", path, name, cls));
      }
      // Noted only after all checks passed, so the children of a refused create are refused as
      // well.
      created.emplace_back(path, cls);
      record.kind = changeset::UiChangeKind::CreateInstance;
      record.class_name = cls;
    } else {
      if (!change.property || change.property->empty()) {
        warnings.push_back(path + ": update without a property");
        continue;
      }
      // The class comes from the snapshot or from an earlier create, never from the update's own
      // attribute, so a wrong class in the answer cannot widen the allowed properties.
      const bridge::GuiNode* node = seen(path);
      std::string cls;
      if (node) cls = node->class_name;
      else if (const auto* c = created_class(path)) cls = *c;
      else {
        warnings.push_back(change.class_name.empty()
                               ? path + ": unknown instance; inspect the GUI first"
                               : path + ": instance not seen in the GUI inspection; refusing a blind update");
        continue;
      }
      if (!allowed_property(cls, *change.property)) {
        warnings.push_back(fmt::format("{}: property {} is not allowed on {}", path, *change.property, cls));
        continue;
      }
      record.kind = changeset::UiChangeKind::UpdateProperty;
      record.class_name = cls;
      // Must stay before the next line, which moves the property name away. An instance created in
      // this same list has no old value.
      if (node) record.old_value = node_old_value(*node, *change.property);
      record.property = std::move(change.property);
      // An update without a value attribute is kept with no new value, which differs from an empty
      // one.
      if (change.value) record.new_value = cut_value(*change.value, kValueChars);
    }
    record.id = util::new_uuid();
    record.task_id = task_id;
    record.reason = std::move(change.reason);
    record.applied = false;
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace changes

// Buttons are filtered as TextButton and every other type as Frame, so "Text" survives on a button
// and is dropped elsewhere.
std::map<std::string, std::string> component_properties(const std::map<std::string, std::string>& properties,
                                                         ComponentType type) {
  const std::string_view base = type == ComponentType::Button ? "TextButton" : "Frame";
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : properties) {
    // The limit counts accepted properties. The map is walked in name order, so with more than 24
    // the first by name are kept.
    if (out.size() == 24) break;
    // Font and TextSize are named here because the Frame rules would refuse them.
    if (name == "Font" || name == "TextSize" || changes::allowed_property(base, name))
      out.emplace(name, cut_value(value, 120));
  }
  return out;
}

}  // namespace zelvador::ui
