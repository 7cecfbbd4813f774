// The structural templates: the screen every design starts from, one data
// table of eight structures filled with the project's tokens and identity.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "ui/spec.hpp"
#include "util.hpp"

namespace zelvador::ui::spec {

namespace {

// Stands for the screen type's label in an element's text.
constexpr std::string_view kScreenLabel = "\x01";

// One control to place on the screen, as views of string literals, so copying it is cheap and
// nothing is owned. Text stands before style in the initializer, which is why an element with a
// style but no text must pass {} in third place.
struct TemplateElement {
  std::string_view name;
  std::string_view class_name;
  std::string_view text = {};  // empty: none
  // A dotted name of a token, such as "colors.primary", not a color or font itself. Empty leaves
  // style_ref unset in component_of.
  std::string_view style = {};
};

// One region of the screen. Its elements form a flat list with no parent recorded, so a grid and
// the layout object that arranges it simply stand side by side.
struct TemplateSection {
  std::string_view name;
  Anchor anchor;
  // Sections that share a row or a stack are chosen to add up to 100: the inventory's three
  // columns are 18 + 52 + 30, and the settings screen stacks 10 + 90.
  std::uint8_t size_percent;
  std::string_view role;
  std::span<const TemplateElement> elements;
};

// The fixed part of a screen, before tokens, identity and platform are applied. The spans point at
// the constexpr arrays below, which live as long as the program; a span over a temporary array
// would dangle.
struct Structure {
  std::string_view purpose;
  LayoutType layout;
  std::span<const std::string_view> navigation;
  std::span<const std::string_view> primary_actions;
  std::span<const TemplateSection> sections;
};

using E = TemplateElement;
constexpr std::string_view kClose = "\u2715";
// Placeholder for body text. It must not be empty, because component_of leaves the text of an
// element unset when its table entry has none.
constexpr std::string_view kEllipsis = "\u2026";

// HUD
constexpr E kHudTopLeft[] = {{"HealthBar", "Frame", {}, "colors.danger"}, {"StaminaBar", "Frame", {}, "colors.primary"}};
constexpr E kHudTopRight[] = {{"CurrencyDisplay", "TextLabel", "0", "typography.heading"},
                              {"MenuButton", "TextButton", "\u2630"}};
// UIListLayout is a Roblox object that arranges the items sharing its parent and draws nothing
// itself, so it has neither text nor style here.
constexpr E kHudBottom[] = {{"Hotbar", "Frame"}, {"HotbarLayout", "UIListLayout"}, {"SlotTemplate", "ImageButton"}};
// The two top sections share one anchor and differ by name and role. With 15 percent at the top
// and 15 at the bottom, the middle of the screen stays free for the game.
constexpr TemplateSection kHud[] = {{"TopLeft", Anchor::Top, 15, "vitals", kHudTopLeft},
                                    {"TopRight", Anchor::Top, 15, "currency and menu", kHudTopRight},
                                    {"Bottom", Anchor::Bottom, 15, "hotbar / actions", kHudBottom}};
constexpr std::string_view kHudActions[] = {"Use slot", "Open menu"};

// Inventory (and equipment)
constexpr E kInvTitle[] = {{"Title", "TextLabel", "Inventory", "typography.title"},
                           {"CloseButton", "TextButton", kClose, "colors.surface"}};
constexpr E kInvRail[] = {{"WeaponsTab", "TextButton", "Weapons", "colors.surface"},
                          {"ArmorTab", "TextButton", "Armor", "colors.surface"},
                          {"ItemsTab", "TextButton", "Items", "colors.surface"}};
constexpr E kInvGrid[] = {{"Grid", "ScrollingFrame", {}, "colors.background"},
                          {"GridLayout", "UIGridLayout"},
                          {"SlotTemplate", "ImageButton", {}, "colors.surface"}};
// The button texts repeat the words of kInvActions. The two are separate data, so renaming an
// action means changing both.
constexpr E kInvDetails[] = {{"ItemName", "TextLabel", "Item", "typography.heading"},
                             {"ItemDescription", "TextLabel", "Description", "typography.body"},
                             {"EquipButton", "TextButton", "Equip", "colors.primary"},
                             {"UseButton", "TextButton", "Use", "colors.secondary"},
                             {"DropButton", "TextButton", "Drop", "colors.danger"}};
// The title bar takes 10 percent across the top; the three columns beneath it share the width as
// 18 + 52 + 30 = 100. Changing one column means adjusting another.
constexpr TemplateSection kInventory[] = {{"TitleBar", Anchor::Top, 10, "screen title and close", kInvTitle},
                                          {"CategoryRail", Anchor::Left, 18, "category filters", kInvRail},
                                          {"ItemGrid", Anchor::Center, 52, "scrollable item grid", kInvGrid},
                                          {"DetailsPanel", Anchor::Right, 30, "selected item details", kInvDetails}};
constexpr std::string_view kInvNav[] = {"Categories", "Grid", "Details"};
constexpr std::string_view kInvActions[] = {"Equip", "Use", "Drop"};

// Shop
constexpr E kShopTitle[] = {{"Title", "TextLabel", "Shop", "typography.title"},
                            {"CurrencyDisplay", "TextLabel", "0", "typography.heading"},
                            {"CloseButton", "TextButton", kClose}};
// These tabs give no style, so their style_ref stays unset, unlike the tabs of the inventory's
// rail.
constexpr E kShopTabs[] = {{"FeaturedTab", "TextButton", "Featured"}, {"ItemsTab", "TextButton", "Items"}};
constexpr E kShopOffers[] = {{"Grid", "ScrollingFrame"},
                             {"GridLayout", "UIGridLayout"},
                             {"OfferCard", "Frame", {}, "colors.surface"},
                             {"BuyButton", "TextButton", "Buy", "colors.primary"}};
// With no details panel, the center takes what the inventory splits between grid and details: 18 +
// 82 = 100.
constexpr TemplateSection kShop[] = {{"TitleBar", Anchor::Top, 10, "title, currency, close", kShopTitle},
                                     {"CategoryTabs", Anchor::Left, 18, "shop categories", kShopTabs},
                                     {"OfferGrid", Anchor::Center, 82, "offers", kShopOffers}};
constexpr std::string_view kShopNav[] = {"Categories", "Offers"};
constexpr std::string_view kShopActions[] = {"Buy"};

// Settings
constexpr E kSetTitle[] = {{"Title", "TextLabel", "Settings", "typography.title"}, {"CloseButton", "TextButton", kClose}};
// SensitivitySlider is a plain Frame, so component_of gives it neither a text size nor a minimum
// size; the two toggles are TextButtons and get both.
constexpr E kSetList[] = {{"List", "ScrollingFrame"},
                          {"ListLayout", "UIListLayout"},
                          {"MusicToggle", "TextButton", "Music"},
                          {"SfxToggle", "TextButton", "Sound effects"},
                          {"SensitivitySlider", "Frame"}};
constexpr TemplateSection kSettings[] = {{"TitleBar", Anchor::Top, 10, "title and close", kSetTitle},
                                         {"SettingsList", Anchor::Fill, 90, "grouped toggles and sliders", kSetList}};
constexpr std::string_view kSetNav[] = {"Audio", "Controls", "Graphics"};
constexpr std::string_view kSetActions[] = {"Toggle", "Adjust"};

// List and details
constexpr E kListTitle[] = {{"Title", "TextLabel", kScreenLabel, "typography.title"},
                            {"CloseButton", "TextButton", kClose}};
constexpr E kListEntries[] = {{"Entries", "ScrollingFrame"},
                              {"EntriesLayout", "UIListLayout"},
                              {"EntryTemplate", "Frame", {}, "colors.surface"}};
constexpr E kListDetails[] = {{"DetailTitle", "TextLabel", "Details", "typography.heading"},
                              {"DetailBody", "TextLabel", kEllipsis, "typography.body"},
                              {"PrimaryButton", "TextButton", "Claim", "colors.primary"}};
// Five screen types share this structure. Only the title tells them apart, through kScreenLabel,
// so wording placed here appears on all five.
constexpr TemplateSection kListDetailsStructure[] = {{"TitleBar", Anchor::Top, 10, "title and close", kListTitle},
                                                     {"List", Anchor::Left, 40, "entries", kListEntries},
                                                     {"Details", Anchor::Right, 60, "selected entry", kListDetails}};
constexpr std::string_view kListNav[] = {"List", "Details"};
constexpr std::string_view kListActions[] = {"Claim", "Select"};

// Dialog
constexpr E kDialogElements[] = {{"Backdrop", "Frame", {}, "colors.background"},
                                 {"Title", "TextLabel", kScreenLabel, "typography.heading"},
                                 {"Body", "TextLabel", kEllipsis, "typography.body"},
                                 {"ConfirmButton", "TextButton", "OK", "colors.primary"},
                                 {"CancelButton", "TextButton", "Cancel", "colors.surface"}};
// A single centered section holds the backdrop, the message and both buttons.
constexpr TemplateSection kDialog[] = {{"Dialog", Anchor::Center, 50, "message and actions", kDialogElements}};
// These name the actions rather than repeat the button texts: "Confirm" belongs to the button that
// reads "OK".
constexpr std::string_view kDialogActions[] = {"Confirm", "Cancel"};

// Loading
constexpr E kLoadingElements[] = {{"Logo", "ImageLabel"},
                                  {"ProgressBar", "Frame", {}, "colors.primary"},
                                  {"Tip", "TextLabel", "Tip", "typography.body"}};
constexpr TemplateSection kLoading[] = {{"Loading", Anchor::Fill, 100, "progress and tip", kLoadingElements}};

// Screen
constexpr E kScreenTitle[] = {{"Title", "TextLabel", "Screen", "typography.title"}, {"CloseButton", "TextButton", kClose}};
constexpr E kScreenContent[] = {{"Body", "Frame", {}, "colors.surface"}};
constexpr TemplateSection kScreen[] = {{"TitleBar", Anchor::Top, 10, "title", kScreenTitle},
                                       {"Content", Anchor::Fill, 90, "content", kScreenContent}};

// Picks the structure for a screen type. The statics are built once, on the first call, and
// initialized thread-safely by the language; they are const, so the returned reference can be
// shared and stays valid until the program ends.
const Structure& structure_for(ScreenType type) {
  static const Structure hud{"Always-visible player status and quick actions", LayoutType::Overlay, {}, kHudActions, kHud};
  static const Structure inventory{"Manage player items and equipment", LayoutType::Columns, kInvNav, kInvActions,
                                   kInventory};
  static const Structure shop{"Browse and buy offers", LayoutType::Columns, kShopNav, kShopActions, kShop};
  static const Structure settings{"Adjust game options", LayoutType::Columns, kSetNav, kSetActions, kSettings};
  static const Structure list{"Browse entries and act on the selected one", LayoutType::Columns, kListNav,
                              kListActions, kListDetailsStructure};
  static const Structure dialog{"Focused message with a clear primary action", LayoutType::Stack, {}, kDialogActions,
                                kDialog};
  static const Structure loading{"Cover loading with progress feedback", LayoutType::Stack, {}, {}, kLoading};
  static const Structure screen{"Screen", LayoutType::Columns, {}, {}, kScreen};
  using enum ScreenType;
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a newly added screen type.
  switch (type) {
    case Hud: return hud;
    case Inventory:
    case Equipment: return inventory;
    case Shop: return shop;
    case Settings: return settings;
    case QuestLog:
    case DailyRewards:
    case Leaderboard:
    case CharacterScreen:
    case BattlePass: return list;
    case Modal:
    case Notification:
    case GameOver: return dialog;
    case LoadingScreen: return loading;
    case Generic: return screen;
  }
  // Reached only for a value outside the listed enumerators, for example one cast from an integer;
  // it gets the generic screen.
  return screen;
}

// Copies the views into strings that the spec owns. An empty span, such as the navigation of the
// HUD, gives an empty vector.
std::vector<std::string> texts(std::span<const std::string_view> items) { return {items.begin(), items.end()}; }

// Turns a table entry into an owned component and derives its sizes from the class and name. For
// example, CloseButton as a TextButton gets text size 16 and a minimum of 48 px on mobile or 36 px
// elsewhere, while Title as a TextLabel gets text size 24 and no minimum.
SpecComponent component_of(const TemplateElement& e, ScreenType type, TargetPlatform platform) {
  SpecComponent c;
  c.name = std::string(e.name);
  c.class_name = std::string(e.class_name);
  // The marker is tested first because it is not empty: the next branch would copy the control
  // character into the visible text.
  if (e.text == kScreenLabel) c.text = std::string(screen_type_label(type));
  else if (!e.text.empty()) c.text = std::string(e.text);
  if (!e.style.empty()) c.style_ref = std::string(e.style);
  // A case-sensitive substring test that covers both TextLabel and TextButton. The name is
  // searched the same way, so DetailTitle counts as a title and gets 24, while ItemName gets 16.
  if (e.class_name.find("Text") != std::string_view::npos)
    c.text_size = e.name.find("Title") != std::string_view::npos ? 24 : 16;
  // Independent of the text test: an ImageButton has no "Text" in its class, so it gets a minimum
  // size but no text size.
  if (e.class_name.find("Button") != std::string_view::npos) c.min_size_px = platform == TargetPlatform::Mobile ? 48 : 36;
  return c;
}

}  // namespace

// Builds a complete spec without asking a model: the structure gives sections and actions, the
// tokens give colors and type, and the identity overrides defaults where it is set. Everything is
// copied, so the result does not depend on the lifetime of the arguments.
UISpec structural_template(std::string_view project_id, ScreenType type, TargetPlatform platform,
                           const memory::UIStyleTokens& tokens, const memory::VisualIdentity& identity) {
  const Structure& s = structure_for(type);
  const bool mobile = platform == TargetPlatform::Mobile;
  UISpec spec;
  spec.id = util::new_uuid();
  spec.project_id = std::string(project_id);
  spec.screen_name = std::string(screen_type_label(type));
  spec.screen_type = type;
  spec.purpose = std::string(s.purpose);
  spec.target_platform = platform;
  // An identity equal to a default-constructed one counts as not set. A single differing field is
  // enough to describe the style from the identity instead.
  spec.visual_style = identity == memory::VisualIdentity{}
                          ? "Compact dark interface, low visual clutter, rounded panels"
                          : memory::ui_style_words(identity);
  spec.layout_type = s.layout;
  for (const auto& section : s.sections) {
    SpecSection out{std::string(section.name), section.anchor, section.size_percent, std::string(section.role), {}};
    // The type and platform are passed along because the title text and the minimum button size
    // depend on them.
    for (const auto& e : section.elements) out.components.push_back(component_of(e, type, platform));
    spec.sections.push_back(std::move(out));
  }
  spec.navigation = texts(s.navigation);
  // Only the values are kept, in the iteration order of the token container; the names are
  // dropped.
  for (const auto& [name, value] : tokens.spacing) spec.spacing_scale.push_back(value);
  // The identity's own radius wins, then the "md" token, then 10. The test asks whether a radius
  // is set, not whether it is nonzero, so an explicit 0 gives square corners.
  if (identity.corner_radius) spec.corner_radius = *identity.corner_radius;
  else if (auto md = tokens.radius.find("md"); md != tokens.radius.end()) spec.corner_radius = md->second;
  else spec.corner_radius = 10;
  spec.color_palette = tokens.colors;
  spec.typography = tokens.typography;
  // Falls back on its own, so an identity that sets other fields but no icon style still gets a
  // usable description.
  spec.icon_style = identity.icon_style.empty() ? "flat, single color" : identity.icon_style;
  spec.interaction_states = {"default", "hover", "pressed", "disabled", "selected"};
  // Only the style wording follows the identity; the duration and the four named animations are
  // the same for every project.
  spec.animations = AnimationSpec{
      .animation_style = identity.animation_style.empty() ? "fast subtle tweens" : identity.animation_style,
      .transition_duration_ms = 150,
      .hover_animation = "slight brightness",
      .pressed_animation = "scale 0.97",
      .open_animation = "fade + slide up",
      .close_animation = "fade"};
  if (mobile)
    spec.responsive_rules = {"Collapse the right panel into a modal on narrow screens",
                             "Use UDim2 scale sizing with UIAspectRatioConstraint for cards",
                             "No hover-only interactions; every action reachable by tap"};
  else
    spec.responsive_rules = {"Scale panels with UIScale for large resolutions",
                             "Keyboard and mouse: every action has a binding"};
  spec.touch_target_size = mobile ? 48 : 32;
  // On other platforms the safe area rules keep their default value.
  if (mobile)
    spec.safe_area_rules = {"Respect GuiService:GetGuiInset() and device safe areas",
                            "Keep controls out of the bottom 5% on phones"};
  spec.accessibility_notes = "Text contrast \u2265 4.5:1 on panels; states not shown by color only.";
  spec.performance_constraints = {"Avoid continuous animations on mobile", "Pool grid slots beyond 60 items",
                                  "Limit transparent layers to 2"};
  spec.primary_actions = texts(s.primary_actions);
  spec.created_at = util::now_rfc3339();
  spec.from_template = true;
  // Normalizing comes last so that it sees every field filled in; a field assigned later would
  // bypass it.
  return normalize_spec(std::move(spec));
}

}  // namespace zelvador::ui::spec
