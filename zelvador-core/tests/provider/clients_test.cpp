// The HTTP clients against the local fake server, one wire format each.
#include <gtest/gtest.h>

#include <thread>

#include "provider/anthropic.hpp"
#include "provider/gemini.hpp"
#include "provider/openai.hpp"
#include "provider/openrouter.hpp"
#include "support/fake_http_server.hpp"

namespace zelvador::provider {
namespace {

using nlohmann::json;
using test::anthropic_event;
using test::FakeHttpServer;
using test::FakeResponse;
using test::sse_data;

// Pairs what stream() returned with the events it emitted on the way, so that a test can check the
// final response and the exact order of deltas and notices.
struct Streamed {
  Result<ChatResponse> result;
  std::vector<ProviderEvent> events;
};

// Runs one stream to its end and collects everything it produced. The default key carries blanks:
// the tests expect "Bearer k-1" or plain "k-1" in the headers, so runs with the default also check
// that the client trims the key. Passing std::nullopt means no key at all, which is a different
// input from a blank one. The default token is never cancelled.
Streamed run(const Provider& p, ChatRequest request, ApiKey key = std::string(" k-1 "),
             const runtime::CancellationToken& cancel = runtime::CancellationToken()) {
  // A Result must hold a value or an error from the start, so this placeholder error fills it
  // until the next statement overwrites it.
  Streamed s{fail(CoreError::invalid("not run")), {}};
  s.result = p.stream(key, std::move(request), [&](ProviderEvent e) { s.events.push_back(std::move(e)); }, cancel);
  return s;
}

// A minimal valid request. The expected bodies below spell out "sys", "hi" and 100, so changing a
// value here breaks their exact string comparisons.
ChatRequest simple(std::string model = "m-1") {
  ChatRequest r;
  r.model = std::move(model);
  r.system = "sys";
  r.messages = {{ChatRole::User, "hi"}};
  r.max_output_tokens = 100;
  return r;
}

// Builds an expected event list made of deltas only. Comparing the whole vector also proves that
// no notice or extra delta slipped in.
std::vector<ProviderEvent> deltas(std::initializer_list<const char*> texts) {
  std::vector<ProviderEvent> out;
  for (auto t : texts) out.push_back(ProviderEvent::delta(t));
  return out;
}

// Googletest builds a new fixture for each test, so routes and recorded requests do not carry
// over. The server has to stay the first member: the initialisers of the providers call
// server.origin(), and members are built in declaration order.
class Clients : public ::testing::Test {
 protected:
  FakeHttpServer server;
  // The extra slash at the end of the address must not reach the request path, since the routes
  // below are registered as "/v1/...".
  OpenAiProvider openai{"openai", "OpenAI", server.origin() + "/", kOpenAiKeyHint, kOpenAiPrivacy};
  AnthropicProvider anthropic{server.origin()};
  GeminiProvider gemini{server.origin()};
  // Same check with two trailing slashes; this client then adds "/api" before "/v1".
  OpenRouterProvider openrouter{server.origin() + "//"};
};

// ---- OpenAI-compatible ----

TEST_F(Clients, OpenAiStreamsDeltasUsageAndSendsSortedBody) {
  // The chunks cover one case each. Data that is not JSON is skipped, and an empty content yields
  // no event. The null usage must not wipe the counts 7 and 3 that came before it. "[DONE]" is
  // recognised despite its blanks and ends the reply, so "late" reaches neither the events nor the
  // text.
  server.route("POST", "/v1/chat/completions",
               FakeResponse::sse({sse_data(R"({"model":"gpt-x","choices":[{"delta":{"content":"He"}}]})"),
                                  sse_data("not json") + sse_data(R"({"choices":[{"delta":{"content":""}}]})"),
                                  sse_data(R"({"choices":[{"delta":{"content":"llo"},"finish_reason":"length"}]})"),
                                  sse_data(R"({"usage":{"prompt_tokens":7,"completion_tokens":3}})"),
                                  sse_data(R"({"usage":null})"), sse_data(" [DONE] "),
                                  sse_data(R"({"choices":[{"delta":{"content":"late"}}]})")}));
  // The blanks around the model id stay in the request body, while the model in the response is
  // the one the stream reported.
  ChatRequest request = simple(" gpt-x ");
  request.images = {{"image/png", "AAA"}, {"image/jpeg", "BBB"}};
  auto s = run(openai, request);
  ASSERT_TRUE(s.result) << s.result.error().debug();
  EXPECT_EQ(s.events, deltas({"He", "llo"}));
  // The text is the deltas joined, "He" + "llo". The finish reason "length" is translated to
  // "max_tokens", and the last count stays empty because the stream never gave one.
  EXPECT_EQ(*s.result, (ChatResponse{"Hello", "gpt-x", "max_tokens", 7, 3, std::nullopt}));

  const auto sent = server.requests().back();
  EXPECT_EQ(sent.header("authorization"), "Bearer k-1");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // Comparing the raw string works because nlohmann::json keeps object keys sorted. It fixes the
  // system prompt as the first message and the images as data URLs behind the text of the last
  // message.
  EXPECT_EQ(sent.body,
            R"({"max_completion_tokens":100,"messages":[{"content":"sys","role":"system"},{"content":[{"text":"hi","type":"text"},)"
            R"({"image_url":{"url":"data:image/png;base64,AAA"},"type":"image_url"},{"image_url":{"url":"data:image/jpeg;base64,BBB"},"type":"image_url"}],"role":"user"}],)"
            R"("model":" gpt-x ","stream":true,"stream_options":{"include_usage":true}})");
}

// Refusal text is not shown as a delta. Once seen it also decides the stop reason: the later
// "stop" must not turn the refusal into a normal end.
TEST_F(Clients, OpenAiStopReasonsAndRefusal) {
  server.route("POST", "/v1/chat/completions",
               FakeResponse::sse({sse_data(R"({"choices":[{"delta":{"refusal":"no"}}]})"),
                                  sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"), sse_data("[DONE]")}));
  auto s = run(openai, simple());
  ASSERT_TRUE(s.result);
  EXPECT_EQ(s.result->stop_reason, "refusal");
  EXPECT_TRUE(s.events.empty());
}

// Images are attached to the last message there is. With no conversation that is the system
// message, whose content then becomes an array with the image at index 1.
TEST_F(Clients, OpenAiImagesWithoutMessagesRideOnTheSystemMessage) {
  ChatRequest r = simple();
  r.messages.clear();
  r.images = {{"image/png", "AAA"}};
  const json body = openai.stream_body(r);
  EXPECT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"][1]["type"], "image_url");
}

// Entries whose id is missing or not a string are dropped, here 7 and the one with only "x". The
// rest is sorted, so b, a, ab becomes a, ab, b. The display name repeats the id, and no entry is
// marked as default.
TEST_F(Clients, OpenAiModelListIsSortedIds) {
  server.route("GET", "/v1/models",
               FakeResponse::json(200, R"({"data":[{"id":"b"},{"id":"a"},{"id":7},{"id":"ab"},{"x":1}]})"));
  auto models = openai.list_models(std::string("k"));
  ASSERT_TRUE(models);
  std::vector<std::string> ids;
  for (auto& m : *models) {
    ids.push_back(m.id);
    EXPECT_EQ(m.display_name, m.id);
    EXPECT_FALSE(m.is_default);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "ab", "b"}));
}

// ---- Anthropic ----

TEST_F(Clients, AnthropicStreamsWithFallbackNoticeAndCounts) {
  // message_start supplies the model and the counts 11 and 1, the fallback block turns into a
  // notice, and the ping with plain text is ignored. In message_delta the null output_tokens
  // leaves the earlier 1 in place while the cache count 4 is added. message_stop ends the reply,
  // so "Z" is ignored although it arrives in the same chunk.
  server.route(
      "POST", "/v1/messages",
      FakeResponse::sse({anthropic_event({{"type", "message_start"},
                                          {"message", {{"model", "claude-x"}, {"usage", {{"input_tokens", 11}, {"output_tokens", 1}}}}}}),
                         anthropic_event({{"type", "content_block_start"}, {"content_block", {{"type", "fallback"}}}}),
                         "event: ping\ndata: plain text\n\n",
                         anthropic_event({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "A"}}}}),
                         anthropic_event({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", ""}}}}),
                         anthropic_event({{"type", "message_delta"},
                                          {"delta", {{"stop_reason", "stop_sequence"}}},
                                          {"usage", {{"output_tokens", nullptr}, {"cache_read_input_tokens", 4}}}}),
                         anthropic_event({{"type", "message_stop"}}) +
                             anthropic_event({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "Z"}}}})}));
  // This exact id makes the client add the "fallbacks" field to the body, checked below together
  // with the beta header.
  ChatRequest request = simple("claude-opus-5");
  request.messages.push_back({ChatRole::Assistant, "prev"});
  // The images go with the last message whatever its role, here the assistant's, and are placed
  // before its text rather than after it.
  request.images = {{"image/png", "AAA"}};
  auto s = run(anthropic, request);
  ASSERT_TRUE(s.result) << s.result.error().debug();
  // Unlike the OpenAI client, this one passes an empty text delta on as an event.
  EXPECT_EQ(s.events, (std::vector<ProviderEvent>{
                          ProviderEvent::notice("Anthropic re-routed this request to another Claude model."),
                          ProviderEvent::delta("A"), ProviderEvent::delta("")}));
  // "stop_sequence" is reported as "end_turn".
  EXPECT_EQ(*s.result, (ChatResponse{"A", "claude-x", "end_turn", 11, 1, 4}));
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.header("x-api-key"), "k-1");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header("anthropic-beta"), "server-side-fallback-2026-07-01");
  EXPECT_EQ(sent.body,
            R"({"fallbacks":"default","max_tokens":100,"messages":[{"content":"hi","role":"user"},{"content":[)"
            R"({"source":{"data":"AAA","media_type":"image/png","type":"base64"},"type":"image"},{"text":"prev","type":"text"}],"role":"assistant"}],)"
            R"("model":"claude-opus-5","stream":true,"system":"sys"})");
}

