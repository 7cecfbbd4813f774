-- The desktop's internal commands in the mock: models, animations, the
-- camera and place backups.

local function commands()
	local ok, chunk = compile(coreHelperText(), "CoreHelpers")
	assert(ok, chunk)
	local h = chunk()
	return h.makeInternalCommands({
		running = function()
			return mock.running
		end,
		resolve = h.resolvePath,
	})
end

local function call(c, name, args)
	local result
	task.spawn(function()
		result = table.pack(c[name](args or {}))
	end)
	mock.runUntil(function()
		return result ~= nil
	end, 60)
	check(result ~= nil, name .. " did not finish")
	return result[1], result[2]
end

-- A unit cube's corners around its own centre, as the desktop's builder sends.
local function cube(name, center)
	local positions = {}
	for _, x in { -1, 1 } do
		for _, y in { -1, 1 } do
			for _, z in { -1, 1 } do
				table.insert(positions, x)
				table.insert(positions, y)
				table.insert(positions, z)
			end
		end
	end
	return {
		name = name,
		positions = positions,
		normals = { 0, 1, 0 },
		indices = { 0, 1, 2, 2, 1, 3 },
		normalIndices = { 0, 0, 0, 0, 0, 0 },
		color = { 1, 0, 0 },
		material = "Wood",
		center = center,
	}
end

test("a two-part model lands on the ground in view, with temporary meshes when uploads fail", function()
	local c = commands()
	eq(select(2, call(c, "insert_model", { parts = {} })), "The model has no parts.")
	mock.groundY = 5
	mock.upload = "error:HTTP 403 (Forbidden)"
	local started = mock.now
	local ok, text = call(c, "insert_model", { name = "Chair", upload = true, creator = "Ana", parts = { cube("Seat", { 0, 1, 0 }), cube("Back", { 0, 3, 1 }) } })
	eq(ok, true)
	eq(text, "Added Workspace.Chair (2 parts).\n2 mesh(es) could not be uploaded to Roblox (HTTP 403 (Forbidden)): they show now but will not be kept when the place is saved.")
	eq(mock.now, started, "a refused upload is not retried")
	local chair = workspace.Chair
	same({ chair.Seat.Anchored, chair.Seat.Temporary, chair.Seat.Material.Name, chair.Seat.Color.R }, { true, true, "Wood", 1 })
	same({ chair:GetAttribute("Creator"), chair:GetAttribute("MadeWith") }, { "Ana", "Quorvane" })
	local pivot = chair.Pivot
	same({ pivot.X, pivot.Y, pivot.Z }, { 0, 5, -12 }, "12 studs ahead of the camera, on the ground")
	eq(mock.lastRay.origin.Y, 210, "200 studs above the point at the camera's height")
	eq(mock.lastRay.params.FilterDescendantsInstances[1], chair)
	eq(mock.recordings[1].name, "Quorvane: add Chair")
	eq(game:GetService("Selection"):Get()[1], chair)
	eq(mock.uploads[1].request.Name, "Chair Seat")
	eq(mock.uploads[1].request.CreatorId, 77)
end)

test("uploaded meshes become kept parts; another parent keeps the built position", function()
	local c = commands()
	local folder = Instance.new("Folder")
	folder.Name = "Props"
	folder.Parent = workspace
	local ok, text = call(c, "insert_model", { parent = "Workspace.Props", upload = true, parts = { cube("Box", { 2, 0, 0 }) } })
	eq(ok, true)
	eq(text, "Added Workspace.Props.Model (1 part).")
	eq(folder.Model.Box.MeshId, "rbxassetid://1001")
	eq(folder.Model.Pivot, nil, "not moved")
	local _, plain = call(c, "insert_model", { parts = { cube("Box", { 0, 0, 0 }) } })
	eq(plain, "Added Workspace.Model (1 part).\nNot uploaded: shown until Studio closes.")
	mock.upload = "Moderated"
	local _, moderated = call(c, "insert_model", { upload = true, parts = { cube("A", { 0, 0, 0 }), cube("B", { 0, 0, 0 }) } })
	eq(string.split(moderated, "\n")[2], "2 mesh(es) could not be uploaded to Roblox (Moderated): they show now but will not be kept when the place is saved.")
end)

