// Providers, voice status, recordings and the transcription request, on a
// service opened on a fresh data folder.
#include <fstream>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "compiler.hpp"
#include "provider/provider.hpp"
#include "resources/resources.hpp"
#include "support/service_fixture.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {
namespace {

namespace fs = std::filesystem;

struct ExtensionCase {
  const char* in;
  const char* out;
};

// Adds shortcuts to the service fixture for choosing the provider, changing voice settings and
// building requests. The helpers that use ASSERT return void because the macro requires it, and a
// failure inside one ends the helper, not the test that called it.
struct DictationTest : test::ServiceTest {
  Dictation& dictation() { return service->dictation(); }
  // Makes the offline demo the default provider. A fresh service resolves no provider, so the
  // tests that transcribe through dictation() call this first.
  void use_demo() {
    auto s = service->settings().modify([](AppSettings& a) -> Result<void> {
      a.default_provider_id = "demo";
      return {};
    });
    ASSERT_TRUE(s) << s.error().debug();
  }
  // Applies a change to the voice settings alone. The tests alter them between two transcriptions
  // of the same service, and the next call has to follow the new values.
  void voice(const std::function<void(VoiceSettings&)>& change) {
    auto s = service->settings().modify([&](AppSettings& a) -> Result<void> {
      change(a.voice);
      return {};
    });
    ASSERT_TRUE(s) << s.error().debug();
  }
  // The default of 1200 ms lies within the allowed length, so a request fails only for what the
  // test puts into it. The body need not be real audio: the demo takes what follows "QUOR:" as the
  // spoken words.
  static DictationRequest wav(std::string body, std::uint64_t ms = 1200, std::string existing = "") {
    DictationRequest r;
    r.body = std::move(body);
    r.mime = "audio/wav";
    r.duration_ms = ms;
    r.existing = std::move(existing);
    return r;
  }
  // Uses the overloads that set an error code, so a folder that was never created counts as zero
  // instead of throwing. Subfolders are counted like files.
  std::size_t files_in(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
};

TEST_F(DictationTest, AFreshServiceListsThreeProvidersAndResolvesNone) {
  auto status = dictation().voice_status();
  ASSERT_TRUE(status);
  // Compares the complete JSON, so the order of the providers, the field names and the form of the
  // availability are fixed here. The checks below rely on OpenAI being at index 0.
  EXPECT_EQ(codec::write_json(status->providers),
            R"~([{"id":"openai","name":"OpenAI transcription","mode":"open_ai","availability":{"state":"needs_api_key"},)~"
            R"~("supportsLanguages":["auto","fr","en"],"supportsStreaming":false,"requiresApiKey":true,"isLocal":false,)~"
            R"~("uploadsAudio":true,"supportsVocabularyHints":true},)~"
            R"~({"id":"demo","name":"Offline demo (no AI)","mode":"local","availability":{"state":"available"},)~"
            R"~("supportsLanguages":["auto","fr","en"],"supportsStreaming":false,"requiresApiKey":false,"isLocal":true,)~"
            R"~("uploadsAudio":false,"supportsVocabularyHints":true},)~"
            R"~({"id":"local","name":"On this computer (Whisper)","mode":"local","availability":{"state":"unavailable",)~"
            R"~("reason":"the local speech engine is not installed yet"},"supportsLanguages":["auto","fr","en"],)~"
            R"~("supportsStreaming":false,"requiresApiKey":false,"isLocal":true,"uploadsAudio":false,)~"
            R"~("supportsVocabularyHints":true}])~");
  EXPECT_FALSE(status->resolved_provider);
  EXPECT_EQ(status->unavailable_reason,
            "The local voice engine is not installed yet. Install it in Settings → General → Dictation.");
  EXPECT_EQ(status->max_recording_secs, 300u);
  EXPECT_EQ(status->warn_before_cutoff_secs, 30u);
  EXPECT_TRUE(status->history.empty());

  // A key of spaces is no key; a real one shows OpenAI available, never chosen.
  ASSERT_TRUE(secrets->set(provider::api_key_entry("openai"), "   "));
  EXPECT_EQ(dictation().voice_status()->providers[0].availability.state, AvailabilityState::NeedsApiKey);
  ASSERT_TRUE(secrets->set(provider::api_key_entry("openai"), "sk-test"));
  // The status is a snapshot, so it has to be fetched again after each change to the keys or
  // settings.
  status = dictation().voice_status();
  EXPECT_EQ(status->providers[0].availability.state, AvailabilityState::Available);
  EXPECT_FALSE(status->resolved_provider);

  use_demo();
  // With a provider resolved the reason has to be gone; in the states tested here exactly one of
  // the two is set.
  status = dictation().voice_status();
  ASSERT_TRUE(status->resolved_provider);
  EXPECT_EQ(status->resolved_provider->id, "demo");
  EXPECT_FALSE(status->unavailable_reason);
}

TEST_F(DictationTest, ResolvingByIdAndLocal) {
  VoiceRegistry registry = VoiceRegistry::builtin();
  // Answers that no provider has a key, so the outcome depends on the setting alone.
  const KeyCheck none = [](std::string_view) { return false; };
  struct Row {
    const char* setting;
    const char* message;
  };
  // Three ways to be refused: a provider that exists but cannot run, one that lacks its key and an
  // id that is not registered. Each has its own message.
  const Row rows[] = {
      {"local", "Local speech recognition is unavailable: no local speech engine is bundled in this build"},
      {"openai", "OpenAI transcription needs an API key: connect it in Settings → AI."},
      {"whisper", "not found: speech provider whisper"},
  };
  for (const auto& r : rows) {
    auto got = resolve_transcriber(registry, r.setting, none, false);
    ASSERT_FALSE(got) << r.setting;
    EXPECT_EQ(got.error().message(), r.message);
  }
  EXPECT_EQ((*resolve_transcriber(registry, "demo", none, false))->info(false).id, "demo");
  // Registering an id again replaces the entry and moves it to the end.
  registry.register_provider(std::make_shared<LocalUnavailable>());
  // local was already last, so the order looks unchanged. What the list proves is that the second
  // registration did not leave two entries with that id.
  std::vector<std::string> ids;
  for (const auto& e : registry.entries()) ids.push_back(e->info(false).id);
  EXPECT_EQ(ids, (std::vector<std::string>{"openai", "demo", "local"}));
}

// Calls the transcriber directly, without the clean-up that follows in the service. The words
// after "QUOR:" come back trimmed, with a language guessed from them; "!fail" makes it fail, and
// audio without that prefix yields the sample sentence.
TEST_F(DictationTest, TheDemoScriptsItsAnswers) {
  DemoTranscriber demo;
  const auto said = [&](std::string audio, VoiceLanguage language = VoiceLanguage::Auto) {
    TranscribeRequest r;
    r.audio = std::move(audio);
    r.language = language;
    return demo.transcribe(std::move(r));
  };
  auto fr = said("QUOR:  mets le bouton  ");
  EXPECT_EQ(fr->text, "mets le bouton");
  EXPECT_EQ(fr->language, "fr");
  EXPECT_EQ(said("QUOR:add a door")->language, "en");
  EXPECT_EQ(said("QUOR: !fail ").error().message(), "demo transcription failed (scripted)");
  EXPECT_EQ(said("").error().message(), "no audio detected");
  EXPECT_EQ(said("QUOR")->language, "fr");  // four bytes: ordinary audio
  // The raw sample starts with a small letter and ends in "hud."; through the service the same
  // sentence arrives with "Add" and "HUD", as later tests show.
  EXPECT_EQ(said("RIFF....", VoiceLanguage::English)->text,
            "add a sprint system with a mobile stamina bar and keep the current visual style of the hud.");
}

TEST_F(DictationTest, RecordingFiles) {
  // Parameters after the semicolon and outer spaces are ignored, but case is not, so AUDIO/WAV
  // ends up with the fallback webm, as do an unlisted type and an empty one.
  const ExtensionCase extensions[] = {{"audio/webm;codecs=opus", "webm"}, {" audio/wav ", "wav"}, {"AUDIO/WAV", "webm"},
                             {"audio/x-wav", "webm"},            {"audio/mpeg", "mp3"},  {"audio/mp4", "m4a"},
                             {"audio/ogg", "ogg"},               {"", "webm"}};
  for (const auto& c : extensions) EXPECT_EQ(audio_extension(c.in), c.out) << c.in;

  const VoiceDirs& dirs = dictation().dirs();
  // The folder for temporary recordings is not there until the first recording_path call, which
  // creates it and writes the body.
  EXPECT_FALSE(fs::exists(dirs.tmp));
  auto big = recording_path(dirs, "big", "audio/wav", std::string(kMaxRecordingBytes, 'x'));
  ASSERT_TRUE(big);
  EXPECT_EQ(fs::file_size(*big), kMaxRecordingBytes);
  auto too_big = recording_path(dirs, "bigger", "audio/wav", std::string(kMaxRecordingBytes + 1, 'x'));
  // One byte over the limit is refused, and the message shows the same number twice because it
  // counts in whole kilobytes.
  EXPECT_EQ(too_big.error().message(), "the recording is too large (12288 KB, max 12288 KB)");
  ASSERT_TRUE(recording_path(dirs, "b", "audio/ogg", "x"));
  ASSERT_TRUE(recording_path(dirs, "c", "audio/ogg", "x"));
  fs::create_directories(dirs.tmp / "sub");
  // big, b, c and the subfolder make four; the refused recording left no file behind.
  EXPECT_EQ(dictation().discard_voice_recordings(), 4u);  // the subfolder counts
  EXPECT_EQ(dictation().discard_voice_recordings(), 1u);  // and stays
  EXPECT_TRUE(fs::is_directory(dirs.tmp / "sub"));

  auto temp = recording_path(dirs, "keep", "audio/wav", "x");
  // Keeping a recording moves it: the name and extension stay the same, and the temporary file is
  // gone afterwards.
  auto kept = save_recording(dirs, *temp);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, dirs.recordings / "keep.wav");
  EXPECT_FALSE(fs::exists(*temp));
}

TEST_F(DictationTest, RecordingChecksInOrder) {
  struct Row {
    std::string body;
    const char* mime;
    std::uint64_t ms;
    const char* error;  // none: accepted
  };
  // The first row is both empty and of an unsupported type and reports the type, so the format is
  // checked before the body. Case is ignored here, unlike in audio_extension, and audio/x-wav is
  // refused although that function would give it an extension. The limits themselves are accepted:
  // 500 ms, 305000 ms, which is five minutes plus five seconds, and a body of exactly the maximum
  // size.
  const Row rows[] = {
      {"", "audio/x-wav", 1200, "unsupported audio format audio/x-wav"},
      {"x", "audio/webm;codecs=opus", 1200, nullptr},
      {"x", "Audio/WAV", 1200, nullptr},
      {"", "audio/wav", 1200, "no audio detected"},
      {"x", "audio/wav", 499, "the recording is too short (under half a second)"},
      {"x", "audio/wav", 500, nullptr},
      {"x", "audio/wav", 305000, nullptr},
      {"x", "audio/wav", 305001, "the recording exceeds the 5 minute limit"},
      {std::string(kMaxRecordingBytes, 'x'), "audio/wav", 1200, nullptr},
      {std::string(kMaxRecordingBytes + 1, 'x'), "audio/wav", 1200, "the recording is too large"},
  };
  for (const auto& r : rows) {
    auto got = check_recording_length(r.body, r.mime, r.ms);
    if (r.error) EXPECT_EQ(test::error_of(got)->message(), r.error) << r.mime << r.ms;
    else EXPECT_TRUE(got) << r.mime << " " << r.ms;
  }
}

// The language setting picks the sample sentence, and Auto behaves like French. The demo is the
// provider throughout, so only the setting differs between the rows.
TEST_F(DictationTest, TheDemoTypesItsSampleInTheSpokenLanguageFrenchWhenLeftAutomatic) {
  use_demo();
  // Ordinary audio: the demo hears nothing and types its sample sentence.
  const struct {
    VoiceLanguage spoken;
    const char* text;
    const char* language;
  } cases[] = {
      {VoiceLanguage::Auto,
       "Ajoute un système de sprint avec une barre d'endurance mobile et garde le style visuel actuel du HUD.", "fr"},
      {VoiceLanguage::French,
       "Ajoute un système de sprint avec une barre d'endurance mobile et garde le style visuel actuel du HUD.", "fr"},
      {VoiceLanguage::English,
       "Add a sprint system with a mobile stamina bar and keep the current visual style of the HUD.", "en"},
  };
  for (const auto& c : cases) {
    voice([&](VoiceSettings& v) { v.language = c.spoken; });
    auto result = dictation().transcribe_voice_body(wav("RIFF...."));
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->text, c.text);
    EXPECT_EQ(result->meta.language, c.language);
    EXPECT_EQ(result->meta.provider_id, "demo");
  }
}

