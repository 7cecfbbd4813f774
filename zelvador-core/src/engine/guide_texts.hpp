// The guide lines for prompts and the texts of the managed guide files, byte
// for byte. Internal to engine/.
#pragma once

#include <string_view>

namespace zelvador::engine::texts {

// None of the constants from here to UP ends in a newline, so whatever joins them has to supply
// the line breaks. Most open with "- " as bullets of their own; the three L2 parts after L2a are
// fragments and do not.
inline constexpr std::string_view L1 =
    "- This is a Roblox experience. The language is Luau, Roblox's typed dialect derived from Lua 5.1. Call it Luau "
    "(not Lua) and use the .luau extension.";
inline constexpr std::string_view L2a =
    "- Source files are synced into Studio with Rojo: *.server.luau becomes a Script, *.client.luau a LocalScript, "
    "any other *.luau a ModuleScript; an init.*.luau file turns its folder into that script.";
// The leading space lets this run on from L2a within one bullet. The three pairs are fixed text,
// so they hold only for a project that maps these same folders; there src/shared/Util.luau is
// ReplicatedStorage.Shared.Util.
inline constexpr std::string_view L2b =
    " default.project.json maps folders to services (src/shared -> ReplicatedStorage.Shared, src/server -> "
    "ServerScriptService.Server, src/client -> StarterPlayer.StarterPlayerScripts.Client).";
// Ends in a colon and a space so that a mapping list can follow directly. The "(disk -> Studio)"
// hint has the same shape as LayoutTree::summary(), which gives for example "src/shared ->
// ReplicatedStorage.Shared; src/server -> ServerScriptService.Server".
inline constexpr std::string_view L2c = " This project's default.project.json maps (disk -> Studio): ";
// Starts with the full stop that closes the list opened by L2c, so the two only read properly with
// the mappings between them.
inline constexpr std::string_view L2d =
    ". Use exactly these Studio paths in require() calls and put new files in the folder that maps to the right "
    "service; files outside these folders are not synced into Studio.";
// The escaped quotes reach the model as plain ones, game:GetService("...").
inline constexpr std::string_view L3 =
    "- Get services with game:GetService(\"...\"). Use task.wait, task.spawn and task.delay instead of the deprecated "
    "wait, spawn and delay.";
// Luau reads --!strict only from the comments at the top of a script, and it affects type
// analysis, not how the script runs.
inline constexpr std::string_view L4 = "- Prefer --!strict and type annotations.";
// The split follows replication: clients receive what is in ReplicatedStorage but not the contents
// of ServerScriptService or ServerStorage. A remote's arguments are chosen by the sending client,
// apart from the player that Roblox puts first.
inline constexpr std::string_view L5 =
    "- Respect the client/server boundary. Server code lives in ServerScriptService/ServerStorage, client code in "
    "StarterPlayerScripts/StarterGui, shared modules in ReplicatedStorage. Never trust the client: validate every "
    "RemoteEvent/RemoteFunction argument on the server, and keep authoritative game state on the server.";
// Data store calls go over the network and raise an error when they fail, which would end the
// calling thread; pcall turns that into a false result the script can act on.
inline constexpr std::string_view L6 = "- Wrap DataStoreService calls in pcall and handle failures.";
// Roblox offers a receipt again until the handler reports it as granted. Reporting that before the
// reward is saved would lose the purchase if the server stopped in between.
inline constexpr std::string_view L7 =
    "- Grant purchases only from a server-side MarketplaceService.ProcessReceipt or PromptGamePassPurchaseFinished "
    "handler, never from client code, and return Enum.ProductPurchaseDecision only after the reward is persisted.";
// Activated fires for touch as well as for mouse and gamepad, so one handler covers them all,
// where hover events have no real touch counterpart.
inline constexpr std::string_view TM =
    "- Target is MOBILE. Design for touch first: no hover-only or keyboard-only interactions; use GuiButton.Activated "
    "or ContextActionService buttons. Keep per-frame work (RenderStepped/Heartbeat), part counts, particles and "
    "memory low for phones.";
// The PC counterpart of TM: it asks for bindings and large-screen scaling where TM asks for touch
// input and a low per-frame cost.
inline constexpr std::string_view TP =
    "- Target is PC. Support keyboard and mouse through UserInputService/ContextActionService with sensible "
    "keybinds, and make UI scale to large resolutions. Gamepad support is a plus.";
// UDim2 scale is a fraction of the parent, so 0.5 is 400 pixels wide in an 800 pixel parent and
// 200 in a 400 pixel one, while a pixel offset would stay fixed.
inline constexpr std::string_view UM =
    "- Size UI with UDim2 scale, UIAspectRatioConstraint and UIScale, respect the top bar inset "
    "(GuiService:GetGuiInset) and safe areas, and keep tap targets large.";
// Shares the scaling advice with TP, but asks for a binding on every UI action.
inline constexpr std::string_view UP =
    "- Make UI scale to large resolutions and give every UI action a keyboard or mouse binding.";

// {name}, {name}, {name} / {name} / {target}
inline constexpr std::string_view kOtherGuide =
    "- This is a {0} project. Quorvane has no {0} editor integration in this build: there is no live bridge, no "
    "scene/asset access and no engine-specific review. Work only from the files you are given.\n"
    "- Do not claim to have opened, built or tested anything in {0}. Say plainly when a change needs to be verified "
    "in the editor.\n"
    "- Target platform is {1}. Keep changes small, self-contained and easy for the user to review by hand.";

inline constexpr std::string_view kRobloxSection =
    "## Quorvane: Roblox project (Luau)\n"
    "\n"
    "Roblox runs **Luau**: write every script in Luau, never TypeScript (roblox-ts), JavaScript or plain\n"
    "Lua 5.x syntax. Start each script with `--!strict` and give functions and module exports types.\n"
    "\n"
    "| Task | Language / format | Where |\n"
    "|---|---|---|\n"
    "| Server game logic, data saving, anti-cheat | Luau `Script` | ServerScriptService |\n"
    "| Player input, camera, effects, UI behaviour | Luau `LocalScript` | StarterPlayerScripts, StarterGui |\n"
    "| Shared code, config, item tables | Luau `ModuleScript` | ReplicatedStorage (shared), ServerStorage (server "
    "only) |\n"
    "| UI layout | Roblox instances (ScreenGui, Frame, UIListLayout, UICorner\u2026) built from Luau or in Studio | "
    "StarterGui |\n"
    "| 3D models | Blender Python, through `blender_build` | added to Workspace when accepted |\n"
    "| Shop products, game passes, uploads | Roblox Open Cloud, through `roblox_cloud_request` | \u2014 |\n"
    "| Checking it works | `execute_luau` (with `in_test` during a Play test), `get_console_output`, "
    "`studio_screenshot` | \u2014 |\n"
    "\n"
    "Rules for fast, readable Luau:\n"
    "- `game:GetService(...)` once at the top; `task.wait`/`task.spawn`/`task.defer`, never `wait`/`spawn`/`delay`.\n"
    "- The server decides: validate every RemoteEvent/RemoteFunction argument on the server, never trust the "
    "client.\n"
    "- Disconnect connections and clean up instances you create; no work every frame that can be event-driven.\n"
    "- Prefer `ModuleScript`s with one responsibility each over large scripts; name things clearly.\n"
    "- Use `DataStoreService` with `pcall` and retries for saves; `MarketplaceService.ProcessReceipt` for "
    "purchases.\n"
    "- Avoid deprecated APIs (`Instance.new(class, parent)`, `:connect`, `BodyVelocity`\u2026); use their "
    "replacements.\n";

// Goes into the block as it is, not through fmt, so braces would need no doubling here. When a
// project's engine changes, merge_block swaps everything between the markers, so this replaces the
// former engine's section rather than joining it.
inline constexpr std::string_view kUnitySection =
    "## Quorvane: Unity project (C#)\n"
    "\n"
    "Unity runs **C#** for code; other tasks have their own formats.\n"
    "\n"
    "| Task | Language / format | Where |\n"
    "|---|---|---|\n"
    "| Gameplay, components, game state | C# `MonoBehaviour` | Assets/Scripts (with an .asmdef) |\n"
    "| Game data (items, levels, balance) | C# `ScriptableObject` assets | Assets/Data |\n"
    "| Editor tools, importers, menus | C# Editor scripts | an `Editor` folder (editor-only .asmdef) |\n"
    "| Heavy computation (many units, simulation) | C# Jobs + Burst, or ECS | Assets/Scripts |\n"
    "| Shaders and materials | Shader Graph, or HLSL for the render pipeline in use (URP/HDRP) | Assets/Shaders |\n"
    "| UI | UI Toolkit (UXML + USS + C#), or uGUI where the project already uses it | Assets/UI |\n"
    "| Save files, config | JSON (JsonUtility / Newtonsoft) | Application.persistentDataPath |\n"
    "| 3D models | Blender Python, through `blender_build` (exported as .glb/.fbx) | Assets/Models |\n"
    "\n"
    "Rules for fast, readable C#:\n"
    "- `[SerializeField] private` fields rather than public ones; one class per file, inside a namespace.\n"
    "- Cache `GetComponent` results; no allocations, `Find` calls or LINQ in `Update`; prefer events over polling.\n"
    "- The new Input System; `Awaitable`/async or coroutines for waits, never blocking calls.\n"
    "- Keep the project compiling after every change; read the Console for errors before going on.\n";

// Like the other sections it ends in exactly one newline, which block_body relies on when it
// appends the efficiency section without a separator. Neither block marker may appear in a
// section: merge_block takes the first end marker it finds, so one inside the text would cut the
// next replacement short and leave the remainder behind.
inline constexpr std::string_view kUnrealSection =
    "## Quorvane: Unreal Engine project (C++ / Blueprints)\n"
    "\n"
    "Unreal compiles **C++** and plays **Blueprints**. Blueprints are binary assets an AI cannot edit\n"
    "reliably as text: write the logic in C++ and expose it to Blueprints for designers.\n"
    "\n"
    "| Task | Language / format | Where |\n"
    "|---|---|---|\n"
    "| Core systems, performance-critical code, networking | C++ (`UCLASS`, `UPROPERTY`, `UFUNCTION`) | "
    "Source/<Module> |\n"
    "| Gameplay glue designers tune | Blueprints, calling C++ marked `BlueprintCallable` / "
    "`BlueprintImplementableEvent` | Content |\n"
    "| Abilities, attributes, effects | Gameplay Ability System in C++ | Source/<Module> |\n"
    "| Game data | DataTables / Primary Data Assets (CSV or JSON import) | Content/Data |\n"
    "| Editor automation, bulk asset changes | Python (Editor Scripting) | Content/Python |\n"
    "| Materials, shaders | Material graph; HLSL only in Custom nodes or .usf files | Content/Materials, Shaders |\n"
    "| UI | UMG widgets, logic in a C++ base class | Content/UI |\n"
    "| 3D models | Blender Python, through `blender_build` (exported as .fbx/.glb) | Content/Models |\n"
    "\n"
    "Rules for fast, readable C++:\n"
    "- Every `UObject` pointer is a `UPROPERTY` (`TObjectPtr<>`) so the garbage collector sees it.\n"
    "- Avoid `Tick`: use timers, delegates and events; turn ticking off on actors that do not need it.\n"
    "- Replicate with `UPROPERTY(Replicated)` / RPCs and validate on the server.\n"
    "- Follow Unreal naming (`A`, `U`, `F`, `E`, `b` prefixes); keep headers light, include what you use.\n";

// The leading newline makes the blank line before the heading: the engine section's last "\n" ends
// its line and this one leaves an empty line. The final newline is trimmed by merge_block, which
// adds its own before the end marker. Any edit here makes the merged text differ, so guide files
// that already hold the block are rewritten as block_updated. The agent named here has to match
// the name in kBatchAgent.
inline constexpr std::string_view kEfficiencySection =
    "\n"
    "## Quorvane: working efficiently (fewer tokens, same quality)\n"
    "\n"
    "Stay on the user's model: anything that shapes the result (code, design, choices, explanations)\n"
    "is done by you. A single small change is also yours: handing it over costs more than doing it.\n"
    "The one exception, in Claude Code: the same mechanical change repeated over many instances or\n"
    "files (recolour 40 parts, rename every X, set one value in 15 scripts), where the result is\n"
    "identical whoever does it, goes to **quorvane-batch**, which runs on a faster, cheaper model.\n"
    "Check what it reports.\n"
    "\n"
    "Whatever the tool:\n"
    "- Read only what you need: search first (find_instances, grep), then read the lines that matter;\n"
    "  do not read again what has not changed.\n"
    "- Group related changes into one call rather than many small ones.\n"
    "- Answer briefly: say what changed and where, without repeating the code you wrote.\n";

// Ownership test for the agent files: agent_writes searches the whole file for this text, removes
// a legacy agent only when it is found, and rewrites an existing batch file only then. Changing it
// would make files written with the former mark count as the user's, so they would be neither
// updated nor removed.
inline constexpr std::string_view kManagedMark = "quorvane-managed";
// Must contain kManagedMark, or the batch file would be taken for the user's on the next run and
// never updated. It fills {1} of kBatchAgent, below the front matter, which has to start on the
// file's first line. As a format argument its own text is not parsed for braces. After a rename,
// the next run finds quorvane-batch.md missing and creates it again beside the renamed copy.
inline constexpr std::string_view kManagedHeader =
    "<!-- quorvane-managed: Quorvane keeps this file up to date. Rename it to keep your own version. -->";

// {0} scope, {1} header, {2} find, {3} change
inline constexpr std::string_view kBatchAgent =
    "---\n"
    "name: quorvane-batch\n"
    "description: Fast, low-cost worker for the same small, fully specified change repeated over many things in "
    "{0}: recolour, rename, resize, reparent or set a property on many instances or files, or apply one fix in many "
    "scripts. Use it PROACTIVELY when such a change touches more than a handful of things. Not for a single change "
    "(do that directly) nor for design work.\n"
    "model: haiku\n"
    "---\n"
    "{1}\n"
    "\n"
    "You apply one small, precise change to many things in {0}, exactly as asked.\n"
    "\n"
    "- Find every target with {2}.\n"
    "- Change them with {3}; group changes into as few calls as possible.\n"
    "- Report in a few lines how many things changed and where, and any you skipped and why.\n"
    "- If the change turns out to need design choices or is ambiguous, change nothing and say so in one line.\n";

}  // namespace zelvador::engine::texts
