#pragma once

#include <string>
#include <string_view>

namespace kartovo {

// `text` in double quotes with quotes, backslashes and control characters
// escaped, the way every debug description of this program shows a string.
std::string debug_quoted(std::string_view text);

}  // namespace kartovo
