// Commands of the shell itself.
#include "commands/shell.hpp"

#include "command_body.hpp"
#include "state.hpp"
#include "voice/voice.hpp"

namespace quorvane {

// Registers one command, which asks the whisper engine directory under the data directory for its
// status, given the engine digests, as a successful Result.
void register_shell_commands(Registry& registry) {
  add_command(registry, "voice_engine_status", [](CommandContext& c) {
    return zelvador::Result<zelvador::voice::VoiceEngineStatus>(
        zelvador::voice::whisper_engine_dir(c.state->data_dir()).status(zelvador::voice::engine_digests()));
  });
}

}  // namespace quorvane
