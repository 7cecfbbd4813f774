--!strict
-- The heartbeat work that changes the place: code sync rounds, GUI writes
-- and undos, previews and their removal, and the Output capture.

local Helpers = require(script.Parent.Helpers)
local ChangeHistoryService = Helpers.ChangeHistoryService
local GUI_CLASSES = Helpers.GUI_CLASSES
local MAX_LOG_BUFFER = Helpers.MAX_LOG_BUFFER
local MAX_LOG_MESSAGE_CHARS = Helpers.MAX_LOG_MESSAGE_CHARS
local PREVIEW_PREFIX = Helpers.PREVIEW_PREFIX
local SCRIPT_CLASSES = Helpers.SCRIPT_CLASSES
local SYNCED_TEXT_ATTRIBUTE = Helpers.SYNCED_TEXT_ATTRIBUTE
local SYNC_ATTRIBUTE = Helpers.SYNC_ATTRIBUTE
local StarterGui = Helpers.StarterGui
local colorText = Helpers.colorText
local findByPath = Helpers.findByPath
local fullPath = Helpers.fullPath
local isScript = Helpers.isScript
local logLevel = Helpers.logLevel
local readSource = Helpers.readSource
local recorded = Helpers.recorded
local round3 = Helpers.round3
local textDigest = Helpers.textDigest
local udim2 = Helpers.udim2
local writeSource = Helpers.writeSource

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

return {
	FORBIDDEN_PROPERTIES = FORBIDDEN_PROPERTIES,
	numberList = numberList,
	parseValue = parseValue,
	serializeValue = serializeValue,
	normalize = normalize,
	sameValue = sameValue,
	setProperty = setProperty,
	readProperty = readProperty,
	applyGuiChanges = applyGuiChanges,
	undoGuiChanges = undoGuiChanges,
	pathResolver = pathResolver,
	clearPreview = clearPreview,
	makeWork = makeWork,
}
