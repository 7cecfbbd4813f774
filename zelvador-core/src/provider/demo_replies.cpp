#include "provider/demo_replies.hpp"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "provider/demo_text.hpp"
#include "text.hpp"

namespace zelvador::provider::demo {

namespace {

std::string lines(std::initializer_list<std::string_view> items) {
  std::string out;
  for (auto l : items) {
    out.append(l);
    out.push_back('\n');
  }
  return out;
}

std::string plan(std::initializer_list<std::string_view> steps) {
  std::string out = "<plan>\n";
  for (auto s : steps) out.append(s).push_back('\n');
  return out + "</plan>\n";
}

std::string handoff(std::initializer_list<std::string_view> items) {
  std::string out = "<handoff>\n";
  for (auto s : items) out.append(s).push_back('\n');
  return out + "</handoff>\n";
}

std::string create(std::string_view path, std::string_view cls, std::string_view props) {
  return fmt::format("<create path=\"{}\" class=\"{}\"> {} </create>\n", path, cls, props);
}

// ---- Team plans ----

struct PlanTask {
  std::string_view id, title, role, deps, scope, complexity, contract, uses, text;
};

std::string task_line(const PlanTask& t) {
  std::string out = fmt::format("<task id=\"{}\" title=\"{}\" role=\"{}\" deps=\"{}\"", t.id, t.title, t.role, t.deps);
  if (!t.scope.empty()) out += fmt::format(" scope=\"{}\"", t.scope);
  out += fmt::format(" complexity=\"{}\"", t.complexity);
  if (!t.contract.empty()) out += fmt::format(" contract=\"{}\"", t.contract);
  if (!t.uses.empty()) out += fmt::format(" uses=\"{}\"", t.uses);
  return out + fmt::format(">{}</task>\n", t.text);
}

std::string team_plan(std::initializer_list<std::string_view> steps, std::initializer_list<PlanTask> tasks) {
  std::string out = plan(steps) + "<team_plan>\n";
  for (const auto& t : tasks) out += task_line(t);
  return out + "</team_plan>\n";
}

std::string boss_plan() {
  return team_plan(
      {"1. Define the BossState contract first so gameplay and UI can work in parallel.",
       "2. Implement the service and the UI against the contract, then review and validate."},
      {
          {"1", "Define BossState Contract", "architecture", "", "", "2", "BossState", "",
           "Public API and events for boss health and phases."},
          {"2", "Implement BossService phases", "gameplay", "1", "ServerScriptService.BossService", "3", "",
           "BossState", "Three phases with damage scaling, server-authoritative."},
          {"3", "Implement Boss health UI", "ui", "1", "StarterGui.BossUI", "2", "", "BossState",
           "Health bar and phase indicator driven by the contract events."},
          {"4", "Integration Review", "integration", "2,3", "", "2", "", "", "Check contract usage, naming and overlaps."},
          {"5", "QA validation", "qa", "4", "", "1", "", "", "Validate acceptance criteria."},
      });
}

std::string inventory_plan() {
  return team_plan(
      {"1. Design the inventory first, freeze its contract, then implement the GUI and the gameplay side in parallel, "
       "critique, integrate."},
      {
          {"1", "Inventory UI design", "ui_designer", "", "", "2", "", "",
           "UISpec for the mobile inventory: categories, item grid, item details, Equip."},
          {"2", "Inventory UI contract", "architecture", "1", "", "2", "InventoryUIContract", "",
           "Events between the inventory UI and gameplay: ItemSelected(itemId), EquipRequested(itemId), "
           "CloseRequested()."},
          {"3", "Inventory GUI implementation", "ui_implementer", "2", "StarterGui.InventoryGui", "2", "",
           "InventoryUIContract", "Build the ScreenGui tree from the approved spec."},
          {"4", "Inventory gameplay binding", "gameplay", "2", "ServerScriptService.CombatService", "2", "",
           "InventoryUIContract", "Handle EquipRequested on the server."},
          {"5", "Visual critique", "visual_critic", "3", "", "1", "", "", "Critique the built inventory against the spec."},
          {"6", "Integration Review", "integration", "4,5", "", "2", "", "", "Check contract usage and overlaps."},
      });
}

std::string stamina_plan() {
  return team_plan(
      {"1. Mixed gameplay + UI feature: design the stamina bar first, freeze the sprint contract, then implement "
       "gameplay and the GUI in parallel, integrate."},
      {
          {"1", "Stamina bar UI design", "ui_designer", "", "", "2", "", "",
           "UISpec for a mobile stamina bar consistent with the current HUD style."},
          {"2", "Sprint contract", "architecture", "1", "", "2", "SprintState", "",
           "Sprint/stamina state shared between the server and the HUD: GetStamina(), StaminaChanged(current, max), "
           "SprintToggled(active)."},
          {"3", "Sprint gameplay", "gameplay", "2", "ServerScriptService.CombatService", "3", "", "SprintState",
           "Server-authoritative sprint with stamina drain and regen."},
          {"4", "Stamina bar GUI", "ui_implementer", "2", "StarterGui.StaminaGui", "2", "", "SprintState",
           "Build the stamina bar from the approved spec, HUD style."},
          {"5", "Integration Review", "integration", "3,4", "", "2", "", "", "Check contract usage and overlaps."},
      });
}

std::string asset_plan() {
  return team_plan(
      {"1. Design the asset first, freeze the mesh contract, then build the mesh, materials, rig, animation, "
       "optimize, review and export in a controlled order."},
      {
          {"1", "Asset design", "asset_3d_designer", "", "", "2", "", "",
           "Interpret the AssetSpec: silhouette, proportions, shape language for the low-poly dragon."},
          {"2", "Mesh contract", "architecture", "1", "", "2", "MeshContract", "",
           "Object ids: body, head, wing_left, leg_left. Stable ids the rig and animation depend on."},
          {"3", "Modeling", "blender_implementer", "2", "", "3", "", "MeshContract",
           "Structured Blender operations to build the mesh."},
          {"4", "Materials", "material_designer", "2", "", "2", "", "MeshContract",
           "Procedural stylized materials within the material budget."},
          {"5", "Rig contract", "architecture", "3", "", "2", "RigContract", "MeshContract",
           "Bones: root, spine, head, bound to the mesh object ids. Built against the stable mesh; the animation "
           "agent relies on this, not the modeling chat."},
          {"6", "Rigging", "rigging_agent", "5", "", "2", "", "RigContract",
           "Skeleton, skinning and deformation grading against the mesh."},
          {"7", "Animation", "animation_agent", "6", "", "2", "", "RigContract", "Idle/walk/attack keyframes on the rig."},
          {"8", "Visual review", "asset_visual_critic", "3,4", "", "1", "", "", "Qualitative critique of the render preview."},
          {"9", "Export QA", "asset_qa", "7,8", "", "2", "", "",
           "Run the Roblox Ready gate: optimization, scale, orientation and export verification."},
      });
}

// ---- UI changes ----

std::string element_properties(std::string_view cls, std::string_view text) {
  if (cls == "TextLabel")
    return fmt::format("Size={{1,0,0,32}}; Text={}; TextSize=16; TextColor3=#F2F4FA; BackgroundTransparency=1", text);
  if (cls == "TextButton")
    return fmt::format("Size={{1,0,0,48}}; Text={}; TextSize=16; TextColor3=#F2F4FA; BackgroundColor3=#4C8DFF", text);
  if (cls == "ImageButton") return "Size={0,64,0,64}; BackgroundColor3=#1A2033";
  if (cls == "UIGridLayout") return "CellSize={0,64,0,64}; CellPadding={0,8,0,8}";
  if (cls == "UIListLayout") return "Padding={0,8}";
  if (cls == "ScrollingFrame") return "Size={1,0,1,0}; BackgroundTransparency=1; ScrollBarThickness=6";
  return "Size={1,0,0,40}; BackgroundTransparency=1";
}

double section_width(std::string_view line) {
  const std::size_t open = line.find('[');
  if (open == std::string_view::npos) return 0.25;
  std::string_view inside = line.substr(open + 1);
  inside = inside.substr(0, inside.find(']'));
  while (!inside.empty()) {
    while (!inside.empty() && std::isspace(static_cast<unsigned char>(inside.front()))) inside.remove_prefix(1);
    std::size_t end = 0;
    while (end < inside.size() && !std::isspace(static_cast<unsigned char>(inside[end]))) ++end;
    std::string_view token = inside.substr(0, end);
    inside.remove_prefix(end);
    while (!token.empty() && token.back() == '%') token.remove_suffix(1);
    if (token.starts_with('+')) token.remove_prefix(1);
    if (token.empty() || token.front() == '+' || token.front() == '-') continue;
    std::uint32_t n = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
    if (ec == std::errc() && ptr == token.data() + token.size()) return n / 100.0;
  }
  return 0.25;
}

}  // namespace

std::string sample_module_reply(std::string_view m, std::string_view p) {
  return lines({
      "<plan>",
      "1. This is the offline demo provider: it does not call an AI model.",
      "2. It proposes a small Luau ModuleScript so you can review the diff, approve it and undo it.",
      "</plan>",
      "<changes>",
      fmt::format("<file path=\"src/shared/{}.luau\" action=\"create\" reason=\"Sample module generated by the demo "
                  "provider\">",
                  m),
      "--!strict",
      "--[[",
      "\tGenerated by the Quorvane offline demo provider.",
      fmt::format("\tPrompt: {}", p),
      "]]",
      fmt::format("local {} = {{}}", m),
      "",
      fmt::format("function {}.greet(playerName: string): string", m),
      "\treturn `Hello, {playerName}!`",
      "end",
      "",
      fmt::format("return {}", m),
      "</file>",
      "</changes>",
  });
}

std::string need_context_reply() {
  return lines({
      "<plan>",
      "The offline demo provider pretends it must read more of the project first.",
      "</plan>",
      "<need_context>",
      R"(<file path="default.project.json" reason="Check how folders map to Roblox services" />)",
      R"(<search query="PlayerAdded" reason="Find where players are handled" />)",
      R"(<file path=".env" reason="Example of a request Quorvane refuses" />)",
      "</need_context>",
  });
}

std::string studio_source_reply(const std::vector<StudioSource>& blocks) {
  std::string out = lines({
      "<plan>",
      "The offline demo provider adds a comment at the top of each shared Studio script.",
      "</plan>",
      "<studio_changeset>",
  });
  for (const auto& b : blocks) {
    out += fmt::format("<studio_change kind=\"script_source\" path=\"{}\" reason=\"Demo edit from Quorvane\">\n", b.path);
    out += "-- Reviewed by the Quorvane offline demo provider\n";
    out += b.content + "</studio_change>\n";
  }
  return out + "</studio_changeset>\n";
}

std::string ui_spec_reply(std::string_view type, std::string_view colour, std::string_view suffix,
                          std::string_view responsive, int title_percent) {
  return plan({fmt::format("1. Design the {} screen: title bar, category rail, item grid, details panel with the "
                           "primary actions.",
                           type)}) +
         lines({
             "<ui_spec>",
             fmt::format("screen: {}", type),
             "purpose: Manage player items and equipment",
             fmt::format("visual_style: Dark RPG, compact, low visual clutter{}", suffix),
             "layout: columns",
             fmt::format("section TitleBar [top {}%] role: screen title and close", title_percent),
             fmt::format("- Title (TextLabel) text=\"{}\" style=typography.title", type),
             R"(- CloseButton (TextButton) text="X" style=colors.surface min=48px)",
             "section CategoryRail [left 18%] role: category filters",
             R"(- WeaponsTab (TextButton) text="Weapons" style=colors.surface min=48px)",
             R"(- ArmorTab (TextButton) text="Armor" style=colors.surface min=48px)",
             R"(- ItemsTab (TextButton) text="Items" style=colors.surface min=48px)",
             "section ItemGrid [center 55%] role: scrollable item grid",
             "- Grid (ScrollingFrame) style=colors.background",
             "- GridLayout (UIGridLayout)",
             "- SlotTemplate (ImageButton) style=colors.surface min=64px",
             "section DetailsPanel [right 30%] role: selected item details",
             R"(- ItemName (TextLabel) text="Item" style=typography.heading)",
             R"(- ItemDescription (TextLabel) text="Description" style=typography.body)",
             R"(- EquipButton (TextButton) text="Equip" style=colors.primary min=48px)",
             "navigation: Categories \u2192 Grid \u2192 Details",
             "spacing: 8/16/24",
             "radius: 10",
             "touch_target: >= 48 px",
             fmt::format("palette: primary={}, secondary=#8B7BFF, background=#0F1320, surface=#1A2033, text=#F2F4FA, "
                         "muted=#98A2B8",
                         colour),
             "typography: title=24, heading=20, body=16, caption=14",
             "states: default, hover, pressed, disabled, selected",
             "primary_actions: Equip, Use, Drop",
             fmt::format("responsive: {}", responsive),
             "safe_area: Respect GuiService:GetGuiInset() and device safe areas",
             "accessibility: Text contrast at least 4.5:1; selected state not shown by color only (outline + label).",
             "performance: Pool grid slots beyond 60 items",
             "animations: fast subtle tweens",
             "transition_duration: 150ms",
             "open_animation: fade + slide up",
             "close_animation: fade",
             "</ui_spec>",
         });
}

std::string ui_changes_reply(std::string_view root, std::string_view prompt) {
  std::string out = plan({"1. Build the approved design as a ScreenGui tree inside the approved scope."});
  out += "<ui_changes>\n";
  out += fmt::format("<create path=\"{}\" class=\"ScreenGui\" reason=\"root\"> ResetOnSpawn=false; IgnoreGuiInset=true "
                     "</create>\n",
                     root);
  out += create(fmt::format("{}.Root", root), "Frame",
                "Size={1,0,1,0}; BackgroundColor3=#0F1320; BackgroundTransparency=0");
  out += create(fmt::format("{}.Root.Layout", root), "UIListLayout", "FillDirection=Horizontal; Padding={0,8}");

  const std::size_t open = prompt.find("<ui_spec");
  if (open != std::string_view::npos) {
    const std::size_t close = prompt.find("</ui_spec>", open);
    if (close != std::string_view::npos) {
      std::string_view block = prompt.substr(open, close - open);
      std::string section;
      while (!block.empty()) {
        const std::size_t nl = block.find('\n');
        const std::string_view line = trim_ascii(block.substr(0, nl));
        block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
        if (line.starts_with("section ")) {
          std::string_view rest = line.substr(8);
          std::size_t end = 0;
          while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])) && rest[end] != '[') ++end;
          section = std::string(rest.substr(0, end));
          const double width = section_width(line);
          out += create(fmt::format("{}.Root.{}", root, section), "Frame",
                        fmt::format("Size={{{},0,1,0}}; BackgroundColor3=#1A2033; BackgroundTransparency=0", width));
          out += create(fmt::format("{}.Root.{}.Corner", root, section), "UICorner", "CornerRadius={0,10}");
        } else if (line.starts_with("- ")) {
          const std::string_view rest = line.substr(2);
          const std::string name(trim_ascii(rest.substr(0, rest.find(" ("))));
          std::string cls = "Frame";
          if (const std::size_t p = line.find('('); p != std::string_view::npos) {
            std::string_view in = line.substr(p + 1);
            cls = std::string(trim_ascii(in.substr(0, in.find(')'))));
          }
          const std::string text = attribute(line, "text").value_or("");
          if (!section.empty())
            out += create(fmt::format("{}.Root.{}.{}", root, section, name), cls, element_properties(cls, text));
        }
      }
    }
  }
  return out + "</ui_changes>\n";
}

