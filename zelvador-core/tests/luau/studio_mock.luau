-- A small stand-in for Roblox Studio, enough for the plugin's loader and core:
-- an Instance tree with properties, attributes and change signals, the
-- services the plugin uses, the `plugin` object, a cooperative scheduler on a
-- virtual clock, and HttpService:RequestAsync over a real HTTP request made by
-- the Node host (httpStart / httpPoll / httpAwaitAny), which yields the calling
-- thread until the answer settles. Everything the tests look at is in `mock`.

-- Reading the environment once makes Luau look builtins such as `typeof` up
-- by name, so the stand-ins below are the ones every chunk calls.
local _ = getfenv(1)

mock = {
	now = 0,
	errors = {},
	warnings = {},
	recordings = {},
	requests = {},
	polls = {},
	logs = {},
	settings = {},
	edit = true,
	running = false,
	toolbars = {},
	buttons = {},
	widgets = {},
}

-- Scheduler ------------------------------------------------------------------

local queue = {}
local sequence = 0
local httpWaiters = {}
-- Long polls wait on the desktop in real time without holding the virtual clock.
local pollWaiters = {}

local function report(thread, ok, problem)
	if not ok then
		table.insert(mock.errors, tostring(problem) .. "\n" .. debug.traceback(thread))
	end
end

local function resume(thread, ...)
	if coroutine.status(thread) ~= "suspended" then
		return
	end
	report(thread, coroutine.resume(thread, ...))
end

local function schedule(at, thread, ...)
	sequence += 1
	table.insert(queue, { at = at, seq = sequence, thread = thread, args = table.pack(...) })
end

local function asThread(f)
	return if type(f) == "thread" then f else coroutine.create(f)
end

task = {
	spawn = function(f, ...)
		local thread = asThread(f)
		resume(thread, ...)
		return thread
	end,
	defer = function(f, ...)
		local thread = asThread(f)
		schedule(mock.now, thread, ...)
		return thread
	end,
	delay = function(seconds, f, ...)
		local thread = asThread(f)
		schedule(mock.now + (seconds or 0), thread, ...)
		return thread
	end,
	wait = function(seconds)
		local started = mock.now
		schedule(mock.now + math.max(seconds or 0, 0.015), coroutine.running())
		coroutine.yield()
		return mock.now - started
	end,
	cancel = function(thread)
		for i = #queue, 1, -1 do
			if queue[i].thread == thread then
				table.remove(queue, i)
			end
		end
	end,
}
wait = task.wait

local function earliest()
	local best, index = nil, nil
	for i, item in queue do
		if best == nil or item.at < best.at or (item.at == best.at and item.seq < best.seq) then
			best, index = item, i
		end
	end
	return best, index
end

local function settleHttp()
	local any = false
	for _, waiters in { httpWaiters, pollWaiters } do
		for id, thread in waiters do
			if httpPoll(id) then
				waiters[id] = nil
				resume(thread)
				any = true
			end
		end
	end
	return any
end

-- Runs every thread due within the next `seconds` of virtual time. Time does
-- not move while a request is in flight: the host waits for it in real time.
function mock.run(seconds)
	local target = mock.now + seconds
	while true do
		settleHttp()
		local item, index = earliest()
		if item ~= nil and item.at <= mock.now then
			table.remove(queue, index)
			resume(item.thread, table.unpack(item.args, 1, item.args.n))
		elseif next(httpWaiters) ~= nil then
			httpAwaitAny()
		elseif next(pollWaiters) ~= nil and (httpAwaitAny(2) or false) and settleHttp() then
			continue
		elseif item ~= nil and item.at <= target then
			mock.now = item.at
		else
			mock.now = target
			return
		end
	end
end

-- Runs until `condition()` holds or `limit` virtual seconds passed; whether it held.
function mock.runUntil(condition, limit)
	local stop = mock.now + (limit or 30)
	while not condition() do
		if mock.now >= stop then
			return false
		end
		mock.run(0.05)
	end
	return true
end

-- The library table is read-only: a stand-in with the virtual clock.
os = setmetatable({
	clock = function()
		return mock.now
	end,
}, { __index = os })

