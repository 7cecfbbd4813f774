--!strict
-- The live tools an agent calls through the command loop: reading the
-- place, editing it (behind the writes switch), scripts, and Play tests.

local Helpers = require(script.Parent.Helpers)
local RunService = Helpers.RunService
local SYNCED_TEXT_ATTRIBUTE = Helpers.SYNCED_TEXT_ATTRIBUTE
local SYNC_ATTRIBUTE = Helpers.SYNC_ATTRIBUTE
local Selection = Helpers.Selection
local fullPath = Helpers.fullPath
local isScript = Helpers.isScript
local logLevel = Helpers.logLevel
local readSource = Helpers.readSource
local recorded = Helpers.recorded
local resolvePath = Helpers.resolvePath
local round3 = Helpers.round3
local shortName = Helpers.shortName
local withoutControls = Helpers.withoutControls
local writeSource = Helpers.writeSource

local MAIN_SERVICES = {
	"Workspace", "ReplicatedStorage", "ReplicatedFirst", "ServerScriptService", "ServerStorage", "StarterGui",
	"StarterPack", "StarterPlayer", "Lighting", "SoundService", "Teams",
}
local COMMON_PROPERTIES = {
	"Name", "ClassName", "Parent", "Archivable", "Position", "Orientation", "Size", "CFrame", "PivotOffset",
	"Anchored", "CanCollide", "CanTouch", "CanQuery", "Transparency", "Color", "Material", "Reflectance", "Shape",
	"MeshId", "TextureID", "Massless", "Enabled", "Disabled", "RunContext", "Visible", "Text", "TextColor3",
	"TextSize", "Font", "Image", "BackgroundColor3", "BackgroundTransparency", "AnchorPoint", "ZIndex",
	"LayoutOrder", "Value", "Brightness", "Range", "SoundId", "Volume", "Looped", "Playing", "AnimationId", "Health",
	"MaxHealth", "WalkSpeed", "JumpPower", "PrimaryPart",
}
local SKIPPED_PROPERTIES = {}
for _, name in
	{
		"Source", "CFrame", "Rotation", "BrickColor", "Velocity", "RotVelocity", "AssemblyMass",
		"AssemblyCenterOfMass", "AssemblyRootPart", "AssemblyLinearVelocity", "AssemblyAngularVelocity",
		"ExtentsCFrame", "ExtentsSize", "CurrentPhysicalProperties", "Mass", "CenterOfMass", "ResizeableFaces",
		"ResizeIncrement", "ReceiveAge", "LocalTransparencyModifier", "Capabilities", "Sandboxed", "SpecificGravity",
		"UniqueId", "HistoryId", "SourceAssetId",
	}
do
	SKIPPED_PROPERTIES[name] = true
end
local MISSING_TEXT = "Give the path of an instance."

local function clampInt(value: any, default: number, low: number, high: number): number
	local n = if type(value) == "number" and value == value then math.floor(value) else default
	return math.clamp(n, low, high)
end

local function num3(n: number): string
	local r = round3(n)
	return tostring(if r == 0 then 0 else r)
end

local function isSynced(instance: any): boolean
	local ok, value = pcall(function()
		return instance:GetAttribute(SYNC_ATTRIBUTE)
	end)
	return ok and value ~= nil
end

local function pathOf(instance: any): string
	return fullPath(instance) or shortName(instance)
end

-- The agent-facing text of a value.
local function valueText(value: any): string
	local kind = typeof(value)
	if kind == "Instance" then
		return pathOf(value)
	elseif kind == "string" then
		if #value > 300 then
			return string.format("%q", string.sub(value, 1, 300)) .. "…"
		end
		return string.format("%q", value)
	elseif kind == "number" then
		return num3(value)
	elseif kind == "nil" then
		return "nil"
	elseif kind == "Vector3" then
		return `{num3(value.X)}, {num3(value.Y)}, {num3(value.Z)}`
	elseif kind == "CFrame" then
		local rx, ry, rz = value:ToOrientation()
		return `pos {num3(value.X)}, {num3(value.Y)}, {num3(value.Z)}; rot {num3(math.deg(rx))}, {num3(
			math.deg(ry)
		)}, {num3(math.deg(rz))}`
	elseif kind == "Color3" then
		return `RGB {math.floor(value.R * 255 + 0.5)}, {math.floor(value.G * 255 + 0.5)}, {math.floor(
			value.B * 255 + 0.5
		)}`
	elseif kind == "EnumItem" then
		return value.Name
	elseif kind == "UDim2" then
		return `\{{num3(value.X.Scale)},{num3(value.X.Offset)},{num3(value.Y.Scale)},{num3(value.Y.Offset)}\}`
	elseif kind == "UDim" then
		return `\{{num3(value.Scale)},{num3(value.Offset)}\}`
	elseif kind == "Vector2" then
		return `\{{num3(value.X)},{num3(value.Y)}\}`
	elseif kind == "table" then
		local ok, text = pcall(function()
			return game:GetService("HttpService"):JSONEncode(value)
		end)
		return if ok then text else tostring(value)
	end
	return tostring(value)
