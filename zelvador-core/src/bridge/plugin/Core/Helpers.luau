--!strict
-- The core's pure helpers and what every part of it shares: limits, names,
-- the widget's texts, version order, source cuts, paths, the Studio
-- services and the reading and writing of script sources.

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
		notLinked = "Connected to Quorvane, which has {projectName} open; this place is not linked to a project",
		linkedElsewhere = "Connected to Quorvane, which has {projectName} open; this place is linked to {linkedName}",
		linkedToAnother = "Connected to Quorvane, which has {projectName} open; this place is linked to another project",
		reconnecting = "Reconnecting to {projectName}…",
		dropped = "Disconnected ({message})",
		asking = "Quorvane is asking to connect: answer in the corner of the 3D view",
		needsCode = "Quorvane is open: paste the pairing code it shows, then click Connect",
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
		notLinked = "connecté à Quorvane, qui a {projectName} ouvert ; cette place n'est liée à aucun projet",
		linkedElsewhere = "connecté à Quorvane, qui a {projectName} ouvert ; cette place est liée à {linkedName}",
		linkedToAnother = "connecté à Quorvane, qui a {projectName} ouvert ; cette place est liée à un autre projet",
		reconnecting = "reconnexion à {projectName}…",
		dropped = "déconnecté ({message})",
		asking = "Quorvane demande à se connecter : réponds en bas à droite de la vue 3D",
		needsCode = "Quorvane est ouvert : colle le code d'appairage qu'il affiche, puis clique sur Connecter",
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

-- What acts on a reader without being seen, as first and last code point of
-- each run: controls (Cc), format characters (Cf), line and paragraph
-- separators and default-ignorable code points. The desktop's texts typed
-- into a terminal leave out the same.
local UNSEEN_RUNS = {
	{ 0x0000, 0x001F }, { 0x007F, 0x009F }, { 0x00AD, 0x00AD }, { 0x034F, 0x034F }, { 0x0600, 0x0605 },
	{ 0x061C, 0x061C }, { 0x06DD, 0x06DD }, { 0x070F, 0x070F }, { 0x0890, 0x0891 }, { 0x08E2, 0x08E2 },
	{ 0x115F, 0x1160 }, { 0x17B4, 0x17B5 }, { 0x180B, 0x180F }, { 0x200B, 0x200F }, { 0x2028, 0x202E },
	{ 0x2060, 0x206F }, { 0x3164, 0x3164 }, { 0xFE00, 0xFE0F }, { 0xFEFF, 0xFEFF }, { 0xFFA0, 0xFFA0 },
	{ 0xFFF0, 0xFFFB }, { 0x110BD, 0x110BD }, { 0x110CD, 0x110CD }, { 0x13430, 0x1343F }, { 0x1BCA0, 0x1BCA3 },
	{ 0x1D173, 0x1D17A }, { 0xE0000, 0xE0FFF },
}

local function isUnseen(code: number): boolean
	for _, run in UNSEEN_RUNS do
		if code < run[1] then
			return false
		elseif code <= run[2] then
			return true
		end
	end
	return false
end

-- `text` without those characters, for a name the desktop sends that the
-- widget and an agent's text show; a text that is not UTF-8 loses its
-- ASCII controls.
local function withoutControls(text: string): string
	if utf8.len(text) == nil then
		return (string.gsub(text, "%c", ""))
	end
	local kept = {}
	for _, code in utf8.codes(text) do
		if not isUnseen(code) then
			table.insert(kept, utf8.char(code))
		end
	end
	return table.concat(kept)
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


local CUT_NOTE = "\n… (cut: the answer was too long)"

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

local function logLevel(messageType: any): string
	local name = if typeof(messageType) == "EnumItem" then messageType.Name else tostring(messageType)
	if string.find(name, "Error", 1, true) then
		return "error"
	elseif string.find(name, "Warning", 1, true) then
		return "warning"
	end
	return "info"
end

return {
	DEFAULT_PORT = DEFAULT_PORT,
	PORT_FALLBACKS = PORT_FALLBACKS,
	PORT_SETTING = PORT_SETTING,
	TRUST_SETTING = TRUST_SETTING,
	MAX_MISSED_HEARTBEATS = MAX_MISSED_HEARTBEATS,
	SCRIPT_CLASSES = SCRIPT_CLASSES,
	MAX_SELECTION_ITEMS = MAX_SELECTION_ITEMS,
	MAX_NAME_LENGTH = MAX_NAME_LENGTH,
	MAX_PATH_LENGTH = MAX_PATH_LENGTH,
	MAX_HIERARCHY_DEPTH = MAX_HIERARCHY_DEPTH,
	MAX_HIERARCHY_NODES = MAX_HIERARCHY_NODES,
	HIERARCHY_ROOTS = HIERARCHY_ROOTS,
	MAX_SOURCE_SCRIPTS = MAX_SOURCE_SCRIPTS,
	MAX_SOURCE_CHARS = MAX_SOURCE_CHARS,
	MAX_TOTAL_SOURCE_CHARS = MAX_TOTAL_SOURCE_CHARS,
	MARKER_ATTRIBUTE = MARKER_ATTRIBUTE,
	MAX_GUI_NODES = MAX_GUI_NODES,
	MAX_GUI_DEPTH = MAX_GUI_DEPTH,
	PREVIEW_PREFIX = PREVIEW_PREFIX,
	SYNC_ATTRIBUTE = SYNC_ATTRIBUTE,
	SYNCED_TEXT_ATTRIBUTE = SYNCED_TEXT_ATTRIBUTE,
	MAX_LOG_BUFFER = MAX_LOG_BUFFER,
	MAX_LOG_MESSAGE_CHARS = MAX_LOG_MESSAGE_CHARS,
	MAX_ANSWER_CHARS = MAX_ANSWER_CHARS,
	BACKUP_CHUNK = BACKUP_CHUNK,
	GUI_CLASSES = GUI_CLASSES,
	GUI_OBJECTS = GUI_OBJECTS,
	TEXT_CLASSES = TEXT_CLASSES,
	IMAGE_CLASSES = IMAGE_CLASSES,
	TEXTS = TEXTS,
	formatText = formatText,
	chooseLanguage = chooseLanguage,
	versionParts = versionParts,
	isNewer = isNewer,
	charCount = charCount,
	sourceBudget = sourceBudget,
	cutSource = cutSource,
	withoutControls = withoutControls,
	shortName = shortName,
	fullPath = fullPath,
	reportedPath = reportedPath,
	isScript = isScript,
	findByPath = findByPath,
	round3 = round3,
	udim2 = udim2,
	colorText = colorText,
	HttpService = HttpService,
	RunService = RunService,
	Selection = Selection,
	ScriptEditorService = ScriptEditorService,
	ChangeHistoryService = ChangeHistoryService,
	StarterGui = StarterGui,
	CoreGui = CoreGui,
	ServerStorage = ServerStorage,
	LocalizationService = LocalizationService,
	TweenService = TweenService,
	readSource = readSource,
	textDigest = textDigest,
	writeSource = writeSource,
	readLocale = readLocale,
	themeColor = themeColor,
	CUT_NOTE = CUT_NOTE,
	cutAnswer = cutAnswer,
	resolvePath = resolvePath,
	recorded = recorded,
	logLevel = logLevel,
}