-- JSON with Roblox's rules: a table with keys 1..n is an array, an empty table "[]".
local json = {}
do
	local escapes = { ['"'] = '\\"', ["\\"] = "\\\\", ["\b"] = "\\b", ["\f"] = "\\f", ["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t" }
	local function encodeString(s)
		return '"' .. string.gsub(s, '[%c"\\]', function(c)
			return escapes[c] or string.format("\\u%04x", string.byte(c))
		end) .. '"'
	end
	local function encode(value, out)
		local kind = type(value)
		if kind == "nil" then
			table.insert(out, "null")
		elseif kind == "boolean" then
			table.insert(out, tostring(value))
		elseif kind == "number" then
			if value ~= value or value == math.huge or value == -math.huge then
				table.insert(out, "null")
			elseif value == math.floor(value) and math.abs(value) < 2 ^ 53 then
				table.insert(out, string.format("%d", value))
			else
				table.insert(out, string.format("%.17g", value))
			end
		elseif kind == "string" then
			table.insert(out, encodeString(value))
		elseif kind == "table" then
			local n = #value
			local isArray = next(value) == nil or n > 0
			if isArray then
				table.insert(out, "[")
				for i = 1, n do
					if i > 1 then
						table.insert(out, ",")
					end
					encode(value[i], out)
				end
				table.insert(out, "]")
			else
				table.insert(out, "{")
				local first = true
				for key, item in value do
					if not first then
						table.insert(out, ",")
					end
					first = false
					table.insert(out, encodeString(tostring(key)))
					table.insert(out, ":")
					encode(item, out)
				end
				table.insert(out, "}")
			end
		else
			error("Cannot encode " .. kind .. " in JSON")
		end
	end
	function json.encode(value)
		local out = {}
		encode(value, out)
		return table.concat(out)
	end
	function json.decode(text)
		local pos = 1
		local function skip()
			pos = string.find(text, "[^ \t\r\n]", pos) or #text + 1
		end
		local value
		local function fail()
			error("Can't parse JSON", 0)
		end
		local function str()
			local out = {}
			pos += 1
			while true do
				local c = string.sub(text, pos, pos)
				if c == "" then
					fail()
				elseif c == '"' then
					pos += 1
					return table.concat(out)
				elseif c == "\\" then
					local e = string.sub(text, pos + 1, pos + 1)
					local map = { b = "\b", f = "\f", n = "\n", r = "\r", t = "\t", ['"'] = '"', ["\\"] = "\\", ["/"] = "/" }
					if e == "u" then
						local code = tonumber(string.sub(text, pos + 2, pos + 5), 16) or fail()
						pos += 6
						if code >= 0xD800 and code <= 0xDBFF and string.sub(text, pos, pos + 1) == "\\u" then
							local low = tonumber(string.sub(text, pos + 2, pos + 5), 16) or fail()
							code = 0x10000 + (code - 0xD800) * 0x400 + (low - 0xDC00)
							pos += 6
						end
						table.insert(out, utf8.char(code))
					else
						table.insert(out, map[e] or fail())
						pos += 2
					end
				else
					local stop = string.find(text, '["\\]', pos) or fail()
					table.insert(out, string.sub(text, pos, stop - 1))
					pos = stop
				end
			end
		end
		value = function()
			skip()
			local c = string.sub(text, pos, pos)
			if c == "{" then
				local object = {}
				pos += 1
				skip()
				if string.sub(text, pos, pos) == "}" then
					pos += 1
					return object
				end
				while true do
					skip()
					if string.sub(text, pos, pos) ~= '"' then
						fail()
					end
					local key = str()
					skip()
					if string.sub(text, pos, pos) ~= ":" then
						fail()
					end
					pos += 1
					object[key] = value()
					skip()
					local d = string.sub(text, pos, pos)
					pos += 1
					if d == "}" then
						return object
					elseif d ~= "," then
						fail()
					end
				end
			elseif c == "[" then
				local array = {}
				pos += 1
				skip()
				if string.sub(text, pos, pos) == "]" then
					pos += 1
					return array
				end
				local n = 0
				while true do
					n += 1
					array[n] = value()
					skip()
					local d = string.sub(text, pos, pos)
					pos += 1
					if d == "]" then
						return array
					elseif d ~= "," then
						fail()
					end
				end
			elseif c == '"' then
				return str()
			elseif string.sub(text, pos, pos + 3) == "true" then
				pos += 4
				return true
			elseif string.sub(text, pos, pos + 4) == "false" then
				pos += 5
				return false
			elseif string.sub(text, pos, pos + 3) == "null" then
				pos += 4
				return nil
			else
				local number = string.match(text, "^-?%d+%.?%d*[eE]?[-+]?%d*", pos)
				if number == nil or number == "" then
					fail()
				end
				pos += #number
				return tonumber(number)
			end
		end
		local result = value()
		skip()
		if pos <= #text then
			fail()
		end
		return result
	end
end
mock.json = json

-- Values ---------------------------------------------------------------------

local function enumItem(enum, name)
	return setmetatable({ Name = name, EnumType = enum }, {
		__kind = "EnumItem",
		__tostring = function()
			return "Enum." .. enum .. "." .. name
		end,
	})
end
-- Enums whose items are listed refuse other names, as Roblox's do.
local ENUM_ITEMS = {
	AnimationPriority = { Idle = true, Movement = true, Action = true, Action2 = true, Action3 = true, Action4 = true, Core = true },
	Material = { Plastic = true, Wood = true, Metal = true, Neon = true, Grass = true, Concrete = true, Glass = true },
}
Enum = setmetatable({}, {
	__index = function(self, enum)
		local items = setmetatable({}, {
			__index = function(t, name)
				if ENUM_ITEMS[enum] and not ENUM_ITEMS[enum][name] then
					error(tostring(name) .. " is not a valid member of \"Enum." .. enum .. "\"", 2)
				end
				local item = enumItem(enum, name)
				rawset(t, name, item)
				return item
			end,
		})
		rawset(self, enum, items)
		return items
	end,
})

-- Roblox's value types as tables that `typeof` names.
local valueTypes = {}
local function typed(kind, value)
	local meta = valueTypes[kind]
	if meta == nil then
		meta = { __kind = kind }
		valueTypes[kind] = meta
	end
	return setmetatable(value, meta)
end
mock.typed = typed

UDim = {
	new = function(scale, offset)
		return typed("UDim", { Scale = scale or 0, Offset = offset or 0 })
	end,
}
UDim2 = {
	new = function(xs, xo, ys, yo)
		return typed("UDim2", { X = UDim.new(xs, xo), Y = UDim.new(ys, yo) })
	end,
	fromScale = function(x, y)
		return UDim2.new(x, 0, y, 0)
	end,
	fromOffset = function(x, y)
		return UDim2.new(0, x, 0, y)
	end,
}
Vector2 = {
	new = function(x, y)
		return typed("Vector2", { X = x or 0, Y = y or 0 })
	end,
}
Color3 = {
	new = function(r, g, b)
		return typed("Color3", { R = r or 0, G = g or 0, B = b or 0 })
	end,
	fromRGB = function(r, g, b)
		return Color3.new((r or 0) / 255, (g or 0) / 255, (b or 0) / 255)
	end,
}
local vectorMeta
Vector3 = {
	new = function(x, y, z)
		return setmetatable({ X = x or 0, Y = y or 0, Z = z or 0 }, vectorMeta)
	end,
}
vectorMeta = {
	__kind = "Vector3",
	__add = function(a, b)
		return Vector3.new(a.X + b.X, a.Y + b.Y, a.Z + b.Z)
	end,
	__sub = function(a, b)
		return Vector3.new(a.X - b.X, a.Y - b.Y, a.Z - b.Z)
	end,
	__mul = function(a, b)
		if type(a) == "number" then
			a, b = b, a
		end
		return Vector3.new(a.X * b, a.Y * b, a.Z * b)
	end,
	__index = function(v, key)
		if key == "Magnitude" then
			return math.sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z)
		elseif key == "Unit" then
			local m = math.sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z)
			return Vector3.new(v.X / m, v.Y / m, v.Z / m)
		end
		return nil
	end,
}
-- A CFrame of a position and an orientation in radians (X, Y, Z order);
-- products add positions and angles, which is all the plugin combines.
local cframeMeta
CFrame = {
	new = function(x, y, z, qx, qy, qz, qw)
		return setmetatable({
			X = x or 0, Y = y or 0, Z = z or 0, rx = 0, ry = 0, rz = 0, quaternion = qw and { qx, qy, qz, qw } or nil,
			ToOrientation = function(self)
				return self.rx, self.ry, self.rz
			end,
		}, cframeMeta)
	end,
	fromOrientation = function(rx, ry, rz)
		local made = CFrame.new(0, 0, 0)
		made.rx, made.ry, made.rz = rx, ry, rz
		return made
	end,
	lookAt = function(eye, target)
		local made = CFrame.new(eye.X, eye.Y, eye.Z)
		made.look = (target - eye).Unit
		return made
	end,
}
CFrame.Angles = CFrame.fromOrientation
cframeMeta = {
	__kind = "CFrame",
	__mul = function(a, b)
		local made = CFrame.new(a.X + b.X, a.Y + b.Y, a.Z + b.Z)
		made.rx, made.ry, made.rz = a.rx + b.rx, a.ry + b.ry, a.rz + b.rz
		return made
	end,
	__index = function(cf, key)
		if key == "Position" then
			return Vector3.new(cf.X, cf.Y, cf.Z)
		elseif key == "LookVector" then
			return rawget(cf, "look") or Vector3.new(-math.sin(cf.ry), 0, -math.cos(cf.ry))
		end
		return nil
	end,
}

