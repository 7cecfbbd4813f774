/*
 * Lists the workshop tools for agents and routes their calls to the animation or the model
 * workshop by name. A name that belongs to neither gets no reply, which is different from an error
 * reply. Most tools take the calling window as the caller names it, but the Open Cloud tool has
 * its window worked out from the connection's port, because the project's key goes with the
 * request. A new tool needs its definition, its name in workshop_of and a case in its workshop's
 * handler.
 */
#include "agent_tools/tool_host.hpp"

#include <charconv>
#include <exception>

#include <fmt/format.h>

#include "agent_tools/animation_tools.hpp"
#include "agent_tools/model_tools.hpp"
#include "agent_window/agent_window.hpp"
#include "commands/place_backups.hpp"
#include "http/http.hpp"
#include "model_workshop/model_workshop.hpp"
#include "platform/platform.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using Json = nlohmann::json;

namespace {

// The host name of the Open Cloud API, as the agent reads it in the tool's text.
std::string open_cloud_host() {
  // Takes the production address and not the endpoints in use, so the tool's text stays the same
  // when requests are sent elsewhere.
  std::string base = zelvador::http::Endpoints::production().roblox_open_cloud;
  // Cuts off the scheme and the three characters of "://"; an address without a scheme stays
  // whole.
  if (const auto at = base.find("://"); at != std::string::npos) base.erase(0, at + 3);
  return base;
}

// Without a description the key is left out altogether, not written as null.
Json str_prop(std::optional<std::string> description = std::nullopt) {
  Json p{{"type", "string"}};
  if (description) p["description"] = std::move(*description);
  return p;
}

// Names no members, so the schema leaves open what the object holds.
Json object_prop(std::string description) { return {{"type", "object"}, {"description", std::move(description)}}; }

enum class Workshop { model, animation };

// Has to list each tool that agent_tool_definitions offers, three for animations and five for
// models. One that is offered but missing here would get no reply from call_tool.
std::optional<Workshop> workshop_of(std::string_view name) {
  for (std::string_view n : {"animation_guide", "animation_build", "animation_present"})
    if (name == n) return Workshop::animation;
  for (std::string_view n : {"blender_build", "blender_preview", "blender_present", "studio_screenshot",
                             "roblox_cloud_request"})
    if (name == n) return Workshop::model;
  return std::nullopt;
}

}  // namespace

Json tool_definition(std::string name, std::string description, Json properties,
                     const std::vector<std::string>& required) {
  // Starts as an array on purpose: a default Json is null, and a tool without required arguments
  // would then carry null instead of an empty list.
  Json req = Json::array();
  for (const auto& r : required) req.push_back(r);
  return {{"name", std::move(name)},
          {"description", std::move(description)},
          {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(req)}}}};
}

