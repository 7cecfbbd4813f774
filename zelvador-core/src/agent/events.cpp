/*
 * Turns one agent event into JSON text. A visit over the event's variant picks the body overload
 * for the type it holds, and that overload builds an object whose "type" names the event beside
 * its data. The ordered JSON type keeps members as written, so "type" comes first.
 */
#include <type_traits>

#include "agent/records_codec.hpp"
#include "agent/run.hpp"
#include "changeset/changeset.hpp"

namespace zelvador::agent {

namespace {

using nlohmann::ordered_json;

// Starting from an explicit array makes an empty vector come out as [] and not as null.
template <class T>
ordered_json list(const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(codec::to_value(item));
  return out;
}

ordered_json body(const event::Started& e) { return {{"type", "started"}, {"task", codec::to_value(e.task)}}; }
ordered_json body(const event::Status& e) { return {{"type", "status"}, {"status", codec::to_value(e.status)}}; }
ordered_json body(const event::Context& e) {
  ordered_json strings = ordered_json::array();
  for (const auto& s : e.skipped) strings.push_back(s);
  return {{"type", "context"},       {"files", list(e.files)},  {"totalBytes", e.total_bytes},
          {"treeCount", e.tree_count}, {"skipped", std::move(strings)}, {"studio", list(e.studio)}};
}
ordered_json body(const event::Delta& e) { return {{"type", "delta"}, {"text", e.text}}; }
ordered_json body(const event::Notice& e) { return {{"type", "notice"}, {"message", e.message}}; }
ordered_json body(const event::UsageReport& e) { return {{"type", "usage"}, {"usage", codec::to_value(e.usage)}}; }
ordered_json body(const event::Fallback& e) { return {{"type", "fallback"}, {"record", codec::to_value(e.record)}}; }
ordered_json body(const event::Intelligence& e) {
  return {{"type", "intelligence"}, {"intelligence", codec::to_value(e.intelligence)}};
}
ordered_json body(const event::Finished& e) {
  // The "changeset" member is present either way, as null when the run ended without one.
  return {{"type", "finished"},
          {"task", codec::to_value(e.task)},
          {"changeset", e.changeset ? codec::to_value(*e.changeset) : ordered_json(nullptr)}};
}

}  // namespace

// An event type added to the variant without a matching body overload does not compile.
std::string ipc_body(const AgentEvent& event) {
  return codec::write_value(std::visit([](const auto& e) { return body(e); }, event.value));
}

}  // namespace zelvador::agent
