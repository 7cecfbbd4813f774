-- The core's heartbeat work in the mock without a desktop: code sync rounds
-- against a fake desktop, GUI apply, undo and previews, and Output capture.

local function helpers()
	local ok, chunk = compile(coreHelperText(), "CoreHelpers")
	assert(ok, chunk)
	return chunk()
end

-- A fake desktop: `answers[path]` is the reply (or a function of the body).
local function worker(answers)
	local desk = { posts = {}, statuses = {} }
	desk.work = helpers().makeWork({
		post = function(_s, path, body)
			table.insert(desk.posts, { path = path, body = mock.json.decode(mock.json.encode(body)) })
			local answer = answers and answers[path]
			if type(answer) == "function" then
				answer = answer(body)
			end
			if answer == false then
				return false, "refused", false
			end
			return true, answer, false
		end,
		status = function(key, fields)
			table.insert(desk.statuses, { key = key, fields = fields })
		end,
		mode = function()
			return "edit"
		end,
	})
	function desk.last(path)
		for index = #desk.posts, 1, -1 do
			if desk.posts[index].path == path then
				return desk.posts[index].body
			end
		end
		return nil
	end
	function desk.count(path)
		local n = 0
		for _, post in desk.posts do
			n += if post.path == path then 1 else 0
		end
		return n
	end
	return desk
end

local function make(className, name, parent, source)
	local made = Instance.new(className)
	made.Name = name
	if source then
		made.Source = source
	end
	made.Parent = parent
	return made
end

local SSS = game:GetService("ServerScriptService")

local function entry(path, className, source, hash)
	return { path = path, className = className, source = source, hash = hash or ("h-" .. (source or "")) }
end

test("a first sync round creates and owns everything, adopts equal scripts and leaves others alone", function()
	local adopted = make("Script", "Same", SSS, "print(1)")
	local handMade = make("Script", "Other", SSS, "mine")
	local manifest = {
		version = "v1",
		mounts = { "ServerScriptService" },
		entries = {
			entry("ServerScriptService", "Folder"),
			entry("ServerScriptService.Combat", "Folder"),
			entry("ServerScriptService.Combat.Main", "Script", "return 1"),
			entry("ServerScriptService.Combat.Util", "ModuleScript", "return {}"),
			entry("ServerScriptService.Same", "Script", "print(1)"),
			entry("ServerScriptService.Other", "Script", "theirs"),
			entry("ServerScriptService.Nowhere.X", "Script", "x"),
			entry("Combat", "Folder"),
		},
	}
	local desk = worker({ ["/v1/sync/pull"] = manifest })
	desk.work.syncStep({}, { syncVersion = "v1" })
	same(desk.posts[1].body, { have = {} })
	local report = desk.last("/v1/sync/result")
	same({ report.version, report.created, report.updated, report.removed }, { "v1", 3, 0, 0 })
	same(report.errors, {
		"ServerScriptService.Other: a script made in Studio is in the way (rename or delete it in Studio to sync this file)",
		"ServerScriptService.Nowhere.X: its parent does not exist in this place",
		"Combat: only a Roblox service can hold the project's folders",
	})
	local main = mock.find(SSS, "Combat.Main")
	eq(main.Source, "return 1")
	eq(main:GetAttribute("QuorvaneSync"), "ServerScriptService.Combat.Main")
	eq(mock.find(SSS, "Combat"):GetAttribute("QuorvaneSync"), "ServerScriptService.Combat")
	eq(adopted:GetAttribute("QuorvaneSync"), "ServerScriptService.Same")
	eq(handMade:GetAttribute("QuorvaneSync"), nil)
	eq(handMade.Source, "mine")
	eq(desk.work.syncApplied(), nil, "a round with errors is not clean")
	same(mock.recordings[1].name, "Quorvane: sync project scripts")
	desk.work.syncStep({}, { syncVersion = "v1" })
	eq(desk.count("/v1/sync/pull"), 1, "the same version is not tried again")
end)

