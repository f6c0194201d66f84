#include "edition/edition.h"

#include "platform/path.h"

namespace velmora {

using platform::AppendPathComponent;

const char* const VELMORA_Company_Name = "Ostrakon";

namespace {

struct Edition {
  ServerType type;
  std::string_view appName;
  std::string_view folderName;
  std::string_view bundleId;
};

// The folder name equals the application name in every row; they are still separate lookups.
constexpr Edition kEditions[] = {
    {1, "Velmora for MySQL", "Velmora for MySQL", "com.qorvel.Velmora12"},
    {2, "Velmora for PostgreSQL", "Velmora for PostgreSQL", "com.qorvel.VelmoraPG12"},
    {3, "Velmora for Oracle", "Velmora for Oracle", "com.qorvel.VelmoraORA12"},
    {4, "Velmora for SQLite", "Velmora for SQLite", "com.qorvel.VelmoraSQLite12"},
    {5, "Velmora for SQL Server", "Velmora for SQL Server", "com.qorvel.VelmoraMSSQL12"},
    {6, "Velmora for MariaDB", "Velmora for MariaDB", "com.qorvel.VelmoraMariaDB12"},
    {50, "Velmora Premium", "Velmora Premium", "com.qorvel.VelmoraPremium12"},
};

const Edition* Find(ServerType type) {
  for (const Edition& e : kEditions) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> AppNameByServerType(ServerType type) {
  const Edition* e = Find(type);
  return e ? std::optional(e->appName) : std::nullopt;
}

std::optional<std::string_view> AppFolderNameByServerType(ServerType type) {
  const Edition* e = Find(type);
  return e ? std::optional(e->folderName) : std::nullopt;
}

std::optional<std::string_view> AppIDByServerType(ServerType type) {
  const Edition* e = Find(type);
  return e ? std::optional(e->bundleId) : std::nullopt;
}

ServerType GetServerTypeForCurrentApp() {
  return VELMORA_SERVER_TYPE;
}

std::string CompanyApplicationSupportFolder(platform::Platform& platform) {
  const std::optional<std::string> support = platform.environment.applicationSupportFolder();
  if (!support) {
    // Without it there is no schedule to read: the scheduler would run and do nothing.
    platform.log.write("error: the user's data folder cannot be found (no HOME and no password "
                       "entry)");
    return {};
  }
  std::string path = AppendPathComponent(*support, VELMORA_Company_Name);
  // Anything at the path counts, even a file: the edition folder below then fails quietly.
  if (platform.files.exists(path)) return path;
  if (const std::optional<platform::Error> error = platform.files.createDirectories(path)) {
    // The line names the path already; a description that starts with it too says it once.
    std::string_view reason = error->description;
    if (reason.substr(0, path.size() + 2) == path + ": ") reason.remove_prefix(path.size() + 2);
    platform.log.write("error when creating path " + path + ": " + std::string(reason));
    return {};
  }
  return path;
}

std::string VelmoraApplicationSupportFolder(platform::Platform& platform, ServerType type) {
  const std::string company = CompanyApplicationSupportFolder(platform);
  const std::optional<std::string_view> folderName = AppFolderNameByServerType(type);
  if (company.empty() || !folderName) return {};
  std::string path = AppendPathComponent(AppendPathComponent(company, "Velmora CC"), *folderName);
  if (!platform.files.exists(path)) {
    // The schedule below is then missing, which is silent: say why here.
    if (const std::optional<platform::Error> error = platform.files.createDirectories(path))
      platform.log.write("error when creating path " + path + ": " + error->description);
  }
  return path;
}

}  // namespace velmora

namespace velmora {

std::string EditionFolderPath(std::string_view applicationSupport, ServerType type) {
  const std::optional<std::string_view> folderName = AppFolderNameByServerType(type);
  if (applicationSupport.empty() || !folderName) return {};
  return platform::AppendPathComponent(
      platform::AppendPathComponent(
          platform::AppendPathComponent(applicationSupport, VELMORA_Company_Name), "Velmora CC"),
      *folderName);
}

}  // namespace velmora
