// The voice engine's install arguments as a command reads them: a model and a
// progress channel, for the tests of channel arguments.
#pragma once

#include <string>

#include "codec/codec.hpp"
#include "dispatcher.hpp"

namespace quorvane::test {

struct VoiceInstallArgs {
  std::string model;
  Channel on_progress;
};

constexpr auto codec_record(zelvador::codec::Of<VoiceInstallArgs>) {
  using namespace zelvador::codec;
  using R = VoiceInstallArgs;
  return record<R>("VoiceInstallArgs", required<&R::model>("model"), required<&R::on_progress>("onProgress"));
}

}  // namespace quorvane::test
