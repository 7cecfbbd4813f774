-- The core's pure helpers and the loader's swap rules, in the Studio mock
-- without a desktop.

local function helpers()
	local ok, chunk = compile(
		coreHelperText(),
		"CoreHelpers"
	)
	assert(ok, chunk)
	return chunk()
end

test("isNewer reads major.minor.patch as numbers and never downgrades", function()
	local h = helpers()
	for _, case in
		{
			{ "0.23.0", "0.22.0", true },
			{ "0.22.0", "0.22.0", false },
			{ "0.21.9", "0.22.0", false },
			{ "0.22.10", "0.22.9", true },
			{ "1.0.0", "0.99.99", true },
			{ "0.22.1-beta", "0.22.0", true },
			{ "0.23", "0.22.0", false },
			{ "banana", "0.0.0", false },
			{ "0.0.1", "banana", true },
		}
	do
		eq(h.isNewer(case[1], case[2]), case[3], case[1] .. " vs " .. case[2])
	end
end)

test("the language is French only for a locale starting with fr", function()
	local h = helpers()
	for _, case in
		{
			{ "fr-CA", "en-us", "fr" },
			{ "FR", "en-us", "fr" },
			{ "en-US", "fr-FR", "en" },
			{ "", "fr-FR", "fr" },
			{ nil, "fr-fr", "fr" },
			{ nil, nil, "en" },
			{ "f", "fr-FR", "en" },
		}
	do
		eq(h.chooseLanguage(case[1], case[2]), case[3], tostring(case[1]) .. "/" .. tostring(case[2]))
	end
end)

test("both languages carry every text, and fields are filled literally", function()
	local h = helpers()
	for key, text in h.TEXTS.en do
		check(type(h.TEXTS.fr[key]) == "string", "no French text for " .. key)
		local enFields, frFields = {}, {}
		for field in string.gmatch(text, "{(%w+)}") do
			table.insert(enFields, field)
		end
		for field in string.gmatch(h.TEXTS.fr[key], "{(%w+)}") do
			table.insert(frFields, field)
		end
		same(frFields, enFields, "fields of " .. key)
	end
	for key in h.TEXTS.fr do
		check(h.TEXTS.en[key] ~= nil, "no English text for " .. key)
	end
	eq(h.formatText(h.TEXTS.en.dropped, { message = "100% %1 gone" }), "Disconnected (100% %1 gone)")
	eq(h.formatText(h.TEXTS.fr.wantsProject, { projectName = "Obby" }), "Quorvane veut se connecter à ce Studio, pour le projet « Obby ».")
	eq(h.TEXTS.fr.port, h.TEXTS.en.port)
end)

