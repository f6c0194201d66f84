// SPDX-License-Identifier: MIT
#include "tools/velmora-schedule/json.h"

#include <cstdio>

#include "base/escape.h"

namespace velmora::inspect {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const Utf8Sequence sequence = LeadingUtf8(text.substr(i));
      if (sequence.length == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      // Valid JSON as they are, but a terminal or viewer that shows the document would act on
      // them (U+2028 and U+2029 also end lines in JavaScript): written as escapes.
      if (HidesOrReorders(sequence.point)) {
        // JSON has only four-digit escapes: beyond U+FFFF, the UTF-16 surrogate pair.
        const unsigned point = static_cast<unsigned>(sequence.point);
        char escape[16];
        if (point > 0xFFFF) {
          const unsigned v = point - 0x10000;
          std::snprintf(escape, sizeof escape, "\\u%04x\\u%04x", 0xD800 + (v >> 10),
                        0xDC00 + (v & 0x3FF));
        } else {
          std::snprintf(escape, sizeof escape, "\\u%04x", point);
        }
        out += escape;
      } else {
        out.append(text.substr(i, sequence.length));
      }
      i += sequence.length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

// Called before every key and every value. After a key, the ": " already separates, so nothing is
// added. At top level nothing is added either. Otherwise a comma goes before each element but the
// first, and a non-flat container puts each element on its own line, indented two spaces per open
// level.
void JsonWriter::value() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += level.flat ? ", " : ",";
  if (!level.flat) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  level.empty = false;
}

JsonWriter& JsonWriter::beginObject() {
  value();
  out_ += '{';
  levels_.push_back(Level{false, true, '}'});
  return *this;
}

JsonWriter& JsonWriter::beginArray(bool flat) {
  value();
  out_ += '[';
  levels_.push_back(Level{flat, true, ']'});
  return *this;
}

// Must match an earlier begin. The closing bracket goes on its own line at the parent's indent
// only when the container held something, so an empty one prints as {} or [].
JsonWriter& JsonWriter::end() {
  const Level level = levels_.back();
  levels_.pop_back();
  if (!level.empty && !level.flat) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += level.close;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  value();
  out_ += JsonString(name) + ": ";
  // Tells the next value() to skip the separator, so the value follows on the key's line.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  value();
  out_ += JsonString(text);
  return *this;
}

JsonWriter& JsonWriter::stringOrNull(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

JsonWriter& JsonWriter::strings(const std::vector<std::string>& values) {
  beginArray(true);
  for (const std::string& v : values) string(v);
  return end();
}

JsonWriter& JsonWriter::number(std::int64_t n) {
  value();
  out_ += std::to_string(n);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  value();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  value();
  out_ += "null";
  return *this;
}

// Traced through value(), this writes {, then a line with "error": { indented two spaces, then
// "code" and "text" each on a line indented four spaces, then the two closing braces.
std::string ErrorJson(const std::string& code, const std::string& text) {
  JsonWriter json;
  json.beginObject();
  json.key("error").beginObject().key("code").string(code).key("text").string(text).end();
  json.end();
  return json.text();
}

}  // namespace velmora::inspect