std::string visual_critique_reply(bool cleaner) {
  std::string out = lines({
      "<plan>",
      "1. Reviewed the preview against the spec.",
      "</plan>",
      R"(<visual_critique status="warning">)",
      R"(<issue category="spacing" severity="warning" path="ItemGrid">Inventory cells use inconsistent 8/13/17px spacing | Normalize to the 8/16 spacing scale</issue>)",
      R"(<issue category="hierarchy" severity="warning">Title and category tabs compete for attention | Reduce tab text size to body and keep the title as the only heading</issue>)",
  });
  if (cleaner) out += "recommendation: Remove the secondary gradient and keep one accent color\n";
  out += "recommendation: Keep the details panel as a modal on phones\n";
  return out + "</visual_critique>\n";
}

std::string team_plan_reply(std::string_view p) {
  for (auto k : {"dragon", "low-poly", "low poly", "3d model", "3d asset", "creature", "sculpt", "mesh"})
    if (contains(p, k)) return asset_plan();
  for (auto k : {"sprint", "endurance", "stamina"})
    if (contains(p, k)) return stamina_plan();
  if (contains(p, "inventory")) return inventory_plan();
  return boss_plan();
}

namespace {

std::string contract_reply(std::string_view k) {
  return plan({fmt::format("1. Define the {} contract: health, max health, phase, and the events consumers subscribe to.",
                           k)}) +
         lines({
             fmt::format("<contract_proposal name=\"{}\">", k),
             "description: Boss runtime state shared between BossService and the UI",
             "function: GetHealth(): number",
             "function: GetMaxHealth(): number",
             "function: GetPhase(): number",
             "event: HealthChanged(current: number, max: number)",
             "event: PhaseChanged(phase: number)",
             "event: BossDefeated()",
             "</contract_proposal>",
         }) +
         handoff({fmt::format("summary: {} contract v1 defined (3 functions, 3 events); consumers may build against it now.",
                              k),
                  fmt::format("api: {}.GetHealth / GetMaxHealth / GetPhase", k),
                  "assumption: the server owns boss state; the UI only reads it through the contract"});
}

std::string stamina_spec() {
  return plan({"1. Design the stamina bar in the HUD style."}) +
         lines({"<ui_spec>", "screen: StaminaBar", "purpose: Show sprint stamina",
                "visual_style: Same dark HUD style, compact", "layout: rows",
                "section StaminaBar [bottom 10%] role: stamina gauge", "- Fill (Frame) style=colors.primary",
                R"(- Label (TextLabel) text="Stamina" style=typography.caption)", "spacing: 8/16", "radius: 6",
                "touch_target: >= 48 px", "responsive: Scale with the HUD safe area on phones",
                "safe_area: Respect GuiService:GetGuiInset()", "</ui_spec>"}) +
         handoff({"summary: Stamina bar UISpec ready (bottom gauge, HUD style, radius 6)."});
}

std::string inventory_spec() {
  return plan({"1. Design the inventory screen."}) +
         lines({"<ui_spec>", "screen: Inventory", "purpose: Manage items", "visual_style: Dark RPG, compact",
                "layout: columns", "section TitleBar [top 12%] role: title",
                R"(- Title (TextLabel) text="Inventory" style=typography.title)",
                "section ItemGrid [center 60%] role: items", "- Grid (ScrollingFrame) style=colors.background",
                R"(- EquipButton (TextButton) text="Equip" style=colors.primary min=48px)", "spacing: 8/16/24",
                "radius: 10", "touch_target: >= 48 px", "responsive: Details panel becomes a modal on phones",
                "safe_area: Respect GuiService:GetGuiInset()", "</ui_spec>"}) +
         handoff({"summary: Inventory UISpec ready: title bar, item grid, Equip button; 8/16/24 spacing, radius 10."});
}

std::string stamina_gui(std::string_view x) {
  return plan({fmt::format("1. Build the stamina bar inside {}.", x)}) + "<ui_changes>\n" +
         create(x, "ScreenGui", "ResetOnSpawn=false") +
         create(fmt::format("{}.Bar", x), "Frame",
                "Size={0.4,0,0,14}; Position={0.3,0,0.92,0}; BackgroundColor3=#1A2033") +
         create(fmt::format("{}.Bar.Fill", x), "Frame", "Size={1,0,1,0}; BackgroundColor3=#4C8DFF") +
         create(fmt::format("{}.Bar.Corner", x), "UICorner", "CornerRadius={0,6}") + "</ui_changes>\n" +
         handoff({"summary: Stamina bar GUI built (ScreenGui, Bar, Fill) bound to SprintState.StaminaChanged."});
}

std::string inventory_gui(std::string_view x) {
  return plan({fmt::format("1. Build the inventory GUI inside {}.", x)}) + "<ui_changes>\n" +
         create(x, "ScreenGui", "ResetOnSpawn=false") +
         create(fmt::format("{}.Root", x), "Frame", "Size={1,0,1,0}; BackgroundColor3=#0F1320") +
         create(fmt::format("{}.Root.Title", x), "TextLabel",
                "Size={1,0,0,40}; Text=Inventory; TextSize=24; TextColor3=#F2F4FA; BackgroundTransparency=1") +
         create(fmt::format("{}.Root.EquipButton", x), "TextButton",
                "Size={0,160,0,48}; Text=Equip; TextSize=16; BackgroundColor3=#4C8DFF") +
         "</ui_changes>\n" +
         handoff({"summary: Inventory GUI built (ScreenGui, Root, Title, EquipButton) firing InventoryUIContract events.",
                  "api: EquipRequested(itemId)"});
}

std::string fixed_reply(std::string_view step, std::string_view blocks, std::initializer_list<std::string_view> hand) {
  return plan({step}) + std::string(blocks) + handoff(hand);
}

std::string generic_reply(std::string_view q, std::string_view prompt) {
  std::string changes;
  std::string_view rest = prompt;
  for (;;) {
    const std::size_t at = rest.find("<studio_source ");
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at);
    const std::size_t gt = rest.find('>');
    if (gt == std::string_view::npos) break;
    const std::string path = attribute(rest.substr(0, gt), "path").value_or("");
    std::string_view content = rest.substr(gt + 1);
    if (content.starts_with('\n')) content.remove_prefix(1);
    const std::size_t close = content.find("</studio_source>");
    if (close == std::string_view::npos) break;
    changes += fmt::format("<studio_change kind=\"script_source\" path=\"{}\" reason=\"{} agent implementation\">\n",
                           path, q);
    changes += fmt::format("-- {} agent: implemented against the BossState contract (Quorvane team demo)\n", q);
    changes += std::string(content.substr(0, close)) + "</studio_change>\n";
    rest = content.substr(close + 16);
  }
  std::string out =
      plan({fmt::format("1. {} agent: implement the assignment inside its scope, against the BossState contract.", q)});
  if (!changes.empty()) out += "<studio_changeset>\n" + changes + "</studio_changeset>\n";
  if (q == "UI")
    out += "<team_message type=\"REQUEST_API\" to=\"team\" priority=\"3\">Which BossState function returns the boss "
           "health and which event fires on phase change?</team_message>\n";
  return out + handoff({fmt::format("summary: {} implementation done against BossState v1.", q),
                        "api: as defined by the BossState contract", "test: manual play test of the three phases",
                        "risk: animation hooks not wired yet"});
}

}  // namespace