// Builds the list anew on each call. `major` changes only the build tool's text: 4 gives "runs
// your Blender 4 Python", none gives "runs your Blender Python".
std::vector<Json> agent_tool_definitions(std::optional<int> major) {
  // Shared by the tools that take a model's id; animation_present has its own text because its ids
  // come from animation_build.
  const Json job_id = str_prop("Id returned by blender_build.");
  std::vector<Json> tools;
  // This description goes through fmt, so braces the agent is to see are doubled, as in the
  // quor.variant example. The two single pairs are filled in order with Blender's version and the
  // triangle limit, which comes from the workshop's own constant.
  tools.push_back(tool_definition(
      "blender_build",
      fmt::format(
          "Makes a 3D model for the game: runs your Blender {}Python (bpy) script in an empty scene, in headless "
          "Blender. Metres, Z up, standing on z=0, front towards -Y. Colours: m = quor.material(name, (r,g,b) 0-255, "
          "metallic=0, roughness=0.6, emission=0, surface=None); quor.assign(obj, m). surface = a Roblox material "
          "that textures the part in the game (Wood, WoodPlanks, Brick, Cobblestone, Slate, Concrete, Marble, Metal, "
          "DiamondPlate, Fabric, Grass, Sand, Ice\u2026): use it for anything not plastic. Offer the user colour "
          "choices with quor.variant(\"Dark\", {{material name: (r,g,b)}}) (up to 6). Low-poly: few segments, one "
          "object per coloured piece. The script runs sandboxed: it reads the system, writes only its job folder (its "
          "working folder) and /tmp, and has no network (Unix sockets only) and no other program than Blender's own "
          "Python (sys.executable, for subprocess and multiprocessing). It cannot make memory files, System V IPC, "
          "POSIX message queues, AIO contexts, FIFOs or terminals, take byte-range locks or shared flocks (SQLite "
          "still works, with lock files: a writer killed inside a transaction leaves the database's .lock, and "
          "later writes to it say \"database is locked\" until it is removed), nor pass descriptors between "
          "processes; epoll, inotify and larger pipes work only where Quorvane runs as root with a memory cgroup "
          "(asyncio otherwise waits with poll). A Python it starts with -S (with a downloaded Blender's own Python, "
          "also with -I or a cleared environment) skips the sandbox's start that makes this so: there SQLite says "
          "\"database is locked\" and asyncio fails where epoll is refused. Max {} triangles "
          "(simplified automatically above). Returns a report.",
          major ? fmt::format("{} ", *major) : std::string(), zelvador::model_workshop::kMaxTriangles),
      {{"name", str_prop()},
       {"script", str_prop()},
       {"base_job_id", str_prop("Revise this model: your script runs on its scene.")}},
      {"name", "script"}));
  // The positions given here have to match the caption blender_preview sends with the picture:
  // 3/4, front, side, top.
  tools.push_back(tool_definition("blender_preview",
                                  "Look at a built model yourself: one image with four views, 3/4 (top left), front "
                                  "(top right), side (bottom left), from above (bottom right).",
                                  {{"job_id", job_id}}, {"job_id"}));
  // No argument is required: without `focus` the picture is taken of the view as it stands.
  tools.push_back(tool_definition(
      "studio_screenshot",
      "Picture of the Roblox Studio window as the user sees it: the 3D view, Explorer, panels, a running Play test. "
      "With focus, the edit camera first frames that instance. Use it to check what you built.",
      {{"focus", str_prop("Instance path to frame first, e.g. Workspace.Map.Door")}}, {}));
  // Put together with + and not with fmt, so single braces such as {universeId} reach the agent as
  // written. The methods in the enum are the same five that roblox_cloud_request accepts, and both
  // places have to change together.
  tools.push_back(tool_definition(
      "roblox_cloud_request",
      "Roblox Open Cloud (" + open_cloud_host() +
          ") with the project's API key, which Quorvane adds for you. For what Studio cannot do: a shop's developer "
          "products (POST /developer-products/v2/universes/{universeId}/developer-products) and game passes (POST "
          "/game-passes/v1/universes/{universeId}/game-passes, as form); uploading a model or image (POST "
          "/assets/v1/assets with form {request: JSON text whose creationContext.creator is the game's owner from "
          "get_studio_state} and files {fileContent: the file}, then GET the returned operation). Universe id: "
          "get_studio_state. With no key linked, the user is asked for one: wait for their message.",
      {{"method", {{"type", "string"}, {"enum", {"GET", "POST", "PATCH", "PUT", "DELETE"}}}},
       {"path", str_prop("Starts with /, e.g. /cloud/v2/universes/123")},
       {"body", object_prop("JSON body.")},
       {"form", object_prop("Form fields instead of JSON.")},
       {"files", object_prop("Files sent as form fields: field name to a file in the project (e.g. "
                             "assets/models/House.glb) or model:<id> for a model made with blender_build.")}},
      {"method", "path"}));
  // With the setting for automatic accepts on, the tool's own reply already says that the model
  // was added, and the user is not asked.
  tools.push_back(tool_definition("blender_present",
                                  "Show a built model to the user in Quorvane (3D view, Accept / Change). If they "
                                  "accept, it is added to their game in Roblox Studio. Their answer comes later as a "
                                  "message naming the model: stop and wait for it.",
                                  {{"job_id", job_id}}, {"job_id"}));
  // The explicit empty object keeps `properties` an object in the schema; a default Json would be
  // null.
  tools.push_back(tool_definition(
      "animation_guide",
      "Read this before making an animation for a Roblox R15 character (an emote, attack, dance, idle, flip\u2026): "
      "the joints, what each angle does, the clip format and how to make it look professional.",
      Json::object(), {}));
  // `base_job_id` is left out of the required names, since a first version has nothing to revise.
  tools.push_back(tool_definition(
      "animation_build",
      "Makes an animation for the Roblox R15 character from key poses (the format is in animation_guide). Quorvane "
      "checks it (ground, joints, body), bakes it and returns a report with pictures of it to look at.",
      {{"name", str_prop()},
       {"clip", object_prop("{ duration, loop, priority, keys: [{ time, ease, pose: { Joint: { rot, pos } } }] }")},
       {"base_job_id", str_prop("The animation this one revises.")}},
      {"name", "clip"}));
  tools.push_back(tool_definition(
      "animation_present",
      "Show a built animation to the user in Quorvane: it loops on an R15 character, with Accept / Change. If they "
      "accept, it is added to their game in Roblox Studio. Their answer comes later as a message naming the "
      "animation: stop and wait for it.",
      {{"job_id", str_prop("Id returned by animation_build.")}}, {"job_id"}));
  return tools;
}