// The id is compared as it stands: another model, a capital letter or one trailing blank is enough
// to leave the field out.
TEST_F(Clients, AnthropicFallbackOnlyForExactModelIds) {
  for (const char* model : {"claude-sonnet-5", "Claude-opus-5", "claude-opus-5 "}) {
    ChatRequest r = simple(model);
    EXPECT_FALSE(AnthropicProvider::stream_body(r).contains("fallbacks")) << model;
  }
  // Without messages the images have nothing to attach to and are left out. Here they do not move
  // to the system prompt, as they do in the OpenAI body.
  ChatRequest r = simple();
  r.messages.clear();
  r.images = {{"image/png", "AAA"}};
  EXPECT_EQ(AnthropicProvider::stream_body(r)["messages"], json::array());
}

// One row of the table below: the raw JSON of an error event, the failure kind it must map to, and
// the full message shown.
struct ErrorEventCase {
  std::string event;
  ProviderFailure kind;
  std::string message;
};

TEST_F(Clients, AnthropicErrorEventsMapTheirType) {
  // The last row has no error object at all and must still give a usable error: kind Other with
  // the text "unknown error". The permission row shows that a missing message alone does not lose
  // the kind.
  const ErrorEventCase cases[] = {
      {R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})", ProviderFailure::Unavailable,
       "Anthropic stream error: busy"},
      {R"({"type":"error","error":{"type":"rate_limit_error","message":"slow"}})", ProviderFailure::RateLimited,
       "Anthropic stream error: slow"},
      {R"({"type":"error","error":{"type":"permission_error"}})", ProviderFailure::Authentication,
       "Anthropic stream error: unknown error"},
      {R"({"type":"error","error":{"type":"request_too_large","message":"m"}})", ProviderFailure::InvalidRequest,
       "Anthropic stream error: m"},
      {R"({"type":"error"})", ProviderFailure::Other, "Anthropic stream error: unknown error"},
  };
  for (const auto& c : cases) {
    // Each pass registers the same path again and relies on the newest answer being the one
    // served. The rows hold raw text, so the event frame is put together by hand.
    server.route("POST", "/v1/messages", FakeResponse::sse({"event: error\ndata: " + c.event + "\n\n"}));
    auto s = run(anthropic, simple());
    // A fatal assertion, because the next lines read error(), which is only there when the result
    // failed.
    ASSERT_FALSE(s.result) << c.event;
    EXPECT_EQ(s.result.error().provider_failure(), c.kind) << c.event;
    EXPECT_EQ(s.result.error().message(), c.message);
  }
}

