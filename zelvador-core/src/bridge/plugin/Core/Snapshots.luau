--!strict
-- What Studio reports of the place: the hierarchy and StarterGui snapshots,
-- the selection with the Source watchers of its scripts, the selected
-- scripts' sources, and their verified write (which shares the watchers'
-- record of the text it wrote).

local Helpers = require(script.Parent.Helpers)
local ChangeHistoryService = Helpers.ChangeHistoryService
local GUI_CLASSES = Helpers.GUI_CLASSES
local GUI_OBJECTS = Helpers.GUI_OBJECTS
local HIERARCHY_ROOTS = Helpers.HIERARCHY_ROOTS
local IMAGE_CLASSES = Helpers.IMAGE_CLASSES
local MAX_GUI_DEPTH = Helpers.MAX_GUI_DEPTH
local MAX_GUI_NODES = Helpers.MAX_GUI_NODES
local MAX_HIERARCHY_DEPTH = Helpers.MAX_HIERARCHY_DEPTH
local MAX_HIERARCHY_NODES = Helpers.MAX_HIERARCHY_NODES
local MAX_SELECTION_ITEMS = Helpers.MAX_SELECTION_ITEMS
local MAX_SOURCE_SCRIPTS = Helpers.MAX_SOURCE_SCRIPTS
local MAX_TOTAL_SOURCE_CHARS = Helpers.MAX_TOTAL_SOURCE_CHARS
local PREVIEW_PREFIX = Helpers.PREVIEW_PREFIX
local Selection = Helpers.Selection
local StarterGui = Helpers.StarterGui
local TEXT_CLASSES = Helpers.TEXT_CLASSES
local colorText = Helpers.colorText
local cutSource = Helpers.cutSource
local findByPath = Helpers.findByPath
local fullPath = Helpers.fullPath
local isScript = Helpers.isScript
local readSource = Helpers.readSource
local reportedPath = Helpers.reportedPath
local round3 = Helpers.round3
local shortName = Helpers.shortName
local sourceBudget = Helpers.sourceBudget
local udim2 = Helpers.udim2
local writeSource = Helpers.writeSource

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


-- `ctx`: post(s, path, body) and session() (the live session or nil). The
-- watchers' state and the text each verified write put in a script belong
-- to the core that made them.
local function makeSnapshots(ctx: any): { [string]: any }
	local snapshots: { [string]: any } = {}
	local lastWrittenSource: { [string]: string } = {}
	local watchers: { any } = {}
	local pendingChanged: { [string]: boolean } = {}
	local counters = { source = 0 }

	-- Selection report and the Source watchers of the selected scripts.
	function snapshots.unwatch()
		for _, connection in watchers do
			connection:Disconnect()
		end
		table.clear(watchers)
	end

	local function onSourceChanged(script: any)
		local s = ctx.session()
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
			if ctx.session() ~= s or counters.source ~= mine then
				return
			end
			local paths = {}
			for changed in pendingChanged do
				table.insert(paths, changed)
			end
			table.clear(pendingChanged)
			table.sort(paths)
			ctx.post(s, "/v1/source_changed", { paths = paths })
		end)
	end

	function snapshots.reportSelection(s: any)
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
		snapshots.unwatch()
		for _, instance in selected do
			if isScript(instance) then
				table.insert(watchers, instance:GetPropertyChangedSignal("Source"):Connect(function()
					onSourceChanged(instance)
				end))
			end
		end
		ctx.post(s, "/v1/selection", { items = items, total = #selected })
	end

	-- Heartbeat work, in the order the replies are acted on.
	function snapshots.sendHierarchy(s: any, requestId: string)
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
		ctx.post(s, "/v1/hierarchy", { requestId = requestId, roots = roots, truncated = truncated })
	end

	function snapshots.sendGui(s: any, requestId: string)
		local roots, truncated = snapshotGui(StarterGui)
		ctx.post(s, "/v1/gui", { requestId = requestId, roots = roots, truncated = truncated })
	end

	function snapshots.sendScriptSources(s: any, requestId: string)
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
		ctx.post(s, "/v1/script_source", { requestId = requestId, scripts = scripts })
	end

	function snapshots.selectPaths(paths: any)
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
	function snapshots.handleApplyRequest(s: any, request: any)
		local requestId = tostring(request.requestId)
		local targets = {}
		for _, wanted in (if type(request.scripts) == "table" then request.scripts else { request }) do
			table.insert(targets, { path = tostring(wanted.path), className = tostring(wanted.className) })
		end
		local function fail(reason: string, rolledBack: { string }, scripts: { any })
			ctx.post(s, "/v1/script_apply/result", {
				requestId = requestId,
				ok = false,
				error = reason,
				rolledBack = rolledBack,
				scripts = scripts,
			})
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
		local began, reply = ctx.post(s, "/v1/script_apply/begin", { requestId = requestId, scripts = states })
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
		ctx.post(s, "/v1/script_apply/result", { requestId = requestId, ok = true, scripts = scripts })
	end

	return snapshots
end

return {
	makeSnapshots = makeSnapshots,
	snapshotHierarchy = snapshotHierarchy,
	snapshotGui = snapshotGui,
}
