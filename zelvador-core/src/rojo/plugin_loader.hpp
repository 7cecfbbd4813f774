// The loader script of the system's Studio plugin (init.server.luau), carried
// as text and built into QuorvaneBridge.rbxm by Rojo. Internal to rojo/.
#pragma once

#include <string_view>

namespace zelvador::rojo {

inline constexpr std::string_view kPluginLoader = R"luau(--!strict
-- Quorvane's Studio plugin loader. It starts the plugin core (the child module
-- `Core`), keeps what must outlive a core (the session state, toolbars,
-- buttons and dock widgets, which Studio will not create twice) and swaps in a
-- newer core without a Studio restart. A core belongs to one generation: once
-- the generation moves on, it can no longer register anything or reload.

local LOADER_VERSION = 1

local installedCore = script:WaitForChild("Core") :: ModuleScript

local state: { [string]: any } = {}
local toolbars: { [string]: any } = {}
local buttons: { [string]: any } = {}
local widgets: { [string]: any } = {}
local generation = 0
local stopCore: ((string) -> ())? = nil
local connections: { RBXScriptConnection } = {}
local instances: { Instance } = {}

local function sweep()
	for _, connection in connections do
		connection:Disconnect()
	end
	table.clear(connections)
	for _, instance in instances do
		pcall(function()
			instance:Destroy()
		end)
	end
	table.clear(instances)
	for _, widget in widgets do
		for _, child in widget:GetChildren() do
			pcall(function()
				child:Destroy()
			end)
		end
	end
end

local startModule: (ModuleScript) -> (boolean, string?)
local reload: (string, string) -> ()

local function makeHost(mine: number)
	local function alive(): boolean
		return generation == mine
	end
	return {
		plugin = plugin,
		state = state,
		loaderVersion = LOADER_VERSION,
		alive = alive,
		toolbar = function(name: string)
			local existing = toolbars[name]
			if existing == nil then
				existing = plugin:CreateToolbar(name)
				toolbars[name] = existing
			end
			return existing
		end,
		button = function(toolbar: any, id: string, tooltip: string, icon: string, text: string?)
			local existing = buttons[id]
			if existing == nil then
				existing = toolbar:CreateButton(id, tooltip, icon, text)
				buttons[id] = existing
			end
			return existing
		end,
		widget = function(id: string, info: DockWidgetPluginGuiInfo)
			local existing = widgets[id]
			if existing == nil then
				existing = plugin:CreateDockWidgetPluginGui(id, info)
				widgets[id] = existing
			end
			return existing
		end,
		track = function(connection: RBXScriptConnection): RBXScriptConnection
			if alive() then
				table.insert(connections, connection)
			else
				connection:Disconnect()
			end
			return connection
		end,
		own = function(instance: Instance): Instance
			table.insert(instances, instance)
			return instance
		end,
		reload = function(source: string, version: string)
			if alive() then
				reload(source, version)
			end
		end,
	}
end

startModule = function(module: ModuleScript): (boolean, string?)
	generation += 1
	local host = makeHost(generation)
	local loaded, value = pcall(require, module)
	if not loaded or type(value) ~= "function" then
		sweep()
		return false, tostring(value)
	end
	local started, result = pcall(value, host)
	if not started then
		generation += 1
		sweep()
		return false, tostring(result)
	end
	if type(result) == "function" then
		stopCore = result
	else
		stopCore = nil
	end
	return true, nil
end

local function stopRunning(reason: string)
	local stop = stopCore
	stopCore = nil
	if stop then
		pcall(stop, reason)
	end
	generation += 1
	sweep()
end

reload = function(source: string, version: string)
	local module = Instance.new("ModuleScript")
	module.Name = "Core"
	module.Source = source
	stopRunning("reload")
	local ok, problem = startModule(module)
	if not ok then
		warn(
			`Quorvane: the plugin's new version {version} could not start ({problem}). The installed version is used until Studio restarts.`
		)
		state.session = nil
		startModule(installedCore:Clone())
	end
end

plugin.Unloading:Connect(function()
	stopRunning("unload")
end)

local ok, problem = startModule(installedCore)
if not ok then
	warn(`Quorvane: the plugin could not start ({problem}).`)
end
)luau";

}  // namespace zelvador::rojo
