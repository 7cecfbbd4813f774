-- The loader and the core in the Studio mock against a real bridge, driven by
-- tests/bridge/studio_plugin_test.cpp: `desktop(...)` asks that test to act
-- as the desktop (pairing code, requests, writes, stopping the bridge).

local function desktop(command, arg)
	return mock.json.decode(ask(command, if arg == nil then "" else mock.json.encode(arg)))
end

local function content()
	return mock.widgets.QuorvaneBridge:FindFirstChild("Content")
end

local function status()
	return content().Status.Text
end

local function prompt()
	return game:GetService("CoreGui"):FindFirstChild("QuorvaneConnectNotice")
end

local function click(button)
	button.Activated:Fire()
end

-- Loads the plugin with the bridge reachable on its own port (and on `alias`),
-- in a place stamped with the served project p1 unless `linked` is false.
local function start(options)
	options = options or {}
	if options.linked ~= false then
		game:GetService("ServerStorage"):SetAttribute("QuorvaneProject", "p1")
	end
	local bridge = desktop("bridge")
	if options.routed ~= false then
		route(bridge.port, bridge.port)
	end
	if options.alias then
		route(options.alias, bridge.port)
	end
	if options.trusted then
		mock.settings.QuorvaneTrusted = true
	end
	mock.settings.QuorvaneBridgePort = options.port or bridge.port
	-- Installed by this desktop, with its key, unless the case says otherwise.
	local key = options.key
	if key == nil then
		key = desktop("key")
	end
	bridge.key = key or nil
	mock.loadPlugin(loaderText(), options.core or coreText(), bridge.key)
	mock.run(0.1)
	return bridge
end

-- Both sides agree: the bridge holds the session and the widget shows it.
local function connected()
	local button = content() and content():FindFirstChild("ConnectButton")
	local shown = button ~= nil and (button.Text == "Disconnect" or button.Text == "Déconnecter")
	return shown and desktop("status").state == "connected"
end

local function pairByCode(bridge)
	content().CodeBox.Text = bridge.code
	click(content().ConnectButton)
	check(mock.runUntil(connected, 5), "manual pairing did not connect: " .. status())
end

local function pathsPosted()
	local out = {}
	for _, request in mock.requests do
		table.insert(out, (string.match(request.url, "^http://127%.0%.0%.1:%d+(.*)$")))
	end
	return out
end

local function portOf(request)
	return tonumber(string.match(request.url, "^http://127%.0%.0%.1:(%d+)"))
end

local function sessionOf(request)
	return request.headers["X-Quorvane-Session"]
end

