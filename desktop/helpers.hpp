// Small helpers that command bodies of several subsystems share.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// RFC 4648 base64, standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Decodes "%XX" escapes (two hex digits); anything else, "+" included, stays.
// The result is read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode_header(std::string_view raw);

// The text of a problem report: the fixed header, the trimmed description
// (or "(not described)") and the technical report, ending in a line feed.
std::string problem_report_text(std::string_view date, std::string_view description, std::string_view report);

}  // namespace quorvane
