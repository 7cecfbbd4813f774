--!strict
-- Quorvane's Studio plugin core. The loader (init.server.luau) requires this
-- module and calls the function it returns with its `host` table; that
-- function builds the Bridge button, the widget and the connection prompt,
-- pairs with the desktop, keeps the session alive with heartbeats, serves the
-- work a heartbeat hands out, and returns the function that stops it. Studio
-- compiles at most 200 locals per function, so pure helpers sit above the
-- factory and per-core state is grouped.

local PROTOCOL_VERSION = 1
local PLUGIN_VERSION = "0.22.0"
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

	local function post(port: number, path: string, body: any, sessionId: string?): (boolean, any, boolean)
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
				return false, value.error, false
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

	-- Work this core does not carry yet; the steps keep their place in the order.
	local function runtimeLogsStep(_s: any, _reply: any) end
	local function syncStep(_s: any, _reply: any) end
	local function uiApplyStep(_s: any, _reply: any) end
	local function uiPreviewStep(_s: any, _reply: any) end
	local function uiPreviewClearStep(_s: any, _reply: any) end
	local function syncReset() end
	local function syncApplied(): string?
		return nil
	end
	local function hookOutput() end
	local function unhookOutput() end
	local function commandLoop(_s: any, _target: string) end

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
		runtimeLogsStep(s, if object then reply else nil)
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
		syncStep(s, reply)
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
		uiApplyStep(s, reply)
		uiPreviewStep(s, reply)
		uiPreviewClearStep(s, reply)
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
			local ok, reply, unreachable = post(port, "/v1/handshake", {
				protocolVersion = PROTOCOL_VERSION,
				auto = true,
				studio = handshakeStudio(),
			})
			if session ~= nil or not host.alive() then
				return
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
