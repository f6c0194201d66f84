// SPDX-License-Identifier: MIT
// A canonical text form of a parsed property list, so that a table row or a file written by
// another program can state its whole expected value in one string. The differential
// test's Python script writes the same form (tests/plist_differential.py).
//
//   dictionary {"key":value,...} in the dictionary's order   array [value,...]
//   string "..." with bytes outside printable ASCII, '"' and '\' as \xNN (UTF-8 bytes)
//   integer in decimal   real r<16 hex digits of its bits>   date d<16 hex digits>
//   true / false   data b<hex>   uid u<decimal>   no document: none
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "plist/property_list.h"

namespace velmora::plist::testing {

inline void DumpText(std::string_view s, std::string& out) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += ch;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out += '"';
}

inline std::string Hex(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(ch));
    out += buf;
  }
  return out;
}

// tag, then the 16 hex digits of d's bits: "r3ff8000000000000".
inline std::string Bits(char tag, double d) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%c%016llx", tag,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
  return buf;
}

// Recursive: the reader keeps documents within kMaxDepth.
inline void Dump(const Value& v, std::string& out) {
  switch (*v.kind()) {
    case Kind::String:
      DumpText(*v.string(), out);
      return;
    case Kind::Integer:
      out += v.integer() ? std::to_string(*v.integer()) : std::to_string(*v.unsignedInteger());
      return;
    case Kind::Real:
      out += Bits('r', *v.real());
      return;
    case Kind::Date:
      out += Bits('d', *v.date());
      return;
    case Kind::Boolean:
      out += *v.boolean() ? "true" : "false";
      return;
    case Kind::Data:
      out += 'b';
      out += Hex(*v.data());
      return;
    case Kind::Uid:
      out += 'u';
      out += std::to_string(*v.uid());
      return;
    case Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        Dump(v.element(i), out);
      }
      out += ']';
      return;
    case Kind::Dictionary:
      out += '{';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        DumpText(v.keyAt(i), out);
        out += ':';
        Dump(v.valueAt(i), out);
      }
      out += '}';
      return;
  }
}

inline std::string Dump(const Result<Document, ReadError>& doc) {
  if (!doc) return "none";
  std::string out;
  Dump(doc->root(), out);
  return out;
}

inline std::string Parsed(std::string_view bytes) {
  return Dump(read(bytes));
}

}  // namespace velmora::plist::testing