// The server's order is kept instead of sorted. A missing display name falls back to the id, but
// one that is present and empty stays empty. Only the exact id "claude-opus-5" is the default, so
// the longer id that starts with it is not. The entry with a numeric id is dropped.
TEST_F(Clients, AnthropicModelListKeepsOrderAndMarksTheDefault) {
  server.route("GET", "/v1/models",
               FakeResponse::json(200, R"({"data":[{"id":"claude-opus-5","display_name":"Opus"},{"id":"claude-opus-5-x"},)"
                                       R"({"id":1},{"id":"a","display_name":""}]})"));
  auto models = anthropic.list_models(std::string("k"));
  ASSERT_TRUE(models);
  EXPECT_EQ(*models, (std::vector<ModelOption>{{"claude-opus-5", "Opus", "", true},
                                               {"claude-opus-5-x", "claude-opus-5-x", "", false},
                                               {"a", "", "", false}}));
  // The route above was registered without a query, so it matches on the path alone; the query has
  // to be checked on the recorded target.
  EXPECT_EQ(server.requests().back().target, "/v1/models?limit=100");
}

// ---- Gemini ----

TEST_F(Clients, GeminiStreamsCandidatePartsWithEncodedModelPath) {
  // The model " models/a/b?c " is trimmed, loses its "models/" prefix, and the rest is
  // percent-encoded as one path segment: "/" becomes %2F and "?" becomes %3F. Left unencoded, the
  // "?" would start the query string. Each non-empty part gives its own delta, so one chunk can
  // produce several.
  server.route("POST", "/v1beta/models/a%2Fb%3Fc:streamGenerateContent",
               FakeResponse::sse({sse_data(R"({"modelVersion":"g-1","candidates":[{"content":{"parts":[{"text":"x"},{"text":""},{"text":"y"}]}}]})"),
                                  sse_data(R"({"candidates":[{"finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":2}})"),
                                  sse_data(R"({"usageMetadata":{"promptTokenCount":6}})")}));
  ChatRequest request = simple(" models/a/b?c ");
  // A system prompt of blanks only must leave systemInstruction out of the body.
  request.system = "  ";
  request.messages.push_back({ChatRole::Assistant, "prev"});
  request.images = {{"image/png", "AAA"}, {"image/jpeg", "BBB"}};
  auto s = run(gemini, request);
  ASSERT_TRUE(s.result) << s.result.error().debug();
  EXPECT_EQ(s.events, deltas({"x", "y"}));
  // Each usageMetadata replaces the one before it as a whole. The last one holds only a prompt
  // count of 6, so the earlier output count of 2 is gone and the field is empty. The Anthropic
  // client merges its counts instead.
  EXPECT_EQ(*s.result, (ChatResponse{"xy", "g-1", "max_tokens", 6, std::nullopt, std::nullopt}));
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.target, "/v1beta/models/a%2Fb%3Fc:streamGenerateContent?alt=sse");
  EXPECT_EQ(sent.header("x-goog-api-key"), "k-1");
  EXPECT_FALSE(sent.header("authorization"));
  // The assistant role is called "model" in this format, and the images follow the text of the
  // last message.
  EXPECT_EQ(sent.body,
            R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"},{"parts":[{"text":"prev"},{"inlineData":{"data":"AAA","mimeType":"image/png"}},)"
            R"({"inlineData":{"data":"BBB","mimeType":"image/jpeg"}}],"role":"model"}],"generationConfig":{"maxOutputTokens":100}})");
}

