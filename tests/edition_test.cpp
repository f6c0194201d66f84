// SPDX-License-Identifier: MIT
#include "edition/edition.h"

#include <gtest/gtest.h>

#include "tests/fakes.h"

namespace velmora {
namespace {

using testing::FakePlatform;

// Each known code must give its name, folder name and id. Codes just outside the table, and the
// int32 extremes, must give nullopt from all three lookups.
TEST(EditionTable, RowsByCode) {
  struct Row {
    ServerType type;
    const char* name;
    const char* id;
  };
  // Codes run 1 to 6, then jump to 50. Each row uses its name as the folder name too, so those two
  // lookups must agree.
  const Row rows[] = {
      {1, "Velmora for MySQL", "com.qorvel.Velmora12"},
      {2, "Velmora for PostgreSQL", "com.qorvel.VelmoraPG12"},
      {3, "Velmora for Oracle", "com.qorvel.VelmoraORA12"},
      {4, "Velmora for SQLite", "com.qorvel.VelmoraSQLite12"},
      {5, "Velmora for SQL Server", "com.qorvel.VelmoraMSSQL12"},
      {6, "Velmora for MariaDB", "com.qorvel.VelmoraMariaDB12"},
      {50, "Velmora Premium", "com.qorvel.VelmoraPremium12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(AppNameByServerType(row.type), row.name);
    EXPECT_EQ(AppFolderNameByServerType(row.type), row.name);
    EXPECT_EQ(AppIDByServerType(row.type), row.id);
  }
  // 7 and 49 border the gap, 51 lies past the last code, and 0 and -1 lie below the first.
  for (ServerType none : {0, 7, 49, 51, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(AppNameByServerType(none), std::nullopt);
    EXPECT_EQ(AppFolderNameByServerType(none), std::nullopt);
    EXPECT_EQ(AppIDByServerType(none), std::nullopt);
  }
}

// The build's own edition must have a folder name. Code 7, which has none, gets an empty support
// folder.
TEST(EditionTable, BuildServesItsConfiguredEdition) {
  EXPECT_EQ(GetServerTypeForCurrentApp(), VELMORA_SERVER_TYPE);
  EXPECT_NE(AppFolderNameByServerType(GetServerTypeForCurrentApp()), std::nullopt);
}

constexpr const char* kCompany = "/home/u/.local/share/Ostrakon";
// The edition path is the company folder, then a fixed middle folder, then the folder name for
// code 6.
constexpr const char* kEdition = "/home/u/.local/share/Ostrakon/Velmora CC/Velmora for MariaDB";

TEST(SupportFolders, FirstCallCreatesTheChainSecondCreatesNothing) {
  FakePlatform f;
  EXPECT_EQ(VelmoraApplicationSupportFolder(f.platform, 6), kEdition);
  EXPECT_EQ(f.files.created, (std::vector<std::string>{kCompany, kEdition}));
  EXPECT_TRUE(f.files.exists("/home/u/.local/share/Ostrakon/Velmora CC"));

  // Clearing the list lets the second call show that an existing chain makes it create nothing and
  // log nothing.
  f.files.created.clear();
  EXPECT_EQ(VelmoraApplicationSupportFolder(f.platform, 6), kEdition);
  EXPECT_TRUE(f.files.created.empty());
  EXPECT_TRUE(f.log.lines.empty());
}

TEST(SupportFolders, RemovedEditionFolderIsCreatedAgain) {
  FakePlatform f;
  f.files.folders = {kCompany};
  VelmoraApplicationSupportFolder(f.platform, 6);
  EXPECT_EQ(f.files.created, (std::vector<std::string>{kEdition}));
  // Removing the edition folder after the first call shows that each call checks the folder again
  // and does not rely on an earlier result.
  f.files.folders.erase(kEdition);
  EXPECT_EQ(VelmoraApplicationSupportFolder(f.platform, 6), kEdition);
  EXPECT_TRUE(f.files.exists(kEdition));
}

TEST(SupportFolders, EditionFolderNamesFollowTheEdition) {
  FakePlatform f;
  EXPECT_EQ(VelmoraApplicationSupportFolder(f.platform, 50),
            "/home/u/.local/share/Ostrakon/Velmora CC/Velmora Premium");
}

TEST(SupportFolders, RefusedCompanyFolderLogsOncePerCallAndCreatesNothingRelative) {
  FakePlatform f;
  // The refused company folder gives an empty result, one log line per call and a FolderFailed
  // record. Nothing is created, so no folder is made relative to an empty path.
  f.files.refuse = {kCompany};
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(VelmoraApplicationSupportFolder(f.platform, 6), "");
    EXPECT_EQ(f.log.lines.size(), static_cast<std::size_t>(call + 1));
  }
  EXPECT_EQ(f.log.lines[0],
            "error when creating path /home/u/.local/share/Ostrakon: Permission denied");
  ASSERT_FALSE(f.log.records.empty());
  EXPECT_EQ(f.log.records[0].kind, journal::RecordKind::FolderFailed);
  EXPECT_TRUE(f.files.created.empty());
}

// Without a data folder the scheduler would run and do nothing: it says why.
TEST(SupportFolders, NoApplicationSupportFolderGivesEmptyAndSaysSo) {
  FakePlatform f;
  // With no support folder, the function returns empty and logs the single error below.
  f.environment.support.reset();
  EXPECT_EQ(VelmoraApplicationSupportFolder(f.platform, 6), "");
  EXPECT_TRUE(f.files.created.empty());
  EXPECT_EQ(f.log.lines, std::vector<std::string>{
                             "error: the user's data folder cannot be found (no HOME and no "
                             "password entry)"});
  ASSERT_EQ(f.log.records.size(), 1u);
  EXPECT_EQ(f.log.records[0].kind, journal::RecordKind::FolderFailed);
}

TEST(SupportFolders, FileWhereCompanyFolderStandsCountsAsExisting) {
  FakePlatform f;
  // A file at the company path counts as existing. The edition path is still returned, but making
  // it fails with "Not a directory", and that error is logged.
  f.files.files[kCompany] = "not a folder";
  EXPECT_EQ(CompanyApplicationSupportFolder(f.platform), kCompany);
  // The edition folder cannot be made below a file; the schedule is then missing, which is
  // silent, so the folder's failure is said.
  EXPECT_EQ(VelmoraApplicationSupportFolder(f.platform, 6), kEdition);
  EXPECT_EQ(f.log.lines,
            std::vector<std::string>{"error when creating path " + std::string(kEdition) + ": " +
                                     kCompany + ": Not a directory"});
}

TEST(SupportFolders, UnknownEditionCreatesNoEditionFolder) {
  FakePlatform f;
  // Code 7 has no edition, yet the company folder is still created before the empty result.
  EXPECT_EQ(VelmoraApplicationSupportFolder(f.platform, 7), "");
  EXPECT_EQ(f.files.created, (std::vector<std::string>{kCompany}));
}

}  // namespace
}  // namespace velmora
