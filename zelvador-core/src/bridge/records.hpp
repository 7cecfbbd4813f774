// The records the Studio plugin posts to the bridge and the bridge status the
// UI reads, each declared once with its codec table. Bodies are read with the
// stored-text rules (a repeated key fails, unknown keys are skipped, the array
// form in field order); the status is written in its field order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/gui.hpp"
#include "bridge/sync.hpp"
#include "codec/codec.hpp"

namespace zelvador::bridge {

// ---------------------------------------------------------------------------
// The place and plugin as the plugin reports them (handshake, /v1/project_info).
struct StudioInfo {
  std::string place_name;
  std::int64_t place_id = 0;
  std::int64_t game_id = 0;
  std::string plugin_version;
  std::int64_t creator_id = 0;
  std::string mode;
  std::string project_marker;
  bool operator==(const StudioInfo&) const = default;
};
constexpr auto codec_record(codec::Of<StudioInfo>) {
  using namespace codec;
  using R = StudioInfo;
  return record<R>("StudioInfo", defaulted<&R::place_name>("placeName"), defaulted<&R::place_id>("placeId"),
                   defaulted<&R::game_id>("gameId"), defaulted<&R::plugin_version>("pluginVersion"),
                   defaulted<&R::creator_id>("creatorId"), defaulted<&R::mode>("mode"),
                   defaulted<&R::project_marker>("projectMarker"));
}

// The same with the time of the last project info, as the status shows it;
// `updatedAt` is never read from a body, so it has a record of its own.
struct StudioStatus {
  std::string place_name;
  std::int64_t place_id = 0;
  std::int64_t game_id = 0;
  std::string plugin_version;
  std::int64_t creator_id = 0;
  std::string mode;
  std::string project_marker;
  std::string updated_at;
};
constexpr auto codec_record(codec::Of<StudioStatus>) {
  using namespace codec;
  using R = StudioStatus;
  return record<R>("StudioStatus", required<&R::place_name>("placeName"), required<&R::place_id>("placeId"),
                   required<&R::game_id>("gameId"), required<&R::plugin_version>("pluginVersion"),
                   required<&R::creator_id>("creatorId"), required<&R::mode>("mode"),
                   required<&R::project_marker>("projectMarker"), required<&R::updated_at>("updatedAt"));
}

// A plugin's hello: what it asks of the user in Studio until it pairs, its
// connect prompt ("accept") or, built without the install key, the pairing
// code ("code"); once the user clicked Refuse on the prompt, that it was
// refused ("refused"); plugins from before say nothing.
struct HelloRequest {
  std::optional<std::string> asks;
};
constexpr auto codec_record(codec::Of<HelloRequest>) {
  using namespace codec;
  using R = HelloRequest;
  return record<R>("HelloRequest", defaulted<&R::asks>("asks"));
}

struct HandshakeRequest {
  std::uint32_t protocol_version = 0;
  std::string token;
  bool auto_pair = false;
  std::optional<std::string> project_id;
  std::optional<StudioInfo> studio;
  // An automatic pairing's answer to the challenge of an earlier refusal.
  std::string challenge;
  std::string proof;
};
constexpr auto codec_record(codec::Of<HandshakeRequest>) {
  using namespace codec;
  using R = HandshakeRequest;
  return record<R>("HandshakeRequest", required<&R::protocol_version>("protocolVersion"),
                   defaulted<&R::token>("token"), defaulted<&R::auto_pair>("auto"),
                   defaulted<&R::project_id>("projectId"), defaulted<&R::studio>("studio"),
                   defaulted<&R::challenge>("challenge"), defaulted<&R::proof>("proof"));
}

// ---------------------------------------------------------------------------
// Snapshot bodies.

struct HierarchyNode {
  std::string name;
  std::string class_name;
  std::vector<HierarchyNode> children;
  std::uint32_t omitted_children = 0;
};
constexpr auto codec_record(codec::Of<HierarchyNode>) {
  using namespace codec;
  using R = HierarchyNode;
  return record<R>("HierarchyNode", required<&R::name>("name"), required<&R::class_name>("className"),
                   defaulted<&R::children>("children"), defaulted<&R::omitted_children>("omittedChildren"));
}

struct HierarchyPayload {
  std::string request_id;
  std::vector<HierarchyNode> roots;
  bool truncated = false;
};
constexpr auto codec_record(codec::Of<HierarchyPayload>) {
  using namespace codec;
  using R = HierarchyPayload;
  return record<R>("HierarchyPayload", required<&R::request_id>("requestId"), required<&R::roots>("roots"),
                   defaulted<&R::truncated>("truncated"));
}

struct SelectedInstance {
  std::string name;
  std::string class_name;
  std::string path;
  std::uint32_t child_count = 0;
};
constexpr auto codec_record(codec::Of<SelectedInstance>) {
  using namespace codec;
  using R = SelectedInstance;
  return record<R>("SelectedInstance", required<&R::name>("name"), required<&R::class_name>("className"),
                   defaulted<&R::path>("path"), defaulted<&R::child_count>("childCount"));
}

struct SelectionPayload {
  std::vector<SelectedInstance> items;
  std::optional<std::uint32_t> total;
};
constexpr auto codec_record(codec::Of<SelectionPayload>) {
  using namespace codec;
  using R = SelectionPayload;
  return record<R>("SelectionPayload", required<&R::items>("items"), defaulted<&R::total>("total"));
}

struct GuiPayload {
  std::string request_id;
  std::vector<GuiNode> roots;
  bool truncated = false;
};
constexpr auto codec_record(codec::Of<GuiPayload>) {
  using namespace codec;
  using R = GuiPayload;
  return record<R>("GuiPayload", required<&R::request_id>("requestId"), defaulted<&R::roots>("roots"),
                   defaulted<&R::truncated>("truncated"));
}

// One script of a source report; `sha256` and `lines` are derived after
// reading, never taken from the body.
struct ScriptSource {
  std::string name;
  std::string class_name;
  std::string path;
  std::string source;
  bool truncated = false;
  std::string sha256;
  std::uint64_t lines = 0;
};
constexpr auto codec_record(codec::Of<ScriptSource>) {
  using namespace codec;
  using R = ScriptSource;
  return record<R>("ScriptSource", required<&R::name>("name"), required<&R::class_name>("className"),
                   defaulted<&R::path>("path"), required<&R::source>("source"),
                   defaulted<&R::truncated>("truncated"));
}

struct ScriptSourcePayload {
  std::string request_id;
  std::vector<ScriptSource> scripts;
};
constexpr auto codec_record(codec::Of<ScriptSourcePayload>) {
  using namespace codec;
  using R = ScriptSourcePayload;
  return record<R>("ScriptSourcePayload", required<&R::request_id>("requestId"), required<&R::scripts>("scripts"));
}

// ---------------------------------------------------------------------------
// The session's kept snapshots, as the getters answer them.

struct HierarchySnapshot {
  std::vector<HierarchyNode> roots;
  std::uint64_t node_count = 0;
  bool truncated = false;
  std::string captured_at;
};
constexpr auto codec_record(codec::Of<HierarchySnapshot>) {
  using namespace codec;
  using R = HierarchySnapshot;
  return record<R>("HierarchySnapshot", required<&R::roots>("roots"), required<&R::node_count>("nodeCount"),
                   required<&R::truncated>("truncated"), required<&R::captured_at>("capturedAt"));
}

struct GuiSnapshot {
  std::vector<GuiNode> roots;
  std::uint64_t node_count = 0;
  bool truncated = false;
  std::string captured_at;
};
constexpr auto codec_record(codec::Of<GuiSnapshot>) {
  using namespace codec;
  using R = GuiSnapshot;
  return record<R>("GuiSnapshot", required<&R::roots>("roots"), required<&R::node_count>("nodeCount"),
                   required<&R::truncated>("truncated"), required<&R::captured_at>("capturedAt"));
}

// A kept script as the snapshot writes it: the body's five keys, then the
// derived `lines` and `sha256`.
struct KeptScriptSource {
  std::string name;
  std::string class_name;
  std::string path;
  std::string source;
  bool truncated = false;
  std::uint64_t lines = 0;
  std::string sha256;
};
constexpr auto codec_record(codec::Of<KeptScriptSource>) {
  using namespace codec;
  using R = KeptScriptSource;
  return record<R>("ScriptSource", required<&R::name>("name"), required<&R::class_name>("className"),
                   required<&R::path>("path"), required<&R::source>("source"), required<&R::truncated>("truncated"),
                   required<&R::lines>("lines"), required<&R::sha256>("sha256"));
}
// The scripts of a snapshot through that seven-key form.
struct KeptScriptsCodec {
  static bool read_text(codec::TextReader& r, std::vector<ScriptSource>& v);
  static bool read_tree(const nlohmann::json& j, std::vector<ScriptSource>& v, std::string& err);
  static void write(codec::Writer& w, const std::vector<ScriptSource>& v);
  static void to_value(const std::vector<ScriptSource>& v, nlohmann::ordered_json& out);
};

struct SourceSnapshot {
  std::vector<ScriptSource> scripts;
  std::string captured_at;
};
constexpr auto codec_record(codec::Of<SourceSnapshot>) {
  using namespace codec;
  using R = SourceSnapshot;
  return record<R>("ScriptSourceSnapshot", required<&R::scripts>("scripts").with<KeptScriptsCodec>(),
                   required<&R::captured_at>("capturedAt"));
}

// ---------------------------------------------------------------------------
// Result, report and log bodies.

// One script of a script write. `source` is also read under `currentSource`
// and `newSource`: the three keys name one field, so two of them repeat it.
struct ApplyScriptState {
  std::string path;
  std::string class_name;
  std::string source;
};
bool read_apply_script_state_text(codec::TextReader& r, ApplyScriptState& v);
bool read_apply_script_state_tree(const nlohmann::json& j, ApplyScriptState& v, std::string& err);
void write_apply_script_state(codec::Writer& w, const ApplyScriptState& v);
void apply_script_state_to_value(const ApplyScriptState& v, nlohmann::ordered_json& out);
constexpr codec::CustomCodec<ApplyScriptState> codec_custom(codec::Of<ApplyScriptState>) {
  return {&read_apply_script_state_text, &read_apply_script_state_tree, &write_apply_script_state,
          &apply_script_state_to_value};
}

struct ApplyBeginPayload {
  std::string request_id;
  std::vector<ApplyScriptState> scripts;
  std::optional<std::string> path;
  std::optional<std::string> class_name;
  std::optional<std::string> current_source;
};
constexpr auto codec_record(codec::Of<ApplyBeginPayload>) {
  using namespace codec;
  using R = ApplyBeginPayload;
  return record<R>("ApplyBeginPayload", required<&R::request_id>("requestId"), defaulted<&R::scripts>("scripts"),
                   defaulted<&R::path>("path"), defaulted<&R::class_name>("className"),
                   defaulted<&R::current_source>("currentSource"));
}

struct ApplyResultPayload {
  std::string request_id;
  bool ok = false;
  std::vector<ApplyScriptState> scripts;
  std::optional<std::string> new_source;
  std::optional<std::string> error;
  std::vector<std::string> rolled_back;
};
constexpr auto codec_record(codec::Of<ApplyResultPayload>) {
  using namespace codec;
  using R = ApplyResultPayload;
  return record<R>("ApplyResultPayload", required<&R::request_id>("requestId"), required<&R::ok>("ok"),
                   defaulted<&R::scripts>("scripts"), defaulted<&R::new_source>("newSource"),
                   defaulted<&R::error>("error"), defaulted<&R::rolled_back>("rolledBack"));
}

struct UiApplyResultPayload {
  std::string request_id;
  bool ok = false;
  std::vector<std::string> applied;
  std::vector<std::string> rolled_back;
  std::optional<std::string> error;
};
constexpr auto codec_record(codec::Of<UiApplyResultPayload>) {
  using namespace codec;
  using R = UiApplyResultPayload;
  return record<R>("UiApplyResultPayload", required<&R::request_id>("requestId"), required<&R::ok>("ok"),
                   defaulted<&R::applied>("applied"), defaulted<&R::rolled_back>("rolledBack"),
                   defaulted<&R::error>("error"));
}

// A code-sync report; `at` is the time of arrival, set by the endpoint.
struct SyncReport {
  std::string version;
  std::uint32_t created = 0;
  std::uint32_t updated = 0;
  std::uint32_t removed = 0;
  std::vector<std::string> errors;
  // Scripts edited in Studio since the last sync, left as they are.
  std::vector<std::string> studio_edited;
  std::string at;
};
constexpr auto codec_record(codec::Of<SyncReport>) {
  using namespace codec;
  using R = SyncReport;
  return record<R>("SyncReport", defaulted<&R::version>("version"), defaulted<&R::created>("created"),
                   defaulted<&R::updated>("updated"), defaulted<&R::removed>("removed"),
                   defaulted<&R::errors>("errors"), defaulted<&R::studio_edited>("studioEdited"));
}

// The report as the status writes it, with its time last.
struct SyncReportStatus {
  std::string version;
  std::uint32_t created = 0;
  std::uint32_t updated = 0;
  std::uint32_t removed = 0;
  std::vector<std::string> errors;
  std::vector<std::string> studio_edited;
  std::string at;
};
constexpr auto codec_record(codec::Of<SyncReportStatus>) {
  using namespace codec;
  using R = SyncReportStatus;
  return record<R>("SyncReportStatus", required<&R::version>("version"), required<&R::created>("created"),
                   required<&R::updated>("updated"), required<&R::removed>("removed"),
                   required<&R::errors>("errors"), required<&R::studio_edited>("studioEdited"),
                   required<&R::at>("at"));
}

struct RuntimeLogLine {
  std::string at;
  std::string level;
  std::string message;
};
constexpr auto codec_record(codec::Of<RuntimeLogLine>) {
  using namespace codec;
  using R = RuntimeLogLine;
  return record<R>("RuntimeLogLine", defaulted<&R::at>("at"), defaulted<&R::level>("level"),
                   defaulted<&R::message>("message"));
}

struct LogPayload {
  std::vector<RuntimeLogLine> lines;
};
constexpr auto codec_record(codec::Of<LogPayload>) {
  using namespace codec;
  using R = LogPayload;
  return record<R>("LogPayload", defaulted<&R::lines>("lines"));
}

struct ResultPayload {
  std::string id;
  bool ok = false;
  std::string text;
};
constexpr auto codec_record(codec::Of<ResultPayload>) {
  using namespace codec;
  using R = ResultPayload;
  return record<R>("ResultPayload", required<&R::id>("id"), defaulted<&R::ok>("ok"), defaulted<&R::text>("text"));
}

// ---------------------------------------------------------------------------
// The bridge status and its parts, written in field order, every key present.

enum class BridgeConnectionState : std::uint8_t { disconnected, connecting, connected, error };
constexpr auto codec_enum(codec::Of<BridgeConnectionState>) {
  return codec::enum_texts("disconnected", "connecting", "connected", "error");
}

// What a Studio plugin that said hello, and has not paired since, asks of the
// user in Studio: to accept the link on its connect prompt, or the pairing
// code (a plugin without this desktop's install key opens its widget on it);
// unsaid when its hello did not say, as a plugin from before did not;
// refused when the user refused its prompt, so that nothing is asked.
enum class StudioAsk : std::uint8_t { nothing, accept, code, unsaid, refused };
constexpr auto codec_enum(codec::Of<StudioAsk>) {
  return codec::enum_texts("nothing", "accept", "code", "unsaid", "refused");
}

struct SelectionSnapshot {
  std::vector<SelectedInstance> items;
  std::uint32_t total = 0;
  std::string received_at;
};
constexpr auto codec_record(codec::Of<SelectionSnapshot>) {
  using namespace codec;
  using R = SelectionSnapshot;
  return record<R>("SelectionSnapshot", required<&R::items>("items"), required<&R::total>("total"),
                   required<&R::received_at>("receivedAt"));
}

struct ScriptSourceInfo {
  std::string name;
  std::string class_name;
  std::string path;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  bool truncated = false;
  std::string sha256;
};
constexpr auto codec_record(codec::Of<ScriptSourceInfo>) {
  using namespace codec;
  using R = ScriptSourceInfo;
  return record<R>("ScriptSourceInfo", required<&R::name>("name"), required<&R::class_name>("className"),
                   required<&R::path>("path"), required<&R::lines>("lines"), required<&R::bytes>("bytes"),
                   required<&R::truncated>("truncated"), required<&R::sha256>("sha256"));
}

struct RelatedScript {
  std::string path;
  std::string name;
  std::string class_name;
  std::string reason;
  bool source_loaded = false;
};
constexpr auto codec_record(codec::Of<RelatedScript>) {
  using namespace codec;
  using R = RelatedScript;
  return record<R>("RelatedScript", required<&R::path>("path"), required<&R::name>("name"),
                   required<&R::class_name>("className"), required<&R::reason>("reason"),
                   required<&R::source_loaded>("sourceLoaded"));
}

struct GraphCoverage {
  std::uint64_t scripts_known = 0;
  std::uint64_t scripts_analyzed = 0;
  std::uint64_t dependencies = 0;
  std::uint64_t unresolved_references = 0;
  std::vector<std::string> missing_targets;
  std::vector<std::vector<std::string>> cycles;
  std::vector<std::string> stale_scripts;
};
constexpr auto codec_record(codec::Of<GraphCoverage>) {
  using namespace codec;
  using R = GraphCoverage;
  return record<R>("GraphCoverage", required<&R::scripts_known>("scriptsKnown"),
                   required<&R::scripts_analyzed>("scriptsAnalyzed"), required<&R::dependencies>("dependencies"),
                   required<&R::unresolved_references>("unresolvedReferences"),
                   required<&R::missing_targets>("missingTargets"), required<&R::cycles>("cycles"),
                   required<&R::stale_scripts>("staleScripts"));
}

struct ContextEstimate {
  std::uint64_t scripts = 0;
  std::uint64_t characters = 0;
  std::uint64_t approx_tokens = 0;
  bool large = false;
};
constexpr auto codec_record(codec::Of<ContextEstimate>) {
  using namespace codec;
  using R = ContextEstimate;
  return record<R>("ContextEstimate", required<&R::scripts>("scripts"), required<&R::characters>("characters"),
                   required<&R::approx_tokens>("approxTokens"), required<&R::large>("large"));
}

constexpr auto codec_enum(codec::Of<SyncLeftOutKind>) {
  return codec::enum_texts("not_script", "instance_file", "dot_name", "not_on_disk", "inline_script", "meta_class", "link",
                           "control_name", "properties");
}
constexpr auto codec_record(codec::Of<SyncHeld>) {
  using namespace codec;
  using R = SyncHeld;
  return record<R>("CodeSyncHeld", required<&R::class_name>("className"), required<&R::count>("count"));
}
// What code sync leaves to Rojo, as the status tells it (its first two keys
// came first; why, where on disk, how many scripts and, for folders with a
// dot, how many names were added after them, then whether the scripts were
// all counted, then the properties a project node sets, then what a node
// holds).
constexpr auto codec_record(codec::Of<SyncLeftOut>) {
  using namespace codec;
  using R = SyncLeftOut;
  return record<R>("CodeSyncLeftOut", required<&R::path>("path"), required<&R::class_name>("className"),
                   required<&R::kind>("kind"), optional<&R::file>("file"), required<&R::scripts>("scripts"),
                   required<&R::names>("names"), required<&R::at_least>("atLeast"),
                   required<&R::properties>("properties"), defaulted<&R::holds>("holds").skip_if_empty());
}
constexpr auto codec_record(codec::Of<SyncLeftOutCount>) {
  using namespace codec;
  using R = SyncLeftOutCount;
  return record<R>("CodeSyncLeftOutCount", required<&R::kind>("kind"), required<&R::count>("count"),
                   required<&R::at_least>("atLeast"));
}

struct CodeSyncStatus {
  bool enabled = false;
  std::uint64_t scripts = 0;
  bool up_to_date = false;
  std::optional<SyncReportStatus> last_report;
  std::vector<std::string> skipped;
  bool linked = false;
  // The first few of each kind; `left_out_counts` says how many there are.
  std::vector<SyncLeftOut> left_out;
  std::vector<SyncLeftOutCount> left_out_counts;
  // The project is a model (its tree is no DataModel): sync sends nothing.
  bool model = false;
  // How many files `skipped` stands for: it names the first few.
  std::uint64_t skipped_count = 0;
  // The project's folder holds no longer its manifest (a branch pulled
  // changed it): sync sends nothing until the user chooses.
  bool manifest_changed = false;
};
constexpr auto codec_record(codec::Of<CodeSyncStatus>) {
  using namespace codec;
  using R = CodeSyncStatus;
  return record<R>("CodeSyncStatus", required<&R::enabled>("enabled"), required<&R::scripts>("scripts"),
                   required<&R::up_to_date>("upToDate"), optional<&R::last_report>("lastReport"),
                   required<&R::skipped>("skipped"), required<&R::linked>("linked"),
                   required<&R::left_out>("leftOut"), required<&R::left_out_counts>("leftOutCounts"),
                   required<&R::model>("model"), required<&R::skipped_count>("skippedCount"),
                   defaulted<&R::manifest_changed>("manifestChanged"));
}

// The read-only snapshot of the bridge behind the UI's Studio panel.
struct BridgeStatus {
  BridgeConnectionState state = BridgeConnectionState::disconnected;
  std::optional<std::uint16_t> port;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> pairing_token;
  std::optional<StudioStatus> studio;
  std::optional<std::string> connected_since;
  std::optional<std::string> error;
  std::optional<SelectionSnapshot> selection;
  bool hierarchy_pending = false;
  std::optional<std::uint64_t> hierarchy_node_count;
  bool hierarchy_truncated = false;
  std::optional<std::string> hierarchy_captured_at;
  bool source_pending = false;
  std::vector<ScriptSourceInfo> source;
  std::optional<std::string> source_captured_at;
  bool apply_pending = false;
  bool writes_enabled = false;
  bool auto_connect = false;
  bool plugin_compatible = false;
  std::string required_plugin_version = "0.7.0";
  std::string source_freshness = "not_loaded";
  std::vector<RelatedScript> related;
  std::vector<std::string> current_dependencies;
  std::vector<std::string> current_dependents;
  GraphCoverage health;
  ContextEstimate context_estimate;
  bool select_pending = false;
  bool gui_pending = false;
  std::optional<std::uint64_t> gui_node_count;
  std::optional<std::string> gui_captured_at;
  bool ui_apply_pending = false;
  std::optional<std::string> ui_preview_container;
  CodeSyncStatus sync;
  // While no Studio is paired, or the paired one is gone: what a plugin that
  // said hello asks of the user there (absent when none did), so that the
  // page says where to answer.
  std::optional<StudioAsk> studio_asks;
  // Wrong pairing codes Studio sent since the bridge began serving this
  // project or last paired: the page says each one.
  std::uint32_t code_refusals = 0;
  // The paired Studio let its long poll end and has said nothing since for a
  // few seconds: it quit, or it hangs. Its session lasts until it lapses.
  bool studio_gone = false;
};
constexpr auto codec_record(codec::Of<BridgeStatus>) {
  using namespace codec;
  using R = BridgeStatus;
  return record<R>(
      "BridgeStatus", required<&R::state>("state"), optional<&R::port>("port"),
      optional<&R::project_id>("projectId"), optional<&R::project_name>("projectName"),
      optional<&R::pairing_token>("pairingToken"), optional<&R::studio>("studio"),
      optional<&R::connected_since>("connectedSince"), optional<&R::error>("error"),
      optional<&R::selection>("selection"), required<&R::hierarchy_pending>("hierarchyPending"),
      optional<&R::hierarchy_node_count>("hierarchyNodeCount"), required<&R::hierarchy_truncated>("hierarchyTruncated"),
      optional<&R::hierarchy_captured_at>("hierarchyCapturedAt"), required<&R::source_pending>("sourcePending"),
      required<&R::source>("source"), optional<&R::source_captured_at>("sourceCapturedAt"),
      required<&R::apply_pending>("applyPending"), required<&R::writes_enabled>("writesEnabled"),
      required<&R::auto_connect>("autoConnect"), required<&R::plugin_compatible>("pluginCompatible"),
      required<&R::required_plugin_version>("requiredPluginVersion"),
      required<&R::source_freshness>("sourceFreshness"), required<&R::related>("related"),
      required<&R::current_dependencies>("currentDependencies"), required<&R::current_dependents>("currentDependents"),
      required<&R::health>("health"), required<&R::context_estimate>("contextEstimate"),
      required<&R::select_pending>("selectPending"), required<&R::gui_pending>("guiPending"),
      optional<&R::gui_node_count>("guiNodeCount"), optional<&R::gui_captured_at>("guiCapturedAt"),
      required<&R::ui_apply_pending>("uiApplyPending"), optional<&R::ui_preview_container>("uiPreviewContainer"),
      required<&R::sync>("sync"), optional<&R::studio_asks>("studioAsks"),
      required<&R::code_refusals>("codeRefusals"), required<&R::studio_gone>("studioGone"));
}

}  // namespace zelvador::bridge