DateTime = {
	now = function()
		return {
			ToIsoDate = function()
				return string.format("2026-01-01T00:%02d:%06.3fZ", math.floor(mock.now / 60) % 60, mock.now % 60)
			end,
		}
	end,
}

TweenInfo = {
	new = function(time, style, direction)
		return { Time = time, EasingStyle = style, EasingDirection = direction }
	end,
}
DockWidgetPluginGuiInfo = {
	new = function(initial, enabled, override, width, height, minWidth, minHeight)
		return {
			InitialDockState = initial,
			InitialEnabled = enabled,
			InitialEnabledShouldOverrideRestore = override,
			FloatingXSize = width,
			FloatingYSize = height,
			MinWidth = minWidth,
			MinHeight = minHeight,
		}
	end,
}

-- Signals --------------------------------------------------------------------

local signalMeta = { __kind = "RBXScriptSignal" }
local function newSignal()
	local signal = setmetatable({ handlers = {} }, signalMeta)
	function signal:Connect(fn)
		local connection = { Connected = true }
		local entry = { fn = fn, connection = connection }
		function connection.Disconnect()
			connection.Connected = false
			local at = table.find(signal.handlers, entry)
			if at then
				table.remove(signal.handlers, at)
			end
		end
		table.insert(signal.handlers, entry)
		return connection
	end
	function signal:Fire(...)
		for _, entry in table.clone(signal.handlers) do
			if entry.connection.Connected then
				task.spawn(entry.fn, ...)
			end
		end
	end
	function signal:count()
		return #signal.handlers
	end
	return signal
end
mock.newSignal = newSignal

-- Instances ------------------------------------------------------------------

local EVENTS = {
	Activated = true, MouseButton1Click = true, Click = true, SelectionChanged = true, MessageOut = true,
	Unloading = true, Changed = true,
}
local GUI_BASES = {
	Frame = true, ScrollingFrame = true, TextLabel = true, TextButton = true, TextBox = true, ImageLabel = true,
	ImageButton = true, ViewportFrame = true, CanvasGroup = true,
}
local SCRIPTS = { Script = true, LocalScript = true, ModuleScript = true }

