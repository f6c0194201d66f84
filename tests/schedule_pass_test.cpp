// The pass, driven through fakes: a clock, a file tree, a launcher, a log and a timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/JXAppDelegate.h"
#include "schedule/launcher.h"
#include "tests/fakes.h"

namespace velmora {
namespace {

using platform::LocalTime;
using testing::FakePlatform;

constexpr const char* kSchedulePath =
    "/home/u/.local/share/Ostrakon/Velmora CC/Velmora for MariaDB/schedule.plist";
constexpr const char* kLaunchPath =
    "/opt/Velmora for MariaDB.app/Contents/MacOS/Velmora for MariaDB";

std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

std::string Job(const std::string& time, const std::vector<std::string>& args) {
  std::string out = "<dict><key>time</key><string>" + time + "</string><key>command</key><array>";
  for (const std::string& a : args) out += "<string>" + a + "</string>";
  return out + "</array></dict>";
}

std::string Schedule(const std::vector<std::pair<std::string, std::string>>& jobs,
                     const std::string& extra = "") {
  std::string out = "<dict><key>Jobs</key><dict>";
  for (const auto& [key, job] : jobs) out += "<key>" + key + "</key>" + job;
  return Plist(out + "</dict>" + extra + "</dict>");
}

LocalTime At(int hour, int minute, int second = 1, int day = 3, int month = 7, int weekday = 0) {
  return LocalTime{minute, hour, day, month, weekday, second};
}

struct PassTest : ::testing::Test {
  FakePlatform f;
  JXAppDelegate delegate{f.platform, 6};
  void Write(const std::string& content) { f.files.files[kSchedulePath] = content; }
};

TEST(CurrentTimeFields, PlainDecimalTexts) {
  EXPECT_EQ(CurrentTimeFields(At(9, 5, 0, 3, 7, 0)), (TimeFields{"5", "9", "3", "7", "0"}));
  EXPECT_EQ(CurrentTimeFields(At(0, 0, 0, 1, 1, 6)), (TimeFields{"0", "0", "1", "1", "6"}));
}

TEST(NextPassDelay, SixtyOneMinusEndSecondWithinTheMinuteElseOne) {
  struct Row {
    const char* passMinute;
    LocalTime end;
    double delay;
  };
  const Row rows[] = {
      {"30", At(10, 30, 12), 49.0},  // began 10:30:05, ended 10:30:12.4
      {"30", At(10, 30, 0), 61.0},   // began and ended within second 0
      {"30", At(10, 31, 0), 1.0},    // ran across the minute boundary
      {"30", At(10, 32, 5), 1.0},    // ran over a whole minute: minute 31 is never tested
      {"30", At(11, 30, 7), 54.0},   // an hour later, same minute: counts as not crossed
      {"30", At(10, 30, 59), 2.0},  {"30", At(10, 30, 60), 1.0},  // a leap second
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.end.hour) + ":" + std::to_string(row.end.minute) + ":" +
                 std::to_string(row.end.second));
    EXPECT_EQ(NextPassDelay(row.passMinute, row.end), row.delay);
  }
}

TEST_F(PassTest, DueJobStartsTheMainExecutableAndTheNextPassIsArmed) {
  Write(Schedule(
      {{"A", Job("30 2 * * *", {"--run", "job one"})}, {"B", Job("31 2 * * *", {"never"})}}));
  f.clock.moments = {At(2, 30, 1), At(2, 30, 1)};
  delegate.applicationDidFinishLaunching();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_EQ(f.launcher.launches[0].path, kLaunchPath);
  EXPECT_EQ(f.launcher.launches[0].args, (std::vector<std::string>{"--run", "job one"}));
  EXPECT_EQ(f.launcher.launches[0].env, std::nullopt);
  EXPECT_EQ(f.timer.armed, std::vector<double>{60.0});
  EXPECT_TRUE(f.log.lines.empty());

  // The armed timer runs the next pass, which reads the file afresh.
  Write(Schedule({{"B", Job("31 2 * * *", {"now"})}}));
  f.clock.moments = {At(2, 31, 1), At(2, 31, 3)};
  f.clock.calls = 0;
  f.timer.fire();
  ASSERT_EQ(f.launcher.launches.size(), 2u);
  EXPECT_EQ(f.launcher.launches[1].args, std::vector<std::string>{"now"});
  EXPECT_EQ(f.timer.armed, (std::vector<double>{60.0, 58.0}));
}

