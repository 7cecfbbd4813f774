/*
 * Routes a request through a primary provider and an optional fallback, and checks which one
 * answers, what the caller is told and which error comes back. Scripted providers stand in for
 * real ones: each holds one fixed result and notes the models it was asked for. A helper runs the
 * route and writes text, notices and fallback records into a single list, so the tests can compare
 * their order across the two callbacks. The tests then vary the primary's error, the kind of
 * fallback route, the cancellation token and the fallback's own error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/router.hpp"

namespace zelvador::agent {
namespace {

using provider::ChatRequest;
using provider::ChatResponse;
using provider::ProviderEvent;

// A provider that answers from a script and notes the models it was asked with.
class ScriptedProvider : public provider::Provider {
 public:
  ScriptedProvider(std::string id, std::string name, Result<ChatResponse> answer)
      : id_(std::move(id)), name_(std::move(name)), answer_(std::move(answer)) {}
  provider::ProviderDescriptor descriptor() const override { return {.id = id_, .display_name = name_}; }
  Result<void> test_connection(const provider::ApiKey&) const override { return {}; }
  // The model is noted before the outcome is known, so failed calls are counted too. A delta goes
  // out just for a successful answer, which means a failing provider leaves no text in the event
  // list.
  Result<ChatResponse> stream(const provider::ApiKey&, ChatRequest request, const provider::EventSink& on_event,
                              const runtime::CancellationToken&) const override {
    asked.push_back(request.model);
    if (answer_) on_event(ProviderEvent::delta(answer_->text));
    return answer_;
  }
  // Mutable because stream is const in the provider interface, yet has to record the call.
  mutable std::vector<std::string> asked;

 private:
  std::string id_, name_;
  Result<ChatResponse> answer_;
};

ChatResponse reply(std::string text) { return ChatResponse{.text = std::move(text), .model = "m"}; }
CoreError provider_error(ProviderFailure f) { return CoreError::provider(f, "busy"); }

struct Routed {
  std::vector<std::string> events;  // "delta:..", "notice:..", "fallback:primary>fallback/model"
  // Starts as an error, so a result that was never filled in cannot pass for a successful run.
  Result<RouteOutcome> outcome = fail(CoreError::invalid("not run"));
};

Routed run(const std::shared_ptr<ScriptedProvider>& primary, const FallbackRoute& fallback,
        const runtime::CancellationToken& cancel = {}) {
  Routed r;
  // The request names the model "asked" while the route names "primary-model". The tests expect
  // the provider to see the latter, so the route's model has to replace the one in the request.
  // The callbacks hold a reference to the local result and must not be kept beyond this call.
  r.outcome = router::route(
      provider::ProviderRoute{"primary-model", std::nullopt, primary}, fallback, ChatRequest{.model = "asked"},
      [&](ProviderEvent e) { r.events.push_back((e.kind == ProviderEvent::Kind::Delta ? "delta:" : "notice:") + e.text); },
      [&](const FallbackRecord& f) {
        r.events.push_back("fallback:" + f.primary_provider_id + ">" + f.fallback_provider_id + "/" + f.fallback_model);
      },
      cancel);
  return r;
}

TEST(ProviderRouter, FallsBackOnlyForFailuresAnotherProviderMayNotShare) {
  struct Case {
    std::string name;
    CoreError primary_error;
    bool falls_back;
  };
  // The first four kinds move on to the second provider. The other five end the run, among them a
  // cancellation and a credentials error, which are not provider failures at all.
  const Case cases[] = {
      {"network", provider_error(ProviderFailure::Network), true},
      {"rate limited", provider_error(ProviderFailure::RateLimited), true},
      {"unavailable", provider_error(ProviderFailure::Unavailable), true},
      {"authentication", provider_error(ProviderFailure::Authentication), true},
      {"invalid request", provider_error(ProviderFailure::InvalidRequest), false},
      {"refused", provider_error(ProviderFailure::Refused), false},
      {"other", provider_error(ProviderFailure::Other), false},
      {"cancelled", CoreError::cancelled(), false},
      {"missing key", CoreError::missing_credentials("Anthropic"), false},
  };
  for (const auto& c : cases) {
    auto primary = std::make_shared<ScriptedProvider>("anthropic", "Anthropic", fail(c.primary_error));
    auto second = std::make_shared<ScriptedProvider>("openai", "OpenAI", reply("hi"));
    Routed r = run(primary, FallbackRoute::available({"gpt", std::nullopt, second}));
    EXPECT_EQ(primary->asked, std::vector<std::string>{"primary-model"}) << c.name;
    if (c.falls_back) {
      ASSERT_TRUE(r.outcome) << c.name;
      // The fallback is announced before its first text, so a listener knows who is speaking when
      // the delta arrives.
      EXPECT_EQ(r.events, (std::vector<std::string>{"fallback:anthropic>openai/gpt", "delta:hi"})) << c.name;
      EXPECT_EQ(second->asked, std::vector<std::string>{"gpt"});
      EXPECT_EQ(r.outcome->provider_id, "openai");
      EXPECT_EQ(r.outcome->fallback,
                (FallbackRecord{"anthropic", c.primary_error.message(), "openai", "gpt"}));
    } else {
      ASSERT_FALSE(r.outcome) << c.name;
      // Comparing the debug text as well as the failure shows that the primary's error is handed
      // back as it was, not wrapped in a new one.
      EXPECT_EQ(r.outcome.error().debug(), c.primary_error.debug()) << c.name;
      EXPECT_TRUE(r.events.empty()) << c.name;
      EXPECT_TRUE(second->asked.empty()) << c.name;
    }
  }
}

TEST(ProviderRouter, PrimaryAnswerNeedsNoFallback) {
  auto primary = std::make_shared<ScriptedProvider>("demo", "Demo", reply("plan"));
  Routed r = run(primary, FallbackRoute{});
  ASSERT_TRUE(r.outcome);
  EXPECT_EQ(r.outcome->provider_id, "demo");
  EXPECT_EQ(r.outcome->fallback, std::nullopt);
  EXPECT_EQ(r.outcome->output.text, "plan");
  EXPECT_EQ(r.events, std::vector<std::string>{"delta:plan"});
}

TEST(ProviderRouter, WithoutAUsableFallbackReturnsThePrimaryError) {
  const CoreError err = provider_error(ProviderFailure::Network);
  auto primary = std::make_shared<ScriptedProvider>("anthropic", "Anthropic", fail(err));
  Routed none = run(primary, FallbackRoute{});
  EXPECT_EQ(none.outcome.error().debug(), err.debug());
  EXPECT_TRUE(none.events.empty());

  // Unlike the empty route above, which fails silently, an unavailable route carries a reason, and
  // that reason reaches the user as a notice. The returned error is the primary's in both cases.
  Routed unavailable = run(primary, FallbackRoute::unavailable("no fallback model is configured"));
  EXPECT_EQ(unavailable.outcome.error().debug(), err.debug());
  EXPECT_EQ(unavailable.events, std::vector<std::string>{"notice:Primary provider Anthropic failed. Fallback provider "
                                                         "not used: no fallback model is configured."});

  // A network failure would normally move on to the second provider. The token is cancelled before
  // the run starts, and the scripted primary ignores it and still fails, so what is tested is the
  // check between the two providers.
  runtime::CancellationToken cancel;
  cancel.cancel();
  auto second = std::make_shared<ScriptedProvider>("openai", "OpenAI", reply("hi"));
  Routed cancelled = run(primary, FallbackRoute::available({"gpt", std::nullopt, second}), cancel);
  EXPECT_EQ(cancelled.outcome.error().debug(), err.debug());
  EXPECT_TRUE(second->asked.empty());
}

TEST(ProviderRouter, BothFailingNamesBothWithTheFallbacksKind) {
  struct Case {
    CoreError fallback_error;
    ErrorKind kind;
    ProviderFailure failure;
    std::string message;
  };
  // An empty message means the text is not compared. A credentials error of the fallback turns
  // into a provider error of kind Other, while a cancellation stays a cancellation.
  const Case cases[] = {
      {provider_error(ProviderFailure::RateLimited), ErrorKind::Provider, ProviderFailure::RateLimited,
       "Primary provider Anthropic failed (" + provider_error(ProviderFailure::Network).message() +
           ") and fallback provider OpenAI also failed (" + provider_error(ProviderFailure::RateLimited).message() +
           ")."},
      {CoreError::missing_credentials("OpenAI"), ErrorKind::Provider, ProviderFailure::Other, ""},
      {CoreError::cancelled(), ErrorKind::Cancelled, ProviderFailure::Other, ""},
  };
  for (const auto& c : cases) {
    auto primary = std::make_shared<ScriptedProvider>("anthropic", "Anthropic", fail(provider_error(ProviderFailure::Network)));
    auto second = std::make_shared<ScriptedProvider>("openai", "OpenAI", fail(c.fallback_error));
    Routed r = run(primary, FallbackRoute::available({"gpt", std::nullopt, second}));
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error().kind(), c.kind) << c.fallback_error.debug();
    // A cancelled error has no provider failure to compare, so the Other in that row is just a
    // filler.
    if (c.kind == ErrorKind::Provider) {
      EXPECT_EQ(r.outcome.error().provider_failure(), c.failure);
    }
    if (!c.message.empty()) {
      EXPECT_EQ(r.outcome.error().payload(), c.message);
    }
    EXPECT_EQ(second->asked.size(), 1u);
  }
}

}  // namespace
}  // namespace zelvador::agent
