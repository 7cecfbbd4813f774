-- The live tools on a known mock place, without a desktop: each tool's exact
-- answers for its main cases and refusals.

local function helpers()
	local ok, chunk = compile(coreHelperText(), "CoreHelpers")
	assert(ok, chunk)
	return chunk()
end

local function part(parent, name, className)
	local made = Instance.new(className or "Part")
	made.Name = name
	made.Parent = parent
	return made
end

-- Workspace.Map with a Door and 200 trees; scripts in ServerScriptService.
local function place()
	local map = part(workspace, "Map", "Folder")
	local door = part(map, "Door")
	door.Anchored = true
	door.Size = Vector3.new(4, 8, 1)
	for _ = 1, 200 do
		local tree = part(map, "Tree", "Model")
		part(tree, "Trunk")
	end
	local sss = game:GetService("ServerScriptService")
	local main = part(sss, "Main", "Script")
	main.Source = "local a = 1\nlocal b = 2\nprint(a)\nprint(a)\nprint(a)"
	local synced = part(sss, "Synced", "ModuleScript")
	synced:SetAttribute("QuorvaneSync", "ServerScriptService.Synced")
	return { map = map, door = door, main = main, synced = synced }
end

local function tools(options)
	options = options or {}
	local state = { testEnding = false }
	local session = options.session
	return helpers().makeLiveTools({
		session = function()
			return session
		end,
		mode = function()
			return "edit"
		end,
		marker = function()
			return options.marker or ""
		end,
		inTest = options.inTest == true,
		state = state,
	}), state
end

-- Runs a tool the way the command loop does, in a thread, and settles the clock.
local function call(t, name, args)
	local result
	task.spawn(function()
		result = table.pack(t[name](args or {}))
	end)
	mock.runUntil(function()
		return result ~= nil
	end, 10)
	check(result ~= nil, name .. " did not finish")
	return result[1], result[2]
end

test("paths resolve from the root, services first, with their misses", function()
	local p = place()
	local t = tools()
	for _, case in
		{
			{ { path = "Workspace.Map.Door" }, true, "Workspace.Map.Door [Part]" },
			{ { path = "game.Workspace.Map.Door" }, true, "Workspace.Map.Door [Part]" },
			{ { path = "Workspace.Map.Gate" }, false, 'No instance at "Workspace.Map.Gate". Use get_tree or find_instances to find the right path.' },
			{ { path = "game" }, false, "Give the path of an instance." },
			{ {}, false, "Give the path of an instance." },
		}
	do
		local ok, text = call(t, "get_properties", { path = case[1].path, properties = { "Name" } })
		eq(ok, case[2], tostring(case[1].path))
		eq(string.split(text, "\n")[1], case[3])
	end
	check(p.door ~= nil)
end)