// With no messages a user turn with empty text is made up to carry the images. The system prompt
// is tested for blankness but sent untrimmed.
TEST_F(Clients, GeminiBodyWithoutMessagesAndWithSystem) {
  ChatRequest r = simple();
  r.messages.clear();
  r.system = " be brief ";
  r.images = {{"image/png", "AAA"}};
  EXPECT_EQ(GeminiProvider::stream_body(r).dump(),
            R"({"contents":[{"parts":[{"text":""},{"inlineData":{"data":"AAA","mimeType":"image/png"}}],"role":"user"}],)"
            R"("generationConfig":{"maxOutputTokens":100},"systemInstruction":{"parts":[{"text":" be brief "}]}})");
}

// A blocked prompt is reported as a refusal, and the STOP that follows must not overwrite it.
TEST_F(Clients, GeminiBlockedPromptStaysRefusal) {
  server.route("POST", "/v1beta/models/m:streamGenerateContent",
               FakeResponse::sse({sse_data(R"({"promptFeedback":{"blockReason":"SAFETY"}})"),
                                  sse_data(R"({"candidates":[{"finishReason":"STOP"}]})")}));
  auto s = run(gemini, simple("m"));
  ASSERT_TRUE(s.result);
  EXPECT_EQ(s.result->stop_reason, "refusal");
}

