// How every memory is made and changed from a MemoryInput, and the three
// text functions other areas share: clipping, tag cleaning and the
// credential check. Pure apart from the clock and the id source.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "memory/records.hpp"

namespace zelvador::memory {

// What a clipped text ends with.
inline constexpr std::string_view kEllipsis = "…";

// `text` trimmed of white space; when it is then longer than `limit`
// characters, its first limit - 1 characters followed by "…".
std::string clip_text(std::string_view text, std::size_t limit);
// The tags trimmed, without leading "#", lower-cased (full Unicode mapping),
// cut to 40 characters; empty and repeated ones dropped; at most 12.
std::vector<std::string> normalize_tags(std::span<const std::string> tags);
// Whether the text seems to hold an API key or token.
bool looks_like_secret(std::string_view text);

// A new user-created memory from `input`, with a fresh id and the current
// time. `Invalid` "a memory needs a title and a summary", "project memory
// needs a project" or the credential message, checked in that order.
Result<MemoryEntry> new_entry(MemoryInput input);
// Replaces `entry` with one made from `input`, keeping its id, creation
// time, use count, last use and archived flag; `updatedAt` is now. The
// errors of new_entry; `entry` is untouched then.
Result<void> apply_input(MemoryEntry& entry, MemoryInput input);

}  // namespace zelvador::memory
