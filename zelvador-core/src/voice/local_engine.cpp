// The local speech engine as a provider: whisper.cpp's `whisper-cli` run
// once per recording, on the GPU build first when it has a device of its own.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "process/process.hpp"
#include "text.hpp"
#include "util.hpp"
#include "voice/present.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kSilenceWindow = 480;
// A fraction of full scale, about 164 of 32,768: a steady level of 163 counts as silence and 164
// as sound.
constexpr double kSpeechRms = 0.005;
constexpr std::size_t kPromptTermChars = 500;
constexpr std::size_t kFailureDetailChars = 200;
// The engine has no limit of its own; this only ends a hung program.
constexpr std::chrono::hours kEngineLimit{2};


// Reads whatever follows the header as 16-bit little-endian samples. One window above the
// threshold makes the recording speech, so a short word is not averaged away by a long pause.
// Input shorter than the header, or without samples, is silent.
bool silent(std::string_view wav) {
  if (wav.size() < kWavHeaderBytes) return true;
  const std::size_t samples = (wav.size() - kWavHeaderBytes) / 2;
  for (std::size_t start = 0; start < samples; start += kSilenceWindow) {
    const std::size_t count = std::min(kSilenceWindow, samples - start);
    double sum = 0;
    for (std::size_t i = start; i < start + count; ++i) {
      const auto lo = static_cast<unsigned char>(wav[kWavHeaderBytes + 2 * i]);
      const auto hi = static_cast<unsigned char>(wav[kWavHeaderBytes + 2 * i + 1]);
      // The bytes are unsigned so that the low one cannot spread a sign bit over the high one.
      // Bytes 00 80 give 0x8000, read as -32768, thus -1.0.
      const double x = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))) / 32768.0;
      sum += x * x;
    }
    if (std::sqrt(sum / static_cast<double>(count)) > kSpeechRms) return false;
  }
  return true;
}

// A final newline yields a last empty line, and empty text one empty line, so callers must skip
// blanks. The lines are owned strings because callers pass temporary text.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// After one optional plus, the whole text must be digits: "3" gives 3, while "3x", "+", "-1" and a
// number too big for 64 bits give nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The first Vulkan device with memory of its own that the GPU build lists.
std::optional<std::uint64_t> probe_vulkan_device(const fs::path& exe) {
  process::Command command;
  command.program = exe;
  // The run is made for the device list on its error output, not for a transcript, so its exit
  // code is not looked at.
  command.args = {"-m", "none", "-f", "none"};
  auto run = process::run_capture(std::move(command), std::chrono::minutes(1));
  if (!run) return std::nullopt;
  constexpr std::string_view kPrefix = "ggml_vulkan: ";
  for (const auto& raw : lines_of(util::lossy_utf8(run->err))) {
    const std::string_view line = trim_white_space(raw);
    if (!line.starts_with(kPrefix)) continue;
    const std::string_view rest = line.substr(kPrefix.size());
    const std::size_t eq = rest.find(" = ");
    if (eq == std::string_view::npos) continue;
    const auto index = decimal(trim_white_space(rest.substr(0, eq)));
    // "ggml_vulkan: 0 = Card | uma: 0 | fp16: 1" gives 0. A line without " = " was passed over
    // above, and a device with "uma: 1" shares the system's memory, so the search goes on.
    if (index && rest.substr(eq).find("| uma: 0") != std::string_view::npos) return index;
  }
  return std::nullopt;
}

// Pieces cut after ".", "!", "?" or "…" followed by white space or the end.
std::vector<std::string> sentences_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (c != U'.' && c != U'!' && c != U'?' && c != U'…') continue;
    // `i` already stands after the mark, so "3.5" is not cut and "Wait... go" is cut once, after
    // the third dot. Each piece keeps the white space before it, which lets transcribe join the
    // pieces without adding any.
    if (i == text.size() || white_space_len(text, i) > 0) {
      out.emplace_back(text.substr(start, i - start));
      start = i;
    }
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

