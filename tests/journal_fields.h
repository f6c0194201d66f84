// SPDX-License-Identifier: MIT
// The fields of one datagram of the journal's native protocol, as a test's own journal socket
// receives it (values without line breaks, which is all the tests send).
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace velmora::testing {

inline std::map<std::string, std::string> JournalFields(const std::string& datagram) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(datagram);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

}  // namespace velmora::testing
