// The GUI tree views: what the bridge keeps of a posted tree, and the walks
// the UI design studio and the write checks make over a kept one.
#include "bridge/gui.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text.hpp"

namespace zelvador::bridge {

namespace {

constexpr std::string_view kSnapshotClasses[] = {
    "ScreenGui",  "Frame",         "ScrollingFrame", "TextLabel",    "TextButton", "TextBox",
    "ImageLabel", "ImageButton",   "ViewportFrame",  "CanvasGroup",  "Folder",     "UIListLayout",
    "UIGridLayout", "UIPadding",   "UIScale",        "UICorner",     "UIStroke",   "UIGradient",
    "UIAspectRatioConstraint", "UISizeConstraint", "UITextSizeConstraint",
};

// Limits counted in characters; the second one serves both the shown text and the image reference.
constexpr std::size_t kNameChars = 60;
constexpr std::size_t kTextChars = 80;

// The parsed value is only a test: an accepted colour keeps its own spelling, including any white
// space or missing "#".
void keep_colour(std::optional<std::string>& colour) {
  if (colour && !parse_hex_color(*colour)) colour.reset();
}

// The -1 cannot be mistaken for a digit, so a caller needs only a test for below zero.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Half away from zero, saturating into 0..u32 max (NaN gives 0).
std::uint32_t text_size_value(float v) {
  // NaN and negatives must leave here, since converting them to an unsigned integer is undefined.
  if (std::isnan(v) || v <= 0) return 0;
  const double r = std::round(static_cast<double>(v));
  // The limit is compared as a double, which holds 4294967295 exactly; a float would round it up
  // to 4294967296.
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

bool is_gui_snapshot_class(std::string_view class_name) {
  return std::find(std::begin(kSnapshotClasses), std::end(kSnapshotClasses), class_name) != std::end(kSnapshotClasses);
}

// One budget and one flag are shared by reference across the walk. A false return drops the node
// with its whole subtree, as its children are then not visited.
bool GuiNode::sanitize(std::string_view parent_path, std::uint32_t depth, std::uint32_t& budget, bool& truncated) {
  if (!is_gui_snapshot_class(class_name) || depth > kGuiMaxDepth || budget == 0) {
    // A refused class alone does not count as truncation; it does when the depth or the budget is
    // exceeded as well.
    if (depth > kGuiMaxDepth || budget == 0) truncated = true;
    return false;
  }
  // A node pays before its children do: with a budget of 2, a root with two leaf children keeps
  // the first, drops the second and sets the flag.
  --budget;
  // The name is cleaned first because the path is built from it, and the children's paths from
  // that one.
  name = without_controls(name, kNameChars);
  path = parent_path.empty() ? name : fmt::format("{}.{}", parent_path, name);
  parent = parent_path.empty() ? std::nullopt : std::optional<std::string>(parent_path);
  if (text) text = without_controls(*text, kTextChars);
  if (image) image = std::string(first_chars(*image, kTextChars));
  keep_colour(background_color3);
  keep_colour(text_color3);
  std::vector<GuiNode> kept;
  kept.reserve(children.size());
  for (auto& child : children)
    if (child.sanitize(path, depth + 1, budget, truncated)) kept.push_back(std::move(child));
  children = std::move(kept);
  // The reported count may exceed what was kept and then stands: 5 reported with 3 kept stays 5,
  // while 0 reported becomes 3.
  children_count = std::max<std::uint32_t>(children_count, static_cast<std::uint32_t>(children.size()));
  return true;
}

void GuiNode::flatten(std::vector<const GuiNode*>& out) const {
  out.push_back(this);
  for (const auto& child : children) child.flatten(out);
}

// The pointers lead into the caller's nodes, so they hold only while that tree is neither changed
// nor destroyed.
std::vector<const GuiNode*> flatten_gui(std::span<const GuiNode> roots) {
  std::vector<const GuiNode*> out;
  for (const auto& root : roots) root.flatten(out);
  return out;
}

const GuiNode* GuiNode::find_by_path(std::span<const GuiNode> roots, std::string_view path) {
  for (const GuiNode* node : flatten_gui(roots))
    if (node->path == path) return node;
  return nullptr;
}

std::vector<std::string> existing_gui_style_hints(std::span<const GuiNode> roots) {
  const auto nodes = flatten_gui(roots);
  std::vector<std::string> colours;
  // The set drops duplicates and sorts: sizes 14, 12 and 13.6 are listed as "12, 14".
  std::set<std::uint32_t> sizes;
  std::size_t corners = 0;
  for (const GuiNode* n : nodes) {
    // Colours are compared by spelling, in the order first met, so "#ffffff" and "#FFFFFF" count
    // as two.
    if (n->background_color3 && std::find(colours.begin(), colours.end(), *n->background_color3) == colours.end())
      colours.push_back(*n->background_color3);
    if (n->text_size) sizes.insert(text_size_value(*n->text_size));
    if (n->class_name == "UICorner") ++corners;
  }
  std::vector<std::string> hints;
  if (!colours.empty()) {
    if (colours.size() > 6) colours.resize(6);
    hints.push_back(fmt::format("existing panel colors: {}", fmt::join(colours, ", ")));
  }
  if (!sizes.empty()) hints.push_back(fmt::format("existing text sizes: {}", fmt::join(sizes, ", ")));
  if (corners > 0) hints.push_back(fmt::format("{} UICorner instance(s): rounded panels are the norm", corners));
  return hints;
}

// Pairs of digits become bytes: "#1A2b3C" gives 26, 43, 60.
std::optional<Rgb> parse_hex_color(std::string_view text) {
  std::string_view t = trim_white_space(text);
  while (t.starts_with('#')) t.remove_prefix(1);
  if (t.size() != 6) return std::nullopt;
  int digits[6];
  for (std::size_t i = 0; i < 6; ++i)
    if ((digits[i] = hex_digit(t[i])) < 0) return std::nullopt;
  const auto byte = [&](int k) { return static_cast<std::uint8_t>(digits[k] * 16 + digits[k + 1]); };
  return Rgb{byte(0), byte(2), byte(4)};
}

}  // namespace zelvador::bridge
