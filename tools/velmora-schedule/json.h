// SPDX-License-Identifier: MIT
// One JSON document, written as it is built. Strings are always valid JSON: control
// characters and quotes are escaped, and bytes that are not UTF-8 become U+FFFD. The document is
// safe to print too: C1 controls, bidirectional marks, overrides and isolates, the line and
// paragraph separators and the characters that show as nothing are written as \u escapes
// (base/escape.h says which).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::inspect {

// The text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

class JsonWriter {
 public:
  // flat: the container's elements go on one line (for short lists of scalars).
  JsonWriter& beginObject();
  JsonWriter& beginArray(bool flat = false);
  JsonWriter& end();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view value);
  // The string, or null when there is none.
  JsonWriter& stringOrNull(const std::optional<std::string>& value);
  // A flat array of strings.
  JsonWriter& strings(const std::vector<std::string>& values);
  JsonWriter& number(std::int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // The document, ending with a line break, once every container is closed.
  std::string text() const { return out_ + "\n"; }

 private:
  struct Level {
    bool flat = false;
    bool empty = true;
    char close = '}';
  };
  void value();  // the separator and indentation before a value
  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

// A complaint about the command line or a value given, as JSON: {"error": {"code", "text"}}.
std::string ErrorJson(const std::string& code, const std::string& text);

}  // namespace velmora::inspect