TEST_F(DictationTest, TheDemoTranscriptionEndsInTheMergedPrompt) {
  use_demo();
  // Follows one sentence through all steps: "um," is removed, "remote event" and "starter gui"
  // become the Roblox names, and the first letter is capitalised. When it is joined to the
  // existing prompt "Make a door", a full stop is put between them.
  auto result = dictation().transcribe_voice_body(wav("QUOR:um, add a remote event to the starter gui", 1200, "Make a door"));
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(result->text, "Add a RemoteEvent to the StarterGui");
  EXPECT_EQ(result->merged, "Make a door. Add a RemoteEvent to the StarterGui");
  EXPECT_FALSE(result->replaced);
  EXPECT_EQ(result->meta.provider_id, "demo");
  EXPECT_EQ(result->meta.language, "en");
  // Counted on the cleaned text: the spoken sentence has nine words, and the two joined names and
  // the dropped filler leave six.
  EXPECT_EQ(result->meta.words, 6u);
  EXPECT_EQ(result->meta.duration_ms, 1200u);
  EXPECT_FALSE(result->meta.uploaded);
  EXPECT_FALSE(result->meta.kept_audio);
  EXPECT_TRUE(result->warnings.empty());
  // Audio is not kept by default, so the temporary recording has to be gone once the transcription
  // is done.
  EXPECT_EQ(files_in(dictation().dirs().tmp), 0u);

  // The demo counts as local: a completed resource job.
  const auto jobs = service->resource_manager().jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].job_type, resources::ResourceJobType::LocalTranscription);
  EXPECT_EQ(jobs[0].status, resources::JobStatus::Completed);

  // Replace with a blank prompt replaces nothing; the long one warns.
  auto replace = wav("QUOR:new prompt", 270000, "  ");
  replace.replace = true;
  result = dictation().transcribe_voice_body(std::move(replace));
  EXPECT_FALSE(result->replaced);
  EXPECT_EQ(result->merged, result->text);
  EXPECT_EQ(result->warnings,
            std::vector<std::string>{"The recording reached the length limit; check that nothing was cut off."});
  // Both successful transcriptions are in the history, whatever became of the prompt.
  EXPECT_EQ(dictation().voice_status()->history.size(), 2u);
}

