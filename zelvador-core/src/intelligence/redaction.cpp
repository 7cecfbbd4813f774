// Masks credentials in texts shown to the user or passed between agents.
#include <array>

#include "intelligence/intelligence.hpp"
#include "intelligence/unicode.hpp"
#include "text.hpp"

namespace zelvador::intelligence::compiler {
namespace {

constexpr std::string_view replacement = "[REDACTED]";
constexpr std::size_t min_known_secret = 8;
constexpr std::size_t min_value = 12;

// The key prefix of OpenAI and Anthropic keys.
constexpr std::string_view key_prefix = "sk-";

struct Marker {
  std::string_view text;
  bool part_of_value;  // key shapes belong to the value; headers and parameters precede it
};

// In priority order on equal value starts. Beyond the vendors' secret-key
// prefix, the Gemini ("AIza") and xAI ("xai-") key shapes and Gemini's key
// header are masked too, and the tokens people most often paste by mistake
// (GitHub, AWS access keys, Slack, Stripe live keys).
constexpr std::array<Marker, 20> markers = {{
    {key_prefix, true},
    {"AIza", true},
    {"xai-", true},
    {"ghp_", true},
    {"gho_", true},
    {"github_pat_", true},
    {"AKIA", true},
    {"xoxa-", true},
    {"xoxb-", true},
    {"xoxp-", true},
    {"xoxr-", true},
    {"xoxs-", true},
    {"sk_live_", true},
    {"Bearer ", false},
    {"bearer ", false},
    {"x-api-key: ", false},
    {"x-goog-api-key: ", false},
    {"api_key=", false},
    {"apiKey=", false},
    {"token=", false},
}};

// '&' also ends a value, so that a token in a URL query is masked.
bool ends_value(char32_t c) {
  return is_white_space(c) || c == '"' || c == '\'' || c == ',' || c == ';' || c == '<' || c == '&';
}

// Token characters; '/', '+' and '=' cover base64 secrets.
bool token_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
         ch == '.' || ch == '_' || ch == '/' || ch == '+' || ch == '=';
}

std::string replace_known(std::string_view text, std::span<const std::string> known) {
  std::string out(text);
  for (const auto& secret : known) {
    if (secret.size() < min_known_secret) continue;
    std::string next;
    std::size_t from = 0;
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, from)) {
      next.append(out, from, at - from);
      next += replacement;
      from = at + secret.size();
    }
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

// A PEM private key block, from its BEGIN line to its END line (or to the
// end of a cut text), goes whole: its lines are not one token.
constexpr std::string_view pem_begin = "-----BEGIN ";
constexpr std::string_view pem_end = "-----END ";
constexpr std::string_view pem_private = "PRIVATE KEY-----";

std::string replace_private_keys(std::string text) {
  std::size_t from = 0;
  for (std::size_t at = text.find(pem_begin); at != std::string::npos; at = text.find(pem_begin, from)) {
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    const std::size_t label = text.find(pem_private, at);
    if (label == std::string::npos || label + pem_private.size() > line_end) {
      from = at + pem_begin.size();
      continue;
    }
    std::size_t end = text.size();
    if (const std::size_t close = text.find(pem_end, label); close != std::string::npos)
      if (const std::size_t tail = text.find(pem_private, close); tail != std::string::npos)
        end = tail + pem_private.size();
    text.replace(at, end - at, replacement);
    from = at + replacement.size();
  }
  return text;
}

bool masks(std::string_view value) {
  while (value.starts_with(key_prefix)) value.remove_prefix(key_prefix.size());
  if (value.size() < min_value) return false;
  return std::all_of(value.begin(), value.end(), token_char);
}

}  // namespace

std::string redact_secrets(std::string_view input, std::span<const std::string> known_secrets) {
  const std::string text = replace_private_keys(replace_known(input, known_secrets));
  const std::string_view s = text;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t best = std::string_view::npos;
    for (const auto& m : markers) {
      const std::size_t at = s.find(m.text, pos);
      if (at == std::string_view::npos) continue;
      const std::size_t start = m.part_of_value ? at : at + m.text.size();
      if (start < best) best = start;
    }
    if (best == std::string_view::npos) break;
    out.append(s, pos, best - pos);
    std::size_t end = best;
    while (end < s.size()) {
      std::size_t i = end;
      if (ends_value(uni::next(s, i))) break;
      end = i;
    }
    const std::string_view value = s.substr(best, end - best);
    out += masks(value) ? replacement : value;
    pos = end;
  }
  out.append(s, pos);
  return out;
}

}  // namespace zelvador::intelligence::compiler