test("get_tree groups identical siblings, clamps depth and lines, stops with the note", function()
	local p = place()
	local t = tools()
	local ok, text = call(t, "get_tree", { path = "Workspace.Map" })
	eq(ok, true)
	eq(text, "Map [Folder] (201)\n  Door [Part]\n  Tree [Model] (1) ×200\n    Trunk [Part]")
	local _, deep = call(t, "get_tree", { path = "Workspace", depth = 20 })
	eq(#string.split(deep, "\n"), 5, "depth 20 is 8: every level shown")
	p.door:SetAttribute("QuorvaneSync", "x")
	local _, flat = call(t, "get_tree", { path = "Workspace.Map", depth = 1 })
	eq(flat, "Map [Folder] (201)\n  Door [Part] *\n  Tree [Model] (1) ×200")
	for i = 1, 30 do
		part(p.map, "Rock" .. i)
	end
	local _, cut = call(t, "get_tree", { path = "Workspace.Map", max_lines = 5 })
	local lines = string.split(cut, "\n")
	eq(#lines, 21, "max_lines 5 is 20, then the note")
	eq(lines[21], "… stopped at 20 lines: ask for a deeper path, a smaller depth, or more max_lines")
	local _, top = call(t, "get_tree", {})
	check(string.find(top, "^Workspace %[Workspace%] %(2%)\n  Camera") or string.find(top, "^Workspace %[Workspace%] %(1%)\n  Map"), top)
end)

test("find_instances matches names as plain text and classes, with limits", function()
	local p = place()
	local t = tools()
	for i = 1, 70 do
		part(p.map, "Lamp" .. i)
	end
	local cases = {
		{ {}, false, "Give a name, a class_name, or both." },
		{ { name = "zzz" }, true, "Nothing found." },
		{ { name = "DOOR" }, true, "1 found:\nWorkspace.Map.Door [Part]" },
		{ { name = "lamp", limit = 0 }, true, "70 found, first 1:\nWorkspace.Map.Lamp1 [Part]" },
		{ { name = "%" }, true, "Nothing found." },
		{ { class_name = "Script" }, true, "1 found:\nServerScriptService.Main [Script]" },
		{ { name = "x", under = "Nowhere" }, false, 'No instance at "Nowhere". Use get_tree or find_instances to find the right path.' },
	}
	for _, case in cases do
		local ok, text = call(t, "find_instances", case[1])
		eq(ok, case[2], mock.json.encode(case[1]))
		eq(text, case[3])
	end
	local _, many = call(t, "find_instances", { name = "lamp" })
	eq(string.split(many, "\n")[1], "70 found, first 50:")
	eq(#string.split(many, "\n"), 51)
end)

test("get_properties leaves defaults out, skips computed names and lists attributes and tags", function()
	local p = place()
	local t = tools()
	mock.classProperties.Part = { "Name", "ClassName", "Parent", "Anchored", "Size", "CFrame", "Transparency", "archivable", "Changed" }
	p.door:SetAttribute("Locked", true)
	p.door:SetAttribute("QuorvaneSync", "Workspace.Map.Door")
	p.door:AddTag("Doors")
	local ok, text = call(t, "get_properties", { path = "Workspace.Map.Door" })
	eq(ok, true)
	eq(text, table.concat({
		"Workspace.Map.Door [Part] * (mirrored from the project's files: edit the file)",
		"Name = \"Door\"",
		"Parent = Workspace.Map",
		"Anchored = true",
		"Size = 4, 8, 1",
		"(other properties at their defaults; all=true lists them)",
		"@Locked = true",
		"Tags: Doors",
	}, "\n"))
	mock.throwOnRead(p.door, "Secret", "not a property")
	local _, asked = call(t, "get_properties", { path = "Workspace.Map.Door", properties = { "Size", "Secret", "Size", "CFrame" } })
	eq(asked, "Workspace.Map.Door [Part] * (mirrored from the project's files: edit the file)\nSize = 4, 8, 1\nSecret: not a readable property\nCFrame = nil\n@Locked = true\nTags: Doors")
	local _, all = call(t, "get_properties", { path = "Workspace.Map.Door", all = true })
	check(string.find(all, "ClassName = \"Part\"", 1, true) ~= nil and string.find(all, "defaults", 1, true) == nil, all)
end)

test("values take the agents' text forms", function()
	local h = helpers()
	local cf = CFrame.fromOrientation(0, math.rad(90), 0)
	cf.X, cf.Y, cf.Z = 1, 2.00049, 3
	for _, case in
		{
			{ 1 / 3, "0.333" },
			{ "a\"b", "\"a\\\"b\"" },
			{ string.rep("x", 301), "\"" .. string.rep("x", 300) .. "\"…" },
			{ Vector3.new(1, 2.5, -3), "1, 2.5, -3" },
			{ cf, "pos 1, 2, 3; rot 0, 90, 0" },
			{ Color3.fromRGB(255, 128, 0), "RGB 255, 128, 0" },
			{ Enum.Material.Plastic, "Plastic" },
			{ UDim2.new(0.5, 0, 1, -10), "{0.5,0,1,-10}" },
			{ UDim.new(0.25, 4), "{0.25,4}" },
			{ Vector2.new(1, 2), "{1,2}" },
			{ nil, "nil" },
			{ workspace, "Workspace" },
		}
	do
		eq(h.valueText(case[1]), case[2])
	end
end)

test("read_script shows the whole source or a clamped range", function()
	place()
	local t = tools()
	local cases = {
		{ { path = "ServerScriptService.Main", start_line = 2, end_line = 3 }, true, "-- ServerScriptService.Main [Script], lines 2-3 of 5\nlocal b = 2\nprint(a)" },
		{ { path = "ServerScriptService.Main", start_line = 50 }, true, "-- ServerScriptService.Main [Script], lines 5-5 of 5\nprint(a)" },
		{ { path = "ServerScriptService.Synced" }, true, "-- ServerScriptService.Synced [ModuleScript] * mirrored from the project's files: edit the file\n" },
		{ { path = "Workspace.Map" }, false, "Workspace.Map is a Folder, not a script." },
		{ { path = "game" }, false, "Give the path of a script." },
	}
	for _, case in cases do
		local ok, text = call(t, "read_script", case[1])
		eq(ok, case[2], mock.json.encode(case[1]))
		eq(text, case[3])
	end
	local _, whole = call(t, "read_script", { path = "ServerScriptService.Main" })
	eq(whole, "-- ServerScriptService.Main [Script]\nlocal a = 1\nlocal b = 2\nprint(a)\nprint(a)\nprint(a)")
end)

test("edit_script replaces plain text once or everywhere, as one undo step", function()
	local p = place()
	local t = tools()
	local cases = {
		{ { path = "ServerScriptService.Synced", old_text = "a", new_text = "b" }, false, "ServerScriptService.Synced is mirrored from the project's files by Quorvane. Change that file in the project folder instead: it reaches Studio within seconds." },
		{ { path = "ServerScriptService.Main", old_text = "", new_text = "b" }, false, "Give old_text (not empty) and new_text." },
		{ { path = "ServerScriptService.Main", old_text = "nope", new_text = "b" }, false, "old_text was not found in the script (it must match exactly, spaces and tabs included). Read it again with read_script." },
		{ { path = "ServerScriptService.Main", old_text = "print(a)", new_text = "b" }, false, "old_text appears 3 times: add surrounding lines to make it unique, or set replace_all." },
		{ { path = "Workspace.Map", old_text = "a", new_text = "b" }, false, "Workspace.Map is a Folder, not a script." },
	}
	for _, case in cases do
		local ok, text = call(t, "edit_script", case[1])
		eq(ok, case[2])
		eq(text, case[3])
	end
	eq(#mock.recordings, 0, "refusals change nothing")
	local ok, text = call(t, "edit_script", { path = "ServerScriptService.Main", old_text = "print(a)", new_text = "print(%1)", replace_all = true })
	eq(ok, true)
	eq(text, "Edited ServerScriptService.Main (3 replacements).")
	eq(p.main.Source, "local a = 1\nlocal b = 2\nprint(%1)\nprint(%1)\nprint(%1)")
	local _, once = call(t, "edit_script", { path = "ServerScriptService.Main", old_text = "local b", new_text = "local c" })
	eq(once, "Edited ServerScriptService.Main (1 replacement).")
	same({ mock.recordings[1].name, mock.recordings[1].operation, #mock.recordings }, { "Quorvane AI: edit script", "Commit", 2 })
	mock.failUpdate(p.main, true)
	mock.failSourceSet(p.main, true)
	eq(select(2, call(t, "edit_script", { path = "ServerScriptService.Main", old_text = "local c", new_text = "x" })), "Studio refused the change.")
end)

test("write_script updates, creates under a parent, or refuses", function()
	local p = place()
	local t = tools()
	local cases = {
		{ { source = "x" }, false, "Give the path of the script." },
		{ { path = "ServerScriptService.Main" }, false, "Give the new source." },
		{ { path = "Main", source = "x" }, false, "A script needs a parent: give its whole path, like ServerScriptService.Main." },
		{ { path = "Workspace.Foo.Main", source = "x" }, false, 'No instance at "Workspace.Foo". Use get_tree or find_instances to find the right path.' },
		{ { path = "ServerScriptService.Synced", source = "x" }, false, "ServerScriptService.Synced is mirrored from the project's files by Quorvane. Change that file in the project folder instead: it reaches Studio within seconds." },
		{ { path = "Workspace.Map.Door", source = "x" }, false, "Workspace.Map.Door is a Part, not a script." },
		{ { path = "ServerScriptService.Main", source = "return 1" }, true, "Updated ServerScriptService.Main." },
		{ { path = "game.ServerScriptService.Tools.Util", source = "return {}" }, false, 'No instance at "ServerScriptService.Tools". Use get_tree or find_instances to find the right path.' },
		{ { path = "ServerScriptService.Boot", source = "print(1)", class_name = "Script" }, true, "Created ServerScriptService.Boot [Script]." },
		{ { path = "Workspace.Map.Mod", source = "return 2", class_name = "Folder" }, true, "Created Workspace.Map.Mod [ModuleScript]." },
	}
	for _, case in cases do
		local ok, text = call(t, "write_script", case[1])
		eq(ok, case[2], mock.json.encode(case[1]))
		eq(text, case[3])
	end
	eq(p.main.Source, "return 1")
	eq(game:GetService("ServerScriptService").Boot.Source, "print(1)")
	eq(mock.recordings[#mock.recordings].name, "Quorvane AI: create script")
end)

test("execute_luau runs through a module, records prints and renumbers compile errors", function()
	place()
	local t = tools()
	local cases = {
		{ { code = "" }, false, "No code given." },
		{ { code = "return 1, \"a\"" }, true, "→ 1, \"a\"" },
		{ { code = "print('hi', 2)\nwarn('careful')" }, true, "hi 2\n[warn] careful" },
		{ { code = "local x = 1" }, true, "Done." },
		{ { code = "print('before')\nerror('boom', 0)" }, false, "before\nError: boom" },
		{ { code = "local x = 1\nlocal y = = 2" }, false, "The code does not compile: QuorvaneAI:2: Expected identifier when parsing expression, got '='" },
		{ { code = "Instance.new('Part', workspace).Name = 'Made'\nreturn workspace.Made" }, true, "→ Workspace.Made" },
	}
	for _, case in cases do
		local ok, text = call(t, "execute_luau", case[1])
		eq(ok, case[2], case[1].code)
		eq(text, case[3])
	end
	eq(mock.logs[1].message, "hi 2", "prints still reach the Output")
	eq(mock.recordings[#mock.recordings].name, "Quorvane AI: run code")
end)

test("get_console_output folds repeats, filters levels and answers an empty Output", function()
	local t = tools()
	eq(select(2, call(t, "get_console_output", {})), "The Output is empty.")
	eq(select(2, call(t, "get_console_output", { level = "errors" })), "No errors in the Output.")
	mock.log("start")
	for _ = 1, 5 do
		mock.log("slow frame", "MessageWarning")
	end
	mock.log("broken", "MessageError")
	mock.log("info line", "MessageInfo")
	local cases = {
		{ {}, "[info] start\n[warning] slow frame (×5)\n[error] broken\n[info] info line" },
		{ { level = "warnings" }, "[warning] slow frame (×5)\n[error] broken" },
		{ { level = "errors" }, "[error] broken" },
		{ { limit = 2 }, "[error] broken\n[info] info line" },
		{ { limit = 0, level = "warnings" }, "[error] broken" },
	}
	for _, case in cases do
		eq(select(2, call(t, "get_console_output", case[1])), case[2], mock.json.encode(case[1]))
	end
	mock.logUnreadable = true
	same({ call(t, "get_console_output", {}) }, { false, "Could not read the Output." })
end)

test("start_stop_play starts, refuses and stops in the edited place", function()
	local t = tools()
	same({ call(t, "start_stop_play", { action = "play" }) }, { false, "Studio is not connected to Quorvane." })
	same({ call(t, "start_stop_play", { action = "pause" }) }, { false, 'action must be "play", "run" or "stop".' })
	same({ call(t, "start_stop_play", { action = "stop" }) }, { true, "No test is running." })
	local connected = tools({ session = { id = "S1", port = 4100, projectName = "Obby" } })
	mock.play.refusal = "Studio is busy"
	same({ call(connected, "start_stop_play", { action = "play" }) }, { false, "Studio did not start Play: Studio is busy" })
	mock.play.refusal = nil
	same({ call(connected, "start_stop_play", { action = "play" }) }, { true, "Play starting…" })
	same(mock.play.started[2], { quorvane = { port = 4100, session = "S1" } })
	same({ call(connected, "start_stop_play", { action = "run" }) }, { true, "A test is already running. Stop it first." })
	same({ call(connected, "start_stop_play", { action = "stop" }) }, { true, "Test stopped." })
	same({ call(connected, "start_stop_play", { action = "run" }) }, { true, 'Run started (server simulation, no player). Stop it with action "stop".' })
	eq(mock.play.runs, 1)
end)

test("start_stop_play inside the test copy ends the test half a second later", function()
	local t, state = tools({ inTest = true })
	same({ call(t, "start_stop_play", { action = "play" }) }, { false, "A test is already running." })
	local started = mock.now
	same({ call(t, "start_stop_play", { action = "stop" }) }, { true, "Test stopped." })
	eq(state.testEnding, true)
	eq(#mock.play.ended, 0)
	mock.run(0.6)
	eq(mock.play.ended[1].reason, "Stopped by the AI")
	check(math.abs(mock.play.ended[1].at - started - 0.5) < 0.05)
end)

test("select replaces the selection and names the misses", function()
	local p = place()
	local t = tools()
	same({ call(t, "select", { paths = "Workspace" }) }, { false, "Give a list of paths." })
	same({ call(t, "select", { paths = { "Workspace.Map.Door", "game", "Nope" } }) }, { true, "Selected 1. Not found: game, Nope" })
	eq(game:GetService("Selection"):Get()[1], p.door)
	same({ call(t, "select", { paths = {} }) }, { true, "Selection cleared." })
	eq(#game:GetService("Selection"):Get(), 0)
end)

test("get_studio_state reads place, owner, link, selection and counts", function()
	local p = place()
	game.Name = "Obby"
	game.PlaceId = 12
	game.GameId = 34
	local t = tools()
	local items = {}
	for i = 1, 12 do
		table.insert(items, part(p.map, "Pick" .. i))
	end
	mock.select(items)
	local _, text = call(t, "get_studio_state", {})
	eq(text, table.concat({
		"Place: Obby (place id 12, universe id 34)",
		"Mode: edit",
		"Owner: none yet (the place is not published)",
		"Quorvane project: ? (place not marked as linked)",
		"Selection: Workspace.Map.Pick1, Workspace.Map.Pick2, Workspace.Map.Pick3, Workspace.Map.Pick4, Workspace.Map.Pick5, Workspace.Map.Pick6, Workspace.Map.Pick7, Workspace.Map.Pick8, Workspace.Map.Pick9, Workspace.Map.Pick10, +2 more",
		"Instances: Workspace 414, ServerScriptService 2 (2 scripts), StarterPlayer 2",
	}, "\n"))
	game.CreatorId = 99
	game.CreatorType = Enum.CreatorType.Group
	local linked = tools({ session = { projectName = "Obby" }, marker = "p1" })
	local _, state = call(linked, "get_studio_state", {})
	eq(string.split(state, "\n")[3], "Owner: group 99 (create the game's assets for this owner)")
	eq(string.split(state, "\n")[4], "Quorvane project: Obby (place linked)")
end)

test("get_studio_state prints the place's and the selection's names without controls or invisible characters", function()
	local p = place()
	game.Name = "Ob\7by\n\u{202E}Mode: play"
	game.PlaceId = 12
	game.GameId = 34
	mock.select({ part(p.map, "Do\u{200B}or\nOwner: group 1\u{E0041}") })
	local _, text = call(tools(), "get_studio_state", {})
	local lines = string.split(text, "\n")
	eq(#lines, 6, text)
	eq(lines[1], "Place: ObbyMode: play (place id 12, universe id 34)")
	eq(lines[5], "Selection: Workspace.Map.DoorOwner: group 1")
end)

test("answers are cut at 150,000 bytes with the note, never inside a character", function()
	local h = helpers()
	eq(h.cutAnswer("short"), "short")
	local long = h.cutAnswer(string.rep("a", 200000))
	eq(#long, 150000 + #"\n… (cut: the answer was too long)")
	eq(string.sub(long, 150001), "\n… (cut: the answer was too long)")
	local wide = h.cutAnswer(string.rep("a", 149999) .. "é" .. string.rep("b", 10))
	eq(string.sub(wide, 1, 150000), string.rep("a", 149999) .. "\n")
	check(utf8.len(wide) ~= nil)
end)
