/*
 * Takes pictures of the paired Studio window and sends Open Cloud requests with the project's key.
 * A screenshot frames an instance first if asked, then passes the place's name and the bridge's
 * Studio processes to a capture function, which can be replaced under a lock. A cloud request
 * opens and checks its files, fetches the key, checks path and method, and only then builds a form
 * or a JSON body and sends it. Refusals on the way become error replies, so no request leaves
 * before the checks have passed.
 */
#include "agent_tools/studio_cloud_tools.hpp"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "helpers.hpp"
#include "model_workshop/model_workshop.hpp"
#include "platform/platform.hpp"
#include "provider/http.hpp"
#include "roblox_cloud/roblox_cloud.hpp"
#include "service.hpp"
#include "state.hpp"
#include "text.hpp"
#include "util.hpp"

namespace quorvane {

namespace fs = std::filesystem;
namespace rc = zelvador::roblox_cloud;
using Json = nlohmann::json;

namespace {

// 100 * 1024 * 1024 bytes, for each file and not for the request as a whole.
constexpr std::uintmax_t kMaxUploadBytes = 104857600;
constexpr std::size_t kMaxAnswerChars = 20000;
constexpr std::string_view kNoPairedStudio =
    "Roblox Studio is not connected to Quorvane, so Quorvane cannot tell which window is Studio's. Ask the user to "
    "open their place in Roblox Studio with the Quorvane plugin, and to accept the connection there.";

// Guards the function in capture_slot: hold it for each read or replacement.
std::mutex capture_mutex;
// Built on first use. The reference is to shared state, so it must not be used after capture_mutex
// is released.
StudioCapture& capture_slot() {
  static StudioCapture capture;
  return capture;
}

// Copies the function under the lock and calls it after the lock is released, so a slow capture
// does not hold up set_studio_capture, and a replacement does not destroy the function while it
// runs.
std::expected<zelvador::platform::StudioPicture, std::string> capture(const std::optional<std::string>& place,
                                                                      std::span<const int> owners) {
  StudioCapture fn;
  {
    std::lock_guard lock(capture_mutex);
    fn = capture_slot();
  }
  if (fn) return fn(place, owners);
  return zelvador::platform::capture_studio_window(place, owners);
}

// A missing member and one of another type both give null. The pointer leads into `args` and is
// good only as long as that lives.
const Json* object_member(const Json& args, std::string_view key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_object() ? &*it : nullptr;
}

// Changes ASCII letters only, whatever the locale: "patch" becomes "PATCH" and other bytes stay.
std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Accepts the characters HTTP allows in a method's name, and at least one of them.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  // Unsigned because std::isalnum is undefined for the negative values a plain char can hold.
  for (unsigned char c : text)
    if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return true;
}

// Keeps the file as the check opened it, together with its form field, until form_parts reads it.
struct Attachment {
  std::string field;
  rc::UploadFile file;
};

// Step 3: every string member of `files`, checked, in key order; or the refusal.
std::expected<std::vector<Attachment>, std::string> attachments(AppState& state, const std::string& project,
                                                                 const Json& args) {
  std::vector<Attachment> out;
  const Json* files = object_member(args, "files");
  if (!files) return out;
  // Built models lie outside the project's folder; with the jobs' root as an extra place, a
  // "model:" path can go through the same check as the others.
  const std::vector<fs::path> extra{state.model_jobs().root()};
  for (const auto& [field, value] : files->items()) {
    if (!value.is_string()) continue;
    std::string path = value.get<std::string>();
    // The prefix is six characters long, so "model:abc" looks up job "abc" and becomes the path of
    // its model.glb. That path is then checked like one the agent wrote.
    if (path.starts_with("model:")) {
      const std::string id = path.substr(6);
      const auto job = state.model_jobs().get(id);
      if (!job) return std::unexpected(fmt::format("No model {}: use an id blender_build returned.", id));
      path = zelvador::util::path_utf8(job->file("model.glb"));
    }
    auto checked = rc::upload_path(state.service()->store(), project, path, extra);
    if (!checked) return std::unexpected(checked.error().message());
    out.push_back({field, std::move(*checked)});
  }
  return out;
}

// Step 9's form: the text fields, then one part per file; or the refusal.
std::expected<std::vector<zelvador::http::FormPart>, std::string> form_parts(const Json* form,
                                                                             const std::vector<Attachment>& files) {
  // A text value goes as it is, without quotes; other values go as JSON, so the number 5 is sent
  // as 5 and an object as its JSON text.
  std::vector<zelvador::http::FormPart> parts;
  if (form)
    for (const auto& [name, value] : form->items())
      parts.push_back({name, value.is_string() ? value.get<std::string>() : zelvador::codec::write_value(value),
                       std::nullopt, std::nullopt});
  // Read from the file the check opened, never again by its path.
  for (const auto& [field, file] : files) {
    const std::string shown = zelvador::util::path_utf8(file.path);
    // Asked first, so a file that is too large is refused without being read.
    const auto size = file.file.size();
    if (!size) return std::unexpected(fmt::format("No file at {}.", shown));
    if (*size > kMaxUploadBytes)
      return std::unexpected(fmt::format("{} is too large to send ({} MB).", shown, *size / 1048576));
    // The limit is given again because the file can grow after its size was taken; EFBIG then
    // leads to the same refusal as above.
    auto bytes = file.file.read(kMaxUploadBytes);
    if (!bytes && bytes.error() == EFBIG)
      return std::unexpected(fmt::format("{} is too large to send ({} MB).", shown,
                                         file.file.size().value_or(kMaxUploadBytes + 1) / 1048576));
    if (!bytes) return std::unexpected(zelvador::CoreError::io(zelvador::IoError::from_errno(bytes.error())).message());
    std::string name = zelvador::util::path_utf8(file.path.filename());
    // Only the last part of the path is sent as the file's name, so the user's folders are not.
    parts.push_back({field, std::move(*bytes), name.empty() ? std::string("file") : name, rc::content_type(file.path)});
  }
  return parts;
}

}  // namespace

