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
  std::uint64_t string(const std::string& s) {
    const auto it = strings_.find(s);
    if (it != strings_.end()) return it->second;
    const std::uint64_t id = objects_.size();
    objects_.push_back({Marker(0x5, s.size()) + s, {}});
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