Result<std::string> whisper_run(const fs::path& exe, std::optional<std::uint64_t> device, const fs::path& model,
                                const fs::path& wav, std::string_view language, const std::string& prompt) {
  process::Command command;
  command.program = exe;
  command.args = {"-m", model.string(), "-f", wav.string(), "-l", std::string(language), "-nt", "-np",
                  "-t", std::to_string(whisper_threads(::sysconf(_SC_NPROCESSORS_ONLN)))};
  if (!prompt.empty()) command.args.insert(command.args.end(), {"--prompt", prompt});
  if (device) command.args.insert(command.args.end(), {"-dev", std::to_string(*device)});
  auto run = process::run_capture(std::move(command), kEngineLimit);
  if (!run) {
    if (run.error().kind == process::RunFailure::Kind::Start)
      return fail(CoreError::invalid(fmt::format("The local speech engine could not start: {}", run.error().message)));
    return fail(CoreError::invalid(fmt::format("The local speech engine failed: {}", run.error().message)));
  }
  if (run->code != 0)
    return fail(CoreError::invalid(fmt::format(
        "The local speech engine failed: {}",
        util::truncate_chars(trim_white_space(util::lossy_utf8(run->err)), kFailureDetailChars))));
  std::string text;
  for (const auto& line : lines_of(util::lossy_utf8(run->out))) {
    // Output lines are trimmed and joined by one space, so a sentence spread over two lines
    // reaches sentences_of in one piece.
    const std::string_view kept = trim_white_space(line);
    if (kept.empty()) continue;
    if (!text.empty()) text += ' ';
    text += kept;
  }
  return text;
}

}  // namespace

unsigned whisper_threads(long processors) {
  if (processors <= 0) return 2;
  // Leaves two processors to the rest of the system, within the bounds: 1 and 4 processors give 2
  // threads, 8 give 6 and 32 give 16.
  const long n = processors < 2 ? 0 : processors - 2;
  return static_cast<unsigned>(std::clamp<long>(n, 2, 16));
}

fs::path whisper_exe(const fs::path& root, EngineBuild build) {
  return root / (build == EngineBuild::Gpu ? "gpu" : "bin") / "whisper-cli";
}

// install_speech_engine stores the models under these names, so changing one makes an installed
// model look absent.
fs::path whisper_model(const fs::path& root, bool accurate) {
  return root / "models" / (accurate ? "ggml-large-v3-turbo-q5_0.bin" : "ggml-small-q5_1.bin");
}

std::string whisper_prompt(VoiceLanguage language, const std::vector<std::string>& vocabulary) {
  // Any language but English, automatic detection included, takes the French opening.
  std::string prompt = language == VoiceLanguage::English
                           ? "Requests to build a Roblox game: add, create, make, put, generate, fix, change."
                           : "Demandes pour créer un jeu Roblox : ajoute, crée, mets, fais, génère, corrige, change.";
  std::string terms;
  for (const auto& v : vocabulary) {
    if (!terms.empty()) terms += ", ";
    terms += v;
  }
  // The limit covers the joined list with its commas, not the opening sentence, and can cut the
  // last term short. Terms that matter most therefore belong early in the vocabulary.
  terms = std::string(first_chars(terms, kPromptTermChars));
  if (!terms.empty()) prompt += " " + terms + ".";
  return prompt;
}

// Whisper is known to write subtitle credits for silence or noise. A sentence goes whole if one of
// the phrases occurs anywhere in it, so the phrases must be lower-case, like the text they are
// sought in, and unlikely in a real request.
std::vector<std::string> drop_subtitle_hallucinations(const std::vector<std::string>& sentences) {
  static constexpr std::string_view kCredits[] = {"amara.org",           "sous-titres réalisés",   "sous-titrage",
                                                  "merci d'avoir regardé", "abonnez-vous",           "thanks for watching",
                                                  "thank you for watching", "subtitles by"};
  std::vector<std::string> out;
  for (const auto& s : sentences) {
    const std::string lower = to_lower(s);
    bool credit = false;
    for (auto phrase : kCredits) credit = credit || lower.find(phrase) != std::string::npos;
    if (!credit) out.push_back(s);
  }
  return out;
}

std::optional<std::uint64_t> LocalWhisper::gpu_device() const {
  const fs::path exe = whisper_exe(root_, EngineBuild::Gpu);
  // Tested before call_once, so a question asked before the GPU build is installed does not fix
  // the answer as "none". Once the probe has run, its answer is kept, even when it found no
  // device.
  if (!present_file(exe)) return std::nullopt;
  std::call_once(device_->once, [&] { device_->device = probe_vulkan_device(exe); });
  return device_->device;
}