TEST_F(PassTest, NothingToDoStillArmsTheNextPass) {
  const std::pair<const char*, std::string> files[] = {
      {"no file", ""},
      {"not a property list", "hello"},
      {"root is an array", Plist("<array><string>x</string></array>")},
      {"no Jobs", Plist("<dict><key>oci</key><dict/></dict>")},
      {"empty Jobs", Plist("<dict><key>Jobs</key><dict/></dict>")},
      {"Jobs is an array",
       Plist("<dict><key>Jobs</key><array>" + Job("* * * * *", {}) + "</array></dict>")},
      {"Jobs is a string", Plist("<dict><key>Jobs</key><string>* * * * *</string></dict>")},
      {"entry is not a dictionary",
       Schedule({{"A", "<string>* * * * *</string>"}, {"B", "<array/>"}})},
      {"time is not a string",
       Schedule(
           {{"A", "<dict><key>time</key><integer>0</integer><key>command</key><array/></dict>"}})},
      {"no time", Schedule({{"A", "<dict><key>command</key><array/></dict>"}})},
      {"too few fields", Schedule({{"A", Job("* * * *", {})}})},
  };
  for (const auto& [what, content] : files) {
    SCOPED_TRACE(what);
    FakePlatform g;
    if (!content.empty()) g.files.files[kSchedulePath] = content;
    JXAppDelegate d(g.platform, 6);
    d.loadSchedule();
    EXPECT_TRUE(g.launcher.launches.empty());
    EXPECT_TRUE(g.log.lines.empty());
    EXPECT_EQ(g.timer.armed.size(), 1u);
  }
}

TEST_F(PassTest, EditionZeroLogsOnceAndHaltsWithoutTouchingFolders) {
  JXAppDelegate none(f.platform, 0);
  none.applicationDidFinishLaunching();
  EXPECT_EQ(f.log.lines, std::vector<std::string>{"error: unknown app type"});
  EXPECT_TRUE(f.files.created.empty());
  EXPECT_TRUE(f.files.read.empty());
  EXPECT_TRUE(f.timer.armed.empty());
}

TEST_F(PassTest, WeekdayFieldComesFromTheClock) {
  // Sunday 3 July at 09:05: weekday 0 where weeks start on Sunday, 6 where on Monday.
  Write(Schedule({{"sun-first", Job("5 9 3 7 0", {"a"})}, {"mon-first", Job("5 9 3 7 6", {"b"})}}));
  f.clock.moments = {At(9, 5, 1, 3, 7, 0)};
  delegate.loadSchedule();
  f.clock.moments = {At(9, 5, 1, 3, 7, 6)};
  f.clock.calls = 0;
  delegate.loadSchedule();
  ASSERT_EQ(f.launcher.launches.size(), 2u);
  EXPECT_EQ(f.launcher.launches[0].args, std::vector<std::string>{"a"});
  EXPECT_EQ(f.launcher.launches[1].args, std::vector<std::string>{"b"});
}

TEST_F(PassTest, EnvironmentComesFromTheScheduleNotTheEntry) {
  const std::string entryWithOci =
      "<dict><key>time</key><string>* * * * *</string><key>command</key><array><string>x</string>"
      "</array><key>oci</key><dict><key>IGNORED</key><string>1</string></dict>"
      "<key>extra</key><integer>5</integer></dict>";
  Write(Schedule({{"A", entryWithOci}, {"B", Job("* * * * *", {})}},
                 "<key>oci</key><dict><key>PATH</key><string>/bin</string>"
                 "<key>LANG</key><string>C</string></dict>"));
  delegate.loadSchedule();
  ASSERT_EQ(f.launcher.launches.size(), 2u);
  using Variables = std::set<std::pair<std::string, std::string>>;
  for (const testing::Launch& l : f.launcher.launches) {
    ASSERT_TRUE(l.env.has_value());
    EXPECT_EQ(Variables(l.env->begin(), l.env->end()),
              (Variables{{"PATH", "/bin"}, {"LANG", "C"}}));
  }
}

TEST_F(PassTest, EmptyOciGivesAnEmptyEnvironmentAndEmptyCommandNoArguments) {
  Write(Schedule({{"A", Job("* * * * *", {})}}, "<key>oci</key><dict/>"));
  delegate.loadSchedule();
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_TRUE(f.launcher.launches[0].args.empty());
  EXPECT_EQ(f.launcher.launches[0].env, platform::EnvironmentList{});
}