std::string assignment_reply(std::string_view prompt) {
  const std::string_view from = *after(prompt, "<assignment ");
  const std::size_t gt = from.find('>');
  const std::string_view tag = from.substr(0, gt);
  std::string role = attribute(tag, "role").value_or("General");
  const std::string title = attribute(tag, "title").value_or("");
  std::string_view body = from.substr(gt + 1);
  body = body.substr(0, body.find("</assignment>"));
  const auto contract = line_value(body, "this task defines the contract: ");
  const std::string low_title = lower(title);
  if (contains(low_title, "design") && role != "Visual Critic" && role != "UI Implementer") role = "UI Designer";
  const bool stamina = contains(low_title, "stamina");

  if (role == "Asset QA")
    return fixed_reply("1. Ran the Roblox Ready gate on the finished asset.",
                       "<review_result verdict=\"pass\">Roblox Ready: geometry within budget, scale/pivot/orientation "
                       "correct, rig valid, animations present, no structural problems.</review_result>\n",
                       {"summary: Asset QA passed the Roblox Ready gate; the asset is ready to hand off."});
  if (role == "3D Designer")
    return fixed_reply("1. Designed the low-poly dragon silhouette.", "",
                       {"summary: AssetSpec ready: chunky low-poly dragon, body/head/wings/legs, stylized surface."});
  if (role == "UI Designer") return stamina ? stamina_spec() : inventory_spec();
  if (role == "Architecture") return contract_reply(contract.value_or("BossState"));
  if (role == "Rigging Agent")
    return fixed_reply("1. Planned and graded the rig against the stable mesh.", "",
                       {"summary: Rig valid: root/spine/head/wings bones, floor-aligned, deformation graded acceptable.",
                        "api: RigContract bones"});
  if (role == "Visual Critic")
    return fixed_reply("1. Reviewed the built inventory.",
                       "<visual_critique status=\"warning\">\n"
                       "<issue category=\"spacing\" severity=\"warning\">Grid padding is inconsistent | Use the 8/16 "
                       "scale</issue>\n"
                       "</visual_critique>\n"
                       "<review_result verdict=\"pass\">Layout matches the spec; one spacing warning.</review_result>\n",
                       {"summary: Visual critique: warning (spacing), acceptable."});
  if (role == "UI Implementer") {
    const auto scope = line_value(body, "scope (you own these, change nothing else): ");
    const std::string root =
        scope ? first_entry(*scope) : std::string(stamina ? "StarterGui.StaminaGui" : "StarterGui.InventoryGui");
    return stamina ? stamina_gui(root) : inventory_gui(root);
  }
  if (role == "Animation Agent")
    return fixed_reply("1. Planned looping and one-shot animations against the rig.", "",
                       {"summary: Animations ready: idle (loop), walk (loop), attack (one-shot); continuity verified, "
                        "in-place root motion.",
                        "api: RigContract bones"});
  if (role == "3D Visual Critic")
    return fixed_reply("1. Reviewed the render preview.",
                       "<review_result verdict=\"pass\">Silhouette reads clearly at Roblox scale; proportions balanced; "
                       "one spacing note.</review_result>\n",
                       {"summary: 3D visual critique: good, acceptable for the target."});
  if (role == "Material Designer")
    return fixed_reply("1. Designed procedural material recipes within the material budget.", "",
                       {"summary: Material recipes ready: body woven-textile, accent stylized; procedural pattern, "
                        "roughness set, no external textures.",
                        "api: MeshContract object ids"});
  if (role == "Blender Implementer") {
    const std::string what = attribute(from, "title").value_or("the asset");
    return fixed_reply(fmt::format("1. Built structured Blender operations for {}.", what), "",
                       {"summary: structured operations validated (primitives, modifiers, materials); object ids "
                        "body, head, wing_left, leg_left.",
                        "api: MeshContract object ids"});
  }
  if (contract) return contract_reply(*contract);
  if (role == "Integration" || role == "QA")
    return fixed_reply("1. Reviewed every completed task against the active contracts and the scope.",
                       fmt::format("<review_result verdict=\"pass\">{} review: contract symbols are used consistently, "
                                   "no overlapping ownership, naming is consistent.</review_result>\n",
                                   role),
                       {fmt::format("summary: {} review passed.", role)});
  return generic_reply(role, prompt);
}

std::string_view game_concept_reply() {
  return "<game_concept>\n"
         "role: a salvage diver working the wrecks of a sunken city\n"
         "verbs: explore, collect, upgrade\n"
         "</game_concept>\n";
}

std::string_view game_plan_reply() {
  return "<game_plan>\n"
         "pitch: Dive, grab what glitters, and come back stronger every trip.\n"
         "goal: Reach the deepest wreck and bring its treasure to the surface.\n"
         "</game_plan>\n";
}

}  // namespace zelvador::provider::demo