VoiceProviderInfo LocalWhisper::info(bool) const {
  const VoiceEngineInfo installed = engine_info();
  VoiceProviderInfo info;
  info.id = "local";
  info.name = "On this computer (Whisper)";
  info.mode = VoiceProviderMode::Local;
  // Either model is enough, since transcribe falls back from one to the other.
  if (!(installed.engine && (installed.fast || installed.accurate)))
    info.availability = {AvailabilityState::Unavailable, "the local speech engine is not installed yet"};
  info.supports_languages = {"auto", "fr", "en"};
  info.is_local = true;
  info.supports_vocabulary_hints = true;
  return info;
}

Result<Transcript> LocalWhisper::transcribe(TranscribeRequest request) const {
  if (!request.mime_type.starts_with("audio/wav"))
    return fail(CoreError::invalid("The local speech engine needs a WAV recording."));
  const std::string choice(trim_white_space(request.model.value_or("auto")));
  // A choice other than "accurate" or "fast" is treated as "auto": the accurate model with a
  // graphics device, the fast one without.
  const bool accurate = choice == "accurate" ? true : choice == "fast" ? false : gpu_device().has_value();
  fs::path model = whisper_model(root_, accurate);
  if (!present_file(model)) model = whisper_model(root_, !accurate);
  if (!present_file(model)) return fail(CoreError::invalid("The local speech engine is not installed yet."));

  Transcript out;
  if (request.language == VoiceLanguage::French) out.language = "fr";
  if (request.language == VoiceLanguage::English) out.language = "en";
  // Silence is a success with no text, returned before a file is written or the engine started.
  // The model test comes first, so a missing model is reported even for a silent recording.
  if (silent(request.audio)) return out;

  const fs::path tmp = root_ / "tmp";
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return fail(CoreError::io(ec));
  // The unique name keeps recordings transcribed at the same time apart.
  const fs::path wav = tmp / (util::new_uuid() + ".wav");
  {
    // The enclosing block closes the file before the engine reads it. The guard below does not
    // exist yet, so a failed write has to remove its own file.
    std::ofstream file(wav, std::ios::binary | std::ios::trunc);
    if (!file || !file.write(request.audio.data(), static_cast<std::streamsize>(request.audio.size())) ||
        !file.flush()) {
      fs::remove(wav, ec);
      return fail(CoreError::io(std::make_error_code(std::errc::io_error)));
    }
  }
  // The copy goes on every path, a failed attempt included.
  struct RemoveCopy {
    fs::path path;
    ~RemoveCopy() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_copy{wav};

  const std::string_view code = request.language == VoiceLanguage::French    ? "fr"
                                : request.language == VoiceLanguage::English ? "en"
                                                                             : "auto";
  const std::string prompt = whisper_prompt(request.language, request.vocabulary);
  // This error survives when there is neither a graphics device nor a CPU build to run.
  Result<std::string> last = fail(CoreError::invalid("The local speech engine is not installed yet."));
  if (const auto device = gpu_device()) last = whisper_run(whisper_exe(root_, EngineBuild::Gpu), device, model, wav, code, prompt);
  // Runs when the GPU attempt failed or was not made, with the same recording and model. If both
  // fail, the CPU build's error is the one returned.
  if (!last && present_file(whisper_exe(root_, EngineBuild::Cpu)))
    last = whisper_run(whisper_exe(root_, EngineBuild::Cpu), std::nullopt, model, wav, code, prompt);
  if (!last) return fail(last.error());

  std::string text;
  for (const auto& s : drop_subtitle_hallucinations(sentences_of(*last))) text += s;
  text = std::string(trim_white_space(text));
  // Only dots and ellipses: the engine heard nothing.
  bool marks_only = true;
  // Stops at the first character that is neither a mark nor white space. For "... …", or for text
  // left empty by the credit filter, the flag stays true and the transcript is returned without
  // text.
  for (std::size_t i = 0; i < text.size() && marks_only;) {
    const char32_t c = next_char(text, i);
    marks_only = c == U'.' || c == U'…' || is_white_space(c);
  }
  if (!marks_only) out.text = std::move(text);
  return out;
}

}  // namespace zelvador::voice
