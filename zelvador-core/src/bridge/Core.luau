--!strict
-- Quorvane Studio plugin core: the part of the plugin that the desktop can
-- hand out again through /v1/plugin/core. The loader keeps the toolbar and
-- the settings; this module talks to the bridge.

local PLUGIN_VERSION = "0.22.0"
local PROTOCOL_VERSION = 1

local Core = {}
Core.__index = Core

Core.version = PLUGIN_VERSION
Core.protocolVersion = PROTOCOL_VERSION

-- Control characters never travel to the desktop.
function Core.clean(text: string, limit: number): string
	local out = string.gsub(text, "[%c]", "")
	if utf8.len(out) ~= nil and (utf8.len(out) :: number) > limit then
		local stop = utf8.offset(out, limit + 1)
		if stop then
			out = string.sub(out, 1, stop - 1)
		end
	end
	return out
end

function Core.new(host)
	local self = setmetatable({}, Core)
	self.host = host
	self.sessionId = nil
	return self
end

function Core:stop()
	self.sessionId = nil
end

return Core
