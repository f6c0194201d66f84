// SPDX-License-Identifier: MIT
#include "edition/edition.h"

#include "base/escape.h"
#include "edition/edition_table.h"
#include "platform/path.h"

namespace velmora {

using platform::AppendPathComponent;

const char* const VELMORA_Company_Name = generated::kCompanyFolder;

namespace {

using generated::EditionRow;
using generated::kEditions;

const EditionRow* Find(ServerType type) {
  for (const EditionRow& e : kEditions) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> AppNameByServerType(ServerType type) {
  const EditionRow* e = Find(type);
  return e ? std::optional(e->appName) : std::nullopt;
}

std::optional<std::string_view> AppFolderNameByServerType(ServerType type) {
  const EditionRow* e = Find(type);
  return e ? std::optional(e->folderName) : std::nullopt;
}

std::optional<std::string_view> AppIDByServerType(ServerType type) {
  const EditionRow* e = Find(type);
  return e ? std::optional(e->bundleId) : std::nullopt;
}

ServerType GetServerTypeForCurrentApp() {
  return VELMORA_SERVER_TYPE;
}

namespace {

// <company folder>/Velmora CC/<edition folder name>; empty when the edition has none.
std::string EditionFolderBelow(std::string_view company, ServerType type) {
  const std::optional<std::string_view> folderName = AppFolderNameByServerType(type);
  if (company.empty() || !folderName) return {};
  return AppendPathComponent(AppendPathComponent(company, generated::kProductsFolder), *folderName);
}

// Creates the folder at path when nothing stands there; a failure is logged as one line.
bool MakeFolder(platform::Platform& platform, const std::string& path) {
  if (platform.files.exists(path)) return true;
  const Result<void, platform::PathError> made = platform.files.createDirectories(path);
  if (made) return true;
  // The line names the path already; a folder above it that failed is named too.
  const platform::PathError& failure = made.error();
  platform.log.write(platform::LogRecord{
      journal::RecordKind::FolderFailed,
      platform::Priority::Error,
      "error when creating path " + EscapeForLog(path, 1000) + ": " +
          EscapeForLog(
              failure.path == path ? failure.error.description : platform::Describe(failure), 1000),
      {}});
  return false;
}

}  // namespace

std::string CompanyApplicationSupportFolder(platform::Platform& platform) {
  const std::optional<std::string> support = platform.environment.applicationSupportFolder();
  if (!support) {
    // Without it there is no schedule to read: the scheduler would run and do nothing.
    platform.log.write(platform::LogRecord{
        journal::RecordKind::FolderFailed,
        platform::Priority::Error,
        "error: the user's data folder cannot be found (no HOME and no password entry)",
        {}});
    return {};
  }
  std::string path = AppendPathComponent(*support, VELMORA_Company_Name);
  // Anything at the path counts, even a file: the edition folder below then fails, and says so.
  return MakeFolder(platform, path) ? path : std::string();
}

std::string VelmoraApplicationSupportFolder(platform::Platform& platform, ServerType type) {
  // Where the edition folder stands, so do the folders above it: one look instead of two in
  // every pass that reads the schedule.
  if (const std::optional<std::string> support = platform.environment.applicationSupportFolder()) {
    std::string path = EditionFolderPath(*support, type);
    if (!path.empty() && platform.files.exists(path)) return path;
  }
  std::string path = EditionFolderBelow(CompanyApplicationSupportFolder(platform), type);
  // A failure leaves the schedule below missing, which is silent: the line says why.
  if (!path.empty()) MakeFolder(platform, path);
  return path;
}

std::string EditionFolderPath(std::string_view applicationSupport, ServerType type) {
  if (applicationSupport.empty()) return {};
  return EditionFolderBelow(AppendPathComponent(applicationSupport, VELMORA_Company_Name), type);
}

}  // namespace velmora
