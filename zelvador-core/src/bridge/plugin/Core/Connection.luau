--!strict
-- The connection: the Bridge button, its widget and the pairing prompt,
-- manual and automatic pairing, the heartbeat loop that hands each reply's
-- work to its part, the command loops and the offer of a newer core.

local Helpers = require(script.Parent.Helpers)
local CoreGui = Helpers.CoreGui
local DEFAULT_PORT = Helpers.DEFAULT_PORT
local HttpService = Helpers.HttpService
local MARKER_ATTRIBUTE = Helpers.MARKER_ATTRIBUTE
local MAX_MISSED_HEARTBEATS = Helpers.MAX_MISSED_HEARTBEATS
local PORT_FALLBACKS = Helpers.PORT_FALLBACKS
local PORT_SETTING = Helpers.PORT_SETTING
local RunService = Helpers.RunService
local Selection = Helpers.Selection
local ServerStorage = Helpers.ServerStorage
local TEXTS = Helpers.TEXTS
local TRUST_SETTING = Helpers.TRUST_SETTING
local TweenService = Helpers.TweenService
local chooseLanguage = Helpers.chooseLanguage
local cutAnswer = Helpers.cutAnswer
local formatText = Helpers.formatText
local isNewer = Helpers.isNewer
local readLocale = Helpers.readLocale
local resolvePath = Helpers.resolvePath
local themeColor = Helpers.themeColor
local withoutControls = Helpers.withoutControls

local Snapshots = require(script.Parent.Snapshots)
local makeSnapshots = Snapshots.makeSnapshots

local LiveTools = require(script.Parent.LiveTools)
local makeLiveTools = LiveTools.makeLiveTools

local Work = require(script.Parent.Work)
local makeWork = Work.makeWork

local Commands = require(script.Parent.Commands)
local makeInternalCommands = Commands.makeInternalCommands

local PROTOCOL_VERSION = 1