// Reads the digits at the start of the version: "4.2.1" gives 4, as std::from_chars stops at the
// dot. A version that does not start with a number gives none.
std::optional<int> blender_major(AppState& state) {
  // The runtime keeps what its search found: only the first list after a
  // start or a change of the settings waits for Blender to say its version.
  const auto found = state.service()->blender_runtime().resolve();
  // Not an error for the caller: the tool is offered without Blender too, and its text just leaves
  // the number out.
  if (!found) return std::nullopt;
  int major = 0;
  const char* end = found->version.data() + found->version.size();
  const auto [at, ec] = std::from_chars(found->version.data(), end, major);
  if (ec != std::errc() || at == found->version.data()) return std::nullopt;
  return major;
}

// The window's own project comes first. A call without a window, or from a window that has no
// project, falls back to the one the bridge serves, where an empty id counts as none.
std::optional<std::string> project_of_call(AppState& state, const std::optional<std::string>& window_id) {
  if (window_id)
    if (auto project = zelvador::agent_window::project_of(*state.agent_windows(), *window_id)) return project;
  auto project = state.bridge().project_id();
  if (project && project->empty()) return std::nullopt;
  return project;
}

// Missing, of another type or empty all give "", so {"name": 42} reads like no name at all.
// Callers that need the argument have to test for the empty text.
std::string tool_arg_str(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return {};
  const auto it = arguments.find(key);
  return it != arguments.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Has three answers: the outer optional is empty when the owners of the port cannot be told, the
// inner one is empty when they are known but belong to no window, and otherwise it holds the
// window's id.
std::optional<std::optional<std::string>> calling_window(AppState& state, std::uint16_t peer_port) {
  // Found by the owners the bridge reads, not by a search of the kernel's
  // tables that another user's sockets could swell.
  const auto pids = state.bridge().client_processes(peer_port);
  if (!pids) return std::nullopt;
  // The inner type is spelled out because std::nullopt would make the outer optional empty, and a
  // caller without a window would be told to try again.
  if (pids->empty()) return std::optional<std::string>();
  // The program that calls is often a child of the one the window started, so the process's whole
  // lineage is compared with the windows and not just the process itself.
  const auto lineage = zelvador::platform::process_lineage(pids->front());
  return zelvador::agent_window::window_of_processes(*state.agent_windows(), lineage);
}

// The version is asked for with each listing, so a changed Blender shows in the next one.
std::vector<Json> DesktopToolHost::list_tools() { return agent_tool_definitions(blender_major(*state_)); }

std::optional<ToolReply> DesktopToolHost::call_tool(const std::optional<std::string>& caller,
                                                    const std::string& name, const Json& arguments,
                                                    std::uint16_t peer_port) {
  // Settled before anything runs: none tells the bridge that the tool does not belong here.
  const auto workshop = workshop_of(name);
  if (!workshop) return std::nullopt;
  // Arguments that are no object become an empty one, so the tools see each argument as missing
  // and answer in their usual way.
  const Json args = arguments.is_object() ? arguments : Json::object();

  // A tool that throws must still answer its agent, and never take the
  // bridge's worker down with it.
  try {
    if (*workshop == Workshop::animation) return handle_animation_tool(*state_, caller, name, args);
    // The project's key goes only with calls of that project's own window:
    // the window is the one the calling program runs in, whatever window
    // the address names. A program in no window gets no key at all, not
    // even that of the project the bridge serves.
    if (name == "roblox_cloud_request") {
      // Kept apart from `caller`, which is only what the address claims.
      const auto window = calling_window(*state_, peer_port);
      if (!window)
        return ToolReply::error(
            "Quorvane could not yet tell which window this call comes from: try again in a moment");
      // Passes the window that was found and not `caller`, because project_of_call picks the
      // project, and with it the key, by this id.
      if (*window) return handle_model_tool(*state_, *window, name, args);
      // Only the wording differs: the first text is for an address that names an open window the
      // call does not come from. No request is made in either case.
      if (caller && zelvador::agent_window::is_open(*state_->agent_windows(), *caller))
        return ToolReply::error(
            "This call does not come from the Quorvane window its address names: no Roblox key is used for it.");
      return ToolReply::error("This call does not come from a Quorvane window: no Roblox key is used for it.");
    }
    // The other model tools send no project key, so the window named by the address is enough for
    // them.
    return handle_model_tool(*state_, caller, name, args);
  } catch (const std::exception& e) {
    return ToolReply::error(fmt::format("{} failed inside Quorvane: {}", name, e.what()));
  }
}

// Runs ahead of the write because a backup made afterwards would already hold the change. The
// tool's name is not looked at, so the writes it is called for are treated alike.
zelvador::bridge::Outcome<> DesktopToolHost::before_studio_write(const std::optional<std::string>& caller,
                                                                 const std::string&) {
  place_backups::backup_before_change(*state_, caller);
  return {};
}

// The host works on `state` through a pointer, so `state` has to live for as long as the bridge
// may call the host.
void install_tool_host(AppState& state) { state.bridge().set_tool_host(std::make_shared<DesktopToolHost>(state)); }

}  // namespace quorvane