local data = setmetatable({}, { __mode = "k" })
local InstanceMeta = {}
local Methods = {}
mock.data = data

local function isInstance(value)
	return type(value) == "table" and getmetatable(value) == InstanceMeta
end
mock.isInstance = isInstance

local function propertySignal(self, name)
	local d = data[self]
	local signal = d.signals[name]
	if signal == nil then
		signal = newSignal()
		d.signals[name] = signal
	end
	return signal
end

local function setParent(self, parent)
	local d = data[self]
	if d.destroyed then
		error("The Parent property of " .. d.props.Name .. " is locked", 0)
	end
	local old = d.props.Parent
	if old ~= nil then
		local siblings = data[old].children
		local at = table.find(siblings, self)
		if at then
			table.remove(siblings, at)
		end
	end
	d.props.Parent = parent
	if parent ~= nil then
		table.insert(data[parent].children, self)
	end
end

function InstanceMeta.__index(self, key)
	local d = data[self]
	local methods = rawget(d, "methods")
	local own = methods and methods[key]
	if own ~= nil then
		return own
	end
	local method = Methods[key]
	if method ~= nil then
		return method
	end
	local throwingAll = rawget(d, "throwing")
	local throwing = throwingAll and throwingAll[key]
	if throwing ~= nil then
		error(throwing, 0)
	end
	local value = d.props[key]
	if value ~= nil then
		return value
	end
	if EVENTS[key] then
		return propertySignal(self, "@" .. key)
	end
	for _, child in d.children do
		if data[child].props.Name == key then
			return child
		end
	end
	return nil
end

function InstanceMeta.__newindex(self, key, value)
	local d = data[self]
	if key == "Parent" then
		setParent(self, value)
	elseif key == "Source" and d.failSource then
		error("mock: the Source of " .. d.props.Name .. " cannot be set", 0)
	else
		if d.props[key] == value then
			return
		end
		d.props[key] = value
	end
	local signals = rawget(d, "signals")
	local signal = signals and signals[key]
	if signal then
		signal:Fire()
	end
	local changed = signals and signals["@Changed"]
	if changed then
		changed:Fire(key)
	end
end

InstanceMeta.__tostring = function(self)
	return data[self].props.Name
end

local lazyParts = {
	__index = function(d, key)
		if key == "signals" or key == "attributes" or key == "methods" or key == "throwing" then
			local made = {}
			rawset(d, key, made)
			return made
		end
		return nil
	end,
}

-- What Roblox's GUI classes hold from the start, so that a write of a
-- property reads its current value's type as it would in Studio.
local function guiBase(p)
	p.Size = UDim2.new(0, 100, 0, 100)
	p.Position = UDim2.new(0, 0, 0, 0)
	p.AnchorPoint = Vector2.new(0, 0)
	p.BackgroundColor3 = Color3.new(1, 1, 1)
	p.BackgroundTransparency = 0
	p.Visible = true
	p.ZIndex = 1
	p.LayoutOrder = 0
end
local function textBase(p)
	guiBase(p)
	p.Text = ""
	p.TextSize = 14
	p.TextColor3 = Color3.new(0, 0, 0)
	p.TextWrapped = false
	p.TextScaled = false
	p.Font = Enum.Font.SourceSans
end
local function imageBase(p)
	guiBase(p)
	p.Image = ""
	p.ImageTransparency = 0
end
local GUI_DEFAULTS = {
	ScreenGui = function(p)
		p.ResetOnSpawn = true
		p.IgnoreGuiInset = false
		p.Enabled = true
		p.DisplayOrder = 0
	end,
	Frame = guiBase,
	ScrollingFrame = function(p)
		guiBase(p)
		p.ScrollBarThickness = 12
		p.CanvasSize = UDim2.new(0, 0, 0, 0)
	end,
	TextLabel = textBase,
	TextButton = textBase,
	TextBox = textBase,
	ImageLabel = imageBase,
	ImageButton = imageBase,
	UIListLayout = function(p)
		p.Padding = UDim.new(0, 0)
		p.FillDirection = Enum.FillDirection.Vertical
	end,
	UIGridLayout = function(p)
		p.CellSize = UDim2.new(0, 100, 0, 100)
		p.CellPadding = UDim2.new(0, 5, 0, 5)
	end,
	UICorner = function(p)
		p.CornerRadius = UDim.new(0, 8)
	end,
	UIPadding = function(p)
		p.PaddingTop = UDim.new(0, 0)
		p.PaddingBottom = UDim.new(0, 0)
		p.PaddingLeft = UDim.new(0, 0)
		p.PaddingRight = UDim.new(0, 0)
	end,
	UIAspectRatioConstraint = function(p)
		p.AspectRatio = 1
	end,
}

local function newInstance(className, name)
	local self = setmetatable({}, InstanceMeta)
	-- Signals, attributes, methods and read failures are made on first use:
	-- most instances never need them.
	data[self] = setmetatable({
		props = { ClassName = className, Name = name or className },
		children = {},
	}, lazyParts)
	if SCRIPTS[className] then
		data[self].props.Source = ""
	end
	local defaults = GUI_DEFAULTS[className]
	if defaults then
		defaults(data[self].props)
	end
	return self
