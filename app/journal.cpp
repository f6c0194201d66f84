#include "app/journal.h"

#include <cstdio>

namespace velmora {

namespace {

// Length of the well-formed UTF-8 sequence at the start of text, 0 when there is none.
std::size_t Utf8Length(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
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

}  // namespace

std::string EscapeForLog(std::string_view text, std::size_t cap) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (out.size() >= cap) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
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
    } else if (const std::size_t n = c >= 0x80 ? Utf8Length(text.substr(i)) : 0; n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      ++i;
    }
  }
  return out;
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

void RepeatedLines::write(platform::Priority priority, std::string_view message) {
  if (priority != platform::Priority::Error) return log_.write(priority, message);
  auto it = seen_.find(message);
  if (it == seen_.end()) {
    seen_.emplace(std::string(message), Seen{});
    log_.write(priority, message);
  } else {
    ++it->second.repeats;
  }
}

void RepeatedLines::endPass(std::int64_t now) {
  for (auto it = seen_.begin(); it != seen_.end();) {
    Seen& seen = it->second;
    if (seen.writtenAt == kThisPass) {
      seen.writtenAt = now;
      ++it;
      continue;
    }
    // A clock set back counts as an hour gone by rather than as a quiet spell without end.
    const std::int64_t since = now - seen.writtenAt;
    if (since >= 0 && since < kQuietSeconds) {
      ++it;
      continue;
    }
    if (seen.repeats == 0) {
      it = seen_.erase(it);
      continue;
    }
    log_.write(seen.repeats == 1
                   ? it->first
                   : it->first + " (repeated " + std::to_string(seen.repeats) + " times)");
    seen.writtenAt = now;
    seen.repeats = 0;
    ++it;
  }
}

}  // namespace velmora