test("an animation refuses unknown joints and leaves out joints whose parent is missing", function()
	local c = commands()
	same({ call(c, "insert_animation", { poses = { "Head" }, frames = {} }) }, { false, "The animation has no frames." })
	same({ call(c, "insert_animation", { poses = { "HumanoidRootPart" }, frames = { { t = 0 } } }) }, { false, "Unknown R15 joint: HumanoidRootPart." })
	local pose = { 0, 1, 0, 0, 0, 0, 1 }
	local ok, text = call(c, "insert_animation", {
		name = "Wave",
		loop = true,
		priority = "Movement",
		poses = { "UpperTorso", "LowerTorso", "Head", "LeftHand" },
		frames = { { t = 0, ["local"] = { pose, pose, pose, pose } }, { t = 0.5, ["local"] = { pose, pose, pose, pose } } },
	})
	eq(ok, true)
	eq(text, table.concat({
		"Added ServerStorage.Quorvane Animations.Wave (2 frames, looping, priority Movement).",
		"Temporary id to try it in Studio (this session only): rbxassetid://temp-1.",
		"To use it in the game, publish it to Roblox (right-click it > Save to Roblox) and put the id it gets in an Animation's AnimationId.",
	}, "\n"))
	local sequence = mock.find(game:GetService("ServerStorage"), "Quorvane Animations.Wave")
	local second = sequence:GetChildren()[2]
	eq(second.Time, 0.5)
	local head = mock.find(second, "HumanoidRootPart.LowerTorso.UpperTorso.Head")
	check(head ~= nil, "parents come first, whatever the order of poses")
	same(head.CFrame.quaternion, { 0, 0, 0, 1 })
	eq(#second:GetDescendants(), 4, "LeftHand has no listed parent")
	eq(sequence:GetAttribute("MadeWith"), "Quorvane")
	local _, once = call(c, "insert_animation", { poses = { "LowerTorso" }, frames = { {} }, priority = "Nope" })
	eq(string.split(once, "\n")[1], "Added ServerStorage.Quorvane Animations.Animation (1 frames, plays once, priority Action).")
end)

test("focus_camera looks at models and parts only", function()
	local c = commands()
	local folder = Instance.new("Folder")
	folder.Name = "Map"
	folder.Parent = workspace
	local part = Instance.new("Part")
	part.Name = "Door"
	part.Position = Vector3.new(10, 0, 0)
	part.Size = Vector3.new(1, 1, 1)
	part.Parent = folder
	same({ call(c, "focus_camera", { path = "Workspace.Map" }) }, { false, "Workspace.Map is a Folder: it has no place in the 3D view." })
	same({ call(c, "focus_camera", { path = "Workspace.Map.Door" }) }, { true, "Camera on Workspace.Map.Door." })
	local camera = workspace.CurrentCamera
	local away = camera.CFrame.Position - part.Position
	check(math.abs(away.Magnitude - 8) < 1e-6, "at least 8 studs away")
	check(math.abs(away.X - away.Z) < 1e-9 and away.Y > 0)
	eq(camera.Focus.X, 10)
end)

test("a backup of 1,500,001 bytes comes in two pieces of base64", function()
	local c = commands()
	local made = Instance.new("Folder")
	made.Name = "Big"
	made.Parent = game:GetService("ReplicatedStorage")
	mock.serialized.Big = string.rep("a", 1499996)
	local level = Instance.new("Folder")
	level.Name = "Level"
	level.Parent = workspace
	local ok, text = call(c, "snapshot_place", {})
	eq(ok, true)
	local answer = mock.json.decode(text)
	same({ answer.size, answer.chunks, answer.place, answer.placeId }, { 1500001, 2, "Place1", 0 })
	same(answer.roots, { { name = "Workspace", size = 5, count = 1 }, { name = "ReplicatedStorage", size = 1499996, count = 1 } })
	mock.serialized.Big = nil
	same({ call(c, "snapshot_place", { part = 1, id = "other" }) }, { false, "That backup is no longer in Studio: take a new one." })
	local _, first = call(c, "snapshot_place", { part = 1, id = answer.id })
	eq(#first, 2000000)
	eq(string.sub(first, 1, 8), "TGV2ZWxh", "the bytes of Workspace first")
	first = nil
	same({ call(c, "snapshot_place", { part = 2, id = answer.id }) }, { true, "YQ==" })
	same({ call(c, "snapshot_place", { part = 2, id = answer.id }) }, { false, "That backup is no longer in Studio: take a new one." }, "dropped after its last piece")
	made:Destroy()
	mock.serialized.Big = "x"
	local _, exact = call(c, "snapshot_place", {})
	same(mock.json.decode(exact).chunks, 1)
end)

test("a restore takes its pieces in order and replaces the kept children of its roots", function()
	local c = commands()
	local old = Instance.new("Folder")
	old.Name = "Old"
	old.Parent = workspace
	-- "Level;Keep" then "Tools": base64 split in the middle of a quantum.
	local text = "TGV2ZWw7S2VlcFRvb2xz"
	local roots = { { name = "Workspace", size = 10 }, { name = "ServerStorage", size = 5 }, { name = "Nowhere", size = 0 } }
	same({ call(c, "restore_place", { id = "b", part = 2, chunks = 2, data = "x" }) }, { false, "The restore was interrupted: start it again." })
	same({ call(c, "restore_place", { id = "b", part = 1, chunks = 2, data = string.sub(text, 1, 7) }) }, { true, "Piece 1 of 2 received." })
	same({ call(c, "restore_place", { id = "c", part = 2, chunks = 2, data = string.sub(text, 8) }) }, { false, "The restore was interrupted: start it again." })
	same({ call(c, "restore_place", { id = "b", part = 2, chunks = 2, data = string.sub(text, 8) }) }, { false, "The restore was interrupted: start it again." }, "the interruption dropped part 1")
	call(c, "restore_place", { id = "b", part = 1, chunks = 2, data = string.sub(text, 1, 7) })
	local ok, answer = call(c, "restore_place", { id = "b", part = 2, chunks = 2, data = string.sub(text, 8) .. "\n", roots = roots })
	same({ ok, answer }, { true, "Place restored (2 parts). Ctrl+Z in Studio undoes it." })
	eq(workspace:FindFirstChild("Old"), nil)
	check(workspace:FindFirstChild("Level") ~= nil and workspace:FindFirstChild("Keep") ~= nil)
	check(game:GetService("ServerStorage"):FindFirstChild("Tools") ~= nil)
	eq(mock.recordings[#mock.recordings].name, "Quorvane: restore a backup")
end)

test("backup refusals: tests running, bad or oversized pieces, unreadable roots", function()
	local c = commands()
	local level = Instance.new("Folder")
	level.Name = "Level"
	level.Parent = workspace
	mock.failSerialize = "Level"
	same({ call(c, "snapshot_place", {}) }, { false, "Could not back up Workspace: mock: cannot serialise Level" })
	mock.failSerialize = nil
	mock.running = true
	same({ call(c, "snapshot_place", {}) }, { false, "A test is running: the place is backed up once it stops." })
	same({ call(c, "restore_place", { id = "a", part = 1, chunks = 1, data = "" }) }, { false, "Stop the test in Studio first." })
	mock.running = false
	for _, bad in
		{
			{ id = "a", part = 0, chunks = 1, data = "" },
			{ id = "a", part = 2, chunks = 1, data = "" },
			{ id = 1, part = 1, chunks = 1, data = "" },
			{ id = "a", part = 1, chunks = 101, data = "" },
			{ id = "a", part = 1, chunks = 1, data = string.rep("A", 2000004) },
		}
	do
		same({ call(c, "restore_place", bad) }, { false, "Bad restore piece." }, mock.json.encode(bad.chunks))
	end
	same({ call(c, "restore_place", { id = "a", part = 1, chunks = 1, data = "TGV2ZWw=" }) }, { false, "The backup has no contents list." })
	mock.failDeserialize = "Lev"
	same({ call(c, "restore_place", { id = "a", part = 1, chunks = 1, data = "TGV2ZWw=", roots = { { name = "Workspace", size = 5 } } }) },
		{ false, "The backup of Workspace could not be read: mock: unreadable data" })
	eq(workspace.Level, level, "nothing changed")
	local _, small = call(c, "snapshot_place", {})
	same(mock.json.decode(small).chunks, 1)
end)