end
mock.newInstance = newInstance

function Methods.GetChildren(self)
	return table.clone(data[self].children)
end
function Methods.GetDescendants(self)
	local out = {}
	local function walk(node)
		for _, child in data[node].children do
			table.insert(out, child)
			walk(child)
		end
	end
	walk(self)
	return out
end
function Methods.FindFirstChild(self, name)
	for _, child in data[self].children do
		if data[child].props.Name == name then
			return child
		end
	end
	return nil
end
function Methods.WaitForChild(self, name)
	while true do
		local found = Methods.FindFirstChild(self, name)
		if found then
			return found
		end
		task.wait()
	end
end
function Methods.GetFullName(self)
	local names = {}
	local node = self
	while node ~= nil and data[node].props.ClassName ~= "DataModel" do
		table.insert(names, 1, data[node].props.Name)
		node = data[node].props.Parent
	end
	return table.concat(names, ".")
end
function Methods.GetAttribute(self, name)
	local attributes = rawget(data[self], "attributes")
	return attributes and attributes[name]
end
function Methods.SetAttribute(self, name, value)
	local d = data[self]
	if d.failAttributes then
		error("mock: attributes cannot be set", 0)
	end
	d.attributes[name] = value
end
function Methods.GetTags(self)
	return table.clone(data[self].tags or {})
end
function Methods.AddTag(self, tag)
	data[self].tags = data[self].tags or {}
	table.insert(data[self].tags, tag)
end
function Methods.GetAttributes(self)
	return table.clone(data[self].attributes)
end
function Methods.GetPropertyChangedSignal(self, name)
	return propertySignal(self, name)
end
function Methods.Destroy(self)
	local d = data[self]
	for _, child in table.clone(d.children) do
		Methods.Destroy(child)
	end
	if d.props.Parent ~= nil then
		setParent(self, nil)
	end
	d.destroyed = true
end
function Methods.ClearAllChildren(self)
	for _, child in table.clone(data[self].children) do
		Methods.Destroy(child)
	end
end
function Methods.Clone(self)
	local d = data[self]
	local copy = newInstance(d.props.ClassName, d.props.Name)
	for key, value in d.props do
		if key ~= "Parent" then
			data[copy].props[key] = value
		end
	end
	data[copy].attributes = table.clone(d.attributes)
	for _, child in d.children do
		Methods.Clone(child).Parent = copy
	end
	return copy
end

Instance = {
	new = function(className, parent)
		local made = newInstance(className)
		if parent ~= nil then
			made.Parent = parent
		end
		return made
	end,
}

local realTypeof = typeof
typeof = function(value)
	if isInstance(value) then
		return "Instance"
	end
	local meta = type(value) == "table" and getmetatable(value)
	if type(meta) == "table" and rawget(meta, "__kind") then
		return meta.__kind
	end
	return realTypeof(value)
end

-- Test controls on an instance: reading a property raises, writes fail.
function mock.throwOnRead(instance, property, message)
	data[instance].throwing[property] = message
end
function mock.failSourceSet(instance, on)
	data[instance].failSource = on
end
function mock.failUpdate(instance, on)
	data[instance].failUpdate = on
end
function mock.failAttributes(instance, on)
	data[instance].failAttributes = on
end

-- The data model and its services ----------------------------------------------

game = newInstance("DataModel", "Place1")
data[game].props.PlaceId = 0
data[game].props.GameId = 0
data[game].props.CreatorId = 0

local services = {}
local function service(className)
	local made = newInstance(className, className)
	made.Parent = game
	services[className] = made
	return made
end
data[game].methods.GetService = function(_, name)
	local found = services[name]
	if found == nil then
		error("'" .. tostring(name) .. "' is not a valid Service name", 0)
	end
	return found
end
workspace = service("Workspace")
for _, name in { "ReplicatedStorage", "ServerScriptService", "StarterPlayer", "StarterGui", "ServerStorage", "CoreGui", "LogService", "TweenService", "ReplicatedFirst", "Lighting" } do
	service(name)
end
-- Every place has these two below StarterPlayer.
for _, name in { "StarterPlayerScripts", "StarterCharacterScripts" } do
	newInstance(name, name).Parent = services.StarterPlayer
end

local HttpService = service("HttpService")
data[HttpService].methods.JSONEncode = function(_, value)
	return json.encode(value)
end
data[HttpService].methods.JSONDecode = function(_, text)
	return json.decode(text)
end
data[HttpService].methods.RequestAsync = function(_, options)
	local headers = table.clone(options.Headers or {})
	headers["User-Agent"] = "RobloxStudio/WinInet Roblox/Mock"
	local entry = { url = options.Url, method = options.Method, body = options.Body, headers = options.Headers, at = mock.now }
	local poll = string.find(options.Url, "/v1/commands/wait", 1, true) ~= nil
	table.insert(if poll then mock.polls else mock.requests, entry)
	local id = httpStart(options.Url, options.Method or "GET", json.encode(headers), options.Body or "")
	;(if poll then pollWaiters else httpWaiters)[id] = coroutine.running()
	coroutine.yield()
	local ok, status, body = httpResult(id)
	if ok and mock.rewrite ~= nil then
		body = mock.rewrite(entry, body) or body
	end
	if not ok then
		entry.failed = status
		error("HttpError: ConnectFail (" .. tostring(status) .. ")", 0)
	end
	entry.status = status
	entry.reply = body
	if mock.onReply ~= nil then
		mock.onReply(entry)
	end
	return { Success = status >= 200 and status < 300, StatusCode = status, StatusMessage = "", Headers = {}, Body = body }
