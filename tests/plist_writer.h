// SPDX-License-Identifier: MIT
// Writes binary property lists for the tests and benchmarks: the one writer they share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

// The binary encoding as common writers lay it out: equal strings stored once, references
// and offsets as narrow as the counts allow.
class BinaryPlistWriter {
 public:
  // ASCII text (NUL bytes included) as an ASCII string, anything else, read as UTF-8, as a
  // UTF-16 string, as writers store non-ASCII text.
  std::uint64_t string(const std::string& s) {
    const auto it = strings_.find(s);
    if (it != strings_.end()) return it->second;
    const std::uint64_t id = objects_.size();
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      objects_.push_back({Marker(0x5, s.size()) + s, {}});
    } else {
      const std::vector<std::uint16_t> units = Utf16(s);
      std::string body;
      for (std::uint16_t u : units) Put(body, u, 2);
      objects_.push_back({Marker(0x6, units.size()) + body, {}});
    }
    strings_.emplace(s, id);
    return id;
  }
  std::uint64_t array(const std::vector<std::uint64_t>& refs) {
    objects_.push_back({Marker(0xA, refs.size()), refs});
    return objects_.size() - 1;
  }
  std::uint64_t dict(const std::vector<std::uint64_t>& keys,
                     const std::vector<std::uint64_t>& values) {
    std::vector<std::uint64_t> refs = keys;
    refs.insert(refs.end(), values.begin(), values.end());
    objects_.push_back({Marker(0xD, keys.size()), std::move(refs)});
    return objects_.size() - 1;
  }
  std::string finish(std::uint64_t top) const {
    const int refSize = Width(objects_.size());
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const Object& o : objects_) {
      offsets.push_back(out.size());
      out += o.head;
      for (const std::uint64_t r : o.refs) Put(out, r, refSize);
    }
    const std::uint64_t tableAt = out.size();
    const int offsetSize = Width(tableAt);
    for (const std::uint64_t o : offsets) Put(out, o, offsetSize);
    out.append(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    Put(out, objects_.size(), 8);
    Put(out, top, 8);
    Put(out, tableAt, 8);
    return out;
  }

 private:
  static std::vector<std::uint16_t> Utf16(const std::string& s) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      std::uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
      for (int k = 1; k < n && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += n;
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<std::uint16_t>(cp));
      }
    }
    return out;
  }
  struct Object {
    std::string head;
    std::vector<std::uint64_t> refs;
  };
  static int Width(std::uint64_t n) {
    return n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFF ? 4 : 8;
  }
  static void Put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // Type nibble and count; counts of 15 and more follow as an integer object.
  static std::string Marker(int type, std::size_t count) {
    std::string m;
    if (count < 15) {
      m += static_cast<char>((type << 4) | static_cast<int>(count));
      return m;
    }
    m += static_cast<char>((type << 4) | 0xF);
    const int width = Width(count);
    m += static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
    Put(m, count, width);
    return m;
  }
  std::vector<Object> objects_;
  std::map<std::string, std::uint64_t> strings_;
};

}  // namespace velmora::testing
