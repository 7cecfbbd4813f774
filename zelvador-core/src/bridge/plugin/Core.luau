--!strict
-- Quorvane's Studio plugin core. The loader (init.server.luau) requires this
-- module and calls the function it returns with its `host` table; that
-- function builds the Bridge button, the widget and the connection prompt,
-- pairs with the desktop, keeps the session alive with heartbeats, serves the
-- work a heartbeat hands out, and returns the function that stops it.
--
-- The core is this module and its children, one per concern, each holding
-- the state it owns: Helpers (pure helpers and shared limits), Snapshots
-- (what Studio reports, and the verified script write), LiveTools (the
-- agent's live tools), Work (code sync, GUI writes and previews, Output
-- capture), Commands (models, animations, camera, place backups) and
-- Connection (the widget, pairing and the heartbeat loop). A child requires
-- only the ones before it in that list. Studio compiles at most 200 locals
-- per function, so per-core state is grouped in tables.

local PLUGIN_VERSION = "0.22.8"

local Connection = require(script.Connection)

return function(host: any)
	return Connection.start(host, PLUGIN_VERSION)
end
