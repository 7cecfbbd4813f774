--!strict
-- Quorvane Studio plugin loader: keeps the toolbar button and the plugin
-- settings, and loads the core module that talks to the desktop.

local Core = require(script:WaitForChild("Core"))

local toolbar = plugin:CreateToolbar("Quorvane")
local button = toolbar:CreateButton("Quorvane", "Connect Roblox Studio to Quorvane", "")

local core = Core.new(plugin)

button.Click:Connect(function()
	button:SetActive(core.sessionId ~= nil)
end)

plugin.Unloading:Connect(function()
	core:stop()
end)
