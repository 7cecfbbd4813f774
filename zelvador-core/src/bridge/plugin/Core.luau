--!strict
-- Quorvane's Studio plugin core. The loader (init.server.luau) requires this
-- module and calls the function it returns with its `host` table; that
-- function builds the Bridge button, the widget and the connection prompt,
-- pairs with the desktop, keeps the session alive with heartbeats, serves the
-- work a heartbeat hands out, and returns the function that stops it. Studio
-- compiles at most 200 locals per function, so pure helpers sit above the
-- factory and per-core state is grouped.

local PROTOCOL_VERSION = 1
local PLUGIN_VERSION = "0.22.1"
local DEFAULT_PORT = 34880
local PORT_FALLBACKS = 5
local PORT_SETTING = "QuorvaneBridgePort"
local TRUST_SETTING = "QuorvaneTrusted"
local MAX_MISSED_HEARTBEATS = 3
local SCRIPT_CLASSES = { Script = true, LocalScript = true, ModuleScript = true }
local MAX_SELECTION_ITEMS = 50
local MAX_NAME_LENGTH = 100
local MAX_PATH_LENGTH = 400
local MAX_HIERARCHY_DEPTH = 8
local MAX_HIERARCHY_NODES = 1000
local HIERARCHY_ROOTS = { "Workspace", "ReplicatedStorage", "ServerScriptService", "StarterPlayer", "StarterGui" }
local MAX_SOURCE_SCRIPTS = 5
local MAX_SOURCE_CHARS = 100000
local MAX_TOTAL_SOURCE_CHARS = 400000
local MARKER_ATTRIBUTE = "QuorvaneProject"
local MAX_GUI_NODES = 1500
local MAX_GUI_DEPTH = 16
local PREVIEW_PREFIX = "QuorvanePreview_"
local SYNC_ATTRIBUTE = "QuorvaneSync"
-- The digest of the text sync last put in a script: a different text was edited in Studio.
local SYNCED_TEXT_ATTRIBUTE = "QuorvaneSyncedText"
local MAX_LOG_BUFFER = 200
local MAX_LOG_MESSAGE_CHARS = 300
local MAX_ANSWER_CHARS = 150000
local BACKUP_CHUNK = 1500000

local GUI_CLASSES = {}
for _, name in
	{
		"ScreenGui", "Frame", "ScrollingFrame", "TextLabel", "TextButton", "TextBox", "ImageLabel", "ImageButton",
		"ViewportFrame", "CanvasGroup", "UIListLayout", "UIGridLayout", "UIPadding", "UIScale",
		"UIAspectRatioConstraint", "UICorner", "UIStroke", "UIGradient", "UISizeConstraint",
		"UITextSizeConstraint", "Folder",
	}
do
	GUI_CLASSES[name] = true
end
local GUI_OBJECTS = {
	Frame = true, ScrollingFrame = true, TextLabel = true, TextButton = true, TextBox = true, ImageLabel = true,
	ImageButton = true, ViewportFrame = true, CanvasGroup = true,
}
local TEXT_CLASSES = { TextLabel = true, TextButton = true, TextBox = true }
local IMAGE_CLASSES = { ImageLabel = true, ImageButton = true }

local TEXTS = {
	en = {
		statusPrefix = "Roblox Studio: ",
		bridge = "Bridge",
		tooltip = "Connect Roblox Studio to Quorvane",
		title = "Quorvane Bridge",
		port = "Port",
		codeLabel = "Pairing code (from Quorvane)",
		codePlaceholder = "Paste the code shown in Quorvane",
		connect = "Connect",
		disconnect = "Disconnect",
		disconnected = "Disconnected",
		invalidPort = "Error: invalid port",
		missingCode = "Error: paste the pairing code from Quorvane",
		connecting = "Connecting…",
		error = "Error: {message}",
		connectedTo = "Connected to {projectName}",
		connected = "Connected to Quorvane",
		reconnecting = "Reconnecting to {projectName}…",
		dropped = "Disconnected ({message})",
		asking = "Quorvane is asking to connect: answer in the corner of the 3D view",
		waiting = "Waiting for Quorvane… open Quorvane on this computer",
		refused = "Quorvane refused the connection: {message}",
		attempt = "Connection attempt",
		accept = "Accept",
		refuse = "Refuse",
		wantsProject = "Quorvane wants to connect to this Studio, for the project “{projectName}”.",
		wants = "Quorvane wants to connect to this Studio.",
		guiUndone = "GUI change undone",
		guiApplied = "GUI applied ({n} change(s))",
		guiRefused = "GUI write refused: {error}",
		previewBuilt = "Preview built: {container}",
		previewFailed = "Preview failed: {error}",
	},
	fr = {
		statusPrefix = "Roblox Studio : ",
		bridge = "Lien",
		tooltip = "Connecter Roblox Studio à Quorvane",
		title = "Lien Quorvane",
		port = "Port",
		codeLabel = "Code d'appairage (depuis Quorvane)",
		codePlaceholder = "Colle le code affiché dans Quorvane",
		connect = "Connecter",
		disconnect = "Déconnecter",
		disconnected = "déconnecté",
		invalidPort = "erreur : port invalide",
		missingCode = "erreur : colle le code d'appairage de Quorvane",
		connecting = "connexion…",
		error = "erreur : {message}",
		connectedTo = "connecté à {projectName}",
		connected = "connecté à Quorvane",
		reconnecting = "reconnexion à {projectName}…",
		dropped = "déconnecté ({message})",
		asking = "Quorvane demande à se connecter : réponds en bas à droite de la vue 3D",
		waiting = "en attente de Quorvane… ouvre Quorvane sur cet ordinateur",
		refused = "Quorvane a refusé la connexion : {message}",
		attempt = "Tentative de connexion",
		accept = "Accepter",
		refuse = "Refuser",
		wantsProject = "Quorvane veut se connecter à ce Studio, pour le projet « {projectName} ».",
		wants = "Quorvane veut se connecter à ce Studio.",
		guiUndone = "modification d'interface annulée",
		guiApplied = "interface appliquée ({n} modification(s))",
		guiRefused = "écriture d'interface refusée : {error}",
		previewBuilt = "aperçu construit : {container}",
		previewFailed = "aperçu impossible : {error}",
	},
}

-- "{name}" fields filled in; the values are taken as they are, never as patterns.
local function formatText(template: string, fields: { [string]: any }): string
	return (string.gsub(template, "{(%w+)}", function(key)
		local value = fields[key]
		return if value == nil then "" else tostring(value)
	end))
end

-- French when the locale's first two letters are "fr" in any case.
local function chooseLanguage(robloxLocale: any, systemLocale: any): string
	local locale = if type(robloxLocale) == "string" and robloxLocale ~= "" then robloxLocale else systemLocale
	if type(locale) == "string" and string.lower(string.sub(locale, 1, 2)) == "fr" then
		return "fr"
	end
	return "en"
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

-- UTF-8 characters, or bytes when the text is not valid UTF-8.
local function charCount(text: string): number
	return utf8.len(text) or #text
end

-- The characters a script may still take in a source report.
local function sourceBudget(total: number): number
	return math.min(MAX_SOURCE_CHARS, MAX_TOTAL_SOURCE_CHARS - total)
end

-- Cut before the (budget + 1)-th character, never inside one.
local function cutSource(source: string, budget: number): (string, boolean, number)
	local length = charCount(source)
	if length <= budget then
		return source, false, length
	end
	local stop = if utf8.len(source) ~= nil then utf8.offset(source, budget + 1) else nil
	local cut = if stop ~= nil then string.sub(source, 1, stop - 1) else string.sub(source, 1, budget)
	return cut, true, charCount(cut)
end

local function shortName(instance: any): string
	local ok, name = pcall(function()
		return instance.Name
	end)
	return string.sub(if ok and type(name) == "string" then name else "", 1, MAX_NAME_LENGTH)
end

local function fullPath(instance: any): string?
	local ok, path = pcall(function()
		return instance:GetFullName()
	end)
	return if ok and type(path) == "string" then path else nil
end

local function reportedPath(instance: any): string
	local path = fullPath(instance)
	return if path ~= nil then string.sub(path, 1, MAX_PATH_LENGTH) else shortName(instance)
end

local function isScript(instance: any): boolean
	local ok, className = pcall(function()
		return instance.ClassName
	end)
	return ok and SCRIPT_CLASSES[className] == true
end

-- Pure lookup from the data model root: nothing runs, nothing is made.
local function findByPath(root: any, path: string): any
	local node = nil
	for piece in string.gmatch(path, "[^%.]+") do
		node = (node or root):FindFirstChild(piece)
		if node == nil then
			return nil
		end
	end
	return node
end

local function round3(n: number): number
	return math.floor(n * 1000 + 0.5) / 1000
end

local function udim2(value: any): { number }
	return { round3(value.X.Scale), round3(value.X.Offset), round3(value.Y.Scale), round3(value.Y.Offset) }
end

local function colorText(color: any): string
	local function channel(c: number): number
		return math.floor(c * 255 + 0.5)
	end
	return string.format("#%02X%02X%02X", channel(color.R), channel(color.G), channel(color.B))
end

-- Names and classes to depth 8 and 1,000 nodes; `omittedChildren` says what was left out.
local function snapshotHierarchy(services: { any }): ({ any }, boolean)
	local count, truncated = 0, false
	local function visit(instance: any, depth: number): any
		if count >= MAX_HIERARCHY_NODES then
			truncated = true
			return nil
		end
		count += 1
		local node = { name = shortName(instance), className = instance.ClassName, children = {}, omittedChildren = 0 }
		local children = instance:GetChildren()
		if depth >= MAX_HIERARCHY_DEPTH then
			node.omittedChildren = #children
			if #children > 0 then
				truncated = true
			end
			return node
		end
		for index, child in children do
			local made = visit(child, depth + 1)
			if made == nil then
				node.omittedChildren = #children - index + 1
				break
			end
			table.insert(node.children, made)
		end
		return node
	end
	local roots = {}
	for _, service in services do
		local made = visit(service, 1)
		if made ~= nil then
			table.insert(roots, made)
		end
	end
	return roots, truncated
end

-- The StarterGui tree of GUI classes, preview containers left out.
local function snapshotGui(starterGui: any): ({ any }, boolean)
	local count, truncated = 0, false
	local function visit(instance: any, depth: number): any
		local className = instance.ClassName
		if not GUI_CLASSES[className] then
			return nil
		end
		if count >= MAX_GUI_NODES or depth > MAX_GUI_DEPTH then
			truncated = true
			return nil
		end
		count += 1
		local node: { [string]: any } = { name = shortName(instance), className = className, path = "", children = {} }
		pcall(function()
			if GUI_OBJECTS[className] then
				node.visible = instance.Visible
				node.position = udim2(instance.Position)
				node.size = udim2(instance.Size)
				node.anchorPoint = { round3(instance.AnchorPoint.X), round3(instance.AnchorPoint.Y) }
				node.backgroundColor3 = colorText(instance.BackgroundColor3)
				node.backgroundTransparency = round3(instance.BackgroundTransparency)
				node.layoutOrder = instance.LayoutOrder
				node.zIndex = instance.ZIndex
			end
			if TEXT_CLASSES[className] then
				node.text = string.sub(instance.Text, 1, 80)
				node.textSize = round3(instance.TextSize)
				node.textColor3 = colorText(instance.TextColor3)
			end
			if IMAGE_CLASSES[className] then
				node.image = string.sub(instance.Image, 1, 80)
			end
		end)
		for _, child in instance:GetChildren() do
			local made = visit(child, depth + 1)
			if made ~= nil then
				table.insert(node.children, made)
			end
		end
		return node
	end
	local roots = {}
	for _, child in starterGui:GetChildren() do
		if string.find(child.Name, PREVIEW_PREFIX, 1, true) == nil then
			local made = visit(child, 1)
			if made ~= nil then
				table.insert(roots, made)
			end
		end
	end
	return roots, truncated