end

local RunService = service("RunService")
data[RunService].methods.IsEdit = function()
	return mock.edit
end
data[RunService].methods.IsRunning = function()
	return mock.running
end
data[RunService].methods.IsStudio = function()
	return true
end

local selected = {}
local Selection = service("Selection")
data[Selection].methods.Get = function()
	return table.clone(selected)
end
data[Selection].methods.Set = function(_, list)
	selected = table.clone(list)
	Selection.SelectionChanged:Fire()
end

local ScriptEditorService = service("ScriptEditorService")
data[ScriptEditorService].methods.GetEditorSource = function(_, script)
	return data[script].editorSource or data[script].props.Source
end
data[ScriptEditorService].methods.UpdateSourceAsync = function(_, script, transform)
	local d = data[script]
	if d.failUpdate then
		error("mock: the editor refused the update", 0)
	end
	local text = transform(d.props.Source)
	if d.failSource then
		error("mock: the Source of " .. d.props.Name .. " cannot be set", 0)
	end
	d.props.Source = text
	local signal = rawget(d, "signals") and d.signals.Source
	if signal then
		signal:Fire()
	end
end

local ChangeHistoryService = service("ChangeHistoryService")
local recordingId = 0
data[ChangeHistoryService].methods.TryBeginRecording = function(_, name)
	recordingId += 1
	local id = "recording" .. recordingId
	table.insert(mock.recordings, { id = id, name = name })
	return id
end
data[ChangeHistoryService].methods.FinishRecording = function(_, id, operation)
	for _, recording in mock.recordings do
		if recording.id == id then
			recording.operation = operation.Name
		end
	end
end

local LocalizationService = service("LocalizationService")
data[LocalizationService].props.RobloxLocaleId = "en-us"
data[LocalizationService].props.SystemLocaleId = "en-us"

local TweenService = game:GetService("TweenService")
data[TweenService].methods.Create = function(_, instance, info, goal)
	return {
		Play = function()
			task.delay(info.Time or 0, function()
				for key, value in goal do
					instance[key] = value
				end
			end)
		end,
	}
end

settings = function()
	return {
		Studio = {
			Theme = {
				GetColor = function(_, _which)
					return Color3.fromRGB(46, 46, 46)
				end,
			},
		},
	}
end

-- Studio's Output: its history, oldest first, and MessageOut for each line.
local LogService = game:GetService("LogService")
function mock.log(message, kind)
	local messageType = Enum.MessageType[kind or "MessageOutput"]
	table.insert(mock.logs, { message = message, messageType = messageType, timestamp = mock.now })
	LogService.MessageOut:Fire(message, messageType)
end
data[LogService].methods.GetLogHistory = function()
	if mock.logUnreadable then
		error("mock: the Output cannot be read", 0)
	end
	return table.clone(mock.logs)
end

local function joined(...)
	local parts = {}
	for i = 1, select("#", ...) do
		table.insert(parts, tostring((select(i, ...))))
	end
	return table.concat(parts, " ")
end
warn = function(...)
	table.insert(mock.warnings, joined(...))
	mock.log(joined(...), "MessageWarning")
end
print = function(...)
	mock.log(joined(...), "MessageOutput")
end

-- Play tests: the args handed to the test's copy, and what the tools asked.
mock.play = { started = {}, ended = {}, runs = 0, stops = 0 }
local StudioTestService = service("StudioTestService")
data[StudioTestService].methods.GetTestArgs = function()
	return mock.play.args
end
data[StudioTestService].methods.ExecutePlayModeAsync = function(_, args)
	table.insert(mock.play.started, args)
	if mock.play.refusal then
		error(mock.play.refusal, 0)
	end
	mock.running = true
	mock.play.args = args
	if mock.onPlay ~= nil then
		task.spawn(mock.onPlay, args)
	end
	coroutine.yield() -- a test that starts keeps the call running until it ends
end
data[StudioTestService].methods.EndTest = function(_, reason)
	table.insert(mock.play.ended, { reason = reason, at = mock.now })
	mock.running = false
end
data[RunService].methods.IsServer = function()
	return mock.server ~= false
end
data[RunService].methods.Run = function()
	mock.play.runs += 1
	mock.running = true
end
data[RunService].methods.Stop = function()
	mock.play.stops += 1
	mock.running = false
end

-- The 3D view: the edit camera, terrain, a ground for rays, and models' boxes.
local camera = newInstance("Camera", "Camera")
-- Kept off Workspace's children, so that snapshots see only what tests make.
data[camera].props.CFrame = CFrame.new(0, 10, 0)
data[workspace].props.CurrentCamera = camera
local terrain = newInstance("Terrain", "Terrain")
data[workspace].props.Terrain = terrain
mock.terrainCells = 0
data[terrain].methods.CountCells = function()
	return mock.terrainCells
