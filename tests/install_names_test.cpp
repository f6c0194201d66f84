// The install layout names the application's bundle from CMake's own table
// (cmake/edition.cmake). If that table drifted from the edition table, the scheduler would be
// installed where it looks for a main executable that is not there.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "edition/edition.h"
#include "tests/cmake_app_names.h"

namespace velmora {
namespace {

std::optional<std::string> CMakeName(ServerType type) {
  for (const auto& [code, name] : kCMakeAppNames)
    if (code == type) return name;
  return std::nullopt;
}

TEST(InstallNames, CMakeNamesEveryEditionAsTheEditionTableDoes) {
  // Past both ends of the codes in use, so that a row only one of the tables has shows up.
  for (ServerType type = -1; type <= 200; ++type) {
    SCOPED_TRACE(type);
    const std::optional<std::string_view> name = AppNameByServerType(type);
    EXPECT_EQ(CMakeName(type), name ? std::optional<std::string>(*name) : std::nullopt);
  }
}

TEST(InstallNames, CMakeNamesTheBuildsEdition) {
  EXPECT_EQ(kCMakeAppName,
            std::string(AppNameByServerType(GetServerTypeForCurrentApp()).value_or("")));
}

}  // namespace
}  // namespace velmora
