// SPDX-License-Identifier: MIT
// Text from files and from the system made safe for one line of a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Text from a file, safe for one log line: control characters, backslashes and bytes that are
// not UTF-8 become escapes (\n, \t, \x1b, ...), and so do the characters that break or
// reorder a line on a terminal or in a viewer (C1 controls, bidirectional marks, overrides and
// isolates, the line and paragraph separators: \u009b, \u202e, \u2028, ...), so a key cannot
// forge, break or disguise lines; longer text is cut at cap bytes with "..." after it.
std::string EscapeForLog(std::string_view text, std::size_t cap = 200);

// Arguments as a person would retype them: each in double quotes, escaped as above, so
// spaces inside one argument are visible. At most cap bytes in all.
std::string QuoteArguments(const std::vector<std::string>& arguments, std::size_t cap = 1000);

}  // namespace velmora