test("later rounds rewrite only changed files, remove orphans and turn a module into a folder", function()
	local manifest = {
		version = "v1",
		mounts = { "ServerScriptService" },
		entries = {
			entry("ServerScriptService.A", "Script", "a1"),
			entry("ServerScriptService.B", "Script", "b1"),
			entry("ServerScriptService.Gone", "Script", "g"),
			entry("ServerScriptService.Kept", "Script", "k"),
			entry("ServerScriptService.Mod", "ModuleScript", "return 1"),
			entry("ServerScriptService.Mod.Child", "ModuleScript", "return 2"),
		},
	}
	local desk = worker({ ["/v1/sync/pull"] = function()
		return manifest
	end })
	desk.work.syncStep({}, { syncVersion = "v1" })
	eq(desk.last("/v1/sync/result").created, 6)
	eq(desk.work.syncApplied(), "v1")
	make("Part", "Handle", SSS.Kept)
	local b = SSS.B
	manifest = {
		version = "v2",
		mounts = { "ServerScriptService" },
		entries = {
			{ path = "ServerScriptService.A", className = "Script", hash = "h-a1" },
			entry("ServerScriptService.B", "Script", "b2"),
			entry("ServerScriptService.Mod", "Folder"),
			{ path = "ServerScriptService.Mod.Child", className = "ModuleScript", hash = "h-return 2" },
		},
	}
	desk.work.syncStep({}, { syncVersion = "v2" })
	same(desk.posts[#desk.posts - 1].body.have["ServerScriptService.B"], "h-b1")
	local report = desk.last("/v1/sync/result")
	same({ report.created, report.updated, report.removed, report.errors }, { 0, 2, 1, {} })
	eq(SSS.B, b, "the changed script is rewritten in place")
	eq(b.Source, "b2")
	eq(SSS:FindFirstChild("Gone"), nil)
	check(SSS:FindFirstChild("Kept") ~= nil, "a script with children stays")
	eq(SSS.Mod.ClassName, "Folder")
	eq(SSS.Mod:GetAttribute("QuorvaneSync"), "ServerScriptService.Mod")
	eq(SSS.Mod.Child.Source, "return 2")
	eq(desk.work.syncApplied(), "v2")
end)

test("truncated or partial manifests remove nothing, and a partial or stale round reports nothing", function()
	local first = {
		version = "v1",
		mounts = { "ServerScriptService" },
		entries = { entry("ServerScriptService.A", "Script", "a"), entry("ServerScriptService.B", "Script", "b") },
	}
	local current = first
	local desk = worker({ ["/v1/sync/pull"] = function()
		return current
	end })
	desk.work.syncStep({}, { syncVersion = "v1" })
	current = { version = "v2", mounts = { "ServerScriptService" }, truncated = true, entries = { entry("ServerScriptService.A", "Script", "a") } }
	desk.work.syncStep({}, { syncVersion = "v2" })
	check(SSS:FindFirstChild("B") ~= nil, "truncated: nothing removed")
	eq(desk.last("/v1/sync/result").version, "v2")
	current = { version = "v3", mounts = { "ServerScriptService" }, partial = true, entries = { entry("ServerScriptService.A", "Script", "a2") } }
	desk.work.syncStep({}, { syncVersion = "v3" })
	check(SSS:FindFirstChild("B") ~= nil, "partial: nothing removed")
	eq(desk.count("/v1/sync/result"), 2, "a partial round posts no report")
	eq(desk.work.syncApplied(), nil)
	desk.work.syncStep({}, { syncVersion = "v3" })
	eq(desk.count("/v1/sync/pull"), 4, "the next beat pulls again")
	-- A synced script deleted in Studio, offered without its source: stale.
	SSS.A:Destroy()
	current = { version = "v4", mounts = { "ServerScriptService" }, entries = { { path = "ServerScriptService.A", className = "Script", hash = "h-a" } } }
	desk.work.syncStep({}, { syncVersion = "v4" })
	eq(SSS.A.Source, "", "made empty")
	eq(desk.count("/v1/sync/result"), 2)
	eq(desk.posts[#desk.posts].path, "/v1/sync/pull")
	current = { version = "v4", mounts = { "ServerScriptService" }, entries = { entry("ServerScriptService.A", "Script", "a") } }
	desk.work.syncStep({}, { syncVersion = "v4" })
	eq(desk.posts[#desk.posts - 1].body.have["ServerScriptService.A"], nil, "its hash was forgotten")
	eq(SSS.A.Source, "a")
end)

test("a synced script edited in Studio is never overwritten by its file, and a Studio undo lets the file in", function()
	local manifest = { version = "v1", mounts = { "ServerScriptService" }, entries = { entry("ServerScriptService.A", "Script", "a1") } }
	local desk = worker({ ["/v1/sync/pull"] = function()
		return manifest
	end })
	desk.work.syncStep({}, { syncVersion = "v1" })
	local a = SSS.A
	eq(a.Source, "a1")
	-- An owned script from before the digest existed counts as edited too.
	local older = make("Script", "Old", SSS, "mine")
	older:SetAttribute("QuorvaneSync", "ServerScriptService.Old")
	a.Source = "studio work"
	manifest = {
		version = "v2",
		mounts = { "ServerScriptService" },
		entries = { entry("ServerScriptService.A", "Script", "a2"), entry("ServerScriptService.Old", "Script", "file") },
	}
	desk.work.syncStep({}, { syncVersion = "v2" })
	local report = desk.last("/v1/sync/result")
	eq(a.Source, "studio work")
	eq(older.Source, "mine")
	same(report.studioEdited, { "ServerScriptService.A", "ServerScriptService.Old" })
	eq(report.errors[1], "ServerScriptService.A: edited in Studio since the last sync, so its file was not copied over it (keep the Studio text by copying it into the file, or undo the edit in Studio to take the file's)")
	eq(report.updated, 0)
	eq(desk.work.syncApplied(), nil)
	desk.work.syncStep({}, { syncVersion = "v2" })
	eq(desk.count("/v1/sync/pull"), 2, "nothing changed, no new round")
	-- The user undoes the edit in Studio: the next beat takes the file's text.
	a.Source = "a1"
	desk.work.syncStep({}, { syncVersion = "v2" })
	eq(desk.count("/v1/sync/pull"), 3)
	eq(a.Source, "a2")
	same(desk.last("/v1/sync/result").studioEdited, { "ServerScriptService.Old" })
	-- The user copies the Studio text into the file: it is the synced text from then on.
	manifest = {
		version = "v3",
		mounts = { "ServerScriptService" },
		entries = { entry("ServerScriptService.A", "Script", "a2"), entry("ServerScriptService.Old", "Script", "mine") },
	}
	desk.work.syncStep({}, { syncVersion = "v3" })
	same(desk.last("/v1/sync/result").errors, {})
	eq(desk.work.syncApplied(), "v3")
	manifest.version, manifest.entries[2] = "v4", entry("ServerScriptService.Old", "Script", "file 2")
	desk.work.syncStep({}, { syncVersion = "v4" })
	eq(older.Source, "file 2")
end)

test("two copies of a synced script are left alone, and a failed pull waits 15 s", function()
	local desk = worker({ ["/v1/sync/pull"] = { version = "v1", mounts = {}, entries = { entry("ServerScriptService.A", "Script", "a") } } })
	desk.work.syncStep({}, { syncVersion = "v1" })
	SSS.A:Clone().Parent = SSS
	desk.work.syncStep({}, { syncVersion = "v2" })
	same(desk.last("/v1/sync/result").errors, { "ServerScriptService.A: there are several copies of this synced script in Studio; Quorvane leaves them all alone until only one is left" })
	local failing = worker({ ["/v1/sync/pull"] = false })
	failing.work.syncStep({}, { syncVersion = "v1" })
	mock.run(10)
	failing.work.syncStep({}, { syncVersion = "v1" })
	eq(failing.count("/v1/sync/pull"), 1)
	mock.run(6)
	failing.work.syncStep({}, { syncVersion = "v1" })
	eq(failing.count("/v1/sync/pull"), 2)
	eq(failing.count("/v1/sync/result"), 0)
end)

test("scripts for StarterPlayer's own script folders go into the ones the place has", function()
	local StarterPlayer = game:GetService("StarterPlayer")
	local client, character = StarterPlayer.StarterPlayerScripts, StarterPlayer.StarterCharacterScripts
	local manifest = {
		version = "v1",
		mounts = { "StarterPlayer.StarterPlayerScripts", "StarterPlayer.StarterCharacterScripts" },
		entries = {
			entry("StarterPlayer.StarterCharacterScripts", "Folder"),
			entry("StarterPlayer.StarterPlayerScripts", "Folder"),
			entry("StarterPlayer.StarterCharacterScripts.Sprint", "LocalScript", "print(3)"),
			entry("StarterPlayer.StarterPlayerScripts.Camera", "LocalScript", "print(2)"),
			entry("StarterPlayer.StarterPlayerScripts.Main", "LocalScript", "print(1)"),
		},
	}
	local desk = worker({ ["/v1/sync/pull"] = function()
		return manifest
	end })
	desk.work.syncStep({}, { syncVersion = "v1" })
	local report = desk.last("/v1/sync/result")
	same({ report.created, report.updated, report.removed }, { 3, 0, 0 })
	same(report.errors, {})
	same(#StarterPlayer:GetChildren(), 2)
	eq(StarterPlayer.StarterPlayerScripts, client)
	eq(client.ClassName, "StarterPlayerScripts")
	eq(character.ClassName, "StarterCharacterScripts")
	eq(client:GetAttribute("QuorvaneSync"), nil, "the place's own instance is not sync's")
	eq(client.Main.Source, "print(1)")
	eq(client.Camera.ClassName, "LocalScript")
	eq(character.Sprint.Source, "print(3)")
	-- Their files deleted, the scripts go and the place's own folders stay.
	manifest = { version = "v2", mounts = manifest.mounts, entries = { manifest.entries[1], manifest.entries[2] } }
	desk.work.syncStep({}, { syncVersion = "v2" })
	eq(desk.last("/v1/sync/result").removed, 3)
	eq(StarterPlayer.StarterPlayerScripts, client)
	eq(StarterPlayer.StarterCharacterScripts, character)
	same(#client:GetChildren() + #character:GetChildren(), 0)
end)

local StarterGui = game:GetService("StarterGui")

local function shopGui()
	local shop = make("ScreenGui", "Shop", StarterGui)
	local frame = make("Frame", "Panel", shop)
	frame.BackgroundColor3 = Color3.fromRGB(255, 0, 0)
	frame.Size = UDim2.new(0.5, 0, 0.5, 0)
	local title = make("TextLabel", "Title", frame)
	title.Text = "Shop"
	title.Font = Enum.Font.Gotham
	title.TextSize = 14
	return shop, frame, title
end

test("GUI apply is all or nothing and rolls back newest first", function()
	local _, frame, title = shopGui()
	local desk = worker()
	local changes = {
		{ kind = "update_property", path = "StarterGui.Shop.Panel", className = "Frame", property = "BackgroundColor3", oldValue = "#FF0000", newValue = "0, 255, 0" },
		{ kind = "create_instance", path = "StarterGui.Shop.Panel.Buy", className = "TextButton", expectedParent = "StarterGui.Shop.Panel", properties = { { "Name", "Buy" } } },
		{ kind = "update_property", path = "StarterGui.Shop.Panel.Title", className = "TextLabel", property = "TextSize", oldValue = "20", newValue = "18" },
	}
	desk.work.uiApplyStep({}, { requestId = "r1", changes = changes })
	local failed = desk.last("/v1/ui_apply/result")
	same({ failed.requestId, failed.ok, failed.applied, failed.rolledBack, failed.error }, {
		"r1", false, {}, { "StarterGui.Shop.Panel", "StarterGui.Shop.Panel.Buy" },
		"StarterGui.Shop.Panel.Title.TextSize changed in Studio since Quorvane read it (stale)",
	})
	eq(frame.BackgroundColor3.G, 0, "colour put back")
	eq(frame:FindFirstChild("Buy"), nil, "created button removed")
	eq(mock.recordings[1].operation, "Cancel")
	eq(desk.statuses[1].key, "guiRefused")
	changes[3].oldValue = "14"
	desk.work.uiApplyStep({}, { requestId = "r2", changes = changes })
	local applied = desk.last("/v1/ui_apply/result")
	same({ applied.requestId, applied.ok, applied.applied, applied.rolledBack, applied.error }, {
		"r2", true, { "StarterGui.Shop.Panel", "StarterGui.Shop.Panel.Buy", "StarterGui.Shop.Panel.Title" }, {},
	})
	eq(title.TextSize, 18)
	eq(frame.BackgroundColor3.G, 1)
	same({ desk.statuses[2].key, desk.statuses[2].fields.n }, { "guiApplied", 3 })
	-- Undo stops at the first blocked change, last first.
	title.TextSize = 30
	desk.work.uiApplyStep({}, { requestId = "r3", changes = changes, undo = true })
	eq(desk.last("/v1/ui_apply/result").error, "StarterGui.Shop.Panel.Title.TextSize changed after Quorvane applied it; undo blocked")
	title.TextSize = 18
	desk.work.uiApplyStep({}, { requestId = "r4", changes = changes, undo = true })
	eq(desk.last("/v1/ui_apply/result").ok, true)
	eq(title.TextSize, 14)
	eq(frame:FindFirstChild("Buy"), nil)
	eq(frame.BackgroundColor3.R, 1)
	eq(desk.statuses[#desk.statuses].key, "guiUndone")
end)

test("GUI change refusals carry their texts", function()
	shopGui()
	local cases = {
		{ { kind = "create_instance", path = "StarterGui.X", className = "Script", expectedParent = "StarterGui" }, "class Script is not allowed" },
		{ { kind = "create_instance", path = "StarterGui.Gone.X", className = "Frame", expectedParent = "StarterGui.Gone" }, "missing parent StarterGui.Gone for StarterGui.Gone.X (stale inspection)" },
		{ { kind = "create_instance", path = "StarterGui.Shop", className = "ScreenGui", expectedParent = "StarterGui" }, "StarterGui.Shop already exists (stale inspection)" },
		{ { kind = "create_instance", path = "StarterGui.New", className = "Frame", expectedParent = "StarterGui", properties = { { "Parent", "x" } } }, "StarterGui.New: property Parent is not allowed" },
		{ { kind = "update_property", path = "StarterGui.Shop.Nope", className = "Frame", property = "Size", newValue = "1" }, "StarterGui.Shop.Nope not found (stale inspection)" },
		{ { kind = "update_property", path = "StarterGui.Shop.Panel", className = "TextLabel", property = "Text", newValue = "1" }, "StarterGui.Shop.Panel is a Frame, expected TextLabel (changed)" },
		{ { kind = "update_property", path = "StarterGui.Shop.Panel", className = "Frame", property = "Wobble", newValue = "1" }, "StarterGui.Shop.Panel: unknown property Wobble" },
		{ { kind = "update_property", path = "StarterGui.Shop.Panel.Title", className = "TextLabel", property = "Text.Size", newValue = "1" }, "StarterGui.Shop.Panel.Title: unknown property Text.Size" },
		{ { kind = "update_property", path = "StarterGui.Shop.Panel", className = "Frame", property = "Size", newValue = "{1,0,x,0}" }, "StarterGui.Shop.Panel: invalid value for Size: {1,0,x,0}" },
		{ { kind = "delete", path = "StarterGui.Shop", className = "ScreenGui" }, "unsupported change kind delete" },
	}
	local desk = worker()
	for index, case in cases do
		desk.work.uiApplyStep({}, { requestId = "r" .. index, changes = { case[1] } })
		eq(desk.last("/v1/ui_apply/result").error, case[2])
	end
end)

test("values parse by the current type and compare normalised", function()
	local h = helpers()
	local cases = {
		{ Color3.new(0, 0, 0), "#00ff80", "#00FF80" },
		{ Color3.new(0, 0, 0), "10 20 30", "#0A141E" },
		{ UDim2.new(0, 0, 0, 0), "{0.5, 10}, {1, -4}", "{0.5,10,1,-4}" },
		{ Enum.Font.Arial, "Enum.Font.Gotham", "Gotham" },
		{ true, "FALSE", "false" },
		{ 1, "2.5", "2.5" },
		{ "a", " keep ", " keep " },
	}
	for _, case in cases do
		local ok, value = h.parseValue(case[1], case[2])
		eq(ok, true, case[2])
		local shown = if typeof(value) == "Color3" then string.format("#%02X%02X%02X", math.floor(value.R * 255 + 0.5), math.floor(value.G * 255 + 0.5), math.floor(value.B * 255 + 0.5))
			elseif typeof(value) == "UDim2" then string.format("{%s,%s,%s,%s}", value.X.Scale, value.X.Offset, value.Y.Scale, value.Y.Offset)
			elseif typeof(value) == "EnumItem" then value.Name
			else tostring(value)
		eq(shown, case[3], case[2])
	end
	for _, bad in { { 1, "x" }, { true, "yes" }, { Color3.new(), "1, 2" }, { Vector3.new(), "1, 2, 3" } } do
		eq((h.parseValue(bad[1], bad[2])), false, bad[2])
	end
	eq(h.normalize("{0.50001, 10}, {1,-4}"), "0.5,10,1,-4")
end)

test("a preview clones the production GUI, leaves it untouched, and is removed on failure", function()
	local shop, frame = shopGui()
	local desk = worker()
	desk.work.uiPreviewStep({}, { requestId = "p0", container = "Shop", changes = {} })
	local refused = desk.last("/v1/ui_preview/result")
	same({ refused.requestId, refused.ok, refused.error }, { "p0", false, "invalid preview container" })
	local changes = {
		{ kind = "create_instance", path = "StarterGui.Shop", className = "ScreenGui", expectedParent = "StarterGui", properties = { { "Name", "Other" }, { "DisplayOrder", "5" } } },
		{ kind = "update_property", path = "StarterGui.Shop.Panel", className = "Frame", property = "BackgroundColor3", oldValue = "#000000", newValue = "#00FF00" },
		{ kind = "create_instance", path = "StarterGui.Shop.Panel.Buy", className = "TextButton", expectedParent = "StarterGui.Shop.Panel", properties = {} },
	}
	desk.work.uiPreviewStep({}, { requestId = "p1", container = "QuorvanePreview_Shop", changes = changes })
	same({ desk.last("/v1/ui_preview/result").ok, desk.last("/v1/ui_preview/result").error }, { true })
	local preview = StarterGui.QuorvanePreview_Shop
	same({ preview.ResetOnSpawn, preview.DisplayOrder }, { false, 5 }, "the root's own properties go on the container")
	eq(preview.Panel.BackgroundColor3.G, 1, "the change applies to the clone, stale checks off")
	check(preview.Panel:FindFirstChild("Buy") ~= nil)
	eq(frame.BackgroundColor3.G, 0, "the production GUI is unchanged")
	eq(frame:FindFirstChild("Buy"), nil)
	eq(shop.Name, "Shop")
	same({ desk.statuses[2].key, desk.statuses[2].fields.container }, { "previewBuilt", "QuorvanePreview_Shop" })
	table.insert(changes, { kind = "update_property", path = "StarterGui.Shop.Missing", className = "Frame", property = "Size", newValue = "1" })
	desk.work.uiPreviewStep({}, { requestId = "p2", container = "QuorvanePreview_Shop", changes = changes })
	eq(desk.last("/v1/ui_preview/result").ok, false)
	eq(StarterGui:FindFirstChild("QuorvanePreview_Shop"), nil, "a failed preview is removed, the earlier one replaced")
	desk.work.uiPreviewStep({}, { requestId = "p3", container = "QuorvanePreview_Shop", changes = {} })
	desk.work.uiPreviewClearStep({ "QuorvanePreview_Shop", "Shop", 3 })
	eq(StarterGui:FindFirstChild("QuorvanePreview_Shop"), nil)
	check(StarterGui:FindFirstChild("Shop") ~= nil, "only preview names are cleared")
end)

test("a removal round is reported once no container of its names is left", function()
	shopGui()
	local desk = worker()
	desk.work.uiPreviewStep({}, { requestId = "p1", container = "QuorvanePreview_Shop", changes = {} })
	desk.work.uiPreviewClearStep({ "QuorvanePreview_Shop" })
	eq(desk.count("/v1/ui_preview/clear_result"), 0, "no round: nothing reported")
	desk.work.uiPreviewStep({}, { requestId = "p2", container = "QuorvanePreview_Shop", changes = {} })
	desk.work.uiPreviewStep({}, { requestId = "p3", container = "QuorvanePreview_Menu", changes = {} })
	desk.work.uiPreviewClearStep({ "QuorvanePreview_Shop", "QuorvanePreview_Menu", "QuorvanePreview_Gone" }, {}, "r1")
	same(desk.last("/v1/ui_preview/clear_result"), { requestId = "r1", ok = true })
	eq(StarterGui:FindFirstChild("QuorvanePreview_Shop"), nil)
	eq(StarterGui:FindFirstChild("QuorvanePreview_Menu"), nil)
	check(StarterGui:FindFirstChild("Shop") ~= nil)
end)

test("Output capture keeps the newest 200 lines of 300 bytes while asked for", function()
	local desk = worker({ ["/v1/runtime_logs"] = { ok = true } })
	desk.work.hookOutput()
	desk.work.hookOutput()
	mock.log("before capture")
	mock.run(0.1)
	desk.work.runtimeLogsStep({}, { captureLogs = true })
	eq(desk.count("/v1/runtime_logs"), 0, "nothing captured while off")
	for i = 1, 250 do
		mock.log("line " .. i .. string.rep("x", if i == 250 then 400 else 0), if i % 2 == 0 then "MessageWarning" else "MessageError")
	end
	mock.log("info", "MessageInfo")
	mock.run(0.1)
	desk.work.runtimeLogsStep({}, { captureLogs = true })
	local lines = desk.last("/v1/runtime_logs").lines
	eq(#lines, 200)
	eq(lines[1].message, "line 52")
	same({ lines[1].level, lines[2].level, lines[200].level }, { "warning", "error", "info" })
	eq(#lines[199].message, 300)
	check(string.match(lines[1].at, "^%d+%-%d+%-%d+T") ~= nil)
	desk.work.runtimeLogsStep({}, { captureLogs = true })
	eq(desk.count("/v1/runtime_logs"), 1, "the ring was emptied")
	mock.log("waiting")
	mock.run(0.1)
	desk.work.runtimeLogsStep({}, { captureLogs = 1 })
	desk.work.runtimeLogsStep({}, { captureLogs = true })
	eq(desk.count("/v1/runtime_logs"), 1, "switching off empties the ring")
	desk.work.unhookOutput()
end)
