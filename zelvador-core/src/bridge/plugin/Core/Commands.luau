--!strict
-- The internal commands of the desktop's own tools: models, animations,
-- the camera and place backups.

local Helpers = require(script.Parent.Helpers)
local BACKUP_CHUNK = Helpers.BACKUP_CHUNK
local HttpService = Helpers.HttpService
local Selection = Helpers.Selection
local fullPath = Helpers.fullPath
local recorded = Helpers.recorded
local shortName = Helpers.shortName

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

return {
	MAX_RESTORE_CHUNKS = MAX_RESTORE_CHUNKS,
	MAX_PIECE_CHARS = MAX_PIECE_CHARS,
	BACKUP_ROOTS = BACKUP_ROOTS,
	R15_PARENTS = R15_PARENTS,
	BASE64 = BASE64,
	base64Encode = base64Encode,
	base64Decode = base64Decode,
	makeInternalCommands = makeInternalCommands,
}