end

local HttpService = game:GetService("HttpService")
local RunService = game:GetService("RunService")
local Selection = game:GetService("Selection")
local ScriptEditorService = game:GetService("ScriptEditorService")
local ChangeHistoryService = game:GetService("ChangeHistoryService")
local StarterGui = game:GetService("StarterGui")
local CoreGui = game:GetService("CoreGui")
local ServerStorage = game:GetService("ServerStorage")
local LocalizationService = game:GetService("LocalizationService")
local TweenService = game:GetService("TweenService")

-- The property first: writes and the change signal go through it, while the
-- editor's document can lag behind.
local function readSource(script: any): (boolean, string?)
	local ok, source = pcall(function()
		return script.Source
	end)
	if ok and type(source) == "string" then
		return true, source
	end
	local fromEditor, text = pcall(function()
		return ScriptEditorService:GetEditorSource(script)
	end)
	if fromEditor and type(text) == "string" then
		return true, text
	end
	return false, nil
end

-- The text's length and its 32-bit FNV-1a, enough to tell a Studio edit from sync's own text.
local function textDigest(text: string): string
	local hash = 2166136261
	for index = 1, #text do
		hash = bit32.bxor(hash, string.byte(text, index))
		hash = (bit32.lshift(hash, 24) + hash * 403) % 4294967296
	end
	return `{#text}:{string.format("%08x", hash)}`
end

local function writeSource(script: any, text: string): boolean
	local updated = pcall(function()
		ScriptEditorService:UpdateSourceAsync(script, function()
			return text
		end)
	end)
	if updated then
		return true
	end
	return (pcall(function()
		script.Source = text
	end))
end

local function readLocale(): (any, any)
	local _, roblox = pcall(function()
		return LocalizationService.RobloxLocaleId
	end)
	local _, system = pcall(function()
		return LocalizationService.SystemLocaleId
	end)
	return roblox, system
end

local function themeColor(which: string, fallback: Color3): Color3
	local ok, color = pcall(function()
		return (settings() :: any).Studio.Theme:GetColor((Enum.StudioStyleGuideColor :: any)[which])
	end)
	return if ok and color ~= nil then color else fallback
end

-- Live tools ------------------------------------------------------------------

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
local CUT_NOTE = "\n… (cut: the answer was too long)"
local MISSING_TEXT = "Give the path of an instance."

-- The first 150,000 bytes and the note; a cut never splits a UTF-8 character,
-- which would make the answer's JSON unreadable.
local function cutAnswer(text: string): string
	if #text <= MAX_ANSWER_CHARS then
		return text
	end
	local stop = MAX_ANSWER_CHARS
	while stop > 0 and bit32.band(string.byte(text, stop + 1), 0xC0) == 0x80 do
		stop -= 1
	end
	return string.sub(text, 1, stop) .. CUT_NOTE
end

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

-- A path from the root, read the way agents write them.
local function resolvePath(path: any): (any, string?)
	if type(path) ~= "string" or path == "" or path == "game" then
		return game, nil
	end
	local rest = if string.sub(path, 1, 5) == "game." then string.sub(path, 6) else path
	local node = nil
	for piece in string.gmatch(rest, "[^%.]+") do
		if node == nil then
			local ok, found = pcall(game.GetService, game, piece)
			node = if ok and typeof(found) == "Instance" then found else game:FindFirstChild(piece)
		else
			node = node:FindFirstChild(piece)
		end
		if node == nil then
			return nil, `No instance at "{path}". Use get_tree or find_instances to find the right path.`
		end
	end
	return node or game, nil
end

-- One undo step holding whatever `change` did, also when it raised.
local function recorded(name: string, change: () -> ...any): ...any
	local okRecording, recording = pcall(function()
		return ChangeHistoryService:TryBeginRecording(name)
	end)
	local results = table.pack(pcall(change))
	if okRecording and recording ~= nil then
		pcall(function()
			ChangeHistoryService:FinishRecording(recording, Enum.FinishRecordingOperation.Commit)
		end)
	end
	if not results[1] then
		error(results[2], 0)
	end
	return table.unpack(results, 2, results.n)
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

local function logLevel(messageType: any): string
	local name = if typeof(messageType) == "EnumItem" then messageType.Name else tostring(messageType)
	if string.find(name, "Error", 1, true) then
		return "error"
	elseif string.find(name, "Warning", 1, true) then
		return "warning"
	end
	return "info"
end

-- `ctx`: session() (the served session or nil), mode(), marker(), inTest and
-- the per-core `state` table (testEnding).
local function makeLiveTools(ctx: any): { [string]: (any) -> (boolean, string) }
	local tools: { [string]: (any) -> (boolean, string) } = {}
	local defaults: { [string]: any } = {}

	function tools.get_studio_state(_args: any)
		local lines = { `Place: {game.Name} (place id {game.PlaceId}, universe id {game.GameId})`, `Mode: {ctx.mode()}` }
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
				table.insert(shown, pathOf(instance))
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

-- Heartbeat work: code sync, GUI apply and preview, runtime logs --------------

local FORBIDDEN_PROPERTIES = { Parent = true, Source = true, Archivable = true, ClassName = true }

-- Numbers of a text split at braces, commas and white space; one piece that
-- is not a number makes the list empty.
local function numberList(text: string): { number }
	local out = {}
	for piece in string.gmatch(text, "[^{}%s,]+") do
		local n = tonumber(piece)
		if n == nil then
			return {}
		end
		table.insert(out, n)
	end
	return out
end

-- The text read as the type of the property's current value; never guessed.
local function parseValue(current: any, text: string): (boolean, any)
	local kind = typeof(current)
	if kind == "string" then
		return true, text
	elseif kind == "number" then
		local n = tonumber(text)
		return n ~= nil, n
	elseif kind == "boolean" then
		local lower = string.lower(text)
		return lower == "true" or lower == "false", lower == "true"
	elseif kind == "EnumItem" then
		local name = string.match(text, "[%w_]+$")
		local enum = current.EnumType
		local ok, item = pcall(function()
			return (if type(enum) == "string" then (Enum :: any)[enum] else enum)[name]
		end)
		return ok and item ~= nil, item
	end
	local hex = if kind == "Color3" then string.match(text, "^%s*#?(%x%x%x%x%x%x)%s*$") else nil
	if hex ~= nil then
		local function byte(at: number): number
			return tonumber(string.sub(hex, at, at + 1), 16) :: number
		end
		return true, Color3.fromRGB(byte(1), byte(3), byte(5))
	end
	local n = numberList(text)
	if kind == "Color3" and #n == 3 then
		return true, Color3.fromRGB(n[1], n[2], n[3])
	elseif kind == "UDim2" and #n == 4 then
		return true, UDim2.new(n[1], n[2], n[3], n[4])
	elseif kind == "UDim" and #n == 2 then
		return true, UDim.new(n[1], n[2])
	elseif kind == "Vector2" and #n == 2 then
		return true, Vector2.new(n[1], n[2])
	end
	return false, nil
end

local function serializeValue(value: any): string
	local kind = typeof(value)
	if kind == "Color3" then
		return colorText(value)
	elseif kind == "UDim2" then
		return `\{{table.concat(udim2(value), ",")}\}`
	elseif kind == "UDim" then
		return `\{{round3(value.Scale)},{round3(value.Offset)}\}`
	elseif kind == "Vector2" then
		return `\{{round3(value.X)},{round3(value.Y)}\}`
	elseif kind == "EnumItem" then
		return value.Name
	elseif kind == "number" then
		return tostring(round3(value))
	end
	return tostring(value)
end

local function normalize(text: string): string
	local pieces = {}
	for piece in string.gmatch(string.lower(text), "[^{}%s,]+") do
		local n = tonumber(piece)
		table.insert(pieces, if n ~= nil then tostring(round3(n)) else piece)
	end
	return table.concat(pieces, ",")
end

-- Whether a value matches a recorded text: directly, or once the text is read
-- as the value's type (#FF0000 and 255, 0, 0 name one colour).
local function sameValue(current: any, text: string): boolean
	local own = normalize(serializeValue(current))
	if own == normalize(text) then
		return true
	end
	local parsed, value = parseValue(current, text)
	return parsed and normalize(serializeValue(value)) == own
end

local function setProperty(instance: any, property: string, text: string, className: string): (boolean, string?)
	if FORBIDDEN_PROPERTIES[property] or string.find(property, "[^%w]") ~= nil or property == "" then
		return false, `property {property} is not allowed`
	end
	local readable, current = pcall(function()
		return instance[property]
	end)
	if not readable or current == nil then
		return false, `unknown property {property} on {className}`
	end
	local parsed, value = parseValue(current, text)
	if not parsed then
		return false, `invalid value for {property}: {text}`
	end
	local set, problem = pcall(function()
		instance[property] = value
	end)
	if not set then
		return false, `could not set {property}: {tostring(problem)}`
	end
	return true, nil
end

local function readProperty(instance: any, property: any): (boolean, any)
	local ok, value = pcall(function()
		return instance[property]
	end)
	return ok and value ~= nil, value
end