local function start(host: any, PLUGIN_VERSION: string)
	local plugin = host.plugin
	local texts = TEXTS[chooseLanguage(readLocale())]
	local LOADED_IN_TEST = not RunService:IsEdit()

	-- Per-core state; the request ids belong to the core, not to a session.
	local session: any = nil
	local busy = false
	local trusted = plugin:GetSetting(TRUST_SETTING) == true
	local declined = false
	-- Without the install key the desktop's challenge can never be answered,
	-- so Accept would always fail: only the pairing code connects this plugin.
	-- A loader from before `keyed` holds a key whenever it can prove.
	local keyless = if type(host.keyed) == "function" then not host.keyed() else type(host.prove) ~= "function"
	local codeAsked = false
	local handled: { [string]: string? } = {}
	local triedCoreVersion: string? = host.state.triedCoreVersion
	local counters = { selection = 0 }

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

	-- A project is named as connected only when the place is linked to it;
	-- for any other place the widget says which project Quorvane has open
	-- and what the place is linked to. `placeProject` is what the last beat
	-- said: nil before any, false for a place linked to no project.
	local function connectedText(s: any): string
		local place = s.placeProject
		if s.projectName == "" then
			return texts.connected
		elseif place == nil then
			return if s.linkedHere then formatText(texts.connectedTo, s) else texts.connected
		elseif place == false then
			return formatText(texts.notLinked, s)
		elseif place.id == s.projectId then
			return formatText(texts.connectedTo, s)
		elseif place.name ~= "" then
			return formatText(texts.linkedElsewhere, { projectName = s.projectName, linkedName = place.name })
		end
		return formatText(texts.linkedToAnother, s)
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
		projectName = withoutControls(projectName)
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

	-- The selection, the snapshots and the verified write of selected scripts.
	local snapshots = makeSnapshots({
		post = function(s: any, path: string, body: any)
			return post(s.port, path, body, s.id)
		end,
		session = function()
			return session
		end,
	})
	local unwatch, reportSelection, selectPaths = snapshots.unwatch, snapshots.reportSelection, snapshots.selectPaths
	local sendHierarchy, sendGui, sendScriptSources = snapshots.sendHierarchy, snapshots.sendGui, snapshots.sendScriptSources
	local handleApplyRequest = snapshots.handleApplyRequest

	local function stampProject(s: any, projectId: string)
		pcall(function()
			ServerStorage:SetAttribute(MARKER_ATTRIBUTE, projectId)
		end)
		post(s.port, "/v1/project_info", studioInfo(), s.id)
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
		if not ok or type(reply) ~= "table" or reply.version ~= version or type(reply.modules) ~= "table" then
			return false
		end
		if session ~= s then
			return false
		end
		task.defer(function()
			local taken = host.reload(reply.modules, version, reply.signature)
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
				-- The desktop may switch to another project and keep this
				-- session; each beat names the project it serves now, and the
				-- one the place is linked to (a desktop that says neither
				-- leaves them as they were).
				if type(reply) == "table" and type(reply.projectName) == "string" then
					s.projectName = withoutControls(reply.projectName)
				end
				if type(reply) == "table" and type(reply.projectId) == "string" then
					local place = reply.placeProject
					s.projectId = reply.projectId
					s.placeProject = if type(place) == "table" and type(place.id) == "string"
						then { id = place.id, name = if type(place.name) == "string" then withoutControls(place.name) else "" }
						else false
				end
				local text = connectedText(s)
				if missed > 0 or text ~= s.shown then
					missed = 0
					s.shown = text
					setStatus(text)
				end
				if actOnReply(s, reply) then
					return
				end
			end
		end
	end

	local function establishSession(port: number, id: string, projectName: any, interval: any, projectId: any)
		local s: { [string]: any } = {
			id = id,
			port = port,
			projectName = if type(projectName) == "string" then withoutControls(projectName) else "",
			heartbeatInterval = if type(interval) == "number" and interval == interval then math.max(1, interval) else 5,
			projectId = if type(projectId) == "string" then projectId else "",
		}
		-- Until the first beat says, the place's own stamp tells whether it is the served project's.
		s.linkedHere = s.projectId ~= "" and projectMarker() == s.projectId
		session = s
		codeAsked = false
		hidePrompt()
		syncReset()
		s.shown = connectedText(s)
		setStatus(s.shown)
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
		establishSession(port, reply.sessionId, reply.projectName, reply.heartbeatIntervalSecs, reply.projectId)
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
		if not trusted or keyless then
			-- The hello says what this plugin asks of the user until it pairs, so
			-- that Quorvane's page can say where to answer; it is said again
			-- while the prompt waits, as the desktop drops an ask it stops hearing.
			-- Once the user refused, each round says that instead, so that the
			-- page says it until this Studio pairs or quits; nothing else follows.
			local refusing = declined
			local hello = { asks = if refusing then "refused" elseif keyless then "code" else "accept" }
			for _, port in candidates do
				local ok, reply = post(port, "/v1/hello", hello)
				-- An answer to the prompt meanwhile settles what comes next.
				if session ~= nil or not host.alive() or declined ~= refusing or (trusted and not keyless) then
					return
				end
				if ok and type(reply) == "table" and reply.app == "Quorvane" then
					if refusing then
						return
					end
					if not keyless then
						if not prompt.gui.Enabled then
							showPrompt(if type(reply.projectName) == "string" then reply.projectName else "")
							setStatus(texts.asking)
						end
					elseif not codeAsked then
						-- Once per appearance of the desktop, so that a manual
						-- pairing's error stays readable.
						codeAsked = true
						setStatus(texts.needsCode)
						widget.Enabled = true
					end
					return
				end
			end
			if prompt.gui.Enabled or refusing then
				return
			end
			codeAsked = false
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
					establishSession(port, reply.sessionId, reply.projectName, reply.heartbeatIntervalSecs, reply.projectId)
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
		-- Told at once: the page drops the ask it shows.
		task.spawn(tryAutoConnect)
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
			establishSession(handed.port, handed.id, handed.projectName, handed.heartbeatInterval, handed.projectId)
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
					projectId = s.projectId,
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

return {
	start = start,
}
