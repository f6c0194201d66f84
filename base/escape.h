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
// isolates, the line and paragraph separators, characters that show as nothing: \u009b,
// \u202e, \u2028, \u200b, ...), so a key cannot forge, break or disguise lines; longer text is
// cut at cap bytes with "..." after it.
std::string EscapeForLog(std::string_view text, std::size_t cap = 200);

// A line that was escaped as above when it was logged, read back to be shown again (a MESSAGE
// from the journal): escaped the same way, except that a backslash stays as it is, since in such
// a line it already starts an escape. The scheduler's own line shows as it was written; a line
// that was never escaped (another process wrote it) still reaches no terminal raw.
std::string EscapeLoggedLine(std::string_view line, std::size_t cap = 4000);

// The well-formed UTF-8 sequence at the start of text: its code point and its length in bytes;
// length 0 when the text starts with none (a stray byte, an overlong form, a surrogate, a code
// point past U+10FFFF, a cut sequence).
struct Utf8Sequence {
  char32_t point = 0;
  std::size_t length = 0;
};
Utf8Sequence LeadingUtf8(std::string_view text);

// Whether a character, valid text, changes how a line shows: C1 controls (U+009B starts a
// terminal escape as ESC [ does), the marks, overrides and isolates that reorder what follows,
// the line and paragraph separators some viewers break at, and the characters that show as
// nothing (U+00AD, U+034F, U+115F, U+1160, U+180E, U+200B, U+2060-U+2064, U+3164, U+FEFF,
// U+FFA0, the tag characters U+E0001 and U+E0020-U+E007F), with which "backup" and "backup"
// followed by one would look the same key. The joiners U+200C and U+200D stay: some scripts
// need them. Every writer of text from outside (log lines, the inspector's text and JSON)
// escapes these: \u and four digits, beyond U+FFFF \U and eight (JSON: a surrogate pair).
bool HidesOrReorders(char32_t c);

// Arguments as a person would retype them: each in double quotes, escaped as above, so
// spaces inside one argument are visible. At most cap bytes in all.
std::string QuoteArguments(const std::vector<std::string>& arguments, std::size_t cap = 1000);

}  // namespace velmora
