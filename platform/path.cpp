// SPDX-License-Identifier: MIT
#include "platform/path.h"

namespace velmora::platform {

// The views point into path, so its text must outlive them; "/a//b/" gives "/", "a", "b".
std::vector<std::string_view> PathComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t start = 0;
  // Using <= reads the last component even when no slash follows it, so "a/b" gives "b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string JoinPathComponents(const std::vector<std::string_view>& components) {
  std::string out;
  for (std::string_view part : components) {
    // A "/" component starts out over at the root, dropping whatever was joined before it.
    if (part == "/") {
      out.assign(1, '/');
      continue;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part.data(), part.size());
  }
  return out;
}

std::string AppendPathComponent(std::string_view path, std::string_view component) {
  std::string out(path);
  // No slash is added after one that ends path already: "a/" and "b" give "a/b".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(component.data(), component.size());
  return out;
}

}  // namespace velmora::platform