end
RaycastParams = {
	new = function()
		return {}
	end,
}
data[workspace].methods.Raycast = function(_, origin, direction, params)
	mock.lastRay = { origin = origin, direction = direction, params = params }
	if mock.groundY == nil then
		return nil
	end
	return { Position = Vector3.new(origin.X, mock.groundY, origin.Z) }
end
local function partBounds(self)
	local low, high
	for _, part in Methods.GetDescendants(self) do
		local d = data[part]
		if d.props.Size ~= nil and d.props.CFrame ~= nil then
			local c, size = d.props.CFrame, d.props.Size
			local a = Vector3.new(c.X - size.X / 2, c.Y - size.Y / 2, c.Z - size.Z / 2)
			local b = Vector3.new(c.X + size.X / 2, c.Y + size.Y / 2, c.Z + size.Z / 2)
			low = low and Vector3.new(math.min(low.X, a.X), math.min(low.Y, a.Y), math.min(low.Z, a.Z)) or a
			high = high and Vector3.new(math.max(high.X, b.X), math.max(high.Y, b.Y), math.max(high.Z, b.Z)) or b
		end
	end
	low, high = low or Vector3.new(), high or Vector3.new()
	local center = (low + high) * 0.5
	return CFrame.new(center.X, center.Y, center.Z), high - low
end
function Methods.GetBoundingBox(self)
	return partBounds(self)
end
function Methods.PivotTo(self, cf)
	data[self].props.Pivot = cf
end
function Methods.IsA(self, className)
	local own = data[self].props.ClassName
	return own == className
		or className == "Instance"
		or (className == "GuiObject" and GUI_BASES[own] == true)
		or (className == "LuaSourceContainer" and SCRIPTS[own] == true)
		or (className == "BasePart" and (own == "Part" or own == "MeshPart"))
end

-- Meshes and uploads: `mock.upload` is "ok", or the result name or error to give.
mock.upload = "ok"
mock.uploads = {}
local AssetService = service("AssetService")
Content = {
	fromObject = function(object)
		return { object = object }
	end,
	fromAssetId = function(id)
		return { assetId = id }
	end,
}
data[AssetService].methods.CreateEditableMesh = function()
	local mesh = { vertices = {}, normals = {}, uvs = {}, faces = {} }
	local function adder(list)
		return function(_, value)
			table.insert(list, value)
			return #list
		end
	end
	mesh.AddVertex, mesh.AddNormal, mesh.AddUV = adder(mesh.vertices), adder(mesh.normals), adder(mesh.uvs)
	function mesh.AddTriangle(_, a, b, c)
		table.insert(mesh.faces, { vertices = { a, b, c } })
		return #mesh.faces
	end
	function mesh.SetFaceNormals(_, face, ids)
		mesh.faces[face].normals = ids
	end
	function mesh.SetFaceUVs(_, face, ids)
		mesh.faces[face].uvs = ids
	end
	return mesh
end
data[AssetService].methods.CreateAssetAsync = function(_, object, assetType, request)
	table.insert(mock.uploads, { object = object, assetType = assetType, request = request })
	if mock.upload == "ok" then
		return Enum.CreateAssetResult.Success, 1000 + #mock.uploads
	elseif string.sub(mock.upload, 1, 6) == "error:" then
		error(string.sub(mock.upload, 7), 0)
	end
	return Enum.CreateAssetResult[mock.upload], 0
end
data[AssetService].methods.CreateMeshPartAsync = function(_, content)
	local mesh = content.object
	local part = newInstance("MeshPart", "MeshPart")
	if content.assetId then
		data[part].props.MeshId = "rbxassetid://" .. content.assetId
		mesh = mock.uploads[content.assetId - 1000].object
	else
		data[part].props.Temporary = true
	end
	local low, high = Vector3.new(math.huge, math.huge, math.huge), Vector3.new(-math.huge, -math.huge, -math.huge)
	for _, v in mesh.vertices do
		low = Vector3.new(math.min(low.X, v.X), math.min(low.Y, v.Y), math.min(low.Z, v.Z))
		high = Vector3.new(math.max(high.X, v.X), math.max(high.Y, v.Y), math.max(high.Z, v.Z))
	end
	data[part].props.Size = high - low
	data[part].props.Mesh = mesh
	return part
end
local StudioService = service("StudioService")
data[StudioService].methods.GetUserId = function()
	return 77
end
data[HttpService].methods.GenerateGUID = function(_, braces)
	mock.guids = (mock.guids or 0) + 1
	local id = string.format("00000000-0000-0000-0000-%012d", mock.guids)
	return if braces == false then id else "{" .. id .. "}"
end

-- Place data: instances serialise to the bytes `mock.serialized[name]` (or
-- their names), and read back as fresh Folders named by the bytes.
mock.serialized = {}
local SerializationService = service("SerializationService")
data[SerializationService].methods.SerializeInstancesAsync = function(_, list)
	local names = {}
	for _, instance in list do
		if mock.failSerialize == instance.Name then
			error("mock: cannot serialise " .. instance.Name, 0)
		end
		table.insert(names, mock.serialized[instance.Name] or instance.Name)
	end
	return buffer.fromstring(table.concat(names, ";"))
