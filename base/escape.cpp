// SPDX-License-Identifier: MIT
#include "base/escape.h"

#include <cstdio>

namespace velmora {

namespace {

// Length of the well-formed UTF-8 sequence at the start of text, 0 when there is none.
std::size_t Utf8Length(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  if (n == 0 || text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (c == 0xE0 && b(1) < 0xA0) return 0;
  if (c == 0xED && b(1) > 0x9F) return 0;
  if (c == 0xF0 && b(1) < 0x90) return 0;
  if (c == 0xF4 && b(1) > 0x8F) return 0;
  return n;
}

// The code point of a well-formed sequence of n bytes (n from Utf8Length).
char32_t CodePoint(std::string_view sequence, std::size_t n) {
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(sequence[i]));
  };
  if (n == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (n == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

// EscapeForLog, and with keepBackslashes EscapeLoggedLine.
std::string Escape(std::string_view text, std::size_t cap, bool keepBackslashes) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (out.size() >= cap) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && (c != '\\' || keepBackslashes)) {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (const Utf8Sequence sequence =
                   c >= 0x80 ? LeadingUtf8(text.substr(i)) : Utf8Sequence{};
               sequence.length != 0) {
      if (HidesOrReorders(sequence.point)) {
        // Beyond U+FFFF (the tag characters) as \U and eight digits, so no digit after the
        // escape reads as part of it.
        char escaped[16];
        const unsigned point = static_cast<unsigned>(sequence.point);
        std::snprintf(escaped, sizeof escaped, point > 0xFFFF ? "\\U%08x" : "\\u%04x", point);
        out += escaped;
      } else {
        out.append(text.substr(i, sequence.length));
      }
      i += sequence.length;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      ++i;
    }
  }
  return out;
}

}  // namespace

Utf8Sequence LeadingUtf8(std::string_view text) {
  const std::size_t n = text.empty() ? 0 : Utf8Length(text);
  return n == 0 ? Utf8Sequence{} : Utf8Sequence{CodePoint(text, n), n};
}

bool HidesOrReorders(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x034F || c == 0x061C || c == 0x115F ||
         c == 0x1160 || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 ||
         c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

std::string EscapeForLog(std::string_view text, std::size_t cap) {
  return Escape(text, cap, false);
}

std::string EscapeLoggedLine(std::string_view line, std::size_t cap) {
  return Escape(line, cap, true);
}

std::string QuoteArguments(const std::vector<std::string>& arguments, std::size_t cap) {
  std::string out;
  for (const std::string& argument : arguments) {
    if (out.size() >= cap) {
      out += " ...";
      break;
    }
    if (!out.empty()) out += ' ';
    std::string quoted = EscapeForLog(argument, cap);
    // A double quote inside an argument is escaped so the quoting stays readable.
    std::string safe;
    for (char c : quoted) {
      if (c == '"') safe += '\\';
      safe += c;
    }
    out += '"' + safe + '"';
  }
  return out;
}

}  // namespace velmora
