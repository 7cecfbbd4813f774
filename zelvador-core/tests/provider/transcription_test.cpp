#include <gtest/gtest.h>

#include <thread>

#include "provider/provider.hpp"
#include "support/fake_http_server.hpp"

namespace zelvador::provider {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;

class Transcribe : public ::testing::Test {
 protected:
  FakeHttpServer server;
  OpenAiTranscriber transcriber{server.origin() + "/"};
  static TranscriptionInput input(std::string mime) {
    TranscriptionInput in;
    in.audio = std::string("RIFF\0\x01", 6);
    in.mime_type = std::move(mime);
    in.api_key = "  sk-voice  ";
    return in;
  }
  Result<Transcription> run(const TranscriptionInput& in) { return transcriber.transcribe(in, runtime::CancellationToken()); }
};

TEST_F(Transcribe, SendsTheFormInOrderAndReadsTheReply) {
  server.route("POST", "/v1/audio/transcriptions",
               FakeResponse::json(200, R"({"text":"  Bonjour  ","language":"french","duration":2.5})"));
  TranscriptionInput in = input(" audio/webm;codecs=opus");
  in.vocabulary = {"Roblox", "Luau"};
  in.language = VoiceLanguage::French;
  auto r = run(in);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*r, (Transcription{"Bonjour", "french", 2500}));
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-voice");
  const auto parts = sent.multipart();
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "recording.webm");
  EXPECT_EQ(parts[0].content_type, "audio/webm");
  EXPECT_EQ(parts[0].data, in.audio);
  const std::vector<std::pair<std::string, std::string>> rest = {
      {"model", "gpt-4o-mini-transcribe"}, {"response_format", "json"}, {"language", "fr"}, {"prompt", "Vocabulary: Roblox, Luau."}};
  for (std::size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(parts[i + 1].name, rest[i].first);
    EXPECT_EQ(parts[i + 1].data, rest[i].second);
  }
}

TEST_F(Transcribe, FileNamesFollowTheMediaType) {
  server.route("POST", "/v1/audio/transcriptions", FakeResponse::json(200, R"({"duration":-1})"));
  const std::pair<const char*, const char*> cases[] = {
      {"audio/mpeg", "recording.mp3"}, {"audio/mp4", "recording.m4a"}, {"audio/x-wav", "recording.webm"}};
  for (const auto& [mime, name] : cases) {
    TranscriptionInput in = input(mime);
    in.model = "whisper-1";
    auto r = run(in);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->duration_ms, 0u);
    const auto parts = server.requests().back().multipart();
    EXPECT_EQ(parts[0].filename, name);
    EXPECT_EQ(parts[0].content_type, mime);
    EXPECT_EQ(parts[1].data, "whisper-1");
    EXPECT_EQ(parts.size(), 3u);  // auto language and no vocabulary send neither field
  }
}

TEST_F(Transcribe, FailuresBeforeAndAfterSending) {
  EXPECT_EQ(run(input("")).error().kind(), ErrorKind::Invalid);
  EXPECT_TRUE(run(input("")).error().message().starts_with("invalid audio type: "));
  TranscriptionInput blank = input("audio/webm");
  blank.api_key = "   ";
  EXPECT_EQ(run(blank).error().message(), "OpenAI is not connected. Add an API key in Settings.");
  EXPECT_TRUE(server.requests().empty());

  server.route("POST", "/v1/audio/transcriptions", FakeResponse::json(401, R"({"error":{"message":"no"}})"));
  auto rejected = run(input("audio/webm"));
  EXPECT_EQ(rejected.error().message(), "OpenAI rejected the API key (401). Check it in Settings.");
  EXPECT_EQ(rejected.error().provider_failure(), ProviderFailure::Authentication);

  server.route("POST", "/v1/audio/transcriptions", FakeResponse::text(200, "<html>"));
  EXPECT_TRUE(run(input("audio/webm")).error().message().starts_with("Unexpected transcription response from OpenAI: "));
  server.route("POST", "/v1/audio/transcriptions", FakeResponse::json(200, "[1]"));
  EXPECT_EQ(*run(input("audio/webm")), Transcription{});
}

TEST_F(Transcribe, TimeLimitAndCancel) {
  FakeResponse hang;
  hang.hang_before_status = true;
  server.route("POST", "/v1/audio/transcriptions", hang);
  auto late = transcriber.transcribe(input("audio/webm"), runtime::CancellationToken(), std::chrono::milliseconds(200));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().message().starts_with("Could not reach OpenAI: ")) << late.error().message();

  runtime::CancellationToken cancel;
  std::thread canceller([&] {
    server.wait_for_requests(2);
    cancel.cancel();
  });
  auto cancelled = transcriber.transcribe(input("audio/webm"), cancel);
  canceller.join();
  EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace zelvador::provider
