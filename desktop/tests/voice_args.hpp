// The voice engine's install arguments as the command reads them: a model
// and a progress channel, for the tests of channel arguments.
#pragma once

#include "commands/voice.hpp"

namespace quorvane::test {

using VoiceInstallArgs = quorvane::VoiceInstallArgs;

}  // namespace quorvane::test
