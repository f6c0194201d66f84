#include "schedule/launcher.h"

#include <vector>

#include "platform/path.h"

namespace velmora {

namespace {

bool HoldsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> LaunchPath(std::string_view bundlePath, ServerType type) {
  const std::optional<std::string_view> appName = AppNameByServerType(type);
  std::vector<std::string_view> parts = platform::PathComponents(bundlePath);
  if (!appName || parts.size() <= 3) return std::nullopt;
  parts.resize(parts.size() - 3);
  parts.emplace_back("MacOS");
  parts.push_back(*appName);
  return platform::JoinPathComponents(parts);
}

JobLauncher::JobLauncher(platform::Platform& platform, plist::Value schedule, ServerType type)
    : platform_(platform), schedule_(schedule), type_(type) {}

void JobLauncher::refuse(std::string_view what, std::string_view reason) {
  platform_.log.write("error when launching " + std::string(what) + ": " + std::string(reason));
}

JobLauncher::Arguments JobLauncher::readArguments(plist::Value command) const {
  Arguments out;
  if (!command.is(plist::Kind::Array)) {
    out.refusal = "\"command\" is missing or not a list of strings";
    return out;
  }
  out.args.reserve(command.size());
  for (std::size_t i = 0; i < command.size(); ++i) {
    const std::optional<std::string_view> arg = command.element(i).string();
    if (!arg) {
      out.refusal = "\"command\" is not a list of strings";
    } else if (HoldsNul(*arg)) {
      out.refusal = "an argument holds a NUL character";
    } else {
      out.args.emplace_back(*arg);
      continue;
    }
    out.args.clear();
    return out;
  }
  return out;
}

void JobLauncher::readEnvironment() {
  const plist::Value oci = schedule_.get("oci");
  if (oci.isNone()) return;  // jobs inherit the scheduler's own environment
  if (!oci.is(plist::Kind::Dictionary)) {
    environmentRefusal_ = "\"oci\" is not a dictionary of strings";
    return;
  }
  platform::EnvironmentList list;
  list.reserve(oci.size());
  for (std::size_t i = 0; i < oci.size(); ++i) {
    const std::string_view name = oci.keyAt(i);
    const std::optional<std::string_view> value = oci.valueAt(i).string();
    if (!value) {
      environmentRefusal_ = "\"oci\" is not a dictionary of strings";
    } else if (name.empty() || name.find('=') != std::string_view::npos) {
      environmentRefusal_ = "an environment variable name is empty or holds \"=\"";
    } else if (HoldsNul(name) || HoldsNul(*value)) {
      environmentRefusal_ = "an environment variable holds a NUL character";
    } else {
      list.emplace_back(name, *value);
      continue;
    }
    return;
  }
  environment_ = std::move(list);
}

void JobLauncher::launch(plist::Value entry) {
  if (!prepared_) {
    prepared_ = true;
    bundle_ = platform_.environment.bundlePath();
    path_ = LaunchPath(bundle_, type_);
    readEnvironment();
  }
  if (!path_) {
    return refuse(bundle_, AppNameByServerType(type_)
                               ? "the bundle path has three components or fewer"
                               : "the edition has no application name");
  }
  const plist::Value command = entry.get("command");
  Arguments missing;
  const Arguments* arguments = &missing;
  if (command.isNone()) {
    missing = readArguments(command);
  } else {
    auto [it, fresh] = argumentsById_.try_emplace(command.id());
    if (fresh) it->second = readArguments(command);
    arguments = &it->second;
  }
  if (arguments->refusal) return refuse(*path_, *arguments->refusal);
  if (environmentRefusal_) return refuse(*path_, *environmentRefusal_);
  const platform::Result<int> launched =
      platform_.launcher.launch(*path_, arguments->args, environment_, "");
  if (!launched) refuse(*path_, launched.error().description);
}

}  // namespace velmora
