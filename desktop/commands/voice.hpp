// The arguments of the dictation commands that take a record.
#pragma once

#include <string>

#include "codec/codec.hpp"
#include "dispatcher.hpp"

namespace quorvane {

// install_voice_engine: the model choice and the progress channel.
struct VoiceInstallArgs {
  std::string model;
  Channel on_progress;
};
constexpr auto codec_record(zelvador::codec::Of<VoiceInstallArgs>) {
  using namespace zelvador::codec;
  using R = VoiceInstallArgs;
  return record<R>("VoiceInstallArgs", required<&R::model>("model"), required<&R::on_progress>("onProgress"));
}

}  // namespace quorvane
