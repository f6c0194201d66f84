// SPDX-License-Identifier: MIT
// The fields of one record of the journal's native protocol, as a test's own journal socket
// receives it: "NAME=value" lines, and a value that holds a line break as "NAME", its length
// in 64-bit little-endian and its bytes. A name given more than once keeps its last value.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace velmora::testing {

inline std::map<std::string, std::string> JournalFields(const std::string& datagram) {
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < datagram.size()) {
    const std::size_t end = datagram.find('\n', at);
    if (end == std::string::npos) break;
    const std::size_t equals = datagram.find('=', at);
    if (equals != std::string::npos && equals < end) {
      fields[datagram.substr(at, equals - at)] = datagram.substr(equals + 1, end - equals - 1);
      at = end + 1;
      continue;
    }
    if (end + 9 > datagram.size()) break;
    std::uint64_t size = 0;
    for (int byte = 7; byte >= 0; --byte)
      size = size << 8 | static_cast<unsigned char>(datagram[end + 1 + byte]);
    if (size > datagram.size() - end - 9) break;
    fields[datagram.substr(at, end - at)] = datagram.substr(end + 9, size);
    at = end + 9 + size + 1;
  }
  return fields;
}

}  // namespace velmora::testing