// A failure must clean up as thoroughly as a success: the temporary file goes, the job ends as
// Failed with the provider's message, and nothing enters the history.
TEST_F(DictationTest, FailuresLeaveNoHistoryAndSettleTheRecording) {
  use_demo();
  auto failed = dictation().transcribe_voice_body(wav("QUOR:!fail"));
  EXPECT_EQ(failed.error().message(), "demo transcription failed (scripted)");
  EXPECT_EQ(files_in(dictation().dirs().tmp), 0u);
  const auto jobs = service->resource_manager().jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, resources::JobStatus::Failed);
  EXPECT_EQ(jobs[0].status_reason, "demo transcription failed (scripted)");

  // After trimming, no words are left. The demo returns an empty text and the service turns that
  // into an error of its own.
  EXPECT_EQ(dictation().transcribe_voice_body(wav("QUOR:   ")).error().message(),
            "No speech detected. Try again closer to the microphone.");
  EXPECT_TRUE(dictation().voice_status()->history.empty());

  voice([](VoiceSettings& v) { v.keep_audio = true; });
  // With keep_audio set, a recording is kept even when its transcription fails, so the speech is
  // not lost. The count is one here and two after the success that follows.
  EXPECT_FALSE(dictation().transcribe_voice_body(wav("QUOR:!fail")));
  EXPECT_EQ(files_in(dictation().dirs().recordings), 1u);
  auto kept = dictation().transcribe_voice_body(wav("QUOR:open it"));
  EXPECT_TRUE(kept->meta.kept_audio);
  EXPECT_EQ(files_in(dictation().dirs().recordings), 2u);

  voice([](VoiceSettings& v) { v.enabled = false; });
  // The demo is still selected and the audio is valid, so the switch alone causes the refusal.
  EXPECT_EQ(dictation().transcribe_voice_body(wav("QUOR:x")).error().message(),
            "Voice input is disabled in Settings → Voice.");
}