test("english texts, prompt, refuse, then manual pairing", function()
	local bridge = start()
	local ui = content()
	eq(mock.buttons.QuorvaneBridge.Text, "Bridge")
	eq(mock.buttons.QuorvaneBridge.ToolTip, "Connect Roblox Studio to Quorvane")
	eq(mock.widgets.QuorvaneBridge.Title, "Quorvane Bridge")
	eq(mock.widgets.QuorvaneBridge.Info.FloatingXSize, 340)
	eq(mock.widgets.QuorvaneBridge.Info.MinHeight, 210)
	eq(ui.PortLabel.Text, "Port")
	eq(ui.PortBox.PlaceholderText, "34880")
	eq(ui.PortBox.Text, tostring(bridge.port))
	eq(ui.CodeLabel.Text, "Pairing code (from Quorvane)")
	eq(ui.CodeBox.PlaceholderText, "Paste the code shown in Quorvane")
	eq(ui.ConnectButton.Text, "Connect")

	check(mock.runUntil(function()
		return prompt().Enabled
	end, 5), "no prompt: " .. status())
	eq(status(), "Roblox Studio: Quorvane is asking to connect: answer in the corner of the 3D view")
	-- Its hello told the desktop it asks the user to accept, on its prompt.
	same(mock.json.decode(mock.posts("/v1/hello")[1].body), { asks = "accept" })
	eq(desktop("asking"), "accept")
	local card = prompt().Card
	eq(card.Title.Text, '<font color="#4D8DFF">Quor</font>vane · Connection attempt')
	eq(card.Text.Text, "Quorvane wants to connect to this Studio, for the project “Obby”.")
	eq(card.Accept.Text, "Accept")
	eq(card.Refuse.Text, "Refuse")
	mock.run(1)
	same(card.Position, UDim2.new(1, -16, 1, -16), "the card slides to its place")
	-- While the prompt waits it keeps saying so, once: the desktop drops an
	-- ask it has not heard for 20 s, as that of a Studio that quit.
	desktop("advance", 21000)
	eq(desktop("asking"), "nothing")
	mock.run(5)
	eq(desktop("asking"), "accept", "the waiting prompt's hello came again")
	eq(prompt().Enabled, true)
	same(card.Position, UDim2.new(1, -16, 1, -16), "the card is not shown anew")

	click(card.Refuse)
	mock.run(0.1)
	-- The desktop is told at once, and again each round, so that its page
	-- says the refusal for as long as this Studio runs; nothing else changes.
	eq(desktop("asking"), "refused", "told at once")
	local hellos = #mock.posts("/v1/hello")
	mock.run(20)
	eq(prompt().Enabled, false, "a refused prompt does not come back")
	local after = mock.posts("/v1/hello")
	check(#after >= hellos + 4, "the refusal is said each round")
	for i = hellos + 1, #after do
		same(mock.json.decode(after[i].body), { asks = "refused" })
	end
	desktop("advance", 21000)
	mock.run(4)
	eq(desktop("asking"), "refused", "still said past the desktop's 20 s")
	eq(status(), "Roblox Studio: Quorvane is asking to connect: answer in the corner of the 3D view")

	ui.CodeBox.Text = "  " .. string.sub(bridge.code, 1, 10) .. " \n\t" .. string.sub(bridge.code, 11) .. "\n"
	click(ui.ConnectButton)
	check(mock.runUntil(connected, 5), "not paired: " .. status())
	eq(status(), "Roblox Studio: Connected to Obby")
	eq(ui.ConnectButton.Text, "Disconnect")
	eq(ui.CodeBox.Text, "")
	eq(mock.settings.QuorvaneBridgePort, bridge.port)
	eq(mock.settings.QuorvaneTrusted, nil, "manual pairing leaves trust as it was")
	local handshake = mock.posts("/v1/handshake")[1]
	eq(mock.json.decode(handshake.body).token, bridge.code)
	check(string.find(handshake.headers["Content-Type"], "application/json", 1, true) ~= nil)
	eq(handshake.headers["X-Quorvane-Session"], nil)

	click(ui.ConnectButton)
	mock.run(0.5)
	eq(status(), "Roblox Studio: Disconnected")
	eq(mock.settings.QuorvaneTrusted, false)
	eq(#mock.posts("/v1/disconnect"), 1)
	eq(desktop("status").state == "connected", false)
end)

test("french texts and accept", function()
	local localization = game:GetService("LocalizationService")
	localization.RobloxLocaleId = ""
	localization.SystemLocaleId = "fr-FR"
	start()
	local ui = content()
	eq(mock.buttons.QuorvaneBridge.Text, "Lien")
	eq(mock.widgets.QuorvaneBridge.Title, "Lien Quorvane")
	eq(ui.PortLabel.Text, "Port")
	eq(ui.CodeLabel.Text, "Code d'appairage (depuis Quorvane)")
	eq(ui.CodeBox.PlaceholderText, "Colle le code affiché dans Quorvane")
	eq(ui.ConnectButton.Text, "Connecter")
	check(mock.runUntil(function()
		return prompt().Enabled
	end, 5), "no prompt: " .. status())
	eq(status(), "Roblox Studio : Quorvane demande à se connecter : réponds en bas à droite de la vue 3D")
	local card = prompt().Card
	eq(card.Title.Text, '<font color="#4D8DFF">Quor</font>vane · Tentative de connexion')
	eq(card.Text.Text, "Quorvane veut se connecter à ce Studio, pour le projet « Obby ».")
	eq(card.Accept.Text, "Accepter")
	eq(card.Refuse.Text, "Refuser")
	click(card.Accept)
	check(mock.runUntil(connected, 5), "Accept did not pair: " .. status())
	eq(mock.settings.QuorvaneTrusted, true)
	eq(prompt().Enabled, false)
	eq(status(), "Roblox Studio : connecté à Obby")
	eq(ui.ConnectButton.Text, "Déconnecter")
	local handshakes = mock.posts("/v1/handshake")
	local handshake = mock.json.decode(handshakes[1].body)
	eq(handshake.auto, true)
	eq(handshake.protocolVersion, 1)
	eq(handshake.studio.pluginVersion, "0.22.8")
	-- A Roblox user agent is not enough: the first answer is a challenge,
	-- which the plugin answers under its install key.
	eq(handshake.proof, nil)
	eq(handshakes[1].status, 403)
	local challenge = mock.json.decode(handshakes[1].reply).challenge
	eq(#challenge, 64)
	local proved = mock.json.decode(handshakes[2].body)
	eq(proved.challenge, challenge)
	eq(proved.proof, hmac(desktop("key"), "quorvane-pairing\0" .. challenge))
	eq(handshakes[2].status, 200)
	local beat
	check(mock.runUntil(function()
		beat = mock.posts("/v1/heartbeat")[1]
		return beat ~= nil
	end, 5))
	same(mock.json.decode(beat.body), { mode = "edit", pluginVersion = "0.22.8" })
	eq(desktop("status").studio.pluginVersion, "0.22.8")
end)

test("automatic pairing tries the port candidates in order", function()
	desktop("auto", false)
	local bridge = start({ trusted = true, port = 34883, alias = 34882 })
	check(mock.runUntil(function()
		return string.find(status(), "refused", 1, true) ~= nil
	end, 5), status())
	local ports = {}
	for _, request in mock.posts("/v1/handshake") do
		table.insert(ports, portOf(request))
	end
	same(ports, { 34883, 34880, 34881, 34882, 34884 }, "the port box first, then 34880 to 34884")
	local refusal = mock.json.decode(mock.posts("/v1/handshake")[4].reply).error
	eq(status(), "Roblox Studio: Quorvane refused the connection: " .. refusal)

	desktop("auto", true)
	table.clear(mock.requests)
	check(mock.runUntil(connected, 6), "no automatic pairing: " .. status())
	eq(status(), "Roblox Studio: Connected to Obby")
	check(mock.runUntil(function()
		return #mock.posts("/v1/heartbeat") > 0
	end, 5))
	eq(portOf(mock.posts("/v1/heartbeat")[1]), 34882, "the session stays on the port that answered")
	eq(bridge.port ~= 34882, true)
	-- A round while connected does nothing; the next one comes 10 s later.
	local handshakes = #mock.posts("/v1/handshake")
	mock.run(25)
	eq(#mock.posts("/v1/handshake"), handshakes)
end)

test("manual pairing errors", function()
	local bridge = start({ routed = false })
	local ui = content()
	eq(status(), "Roblox Studio: Waiting for Quorvane… open Quorvane on this computer")
	eq(#mock.posts("/v1/hello"), 6, "the port box and 34880 to 34884 were asked")
	route(bridge.port, bridge.port)
	ui.PortBox.Text = "abc"
	ui.CodeBox.Text = bridge.code
	click(ui.ConnectButton)
	eq(status(), "Roblox Studio: Error: invalid port")
	ui.PortBox.Text = tostring(bridge.port)
	ui.CodeBox.Text = "  \n\t "
	click(ui.ConnectButton)
	eq(status(), "Roblox Studio: Error: paste the pairing code from Quorvane")
	ui.CodeBox.Text = "not-the-code"
	click(ui.ConnectButton)
	mock.run(0.5)
	local refusal = mock.json.decode(mock.posts("/v1/handshake")[1].reply).error
	check(type(refusal) == "string" and refusal ~= "", "the bridge refused without a message")
	eq(status(), "Roblox Studio: Error: " .. refusal)
	eq(ui.CodeBox.Text, "not-the-code", "the code stays in its box")
	ui.PortBox.Text = "34999"
	ui.CodeBox.Text = bridge.code
	click(ui.ConnectButton)
	mock.run(0.5)
	check(
		string.find(status(), "Roblox Studio: Error: Quorvane is not reachable on port 34999 (", 1, true) == 1,
		status()
	)
	eq(mock.settings.QuorvaneBridgePort, 34999)
	eq(desktop("status").state == "connected", false)
end)

test("a plugin without an install key asks for the pairing code at once", function()
	-- Trusted by an earlier install, it still never tries a handshake it could not prove.
	local bridge = start({ key = false, trusted = true })
	local ui = content()
	local asking = "Roblox Studio: Quorvane is open: paste the pairing code it shows, then click Connect"
	check(mock.runUntil(function()
		return mock.widgets.QuorvaneBridge.Enabled
	end, 5), "the widget did not open: " .. status())
	eq(status(), asking)
	eq(prompt().Enabled, false, "no Accept that could never succeed")
	eq(#mock.posts("/v1/handshake"), 0)
	-- Its hello told the desktop it asks for the code, so that the page says where it goes.
	same(mock.json.decode(mock.posts("/v1/hello")[1].body), { asks = "code" })
	eq(desktop("asking"), "code")

	-- A wrong code's error stays while the desktop goes on answering.
	ui.CodeBox.Text = "not-the-code"
	click(ui.ConnectButton)
	mock.run(10)
	eq(status(), "Roblox Studio: Error: invalid pairing code")
	pairByCode(bridge)
	eq(status(), "Roblox Studio: Connected to Obby")

	-- Disconnected, it asks for the code again, never with the prompt.
	click(ui.ConnectButton)
	check(mock.runUntil(function()
		return status() == asking
	end, 15), status())
	eq(prompt().Enabled, false)
	eq(#mock.posts("/v1/handshake"), 2, "only the two typed codes")
end)

test("silent beats reconnect, then drop, then pair again", function()
	local bridge = start({ trusted = true })
	check(mock.runUntil(connected, 5), status())
	check(mock.runUntil(function()
		return #mock.posts("/v1/heartbeat") >= 1
	end, 5))
	desktop("stop")
	local texts = {}
	local last = status()
	mock.runUntil(function()
		if status() ~= last then
			last = status()
			table.insert(texts, last)
		end
		return string.find(last, "Disconnected", 1, true) ~= nil
	end, 15)
	eq(#texts, 2, "the first and second silent beats keep the status, the third drops: " .. mock.json.encode(texts))
	eq(texts[1], "Roblox Studio: Reconnecting to Obby…")
	check(
		string.find(texts[2], "Roblox Studio: Disconnected (Quorvane is not reachable on port " .. bridge.port .. " (", 1, true)
			== 1,
		texts[2]
	)
	eq(content().ConnectButton.Text, "Connect")
	eq(mock.settings.QuorvaneTrusted, true, "a dropped session keeps the trust")
	eq(#mock.posts("/v1/disconnect"), 0)
	local again = desktop("start")
	route(again.port, again.port)
	content().PortBox.Text = tostring(again.port)
	check(mock.runUntil(connected, 12), "the pairing loop did not pair again: " .. status())
	eq(status(), "Roblox Studio: Connected to Obby")
end)

test("a refused beat ends the session at once", function()
	start({ trusted = true })
	check(mock.runUntil(connected, 5), status())
	local old = desktop("bridge").port
	desktop("stop")
	local again = desktop("start")
	route(again.port, again.port)
	route(old, again.port)
	local beats = #mock.posts("/v1/heartbeat")
	check(mock.runUntil(function()
		return string.find(status(), "Disconnected", 1, true) ~= nil
	end, 5), status())
	eq(#mock.posts("/v1/heartbeat"), beats + 1, "one refused beat is enough")
	local refusal = mock.json.decode(mock.posts("/v1/heartbeat")[beats + 1].reply).error
	eq(status(), "Roblox Studio: Disconnected (" .. refusal .. ")")
	check(mock.runUntil(connected, 12), "not paired again: " .. status())
end)

-- A small place: two scripts, a few parts and a screen.
local function buildPlace()
	local sss = game:GetService("ServerScriptService")
	local folder = Instance.new("Folder", sss)
	folder.Name = "Game"
	local main = Instance.new("Script", folder)
	main.Name = "Main"
	main.Source = "print(1)\n"
	local util = Instance.new("ModuleScript", folder)
	util.Name = "Util"
	util.Source = "return {}\n"
	for i = 1, 3 do
		Instance.new("Part", workspace).Name = "Part" .. i
	end
	local screen = Instance.new("ScreenGui", game:GetService("StarterGui"))
	screen.Name = "Hud"
	local frame = Instance.new("Frame", screen)
	frame.Visible = true
	frame.Position = UDim2.new(0, 0, 0, 0)
	frame.Size = UDim2.new(1, 0, 1, 0)
	frame.AnchorPoint = Vector2.new(0, 0)
	frame.BackgroundColor3 = Color3.new(1, 1, 1)
	frame.BackgroundTransparency = 0
	frame.LayoutOrder = 0
	frame.ZIndex = 1
	return main, util
end

local function selectAndReport(list)
	local before = #mock.posts("/v1/selection")
	mock.select(list)
	check(mock.runUntil(function()
		return #mock.posts("/v1/selection") > before
	end, 2), "no selection report")
end

test("heartbeat work is served once, in order", function()
	local main, util = buildPlace()
	local bridge = start({ linked = false })
	pairByCode(bridge)
	selectAndReport({ main })
	for _, kind in { "hierarchy", "source", "gui" } do
		eq(desktop("request", { kind = kind }), nil, kind)
	end
	eq(desktop("request", { kind = "select", paths = { "ServerScriptService.Game.Main", "Workspace.Missing", "Workspace.Part2" } }), nil)
	eq(desktop("request", { kind = "stamp", projectId = "p1" }), nil)
	local queued = desktop("write", { { path = "ServerScriptService.Game.Main", className = "Script", old = "print(1)\n", new = "print(2)\n" } })
	check(queued.id ~= nil, mock.json.encode(queued))
	table.clear(mock.requests)
	local result
	check(mock.runUntil(function()
		result = desktop("write_result", queued.id)
		return result ~= nil and #mock.posts("/v1/gui") > 0
	end, 6), "the work did not arrive")
	mock.run(10)
	local order = {}
	for _, path in pathsPosted() do
		if path ~= "/v1/heartbeat" and path ~= "/v1/selection" then
			table.insert(order, path)
		end
	end
	same(order, {
		"/v1/hierarchy",
		"/v1/script_apply/begin",
		"/v1/script_apply/result",
		"/v1/project_info",
		"/v1/script_source",
		"/v1/gui",
	}, "each piece of work once, in the fixed order")
	eq(result.ok, true, mock.json.encode(result))
	eq(main.Source, "print(2)\n")
	eq(#mock.recordings, 1)
	eq(mock.recordings[1].name, "Quorvane: update 1 script(s)")
	eq(mock.recordings[1].operation, "Commit")
	eq(desktop("marker"), "p1")
	eq(game:GetService("ServerStorage"):GetAttribute("QuorvaneProject"), "p1")
	eq(mock.json.decode(mock.posts("/v1/project_info")[1].body).projectMarker, "p1")
	local selected = game:GetService("Selection"):Get()
	eq(#selected, 2)
	eq(selected[1], main)
	eq(selected[2].Name, "Part2")
	local sources = desktop("sources")
	eq(#sources.scripts, 1)
	eq(sources.scripts[1].source, "print(2)\n")
	eq(desktop("hierarchy").roots[1].name, "Workspace")
	eq(desktop("gui").roots[1].name, "Hud")
	eq(#mock.posts("/v1/source_changed"), 0, "the plugin's own write is no edit")

	main.Source = "print(3)\n"
	util.Source = "return 1\n"
	mock.run(0.2)
	main.Source = "print(4)\n"
	mock.run(1)
	local notices = mock.posts("/v1/source_changed")
	eq(#notices, 1, "a burst of edits gives one notice")
	same(mock.json.decode(notices[1].body).paths, { "ServerScriptService.Game.Main" })
	-- A select request whose paths all miss leaves the selection alone.
	eq(desktop("request", { kind = "select", paths = { "Nowhere.At.All" } }), nil)
	mock.run(5)
	eq(#game:GetService("Selection"):Get(), 2)
end)

test("snapshots arrive with their limits", function()
	local folder = Instance.new("Folder", workspace)
	folder.Name = "Many"
	for i = 1, 1200 do
		Instance.new("Part", folder).Name = "P" .. i
	end
	local scripts = {}
	for i = 1, 6 do
		local s = Instance.new("ModuleScript", game:GetService("ReplicatedStorage"))
		s.Name = "Big" .. i
		s.Source = string.rep(if i == 1 then "é" else "x", if i == 1 then 150000 else 100000)
		table.insert(scripts, s)
	end
	local items = {}
	for i = 1, 60 do
		table.insert(items, if i <= 6 then scripts[i] else folder:GetChildren()[i])
	end
	local bridge = start()
	pairByCode(bridge)
	selectAndReport(items)
	local selection = mock.json.decode(mock.posts("/v1/selection")[#mock.posts("/v1/selection")].body)
	eq(#selection.items, 50)
	eq(selection.total, 60)
	eq(selection.items[1].path, "ReplicatedStorage.Big1")
	eq(selection.items[1].childCount, 0)
	desktop("request", { kind = "hierarchy" })
	desktop("request", { kind = "source" })
	check(mock.runUntil(function()
		return #mock.posts("/v1/script_source") > 0
	end, 5))
	local h = desktop("hierarchy")
	eq(h.nodeCount, 1000)
	eq(h.truncated, true)
	local many = h.roots[1].children[1]
	eq(many.name, "Many")
	eq(#many.children, 998)
	eq(many.omittedChildren, 202)
	local sent = mock.json.decode(mock.posts("/v1/script_source")[1].body).scripts
	eq(#sent, 4, "100,000 characters each: the total reaches 400,000 after four")
	eq(utf8.len(sent[1].source), 100000)
	eq(sent[1].truncated, true)
	eq(sent[2].truncated, false)
	local kept = desktop("sources")
	eq(#kept.scripts, 4)
end)

test("verified writes roll back newest first", function()
	local main, util = buildPlace()
	local bridge = start()
	pairByCode(bridge)
	selectAndReport({ main, util })
	local function write()
		local queued = desktop("write", {
			{ path = "ServerScriptService.Game.Main", className = "Script", old = main.Source, new = "print('new')\n" },
			{ path = "ServerScriptService.Game.Util", className = "ModuleScript", old = util.Source, new = "return 2\n" },
		})
		check(queued.id ~= nil, mock.json.encode(queued))
		local result
		table.clear(mock.requests)
		check(mock.runUntil(function()
			result = desktop("write_result", queued.id)
			return result ~= nil
		end, 6), "no result")
		mock.run(0.5)
		return result, mock.json.decode(mock.posts("/v1/script_apply/result")[1].body)
	end

	-- Studio refuses the second script: both the editor and the property fail.
	mock.failUpdate(util, true)
	mock.failSourceSet(util, true)
	local result, body = write()
	eq(result.ok, false)
	eq(body.error, "Studio refused to update ServerScriptService.Game.Util")
	same(body.rolledBack, { "ServerScriptService.Game.Main" })
	eq(body.scripts[1].source, "print(1)\n")
	eq(main.Source, "print(1)\n")
	eq(util.Source, "return {}\n")
	eq(mock.recordings[1].name, "Quorvane: update 2 script(s)")
	eq(mock.recordings[1].operation, "Cancel")
	same(result.restored, { "ServerScriptService.Game.Main" })
	eq(#mock.posts("/v1/source_changed"), 0, "neither the write nor its rollback is an edit")
	mock.failUpdate(util, false)
	mock.failSourceSet(util, false)

	-- The editor refuses but the property takes it: the write goes through.
	mock.failUpdate(main, true)
	result, body = write()
	eq(result.ok, true, mock.json.encode(body))
	eq(main.Source, "print('new')\n")
	eq(util.Source, "return 2\n")
	mock.failUpdate(main, false)

	-- The user edits the second script after the begin call.
	local oldMain = main.Source
	mock.onReply = function(entry)
		if string.find(entry.url, "/v1/script_apply/begin", 1, true) then
			util.Source = "return 'user'\n"
		end
	end
	local queued = desktop("write", {
		{ path = "ServerScriptService.Game.Main", className = "Script", old = oldMain, new = "print('third')\n" },
		{ path = "ServerScriptService.Game.Util", className = "ModuleScript", old = util.Source, new = "return 3\n" },
	})
	table.clear(mock.requests)
	check(mock.runUntil(function()
		return #mock.posts("/v1/script_apply/result") > 0
	end, 6))
	mock.onReply = nil
	body = mock.json.decode(mock.posts("/v1/script_apply/result")[1].body)
	eq(body.error, "the script ServerScriptService.Game.Util changed while the write was being verified")
	same(body.rolledBack, { "ServerScriptService.Game.Main" })
	eq(main.Source, oldMain)
	eq(util.Source, "return 'user'\n")
	check(desktop("write_result", queued.id) ~= nil)

	-- A target deselected before the beat: nothing written, no begin call.
	queued = desktop("write", {
		{ path = "ServerScriptService.Game.Main", className = "Script", old = main.Source, new = "print('never')\n" },
	})
	check(queued.id ~= nil, mock.json.encode(queued))
	mock.select({})
	table.clear(mock.requests)
	check(mock.runUntil(function()
		return #mock.posts("/v1/script_apply/result") > 0
	end, 6))
	body = mock.json.decode(mock.posts("/v1/script_apply/result")[1].body)
	eq(body.error, "the target script ServerScriptService.Game.Main is not selected in Studio")
	same(body.rolledBack, {})
	eq(#mock.posts("/v1/script_apply/begin"), 0)
	eq(main.Source, oldMain)
end)

-- The installed core as an older release, so that the bridge's is newer.
local function olderCore()
	local source = string.gsub(coreText(), 'local PLUGIN_VERSION = "0.22.8"', 'local PLUGIN_VERSION = "0.21.0"', 1)
	return source
end

-- A core bundle: the given Core source with the carried child modules.
local function coreBundle(source)
	local modules = mock.json.decode(coreModulesText())
	modules[1].source = source
	return modules
end

-- What the desktop signs a bundle with: "quorvane-core", the version, then
-- each module's name, length and source, every piece after a NUL.
local function bundleSignature(key, version, modules)
	local message = "quorvane-core\0" .. version
	for _, module in modules do
		message ..= "\0" .. module.name .. "\0" .. #module.source .. "\0" .. module.source
	end
	return hmac(key, message)
end

local function beatsAfter(index)
	local out = {}
	for i, request in mock.requests do
		if i > index and string.find(request.url, "/v1/heartbeat", 1, true) then
			table.insert(out, request)
		end
	end
	return out
end

test("a newer signed core is swapped in with the same session", function()
	local key = desktop("key")
	start({ trusted = true, core = olderCore(), key = key })
	check(mock.runUntil(connected, 5), status())
	local since = desktop("status").connectedSince
	check(mock.runUntil(function()
		return #mock.posts("/v1/plugin/core") > 0
	end, 5), "the newer core was not fetched")
	local fetched = mock.posts("/v1/plugin/core")[1]
	local marker = #mock.requests
	check(mock.runUntil(function()
		return #beatsAfter(marker) >= 2
	end, 10), "no beats after the swap")
	eq(#mock.posts("/v1/plugin/core"), 1, "fetched once")
	eq(#mock.warnings, 0, mock.warnings[1])
	local beat = beatsAfter(marker)[2]
	eq(sessionOf(beat), sessionOf(fetched), "the same session goes on")
	eq(mock.json.decode(beat.body).pluginVersion, "0.22.8")
	-- The new core's first pairing round starts before it takes the session:
	-- the desktop turns that handshake away and the session goes on.
	-- (Each round asks for a challenge first, then proves itself.)
	local paired = 0
	for _, handshake in mock.posts("/v1/handshake") do
		if handshake.status == 200 then
			paired += 1
		elseif mock.json.decode(handshake.body).proof ~= nil then
			eq(handshake.status, 409, "a handshake while the session lives")
		end
	end
	eq(paired, 1, "one pairing only")
	eq(#mock.posts("/v1/disconnect"), 0)
	eq(mock.settings.QuorvaneTrusted, true)
	local s = desktop("status")
	eq(s.state, "connected")
	eq(s.connectedSince, since)
	eq(s.studio.pluginVersion, "0.22.8")
	eq(#mock.widgets.QuorvaneBridge:GetChildren(), 1, "the widget's content is built again once")
	eq(status(), "Roblox Studio: Connected to Obby")
	eq(#game:GetService("CoreGui"):GetChildren(), 1, "one prompt")

	plugin.Unloading:Fire()
	mock.run(1)
	eq(#mock.posts("/v1/disconnect"), 1)
	eq(sessionOf(mock.posts("/v1/disconnect")[1]), sessionOf(fetched))
	eq(mock.settings.QuorvaneTrusted, false)
	eq(desktop("status").state == "connected", false)
	local count = #mock.requests
	mock.run(30)
	eq(#mock.requests, count, "an unloaded plugin is silent")
end)

test("a replayed older core is refused and a newer one taken", function()
	local key = desktop("key")
	local older = olderCore()
	local newer = string.gsub(coreText(), 'local PLUGIN_VERSION = "0.22.8"', 'local PLUGIN_VERSION = "0.24.0"', 1)
	local offered = "0.23.0"
	-- One posing as the desktop offers newer versions but sends back an
	-- older core this desktop once signed: as a lone source, as earlier
	-- builds did, or as a bundle of its own older version.
	local oldModules, newModules = coreBundle(older), coreBundle(newer)
	local replies = {
		["0.23.0"] = { version = "0.23.0", modules = oldModules, signature = hmac(key, "0.21.0\0" .. older) },
		["0.23.1"] = { version = "0.23.1", modules = oldModules, signature = bundleSignature(key, "0.21.0", oldModules) },
		["0.24.0"] = { version = "0.24.0", modules = newModules, signature = bundleSignature(key, "0.24.0", newModules) },
	}
	mock.rewrite = function(entry, body)
		if string.find(entry.url, "/v1/heartbeat", 1, true) then
			local reply = mock.json.decode(body)
			reply.pluginCore = { version = offered }
			return mock.json.encode(reply)
		elseif string.find(entry.url, "/v1/plugin/core", 1, true) then
			return mock.json.encode(replies[offered])
		end
		return nil
	end
	start({ trusted = true, key = key })
	check(mock.runUntil(connected, 5), status())
	for _, version in { "0.23.0", "0.23.1" } do
		offered = version
		check(mock.runUntil(function()
			return #mock.warnings > 0
		end, 5), "no warning for " .. version)
		eq(
			table.remove(mock.warnings, 1),
			"Quorvane: the plugin's new version "
				.. version
				.. " was refused: it does not come from the Quorvane that installed this plugin."
		)
	end
	eq(#mock.posts("/v1/plugin/core"), 2)
	offered = "0.24.0"
	check(mock.runUntil(function()
		local beats = mock.posts("/v1/heartbeat")
		return #beats > 0 and mock.json.decode(beats[#beats].body).pluginVersion == "0.24.0"
	end, 10), "the newer core was not taken")
	eq(#mock.warnings, 0, mock.warnings[1])
	eq(desktop("status").state, "connected")
end)

test("a broken core falls back to the installed one", function()
	local key = desktop("key")
	local broken = "return function(host) error('the new core cannot start') end"
	mock.rewrite = function(entry, body)
		if string.find(entry.url, "/v1/plugin/core", 1, true) then
			local reply = mock.json.decode(body)
			reply.modules = coreBundle(broken)
			reply.signature = bundleSignature(key, reply.version, reply.modules)
			return mock.json.encode(reply)
		end
		return nil
	end
	start({ trusted = true, core = olderCore(), key = key })
	check(mock.runUntil(connected, 5), status())
	local first = sessionOf(mock.posts("/v1/handshake")[1]) or mock.json.decode(mock.posts("/v1/handshake")[1].reply).sessionId
	check(mock.runUntil(function()
		return #mock.warnings > 0
	end, 5), "no warning")
	check(
		string.find(mock.warnings[1], "Quorvane: the plugin's new version 0.22.8 could not start (", 1, true) == 1,
		mock.warnings[1]
	)
	check(string.find(mock.warnings[1], "the new core cannot start", 1, true) ~= nil, mock.warnings[1])
	check(
		string.find(mock.warnings[1], "The installed version is used until Studio restarts.", 1, true) ~= nil,
		mock.warnings[1]
	)
	-- The dropped session is not closed on the desktop, which turns automatic
	-- pairing away until that session has been silent for 5 s.
	desktop("advance", 6000)
	check(mock.runUntil(connected, 12), "the installed core did not pair again: " .. status())
	local handshakes = mock.posts("/v1/handshake")
	local second = mock.json.decode(handshakes[#handshakes].reply).sessionId
	check(second ~= first, "the fallback core starts a new session")
	mock.run(10)
	eq(#mock.posts("/v1/plugin/core"), 1, "the failed version is not fetched again")
	eq(#mock.warnings, 1)
	local beats = mock.posts("/v1/heartbeat")
	eq(mock.json.decode(beats[#beats].body).pluginVersion, "0.21.0")
end)

test("a core the installing desktop did not sign is refused", function()
	-- The plugin was installed with a key; this desktop has none, so it signs
	-- nothing, and cannot check an automatic pairing either: the code pairs.
	local bridge = start({ trusted = true, core = olderCore(), key = string.rep("0f", 32) })
	check(mock.runUntil(function()
		return string.find(status(), "refused", 1, true) ~= nil
	end, 5), status())
	eq(desktop("status").state == "connected", false)
	pairByCode(bridge)
	check(mock.runUntil(function()
		return #mock.warnings > 0
	end, 5), "no warning")
	eq(
		mock.warnings[1],
		"Quorvane: the plugin's new version 0.22.8 was refused: it does not come from the Quorvane that installed this plugin."
	)
	local fetched = mock.posts("/v1/plugin/core")[1]
	local marker = #mock.requests
	mock.run(10)
	local later = beatsAfter(marker)
	check(#later >= 3, "the running core stopped beating")
	eq(sessionOf(later[#later]), sessionOf(fetched))
	eq(mock.json.decode(later[#later].body).pluginVersion, "0.21.0")
	eq(#mock.posts("/v1/plugin/core"), 1)
	eq(connected(), true)
end)

-- The agent's side: the official MCP client calls the tools on the bridge
-- while the plugin serves them; every call's answer in order.
local function agentCalls(calls, writes)
	desktop("mcp", { calls = calls, writes = writes == true })
	local seen = nil
	check(mock.runUntil(function()
		seen = desktop("mcp_result")
		return seen ~= nil
	end, 5000), "the MCP client did not finish")
	check(seen.failure == nil, tostring(seen.failure))
	return seen.calls
end

local function livePlace()
	local map = Instance.new("Folder")
	map.Name = "Map"
	map.Parent = workspace
	for _ = 1, 3 do
		local tree = Instance.new("Model")
		tree.Name = "Tree"
		tree.Parent = map
	end
	local main = Instance.new("Script")
	main.Name = "Main"
	main.Source = "print(a)\nprint(a)\nprint(a)"
	main.Parent = game:GetService("ServerScriptService")
	local synced = Instance.new("ModuleScript")
	synced.Name = "Synced"
	synced:SetAttribute("QuorvaneSync", "ServerScriptService.Synced")
	synced.Parent = game:GetService("ServerScriptService")
	return main
end

test("live reading tools answer an agent through the bridge", function()
	local bridge = start({ linked = false })
	pairByCode(bridge)
	livePlace()
	local calls = agentCalls({
		{ name = "get_tree", arguments = { path = "Workspace.Map" } },
		{ name = "find_instances", arguments = { class_name = "Script" } },
		{ name = "read_script", arguments = { path = "ServerScriptService.Main", start_line = 2 } },
		{ name = "read_script", arguments = { path = "Workspace.Gone" } },
		{ name = "get_console_output", arguments = {} },
		{ name = "get_studio_state", arguments = {} },
		{ name = "start_stop_play", arguments = { action = "pause" } },
		{ name = "edit_script", arguments = { path = "ServerScriptService.Main", old_text = "a", new_text = "b" } },
		{ name = "insert_model", arguments = {} },
	})
	local want = {
		{ false, "Map [Folder] (3)\n  Tree [Model] ×3" },
		{ false, "1 found:\nServerScriptService.Main [Script]" },
		{ false, "-- ServerScriptService.Main [Script], lines 2-3 of 3\nprint(a)\nprint(a)" },
		{ true, 'No instance at "Workspace.Gone". Use get_tree or find_instances to find the right path.' },
		{ false, "The Output is empty." },
		{ false, nil },
		{ true, 'action must be "play", "run" or "stop".' },
		{ true, nil },
		{ true, "Unknown tool: insert_model" },
	}
	eq(#calls, #want)
	for index, call in calls do
		eq(call.isError, want[index][1], call.name)
		if want[index][2] ~= nil then
			eq(call.text, want[index][2], call.name)
		end
	end
	local state = string.split(calls[6].text, "\n")
	eq(state[1], "Place: Place1 (place id 0, universe id 0)")
	eq(state[4], "Quorvane project: Obby (place not marked as linked)")
	eq(state[#state], "Play test: none")
	check(string.find(calls[8].text, "writes are off", 1, true) ~= nil, calls[8].text)
	eq(#mock.recordings, 0, "nothing was changed in Studio")
end)

test("after a switch to another project the widget says which project is open and which the place is linked to", function()
	local bridge = start()
	pairByCode(bridge)
	eq(status(), "Roblox Studio: Connected to Obby")
	local session = desktop("status").connectedSince
	desktop("switch", "p2")
	-- Never "Connected to Other": the place is Obby's, and nothing of it is Other's.
	local elsewhere = "Roblox Studio: Connected to Quorvane, which has Other open; this place is linked to another project"
	check(mock.runUntil(function()
		return status() == elsewhere
	end, 10), "the widget still names the paired project: " .. status())
	eq(desktop("status").connectedSince, session, "the session stayed")
	local calls = agentCalls({ { name = "get_studio_state", arguments = {} } })
	eq(string.split(calls[1].text, "\n")[4], "Quorvane project: Other (place linked)")
	-- The desktop knows the projects by name: the place's is named.
	desktop("names")
	check(mock.runUntil(function()
		return status() == "Roblox Studio: Connected to Quorvane, which has Other open; this place is linked to Obby"
	end, 10), status())
	desktop("switch", "p1")
	check(mock.runUntil(function()
		return status() == "Roblox Studio: Connected to Obby"
	end, 10), status())
	desktop("release")
	check(mock.runUntil(function()
		return status() == "Roblox Studio: Connected to Quorvane"
	end, 10), "the widget still names a project: " .. status())
end)

test("a place linked to no project is said so, until it is linked to the project open", function()
	local bridge = start({ linked = false })
	pairByCode(bridge)
	local seen = { status() }
	local unlinked = "Roblox Studio: Connected to Quorvane, which has Obby open; this place is not linked to a project"
	check(mock.runUntil(function()
		if seen[#seen] ~= status() then
			table.insert(seen, status())
		end
		return status() == unlinked
	end, 10), status())
	-- Before the first beat said, the place was not taken for Obby's.
	same(seen, { "Roblox Studio: Connected to Quorvane", unlinked })
	eq(desktop("request", { kind = "stamp", projectId = "p1" }), nil)
	check(mock.runUntil(function()
		return status() == "Roblox Studio: Connected to Obby"
	end, 10), status())
	eq(game:GetService("ServerStorage"):GetAttribute("QuorvaneProject"), "p1")
end)

test("in French the widget says the same of a place linked to another project", function()
	local localization = game:GetService("LocalizationService")
	localization.RobloxLocaleId = "fr-FR"
	local bridge = start({ linked = false })
	game:GetService("ServerStorage"):SetAttribute("QuorvaneProject", "p2")
	desktop("names")
	pairByCode(bridge)
	check(mock.runUntil(function()
		return status() == "Roblox Studio : connecté à Quorvane, qui a Obby ouvert ; cette place est liée à Other"
	end, 10), status())
	eq(desktop("request", { kind = "stamp", projectId = "p9" }), nil)
	check(mock.runUntil(function()
		return status() == "Roblox Studio : connecté à Quorvane, qui a Obby ouvert ; cette place n'est liée à aucun projet"
	end, 10), status())
end)

test("a name the plugin is sent with controls is shown without them", function()
	mock.rewrite = function(entry, body)
		for _, path in { "/v1/hello", "/v1/handshake", "/v1/heartbeat" } do
			local reply = if string.find(entry.url, path, 1, true) then mock.json.decode(body) else nil
			if type(reply) == "table" and reply.projectName ~= nil then
				reply.projectName = "Ob\7by\27[31m\u{200B}\nRun\u{202E}"
				return mock.json.encode(reply)
			end
		end
		return nil
	end
	local bridge = start()
	check(mock.runUntil(function()
		return prompt().Enabled
	end, 5), "no prompt: " .. status())
	eq(prompt().Card.Text.Text, "Quorvane wants to connect to this Studio, for the project “Obby[31mRun”.")
	pairByCode(bridge)
	eq(status(), "Roblox Studio: Connected to Obby[31mRun")
	mock.run(6)
	check(#mock.posts("/v1/heartbeat") >= 2, "no beats")
	eq(status(), "Roblox Studio: Connected to Obby[31mRun")
end)

test("the widget and get_studio_state show a project's name without its controls and invisible characters", function()
	local bridge = start({ linked = false })
	pairByCode(bridge)
	desktop("switch", "p3")
	check(mock.runUntil(function()
		return status() == "Roblox Studio: Connected to Quorvane, which has Obby[31mRun open; this place is not linked to a project"
	end, 10), "the widget shows " .. string.format("%q", status()))
	local calls = agentCalls({ { name = "get_studio_state", arguments = {} } })
	eq(string.split(calls[1].text, "\n")[4], "Quorvane project: Obby[31mRun (place not marked as linked)")
end)

test("live editing tools change the place once writes are allowed", function()
	local bridge = start()
	pairByCode(bridge)
	local main = livePlace()
	local calls = agentCalls({
		{ name = "edit_script", arguments = { path = "ServerScriptService.Main", old_text = "print(a)", new_text = "print(b)" } },
		{ name = "edit_script", arguments = { path = "ServerScriptService.Main", old_text = "print(a)", new_text = "print(b)", replace_all = true } },
		{ name = "edit_script", arguments = { path = "ServerScriptService.Synced", old_text = "x", new_text = "y" } },
		{ name = "write_script", arguments = { path = "Main", source = "x" } },
		{ name = "write_script", arguments = { path = "ServerScriptService.Boot", source = "return 1", class_name = "Script" } },
		{ name = "execute_luau", arguments = { code = "return 1, 'a'" } },
		{ name = "execute_luau", arguments = { code = "local x = 1\nlocal = 2" } },
		{ name = "execute_luau", arguments = { code = "print(string.rep('x', 200000))" } },
	}, true)
	local want = {
		{ true, "old_text appears 3 times: add surrounding lines to make it unique, or set replace_all." },
		{ false, "Edited ServerScriptService.Main (3 replacements)." },
		{ true, "ServerScriptService.Synced is mirrored from the project's files by Quorvane. Change that file in the project folder instead: it reaches Studio within seconds." },
		{ true, "A script needs a parent: give its whole path, like ServerScriptService.Main." },
		{ false, "Created ServerScriptService.Boot [Script]." },
		{ false, '→ 1, "a"' },
		{ true, nil },
		{ false, string.rep("x", 150000) .. "\n… (cut: the answer was too long)" },
	}
	eq(#calls, #want)
	for index, call in calls do
		eq(call.isError, want[index][1], call.name .. " " .. index)
		if want[index][2] ~= nil then
			eq(call.text, want[index][2], call.name .. " " .. index)
		end
	end
	check(string.find(calls[7].text, "^The code does not compile: QuorvaneAI:2: ") ~= nil, calls[7].text)
	eq(main.Source, "print(b)\nprint(b)\nprint(b)")
	eq(game:GetService("ServerScriptService").Boot.Source, "return 1")
end)

test("a Play test started by an agent serves in_test calls until it is stopped", function()
	local bridge = start()
	pairByCode(bridge)
	-- The test's server loads its own copy of the plugin, which finds its way
	-- back in the test arguments.
	mock.onPlay = function()
		mock.edit = false
		mock.loadPlugin(loaderText(), coreText())
		mock.edit = true
	end
	local calls = agentCalls({
		{ name = "start_stop_play", arguments = { action = "play" } },
		{ name = "start_stop_play", arguments = { action = "run" } },
		{ name = "execute_luau", arguments = { code = "print('inside')", in_test = true } },
		{ name = "get_console_output", arguments = { in_test = true } },
		{ name = "start_stop_play", arguments = { action = "stop" } },
		{ name = "get_console_output", arguments = { in_test = true } },
	}, true)
	local want = {
		{ false, 'Play test running. Use in_test with execute_luau / get_console_output to work inside it; stop it with action "stop".' },
		{ false, "A test is already running. Stop it first." },
		{ false, "inside" },
		{ false, "[info] inside" },
		{ false, "Test stopped." },
		{ true, 'No Play test is running. Start one with start_stop_play (action "play").' },
	}
	eq(#calls, #want)
	for index, call in calls do
		eq(call.isError, want[index][1], call.name .. " " .. index)
		eq(call.text, want[index][2], call.name .. " " .. index)
	end
	same(mock.play.started[1], { quorvane = { port = bridge.port, session = mock.play.args.quorvane.session } })
	check(mock.runUntil(function()
		return #mock.play.ended > 0
	end, 5), "the test did not end")
	eq(mock.play.ended[1].reason, "Stopped by the AI")
	local polls = 0
	for _, poll in mock.polls do
		if string.find(poll.body, '"test"', 1, true) then
			polls += 1
		end
	end
	mock.run(20)
	local after = 0
	for _, poll in mock.polls do
		if string.find(poll.body, '"test"', 1, true) then
			after += 1
		end
	end
	eq(after, polls, "the test copy's loop has ended")
end)

test("code sync mirrors a Rojo project into a linked place", function()
	desktop("project_file", {
		path = "default.project.json",
		text = '{"name":"Obby","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src/shared"}},'
			.. '"ServerScriptService":{"Server":{"$path":"src/server"}}}}',
	})
	desktop("project_file", { path = "src/shared/Config.luau", text = "return 1\n" })
	desktop("project_file", { path = "src/server/Main.server.luau", text = "print('hi')\n" })
	desktop("project_file", { path = "src/server/Extra.server.luau", text = "print('extra')\n" })
	desktop("code_sync")
	local SSS = game:GetService("ServerScriptService")
	local RS = game:GetService("ReplicatedStorage")
	game:GetService("ServerStorage"):SetAttribute("QuorvaneProject", "p1")
	-- A hand-made script already holding the file's text is adopted.
	local shared = Instance.new("Folder")
	shared.Name = "Shared"
	shared.Parent = RS
	local config = Instance.new("ModuleScript")
	config.Name = "Config"
	config.Source = "return 1\n"
	config.Parent = shared
	local bridge = start()
	pairByCode(bridge)
	local function report(created, updated, removed)
		local got = nil
		check(mock.runUntil(function()
			got = desktop("sync_report")
			return got ~= nil and got.created == created and got.updated == updated and got.removed == removed
		end, 60), "no sync report " .. mock.json.encode(got) .. " for " .. mock.json.encode({ created, updated, removed }))
		same(got.errors, {})
	end
	report(3, 0, 0)
	eq(SSS.Server.Main.Source, "print('hi')\n")
	eq(SSS.Server.Main.ClassName, "Script")
	same({ SSS.Server:GetAttribute("QuorvaneSync"), SSS.Server.Main:GetAttribute("QuorvaneSync") }, { "ServerScriptService.Server", "ServerScriptService.Server.Main" })
	eq(RS.Shared.Config, config)
	eq(config:GetAttribute("QuorvaneSync"), "ReplicatedStorage.Shared.Config")
	local main = SSS.Server.Main
	desktop("project_file", { path = "src/server/Main.server.luau", text = "print('changed')\n" })
	desktop("project_file", { path = "src/server/Extra.server.luau" })
	report(0, 1, 1)
	eq(SSS.Server.Main, main)
	eq(main.Source, "print('changed')\n")
	eq(SSS.Server:FindFirstChild("Extra"), nil)
	eq(desktop("status").sync.upToDate, true)
	-- A Studio edit, then a disk edit of its file: the Studio text stays, the desktop hears which.
	main.Source = "print('studio')\n"
	desktop("project_file", { path = "src/server/Main.server.luau", text = "print('disk')\n" })
	local kept = nil
	check(mock.runUntil(function()
		kept = desktop("sync_report")
		return kept ~= nil and #kept.studioEdited > 0
	end, 60), "no report of the Studio edit " .. mock.json.encode(kept))
	same(kept.studioEdited, { "ServerScriptService.Server.Main" })
	eq(main.Source, "print('studio')\n")
	eq(desktop("status").sync.upToDate, false)
	-- Keeping the Studio text: copied into the file, the sync is clean again.
	desktop("project_file", { path = "src/server/Main.server.luau", text = "print('studio')\n" })
	check(mock.runUntil(function()
		return desktop("status").sync.upToDate == true
	end, 60), "the sync did not settle on the Studio text")
	same(desktop("sync_report").studioEdited, {})
	eq(main.Source, "print('studio')\n")
end)

test("code sync makes a single mapped file its script and leaves remotes to Rojo", function()
	desktop("project_file", {
		path = "default.project.json",
		text = '{"name":"Shop","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src/shared",'
			.. '"ModelRegistry":{"$path":"src/registry/ModelRegistry.luau"}},'
			.. '"Remotes":{"$className":"Folder","Buy":{"$className":"RemoteEvent"}}}}}',
	})
	desktop("project_file", { path = "src/shared/Util.luau", text = "return 1\n" })
	desktop("project_file", { path = "src/registry/ModelRegistry.luau", text = "return { crate = 1 }\n" })
	desktop("code_sync")
	game:GetService("ServerStorage"):SetAttribute("QuorvaneProject", "p1")
	local bridge = start()
	pairByCode(bridge)
	local got = nil
	check(mock.runUntil(function()
		got = desktop("sync_report")
		return got ~= nil and got.created == 3
	end, 60), "no sync report " .. mock.json.encode(got))
	same(got.errors, {})
	local shared = game:GetService("ReplicatedStorage").Shared
	eq(shared.ModelRegistry.ClassName, "ModuleScript")
	eq(shared.ModelRegistry.Source, "return { crate = 1 }\n")
	eq(game:GetService("ReplicatedStorage"):FindFirstChild("Remotes"), nil)
	local sync = desktop("status").sync
	eq(sync.upToDate, true)
	eq(sync.scripts, 2)
	eq(#sync.leftOut, 1)
	same({ sync.leftOut[1].path, sync.leftOut[1].className }, { "ReplicatedStorage.Remotes", "Folder" })
end)

-- The plugin runs no round for a version it tried with errors; the desktop
-- keeps that round's report with its project, so a switch away and back
-- shows the errors again instead of waiting for a round that never comes.
test("a round's errors are shown again after a switch to another project and back", function()
	desktop("project_file", {
		path = "default.project.json",
		text = '{"name":"Obby","tree":{"$className":"DataModel","ServerScriptService":{"Server":{"$path":"src/server"}}}}',
	})
	desktop("project_file", { path = "src/server/Main.server.luau", text = "print('file')\n" })
	desktop("code_sync")
	game:GetService("ServerStorage"):SetAttribute("QuorvaneProject", "p1")
	-- A script made in Studio is in the way of the file's.
	local server = Instance.new("Folder")
	server.Name = "Server"
	server.Parent = game:GetService("ServerScriptService")
	local main = Instance.new("Script")
	main.Name = "Main"
	main.Source = "print('studio')\n"
	main.Parent = server
	local bridge = start()
	pairByCode(bridge)
	local function errors()
		local got = desktop("sync_report")
		return if got ~= nil then got.errors else {}
	end
	check(mock.runUntil(function()
		return #errors() > 0
	end, 60), "no report of the script in the way")
	local function pulls()
		local n = 0
		for _, path in pathsPosted() do
			n += if path == "/v1/sync/pull" then 1 else 0
		end
		return n
	end
	local seen, pulled = errors(), pulls()
	desktop("switch", "p2")
	mock.run(6)
	eq(desktop("sync_report"), nil)
	desktop("switch", "p1")
	check(mock.runUntil(function()
		return #errors() > 0
	end, 6), "the round's report did not come back")
	same(errors(), seen)
	eq(pulls(), pulled, "the plugin ran no round again")
	local sync = desktop("status").sync
	eq(sync.upToDate, false)
	eq(main.Source, "print('studio')\n")
end)

local function shop()
	local gui = Instance.new("ScreenGui")
	gui.Name = "Shop"
	local panel = Instance.new("Frame")
	panel.Name = "Panel"
	panel.BackgroundColor3 = Color3.fromRGB(255, 0, 0)
	panel.Parent = gui
	local title = Instance.new("TextLabel")
	title.Name = "Title"
	title.TextSize = 14
	title.Parent = panel
	gui.Parent = game:GetService("StarterGui")
	return gui, panel, title
end

-- The desktop writes only over a GUI it has just inspected.
local function guiWrite(changes, undo)
	local inspected = #mock.posts("/v1/gui")
	eq(desktop("request", { kind = "gui" }), nil)
	check(mock.runUntil(function()
		return #mock.posts("/v1/gui") > inspected
	end, 30), "no GUI snapshot")
	local queued = desktop("gui_write", { changes = changes, undo = undo == true })
	check(queued.id ~= nil, tostring(queued.error))
	local result = nil
	check(mock.runUntil(function()
		result = desktop("gui_result", queued.id)
		return result ~= nil
	end, 60), "no GUI write result")
	return result
end

local function change(id, kind, path, className, fields)
	local out = { id = id, kind = kind, path = path, className = className, expectedParent = fields.expectedParent or "" }
	for key, value in fields do
		out[key] = value
	end
	return out
end

test("GUI writes are all or nothing, undo and previews leave production alone", function()
	local _, panel, title = shop()
	local bridge = start()
	pairByCode(bridge)
	local changes = {
		change("c1", "update_property", "StarterGui.Shop.Panel", "Frame", { expectedParent = "StarterGui.Shop", property = "BackgroundColor3", oldValue = "#FF0000", newValue = "#00FF00" }),
		change("c2", "create_instance", "StarterGui.Shop.Panel.Buy", "TextButton", { expectedParent = "StarterGui.Shop.Panel", properties = { { "Text", "Buy" } } }),
		change("c3", "update_property", "StarterGui.Shop.Panel.Title", "TextLabel", { expectedParent = "StarterGui.Shop.Panel", property = "TextSize", oldValue = "20", newValue = "18" }),
	}
	local failed = guiWrite(changes)
	same({ failed.ok, failed.applied, failed.rolledBack, failed.error }, {
		false, {}, { "StarterGui.Shop.Panel", "StarterGui.Shop.Panel.Buy" },
		"StarterGui.Shop.Panel.Title.TextSize changed in Studio since Quorvane read it (stale)",
	})
	eq(panel.BackgroundColor3.G, 0)
	eq(panel:FindFirstChild("Buy"), nil)
	eq(status(), "Roblox Studio: GUI write refused: StarterGui.Shop.Panel.Title.TextSize changed in Studio since Quorvane read it (stale)")
	changes[3].oldValue = "14"
	local applied = guiWrite(changes)
	same({ applied.ok, applied.applied }, { true, { "StarterGui.Shop.Panel", "StarterGui.Shop.Panel.Buy", "StarterGui.Shop.Panel.Title" } })
	same({ panel.BackgroundColor3.G, panel.Buy.Text, title.TextSize }, { 1, "Buy", 18 })
	eq(status(), "Roblox Studio: GUI applied (3 change(s))")
	local undone = guiWrite(changes, true)
	eq(undone.ok, true)
	same({ panel.BackgroundColor3.G, panel:FindFirstChild("Buy"), title.TextSize }, { 0, nil, 14 })
	eq(status(), "Roblox Studio: GUI change undone")
	-- A preview works on clones inside its own container.
	local queued = desktop("preview", { container = "QuorvanePreview_Shop", changes = { changes[1] } })
	check(queued.id ~= nil, tostring(queued.error))
	check(mock.runUntil(function()
		return game:GetService("StarterGui"):FindFirstChild("QuorvanePreview_Shop") ~= nil and #mock.posts("/v1/ui_preview/result") > 0
	end, 60), "no preview")
	local preview = game:GetService("StarterGui").QuorvanePreview_Shop
	eq(preview.Panel.BackgroundColor3.G, 1)
	eq(panel.BackgroundColor3.G, 0, "production untouched")
	eq(status(), "Roblox Studio: Preview built: QuorvanePreview_Shop")
end)

test("a preview removed while Studio is making it is removed, and Studio confirms", function()
	local bridge = start()
	pairByCode(bridge)
	local starterGui = game:GetService("StarterGui")
	local function reported(round)
		local result = nil
		check(mock.runUntil(function()
			result = desktop("preview_clear_result", round)
			return result ~= nil
		end, 30), "the removal was not confirmed")
		return result
	end
	-- Removed before Studio made it: the preview is withdrawn and never shown.
	local first = desktop("preview", { container = "QuorvanePreview_Shop", changes = {} })
	local round = desktop("clear_preview", nil)
	check(type(round) == "string", "no removal round")
	same(reported(round), { ok = true, requestId = round })
	eq(starterGui:FindFirstChild("QuorvanePreview_Shop"), nil)
	eq(desktop("status").uiPreviewContainer, nil)
	eq(#mock.posts("/v1/ui_preview/result"), 0, "the withdrawn preview was not made: " .. first.id)
	-- A removal, then a new preview of the same name, both in one beat: the
	-- newer preview stays.
	desktop("preview", { container = "QuorvanePreview_Shop", changes = {} })
	check(mock.runUntil(function()
		return desktop("status").uiPreviewContainer == "QuorvanePreview_Shop"
	end, 30), "no preview")
	round = desktop("clear_preview", nil)
	desktop("preview", { container = "QuorvanePreview_Shop", changes = {} })
	same(reported(round), { ok = true, requestId = round })
	check(mock.runUntil(function()
		return desktop("status").uiPreviewContainer == "QuorvanePreview_Shop"
	end, 30), "the newer preview is not live")
	check(starterGui:FindFirstChild("QuorvanePreview_Shop") ~= nil, "the newer preview was removed")
end)

test("captured Output lines reach the desktop after each beat", function()
	local bridge = start()
	pairByCode(bridge)
	mock.log("before capture")
	desktop("capture", true)
	check(mock.runUntil(function()
		local beats = mock.posts("/v1/heartbeat")
		return #beats > 0 and string.find(beats[#beats].reply or "", '"captureLogs":true', 1, true) ~= nil
	end, 30), "capture was not turned on")
	for i = 1, 250 do
		mock.log("line " .. i, if i == 250 then "MessageError" else "MessageOutput")
	end
	check(mock.runUntil(function()
		return #mock.posts("/v1/runtime_logs") > 0
	end, 30), "no lines posted")
	local lines = desktop("logs")
	eq(#lines, 200)
	same({ lines[1].message, lines[1].level, lines[200].message, lines[200].level }, { "line 51", "info", "line 250", "error" })
end)

test("a command without an id gets no answer, an unknown tool its refusal", function()
	local bridge = start()
	pairByCode(bridge)
	local served = false
	mock.rewrite = function(entry, body)
		if served or not string.find(entry.url, "/v1/commands/wait", 1, true) then
			return nil
		end
		served = true
		return mock.json.encode({ commands = { { tool = "get_tree" }, "not a command", { id = 7, tool = "get_tree" }, { id = "x1", tool = "nope" } } })
	end
	check(mock.runUntil(function()
		return served and #mock.posts("/v1/commands/result") > 0
	end, 60), "no answer")
	mock.run(2)
	local answers = mock.posts("/v1/commands/result")
	eq(#answers, 1)
	same(mock.json.decode(answers[1].body), { id = "x1", ok = false, text = "Unknown tool: nope" })
end)

-- The desktop's place backup: a snapshot fetched in pieces and stored, then
-- put back after the place changed.
-- desktop_test's asset_bank_insert_model: its call waits for the plugin's
-- answer, so the desktop starts it and is asked for its end.
test("a bank model is added to the place under the asset's name", function()
	local bridge = start()
	pairByCode(bridge)
	desktop("insert")
	local done = nil
	check(mock.runUntil(function()
		done = desktop("insert_result")
		return done ~= nil
	end, 5000), "the insert did not finish")
	eq(done.error, nil)
	eq(done.text, "Added Workspace.Crate (2 parts).")
	local crate = workspace:FindFirstChild("Crate")
	check(crate ~= nil, "no model named after the asset")
	same({ crate.Lid.Temporary, crate.Lid.MeshId, crate.Base.Material.Name }, { nil, "rbxassetid://1001", "Wood" })
	eq(#mock.uploads, 2, "every part's mesh is uploaded")
	-- Code sync may record its own step while the insert runs on a slow machine.
	local names = {}
	for _, recording in mock.recordings do
		table.insert(names, recording.name)
	end
	check(table.find(names, "Quorvane: add Crate") ~= nil, "no undo step for the insert: " .. table.concat(names, ", "))
end)

local function backupRun(command, arg)
	desktop(command, arg)
	local seen = nil
	check(mock.runUntil(function()
		seen = desktop("backup_result")
		return seen ~= nil
	end, 5000), command .. " did not finish")
	check(seen.error == nil, tostring(seen.error))
	return seen
end

test("a place backup is taken in pieces and put back through the long poll", function()
	local bridge = start()
	pairByCode(bridge)
	livePlace()
	local taken = backupRun("backup")
	local backup = taken.backup
	eq(backup.reason, "by you")
	check(#backup.roots >= 2, "the place's roots were not listed")
	for _, root in backup.roots do
		eq(taken.files[root.name], root.size)
	end
	workspace:FindFirstChild("Map"):Destroy()
	eq(workspace:FindFirstChild("Map"), nil)
	local restored = backupRun("restore", backup.id)
	check(string.find(restored.text, "Place restored", 1, true) ~= nil, restored.text)
	check(workspace:FindFirstChild("Map") ~= nil, "the place was not put back")
	eq(workspace:FindFirstChild("Map").ClassName, "Folder")
end)

test("an accepted animation becomes a KeyframeSequence of its baked frames", function()
	local bridge = start()
	pairByCode(bridge)
	local done = backupRun("animation")
	eq(string.split(done.text, "\n")[1], "Added ServerStorage.Quorvane Animations.Wave (31 frames, plays once, priority Action).")
	local sequence = mock.find(game:GetService("ServerStorage"), "Quorvane Animations.Wave")
	eq(sequence.ClassName, "KeyframeSequence")
	eq(sequence.Loop, false)
	local keyframes = sequence:GetChildren()
	eq(#keyframes, 31)
	eq(keyframes[31].Time, 1)
	local shoulder = mock.find(keyframes[16], "HumanoidRootPart.LowerTorso.UpperTorso.RightUpperArm")
	check(shoulder ~= nil and shoulder.ClassName == "Pose", "the arm's pose hangs under its parents")
	-- Half-way the arm is raised 150 degrees about z: sin(75°) in the quaternion.
	check(math.abs(shoulder.CFrame.quaternion[3] - math.sin(math.rad(75))) < 1e-4, "the arm is raised")
end)
