// One node of the GUI tree under StarterGui as the Studio plugin reports it,
// and the views over a kept tree: the sanitiser the bridge runs before it
// keeps a tree, the pre-order walk, the lookup by path and the style hints.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"

namespace zelvador::bridge {

// The node budget a whole tree shares, and the deepest kept level (roots are 0).
constexpr std::uint32_t kGuiNodeBudget = 1500;
constexpr std::uint32_t kGuiMaxDepth = 16;

struct GuiNode {
  std::string name;
  std::string class_name;
  std::string path;
  std::optional<std::string> parent;
  std::uint32_t children_count = 0;
  std::optional<bool> visible;
  std::optional<std::array<float, 4>> position;
  std::optional<std::array<float, 4>> size;
  std::optional<std::array<float, 2>> anchor_point;
  std::optional<std::string> background_color3;
  std::optional<float> background_transparency;
  std::optional<std::string> text;
  std::optional<float> text_size;
  std::optional<std::string> text_color3;
  std::optional<std::string> image;
  std::optional<std::int32_t> layout_order;
  std::optional<std::int32_t> z_index;
  std::vector<GuiNode> children;

  // Keeps the node (true) only when its class is a snapshot class, `depth` is
  // at most 16 and `budget` is not spent; rewrites its path, parent and texts,
  // drops colours that are not colours, and sanitises its children below it.
  // A node dropped for depth or budget sets `truncated`.
  bool sanitize(std::string_view parent_path, std::uint32_t depth, std::uint32_t& budget, bool& truncated);
  // Appends this node, then its subtree, in pre-order.
  void flatten(std::vector<const GuiNode*>& out) const;
  // The first node in pre-order over `roots` whose path is exactly `path`.
  static const GuiNode* find_by_path(std::span<const GuiNode> roots, std::string_view path);
};
constexpr auto codec_record(codec::Of<GuiNode>) {
  using namespace codec;
  using R = GuiNode;
  return record<R>("GuiNode", defaulted<&R::name>("name"), defaulted<&R::class_name>("className"),
                   defaulted<&R::path>("path"), defaulted<&R::parent>("parent"),
                   defaulted<&R::children_count>("childrenCount"), defaulted<&R::visible>("visible"),
                   defaulted<&R::position>("position"), defaulted<&R::size>("size"),
                   defaulted<&R::anchor_point>("anchorPoint"), defaulted<&R::background_color3>("backgroundColor3"),
                   defaulted<&R::background_transparency>("backgroundTransparency"), defaulted<&R::text>("text"),
                   defaulted<&R::text_size>("textSize"), defaulted<&R::text_color3>("textColor3"),
                   defaulted<&R::image>("image"), defaulted<&R::layout_order>("layoutOrder"),
                   defaulted<&R::z_index>("zIndex"), defaulted<&R::children>("children"));
}

// Whether `class_name` is one of the 21 classes a kept tree may hold.
bool is_gui_snapshot_class(std::string_view class_name);

// Every node of the tree in pre-order.
std::vector<const GuiNode*> flatten_gui(std::span<const GuiNode> roots);

// Up to three lines on the look of the existing GUI: panel colours, text
// sizes, rounded corners.
std::vector<std::string> existing_gui_style_hints(std::span<const GuiNode> roots);

// A "#RRGGBB" colour: white space trimmed, any number of leading "#", then
// exactly six hexadecimal digits of either case.
struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};
std::optional<Rgb> parse_hex_color(std::string_view text);

}  // namespace zelvador::bridge
