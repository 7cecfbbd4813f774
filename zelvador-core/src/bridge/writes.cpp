// The endpoints that close Studio's writes and previews: the begin and the
// result of a verified script write, the result of a GUI write and of a UI
// preview. A script write is checked twice, against the hash the desktop
// read before anything is written and against the hash of what it sent
// after; every outcome is recorded once, which ends the pending write.
// Everything runs under the bridge lock taken by the gate.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "state.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace {

// The limit handed to clean_text for each error text the plugin sends before it is kept in a
// result.
constexpr std::size_t kPluginTextChars = 300;

// When a path is reported twice, the first entry wins. The pointer leads into the reported list,
// so anything to be appended must be added before the lookup; null means the path was not
// reported.
const ApplyScriptState* first_with_path(std::span<const ApplyScriptState> reported, std::string_view path) {
  const auto it = std::find_if(reported.begin(), reported.end(), [&](const ApplyScriptState& e) { return e.path == path; });
  return it == reported.end() ? nullptr : &*it;
}

// Takes the pending write out of the session and keeps its outcome.
void record(StudioSession& s, ScriptWriteResult result) {
  // Needs a pending write, which refuse_unmatched has established for its callers. The id is
  // copied before the reset destroys it, and references into the pending write, such as the
  // callers' `pending`, are dead once this returns.
  result.request_id = s.script_write->request_id;
  result.finished_at = util::now_rfc3339();
  s.script_write.reset();
  s.script_write_result = std::move(result);
}

// Sets just the code and message: the caller adds the path lists, and record() fills in the
// request id and finish time.
ScriptWriteResult failure(std::string code, std::string message) {
  ScriptWriteResult r;
  r.code = std::move(code);
  r.message = std::move(message);
  return r;
}

// 409 for a post that does not belong to the pending write; nothing changes.
std::optional<BridgeResponse> refuse_unmatched(const StudioSession& s, std::string_view request_id) {
  // Tested first because the comparison below dereferences the pending write. A post repeated
  // after its outcome was recorded ends here too, so it cannot replace that outcome.
  if (!s.script_write) return error_response(409, "no pending script write");
  if (!constant_time_equal(s.script_write->request_id, request_id))
    return error_response(409, "no matching script write request");
  return std::nullopt;
}

// Equal counts plus a match for each pending target rule out extra and absent scripts. With A and
// B pending, a report of A and A has the right count but fails on B. An empty class name matches
// on path alone, which the single-script form relies on.
bool targets_match(std::span<const ScriptWriteTarget> pending, std::span<const ApplyScriptState> reported) {
  if (reported.size() != pending.size()) return false;
  return std::all_of(pending.begin(), pending.end(), [&](const ScriptWriteTarget& t) {
    return std::any_of(reported.begin(), reported.end(), [&](const ApplyScriptState& e) {
      return e.path == t.path && (e.class_name.empty() || e.class_name == t.class_name);
    });
  });
}

BridgeResponse apply_begin(StudioSession& s, const BridgeRequest& req) {
  auto body = codec::read_json<ApplyBeginPayload>(req.body);
  if (!body) return error_response(400, "invalid script_apply body");
  if (auto refusal = refuse_unmatched(s, body->request_id)) return std::move(*refusal);
  std::vector<ApplyScriptState>& reported = body->scripts;
  // The single-script form of the body becomes one more list entry, so the checks below handle
  // both forms alike. It carries no class name, hence the empty string.
  if (body->path && body->current_source) reported.push_back({*body->path, "", *body->current_source});
  const std::vector<ScriptWriteTarget>& pending = s.script_write->scripts;

  // A mismatch also ends the write: record() drops it, so a second begin with the same id gets a
  // 409 for no pending write.
  if (!targets_match(pending, reported)) {
    const std::string message = "the selected scripts are not the ones this change targets";
    record(s, failure("target_mismatch", message));
    return {409, nlohmann::json{{"error", message}, {"code", "target_mismatch"}}};
  }

  // Gathers all the changed paths instead of stopping at the first, because the message and
  // changedPaths name them together. A single changed script is enough to refuse the whole write.
  std::vector<std::string> changed;
  for (const auto& t : pending)
    if (studio::source_hash_differs(t.path, t.expected_sha256, reported)) changed.push_back(t.path);
  if (!changed.empty()) {
    const std::string message =
        pending.size() == 1
            ? std::string("This script changed in Roblox Studio after Quorvane read it. Read the source again before "
                          "applying the change.")
            : fmt::format("One or more scripts changed in Roblox Studio after Quorvane read them: {}",
                          fmt::join(changed, ", "));
    ScriptWriteResult r = failure("source_changed", message);
    // Copied, not moved, since the response below still needs the list.
    r.changed_paths = changed;
    record(s, std::move(r));
    return {409, nlohmann::json{{"error", message}, {"code", "source_changed"}, {"changedPaths", changed}}};
  }

  nlohmann::json scripts = nlohmann::json::array();
  for (const auto& t : pending)
    scripts.push_back({{"path", t.path}, {"className", t.class_name}, {"source", t.new_source}});
  // The write stays pending after a successful begin, because the result post must still match its
  // request id and be checked against its hashes.
  s.script_write->begun = true;
  // The top-level source repeats the first script's text beside the full list. front() requires a
  // pending write with at least one script.
  return {200, nlohmann::json{{"proceed", true}, {"source", pending.front().new_source}, {"scripts", std::move(scripts)}}};
}