end
data[SerializationService].methods.DeserializeInstancesAsync = function(_, bytes)
	local text = buffer.tostring(bytes)
	if mock.failDeserialize ~= nil and string.find(text, mock.failDeserialize, 1, true) then
		error("mock: unreadable data", 0)
	end
	local out = {}
	for name in string.gmatch(text, "[^;]+") do
		table.insert(out, newInstance("Folder", string.sub(name, 1, 40)))
	end
	return out
end
local KeyframeSequenceProvider = service("KeyframeSequenceProvider")
data[KeyframeSequenceProvider].methods.RegisterKeyframeSequence = function()
	return "rbxassetid://temp-1"
end
for _, name in { "StarterPack", "SoundService", "Teams" } do
	service(name)
end

-- Property lists by class; classes not listed are unknown to reflection.
mock.classProperties = {}
local ReflectionService = service("ReflectionService")
data[ReflectionService].methods.GetPropertiesOfClass = function(_, className)
	local names = mock.classProperties[className]
	if names == nil then
		error("mock: unknown class " .. tostring(className), 0)
	end
	local out = {}
	for _, name in names do
		table.insert(out, { Name = name })
	end
	return out
end

-- Compiles a ModuleScript's Source on first require, as Studio does.
local required = setmetatable({}, { __mode = "k" })
require = function(module)
	if not isInstance(module) then
		error("Attempted to call require with invalid argument(s).", 0)
	end
	local kept = required[module]
	if kept ~= nil then
		return kept.value
	end
	-- Each module sees itself as `script`, as in Studio (on the first line, so
	-- that line numbers stay the source's).
	local ok, chunk = compile("local script = ...; " .. module.Source, module:GetFullName())
	if not ok then
		mock.log((string.gsub(chunk, '^%[string "(.-)"%]', "%1")), "MessageError")
		error(chunk, 0)
	end
	local value = chunk(module)
	required[module] = { value = value }
	return value
end

-- The plugin object and its Script -------------------------------------------

function mock.newPlugin()
	local made = newInstance("Plugin", "QuorvaneBridge")
	local d = data[made]
	table.clear(mock.toolbars)
	table.clear(mock.buttons)
	table.clear(mock.widgets)
	d.methods.GetSetting = function(_, key)
		return mock.settings[key]
	end
	d.methods.SetSetting = function(_, key, value)
		mock.settings[key] = value
	end
	d.methods.CreateToolbar = function(_, name)
		if mock.toolbars[name] then
			error("mock: toolbar " .. name .. " made twice", 0)
		end
		local bar = newInstance("Toolbar", name)
		mock.toolbars[name] = bar
		data[bar].methods.CreateButton = function(_, id, tooltip, icon, text)
			if mock.buttons[id] then
				error("mock: button " .. id .. " made twice", 0)
			end
			local made = newInstance("PluginToolbarButton", id)
			data[made].props.ToolTip = tooltip
			data[made].props.Icon = icon
			data[made].props.Text = text
			data[made].props.Active = false
			data[made].methods.SetActive = function(self, on)
				data[self].props.Active = on
			end
			mock.buttons[id] = made
			return made
		end
		return bar
	end
	d.methods.CreateDockWidgetPluginGui = function(_, id, info)
		if mock.widgets[id] then
			error("mock: widget " .. id .. " made twice", 0)
		end
		local made = newInstance("DockWidgetPluginGui", id)
		data[made].props.Enabled = info.InitialEnabled
		data[made].props.Info = info
		mock.widgets[id] = made
		return made
	end
	return made
end

-- The plugin's core as the install makes it: `Core` with the child modules
-- carried beside it (`coreSource`, when given, stands in for Core's own), or
-- exactly the given { name, source } modules, Core first.
function mock.coreTree(coreSource)
	local core = nil
	local modules = if type(coreSource) == "table" then coreSource else mock.json.decode(coreModulesText())
	for index, module in modules do
		if index == 1 then
			core = newInstance("ModuleScript", module.name)
			core.Source = if type(coreSource) == "string" then coreSource else module.source
		else
			local child = newInstance("ModuleScript", module.name)
			child.Source = module.source
			child.Parent = core
		end
	end
	return core
end

-- Loads the plugin as Studio would: the Script with its Core (and InstallKey).
function mock.loadPlugin(loaderSource, coreSource, installKey)
	plugin = mock.newPlugin()
	local main = newInstance("Script", "QuorvaneBridge")
	main.Source = loaderSource
	local core = mock.coreTree(coreSource)
	core.Parent = main
	if installKey ~= nil then
		local key = newInstance("ModuleScript", "InstallKey")
		key.Source = 'return "' .. installKey .. '"'
		key.Parent = main
	end
	mock.pluginScript = main
	script = main
	local ok, chunk = compile(loaderSource, "QuorvaneBridge")
	if not ok then
		error(chunk, 0)
	end
	task.spawn(chunk)
	return plugin
end

function mock.select(list)
	Selection:Set(list)
end

-- Finds a descendant by a dot path below `root`.
function mock.find(root, path)
	local node = root
	for piece in string.gmatch(path, "[^%.]+") do
		node = node and node:FindFirstChild(piece)
	end
	return node
end

-- The requests to one endpoint path, in order.
function mock.posts(path)
	local out = {}
	for _, request in mock.requests do
		if string.match(request.url, "^http://127%.0%.0%.1:%d+(.*)$") == path then
			table.insert(out, request)
		end
	end
	return out
end