TEST_F(PassTest, RefusedLaunchIsLoggedAndTheWalkGoesOn) {
  struct Row {
    const char* what;
    std::string entry;
    std::string extra;
    const char* line;
  };
  const std::string L = std::string("error when launching ") + kLaunchPath + ": ";
  const Row rows[] = {
      {"no command", "<dict><key>time</key><string>* * * * *</string></dict>", "",
       "\"command\" is missing or not a list of strings"},
      {"command is a string",
       "<dict><key>time</key><string>* * * * "
       "*</string><key>command</key><string>ls</string></dict>",
       "", "\"command\" is missing or not a list of strings"},
      {"command holds a number",
       "<dict><key>time</key><string>* * * * "
       "*</string><key>command</key><array><integer>1</integer>"
       "</array></dict>",
       "", "\"command\" is not a list of strings"},
      {"oci is an array", Job("* * * * *", {}), "<key>oci</key><array/>",
       "\"oci\" is not a dictionary of strings"},
      {"oci value not a string", Job("* * * * *", {}),
       "<key>oci</key><dict><key>A</key><integer>1</integer></dict>",
       "\"oci\" is not a dictionary of strings"},
      {"empty variable name", Job("* * * * *", {}),
       "<key>oci</key><dict><key></key><string>1</string></dict>",
       "an environment variable name is empty or holds \"=\""},
      {"= in a variable name", Job("* * * * *", {}),
       "<key>oci</key><dict><key>A=B</key><string>1</string></dict>",
       "an environment variable name is empty or holds \"=\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakePlatform g;
    g.files.files[kSchedulePath] =
        Schedule({{"bad", row.entry}, {"good", Job("* * * * *", {"ok"})}}, row.extra);
    JXAppDelegate d(g.platform, 6);
    d.loadSchedule();
    EXPECT_EQ(g.timer.armed.size(), 1u);
    if (row.extra.empty()) {
      // Only the faulty entry is refused; the good one still starts.
      EXPECT_EQ(g.log.lines, std::vector<std::string>{L + row.line});
      ASSERT_EQ(g.launcher.launches.size(), 1u);
      EXPECT_EQ(g.launcher.launches[0].args, std::vector<std::string>{"ok"});
    } else {
      // A faulty "oci" is shared by every job, so each due job is refused.
      EXPECT_EQ(g.log.lines, std::vector<std::string>(2, L + row.line));
      EXPECT_TRUE(g.launcher.launches.empty());
    }
    // The job key is never logged.
    for (const std::string& line : g.log.lines) EXPECT_EQ(line.find("bad"), std::string::npos);
  }
}

TEST_F(PassTest, CommandOfAnEntryThatIsNotDueIsNeverLookedAt) {
  Write(Schedule({{"A",
                   "<dict><key>time</key><string>0 0 31 2 *</string><key>command</key>"
                   "<string>not a list</string></dict>"}}));
  delegate.loadSchedule();
  EXPECT_TRUE(f.log.lines.empty());
  EXPECT_TRUE(f.launcher.launches.empty());
}

// Binary schedules written with python3's plistlib, which stores an object that the
// dictionary holds many times only once.
std::string BinaryPlist(const std::string& python) {
  char dir[] = "/tmp/velmora-pass-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string script = std::string(dir) + "/make.py";
  const std::string out = std::string(dir) + "/schedule.plist";
  {
    std::ofstream(script) << "import plistlib,sys\n"
                          << python
                          << "\nopen(sys.argv[1],'wb').write(plistlib.dumps(d,"
                             "fmt=plistlib.FMT_BINARY))\n";
  }
  std::string bytes;
  if (std::system(("python3 " + script + " " + out).c_str()) == 0) {
    std::ifstream in(out, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    bytes = content.str();
  }
  std::filesystem::remove_all(dir);
  return bytes;
}

TEST_F(PassTest, EntriesSharingOneStoredValueEachRunOnce) {
  // One entry stored once and listed 2,000 times, plus one not-due entry whose huge time
  // text is shared by 2,000 more: each entry still gets its own step and its own launch.
  Write(
      BinaryPlist("e={'time':'* * * * *','command':['shared','args']}\n"
                  "n={'time':'0 0 31 2 '+'9,'*100000,'command':['never']}\n"
                  "j={('due%d'%i):e for i in range(2000)}\n"
                  "j.update({('not%d'%i):n for i in range(2000)})\n"
                  "d={'Jobs':j,'oci':{'A':'1'}}"));
  ASSERT_EQ(f.files.files[kSchedulePath].substr(0, 8), "bplist00");
  delegate.loadSchedule();
  ASSERT_EQ(f.launcher.launches.size(), 2000u);
  for (const testing::Launch& l : f.launcher.launches) {
    EXPECT_EQ(l.args, (std::vector<std::string>{"shared", "args"}));
    EXPECT_EQ(l.env, (platform::EnvironmentList{{"A", "1"}}));
  }
  EXPECT_EQ(f.timer.armed.size(), 1u);
}

TEST_F(PassTest, NulCharactersAreRefusedAtLaunch) {
  const std::pair<const char*, std::string> rows[] = {
      {"an argument holds a NUL character",
       "d={'Jobs':{'a':{'time':'* * * * *','command':['a\\x00b']}}}"},
      {"an environment variable holds a NUL character",
       "d={'Jobs':{'a':{'time':'* * * * *','command':[]}},'oci':{'A':'x\\x00y'}}"},
      {"an environment variable holds a NUL character",
       "d={'Jobs':{'a':{'time':'* * * * *','command':[]}},'oci':{'A\\x00B':'x'}}"},
  };
  for (const auto& [reason, python] : rows) {
    SCOPED_TRACE(python);
    FakePlatform g;
    g.files.files[kSchedulePath] = BinaryPlist(python);
    JXAppDelegate d(g.platform, 6);
    d.loadSchedule();
    EXPECT_TRUE(g.launcher.launches.empty());
    EXPECT_EQ(g.log.lines, std::vector<std::string>{std::string("error when launching ") +
                                                    kLaunchPath + ": " + reason});
  }
}

TEST_F(PassTest, LauncherRefusalIsLoggedWithThePathAndReason) {
  Write(Schedule({{"A", Job("* * * * *", {})}, {"B", Job("* * * * *", {})}}));
  f.launcher.failWith = platform::Error{"No such file or directory"};
  delegate.loadSchedule();
  EXPECT_EQ(f.log.lines,
            std::vector<std::string>(2, std::string("error when launching ") + kLaunchPath +
                                            ": No such file or directory"));
  EXPECT_EQ(f.timer.armed.size(), 1u);
}

TEST_F(PassTest, CompanyFolderUnavailableMeansNoJobsAndNothingRelative) {
  Write(Schedule({{"A", Job("* * * * *", {})}}));
  f.files.files["Velmora CC/Velmora for MariaDB/schedule.plist"] =
      Schedule({{"A", Job("* * * * *", {})}});
  f.files.refuse = {"/home/u/.local/share/Ostrakon"};
  delegate.loadSchedule();
  EXPECT_TRUE(f.launcher.launches.empty());
  EXPECT_TRUE(f.files.read.empty());
  EXPECT_EQ(f.log.lines.size(), 1u);
  EXPECT_EQ(f.timer.armed.size(), 1u);
}

TEST(LaunchPath, ThreeUpThenMacOSAndTheApplicationName) {
  struct Row {
    const char* bundle;
    ServerType type;
    std::optional<std::string> path;
  };
  const Row rows[] = {
      {"/Applications/Velmora for MariaDB.app/Contents/Library/LoginItems/Scheduler.app", 6,
       "/Applications/Velmora for MariaDB.app/Contents/MacOS/Velmora for MariaDB"},
      {"/Applications/V.app/Contents/Other/Place/S.app/", 50,
       "/Applications/V.app/Contents/MacOS/Velmora Premium"},
      {"/a/b/c", 6, "/MacOS/Velmora for MariaDB"},
      {"/a/b", 6, std::nullopt},
      {"/", 6, std::nullopt},
      {"", 6, std::nullopt},
      {"/Applications/V.app/Contents/Library/LoginItems/S.app", 7, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bundle);
    EXPECT_EQ(LaunchPath(row.bundle, row.type), row.path);
  }
}

TEST(LaunchJobRefusal, ShortBundlePathIsLoggedWithTheBundle) {
  FakePlatform f;
  f.environment.bundle = "/opt/x";
  f.files.files[kSchedulePath] = Schedule({{"A", Job("* * * * *", {})}});
  JXAppDelegate d(f.platform, 6);
  d.loadSchedule();
  EXPECT_EQ(f.log.lines,
            std::vector<std::string>{
                "error when launching /opt/x: the bundle path has three components or fewer"});
  EXPECT_TRUE(f.launcher.launches.empty());
}

}  // namespace
}  // namespace velmora