// The cached sources and the project graph learn what Studio now holds.
void take_written_sources(Bridge::State& st, StudioSession& s, std::span<const ApplyScriptState> reported,
                          std::span<const WrittenScript> written) {
  // Refreshes entries already in the cache; a written script that is not cached is not added here,
  // though the graph below still receives it.
  if (s.sources) {
    for (auto& script : s.sources->scripts) {
      const ApplyScriptState* e = first_with_path(reported, script.path);
      if (!e) continue;
      script.source = e->source;
      script.sha256 = util::sha256_hex(e->source);
      script.lines = studio::line_count(e->source);
      script.truncated = false;
    }
    s.sources_stale = false;
  }
  // written[i] and scripts[i] describe the same script, because apply_result fills `written` in
  // pending order and gets here only when none was skipped. This must run before record(), which
  // destroys the pending list.
  for (std::size_t i = 0; i < written.size(); ++i) {
    const ScriptWriteTarget& t = s.script_write->scripts[i];
    // Not null here: apply_result has already found a reported entry for each pending path.
    const ApplyScriptState* e = first_with_path(reported, t.path);
    // The script's name is what follows the last dot, so "A.B.Main" gives "Main"; a path without a
    // dot is used whole.
    const auto dot = t.path.rfind('.');
    const std::string name = dot == std::string::npos ? t.path : t.path.substr(dot + 1);
    st.graph.update_script(ScriptSource{name, t.class_name, t.path, e->source, false, written[i].sha256,
                                        studio::line_count(e->source)});
  }
  // Run once after the loop, when the graph holds all the new sources.
  st.graph.mark_remote_references();
}

BridgeResponse apply_result(Bridge::State& st, StudioSession& s, const BridgeRequest& req) {
  auto body = codec::read_json<ApplyResultPayload>(req.body);
  if (!body) return error_response(400, "invalid script_apply result body");
  if (auto refusal = refuse_unmatched(s, body->request_id)) return std::move(*refusal);
  const std::vector<ScriptWriteTarget>& pending = s.script_write->scripts;
  std::vector<ApplyScriptState>& reported = body->scripts;
  // The single-source form names no path, so it is taken to be the first pending script. It goes
  // at the end, so an entry already listed for that path takes precedence.
  if (body->new_source) reported.push_back({pending.front().path, "", *body->new_source});

  if (!body->ok) {
    ScriptWriteResult r = failure(
        "plugin_error", clean_text(body->error.value_or("the plugin could not write the scripts"), kPluginTextChars));
    // A claimed rollback is believed only when the reported source hashes to the one read before
    // the write; with no reported source, or another hash, the path goes to not_restored. Paths
    // outside the pending write are dropped.
    for (const auto& path : body->rolled_back) {
      const auto t = std::find_if(pending.begin(), pending.end(), [&](const ScriptWriteTarget& p) { return p.path == path; });
      if (t == pending.end()) continue;
      const ApplyScriptState* e = first_with_path(reported, path);
      (e && util::sha256_hex(e->source) == t->expected_sha256 ? r.restored : r.not_restored).push_back(path);
    }
    record(s, std::move(r));
    // The plugin's failure is answered as success, because the post itself was accepted and its
    // outcome recorded.
    return ok_response();
  }

  std::vector<WrittenScript> written;
  // All or nothing: if the second of three scripts fails, the first is not reported as written
  // either, and all three are listed as unverified.
  for (const auto& t : pending) {
    const ApplyScriptState* e = first_with_path(reported, t.path);
    std::optional<std::string> problem;
    if (!e) problem = "Studio did not report every written script";
    else if (auto sha = util::sha256_hex(e->source); sha != t.new_sha256)
      problem = "Studio reported a different source than the one Quorvane sent for " + t.path;
    else written.push_back({t.path, std::move(sha)});
    if (problem) {
      // The plugin wrote every script, so Studio now holds all of them,
      // confirmed or not; none of them counts as applied.
      ScriptWriteResult r = failure("verification_failed", std::move(*problem));
      // Filled before record(), which frees the list `pending` refers to.
      for (const auto& p : pending) r.unverified.push_back(p.path);
      record(s, std::move(r));
      return ok_response();
    }
  }
  // Comes after the whole loop, so the cache and graph never take sources from a write that failed
  // verification.
  take_written_sources(st, s, reported, written);
  ScriptWriteResult r;
  r.ok = true;
  r.applied_sha256 = written.front().sha256;
  r.written = std::move(written);
  record(s, std::move(r));
  st.graph.save(st.graph_dir);
  return ok_response();
}

