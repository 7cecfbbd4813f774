// Quoting a text for a refusal message.
#pragma once

#include <string>
#include <string_view>

namespace zelvador {

// `text` between double quotes with quotes, backslashes and control
// characters escaped, as refusal messages quote what they were given.
std::string quoted_literal(std::string_view text);

}  // namespace zelvador
