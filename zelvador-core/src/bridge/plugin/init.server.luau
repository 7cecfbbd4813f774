--!strict
-- Quorvane's Studio plugin loader. It starts the plugin core (the child module
-- `Core`), keeps what must outlive a core (the session state, toolbars,
-- buttons and dock widgets, which Studio will not create twice) and swaps in a
-- newer core without a Studio restart. A core belongs to one generation: once
-- the generation moves on, it can no longer register anything or reload.
-- A newer core comes as a bundle: `Core` and its child modules, taken only as
-- one unit that carries the HMAC-SHA256 of its version and of every module's
-- name and source, in order, under the key that the installing desktop wrote
-- beside `Core` (`InstallKey`), and only when that version is newer than the
-- running one: no other program on this computer can swap in code, bring
-- back an older core the desktop once signed, or mix modules of two
-- versions. The same key proves to the desktop that an automatic pairing
-- comes from this plugin.

local LOADER_VERSION = 1

local installedCore = script:WaitForChild("Core") :: ModuleScript

local function rightRotate(x: number, n: number): number
	return bit32.bor(bit32.rshift(x, n), bit32.lshift(x, 32 - n))
end

local SHA_K = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
}

-- The raw 32-byte SHA-256 digest of a byte string.
local function sha256(message: string): string
	local length = #message
	local padded = message .. "\128" .. string.rep("\0", (55 - length) % 64) .. string.pack(">I8", length * 8)
	local h = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }
	local w = table.create(64, 0)
	for chunk = 1, #padded, 64 do
		for i = 0, 15 do
			w[i + 1] = string.unpack(">I4", padded, chunk + i * 4)
		end
		for i = 17, 64 do
			local a, b = w[i - 15], w[i - 2]
			local s0 = bit32.bxor(rightRotate(a, 7), rightRotate(a, 18), bit32.rshift(a, 3))
			local s1 = bit32.bxor(rightRotate(b, 17), rightRotate(b, 19), bit32.rshift(b, 10))
			w[i] = bit32.bor(w[i - 16] + s0 + w[i - 7] + s1, 0)
		end
		local a, b, c, d, e, f, g, hh = h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]
		for i = 1, 64 do
			local s1 = bit32.bxor(rightRotate(e, 6), rightRotate(e, 11), rightRotate(e, 25))
			local ch = bit32.bxor(bit32.band(e, f), bit32.band(bit32.bnot(e), g))
			local t1 = hh + s1 + ch + SHA_K[i] + w[i]
			local s0 = bit32.bxor(rightRotate(a, 2), rightRotate(a, 13), rightRotate(a, 22))
			local maj = bit32.bxor(bit32.band(a, b), bit32.band(a, c), bit32.band(b, c))
			hh, g, f, e = g, f, e, bit32.bor(d + t1, 0)
			d, c, b, a = c, b, a, bit32.bor(t1 + s0 + maj, 0)
		end
		h[1], h[2], h[3], h[4] = bit32.bor(h[1] + a, 0), bit32.bor(h[2] + b, 0), bit32.bor(h[3] + c, 0), bit32.bor(h[4] + d, 0)
		h[5], h[6], h[7], h[8] = bit32.bor(h[5] + e, 0), bit32.bor(h[6] + f, 0), bit32.bor(h[7] + g, 0), bit32.bor(h[8] + hh, 0)
	end
	return string.pack(">I4I4I4I4I4I4I4I4", table.unpack(h))
end