BridgeResponse ui_apply_result(StudioSession& s, const BridgeRequest& req) {
  auto body = codec::read_json<UiApplyResultPayload>(req.body);
  if (!body) return error_response(400, "invalid ui_apply result body");
  if (!s.gui_write) return error_response(409, "no pending UI write");
  if (!constant_time_equal(s.gui_write->request_id, body->request_id))
    return error_response(409, "no matching UI write request");
  const auto& changes = s.gui_write->changes;
  // Keeps only paths that belong to this write, so unrelated ones neither reach the result nor
  // count towards its success.
  const auto expected = [&](const std::string& path) {
    return std::any_of(changes.begin(), changes.end(), [&](const changeset::UiChange& c) { return c.path == path; });
  };
  GuiWriteResult r;
  r.request_id = s.gui_write->request_id;
  std::copy_if(body->applied.begin(), body->applied.end(), std::back_inserter(r.applied), expected);
  std::copy_if(body->rolled_back.begin(), body->rolled_back.end(), std::back_inserter(r.rolled_back), expected);
  // The plugin's own ok is not enough: with three changes and two recognised paths in applied, the
  // write counts as failed.
  r.ok = body->ok && r.applied.size() == changes.size();
  if (body->error) r.error = clean_text(*body->error, kPluginTextChars);
  else if (!r.ok) r.error = "the plugin did not confirm every change";
  r.finished_at = util::now_rfc3339();
  // `changes` and `expected` refer into the pending write, so the copying and counting above must
  // be finished by now.
  s.gui_write.reset();
  s.gui_write_result = std::move(r);
  s.gui.reset();  // Studio's GUI has changed
  return ok_response();
}

BridgeResponse ui_preview_result(StudioSession& s, const BridgeRequest& req) {
  auto body = codec::parse_json(req.body);
  if (!body) return error_response(400, "invalid ui_preview result body");
  if (!s.ui_preview) return error_response(409, "no pending UI preview");
  const nlohmann::json& v = *body;
  const auto id = v.is_object() ? v.find("requestId") : v.end();
  // The type is tested before get_ref, which throws on a value that is not a string.
  if (!v.is_object() || id == v.end() || !id->is_string() || id->get_ref<const std::string&>() != s.ui_preview->request_id)
    return error_response(409, "no matching UI preview request");
  const auto ok = v.find("ok");
  // A missing or non-boolean ok counts as not shown.
  const bool shown = ok != v.end() && ok->is_boolean() && ok->get<bool>();
  // The container is copied before the pending preview is dropped. A preview that was not shown
  // clears any container remembered earlier.
  s.preview_container = shown ? std::optional<std::string>(s.ui_preview->container) : std::nullopt;
  s.ui_preview.reset();
  return ok_response();
}

// Studio's answer to a round of preview removals it was handed.
BridgeResponse ui_preview_clear_result(StudioSession& s, const BridgeRequest& req) {
  const auto parsed = codec::parse_json(req.body);
  if (!parsed || !parsed->is_object()) return error_response(400, "invalid ui_preview clear result body");
  const nlohmann::json& v = *parsed;
  const auto id = v.find("requestId");
  if (id == v.end() || !id->is_string()) return error_response(400, "invalid ui_preview clear result body");
  auto& sent = s.preview_clear_sent;
  // Several removal rounds can be outstanding at once, so the answer is matched to its own round
  // and the others stay waiting.
  const auto round = std::find_if(sent.begin(), sent.end(), [&](const std::string& r) {
    return constant_time_equal(r, id->get_ref<const std::string&>());
  });
  if (round == sent.end()) return error_response(409, "no matching UI preview removal");
  PreviewClearResult r;
  // The id is moved out before the erase, which destroys the element and invalidates the iterator.
  r.request_id = std::move(*round);
  sent.erase(round);
  const auto ok = v.find("ok");
  r.ok = ok != v.end() && ok->is_boolean() && ok->get<bool>();
  // An error text is kept even beside a true ok; one that is not a string is ignored.
  if (const auto error = v.find("error"); error != v.end() && error->is_string())
    r.error = clean_text(error->get<std::string>(), kPluginTextChars);
  else if (!r.ok)
    r.error = "the plugin did not confirm the removal";
  keep_latest(s.preview_clear_results, std::move(r));
  return ok_response();
}

}  // namespace

// Paths must match exactly; nullopt tells the caller that the request is not one of these
// endpoints. Only the script result needs the bridge state, because it updates and saves the
// project graph.
std::optional<BridgeResponse> route_write_result(Bridge::State& st, StudioSession& s, const BridgeRequest& req) {
  if (req.path == "/v1/script_apply/begin") return apply_begin(s, req);
  if (req.path == "/v1/script_apply/result") return apply_result(st, s, req);
  if (req.path == "/v1/ui_apply/result") return ui_apply_result(s, req);
  if (req.path == "/v1/ui_preview/result") return ui_preview_result(s, req);
  if (req.path == "/v1/ui_preview/clear_result") return ui_preview_clear_result(s, req);
  return std::nullopt;
}

}  // namespace zelvador::bridge
