/*
 * Masks credential-shaped words in free text, one white-space-delimited piece at a time.
 * redact_error_text cuts the text and copies the white space through unchanged, redact_piece picks
 * which part of a piece to judge, and looks_like_secret decides by shape alone. No state is kept
 * between pieces, so a word is never judged by its neighbours.
 */
#include <array>

#include "production/support.hpp"
#include "text.hpp"

namespace zelvador::production {

namespace {

// AI provider keys, payment secret and publishable keys, chat bot tokens,
// code-hosting personal and OAuth tokens, and the bearer scheme word.
constexpr std::array<std::string_view, 7> kCredentialPrefixes{"sk-", "sk_", "pk_", "xoxb-", "ghp_", "gho_", "Bearer"};
constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kPunctuation = "\"'(),;[]{}";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// `value` must not be empty: an empty match would leave `pos` where it is and loop forever. The
// caller passes only values that looks_like_secret accepted, which have at least 7 bytes.
std::string replace_all(std::string_view body, std::string_view value) {
  std::string out;
  for (std::size_t pos = 0;;) {
    const std::size_t hit = body.find(value, pos);
    if (hit == std::string_view::npos) {
      out.append(body.substr(pos));
      return out;
    }
    out.append(body.substr(pos, hit - pos));
    out.append(kRedacted);
    pos = hit + value.size();
  }
}

// Punctuation is trimmed for judging but kept in the output: "(token=sk-abcdef)," becomes
// "(token=[redacted]),".
std::string redact_piece(std::string_view body) {
  std::size_t front = 0, back = body.size();
  while (front < back && kPunctuation.find(body[front]) != std::string_view::npos) ++front;
  while (back > front && kPunctuation.find(body[back - 1]) != std::string_view::npos) --back;
  const std::string_view word = body.substr(front, back - front);

  std::size_t sep = word.find('=');
  if (sep == std::string_view::npos) sep = word.find(':');
  if (sep != std::string_view::npos && sep > 0 && sep + 1 < word.size() && !word.substr(sep + 1).starts_with("//")) {
    std::string_view value = word.substr(sep + 1);
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (looks_like_secret(value)) return replace_all(body, value);
  }
  if (looks_like_secret(word))
    return std::string(body.substr(0, front)) + std::string(kRedacted) + std::string(body.substr(back));
  return std::string(body);
}

}  // namespace

bool looks_like_secret(std::string_view word) {
  if (word.size() < 3) return false;
  // A prefix match settles the answer: "sk-abcd" (7 bytes) counts, while the bare word "Bearer"
  // (6) stays readable.
  for (auto prefix : kCredentialPrefixes)
    if (word.size() >= prefix.size() && word.starts_with(prefix)) return word.size() >= 7;
  if (word.size() < 32) return false;
  bool digit = false, letter = false;
  for (char c : word) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
    if (c >= '0' && c <= '9') digit = true;
    else if (is_ascii_alnum(c)) letter = true;
  }
  return digit && letter;
}

std::string redact_error_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t ws = white_space_len(text, i)) {
      out.append(redact_piece(text.substr(start, i - start)));
      out.append(text.substr(i, ws));
      i += ws;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) out.append(redact_piece(text.substr(start)));
  return out;
}

}  // namespace zelvador::production