// Counts from the next capture on; one already running keeps its own copy.
void set_studio_capture(StudioCapture fn) {
  std::lock_guard lock(capture_mutex);
  capture_slot() = std::move(fn);
}

ToolReply studio_screenshot(AppState& state, const Json& args) {
  std::string note;
  if (auto focus = tool_arg_str(args, "focus"); !focus.empty()) {
    // A failed framing is only noted, and the picture is still taken. After a successful one the
    // pause gives Studio time to show the moved camera; without it the picture could still show
    // the former view.
    const auto framed = state.bridge().call_plugin_checked("focus_camera", Json{{"path", focus}}, "0.17.0");
    if (framed.is_error) note = fmt::format(" (could not frame {}: {})", focus, framed.text);
    else std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // Any program can be a copy of Studio's executable: the window taken is
  // one of the process that paired the plugin.
  const auto status = state.bridge().status();
  // Also protects the next line, which reads the place's name through `status.studio`.
  if (!status.studio) return ToolReply::error(std::string(kNoPairedStudio));
  auto picture = capture(status.studio->place_name, state.bridge().studio_processes());
  if (!picture) return ToolReply::error(picture.error());
  // Which window was taken, so that the agent and the user can tell.
  return ToolReply{fmt::format("Roblox Studio as the user sees it{}. Taken from the window “{}” of {} (process {}).",
                               note, picture->title, picture->owner.name, picture->owner.pid),
                   base64_encode(picture->png), false};
}

// The order of the checks matters to the user: a bad file is refused before the key is looked up,
// so nobody is asked to link a key for a call that would fail on its files.
ToolReply roblox_cloud_request(AppState& state, const std::optional<std::string>& window_id, const Json& args) {
  const auto project = project_of_call(state, window_id);
  if (!project) return ToolReply::error("No Quorvane project is open.");
  const Json* body = object_member(args, "body");
  const Json* form = object_member(args, "form");
  auto files = attachments(state, *project, args);
  if (!files) return ToolReply::error(files.error());
  const std::string method_arg = tool_arg_str(args, "method");
  const std::string path_arg = tool_arg_str(args, "path");

  // There are three outcomes: a store that cannot be read is an error, while a missing key and an
  // empty one both lead to the user being asked.
  auto key = state.service()->secret_store()->get(rc::key_entry(*project));
  if (!key) return ToolReply::error(key.error().message());
  if (!*key || (*key)->empty()) {
    state.emit_event("roblox-key-needed", nlohmann::ordered_json{{"projectId", *project},
                                                                 {"windowId", window_id ? Json(*window_id) : Json()}});
    return ToolReply::error(
        "No Roblox API key is linked to this project. Quorvane is asking the user to link one now; stop and wait "
        "for their message saying it is done.");
  }
  auto path = rc::check_path(path_arg);
  if (!path) return ToolReply::error("path must be an Open Cloud path such as /cloud/v2/universes/123");
  const std::string method = upper(zelvador::trim_ascii(method_arg));
  // Separates two refusals: "G ET" is no method name at all, while "HEAD" is one but is not
  // offered here.
  if (!is_token(method)) return ToolReply::error("unknown method");
  if (method != "GET" && method != "POST" && method != "PATCH" && method != "PUT" && method != "DELETE")
    return ToolReply::error("method must be GET, POST, PATCH, PUT or DELETE");

  zelvador::http::Request request;
  request.method = method;
  request.url = zelvador::http::endpoints().roblox_open_cloud + *path;
  request.headers.push_back({"x-api-key", **key});
  // A redirect would carry the key to whatever host it names.
  request.follow_redirects = false;
  // A form or files take precedence over `body`, which is then not sent. Files alone are enough to
  // make a form.
  if (form || !files->empty()) {
    auto parts = form_parts(form, *files);
    if (!parts) return ToolReply::error(parts.error());
    request.form = std::move(*parts);
    request.multipart = true;
  } else if (body) {
    request.body = zelvador::codec::write_value(*body);
    request.headers.push_back({"content-type", "application/json"});
  }
  const auto client = rc::client();
  auto response = client.send(request);
  if (!response) return ToolReply::error(fmt::format("Could not reach Roblox: {}", response.error().message));
  const std::string text = zelvador::util::truncate_chars(
      zelvador::provider::read_body_text(response->body, response->header("content-type")), kMaxAnswerChars);
  // The text is sent along with an error too, so for a 404 the agent reads what Roblox answered.
  // Redirects are not followed, so a 302 ends here as an error as well.
  return ToolReply{fmt::format("HTTP {}: {}", response->status, text), std::nullopt,
                   response->status < 200 || response->status > 299};
}

}  // namespace quorvane
