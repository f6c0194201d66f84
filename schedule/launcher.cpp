#include "schedule/launcher.h"

#include <vector>

namespace velmora {

namespace {

// Path components with the root as its own first component ("/"), empty ones dropped.
std::vector<std::string_view> PathComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string JoinComponents(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

bool HoldsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The reason the arguments cannot be handed over, or nullopt when they can.
std::optional<std::string> ReadArguments(plist::Value command, std::vector<std::string>& args) {
  if (!command.is(plist::Kind::Array)) return "\"command\" is missing or not a list of strings";
  args.reserve(command.size());
  for (std::size_t i = 0; i < command.size(); ++i) {
    const std::optional<std::string_view> arg = command.element(i).string();
    if (!arg) return "\"command\" is not a list of strings";
    if (HoldsNul(*arg)) return "an argument holds a NUL character";
    args.emplace_back(*arg);
  }
  return std::nullopt;
}

std::optional<std::string> ReadEnvironment(plist::Value oci,
                                           std::optional<platform::EnvironmentList>& env) {
  if (oci.isNone()) return std::nullopt;  // inherit the scheduler's own
  if (!oci.is(plist::Kind::Dictionary)) return "\"oci\" is not a dictionary of strings";
  platform::EnvironmentList list;
  list.reserve(oci.size());
  for (std::size_t i = 0; i < oci.size(); ++i) {
    const std::string_view name = oci.keyAt(i);
    const std::optional<std::string_view> value = oci.valueAt(i).string();
    if (!value) return "\"oci\" is not a dictionary of strings";
    if (name.empty() || name.find('=') != std::string_view::npos)
      return "an environment variable name is empty or holds \"=\"";
    if (HoldsNul(name) || HoldsNul(*value)) return "an environment variable holds a NUL character";
    list.emplace_back(name, *value);
  }
  env = std::move(list);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LaunchPath(std::string_view bundlePath, ServerType type) {
  const std::optional<std::string_view> appName = AppNameByServerType(type);
  std::vector<std::string_view> parts = PathComponents(bundlePath);
  if (!appName || parts.size() <= 3) return std::nullopt;
  parts.resize(parts.size() - 3);
  parts.emplace_back("MacOS");
  parts.push_back(*appName);
  return JoinComponents(parts);
}

void LaunchJob(platform::Platform& platform, plist::Value entry, plist::Value schedule,
               ServerType type) {
  const std::string bundle = platform.environment.bundlePath();
  const std::optional<std::string> path = LaunchPath(bundle, type);
  auto refuse = [&](std::string_view what, std::string_view reason) {
    platform.log.write("error when launching " + std::string(what) + ": " + std::string(reason));
  };
  if (!path) {
    refuse(bundle, AppNameByServerType(type) ? "the bundle path has three components or fewer"
                                             : "the edition has no application name");
    return;
  }
  std::vector<std::string> args;
  std::optional<platform::EnvironmentList> env;
  std::optional<std::string> reason = ReadArguments(entry.get("command"), args);
  if (!reason) reason = ReadEnvironment(schedule.get("oci"), env);
  if (!reason) {
    if (std::optional<platform::Error> error = platform.launcher.launch(*path, args, env))
      reason = std::move(error->description);
  }
  if (reason) refuse(*path, *reason);
}

}  // namespace velmora
