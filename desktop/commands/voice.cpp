// Dictation: the voice status, one transcription from a recording sent as
// the raw body with its headers, and the temporary recordings.
#include <charconv>

#include <fmt/format.h>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "command_body.hpp"
#include "commands/voice.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "helpers.hpp"
#include "service.hpp"
#include "state.hpp"
#include "util.hpp"
#include "voice/voice.hpp"

namespace quorvane {

namespace voice = zelvador::voice;
using zelvador::Result;

namespace {

// Upper bound on the paths handed to one dictation request; studio_terms stops as soon as it is
// reached.
constexpr std::size_t kStudioTermsMax = 60;

// A header counts only when it is visible ASCII and tabs.
std::optional<std::string> counting_header(const std::map<std::string, std::string>& headers, const std::string& name) {
  // The lookup needs the exact name, and read_request asks in lower case, so the map's keys must
  // be lower case too. A header with a forbidden character is treated just like a missing one.
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  for (unsigned char ch : it->second)
    if (ch != '\t' && (ch < 32 || ch > 126)) return std::nullopt;
  return it->second;
}

std::uint64_t duration_header(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text must be a number that fits 64 bits, otherwise the duration is 0. "1500" and
  // "+1500" give 1500, while "12x", "-5", "+" and a number too large give 0.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() ? ms : 0;
}

// The first Studio paths with a class, in the graph's key order.
std::vector<std::string> studio_terms(zelvador::bridge::Bridge& bridge) {
  std::vector<std::string> out;
  for (const auto& [key, node] : bridge.graph().nodes) {
    // Nodes without a class are skipped before counting, so they don't use up any of the places.
    if (node.class_name.empty()) continue;
    out.push_back(node.path);
    if (out.size() == kStudioTermsMax) break;
  }
  return out;
}

voice::DictationRequest read_request(CommandContext& c) {
  const CommandCall& call = c.call;
  voice::DictationRequest r;
  // Sent as JSON instead of bytes: a string is its text, anything else nothing.
  if (call.bytes_payload) r.body = call.body;
  else if (call.args.is_string()) r.body = call.args.get<std::string>();
  r.mime = counting_header(call.headers, "x-mime").value_or("audio/webm");
  r.duration_ms = duration_header(counting_header(call.headers, "x-duration-ms"));
  // Decoded after the check for visible ASCII, so other characters get through only when
  // percent-encoded; sent raw, they make the whole header count as missing.
  if (auto existing = counting_header(call.headers, "x-existing")) r.existing = percent_decode_header(*existing);
  // Only exactly "1" switches this on. A missing header compares unequal, so it means false, as
  // does "true".
  r.replace = counting_header(call.headers, "x-replace") == "1";
  if (auto project = counting_header(call.headers, "x-project"); project && !project->empty()) r.project_id = *project;
  if (r.project_id) {
    // The terms are an extra: if the settings can't be read or project vocabulary is off, the list
    // stays empty and the dictation goes on without an error.
    auto settings = core(c).settings().read();
    if (settings && settings->voice.project_vocabulary) r.studio_terms = studio_terms(c.state->bridge());
  }
  return r;
}

}  // namespace

void register_voice_commands(Registry& registry) {
  add_command(registry, "voice_status", [](CommandContext& c) { return core(c).dictation().voice_status(); });
  add_command(registry, "transcribe_voice", [](CommandContext& c) {
    return core(c).dictation().transcribe_voice_body(read_request(c));
  });
  add_command(registry, "discard_voice_recordings", [](CommandContext& c) {
    return Result<std::uint64_t>(core(c).dictation().discard_voice_recordings());
  });
  add_command(registry, "install_voice_engine", [](CommandContext& c, VoiceInstallArgs a) {
    const bool recommended = a.model == "recommended";
    // The GPU is probed only for "recommended", where the machine decides between the models. Any
    // other name is judged by its text alone.
    const bool accurate = recommended ? voice::gpu_probe() : voice::wants_accurate(a.model);
    const auto engine = voice::whisper_engine_dir(c.state->data_dir());
    return voice::install_speech_engine(
        engine, accurate, recommended, voice::EngineDownloads::production(),
        [&](std::uint64_t received, std::uint64_t total) {
          (void)a.on_progress.send(fmt::format("[{},{}]", received, total == 0 ? 1 : total));
        });
  });
  add_command(registry, "open_microphone_settings",
              [](CommandContext&) { return Result<bool>(voice::open_microphone_settings()); });
}

}  // namespace quorvane