test("source budgets count and cut in characters, in bytes when not UTF-8", function()
	local h = helpers()
	eq(h.sourceBudget(0), 100000)
	eq(h.sourceBudget(350000), 50000)
	eq(h.sourceBudget(400000), 0)
	local text, cut, length = h.cutSource(string.rep("é", 10), 4)
	eq(text, "éééé")
	eq(cut, true)
	eq(length, 4)
	text, cut, length = h.cutSource("abc", 3)
	eq(text, "abc")
	eq(cut, false)
	eq(length, 3)
	local invalid = "ab\255cdef"
	text, cut, length = h.cutSource(invalid, 4)
	eq(text, "ab\255c")
	eq(cut, true)
	eq(length, 4)
	text, cut, length = h.cutSource(string.rep("x", 150000), h.sourceBudget(0))
	eq(#text, 100000)
	eq(cut, true)
end)

test("withoutControls leaves out controls, format characters, separators and default-ignorables", function()
	local h = helpers()
	for _, case in
		{
			{ "\0\31 ~\127\u{80}\u{9F}\u{A0}café 日本 🎮", " ~\u{A0}café 日本 🎮" },
			{ "a\u{2028}b\u{2029}c\u{202A}d\u{202E}e\u{2066}f\u{2069}g\u{200E}h\u{200F}i\u{61C}j\u{200D}k\u{5D0}", "abcdefghijk\u{5D0}" },
			{ "e\u{301} \u{1D49C} \u{20BB7}\u{E0041}", "e\u{301} \u{1D49C} \u{20BB7}" },
			{ "Ob\7by\27[31m\u{200B}\nRun", "Obby[31mRun" },
			{ "\u{AD}\u{34F}\u{180E}\u{3164}\u{FE0F}\u{FEFF}\u{FFF9}\u{1BCA0}\u{E0FFF}|", "|" },
			{ "ab\255c\7d\n", "ab\255cd" },
			{ "", "" },
		}
	do
		eq(h.withoutControls(case[1]), case[2], string.format("%q", case[1]))
	end
end)

test("Explorer snapshot stops at 1,000 nodes and depth 8 and counts what it left out", function()
	local h = helpers()
	local ws = game:GetService("Workspace")
	for i = 1, 2000 do
		Instance.new("Part", ws).Name = "Part" .. i
	end
	local roots, truncated = h.snapshotHierarchy({ ws, game:GetService("StarterGui") })
	eq(truncated, true)
	eq(#roots, 1, "a root past the limit is left out")
	eq(#roots[1].children, 999)
	eq(roots[1].omittedChildren, 1001)

	local deep = Instance.new("Folder", game:GetService("ReplicatedStorage"))
	local node = deep
	for depth = 3, 8 do
		node = Instance.new("Folder", node)
		node.Name = "Level" .. depth
	end
	for i = 1, 12 do
		Instance.new("Part", node)
	end
	roots, truncated = h.snapshotHierarchy({ game:GetService("ReplicatedStorage") })
	eq(truncated, true)
	local walk = roots[1]
	for _ = 2, 8 do
		walk = walk.children[1]
	end
	eq(walk.name, "Level8")
	eq(#walk.children, 0)
	eq(walk.omittedChildren, 12)
	local long = Instance.new("Part", game:GetService("StarterGui"))
	long.Name = string.rep("n", 150)
	roots = h.snapshotHierarchy({ game:GetService("StarterGui") })
	eq(#roots[1].children[1].name, 100)
end)

test("GUI snapshot keeps GUI classes, skips previews and reads properties guarded", function()
	local h = helpers()
	local sg = game:GetService("StarterGui")
	local screen = Instance.new("ScreenGui", sg)
	screen.Name = "Hud"
	local frame = Instance.new("Frame", screen)
	frame.Visible = true
	frame.Position = UDim2.new(0.5, 10, 0.25, -4)
	frame.Size = UDim2.fromOffset(200, 100)
	frame.AnchorPoint = Vector2.new(0.5, 0.5)
	frame.BackgroundColor3 = Color3.fromRGB(255, 128, 0)
	frame.BackgroundTransparency = 0.12345
	frame.LayoutOrder = 2
	frame.ZIndex = 3
	local script = Instance.new("LocalScript", frame)
	Instance.new("Frame", script)
	local label = Instance.new("TextLabel", frame)
	label.Visible = true
	label.Position = UDim2.new(0, 0, 0, 0)
	label.Size = UDim2.new(1, 0, 0, 20)
	label.AnchorPoint = Vector2.new(0, 0)
	label.BackgroundColor3 = Color3.new(0, 0, 0)
	label.BackgroundTransparency = 1
	label.LayoutOrder = 0
	label.ZIndex = 1
	label.Text = string.rep("t", 90)
	label.TextSize = 14
	label.TextColor3 = Color3.new(1, 1, 1)
	local broken = Instance.new("Frame", frame)
	broken.Visible = false
	mock.throwOnRead(broken, "Position", "no position")
	Instance.new("ScreenGui", sg).Name = "QuorvanePreview_1"
	Instance.new("ScreenGui", sg).Name = "OldQuorvanePreview_1"
	local roots, truncated = h.snapshotGui(sg)
	eq(truncated, false)
	eq(#roots, 1)
	local f = roots[1].children[1]
	same(f.position, { 0.5, 10, 0.25, -4 })
	same(f.anchorPoint, { 0.5, 0.5 })
	eq(f.backgroundColor3, "#FF8000")
	eq(f.backgroundTransparency, 0.123)
	eq(f.path, "")
	eq(#f.children, 2, "the LocalScript and its subtree are left out")
	eq(#f.children[1].text, 80)
	eq(f.children[1].textColor3, "#FFFFFF")
	eq(f.children[2].visible, false)
	eq(f.children[2].position, nil)
end)

test("findByPath walks names from the root and finds nothing for a missing piece", function()
	local h = helpers()
	local folder = Instance.new("Folder", game:GetService("ServerScriptService"))
	folder.Name = "Game"
	local s = Instance.new("Script", folder)
	s.Name = "Main"
	eq(h.findByPath(game, "ServerScriptService.Game.Main"), s)
	eq(h.findByPath(game, "..ServerScriptService..Game.Main."), s)
	eq(h.findByPath(game, "ServerScriptService.Nope.Main"), nil)
	eq(h.findByPath(game, ""), nil)
end)

-- The loader with small cores, to see the swap rules by themselves.
local KEY = string.rep("ab", 32)
local function smallCore(name)
	return [[return function(host)
  mock.hosts = mock.hosts or {}
  table.insert(mock.hosts, host)
  host.toolbar("Quorvane")
  local frame = Instance.new("Frame")
  frame.Parent = host.widget("W", DockWidgetPluginGuiInfo.new())
  table.insert(mock.started, "]] .. name .. [[")
  host.state.session = host.state.session or { id = "s-]] .. name .. [[" }
  return function(reason) table.insert(mock.stopped, "]] .. name .. [[ " .. reason) end
end]]
end

local function loadSmall(key, version)
	mock.started, mock.stopped = {}, {}
	local installed = smallCore("installed")
	if version ~= nil then
		installed = 'local PLUGIN_VERSION = "' .. version .. '"\n' .. installed
	end
	mock.loadPlugin(loaderText(), installed, key)
	mock.run(0.1)
	return mock.hosts[#mock.hosts]
end

-- A core as the desktop offers it: Core, then its children.
local function bundle(source, children)
	local modules = { { name = "Core", source = source } }
	for _, child in children or {} do
		table.insert(modules, child)
	end
	return modules
end

-- What the installing desktop signs: "quorvane-core", the version, then each
-- module's name, length and source, every piece after a NUL.
local function signed(version, modules, key)
	if type(modules) == "string" then
		modules = bundle(modules)
	end
	local message = "quorvane-core\0" .. version
	for _, module in modules do
		message ..= "\0" .. module.name .. "\0" .. #module.source .. "\0" .. module.source
	end
	return hmac(key or KEY, message)
end

test("a signed newer core is swapped in, keeping state, toolbar and widget", function()
	local host = loadSmall(KEY)
	local source = smallCore("newer")
	eq(host.reload(bundle(source), "0.23.0", signed("0.23.0", source)), true)
	same(mock.started, { "installed", "newer" })
	same(mock.stopped, { "installed reload" })
	eq(host.alive(), false)
	eq(mock.hosts[2].state.session.id, "s-installed", "the session record is handed over")
	eq(#mock.widgets.W:GetChildren(), 1, "the old core's widget content is swept")
	eq(#mock.warnings, 0)
	eq(host.reload(bundle(source), "0.24.0", signed("0.24.0", source)), false, "a stopped core cannot reload")
	plugin.Unloading:Fire()
	same(mock.stopped, { "installed reload", "newer unload" })
end)

test("a core without the installer's signature is refused and the running core kept", function()
	for _, case in
		{
			{ key = KEY, signature = hmac(string.rep("cd", 32), "x") },
			{ key = KEY, signature = nil },
			{ key = nil, signature = "anything" },
			-- Over the source alone, or over another version: not this core's.
			{ key = KEY, signature = hmac(KEY, smallCore("intruder")) },
			{ key = KEY, signature = signed("8.0.0", smallCore("intruder")) },
			-- The lone source's signature of earlier builds: no bundle's.
			{ key = KEY, signature = hmac(KEY, "9.0.0\0" .. smallCore("intruder")) },
		}
	do
		local host = loadSmall(case.key)
		local source = smallCore("intruder")
		eq(host.reload(bundle(source), "9.0.0", case.signature), false)
		same(mock.started, { "installed" })
		same(mock.stopped, {})
		eq(host.alive(), true)
		eq(
			mock.warnings[#mock.warnings],
			"Quorvane: the plugin's new version 9.0.0 was refused: it does not come from the Quorvane that installed this plugin."
		)
	end
end)

-- A Core whose name comes from its child module `Label`.
local LABELLED = [[return function(host)
  table.insert(mock.hosts, host)
  table.insert(mock.started, require(script.Label))
  return function(reason) table.insert(mock.stopped, require(script.Label) .. " " .. reason) end
end]]
local function labelled(label)
	return bundle(LABELLED, { { name = "Label", source = 'return "' .. label .. '"' }, { name = "Zeta", source = "return 0" } })
end

test("a core bundle is taken only as the unit the desktop signed", function()
	local host = loadSmall(KEY)
	local refusal = "Quorvane: the plugin's new version %s was refused: it does not come from the Quorvane that installed this plugin."
	local one = labelled("one")
	eq(host.reload(one, "0.23.0", signed("0.23.0", one)), true)
	same(mock.started, { "installed", "one" })
	host = mock.hosts[#mock.hosts]
	local two, three = labelled("two"), labelled("three")
	local changed = labelled("two")
	changed[3].source = "return 1"
	local reordered = { two[1], two[3], two[2] }
	local cases = {
		{ "a module changed after signing", changed, "0.24.0", signed("0.24.0", two) },
		{ "another version's module", { three[1], two[2], three[3] }, "0.25.0", signed("0.25.0", three) },
		{ "its modules under another version's signature", two, "0.25.0", signed("0.25.0", three) },
		{ "a module left out", { two[1], two[2] }, "0.24.0", signed("0.24.0", two) },
		{ "children out of order", reordered, "0.24.0", signed("0.24.0", reordered) },
		{ "Core not first", { two[2], two[1] }, "0.24.0", signed("0.24.0", { two[2], two[1] }) },
		{ "a lone source", LABELLED, "0.24.0", hmac(KEY, "0.24.0\0" .. LABELLED) },
		{ "a lone source, as a bundle would sign it", LABELLED, "0.24.0", signed("0.24.0", LABELLED) },
	}
	for _, case in cases do
		eq(host.reload(case[2], case[3], case[4]), false, case[1])
		eq(mock.warnings[#mock.warnings], string.format(refusal, case[3]), case[1])
		eq(host.alive(), true, case[1])
	end
	same(mock.started, { "installed", "one" })
	eq(host.reload(two, "0.24.0", signed("0.24.0", two)), true)
	same(mock.started, { "installed", "one", "two" })
	same(mock.stopped, { "installed reload", "one reload" })
end)

test("a broken signed core falls back to the installed one and drops the session", function()
	for _, source in { "return function(", "return 42", "return function() error('boom') end" } do
		table.clear(mock.warnings)
		local host = loadSmall(KEY)
		host.state.session = { id = "kept" }
		eq(host.reload(bundle(source), "0.30.0", signed("0.30.0", source)), true)
		same(mock.started, { "installed", "installed" })
		local warning = mock.warnings[1] or ""
		check(
			string.find(warning, "Quorvane: the plugin's new version 0.30.0 could not start (", 1, true) == 1,
			warning
		)
		check(
			string.find(warning, "). The installed version is used until Studio restarts.", 1, true) ~= nil,
			warning
		)
		eq(mock.hosts[#mock.hosts].state.session.id, "s-installed", "the fresh core starts without the old session")
		eq(mock.hosts[#mock.hosts].alive(), true)
	end
end)

test("a signed core no newer than the running one is refused", function()
	local host = loadSmall(KEY, "0.22.0")
	for _, version in { "0.21.9", "0.22.0", "0.22", "later" } do
		local source = smallCore("replayed " .. version)
		eq(host.reload(bundle(source), version, signed(version, source)), false, version)
		eq(
			mock.warnings[#mock.warnings],
			"Quorvane: the plugin's new version "
				.. version
				.. " was refused: it is not newer than the running version 0.22.0."
		)
	end
	same(mock.started, { "installed" })
	eq(host.alive(), true)
	local newer = smallCore("newer")
	eq(host.reload(bundle(newer), "0.23.0", signed("0.23.0", newer)), true)
	same(mock.started, { "installed", "newer" })
	-- The swapped-in core's version is the one to beat now.
	local again = smallCore("again")
	eq(mock.hosts[2].reload(bundle(again), "0.23.0", signed("0.23.0", again)), false)
	eq(
		mock.warnings[#mock.warnings],
		"Quorvane: the plugin's new version 0.23.0 was refused: it is not newer than the running version 0.23.0."
	)
	same(mock.started, { "installed", "newer" })
end)

test("the loader answers a pairing challenge under the install key only", function()
	local challenge = string.rep("0123456789abcdef", 4)
	local host = loadSmall(KEY)
	eq(host.prove(challenge), hmac(KEY, "quorvane-pairing\0" .. challenge))
	for _, wrong in { string.upper(challenge), string.sub(challenge, 2), challenge .. "0", "0.23.0\0return 1", 42 } do
		eq(host.prove(wrong), nil, tostring(wrong))
	end
	eq(host.keyed(), true)
	local keyless = loadSmall(nil)
	eq(keyless.prove(challenge), nil, "no key, no proof")
	eq(keyless.keyed(), false)
end)

test("an installed core that cannot start warns once", function()
	mock.loadPlugin(loaderText(), "return nil", KEY)
	mock.run(0.1)
	eq(mock.warnings[1], "Quorvane: the plugin could not start (nil).")
end)
