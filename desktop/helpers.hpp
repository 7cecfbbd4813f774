// Small helpers that command bodies of several subsystems share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane {

// RFC 4648 base64, standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// The same text appended to `out`, written in place.
void append_base64(std::string& out, std::string_view bytes);

// Decodes "%XX" escapes (two hex digits); anything else, "+" included, stays.
// The result is read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode_header(std::string_view raw);

// Opens the page at `url` in the desktop's browser without the address on
// any command line (where other users could read it): writes a small page
// "quorvane-open.html" into `private_folder` (a folder only this user can
// read) that moves on to `url`, and opens that file with the desktop
// launcher. False when the file cannot be written; nothing is opened then.
bool open_page_privately(const std::string& url, const std::filesystem::path& private_folder);

// Whether a graphical desktop is present (DISPLAY or WAYLAND_DISPLAY set).
bool desktop_present();

// The text of a problem report: the fixed header, the trimmed description
// (or "(not described)") and the technical report, ending in a line feed.
std::string problem_report_text(std::string_view date, std::string_view description, std::string_view report);

}  // namespace quorvane