end

local function treeLine(instance: any): string
	local ok, line = pcall(function()
		local text = `{instance.Name} [{instance.ClassName}]`
		local count = #instance:GetChildren()
		if count > 0 then
			text ..= ` ({count})`
		end
		if isSynced(instance) then
			text ..= " *"
		end
		return text
	end)
	return if ok then line else "(not readable)"
end

local function syncedRefusal(path: string): string
	return `{path} is mirrored from the project's files by Quorvane. Change that file in the project folder instead: it reaches Studio within seconds.`
end

-- Each occurrence of `old` as plain text, left to right, without overlap.
local function plainSplit(source: string, old: string): { string }
	local pieces, at = {}, 1
	while true do
		local first, last = string.find(source, old, at, true)
		if first == nil then
			table.insert(pieces, string.sub(source, at))
			return pieces
		end
		table.insert(pieces, string.sub(source, at, first - 1))
		at = last + 1
	end
end

-- The tools' Studio services, looked up guarded: a missing one fails only its tool.
local function studioService(name: string): any
	local ok, found = pcall(game.GetService, game, name)
	return if ok then found else nil
end

-- `ctx`: session() (the served session or nil), mode(), marker(), inTest and
-- the per-core `state` table (testEnding).
local function makeLiveTools(ctx: any): { [string]: (any) -> (boolean, string) }
	local tools: { [string]: (any) -> (boolean, string) } = {}
	local defaults: { [string]: any } = {}

	-- Instance names are the place's: a line break or an invisible character
	-- in one would read to the agent as text of the plugin's own.
	function tools.get_studio_state(_args: any)
		local lines = {
			`Place: {withoutControls(game.Name)} (place id {game.PlaceId}, universe id {game.GameId})`,
			`Mode: {ctx.mode()}`,
		}
		local creator = game.CreatorId
		if creator ~= 0 then
			local group = typeof(game.CreatorType) == "EnumItem" and game.CreatorType.Name == "Group"
			table.insert(lines, `Owner: {if group then "group" else "user"} {creator} (create the game's assets for this owner)`)
		else
			table.insert(lines, "Owner: none yet (the place is not published)")
		end
		local s = ctx.session()
		local linked = if ctx.marker() ~= "" then " (place linked)" else " (place not marked as linked)"
		table.insert(lines, `Quorvane project: {if s ~= nil then s.projectName else "?"}{linked}`)
		local selected = Selection:Get()
		if #selected == 0 then
			table.insert(lines, "Selection: nothing")
		else
			local shown = {}
			for index, instance in selected do
				if index > 10 then
					table.insert(shown, `+{#selected - 10} more`)
					break
				end
				table.insert(shown, withoutControls(pathOf(instance)))
			end
			table.insert(lines, "Selection: " .. table.concat(shown, ", "))
		end
		local counts = {}
		for _, name in MAIN_SERVICES do
			local service = studioService(name)
			local ok, all = pcall(function()
				return service:GetDescendants()
			end)
			if ok and #all > 0 then
				local scripts = 0
				for _, instance in all do
					if isScript(instance) then
						scripts += 1
					end
				end
				table.insert(counts, if scripts > 0 then `{name} {#all} ({scripts} scripts)` else `{name} {#all}`)
			end
		end
		table.insert(lines, "Instances: " .. table.concat(counts, ", "))
		return true, table.concat(lines, "\n")
	end

	function tools.get_tree(args: any)
		local hasPath = type(args.path) == "string" and args.path ~= "" and args.path ~= "game"
		local depth = clampInt(args.depth, if hasPath then 2 else 1, 1, 8)
		local maxLines = clampInt(args.max_lines, 300, 20, 2000)
		local lines, stopped = {}, false
		local function walk(instance: any, level: number, suffix: string)
			if stopped then
				return
			end
			if #lines >= maxLines then
				stopped = true
				table.insert(lines, `… stopped at {maxLines} lines: ask for a deeper path, a smaller depth, or more max_lines`)
				return
			end
			table.insert(lines, string.rep("  ", level) .. treeLine(instance) .. suffix)
			if level >= depth then
				return
			end
			local ok, children = pcall(function()
				return instance:GetChildren()
			end)
			if not ok then
				return
			end
			local groups, byKey = {}, {}
			for _, child in children do
				local okKey, key = pcall(function()
					return child.Name .. "\0" .. child.ClassName
				end)
				local group = if okKey then byKey[key] else nil
				if group == nil then
					group = { first = child, count = 0 }
					table.insert(groups, group)
					if okKey then
						byKey[key] = group
					end
				end
				group.count += 1
			end
			for _, group in groups do
				walk(group.first, level + 1, if group.count > 1 then ` ×{group.count}` else "")
			end
		end
		if hasPath then
			local instance, missing = resolvePath(args.path)
			if instance == nil then
				return false, missing :: string
			end
			walk(instance, 0, "")
		else
			for _, name in MAIN_SERVICES do
				local service = studioService(name)
				if service ~= nil then
					walk(service, 0, "")
				end
			end
		end
		return true, table.concat(lines, "\n")
	end

	function tools.find_instances(args: any)
		local name = if type(args.name) == "string" and args.name ~= "" then string.lower(args.name) else nil
		local className = if type(args.class_name) == "string" and args.class_name ~= "" then args.class_name else nil
		if name == nil and className == nil then
			return false, "Give a name, a class_name, or both."
		end
		local under, missing = resolvePath(args.under)
		if under == nil then
			return false, missing :: string
		end
		local limit = clampInt(args.limit, 50, 1, 500)
		local ok, all = pcall(function()
			return under:GetDescendants()
		end)
		if not ok then
			return false, "Could not read the instances there."
		end
		local total, lines = 0, {}
		for _, instance in all do
			local matched = pcall(function()
				if name ~= nil and string.find(string.lower(instance.Name), name, 1, true) == nil then
					error("no")
				end
				if className ~= nil and not instance:IsA(className) then
					error("no")
				end
			end)
			if matched then
				total += 1
				if #lines < limit then
					table.insert(lines, `{pathOf(instance)} [{instance.ClassName}]{if isSynced(instance) then " *" else ""}`)
				end
			end
		end
		if total == 0 then
			return true, "Nothing found."
		end
		local header = if total > #lines then `{total} found, first {#lines}:` else `{total} found:`
		return true, header .. "\n" .. table.concat(lines, "\n")
	end

	local function freshDefault(className: string): any
		local kept = defaults[className]
		if kept == nil then
			local ok, made = pcall(Instance.new, className)
			kept = if ok and made ~= nil then made else false
			defaults[className] = kept
		end
		return if kept then kept else nil
	end

	local function propertyNames(instance: any, asked: any): ({ string }, boolean)
		if type(asked) == "table" and #asked > 0 then
			local names = {}
			for _, name in asked do
				table.insert(names, tostring(name))
			end
			return names, true
		end
		local ok, listed = pcall(function()
			return studioService("ReflectionService"):GetPropertiesOfClass(instance.ClassName)
		end)
		if ok and type(listed) == "table" and #listed > 0 then
			local names = {}
			for _, entry in listed do
				local name = if type(entry) == "table" or typeof(entry) == "userdata" then entry.Name else entry
				if type(name) == "string" then
					table.insert(names, name)
				end
			end
			return names, false
		end
		return COMMON_PROPERTIES, false
	end

	function tools.get_properties(args: any)
		local instance, missing = resolvePath(args.path)
		if instance == nil then
			return false, missing :: string
		end
		if instance == game then
			return false, MISSING_TEXT
		end
		local path = pathOf(instance)
		local lines = { `{path} [{instance.ClassName}]{if isSynced(instance) then " * (mirrored from the project's files: edit the file)" else ""}` }
		local names, asked = propertyNames(instance, args.properties)
		local fresh = if not asked and args.all ~= true then freshDefault(instance.ClassName) else nil
		local seen, leftOut = {}, false
		for _, name in names do
			if not seen[name] and (asked or (string.match(name, "^%u") ~= nil and not SKIPPED_PROPERTIES[name])) then
				seen[name] = true
				local ok, value = pcall(function()
					return instance[name]
				end)
				local kind = typeof(value)
				if ok and kind ~= "RBXScriptSignal" and kind ~= "function" then
					local text = valueText(value)
					local same = false
					if fresh ~= nil and name ~= "Name" and name ~= "Parent" then
						local okDefault, default = pcall(function()
							return fresh[name]
						end)
						same = okDefault and valueText(default) == text
					end
					if same then
						leftOut = true
					else
						table.insert(lines, `{name} = {text}`)
					end
				elseif asked then
					table.insert(lines, `{name}: not a readable property`)
				end
			end
		end
		if leftOut then
			table.insert(lines, "(other properties at their defaults; all=true lists them)")
		end
		local okAttributes, attributes = pcall(function()
			return instance:GetAttributes()
		end)
		if okAttributes and type(attributes) == "table" then
			local keys = {}
			for key in attributes do
				if key ~= SYNC_ATTRIBUTE and key ~= SYNCED_TEXT_ATTRIBUTE then
					table.insert(keys, key)
				end
			end
			table.sort(keys)
			for _, key in keys do
				table.insert(lines, `@{key} = {valueText(attributes[key])}`)
			end
		end
		local okTags, tags = pcall(function()
			return instance:GetTags()
		end)
		if okTags and type(tags) == "table" and #tags > 0 then
			table.insert(lines, "Tags: " .. table.concat(tags, ", "))
		end
		return true, table.concat(lines, "\n")
	end

	-- The script at `path`, or the refusal to answer.
	local function scriptAt(path: any): (any, string?)
		local instance, missing = resolvePath(path)
		if instance == nil then
			return nil, missing
		end
		if instance == game then
			return nil, "Give the path of a script."
		end
		if not isScript(instance) then
			return nil, `{pathOf(instance)} is a {instance.ClassName}, not a script.`
		end
		return instance, nil
	end

	function tools.read_script(args: any)
		local script, refusal = scriptAt(args.path)
		if script == nil then
			return false, refusal :: string
		end
		local readable, source = readSource(script)
		if not readable then
			return false, "Could not read this script."
		end
		local path = pathOf(script)
		local header = `-- {path} [{script.ClassName}]{if isSynced(script) then " * mirrored from the project's files: edit the file" else ""}`
		if args.start_line == nil and args.end_line == nil then
			return true, header .. "\n" .. (source :: string)
		end
		local lines = string.split(source :: string, "\n")
		local count = #lines
		local from = clampInt(args.start_line, 1, 1, math.max(count, 1))
		local to = clampInt(args.end_line, count, from, math.max(count, 1))
		return true, `{header}, lines {from}-{to} of {count}\n` .. table.concat(lines, "\n", from, to)
	end

	function tools.edit_script(args: any)
		local script, refusal = scriptAt(args.path)
		if script == nil then
			return false, refusal :: string
		end
		local path = pathOf(script)
		if isSynced(script) then
			return false, syncedRefusal(path)
		end
		if type(args.old_text) ~= "string" or args.old_text == "" or type(args.new_text) ~= "string" then
			return false, "Give old_text (not empty) and new_text."
		end
		local readable, source = readSource(script)
		if not readable then
			return false, "Could not read this script."
		end
		local pieces = plainSplit(source :: string, args.old_text)
		local count = #pieces - 1
		if count == 0 then
			return false,
				"old_text was not found in the script (it must match exactly, spaces and tabs included). Read it again with read_script."
		end
		if count > 1 and args.replace_all ~= true then
			return false, `old_text appears {count} times: add surrounding lines to make it unique, or set replace_all.`
		end
		local written = recorded("Quorvane AI: edit script", function()
			return writeSource(script, table.concat(pieces, args.new_text))
		end)
		if not written then
			return false, "Studio refused the change."
		end
		return true, `Edited {path} ({count} {if count > 1 then "replacements" else "replacement"}).`
	end

	function tools.write_script(args: any)
		if type(args.path) ~= "string" or args.path == "" then
			return false, "Give the path of the script."
		end
		if type(args.source) ~= "string" then
			return false, "Give the new source."
		end
		local existing = resolvePath(args.path)
		if existing ~= nil and existing ~= game then
			local path = pathOf(existing)
			if not isScript(existing) then
				return false, `{path} is a {existing.ClassName}, not a script.`
			end
			if isSynced(existing) then
				return false, syncedRefusal(path)
			end
			local written = recorded("Quorvane AI: edit script", function()
				return writeSource(existing, args.source)
			end)
			return written, if written then `Updated {path}.` else "Studio refused the change."
		end
		local rest = if string.sub(args.path, 1, 5) == "game." then string.sub(args.path, 6) else args.path
		local pieces = string.split(rest, ".")
		if #pieces < 2 then
			return false, "A script needs a parent: give its whole path, like ServerScriptService.Main."
		end
		local name = table.remove(pieces) :: string
		local parent, missing = resolvePath(table.concat(pieces, "."))
		if parent == nil then
			return false, missing :: string
		end
		if parent == game then
			return false, "The parent does not exist."
		end
		local className = if args.class_name == "Script" or args.class_name == "LocalScript"
			then args.class_name
			else "ModuleScript"
		local written = recorded("Quorvane AI: create script", function()
			local made = Instance.new(className)
			made.Name = name
			made.Parent = parent
			return writeSource(made, args.source)
		end)
		if not written then
			return false, "Studio refused to create it."
		end
		return true, `Created {rest} [{className}].`
	end

	-- A compile error of the wrapper module, as Studio's Output shows it,
	-- renumbered to the agent's lines (the wrapper adds one in front).
	local function moduleCompileError(raised: any): string
		task.wait(0.1)
		local ok, history = pcall(function()
			return studioService("LogService"):GetLogHistory()
		end)
		if ok and type(history) == "table" then
			for index = #history, math.max(1, #history - 20), -1 do
				local entry = history[index]
				local message = if type(entry) == "table" then entry.message else nil
				if type(message) == "string" and string.find(message, "QuorvaneAI:", 1, true) then
					return (string.gsub(message, "QuorvaneAI:(%d+):", function(line)
						return `QuorvaneAI:{math.max(1, (tonumber(line) :: number) - 1)}:`
					end))
				end
			end
		end
		return tostring(raised)
	end

	function tools.execute_luau(args: any)
		local code = args.code
		if type(code) ~= "string" or code == "" then
			return false, "No code given."
		end
		local lines = {}
		local function record(prefix: string, ...: any)
			local parts = {}
			for i = 1, select("#", ...) do
				table.insert(parts, tostring((select(i, ...))))
			end
			table.insert(lines, prefix .. table.concat(parts, " "))
		end
		local function wrappedPrint(...: any)
			record("", ...)
			print(...)
		end
		local function wrappedWarn(...: any)
			record("[warn] ", ...)
			warn(...)
		end
		local run: any = nil
		local compile = (loadstring :: any)
		if type(compile) == "function" and select(2, pcall(compile, "return")) ~= nil then
			local chunk, problem = compile(code, "=QuorvaneAI")
			if chunk == nil then
				return false, `The code does not compile: {problem}`
			end
			local own = getfenv()
			setfenv(chunk, setmetatable({ print = wrappedPrint, warn = wrappedWarn }, { __index = own }))
			run = chunk
		else
			local module = Instance.new("ModuleScript")
			module.Name = "QuorvaneAI"
			local made, problem = pcall(function()
				module.Source = "return function(print, warn)\n" .. code .. "\nend"
				return require(module)
			end)
			if made and type(problem) ~= "function" then
				made, problem = false, "the code did not make a function"
			elseif not made then
				problem = moduleCompileError(problem)
			end
			pcall(function()
				module:Destroy()
			end)
			if not made then
				return false, `The code does not compile: {problem}`
			end
			local fn = problem
			run = function()
				return fn(wrappedPrint, wrappedWarn)
			end
		end
		local results = table.pack(pcall(recorded, "Quorvane AI: run code", run))
		if not results[1] then
			table.insert(lines, `Error: {tostring(results[2])}`)
			return false, table.concat(lines, "\n")
		end
		if results.n > 1 then
			local values = {}
			for i = 2, results.n do
				table.insert(values, valueText(results[i]))
			end
			table.insert(lines, "→ " .. table.concat(values, ", "))
		end
		return true, if #lines == 0 then "Done." else table.concat(lines, "\n")
	end

	function tools.get_console_output(args: any)
		local limit = clampInt(args.limit, 50, 1, 500)
		local level = if args.level == "errors" or args.level == "warnings" then args.level else "all"
		local ok, history = pcall(function()
			return studioService("LogService"):GetLogHistory()
		end)
		if not ok or type(history) ~= "table" then
			return false, "Could not read the Output."
		end
		local kept = {}
		for index = #history, 1, -1 do
			local entry = history[index]
			local entryLevel = logLevel(entry.messageType)
			local wanted = level == "all"
				or entryLevel == "error"
				or (level == "warnings" and entryLevel == "warning")
			if wanted then
				local line = `[{entryLevel}] {tostring(entry.message)}`
				local last = kept[#kept]
				if last ~= nil and last.line == line then
					last.count += 1
				elseif #kept < limit then
					table.insert(kept, { line = line, count = 1 })
				else
					break
				end
			end
		end
		if #kept == 0 then
			return true, if level == "all" then "The Output is empty." else `No {level} in the Output.`
		end
		local out = {}
		for index = #kept, 1, -1 do
			local item = kept[index]
			table.insert(out, if item.count > 1 then `{item.line} (×{item.count})` else item.line)
		end
		return true, table.concat(out, "\n")
	end

	function tools.start_stop_play(args: any)
		local action = args.action
		local testService = studioService("StudioTestService")
		if ctx.inTest then
			if action ~= "stop" then
				return false, "A test is already running."
			end
			ctx.state.testEnding = true
			task.delay(0.5, function()
				pcall(function()
					testService:EndTest("Stopped by the AI")
				end)
			end)
			return true, "Test stopped."
		end
		local running = RunService:IsRunning()
		if action == "play" or action == "run" then
			if running then
				return true, "A test is already running. Stop it first."
			end
			local s = ctx.session()
			if s == nil then
				return false, "Studio is not connected to Quorvane."
			end
			if action == "run" then
				RunService:Run()
				return true, "Run started (server simulation, no player). Stop it with action \"stop\"."
			end
			local refusal: string? = nil
			task.spawn(function()
				local ok, problem = pcall(function()
					testService:ExecutePlayModeAsync({ quorvane = { port = s.port, session = s.id } })
				end)
				if not ok then
					refusal = tostring(problem)
				end
			end)
			task.wait(1)
			if refusal ~= nil then
				return false, `Studio did not start Play: {refusal}`
			end
			return true, "Play starting…"
		elseif action == "stop" then
			if not running then
				return true, "No test is running."
			end
			RunService:Stop()
			return true, "Test stopped."
		end
		return false, "action must be \"play\", \"run\" or \"stop\"."
	end

	function tools.select(args: any)
		if type(args.paths) ~= "table" then
			return false, "Give a list of paths."
		end
		local found, missing = {}, {}
		for _, path in args.paths do
			local instance = resolvePath(path)
			if instance ~= nil and instance ~= game then
				table.insert(found, instance)
			else
				table.insert(missing, tostring(path))
			end
		end
		Selection:Set(found)
		local text = if #found == 0 then "Selection cleared." else `Selected {#found}.`
		if #missing > 0 then
			text ..= " Not found: " .. table.concat(missing, ", ")
		end
		return true, text
	end

	return tools
end

return {
	MAIN_SERVICES = MAIN_SERVICES,
	COMMON_PROPERTIES = COMMON_PROPERTIES,
	SKIPPED_PROPERTIES = SKIPPED_PROPERTIES,
	MISSING_TEXT = MISSING_TEXT,
	clampInt = clampInt,
	num3 = num3,
	isSynced = isSynced,
	pathOf = pathOf,
	valueText = valueText,
	treeLine = treeLine,
	syncedRefusal = syncedRefusal,
	plainSplit = plainSplit,
	studioService = studioService,
	makeLiveTools = makeLiveTools,
}