TEST_F(Clients, GeminiModelListFiltersSortsAndCuts) {
  const std::string long_description(200, 'd');
  // An entry is dropped if it has no name, or if it lists its methods without generateContent;
  // having no method list at all is accepted, as "alpha" shows. The "models/" prefix is removed
  // repeatedly, so "models/models/zeta" becomes "zeta". Descriptions are cut to 160 characters,
  // here from 200, and the result is sorted.
  server.route("GET", "/v1beta/models",
               FakeResponse::json(200, json{{"models",
                                             {{{"name", "models/models/zeta"}, {"supportedGenerationMethods", {"generateContent"}}},
                                              {{"name", "models/embed"}, {"supportedGenerationMethods", json::array()}},
                                              {{"name", "models/alpha"}, {"displayName", "Alpha"}, {"description", long_description}},
                                              {{"displayName", "nameless"}}}}}
                                           .dump()));
  auto models = gemini.list_models(std::string("k"));
  ASSERT_TRUE(models);
  EXPECT_EQ(*models, (std::vector<ModelOption>{{"alpha", "Alpha", std::string(160, 'd'), false},
                                               {"zeta", "zeta", "", false}}));
}

// ---- Shared failures ----

TEST_F(Clients, StreamWithoutItsEndMarkerIsAnError) {
  // All four replies close without their end marker: no "[DONE]", no message_stop, no
  // finishReason. Text that already arrived must not make a cut-off reply look complete, and a
  // stream with no events at all, as for OpenRouter, fails the same way.
  server.route("POST", "/v1/chat/completions",
               FakeResponse::sse({sse_data(R"({"choices":[{"delta":{"content":"He"}}]})")}));
  server.route("POST", "/v1/messages",
               FakeResponse::sse({anthropic_event({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "A"}}}})}));
  server.route("POST", "/v1beta/models/m:streamGenerateContent",
               FakeResponse::sse({sse_data(R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})")}));
  server.route("POST", "/api/v1/chat/completions", FakeResponse::sse({}));
  const std::pair<const Provider*, std::string> cases[] = {
      {&openai, "OpenAI"}, {&anthropic, "Anthropic"}, {&gemini, "Google Gemini"}, {&openrouter, "OpenRouter"}};
  for (const auto& [p, name] : cases) {
    auto s = run(*p, simple("m"));
    ASSERT_FALSE(s.result) << name;
    EXPECT_EQ(s.result.error().provider_failure(), ProviderFailure::Network) << name;
    EXPECT_EQ(s.result.error().message(),
              "Could not reach " + name + ": the connection closed before the reply was complete");
  }
}

// The key is checked first, then the model, and both before anything is sent.
TEST_F(Clients, KeyAndModelChecksComeBeforeAnyRequest) {
  // A key of blanks only is empty after trimming and counts as missing.
  EXPECT_EQ(run(openai, simple(), std::string("  ")).result.error().message(),
            "OpenAI is not connected. Add an API key in Settings.");
  // Key and model are both unusable here; the missing key is the one reported.
  EXPECT_EQ(run(openai, simple(" "), std::nullopt).result.error().kind(), ErrorKind::MissingCredentials);
  EXPECT_EQ(run(openai, simple(" ")).result.error().message(), "Choose a OpenAI model for this agent.");
  EXPECT_EQ(run(openrouter, simple("")).result.error().message(), "Choose a OpenRouter model for this agent.");
  EXPECT_EQ(run(anthropic, simple(), std::string("\t")).result.error().message(),
            "Anthropic is not connected. Add an API key in Settings.");
  // Trimming and removing the prefix leave nothing of " models/ ", so it counts as no model.
  EXPECT_EQ(run(gemini, simple(" models/ ")).result.error().message(), "Choose a Gemini model for this agent.");
  EXPECT_EQ(gemini.list_models(std::string(" ")).error().message(),
            "Google Gemini is not connected. Add an API key in Settings.");
  EXPECT_EQ(openrouter.test_connection(std::nullopt).error().message(),
            "OpenRouter is not connected. Add an API key in Settings.");
  // The proof that the checks above failed locally: the server has recorded no request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Clients, ErrorPayloadsAndStatusesFailTheStream) {
  // Only an error that is an object ends the stream. The string in the first event is passed over,
  // and the second event supplies the message.
  server.route("POST", "/v1/chat/completions",
               FakeResponse::sse({sse_data(R"({"error":"plain string is read on"})"),
                                  sse_data(R"({"error":{"message":"boom"}})")}));
  auto s = run(openai, simple());
  EXPECT_EQ(s.result.error().message(), "OpenAI stream error: boom");
  EXPECT_EQ(s.result.error().provider_failure(), ProviderFailure::Unavailable);

  // An empty error object is enough to fail; the message then falls back to "unknown error".
  server.route("POST", "/v1beta/models/m:streamGenerateContent", FakeResponse::sse({sse_data(R"({"error":{}})")}));
  EXPECT_EQ(run(gemini, simple("m")).result.error().message(), "Gemini stream error: unknown error");

  // For 401 and 529 the sentence is fixed and the server's own message is not quoted.
  server.route("POST", "/v1/messages", FakeResponse::json(401, R"({"error":{"message":"invalid x-api-key"}})"));
  EXPECT_EQ(run(anthropic, simple()).result.error().message(),
            "Anthropic rejected the API key (401). Check it in Settings.");
  server.route("POST", "/v1/messages", FakeResponse::json(529, R"({"error":{"message":"overloaded"}})"));
  EXPECT_EQ(run(anthropic, simple()).result.error().message(),
            "Anthropic is temporarily overloaded (529). Try again shortly.");
}

TEST_F(Clients, OpenRouterPutsApiUnderTheSite) {
  server.route("GET", "/api/v1/key", FakeResponse::json(200, R"({"data":{"label":"x"}})"));
  server.route("GET", "/api/v1/models", FakeResponse::json(200, R"({"data":[{"id":"z"}]})"));
  server.route("POST", "/api/v1/chat/completions",
               FakeResponse::sse({sse_data(R"({"choices":[{"delta":{"content":"ok"}}]})"), sse_data("[DONE]")}));
  // The connection test asks the key endpoint, not the model list, and trims the key as streaming
  // does.
  EXPECT_TRUE(openrouter.test_connection(std::string(" k ")));
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer k");
  EXPECT_EQ(openrouter.list_models(std::string("k"))->front().id, "z");
  auto s = run(openrouter, simple());
  ASSERT_TRUE(s.result);
  EXPECT_EQ(s.result->text, "ok");
  EXPECT_FALSE(server.requests().back().header("http-referer"));
  EXPECT_EQ(openrouter.descriptor().display_name, "OpenRouter");
}

TEST_F(Clients, CancelStopsAnOpenStreamPromptly) {
  // Each of the three replies sends one chunk and then keeps the connection open, so the stream
  // can end neither by a marker nor by a close, only by the cancellation.
  FakeResponse open = FakeResponse::sse({sse_data(R"({"choices":[{"delta":{"content":"a"}}]})")});
  open.hang_after_chunks = true;
  server.route("POST", "/v1/chat/completions", open);
  FakeResponse anth = FakeResponse::sse(
      {anthropic_event({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "a"}}}})});
  anth.hang_after_chunks = true;
  server.route("POST", "/v1/messages", anth);
  FakeResponse gem = FakeResponse::sse({sse_data(R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})")});
  gem.hang_after_chunks = true;
  server.route("POST", "/v1beta/models/m:streamGenerateContent", gem);

  // The casts give the list a single element type; from three different pointer types it could not
  // be deduced.
  for (const Provider* p : {static_cast<const Provider*>(&openai), static_cast<const Provider*>(&anthropic),
                            static_cast<const Provider*>(&gemini)}) {
    runtime::CancellationToken cancel;
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller;
    std::vector<ProviderEvent> events;
    auto result = p->stream(
        std::string("k"), simple("m"),
        [&](ProviderEvent e) {
          events.push_back(e);
          // Cancelling from a second thread lets the callback return, so the client can be back
          // waiting for data when the token fires. The callback may run only once: assigning to a
          // std::thread that is still joinable terminates the program. One delta per reply keeps
          // to that.
          canceller = std::thread([&] {
            cancelled_at = std::chrono::steady_clock::now();
            cancel.cancel();
          });
        },
        cancel);
    // Taken before the join, so that waiting for the thread does not count as part of the delay.
    // cancelled_at may be read only after the join, which makes the other thread's write visible
    // here.
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(events, deltas({"a"}));
    EXPECT_LT(returned - cancelled_at, std::chrono::seconds(2));  // generous: the target is 100 ms
  }
}

}  // namespace
}  // namespace zelvador::provider