local function hmacSha256Hex(key: string, message: string): string
	if #key > 64 then
		key = sha256(key)
	end
	key ..= string.rep("\0", 64 - #key)
	local inner = string.gsub(key, ".", function(c)
		return string.char(bit32.bxor(string.byte(c), 0x36))
	end)
	local outer = string.gsub(key, ".", function(c)
		return string.char(bit32.bxor(string.byte(c), 0x5c))
	end)
	local digest = sha256(outer .. sha256(inner .. message))
	return (string.gsub(digest, ".", function(c)
		return string.format("%02x", string.byte(c))
	end))
end

local function installKey(): string?
	local module = script:FindFirstChild("InstallKey")
	if module == nil then
		return nil
	end
	local loaded, key = pcall(require, module)
	if not loaded or type(key) ~= "string" or #key == 0 then
		return nil
	end
	return key
end

local function versionParts(version: string): (number, number, number)
	local major, minor, patch = string.match(version, "^(%d+)%.(%d+)%.(%d+)")
	if major == nil then
		return 0, 0, 0
	end
	return tonumber(major) :: number, tonumber(minor) :: number, tonumber(patch) :: number
end

local function isNewer(a: string, b: string): boolean
	local a1, a2, a3 = versionParts(a)
	local b1, b2, b3 = versionParts(b)
	if a1 ~= b1 then
		return a1 > b1
	end
	if a2 ~= b2 then
		return a2 > b2
	end
	return a3 > b3
end

-- The PLUGIN_VERSION written in a core's source ("" when none is).
local function coreVersion(module: any): string
	local read, source = pcall(function()
		return module.Source
	end)
	if not read or type(source) ~= "string" then
		return ""
	end
	return string.match(source, 'local PLUGIN_VERSION = "([^"]*)"') or ""
end

-- The answer to an automatic pairing's challenge, or nil without a key. Only
-- a challenge of 64 hexadecimal characters is answered, so that no one posing
-- as the desktop can have this plugin sign a message of its choosing.
local function prove(challenge: any): string?
	if type(challenge) ~= "string" or #challenge ~= 64 or string.find(challenge, "[^0-9a-f]") then
		return nil
	end
	local key = installKey()
	if key == nil then
		return nil
	end
	return hmacSha256Hex(key, "quorvane-pairing\0" .. challenge)
end

-- A bundle's modules as { name, source } pairs, or nil when it is not one:
-- `Core` first, then its children by strictly increasing name.
local function bundleModules(modules: any): { { name: string, source: string } }?
	if type(modules) ~= "table" or #modules == 0 then
		return nil
	end
	local out = {}
	for index, module in ipairs(modules) do
		local name = if type(module) == "table" then module.name else nil
		local source = if type(module) == "table" then module.source else nil
		if type(name) ~= "string" or type(source) ~= "string" or not string.match(name, "^%a%w*$") then
			return nil
		end
		if (index == 1) ~= (name == "Core") or (index > 2 and name <= out[index - 1].name) then
			return nil
		end
		table.insert(out, { name = name, source = source })
	end
	return out
end

-- What the installing desktop signs: the version, then each module's name,
-- length and source, every piece after a NUL.
local function bundleMessage(version: string, modules: { { name: string, source: string } }): string
	local parts = { "quorvane-core\0", version }
	for _, module in modules do
		table.insert(parts, "\0" .. module.name .. "\0" .. tostring(#module.source) .. "\0")
		table.insert(parts, module.source)
	end
	return table.concat(parts)
end

-- Whether `signature` is the HMAC of the bundle's message under this plugin's install key.
local function fromInstaller(modules: { { name: string, source: string } }, version: string, signature: any): boolean
	local key = installKey()
	if key == nil or type(signature) ~= "string" then
		return false
	end
	local expected = hmacSha256Hex(key, bundleMessage(version, modules))
	local wanted = string.lower(signature)
	if #wanted ~= #expected then
		return false
	end
	local difference = 0
	for i = 1, #expected do
		difference = bit32.bor(difference, bit32.bxor(string.byte(expected, i), string.byte(wanted, i)))
	end
	return difference == 0
end

local state: { [string]: any } = {}
local toolbars: { [string]: any } = {}
local buttons: { [string]: any } = {}
local widgets: { [string]: any } = {}
local generation = 0
local runningVersion = coreVersion(installedCore)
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
local reload: (any, string, any) -> boolean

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
		reload = function(modules: any, version: string, signature: any): boolean
			if alive() then
				return reload(modules, version, signature)
			end
			return false
		end,
		prove = prove,
		keyed = function(): boolean
			return installKey() ~= nil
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

-- True when the new core was taken (it runs, or the installed one again);
-- false when it was refused and the running core goes on untouched. A lone
-- source, as earlier cores offered, is no bundle and is refused.
reload = function(offered: any, version: string, signature: any): boolean
	local modules = bundleModules(offered)
	if modules == nil or not fromInstaller(modules, version, signature) then
		warn(
			`Quorvane: the plugin's new version {version} was refused: it does not come from the Quorvane that installed this plugin.`
		)
		return false
	end
	if not isNewer(version, runningVersion) then
		warn(
			`Quorvane: the plugin's new version {version} was refused: it is not newer than the running version {runningVersion}.`
		)
		return false
	end
	local module = Instance.new("ModuleScript")
	module.Name = "Core"
	module.Source = modules[1].source
	for index = 2, #modules do
		local child = Instance.new("ModuleScript")
		child.Name = modules[index].name
		child.Source = modules[index].source
		child.Parent = module
	end
	stopRunning("reload")
	local ok, problem = startModule(module)
	if ok then
		runningVersion = version
	else
		warn(
			`Quorvane: the plugin's new version {version} could not start ({problem}). The installed version is used until Studio restarts.`
		)
		state.session = nil
		runningVersion = coreVersion(installedCore)
		startModule(installedCore:Clone())
	end
	return true
end

plugin.Unloading:Connect(function()
	stopRunning("unload")
end)

local ok, problem = startModule(installedCore)
if not ok then
	warn(`Quorvane: the plugin could not start ({problem}).`)
end
