// The files of a new Roblox (Rojo) project, byte for byte. Internal to engine/.
#pragma once

#include <string>
#include <string_view>

#include "projects/projects.hpp"

namespace zelvador::engine {

// Luau source held as a view of a string literal, so it lives as long as the program. The script
// runs only if the configuration module sits at ReplicatedStorage.Shared.Config and returns a
// table with a GameName field; renaming either there breaks the require or the greeting here.
inline constexpr std::string_view kServerEntryScript =
    "--!strict\n"
    "-- Server entry point (ServerScriptService.Server.Main)\n"
    "local Players = game:GetService(\"Players\")\n"
    "local ReplicatedStorage = game:GetService(\"ReplicatedStorage\")\n"
    "\n"
    "local Config = require(ReplicatedStorage.Shared.Config)\n"
    "\n"
    "Players.PlayerAdded:Connect(function(player: Player)\n"
    "\tprint(`[{Config.GameName}] {player.Name} joined`)\n"
    "end)\n";

// Depends on the same module path and GameName field as the server script. Players.LocalPlayer is
// set only on the client, so this text cannot serve as a server script.
inline constexpr std::string_view kClientEntryScript =
    "--!strict\n"
    "-- Client entry point (StarterPlayer.StarterPlayerScripts.Client.Main)\n"
    "local Players = game:GetService(\"Players\")\n"
    "local ReplicatedStorage = game:GetService(\"ReplicatedStorage\")\n"
    "local UserInputService = game:GetService(\"UserInputService\")\n"
    "\n"
    "local Config = require(ReplicatedStorage.Shared.Config)\n"
    "\n"
    "local player = Players.LocalPlayer\n"
    "local inputMode = if UserInputService.TouchEnabled then \"touch\" else \"keyboard and mouse\"\n"
    "print(`[{Config.GameName}] client ready for {player.Name} ({inputMode})`)\n";

// Both placeholders stand inside quoted Luau strings, so a quote or backslash in a filled-in value
// has to be escaped.
inline constexpr std::string_view kConfigModuleTemplate =
    "--!strict\n"
    "-- Shared configuration (ReplicatedStorage.Shared.Config)\n"
    "local Config = {\n"
    "\tGameName = \"__GAME_NAME__\",\n"
    "\tTargetPlatform = \"__TARGET__\",\n"
    "}\n"
    "\n"
    "return Config\n";

// The trailing slash makes a pattern match folders only, and a pattern without an inner slash
// matches at any depth.
inline constexpr std::string_view kIgnoreFile =
    "# Files and folders listed here are never shown to AI agents (gitignore syntax).\n"
    "# Secrets such as .env, *.pem and *.key are always excluded, whatever this file says.\n"
    "Packages/\n"
    "ServerPackages/\n"
    "DevPackages/\n"
    "sourcemap.json\n"
    "*.rbxl\n"
    "*.rbxlx\n";

// default.project.json for the project name, with its final line feed.
std::string rojo_project_file(std::string_view name);
// The configuration module with the name and target filled in.
std::string config_module(std::string_view name, TargetPlatform target);

}  // namespace zelvador::engine