-- All or nothing: the first failure reverts what came before, newest first.
-- Returns ok, the changed paths and the failure text.
local function applyGuiChanges(changes: { any }, resolve: (any) -> any, staleChecks: boolean): (boolean, { string }, string?)
	local previous, created, changed = {}, {}, {}
	local function fail(reason: string): (boolean, { string }, string?)
		for index = #previous, 1, -1 do
			local undo = previous[index]
			pcall(function()
				undo.instance[undo.property] = undo.value
			end)
		end
		for index = #created, 1, -1 do
			pcall(function()
				created[index]:Destroy()
			end)
		end
		return false, changed, reason
	end
	for _, change in changes do
		local kind = if type(change) == "table" then change.kind else nil
		local path, className = tostring(change.path), tostring(change.className)
		if kind == "create_instance" or kind == "update_property" then
			if not GUI_CLASSES[className] then
				return fail(`class {className} is not allowed`)
			end
		end
		if kind == "create_instance" then
			local parent = resolve(change.expectedParent)
			if parent == nil then
				return fail(`missing parent {tostring(change.expectedParent)} for {path} (stale inspection)`)
			end
			local pieces = string.split(path, ".")
			local name = pieces[#pieces]
			if parent:FindFirstChild(name) ~= nil then
				return fail(`{path} already exists (stale inspection)`)
			end
			local made, instance = pcall(Instance.new, className)
			if not made then
				return fail(`cannot create {className}`)
			end
			instance.Name = name
			for _, pair in (if type(change.properties) == "table" then change.properties else {}) do
				if type(pair) == "table" and type(pair[1]) == "string" and type(pair[2]) == "string" then
					local set, problem = setProperty(instance, pair[1], pair[2], className)
					if not set then
						instance:Destroy()
						return fail(`{path}: {problem}`)
					end
				end
			end
			instance.Parent = parent
			table.insert(created, instance)
			table.insert(changed, path)
		elseif kind == "update_property" then
			local instance = resolve(path)
			if instance == nil then
				return fail(`{path} not found (stale inspection)`)
			end
			if instance.ClassName ~= className then
				return fail(`{path} is a {instance.ClassName}, expected {className} (changed)`)
			end
			local property = tostring(change.property)
			local readable, current = readProperty(instance, property)
			if not readable then
				return fail(`{path}: unknown property {property}`)
			end
			if staleChecks and type(change.oldValue) == "string" and not sameValue(current, change.oldValue) then
				return fail(`{path}.{property} changed in Studio since Quorvane read it (stale)`)
			end
			local set, problem = setProperty(instance, property, tostring(change.newValue), className)
			if not set then
				return fail(`{path}: {problem}`)
			end
			table.insert(previous, { instance = instance, property = property, value = current })
			table.insert(changed, path)
		else
			return fail(`unsupported change kind {tostring(kind)}`)
		end
	end
	return true, changed, nil
end

-- Last change first; stops at the first blocked one, undoing nothing back.
local function undoGuiChanges(changes: { any }, resolve: (any) -> any): (boolean, { string }, string?)
	local undone = {}
	for index = #changes, 1, -1 do
		local change = changes[index]
		local kind = if type(change) == "table" then change.kind else nil
		local path, className = tostring(change and change.path), tostring(change and change.className)
		if kind == "create_instance" then
			local instance = resolve(path)
			if instance ~= nil then
				if instance.ClassName ~= className then
					return false, undone, `{path} is no longer a {className}; undo blocked`
				end
				instance:Destroy()
			end
			table.insert(undone, path)
		elseif kind == "update_property" then
			local instance = resolve(path)
			local property = tostring(change.property)
			if instance == nil then
				return false, undone, `{path} no longer exists; undo blocked`
			end
			local readable, current = readProperty(instance, property)
			if not readable then
				return false, undone, `{path}: unknown property {property}`
			end
			if type(change.newValue) == "string" and not sameValue(current, change.newValue) then
				return false, undone, `{path}.{property} changed after Quorvane applied it; undo blocked`
			end
			if type(change.oldValue) ~= "string" then
				return false, undone, `{path}.{property} has no recorded previous value`
			end
			local set, problem = setProperty(instance, property, change.oldValue, className)
			if not set then
				return false, undone, `{path}: {problem}`
			end
			table.insert(undone, path)
		end
	end
	return true, undone, nil
end

local function pathResolver(path: any): any
	return if type(path) == "string" and path ~= "" then findByPath(game, path) else nil
end

local function clearPreview(name: any)
	if type(name) ~= "string" or string.sub(name, 1, #PREVIEW_PREFIX) ~= PREVIEW_PREFIX then
		return
	end
	for _, child in StarterGui:GetChildren() do
		if child.Name == name then
			child:Destroy()
		end
	end
end

-- `ctx`: post(s, path, body), status(key, fields), mode().
local function makeWork(ctx: any): { [string]: any }
	local work: { [string]: any } = {}
	local sync = {
		hashes = {} :: { [string]: string },
		lastVersion = nil :: string?,
		lastClean = nil :: string?,
		retryAt = -math.huge,
		watched = {} :: { any },
	}
	local function unwatchEdits()
		for _, connection in sync.watched do
			connection:Disconnect()
		end
		table.clear(sync.watched)
	end
	local logs = { capturing = false, ring = {} :: { any }, connection = nil :: any }

	local function syncAttribute(instance: any): any
		local ok, value = pcall(function()
			return instance:GetAttribute(SYNC_ATTRIBUTE)
		end)
		return if ok then value else nil
	end

	local function markSynced(script: any, text: string)
		pcall(function()
			script:SetAttribute(SYNCED_TEXT_ATTRIBUTE, textDigest(text))
		end)
	end

	-- A script edited in Studio since sync last wrote it is left as it is; its
	-- next change in Studio (an undo, a paste of the file's text) earns a new round.
	local function keepStudioEdit(script: any, path: string, report: any)
		table.insert(report.studioEdited, path)
		table.insert(report.errors, `{path}: edited in Studio since the last sync, so its file was not copied over it (keep the Studio text by copying it into the file, or undo the edit in Studio to take the file's)`)
		table.insert(sync.watched, script:GetPropertyChangedSignal("Source"):Connect(function()
			sync.lastVersion = nil
		end))
	end

	local function made(className: string, name: string, path: string, parent: any): any
		local instance = Instance.new(className)
		instance.Name = name
		instance:SetAttribute(SYNC_ATTRIBUTE, path)
		instance.Parent = parent
		return instance
	end

	-- Children move to the owned replacement; the old one goes once empty.
	local function replaceOwned(old: any, replacement: any, path: string)
		for _, child in old:GetChildren() do
			pcall(function()
				child.Parent = replacement
			end)
		end
		if #old:GetChildren() == 0 then
			old:Destroy()
		end
		sync.hashes[path] = nil
	end

	local function applyEntry(entry: any, report: any, round: any)
		local path, className = entry.path, entry.className
		local pieces = string.split(path, ".")
		local name = pieces[#pieces]
		local function problem(text: string)
			table.insert(report.errors, text)
		end
		local okService, parent = pcall(game.GetService, game, pieces[1])
		if #pieces == 1 then
			if className ~= "Folder" or not okService or parent == nil then
				problem(`{path}: only a Roblox service can hold the project's folders`)
			end
			return
		end
		parent = if okService then parent else nil
		for index = 2, #pieces - 1 do
			if parent == nil then
				break
			end
			parent = parent:FindFirstChild(pieces[index])
		end
		if parent == nil then
			return problem(`{path}: its parent does not exist in this place`)
		end
		local owned, first = {}, nil
		for _, child in parent:GetChildren() do
			if child.Name == name then
				first = first or child
				if syncAttribute(child) == path then
					table.insert(owned, child)
				end
			end
		end
		if #owned > 1 then
			return problem(`{path}: there are several copies of this synced script in Studio; Quorvane leaves them all alone until only one is left`)
		end
		local existing, isOwned = owned[1] or first, owned[1] ~= nil
		if className == "Folder" then
			if existing == nil then
				made("Folder", name, path, parent)
				report.created += 1
			elseif isOwned and isScript(existing) then
				replaceOwned(existing, made("Folder", name, path, parent), path)
				report.updated += 1
			end
			return
		end
		if not SCRIPT_CLASSES[className] then
			return
		end
		local script, fresh = existing, false
		if existing ~= nil and existing.ClassName ~= className then
			if not isOwned then
				return problem(`{path}: a {existing.ClassName} made in Studio is in the way`)
			end
			script, fresh = made(className, name, path, parent), true
			replaceOwned(existing, script, path)
		elseif existing ~= nil and not isOwned then
			if type(entry.source) ~= "string" then
				sync.hashes[path] = nil
				round.stale = true
				return
			end
			local readable, current = readSource(existing)
			if not readable or current ~= entry.source then
				return problem(`{path}: a script made in Studio is in the way (rename or delete it in Studio to sync this file)`)
			end
			existing:SetAttribute(SYNC_ATTRIBUTE, path)
			markSynced(existing, current :: string)
			sync.hashes[path] = tostring(entry.hash)
			return
		elseif existing == nil then
			script, fresh = made(className, name, path, parent), true
		end
		if type(entry.source) == "string" then
			local readable, current = readSource(script)
			if readable and not fresh and current ~= entry.source then
				local okMark, synced = pcall(function()
					return script:GetAttribute(SYNCED_TEXT_ATTRIBUTE)
				end)
				if not okMark or synced ~= textDigest(current :: string) then
					return keepStudioEdit(script, path, report)
				end
			end
			if not readable or current ~= entry.source then
				if not writeSource(script, entry.source) then
					return problem(`{path}: Studio refused the new source`)
				end
				if fresh then
					report.created += 1
				else
					report.updated += 1
				end
			elseif fresh then
				report.created += 1
			end
			markSynced(script, entry.source)
			sync.hashes[path] = tostring(entry.hash)
		elseif fresh then
			markSynced(script, "")
			sync.hashes[path] = nil
			round.stale = true
		end
	end

	local function removeOrphans(mounts: { any }, report: any, round: any)
		local ancestors = {}
		for path in round.wanted do
			local at = 0
			while true do
				at = string.find(path, ".", at + 1, true) :: number
				if at == nil then
					break
				end
				ancestors[string.sub(path, 1, at - 1)] = true
			end
		end
		for _, mount in mounts do
			local root = if type(mount) == "string" then findByPath(game, mount) else nil
			local all = if root ~= nil then root:GetDescendants() else {}
			for index = #all, 1, -1 do
				local instance = all[index]
				local path = fullPath(instance)
				if path ~= nil and syncAttribute(instance) == path and not round.wanted[path] and not ancestors[path] then
					local claims = 0
					for _, sibling in instance.Parent:GetChildren() do
						if sibling.Name == instance.Name and syncAttribute(sibling) == path then
							claims += 1
						end
					end
					if claims == 1 and #instance:GetChildren() == 0 then
						sync.hashes[path] = nil
						instance:Destroy()
						report.removed += 1
					end
				end
			end
		end
	end

	local function runSync(s: any, offered: string)
		local ok, manifest = ctx.post(s, "/v1/sync/pull", { have = sync.hashes })
		if not ok or type(manifest) ~= "table" or type(manifest.entries) ~= "table" then
			sync.retryAt = os.clock() + 15
			return
		end
		unwatchEdits()
		local report = { version = tostring(manifest.version or ""), created = 0, updated = 0, removed = 0, errors = {}, studioEdited = {} }
		-- A partial manifest left sources out: nothing of it is final.
		local round = { stale = manifest.partial == true, wanted = {} :: { [string]: boolean } }
		local done, problem = pcall(recorded, "Quorvane: sync project scripts", function()
			for _, entry in manifest.entries do
				if type(entry) == "table" and type(entry.path) == "string" and type(entry.className) == "string" then
					round.wanted[entry.path] = true
					applyEntry(entry, report, round)
				end
			end
			for _, path in (if type(manifest.keep) == "table" then manifest.keep else {}) do
				if type(path) == "string" then
					round.wanted[path] = true
				end
			end
			if type(manifest.mounts) == "table" and manifest.truncated ~= true and manifest.partial ~= true then
				removeOrphans(manifest.mounts, report, round)
			end
		end)
		if not done then
			table.insert(report.errors, `sync stopped: {tostring(problem)}`)
		end
		if round.stale then
			sync.lastVersion, sync.lastClean = nil, nil
			return
		end
		if #report.errors == 0 then
			sync.lastVersion, sync.lastClean = report.version, report.version
		else
			sync.lastVersion, sync.lastClean = offered, nil
		end
		ctx.post(s, "/v1/sync/result", report)
	end

	function work.syncStep(s: any, reply: any)
		local offered = reply.syncVersion
		if type(offered) == "string" and offered ~= sync.lastVersion and ctx.mode() == "edit" and os.clock() >= sync.retryAt then
			runSync(s, offered)
		end
	end

	function work.syncReset()
		unwatchEdits()
		sync.hashes = {}
		sync.lastVersion, sync.lastClean, sync.retryAt = nil, nil, -math.huge
	end

	function work.syncApplied(): string?
		return sync.lastClean
	end

	function work.uiApplyStep(s: any, request: any)
		local changes = if type(request.changes) == "table" then request.changes else {}
		local undo = request.undo == true
		local okRecording, recording = pcall(function()
			return ChangeHistoryService:TryBeginRecording(if undo then "Quorvane GUI undo" else "Quorvane GUI apply")
		end)
		local ran, ok, changed, problem = pcall(function()
			if undo then
				return undoGuiChanges(changes, pathResolver)
			end
			return applyGuiChanges(changes, pathResolver, true)
		end)
		if not ran then
			ok, changed, problem = false, {}, tostring(ok)
		end
		if okRecording and recording ~= nil then
			pcall(function()
				ChangeHistoryService:FinishRecording(
					recording,
					if ok then Enum.FinishRecordingOperation.Commit else Enum.FinishRecordingOperation.Cancel
				)
			end)
		end
		ctx.post(s, "/v1/ui_apply/result", {
			requestId = tostring(request.requestId),
			ok = ok,
			applied = if ok then changed else {},
			rolledBack = if ok then {} else changed,
			error = problem,
		})
		if not ok then
			ctx.status("guiRefused", { error = problem })
		elseif undo then
			ctx.status("guiUndone", {})
		else
			ctx.status("guiApplied", { n = #changed })
		end
	end

	function work.uiPreviewStep(s: any, request: any)
		local container = request.container
		local function finish(ok: boolean, problem: string?)
			ctx.post(s, "/v1/ui_preview/result", { requestId = tostring(request.requestId), ok = ok, error = problem })
			if ok then
				ctx.status("previewBuilt", { container = container })
			else
				ctx.status("previewFailed", { error = problem })
			end
		end
		if type(container) ~= "string" or string.sub(container, 1, #PREVIEW_PREFIX) ~= PREVIEW_PREFIX then
			return finish(false, "invalid preview container")
		end
		clearPreview(container)
		local changes = if type(request.changes) == "table" then request.changes else {}
		local root: string? = nil
		for _, change in changes do
			local found = if type(change) == "table" and type(change.path) == "string"
				then string.match(change.path, "^StarterGui%.([^%.]+)")
				else nil
			if found ~= nil then
				root = found
				break
			end
		end
		local preview = Instance.new("ScreenGui")
		preview.Name = container
		preview.ResetOnSpawn = false
		preview.DisplayOrder = 1000
		local production = if root ~= nil then StarterGui:FindFirstChild(root) else nil
		if production ~= nil and production.ClassName == "ScreenGui" then
			for _, child in production:GetChildren() do
				pcall(function()
					child:Clone().Parent = preview
				end)
			end
		end
		preview.Parent = StarterGui
		local scope = if root ~= nil then "StarterGui." .. root else nil
		local function resolve(path: any): any
			if path == "StarterGui" then
				return StarterGui
			elseif type(path) ~= "string" or scope == nil then
				return nil
			elseif path == scope then
				return preview
			elseif string.sub(path, 1, #scope + 1) == scope .. "." then
				return findByPath(preview, string.sub(path, #scope + 2))
			end
			return nil
		end
		local rest = {}
		for _, change in changes do
			if type(change) == "table" and change.kind == "create_instance" and change.path == scope then
				for _, pair in (if type(change.properties) == "table" then change.properties else {}) do
					if type(pair) == "table" and pair[1] ~= "Name" and type(pair[1]) == "string" and type(pair[2]) == "string" then
						setProperty(preview, pair[1], pair[2], "ScreenGui")
					end
				end
			else
				table.insert(rest, change)
			end
		end
		local ran, ok, _, problem = pcall(applyGuiChanges, rest, resolve, false)
		if not ran then
			ok, problem = false, tostring(ok)
		end
		if not ok then
			pcall(function()
				preview:Destroy()
			end)
		end
		finish(ok, problem)
	end

	-- With a round id, Studio reports whether a container of those names is left.
	function work.uiPreviewClearStep(names: any, s: any?, requestId: any)
		local left = {}
		for _, name in (if type(names) == "table" then names else {}) do
			clearPreview(name)
			if type(name) == "string" and StarterGui:FindFirstChild(name) ~= nil then
				table.insert(left, name)
			end
		end
		if s ~= nil and type(requestId) == "string" then
			ctx.post(s, "/v1/ui_preview/clear_result", {
				requestId = requestId,
				ok = #left == 0,
				error = if #left == 0 then nil else `could not remove {table.concat(left, ", ")}`,
			})
		end
	end

	-- Output capture: hooked once per core, kept only while the desktop asks.
	function work.hookOutput()
		if logs.connection ~= nil then
			return
		end
		logs.connection = game:GetService("LogService").MessageOut:Connect(function(message: any, messageType: any)
			if not logs.capturing then
				return
			end
			if #logs.ring >= MAX_LOG_BUFFER then
				table.remove(logs.ring, 1)
			end
			table.insert(logs.ring, {
				at = DateTime.now():ToIsoDate(),
				level = logLevel(messageType),
				message = string.sub(tostring(message), 1, MAX_LOG_MESSAGE_CHARS),
			})
		end)
	end

	function work.unhookOutput()
		if logs.connection ~= nil then
			logs.connection:Disconnect()
			logs.connection = nil
		end
	end

	function work.runtimeLogsStep(s: any, reply: any)
		logs.capturing = type(reply) == "table" and reply.captureLogs == true
		if not logs.capturing then
			table.clear(logs.ring)
			return
		end
		if #logs.ring > 0 then
			local lines = logs.ring
			logs.ring = {}
			ctx.post(s, "/v1/runtime_logs", { lines = lines })
		end
	end

	return work
end

-- Internal commands: models, animations, camera and place backups -----------

local MAX_RESTORE_CHUNKS = 100 -- 150 MB of place data
local MAX_PIECE_CHARS = BACKUP_CHUNK // 3 * 4
local BACKUP_ROOTS = {
	"Workspace", "Lighting", "ReplicatedFirst", "ReplicatedStorage", "ServerScriptService", "ServerStorage",
	"StarterGui", "StarterPack", "SoundService", "Teams", "StarterPlayerScripts", "StarterCharacterScripts",
}
local R15_PARENTS = {
	LowerTorso = "HumanoidRootPart", UpperTorso = "LowerTorso", Head = "UpperTorso", LeftUpperArm = "UpperTorso",
	LeftLowerArm = "LeftUpperArm", LeftHand = "LeftLowerArm", RightUpperArm = "UpperTorso",
	RightLowerArm = "RightUpperArm", RightHand = "RightLowerArm", LeftUpperLeg = "LowerTorso",
	LeftLowerLeg = "LeftUpperLeg", LeftFoot = "LeftLowerLeg", RightUpperLeg = "LowerTorso",
	RightLowerLeg = "RightUpperLeg", RightFoot = "RightLowerLeg",
}
local BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

-- Standard base64 with padding of `count` bytes of `data` from `start`.
local function base64Encode(data: buffer, start: number, count: number): string
	local out = buffer.create((count + 2) // 3 * 4)
	local at = 0
	for i = start, start + count - 1, 3 do
		local left = start + count - i
		local a = buffer.readu8(data, i)
		local b = if left > 1 then buffer.readu8(data, i + 1) else 0
		local c = if left > 2 then buffer.readu8(data, i + 2) else 0
		local n = a * 65536 + b * 256 + c
		buffer.writeu8(out, at, string.byte(BASE64, n // 262144 + 1))
		buffer.writeu8(out, at + 1, string.byte(BASE64, n // 4096 % 64 + 1))
		buffer.writeu8(out, at + 2, if left > 1 then string.byte(BASE64, n // 64 % 64 + 1) else 61)
		buffer.writeu8(out, at + 3, if left > 2 then string.byte(BASE64, n % 64 + 1) else 61)
		at += 4
	end
	return buffer.tostring(out)
end

-- Characters outside the alphabet (padding, line breaks) are skipped.
local function base64Decode(text: string): buffer
	local values = {}
	for i = 1, #BASE64 do
		values[string.byte(BASE64, i)] = i - 1
	end
	local out = buffer.create(#text // 4 * 3 + 3)
	local at, acc, bits = 0, 0, 0
	for i = 1, #text do
		local v = values[string.byte(text, i)]
		if v ~= nil then
			acc = acc * 64 + v
			bits += 6
			if bits >= 8 then
				bits -= 8
				buffer.writeu8(out, at, acc // (2 ^ bits) % 256)
				acc %= 2 ^ bits
				at += 1
			end
		end
	end
	local result = buffer.create(at)
	buffer.copy(result, 0, out, 0, at)
	return result
end

-- `ctx`: inTest(), running() and resolve(path).
local function makeInternalCommands(ctx: any): { [string]: (any) -> (boolean, string) }
	local commands: { [string]: (any) -> (boolean, string) } = {}
	local backup = { outgoing = nil :: any, incoming = nil :: any }

	local function service(name: string): any
		local ok, found = pcall(game.GetService, game, name)
		return if ok then found else nil
	end

	local function backupRoot(name: string): any
		if name == "StarterPlayerScripts" or name == "StarterCharacterScripts" then
			local player = service("StarterPlayer")
			return if player ~= nil then player:FindFirstChild(name) else nil
		end
		return service(name)
	end

	local function keptChildren(root: any): { any }
		local kept = {}
		for _, child in root:GetChildren() do
			if child.Archivable ~= false and child.ClassName ~= "Camera" and child.ClassName ~= "Terrain" then
				table.insert(kept, child)
			end
		end
		return kept
	end

	local function creatorAttributes(instance: any, creator: any)
		if type(creator) == "string" and creator ~= "" then
			instance:SetAttribute("Creator", string.sub(creator, 1, 40))
		end
	end

	function commands.snapshot_place(args: any)
		if ctx.running() then
			return false, "A test is running: the place is backed up once it stops."
		end
		local part = if type(args.part) == "number" then math.floor(args.part) else 0
		local Serialization = service("SerializationService")
		if part == 0 then
			local roots, pieces, size = {}, {}, 0
			for _, name in BACKUP_ROOTS do
				local root = backupRoot(name)
				local kept = if root ~= nil then keptChildren(root) else {}
				if #kept > 0 then
					local ok, data = pcall(function()
						return Serialization:SerializeInstancesAsync(kept)
					end)
					if not ok then
						return false, `Could not back up {name}: {tostring(data)}`
					end
					table.insert(pieces, data)
					table.insert(roots, { name = name, size = buffer.len(data), count = #kept })
					size += buffer.len(data)
				end
			end
			pcall(function()
				local terrain = workspace.Terrain
				if terrain:CountCells() > 0 then
					local data = Serialization:SerializeInstancesAsync({ terrain:CopyRegion(terrain.MaxExtents) })
					table.insert(pieces, data)
					table.insert(roots, { name = "Terrain", size = buffer.len(data), count = 1 })
					size += buffer.len(data)
				end
			end)
			local joined, at = buffer.create(size), 0
			for _, data in pieces do
				buffer.copy(joined, at, data)
				at += buffer.len(data)
			end
			local id = string.gsub(HttpService:GenerateGUID(false), "[{}]", "")
			backup.outgoing = { id = id, bytes = joined }
			return true, HttpService:JSONEncode({
				id = id,
				size = size,
				chunks = math.max(1, math.ceil(size / BACKUP_CHUNK)),
				roots = roots,
				place = game.Name,
				placeId = game.PlaceId,
			})
		end
		local outgoing = backup.outgoing
		if outgoing == nil or args.id ~= outgoing.id then
			return false, "That backup is no longer in Studio: take a new one."
		end
		local size = buffer.len(outgoing.bytes)
		local start = (part - 1) * BACKUP_CHUNK
		if part < 1 or start >= size then
			return false, "No such piece."
		end
		local count = math.min(BACKUP_CHUNK, size - start)
		if start + count >= size then
			backup.outgoing = nil
		end
		return true, base64Encode(outgoing.bytes, start, count)
	end

	function commands.restore_place(args: any)
		if ctx.running() then
			return false, "Stop the test in Studio first."
		end
		local part, chunks = args.part, args.chunks
		if type(args.id) ~= "string" or type(args.data) ~= "string" or type(part) ~= "number" or type(chunks) ~= "number"
			or part < 1 or chunks < part or part ~= math.floor(part) or chunks > MAX_RESTORE_CHUNKS
			or #args.data > MAX_PIECE_CHARS
		then
			return false, "Bad restore piece."
		end
		if part == 1 then
			backup.incoming = { id = args.id, chunks = chunks, pieces = {} }
		end
		local incoming = backup.incoming
		if incoming == nil or incoming.id ~= args.id or #incoming.pieces ~= part - 1 or incoming.chunks ~= chunks then
			backup.incoming = nil
			return false, "The restore was interrupted: start it again."
		end
		table.insert(incoming.pieces, args.data)
		if part < chunks then
			return true, `Piece {part} of {chunks} received.`
		end
		backup.incoming = nil
		if type(args.roots) ~= "table" then
			return false, "The backup has no contents list."
		end
		local bytes = base64Decode(table.concat(incoming.pieces))
		local Serialization = service("SerializationService")
		local restored, at = {}, 0
		for _, root in args.roots do
			local name = if type(root) == "table" then tostring(root.name) else "?"
			local size = if type(root) == "table" and type(root.size) == "number" then math.max(0, math.floor(root.size)) else 0
			size = math.min(size, buffer.len(bytes) - at)
			local slice = buffer.create(size)
			buffer.copy(slice, 0, bytes, at, size)
			at += size
			local ok, instances = pcall(function()
				return Serialization:DeserializeInstancesAsync(slice)
			end)
			if not ok then
				return false, `The backup of {name} could not be read: {tostring(instances)}`
			end
			table.insert(restored, { name = name, instances = instances })
		end
		local count = 0
		recorded("Quorvane: restore a backup", function()
			for _, entry in restored do
				local root = if entry.name ~= "Terrain" and table.find(BACKUP_ROOTS, entry.name) then backupRoot(entry.name) else nil
				if root ~= nil then
					for _, child in keptChildren(root) do
						child:Destroy()
					end
				end
			end
			for _, entry in restored do
				local first = entry.instances[1]
				if entry.name == "Terrain" then
					if typeof(first) == "Instance" and first.ClassName == "TerrainRegion" then
						local terrain = workspace.Terrain
						terrain:Clear()
						terrain:PasteRegion(first, first.ExtentsMin, true)
						count += 1
					end
				elseif table.find(BACKUP_ROOTS, entry.name) then
					local root = backupRoot(entry.name)
					if root ~= nil then
						for _, instance in entry.instances do
							instance.Parent = root
						end
						count += 1
					end
				end
			end
		end)
		return true, `Place restored ({count} {if count > 1 then "parts" else "part"}). Ctrl+Z in Studio undoes it.`
	end

	function commands.focus_camera(args: any)
		local instance, missing = ctx.resolve(args.path)
		if instance == nil then
			return false, missing :: string
		end
		if instance == game then
			return false, "Give the path of an instance."
		end
		local center, size
		if instance:IsA("Model") then
			local box, extent = instance:GetBoundingBox()
			center, size = box.Position, extent
		elseif instance:IsA("BasePart") then
			center, size = instance.Position, instance.Size
		else
			return false, `{fullPath(instance) or shortName(instance)} is a {instance.ClassName}: it has no place in the 3D view.`
		end
		local camera = workspace.CurrentCamera
		local distance = math.max(1.3 * size.Magnitude, 8)
		local eye = center + Vector3.new(1, 0.7, 1).Unit * distance
		camera.CFrame = CFrame.lookAt(eye, center)
		camera.Focus = CFrame.new(center.X, center.Y, center.Z)
		return true, `Camera on {fullPath(instance) or shortName(instance)}.`
	end

	function commands.insert_animation(args: any)
		local poses, frames = args.poses, args.frames
		if type(poses) ~= "table" or type(frames) ~= "table" or #frames == 0 then
			return false, "The animation has no frames."
		end
		for _, pose in poses do
			if R15_PARENTS[pose] == nil then
				return false, `Unknown R15 joint: {tostring(pose)}.`
			end
		end
		local name = if type(args.name) == "string" and args.name ~= "" then args.name else "Animation"
		local sequence = Instance.new("KeyframeSequence")
		sequence.Name = name
		sequence.Loop = args.loop == true
		local okPriority, priority = pcall(function()
			return (Enum.AnimationPriority :: any)[args.priority]
		end)
		sequence.Priority = if okPriority and type(args.priority) == "string" and priority ~= nil then priority else Enum.AnimationPriority.Action
		for _, frame in frames do
			local keyframe = Instance.new("Keyframe")
			keyframe.Time = if type(frame) == "table" and type(frame.t) == "number" then frame.t else 0
			local root = Instance.new("Pose")
			root.Name = "HumanoidRootPart"
			root.Parent = keyframe
			local made = { HumanoidRootPart = root }
			local locals = if type(frame) == "table" and type(frame["local"]) == "table" then frame["local"] else {}
			-- Parents first: a joint whose parent is not listed stays out.
			local pending = table.clone(poses)
			local progress = true
			while progress do
				progress = false
				for index, joint in poses do
					if pending[index] ~= nil and made[R15_PARENTS[joint]] ~= nil then
						pending[index] = nil
						progress = true
						local v = locals[index]
						local pose = Instance.new("Pose")
						pose.Name = joint
						pose.EasingStyle = Enum.PoseEasingStyle.Linear
						if type(v) == "table" and #v >= 7 then
							pose.CFrame = CFrame.new(v[1], v[2], v[3], v[4], v[5], v[6], v[7])
						end
						pose.Parent = made[R15_PARENTS[joint]]
						made[joint] = pose
					end
				end
			end
			keyframe.Parent = sequence
		end
		creatorAttributes(sequence, args.creator)
		sequence:SetAttribute("MadeWith", "Quorvane")
		recorded(`Quorvane: add animation {name}`, function()
			local storage = service("ServerStorage")
			local folder = storage:FindFirstChild("Quorvane Animations")
			if folder == nil then
				folder = Instance.new("Folder")
				folder.Name = "Quorvane Animations"
				folder.Parent = storage
			end
			sequence.Parent = folder
		end)
		pcall(function()
			Selection:Set({ sequence })
		end)
		local path = fullPath(sequence) or name
		local lines = { `Added {path} ({#frames} frames, {if sequence.Loop then "looping" else "plays once"}, priority {sequence.Priority.Name}).` }
		local okId, id = pcall(function()
			return service("KeyframeSequenceProvider"):RegisterKeyframeSequence(sequence)
		end)
		if okId and type(id) == "string" and id ~= "" then
			table.insert(lines, `Temporary id to try it in Studio (this session only): {id}.`)
		end
		table.insert(lines, "To use it in the game, publish it to Roblox (right-click it > Save to Roblox) and put the id it gets in an Animation's AnimationId.")
		return true, table.concat(lines, "\n")
	end

	local function buildMesh(AssetService: any, part: any): any
		local mesh = AssetService:CreateEditableMesh()
		local function ids(list: any, width: number, add: (...number) -> any): { any }
			local out = {}
			if type(list) == "table" then
				for i = 1, #list - width + 1, width do
					table.insert(out, add(table.unpack(list, i, i + width - 1)))
				end
			end
			return out
		end
		local vertices = ids(part.positions, 3, function(x, y, z)
			return mesh:AddVertex(Vector3.new(x, y, z))
		end)
		local normals = ids(part.normals, 3, function(x, y, z)
			return mesh:AddNormal(Vector3.new(x, y, z))
		end)
		local uvs = ids(part.uvs, 2, function(u, v)
			return mesh:AddUV(Vector2.new(u, v))
		end)
		local indices = if type(part.indices) == "table" then part.indices else {}
		for t = 1, #indices - 2, 3 do
			local face = mesh:AddTriangle(vertices[indices[t] + 1], vertices[indices[t + 1] + 1], vertices[indices[t + 2] + 1])
			local n = part.normalIndices
			if type(n) == "table" and n[t + 2] ~= nil then
				mesh:SetFaceNormals(face, { normals[n[t] + 1], normals[n[t + 1] + 1], normals[n[t + 2] + 1] })
			end
			local u = part.uvIndices
			if type(u) == "table" and #uvs > 0 and u[t + 2] ~= nil then
				mesh:SetFaceUVs(face, { uvs[u[t] + 1], uvs[u[t + 1] + 1], uvs[u[t + 2] + 1] })
			end
		end
		return mesh
	end

	-- The mesh uploaded to the owner's account, then loaded (a fresh asset can
	-- take a moment); nil and the problem when that fails.
	local function uploadedPart(AssetService: any, mesh: any, title: string): (any, string?)
		local creatorId, creatorType = game.CreatorId, Enum.AssetCreatorType.User
		if typeof(game.CreatorType) == "EnumItem" and game.CreatorType.Name == "Group" then
			creatorType = Enum.AssetCreatorType.Group
		else
			local ok, user = pcall(function()
				return service("StudioService"):GetUserId()
			end)
			creatorId = if ok then user else 0
		end
		local ok, result, assetId = pcall(function()
			return AssetService:CreateAssetAsync(mesh, Enum.AssetType.Mesh, {
				Name = title,
				Description = "Made with Quorvane",
				CreatorId = creatorId,
				CreatorType = creatorType,
			})
		end)
		if not ok then
			return nil, tostring(result)
		end
		if typeof(result) ~= "EnumItem" or result.Name ~= "Success" then
			return nil, if typeof(result) == "EnumItem" then result.Name else tostring(result)
		end
		local problem = "the uploaded mesh could not be loaded"
		for try = 1, 10 do
			local loaded, meshPart = pcall(function()
				return AssetService:CreateMeshPartAsync(Content.fromAssetId(assetId))
			end)
			if loaded then
				return meshPart, nil
			end
			problem = tostring(meshPart)
			if try < 10 then
				task.wait(1.5)
			end
		end
		return nil, problem
	end

	function commands.insert_model(args: any)
		local parts = args.parts
		if type(parts) ~= "table" or #parts == 0 then
			return false, "The model has no parts."
		end
		local name = if type(args.name) == "string" and args.name ~= "" then args.name else "Model"
		local parent = workspace
		local found = if type(args.parent) == "string" then ctx.resolve(args.parent) else nil
		if found ~= nil and found ~= game then
			parent = found
		end
		local AssetService = service("AssetService")
		local model = Instance.new("Model")
		model.Name = name
		local temporary, problems = 0, {}
		for _, part in parts do
			local partName = if type(part.name) == "string" then part.name else "Part"
			local mesh = buildMesh(AssetService, part)
			local meshPart, problem = nil, nil
			if args.upload == true then
				meshPart, problem = uploadedPart(AssetService, mesh, `{name} {partName}`)
				if problem ~= nil and not table.find(problems, problem) then
					table.insert(problems, problem)
				end
			end
			if meshPart == nil then
				meshPart = AssetService:CreateMeshPartAsync(Content.fromObject(mesh))
				temporary += 1
			end
			meshPart.Name = partName
			meshPart.Anchored = true
			local c = if type(part.color) == "table" then part.color else { 0.8, 0.8, 0.8 }
			meshPart.Color = Color3.new(c[1] or 0, c[2] or 0, c[3] or 0)
			pcall(function()
				meshPart.Material = (Enum.Material :: any)[part.material]
			end)
			meshPart.Transparency = if type(part.transparency) == "number" then part.transparency else 0
			local at = if type(part.center) == "table" then part.center else { 0, 0, 0 }
			meshPart.CFrame = CFrame.new(at[1] or 0, at[2] or 0, at[3] or 0)
			meshPart.Parent = model
		end
		model.WorldPivot = CFrame.new(0, 0, 0)
		creatorAttributes(model, args.creator)
		if type(args.creator) == "string" and args.creator ~= "" then
			model:SetAttribute("MadeWith", "Quorvane")
		end
		recorded(`Quorvane: add {name}`, function()
			model.Parent = parent
			if parent ~= workspace then
				return
			end
			local camera = workspace.CurrentCamera
			local look = camera.CFrame.LookVector
			local flat = Vector3.new(look.X, 0, look.Z)
			flat = if flat.Magnitude < 1e-3 then Vector3.new(0, 0, -1) else flat.Unit
			local _, size = model:GetBoundingBox()
			local point = camera.CFrame.Position + flat * math.max(12, 1.5 * size.Magnitude)
			local params = RaycastParams.new()
			params.FilterType = Enum.RaycastFilterType.Exclude
			params.FilterDescendantsInstances = { model }
			local hit = workspace:Raycast(point + Vector3.new(0, 200, 0), Vector3.new(0, -1000, 0), params)
			local ground = if hit ~= nil then hit.Position.Y else 0
			model:PivotTo(CFrame.new(point.X, ground, point.Z) * CFrame.Angles(0, math.atan2(-flat.X, -flat.Z), 0))
		end)
		pcall(function()
			Selection:Set({ model })
		end)
		local lines = { `Added {fullPath(model) or name} ({#parts} {if #parts > 1 then "parts" else "part"}).` }
		if temporary > 0 then
			table.insert(lines, if args.upload == true
				then `{temporary} mesh(es) could not be uploaded to Roblox ({table.concat(problems, "; ")}): they show now but will not be kept when the place is saved.`
				else "Not uploaded: shown until Studio closes.")
		end
		return true, table.concat(lines, "\n")
	end

	return commands
end

return function(host: any)
	local plugin = host.plugin
	local texts = TEXTS[chooseLanguage(readLocale())]
	local LOADED_IN_TEST = not RunService:IsEdit()

	-- Per-core state; the request ids belong to the core, not to a session.
	local session: any = nil
	local busy = false
	local trusted = plugin:GetSetting(TRUST_SETTING) == true
	local declined = false
	local handled: { [string]: string? } = {}
	local triedCoreVersion: string? = host.state.triedCoreVersion
	local lastWrittenSource: { [string]: string } = {}
	local watchers: { any } = {}
	local pendingChanged: { [string]: boolean } = {}
	local counters = { selection = 0, source = 0 }

	local function studioMode(): string
		if not RunService:IsRunning() then
			return "edit"
		end
		return if LOADED_IN_TEST then "play" else "run"
	end

	local function post(port: number, path: string, body: any, sessionId: string?): (boolean, any, boolean, any)
		local headers = { ["Content-Type"] = "application/json" }
		if sessionId ~= nil then
			headers["X-Quorvane-Session"] = sessionId
		end
		local sent, response = pcall(function()
			return HttpService:RequestAsync({
				Url = `http://127.0.0.1:{port}{path}`,
				Method = "POST",
				Headers = headers,
				Body = HttpService:JSONEncode(body),
			})
		end)
		if not sent then
			return false, `Quorvane is not reachable on port {port} ({tostring(response)})`, true
		end
		local decodedOk, decoded = pcall(function()
			return HttpService:JSONDecode(response.Body)
		end)
		local value = if decodedOk then decoded else nil
		if not response.Success then
			if type(value) == "table" and type(value.error) == "string" then
				return false, value.error, false, value
			end
			return false, `HTTP {response.StatusCode}`, false
		end
		return true, value, false
	end

	-- The widget.
	local toolbar = host.toolbar("Quorvane")
	local button = host.button(toolbar, "QuorvaneBridge", texts.tooltip, "", texts.bridge)
	button.ClickableWhenViewportHidden = true
	local widget = host.widget(
		"QuorvaneBridge",
		DockWidgetPluginGuiInfo.new(Enum.InitialDockState.Float, false, false, 340, 230, 300, 210)
	)
	widget.Title = texts.title
	local ui: { [string]: any } = {}
	do
		local textColor = themeColor("MainText", Color3.fromRGB(230, 230, 230))
		local content = Instance.new("Frame")
		content.Name = "Content"
		content.Size = UDim2.fromScale(1, 1)
		content.BorderSizePixel = 0
		content.BackgroundColor3 = themeColor("MainBackground", Color3.fromRGB(46, 46, 46))
		local list = Instance.new("UIListLayout")
		list.Padding = UDim.new(0, 6)
		list.SortOrder = Enum.SortOrder.LayoutOrder
		list.Parent = content
		local padding = Instance.new("UIPadding")
		padding.PaddingTop, padding.PaddingBottom = UDim.new(0, 10), UDim.new(0, 10)
		padding.PaddingLeft, padding.PaddingRight = UDim.new(0, 10), UDim.new(0, 10)
		padding.Parent = content
		local order = 0
		local function place(instance: any, name: string, height: number)
			order += 1
			instance.Name = name
			instance.LayoutOrder = order
			instance.Size = UDim2.new(1, 0, 0, height)
			instance.Parent = content
			return instance
		end
		local function label(name: string, text: string, height: number)
			local made = Instance.new("TextLabel")
			made.BackgroundTransparency = 1
			made.Text = text
			made.TextXAlignment = Enum.TextXAlignment.Left
			made.TextWrapped = true
			made.Font = Enum.Font.SourceSans
			made.TextSize = 14
			made.TextColor3 = textColor
			return place(made, name, height)
		end
		local function box(name: string, placeholder: string, text: string)
			local made = Instance.new("TextBox")
			made.PlaceholderText = placeholder
			made.Text = text
			made.ClearTextOnFocus = false
			made.Font = Enum.Font.Code
			made.TextSize = 13
			made.TextXAlignment = Enum.TextXAlignment.Left
			made.BackgroundColor3 = themeColor("InputFieldBackground", Color3.fromRGB(37, 37, 37))
			made.BorderColor3 = themeColor("InputFieldBorder", Color3.fromRGB(26, 26, 26))
			made.TextColor3 = textColor
			return place(made, name, 26)
		end
		local storedPort = plugin:GetSetting(PORT_SETTING)
		label("PortLabel", texts.port, 18)
		ui.port = box("PortBox", tostring(DEFAULT_PORT), tostring(if type(storedPort) == "number" then storedPort else DEFAULT_PORT))
		label("CodeLabel", texts.codeLabel, 18)
		ui.code = box("CodeBox", texts.codePlaceholder, "")
		local connect = Instance.new("TextButton")
		connect.Text = texts.connect
		connect.Font = Enum.Font.SourceSansBold
		connect.TextSize = 15
		connect.BackgroundColor3 = themeColor("MainButton", Color3.fromRGB(0, 162, 255))
		connect.TextColor3 = themeColor("DialogMainButtonText", Color3.fromRGB(255, 255, 255))
		ui.connect = place(connect, "ConnectButton", 28)
		ui.status = label("Status", texts.statusPrefix .. texts.disconnected, 40)
		content.Parent = widget
	end

	local function setStatus(text: string)
		ui.status.Text = texts.statusPrefix .. text
		ui.connect.Text = if session ~= nil then texts.disconnect else texts.connect
	end

	local function connectedText(s: any): string
		return if s.projectName ~= "" then formatText(texts.connectedTo, s) else texts.connected
	end

	-- The connection prompt in the corner of the 3D view.
	local prompt: { [string]: any } = {}
	do
		local gui = Instance.new("ScreenGui")
		gui.Name = "QuorvaneConnectNotice"
		gui.DisplayOrder = 100
		gui.ZIndexBehavior = Enum.ZIndexBehavior.Sibling
		gui.ResetOnSpawn = false
		gui.Enabled = false
		local card = Instance.new("Frame")
		card.Name = "Card"
		card.AnchorPoint = Vector2.new(1, 1)
		card.Size = UDim2.fromOffset(380, 118)
		card.Position = UDim2.new(1, -16, 1, -16)
		card.BackgroundColor3 = Color3.fromRGB(28, 31, 38)
		card.BorderSizePixel = 0
		card.Parent = gui
		local corner = Instance.new("UICorner")
		corner.CornerRadius = UDim.new(0, 10)
		corner.Parent = card
		local stroke = Instance.new("UIStroke")
		stroke.Thickness = 1
		stroke.Color = Color3.fromRGB(64, 120, 255)
		stroke.Transparency = 0.3
		stroke.Parent = card
		local padding = Instance.new("UIPadding")
		padding.PaddingTop, padding.PaddingBottom = UDim.new(0, 12), UDim.new(0, 12)
		padding.PaddingLeft, padding.PaddingRight = UDim.new(0, 14), UDim.new(0, 14)
		padding.Parent = card
		local title = Instance.new("TextLabel")
		title.Name = "Title"
		title.BackgroundTransparency = 1
		title.Size = UDim2.new(1, 0, 0, 20)
		title.Font = Enum.Font.GothamBold
		title.TextSize = 15
		title.TextColor3 = Color3.fromRGB(240, 242, 247)
		title.TextXAlignment = Enum.TextXAlignment.Left
		title.RichText = true
		title.Text = `<font color="#4D8DFF">Quor</font>vane · {texts.attempt}`
		title.Parent = card
		local body = Instance.new("TextLabel")
		body.Name = "Text"
		body.BackgroundTransparency = 1
		body.Position = UDim2.fromOffset(0, 24)
		body.Size = UDim2.new(1, 0, 0, 36)
		body.Font = Enum.Font.Gotham
		body.TextSize = 13
		body.TextColor3 = Color3.fromRGB(176, 182, 196)
		body.TextWrapped = true
		body.TextXAlignment = Enum.TextXAlignment.Left
		body.TextYAlignment = Enum.TextYAlignment.Top
		body.Parent = card
		local function cardButton(name: string, text: string, color: Color3, right: number)
			local made = Instance.new("TextButton")
			made.Name = name
			made.AnchorPoint = Vector2.new(1, 1)
			made.Position = UDim2.new(1, -right, 1, 0)
			made.Size = UDim2.fromOffset(104, 28)
			made.BackgroundColor3 = color
			made.Font = Enum.Font.GothamMedium
			made.TextSize = 13
			made.TextColor3 = Color3.new(1, 1, 1)
			made.Text = text
			local round = Instance.new("UICorner")
			round.CornerRadius = UDim.new(0, 6)
			round.Parent = made
			made.Parent = card
			return made
		end
		prompt.accept = cardButton("Accept", texts.accept, Color3.fromRGB(58, 110, 245), 0)
		prompt.refuse = cardButton("Refuse", texts.refuse, Color3.fromRGB(46, 50, 60), 112)
		prompt.gui, prompt.card, prompt.text = gui, card, body
		host.own(gui)
		gui.Parent = CoreGui
	end

	local function showPrompt(projectName: string)
		prompt.text.Text = if projectName ~= "" then formatText(texts.wantsProject, { projectName = projectName }) else texts.wants
		local final = UDim2.new(1, -16, 1, -16)
		prompt.card.Position = UDim2.new(1, 400, 1, -16)
		prompt.gui.Enabled = true
		TweenService:Create(prompt.card, TweenInfo.new(0.25, Enum.EasingStyle.Quad, Enum.EasingDirection.Out), {
			Position = final,
		}):Play()
	end

	local function hidePrompt()
		prompt.gui.Enabled = false
	end

	local function projectMarker(): string
		local ok, marker = pcall(function()
			return ServerStorage:GetAttribute(MARKER_ATTRIBUTE)
		end)
		return if ok and type(marker) == "string" then marker else ""
	end

	local function handshakeStudio()
		return {
			projectMarker = projectMarker(),
			placeName = game.Name,
			placeId = game.PlaceId,
			gameId = game.GameId,
			pluginVersion = PLUGIN_VERSION,
		}
	end

	local function studioInfo()
		local info = handshakeStudio()
		info.creatorId = game.CreatorId
		info.mode = studioMode()
		return info
	end

	-- Selection report and the Source watchers of the selected scripts.
	local function unwatch()
		for _, connection in watchers do
			connection:Disconnect()
		end
		table.clear(watchers)
	end

	local function onSourceChanged(script: any)
		local s = session
		if s == nil then
			return
		end
		local path = fullPath(script)
		if path == nil then
			return
		end
		local readable, source = readSource(script)
		if readable and lastWrittenSource[path] == source then
			return
		end
		pendingChanged[path] = true
		counters.source += 1
		local mine = counters.source
		task.delay(0.5, function()
			if session ~= s or counters.source ~= mine then
				return
			end
			local paths = {}
			for changed in pendingChanged do
				table.insert(paths, changed)
			end
			table.clear(pendingChanged)
			table.sort(paths)
			post(s.port, "/v1/source_changed", { paths = paths }, s.id)
		end)
	end

	local function reportSelection(s: any)
		local selected = Selection:Get()
		local items = {}
		for index, instance in selected do
			if index > MAX_SELECTION_ITEMS then
				break
			end
			table.insert(items, {
				name = shortName(instance),
				className = instance.ClassName,
				path = reportedPath(instance),
				childCount = #instance:GetChildren(),
			})
		end
		unwatch()
		for _, instance in selected do
			if isScript(instance) then
				table.insert(watchers, instance:GetPropertyChangedSignal("Source"):Connect(function()
					onSourceChanged(instance)
				end))
			end
		end
		post(s.port, "/v1/selection", { items = items, total = #selected }, s.id)
	end

	-- Heartbeat work, in the order the replies are acted on.
	local function sendHierarchy(s: any, requestId: string)
		local services = {}
		for _, name in HIERARCHY_ROOTS do
			local ok, service = pcall(function()
				return game:GetService(name)
			end)
			if ok and service ~= nil then
				table.insert(services, service)
			end
		end
		local roots, truncated = snapshotHierarchy(services)
		post(s.port, "/v1/hierarchy", { requestId = requestId, roots = roots, truncated = truncated }, s.id)
	end

	local function sendGui(s: any, requestId: string)
		local roots, truncated = snapshotGui(StarterGui)
		post(s.port, "/v1/gui", { requestId = requestId, roots = roots, truncated = truncated }, s.id)
	end

	local function sendScriptSources(s: any, requestId: string)
		local scripts, total = {}, 0
		for _, instance in Selection:Get() do
			if #scripts >= MAX_SOURCE_SCRIPTS or total >= MAX_TOTAL_SOURCE_CHARS then
				break
			end
			if isScript(instance) then
				local readable, source = readSource(instance)
				if readable then
					local text, truncated, length = cutSource(source :: string, sourceBudget(total))
					total += length
					table.insert(scripts, {
						name = shortName(instance),
						className = instance.ClassName,
						path = reportedPath(instance),
						source = text,
						truncated = truncated,
					})
				end
			end
		end
		post(s.port, "/v1/script_source", { requestId = requestId, scripts = scripts }, s.id)
	end

	local function stampProject(s: any, projectId: string)
		pcall(function()
			ServerStorage:SetAttribute(MARKER_ATTRIBUTE, projectId)
		end)
		post(s.port, "/v1/project_info", studioInfo(), s.id)
	end

	local function selectPaths(paths: any)
		local found = {}
		for _, path in (if type(paths) == "table" then paths else {}) do
			if type(path) == "string" then
				local instance = findByPath(game, path)
				if instance ~= nil then
					table.insert(found, instance)
				end
			end
		end
		if #found > 0 then
			Selection:Set(found)
		end
	end

	-- The verified all-or-nothing write of selected scripts, in one undo step.
	local function handleApplyRequest(s: any, request: any)
		local requestId = tostring(request.requestId)
		local targets = {}
		for _, wanted in (if type(request.scripts) == "table" then request.scripts else { request }) do
			table.insert(targets, { path = tostring(wanted.path), className = tostring(wanted.className) })
		end
		local function fail(reason: string, rolledBack: { string }, scripts: { any })
			post(s.port, "/v1/script_apply/result", {
				requestId = requestId,
				ok = false,
				error = reason,
				rolledBack = rolledBack,
				scripts = scripts,
			}, s.id)
		end
		local selected = Selection:Get()
		for _, target in targets do
			for _, instance in selected do
				if isScript(instance) and instance.ClassName == target.className and fullPath(instance) == target.path then
					target.script = instance
					break
				end
			end
			if target.script == nil then
				return fail(`the target script {target.path} is not selected in Studio`, {}, {})
			end
			local readable, source = readSource(target.script)
			if not readable then
				return fail(`could not read the current source of {target.path}`, {}, {})
			end
			target.before = source
		end
		local states = {}
		for _, target in targets do
			table.insert(states, { path = target.path, className = target.className, currentSource = target.before })
		end
		local began, reply = post(s.port, "/v1/script_apply/begin", { requestId = requestId, scripts = states }, s.id)
		if not began or type(reply) ~= "table" or reply.proceed ~= true or type(reply.scripts) ~= "table" then
			return
		end
		local newSources: { [string]: string } = {}
		for _, entry in reply.scripts do
			if type(entry) == "table" and type(entry.path) == "string" and type(entry.source) == "string" then
				newSources[entry.path] = entry.source
			end
		end
		local okRecording, recording = pcall(function()
			return ChangeHistoryService:TryBeginRecording(`Quorvane: update {#targets} script(s)`)
		end)
		if not okRecording then
			recording = nil
		end
		local written = {}
		local function rollback(reason: string)
			local rolledBack, scripts = {}, {}
			for index = #written, 1, -1 do
				local target = written[index]
				lastWrittenSource[target.path] = target.before
				if writeSource(target.script, target.before) then
					table.insert(rolledBack, target.path)
					local _, back = readSource(target.script)
					table.insert(scripts, { path = target.path, source = back or "" })
				end
			end
			if recording ~= nil then
				pcall(function()
					ChangeHistoryService:FinishRecording(recording, Enum.FinishRecordingOperation.Cancel)
				end)
			end
			fail(reason, rolledBack, scripts)
		end
		for _, target in targets do
			local readable, now = readSource(target.script)
			if not readable or now ~= target.before then
				return rollback(`the script {target.path} changed while the write was being verified`)
			end
			local source = newSources[target.path]
			if source == nil then
				return rollback(`Quorvane sent no source for {target.path}`)
			end
			lastWrittenSource[target.path] = source
			if not writeSource(target.script, source) then
				return rollback(`Studio refused to update {target.path}`)
			end
			table.insert(written, target)
		end
		if recording ~= nil then
			pcall(function()
				ChangeHistoryService:FinishRecording(recording, Enum.FinishRecordingOperation.Commit)
			end)
		end
		local scripts = {}
		for _, target in targets do
			local readable, back = readSource(target.script)
			table.insert(scripts, { path = target.path, source = if readable then back else newSources[target.path] })
		end
		post(s.port, "/v1/script_apply/result", { requestId = requestId, ok = true, scripts = scripts }, s.id)
	end

	-- Code sync, GUI writes and previews, runtime logs.
	local work = makeWork({
		post = function(s: any, path: string, body: any)
			return post(s.port, path, body, s.id)
		end,
		status = function(key: string, fields: any)
			setStatus(formatText(texts[key], fields))
		end,
		mode = studioMode,
	})
	local syncReset, syncApplied, hookOutput, unhookOutput =
		work.syncReset, work.syncApplied, work.hookOutput, work.unhookOutput

	-- Live tools: one command loop per session, one more inside an agent's Play test.
	local live = { testEnding = false, testSession = nil :: any }
	local liveTools = makeLiveTools({
		session = function()
			return session or live.testSession
		end,
		mode = studioMode,
		marker = projectMarker,
		inTest = LOADED_IN_TEST,
		state = live,
	})
	for name, command in makeInternalCommands({
		running = function()
			return RunService:IsRunning()
		end,
		resolve = resolvePath,
	}) do
		liveTools[name] = command
	end

	local function runCommand(s: any, command: any)
		if type(command) ~= "table" or type(command.id) ~= "string" then
			return
		end
		local tool = if type(command.tool) == "string" then liveTools[command.tool] else nil
		local ok, text = false, `Unknown tool: {tostring(command.tool)}`
		if tool ~= nil then
			local args = if type(command.args) == "table" then command.args else {}
			local ran, flag, answer = pcall(tool, args)
			if ran then
				ok, text = flag == true, tostring(answer)
			else
				text = `Studio error: {tostring(flag)}`
			end
		end
		-- A backup piece is data: a cut one would restore a broken place.
		local answer = if command.tool == "snapshot_place" and ok then text else cutAnswer(text)
		post(s.port, "/v1/commands/result", { id = command.id, ok = ok, text = answer }, s.id)
	end

	local function commandLoop(s: any, target: string)
		local function serving(): boolean
			return if target == "edit" then session == s else not live.testEnding
		end
		while serving() and host.alive() do
			local ok, reply, unreachable = post(s.port, "/v1/commands/wait", { target = target }, s.id)
			local over = target == "edit" and session ~= s
			if ok then
				if type(reply) == "table" and type(reply.commands) == "table" then
					for _, command in reply.commands do
						task.spawn(runCommand, s, command)
					end
				end
			elseif target == "test" and not unreachable then
				return
			elseif not over then
				task.wait(if unreachable then 2 else 10)
			end
			if over then
				return
			end
		end
	end

	-- Only the server of a Play test that the desktop started carries its way back.
	local function serveTest()
		local ok, testArgs = pcall(function()
			return game:GetService("StudioTestService"):GetTestArgs()
		end)
		local link = if ok and type(testArgs) == "table" then testArgs.quorvane else nil
		if type(link) ~= "table" or type(link.port) ~= "number" or type(link.session) ~= "string" then
			return
		end
		live.testSession = { id = link.session, port = link.port, projectName = "", heartbeatInterval = 5 }
		commandLoop(live.testSession, "test")
	end

	-- A request id is recorded before its work starts: failed work is not repeated.
	local function fresh(kind: string, id: any): boolean
		if type(id) ~= "string" or id == handled[kind] then
			return false
		end
		handled[kind] = id
		return true
	end

	local heartbeatLoop: (any) -> ()

	-- True when the loop must end because a newer core takes over.
	local function offerCore(s: any, offer: any): boolean
		if type(offer) ~= "table" or type(offer.version) ~= "string" then
			return false
		end
		local version = offer.version
		if not isNewer(version, PLUGIN_VERSION) or version == triedCoreVersion then
			return false
		end
		if studioMode() ~= "edit" or type(host.reload) ~= "function" then
			return false
		end
		triedCoreVersion = version
		host.state.triedCoreVersion = version
		local ok, reply = post(s.port, "/v1/plugin/core", {}, s.id)
		if not ok or type(reply) ~= "table" or reply.version ~= version or type(reply.source) ~= "string" then
			return false
		end
		if session ~= s then
			return false
		end
		task.defer(function()
			local taken = host.reload(reply.source, version, reply.signature)
			-- A refused core leaves this one running: its beats go on.
			if not taken and session == s and host.alive() then
				task.spawn(heartbeatLoop, s)
			end
		end)
		return true
	end

	local function actOnReply(s: any, reply: any): boolean
		local object = type(reply) == "table"
		work.runtimeLogsStep(s, if object then reply else nil)
		if not object then
			return false
		end
		if fresh("hierarchy", reply.hierarchyRequestId) then
			sendHierarchy(s, reply.hierarchyRequestId)
		end
		local apply = reply.applyRequest
		if type(apply) == "table" and fresh("apply", apply.requestId) then
			handleApplyRequest(s, apply)
		end
		work.syncStep(s, reply)
		local stamp = reply.stampProject
		if type(stamp) == "table" and type(stamp.projectId) == "string" and fresh("stamp", stamp.requestId) then
			stampProject(s, stamp.projectId)
		end
		local select = reply.selectRequest
		if type(select) == "table" and fresh("select", select.requestId) then
			selectPaths(select.paths)
		end
		if fresh("source", reply.sourceRequestId) then
			sendScriptSources(s, reply.sourceRequestId)
		end
		if fresh("gui", reply.guiRequestId) then
			sendGui(s, reply.guiRequestId)
		end
		local uiApply = reply.uiApplyRequest
		if type(uiApply) == "table" and fresh("uiApply", uiApply.requestId) then
			work.uiApplyStep(s, uiApply)
		end
		-- A removal goes first: a preview in the same reply was asked for after it.
		local clearRound = if fresh("uiPreviewClear", reply.uiPreviewClearRequestId) then reply.uiPreviewClearRequestId else nil
		work.uiPreviewClearStep(reply.uiPreviewClear, s, clearRound)
		local uiPreview = reply.uiPreviewRequest
		if type(uiPreview) == "table" and fresh("uiPreview", uiPreview.requestId) then
			work.uiPreviewStep(s, uiPreview)
		end
		return offerCore(s, reply.pluginCore)
	end

	heartbeatLoop = function(s: any)
		local missed = 0
		while session == s do
			task.wait(s.heartbeatInterval)
			if session ~= s then
				return
			end
			local body = { mode = studioMode(), syncApplied = syncApplied(), pluginVersion = PLUGIN_VERSION }
			local ok, reply, unreachable = post(s.port, "/v1/heartbeat", body, s.id)
			if session ~= s then
				return
			end
			if not ok then
				missed += 1
				if not unreachable or missed >= MAX_MISSED_HEARTBEATS then
					session = nil
					setStatus(formatText(texts.dropped, { message = reply }))
					return
				end
				setStatus(formatText(texts.reconnecting, s))
			else
				if missed > 0 then
					missed = 0
					setStatus(connectedText(s))
				end
				if actOnReply(s, reply) then
					return
				end
			end
		end
	end

	local function establishSession(port: number, id: string, projectName: any, interval: any)
		local s = {
			id = id,
			port = port,
			projectName = if type(projectName) == "string" then projectName else "",
			heartbeatInterval = if type(interval) == "number" and interval == interval then math.max(1, interval) else 5,
		}
		session = s
		hidePrompt()
		syncReset()
		setStatus(connectedText(s))
		post(port, "/v1/project_info", studioInfo(), id)
		if session == s then
			reportSelection(s)
		end
		hookOutput()
		task.spawn(heartbeatLoop, s)
		task.spawn(commandLoop, s, "edit")
	end

	local function disconnect()
		local s = session
		session = nil
		trusted = false
		plugin:SetSetting(TRUST_SETTING, false)
		setStatus(texts.disconnected)
		if s ~= nil then
			task.spawn(post, s.port, "/v1/disconnect", {}, s.id)
		end
	end

	local function manualConnect()
		local port = tonumber(ui.port.Text)
		if port == nil then
			setStatus(texts.invalidPort)
			return
		end
		local code = string.gsub(ui.code.Text, "%s", "")
		if code == "" then
			setStatus(texts.missingCode)
			return
		end
		plugin:SetSetting(PORT_SETTING, port)
		setStatus(texts.connecting)
		local ok, reply = post(port, "/v1/handshake", {
			protocolVersion = PROTOCOL_VERSION,
			token = code,
			studio = handshakeStudio(),
		})
		if not host.alive() or session ~= nil then
			return
		end
		if not ok then
			setStatus(formatText(texts.error, { message = reply }))
			return
		end
		if type(reply) ~= "table" or type(reply.sessionId) ~= "string" then
			setStatus(formatText(texts.error, { message = "no session in the reply" }))
			return
		end
		ui.code.Text = ""
		establishSession(port, reply.sessionId, reply.projectName, reply.heartbeatIntervalSecs)
	end

	local function portCandidates(): { number }
		local first = tonumber(ui.port.Text) or DEFAULT_PORT
		local candidates = { first }
		for offset = 0, PORT_FALLBACKS - 1 do
			if DEFAULT_PORT + offset ~= first then
				table.insert(candidates, DEFAULT_PORT + offset)
			end
		end
		return candidates
	end

	local function tryAutoConnect()
		if session ~= nil then
			return
		end
		local candidates = portCandidates()
		if not trusted then
			if declined or prompt.gui.Enabled then
				return
			end
			for _, port in candidates do
				local ok, reply = post(port, "/v1/hello", {})
				if session ~= nil or not host.alive() then
					return
				end
				if ok and type(reply) == "table" and reply.app == "Quorvane" then
					showPrompt(if type(reply.projectName) == "string" then reply.projectName else "")
					setStatus(texts.asking)
					return
				end
			end
			setStatus(texts.waiting)
			return
		end
		local firstRefusal: string? = nil
		for _, port in candidates do
			local request: { [string]: any } = {
				protocolVersion = PROTOCOL_VERSION,
				auto = true,
				studio = handshakeStudio(),
			}
			local ok, reply, unreachable, refusal = post(port, "/v1/handshake", request)
			if session ~= nil or not host.alive() then
				return
			end
			-- The desktop asks this plugin to prove, under its install key,
			-- that it is the one the desktop installed.
			local proof = if not ok and type(refusal) == "table" and type(host.prove) == "function"
				then host.prove(refusal.challenge)
				else nil
			if proof ~= nil then
				request.challenge = refusal.challenge
				request.proof = proof
				ok, reply, unreachable = post(port, "/v1/handshake", request)
				if session ~= nil or not host.alive() then
					return
				end
			end
			if ok then
				if type(reply) == "table" and type(reply.sessionId) == "string" then
					establishSession(port, reply.sessionId, reply.projectName, reply.heartbeatIntervalSecs)
					return
				end
			elseif not unreachable and firstRefusal == nil then
				firstRefusal = reply
			end
		end
		if firstRefusal ~= nil then
			setStatus(formatText(texts.refused, { message = firstRefusal }))
		else
			setStatus(texts.waiting)
		end
	end

	-- Buttons and Studio signals.
	host.track(button.Click:Connect(function()
		widget.Enabled = not widget.Enabled
	end))
	host.track(widget:GetPropertyChangedSignal("Enabled"):Connect(function()
		button:SetActive(widget.Enabled)
	end))
	button:SetActive(widget.Enabled)
	ui.connect.Activated:Connect(function()
		if busy then
			return
		end
		busy = true
		if session ~= nil then
			disconnect()
		else
			manualConnect()
		end
		busy = false
	end)
	prompt.accept.Activated:Connect(function()
		trusted = true
		plugin:SetSetting(TRUST_SETTING, true)
		hidePrompt()
		task.spawn(tryAutoConnect)
	end)
	prompt.refuse.Activated:Connect(function()
		declined = true
		hidePrompt()
	end)
	host.track(Selection.SelectionChanged:Connect(function()
		counters.selection += 1
		local mine = counters.selection
		task.delay(0.4, function()
			local s = session
			if counters.selection == mine and s ~= nil then
				reportSelection(s)
			end
		end)
	end))
	host.track(game:GetPropertyChangedSignal("Name"):Connect(function()
		local s = session
		if s ~= nil then
			post(s.port, "/v1/project_info", studioInfo(), s.id)
		end
	end))

	if LOADED_IN_TEST and RunService:IsServer() then
		task.spawn(serveTest)
	end
	if not LOADED_IN_TEST then
		task.spawn(function()
			while host.alive() do
				tryAutoConnect()
				task.wait(if session ~= nil then 10 else 4)
			end
		end)
		local handed = host.state.session
		if type(handed) == "table" and type(handed.id) == "string" then
			host.state.session = nil
			establishSession(handed.port, handed.id, handed.projectName, handed.heartbeatInterval)
		end
	end

	return function(reason: string)
		if reason == "reload" then
			local s = session
			if s ~= nil then
				host.state.session = {
					id = s.id,
					port = s.port,
					projectName = s.projectName,
					heartbeatInterval = s.heartbeatInterval,
				}
			end
			session = nil
		else
			disconnect()
		end
		unwatch()
		unhookOutput()
	end
end