TEST_F(DictationTest, LanguageAndTheHistoryLimit) {
  use_demo();
  voice([](VoiceSettings& v) { v.language = VoiceLanguage::English; });
  // Ordinary audio with English: the fixed sentence, with the provider's "en".
  auto fixed = dictation().transcribe_voice_body(wav("RIFF-audio"));
  EXPECT_EQ(fixed->text, "Add a sprint system with a mobile stamina bar and keep the current visual style of the HUD.");
  EXPECT_EQ(fixed->meta.words, 18u);
  // Together with the sample sentence these make 22 transcriptions, two more than the history
  // holds.
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(dictation().transcribe_voice_body(wav("QUOR:go " + std::to_string(i))));
  const auto history = dictation().voice_status()->history;
  ASSERT_EQ(history.size(), 20u);
  // Two words mark one of the "go" entries. The sample sentence, the oldest entry with its 18
  // words, is not at the front.
  EXPECT_EQ(history.front().words, 2u);
}

TEST_F(DictationTest, TheProjectVocabulary) {
  fs::create_directories(projects.path() / "p");
  const Project project = create("CombatArena", projects.path() / "p");
  // One character list is too long on purpose: the 41 characters are dropped, while the path of 38
  // characters in the same call is kept.
  const std::string long_name(41, 'x');
  auto vocabulary = dictation().project_vocabulary(
      project.id, {"game.ServerScriptService.CombatService", "Door", "Door", "Key", "Door", "  Coins  ", long_name, "  "});
  // The project's name comes first, then the terms in the order given. A repeat is dropped only
  // directly after its twin, so the Door after Key stays. The blank term is dropped, yet the
  // spaces around Coins are kept.
  EXPECT_EQ(vocabulary, (std::vector<std::string>{"CombatArena", "game.ServerScriptService.CombatService", "Door",
                                                  "Key", "Door", "  Coins  "}));
  EXPECT_TRUE(dictation().project_vocabulary(std::nullopt, {}).empty());
  std::vector<std::string> many(100);
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 100; ++i) many[i] = "N" + std::to_string(i);
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  EXPECT_EQ(dictation().project_vocabulary(std::nullopt, many).size(), 80u);
  // A dotted path gives its last part as the hint. Door, Key and Coins give none, and the extra
  // term Zorb is appended at the end.
  EXPECT_EQ(vocabulary_hints(build_project_glossary(vocabulary), {"Zorb"}),
            (std::vector<std::string>{"CombatArena", "CombatService", "Zorb"}));

  use_demo();
  auto request = wav("QUOR:the combat service deals damage");
  request.project_id = project.id;
  // The spoken "combat service" becomes CombatService because the request brings this path along,
  // which shows that the terms of a request reach the clean-up of its own text.
  request.studio_terms = {"game.ServerScriptService.CombatService"};
  EXPECT_EQ(dictation().transcribe_voice_body(std::move(request))->text, "The CombatService deals damage");
}

}  // namespace
}  // namespace zelvador::voice
