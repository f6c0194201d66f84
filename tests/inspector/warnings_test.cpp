// SPDX-License-Identifier: MIT
// The warnings as a table: each code on its own case, none on ordinary time specifications; the
// plain words; JSON strings; the command line.
#include <algorithm>

#include "tests/inspector/support.h"
#include "tools/velmora-schedule/cli.h"
#include "tools/velmora-schedule/json.h"
#include "tools/velmora-schedule/lint.h"
#include "tools/velmora-schedule/words.h"

namespace velmora::inspect {
namespace {

using testing::ZoneAndLocale;

// One row of the warnings table. The aggregate is filled by position, so a row that names a zone
// must also give firstWeekday, and a row that gives weekStart must repeat every field before it.
// The defaults are firstWeekday 0, the zone UTC0, the start 2027-01-01T00:00 and no --week-start.
// codes holds the expected names in the order the tool gives them, with notes prefixed "note "
// exactly as Codes writes them.
struct Case {
  const char* label;
  const char* spec;
  std::vector<std::string> codes;  // in the order they come
  int firstWeekday = 0;
  const char* tz = "UTC0";
  const char* from = "2027-01-01T00:00";
  std::optional<int> weekStart = std::nullopt;  // --week-start
};

// The warnings of a time specification as the tool gives them, from a local minute in a zone.
std::vector<Warning> WarningsOf(const Case& c, const std::string& subject = "job \"j\"") {
  // Built before LocalZone::Current is read and kept until the function returns, so what it sets
  // for c.tz and the "C" locale covers every step below.
  const ZoneAndLocale pinned(c.tz, "C");
  LocalZone zone = LocalZone::Current();
  // The result of ParseMinuteArgument is dereferenced without a check, so every case's from must
  // be a well-formed local minute. That minute is then placed in the pinned zone as the instant
  // the look-ahead starts from.
  const std::int64_t from = zone.firstInstantFrom(WallSeconds(ParseMinuteArgument(c.from)->local));
  const TimeSpec spec = TimeSpec::compile(c.spec);
  // The runs are searched from that instant, together with the clock changes within
  // kClockChangeDays of it. The DST cases depend on this window. Starting at 2027-03-27 in Berlin,
  // the sentence test expects both 2027-03-28 and 2028-03-26, so the window holds two springs, and
  // one dst-skipped warning names both dates.
  const TimeRuns runs = FindTimeRuns(spec, c.firstWeekday, zone, from, 1,
                                     ChangesWithin(zone, from, kClockChangeDays));
  // The raw text goes in next to the compiled runs, so the text-level codes (empty-field,
  // trailing-space, lookalike-character) can see the characters. The fixed "LANG=de_DE.UTF-8" is
  // the wording the weekday-origin sentences quote, whatever locale is pinned. c.weekStart stands
  // for --week-start and may be empty.
  return TimeWarnings(c.spec, runs,
                      LintSetting{subject, c.firstWeekday, "LANG=de_DE.UTF-8", c.weekStart});
}

// The codes, a note's marked as such ("note wide-step").
std::vector<std::string> Codes(const std::vector<Warning>& warnings) {
  // Builds the list of names in the tool's order. A Note-level warning gets "note " in front, so
  // the same name at two levels stays distinct: "day-and-weekday" against "note day-and-weekday".
  std::vector<std::string> codes;
  for (const Warning& w : warnings)
    codes.push_back((w.level() == Warning::Level::Note ? "note " : "") + std::string(w.name()));
  return codes;
}

// Compares each spec's codes exactly and in order, then checks that CountWarnings counts the
// warnings and leaves out the notes, and that every sentence has the subject prefix and a final
// period.
TEST(Warnings, EachCodeFiresOnItsCase) {
  // Several specs here give two codes in a fixed order, such as "out-of-range" then "never-runs",
  // and the order is part of the expectation. The DST rows rely on the zone rules for
  // Europe/Berlin, Australia/Lord_Howe and America/Santiago near the chosen start. The
  // weekday-origin rows pass firstWeekday 1 or 6 as the fourth field, and the last two also pass
  // weekStart as the seventh.
  const Case cases[] = {
      {"two spaces", "0  12 * * *", {"empty-field"}},
      {"a leading space", " 0 12 * * *", {"empty-field"}},
      {"a trailing space after five fields", "0 12 * * * ", {"note trailing-space"}},
      {"a trailing space after four fields", "0 12 * * ", {"empty-field"}},
      {"two commas", "0,,30 * * * *", {"empty-field"}},
      {"a range without its start", "-5 * * * *", {"empty-field"}},
      {"a line break at the end", "0 12 * * *\n", {"whitespace-in-field"}},
      {"a tab inside a field", "0 12 * * \t1", {"whitespace-in-field"}},
      {"tabs between the fields", "0\t12\t*\t*\t*", {"too-few-fields", "whitespace-in-field"}},
      {"four fields", "0 12 * *", {"too-few-fields"}},
      {"nothing", "", {"too-few-fields"}},
      {"a sixth field", "0 12 * * * 2027", {"extra-fields"}},
      {"a weekday name", "0 12 * * MON", {"name-reads-zero"}},
      // Where cron's reading has a proven replacement, that is the fix, not never-runs.
      {"a month name", "0 12 1 JAN *", {"name-reads-zero"}},
      {"a star inside a list", "*,5 * * * *", {"name-reads-zero"}},
      {"letters after a number", "5x 1 * * *", {"trailing-text"}},
      {"a step without a range", "5/2 * * * *", {"trailing-text"}},
      {"a second step", "1-5/2/3 * * * *", {"trailing-text"}},
      {"text before a series", "5*/10 * * * *", {"trailing-text"}},
      {"a step of zero", "*/0 * * * *", {"step-zero", "never-runs"}},
      {"a range with a step of zero", "0 1-5/0 * * *", {"step-zero", "never-runs"}},
      {"minute 60", "60 * * * *", {"out-of-range", "never-runs"}},
      {"weekday 7", "0 0 * * 7", {"out-of-range"}},
      {"a range past the end", "50-70 * * * *", {"out-of-range"}},
      {"a range up to weekday 7", "0 0 * * 5-7", {"out-of-range"}},
      {"a range that runs backwards", "0 22-2 * * *", {"out-of-range", "never-runs"}},
      {"a step wider than the field", "*/90 * * * *", {"note wide-step"}},
      {"a step wider than its range, as in cron", "0 2-23/24 * * *", {"note wide-step"}},
      {"a day and a weekday", "0 9 13 * 5", {"day-and-weekday"}},
      {"every day of the month and a weekday", "0 0 1-31 * 1", {"day-and-weekday"}},
      {"a day and every weekday", "0 9 1 * 0-6", {"day-and-weekday"}},
      {"a series of days and a weekday, as cron reads it", "0 0 */2 * 1", {"note day-and-weekday"}},
      {"the second Monday", "0 0 8-14 * 1", {"note day-and-weekday"}},
      {"six fields with seconds first", "0 0 12 * * ?", {"seconds-field"}},
      {"every 5 minutes with seconds first", "0 */5 * * * *", {"seconds-field"}},
      // Only in 2027: no equivalent here, so nothing replaces never-runs.
      {"seven fields with a year last", "0 0 12 ? * MON-FRI 2027", {"seconds-field", "never-runs"}},
      {"seven fields with any year", "0 0 12 ? * MON-FRI *", {"seconds-field"}},
      {"six fields where the text alone never runs", "0 0 12 ? * *", {"seconds-field"}},
      {"seconds first with a step from a start", "0 5/15 * * * *", {"seconds-field"}},
      {"seconds first with \"?\" and a step", "0 0/10 * * * ?", {"seconds-field"}},
      // Six fields that no other scheduler reads are not taken for seconds.
      {"six fields, no seconds", "0 12 * * * 2027", {"extra-fields"}},
      {"the second Monday, as others write it", "0 0 * * 1#2", {"other-notation"}},
      {"the last Friday", "0 0 * * 5L", {"other-notation"}},
      {"the working day nearest the 15th", "0 0 15W * *", {"other-notation"}},
      {"the last day of the month", "0 0 L * *", {"other-notation", "never-runs"}},
      {"a shorthand", "@daily", {"other-notation"}},
      {"at start-up", "@reboot", {"other-notation"}},
      {"an en dash", "0 9 * * 1\u20135", {"lookalike-character"}},
      {"a no-break space", "0\u00a09 * * *", {"lookalike-character"}},
      {"a zero-width space", "\u200b0 9 * * *", {"lookalike-character"}},
      {"a weekday in a Monday-first week", "*/15 8-18 * * 1-5", {"weekday-origin"}, 1},
      {"a weekday in a Saturday-first week", "0 9 * * 0", {"weekday-origin"}, 6},
      {"numbers written for Sunday-first weeks, read in a Monday-first week",
       "0 9 * * 1-5",
       {"weekday-origin"},
       1,
       "UTC0",
       "2027-01-01T00:00",
       0},
      {"numbers written for Monday-first weeks, read in a Sunday-first week",
       "0 9 * * 0-4",
       {"weekday-origin"},
       0,
       "UTC0",
       "2027-01-01T00:00",
       1},
      // Names are advised as names: no weekday-origin that numbers them otherwise.
      {"weekday names in a Monday-first week", "0 9 * * MON-FRI", {"name-reads-zero"}, 1},
      {"February the 30th", "0 0 30 2 *", {"never-runs"}},
      // Leap days from 2076 to 2096 fall on every weekday but Monday, and 2100 is no leap year.
      {"a day and weekday that do not meet in 28 years",
       "0 0 29 2 1",
       {"day-and-weekday", "never-runs"},
       0,
       "UTC0",
       "2073-01-01T00:00"},
      {"a skipped minute", "30 2 * 3 *", {"dst-skipped"}, 0, "Europe/Berlin"},
      // Two springs within the look-ahead: one warning that lists both dates.
      {"a skipped minute in two years",
       "30 2 * 3 *",
       {"dst-skipped"},
       0,
       "Europe/Berlin",
       "2027-03-27T00:00"},
      {"a repeated minute", "30 2 * 10 *", {"dst-repeated"}, 0, "Europe/Berlin"},
      {"both, every day",
       "*/30 2 * * *",
       {"dst-repeated", "dst-skipped"},
       0,
       "Europe/Berlin",
       "2027-06-01T00:00"},
      {"half an hour skipped",
       "15 2 * * 0",
       {"dst-skipped"},
       0,
       "Australia/Lord_Howe",
       "2027-07-01T00:00"},
      {"half an hour repeated", "45 1 * 4 *", {"dst-repeated"}, 0, "Australia/Lord_Howe"},
      {"a repeated hour before midnight", "30 23 * 4 *", {"dst-repeated"}, 0, "America/Santiago"},
  };
  // Each case is run on its own through WarningsOf, with the default subject "job \"j\"".
  for (const Case& c : cases) {
    // The trace shows the label and the quoted spec, so a row with an invisible character or a
    // trailing space is still recognisable when it fails.
    SCOPED_TRACE(::testing::Message() << c.label << ": \"" << c.spec << "\"");
    const std::vector<Warning> warnings = WarningsOf(c);
    // Exact vector equality: a missing code, an extra code or the same codes in another order all
    // fail.
    EXPECT_EQ(Codes(warnings), c.codes);
    // Notes leave the exit status alone.
    EXPECT_EQ(CountWarnings(warnings),
              static_cast<std::size_t>(std::count_if(
                  c.codes.begin(), c.codes.end(),
                  [](const std::string& code) { return code.rfind("note ", 0) != 0; })));
    // Every warning and note of the case must begin with the subject and a colon, as WarningsOf
    // passes it, and must end in a period.
    for (const Warning& w : warnings) {
      EXPECT_EQ(w.text.rfind("job \"j\": ", 0), 0u) << w.text;
      EXPECT_EQ(w.text.back(), '.') << w.text;
    }
  }
}

// The counterpart of the table above: common specs must give no code at all in UTC0 with a
// Sunday-first week. "30 2 * * *" is clean here because UTC0 has no clock change. "0 0 29 2 *" is
// clean because a leap day falls within the look-ahead. "+5" is read as a clean number.
TEST(Warnings, NoneOnOrdinaryTimeSpecifications) {
  const char* const ordinary[] = {
      "30 2 * * *",     "*/15 8-18 * * 1-5", "* * * * *",        "0 0 * * *",  "0 * * * *",
      "*/5 * * * *",    "0 9 * * 1",         "0 0 1 * *",        "0 0 1 1 *",  "15,45 9-17 * * 1-5",
      "0 0 29 2 *",     "0 12 * 6-8 0,6",    "0-29/10 22 * * *", "5 4 * * 0",  "59 23 31 12 *",
      "0 8-18/2 * * *", "1,2,3 4 5 6 *",     "0 0 1-7 * *",      "+5 * * * *",
  };
  // Case{"", spec, {}} leaves every other field at its default.
  for (const char* spec : ordinary) {
    SCOPED_TRACE(spec);
    // Compared with an empty vector, not only with a count, so a note fails the test too.
    EXPECT_EQ(Codes(WarningsOf(Case{"", spec, {}})), std::vector<std::string>{});
  }
  // Where the clock changes, and in a week that starts on Monday, what names no hour and no
  // weekday is as ordinary.
  for (const char* spec :
       {"*/15 8-18 * * *", "0 0 * * *", "* * * * *", "0 * * * *", "0 12 1 * *"}) {
    // Berlin has clock changes, but none of these specs names hour 2 or a weekday. With
    // firstWeekday 1 they must therefore give neither a DST code nor weekday-origin.
    SCOPED_TRACE(spec);
    // Positional filling: the fourth field 1 is firstWeekday and the fifth is the zone.
    EXPECT_EQ(Codes(WarningsOf(Case{"", spec, {}, 1, "Europe/Berlin"})),
              std::vector<std::string>{});
  }
  // Weekday numbers that say which week they were written for are clean in any locale.
  for (int firstWeekday = 0; firstWeekday < 7; ++firstWeekday) {
    // The seventh field, weekStart, is set equal to firstWeekday for each of the seven week
    // starts. This declares that the numbers were written for the locale's own week, so "1-5"
    // draws no weekday-origin. Hour 9 keeps the Berlin clock changes out of the result.
    SCOPED_TRACE(firstWeekday);
    EXPECT_EQ(Codes(WarningsOf(Case{"",
                                    "0 9 * * 1-5",
                                    {},
                                    firstWeekday,
                                    "Europe/Berlin",
                                    "2027-01-01T00:00",
                                    firstWeekday})),
              std::vector<std::string>{});
  }
}

// Whole sentences, where the wording is the point: the job, what happens, the fix.
TEST(Warnings, SentencesNameTheJobAndTheFix) {
  // Only c.codes[0] matters here: it names the warning whose text is compared. A note's name is
  // given without "note ", because it is matched against w.name() directly. That is why
  // "wide-step" and the cron-agreeing "day-and-weekday" appear bare.
  struct Row {
    Case c;  // codes: the one whose sentence is compared
    std::string text;
  };
  // Each sentence follows the same pattern: the subject, what the field does here, then the
  // replacement, which is often a normal-form spec. The weekday numbers in the replacements follow
  // the row's firstWeekday; for example, Monday is written "0" when firstWeekday is 1.
  const Row rows[] = {
      {{"", "0  12 * * *", {"empty-field"}},
       "job \"j\": the hour field of \"0  12 * * *\" is empty (two spaces in a row, or a space at "
       "the start or end), so it reads as 0 and the fields after it move one place along; "
       "separate the five fields with single spaces."},
      {{"", "0 12 * * *\n", {"whitespace-in-field"}},
       "job \"j\": the weekday field \"*\\n\" holds a line break, which does not separate fields "
       "but is read as part of this one, so it allows only weekday 0; remove it and separate "
       "the fields with single spaces."},
      {{"", "0 12 * * MON", {"name-reads-zero"}, 1},
       "job \"j\": the weekday field \"MON\" holds a name, which is not a number and reads as 0 "
       "(Monday here); write \"0\" for Monday."},
      {{"", "0 9 * * MON-FRI", {"name-reads-zero"}, 1},
       "job \"j\": the weekday field \"MON-FRI\" holds names, which are not numbers and read as "
       "0 (Monday here); write \"0-4\" for Monday to Friday."},
      {{"", "0 0 1 JAN,JUL *", {"name-reads-zero"}},
       "job \"j\": the month field \"JAN,JUL\" holds names, which are not numbers and read as 0, "
       "which is no month; write \"1,7\" for January and July."},
      {{"", "0 0 * * 7", {"out-of-range"}, 1},
       "job \"j\": weekday 7 never matches: weekdays run 0-6 from Monday in this locale, so "
       "Sunday is 6; write 6 for Sunday."},
      {{"", "0 22-2 * * *", {"out-of-range"}},
       "job \"j\": the range \"22-2\" in the hour field runs backwards and allows nothing; to wrap "
       "around write \"22-23,0-2\"."},
      {{"", "*/15 8-18 * * 1-5", {"weekday-origin"}, 1},
       "job \"j\": weeks start on Monday in this locale (LANG=de_DE.UTF-8), so weekday 0 is "
       "Monday and \"1-5\" means Tuesday to Saturday; if 0 = Sunday was meant, write \"0-4\"; "
       "if the numbers were written for this locale, say so with --week-start monday."},
      {{"", "*/15 8-18 * * 1-5", {"weekday-origin"}, 1, "UTC0", "2027-01-01T00:00", 0},
       "job \"j\": the weekday numbers were written for weeks that start on Sunday "
       "(--week-start sunday), but weeks start on Monday in this locale (LANG=de_DE.UTF-8), "
       "where \"1-5\" means Tuesday to Saturday; for Monday to Friday write \"0-4\"."},
      {{"", "0 0 12 * * ?", {"seconds-field"}},
       "job \"j\": \"0 0 12 * * ?\" looks like six fields with seconds first, as other "
       "schedulers write them; here the first five are minute, hour, day, month and weekday and "
       "the rest is ignored, so it runs at 00:00, on the 12th; read with seconds first, write "
       "\"0 12 * * *\"."},
      {{"", "0 0 12 ? * MON-FRI", {"seconds-field"}, 1},
       "job \"j\": \"0 0 12 ? * MON-FRI\" looks like six fields with seconds first, as other "
       "schedulers write them; here the first five are minute, hour, day, month and weekday and "
       "the rest is ignored, so it never runs (the month field allows no value); read with "
       "seconds first, write \"0 12 * * 0-4\"."},
      {{"", "*/10 0 9 * * 2", {"seconds-field"}},
       // Two readings that disagree: each is said with its reading, and neither is the fix.
       "job \"j\": \"*/10 0 9 * * 2\" looks like six fields with seconds first or last, as "
       "other schedulers write them; here the first five are minute, hour, day, month and "
       "weekday and the rest is ignored, so it runs at 00:00, 00:10, 00:20, 00:30, 00:40 and "
       "00:50, on the 9th; read with seconds first, it runs more than once a minute, which "
       "nothing here can do; read with seconds last, write \"*/10 0 9 * *\" (it starts in the "
       "first seconds of the minute)."},
      {{"", "0 0 * * 1#2", {"other-notation"}, 1},
       "job \"j\": \"1#2\" in the weekday field means the second Monday of the month in other "
       "schedulers, but \"#\" is not read here, so the field allows only Tuesday; here the "
       "second Monday of the month is the day from the 8th to the 14th that is a Monday, as day "
       "and weekday must both pass: write \"0 0 8-14 * 0\"."},
      {{"", "0 0 * * 5L", {"other-notation"}},
       "job \"j\": \"5L\" in the weekday field means the last Friday of the month in other "
       "schedulers, but \"L\" is not read here, so the field allows only Friday; nothing here "
       "means the last Friday of the month, so no time specification can say it: choose days or "
       "weekdays that every month has, or start the job another way."},
      {{"", "0 9 * * 1\u20135", {"lookalike-character"}},
       "job \"j\": \"0 9 * * 1\u20135\" holds an en dash (U+2013) where \"-\" is meant; the "
       "scheduler reads only the plain characters, so it runs at 09:00, on Monday; write "
       "\"0 9 * * 1-5\"."},
      {{"", "0\u00a09 * * *", {"lookalike-character"}},
       "job \"j\": \"0\u00a09 * * *\" holds a no-break space (U+00A0) where a space is meant; "
       "the scheduler reads only the plain characters, so it has 4 fields and never runs; write "
       "\"0 9 * * *\"."},
      {{"", "@weekly", {"other-notation"}, 1},
       "job \"j\": \"@weekly\" is a shorthand of other schedulers; it is not read here, so the "
       "job never runs; for every Sunday at 00:00 write \"0 0 * * 6\"."},
      {{"", "0 0 1-31 * 1", {"day-and-weekday"}},
       "job \"j\": the day \"1-31\" and the weekday \"1\" are both given and neither starts "
       "with \"*\", so cron would run it on either, that is every day; here both must pass, so "
       "it runs on Monday only; for every day write \"0 0 * * *\", for Monday only write "
       "\"0 0 * * 1\"."},
      {{"", "0 0 */2 * 1", {"day-and-weekday"}},
       "job \"j\": the day \"*/2\" starts with \"*\", so cron too runs it only on days that "
       "match both the day and the weekday, as here."},
      {{"", "0 2-23/24 * * *", {"wide-step"}},
       "job \"j\": the step 24 in \"2-23/24\" (hour field) is wider than the hours 0-23, so "
       "only 2 is allowed, as in cron."},
      {{"", "30 2 * 3 *", {"dst-skipped"}, 0, "Europe/Berlin", "2027-03-27T00:00"},
       "job \"j\": on 2027-03-28 and 2028-03-26 the clock goes forward from 02:00 to 03:00, so "
       "02:30 does not occur and the job does not run then; move it out of 02:00-02:59 if it "
       "must run on those days."},
      {{"", "0 0 30 2 *", {"never-runs"}},
       "job \"j\": February has no 30th, so it never runs (none in the next 28 years); choose a "
       "day that February has."},
      {{"", "0 0 31 4,6,9,11 *", {"never-runs"}},
       "job \"j\": April, June, September and November have no 31st, so it never runs (none in "
       "the next 28 years); choose a day that April, June, September and November have."},
      {{"", "0 0 29 2 1", {"never-runs"}, 0, "UTC0", "2073-01-01T00:00"},
       "job \"j\": its day (29th) does not fall on its weekday (Monday) in the next 28 years, so "
       "it never runs (none in the next 28 years); give a day and a weekday that meet, or make "
       "one of them \"*\"."},
      {{"", "30 2 * 10 *", {"dst-repeated"}, 0, "Europe/Berlin"},
       "job \"j\": on 2027-10-31 the clock goes back from 03:00 to 02:00, so 02:30 occurs twice "
       "(at +02:00 and +01:00) and the job runs twice; move it out of 02:00-02:59 if it must "
       "run once."},
      {{"", "15 2 * 10 *", {"dst-skipped"}, 0, "Australia/Lord_Howe"},
       "job \"j\": on 2027-10-03 the clock goes forward from 02:00 to 02:30, so 02:15 does not "
       "occur and the job does not run then; move it out of 02:00-02:29 if it must run that "
       "day."},
  };
  // Rows are checked one after another, and the trace shows only the spec.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.c.spec);
    const std::vector<Warning> warnings = WarningsOf(row.c);
    // find_if takes the first warning with the wanted name. If two warnings shared a name, only
    // the first one's text would be compared.
    const auto found = std::find_if(warnings.begin(), warnings.end(),
                                    [&](const Warning& w) { return w.name() == row.c.codes[0]; });
    // ASSERT rather than EXPECT: a missing warning ends the test at that row, since found cannot
    // be dereferenced otherwise.
    ASSERT_NE(found, warnings.end());
    EXPECT_EQ(found->text, row.text);
  }
}

TEST(Words, DescribeTheWholeTimeSpecification) {
  struct Row {
    const char* spec;
    int firstWeekday;
    const char* words;
  };
  // The "never" rows give the reason instead of a schedule. A mask with no value is named by its
  // field, and a day no listed month has is named with those months.
  const Row rows[] = {
      {"0,30 8-18 13 * 5", 0,
       "every 30 minutes from 08:00 to 18:30, on the 13th, when that day is a Friday"},
      {"0 0 1,15 * 5", 0, "at 00:00, on the 1st and the 15th, when that day is a Friday"},
      {"0 0 1,15 * 0,6", 1,
       "at 00:00, on the 1st and the 15th, when that day is a Monday or a Sunday"},
      {"0 0 8-14 * 1", 0, "at 00:00, on the second Monday of the month"},
      {"0 9 1,15 * 1,3,5", 0,
       "at 09:00, on the 1st and the 15th, when that day is a Monday, a Wednesday or a Friday"},
      {"0 9 1 * 1-5", 0, "at 09:00, on the 1st, when that day is one of Monday to Friday"},
      {"0 0 */2 * 1", 0,
       "at 00:00, on every 2nd day from the 1st to the 31st, when that day is a Monday"},
      {"30 2 * * *", 0, "at 02:30, every day"},
      {"0 6,18 * * *", 0, "at 06:00 and 18:00, every day"},
      {"0,30 9 * * *", 0, "at 09:00 and 09:30, every day"},
      {"* * * * *", 0, "every minute, every day"},
      {"*/10 * * * *", 0, "every 10 minutes, every day"},
      {"*/15 8-18 * * 1-5", 1, "every 15 minutes from 08:00 to 18:45, on Tuesday to Saturday"},
      {"*/5 * 1,15 1-3 *", 0, "every 5 minutes, on the 1st and the 15th in January to March"},
      {"* 9 * * 0,6", 6, "every minute from 09:00 to 09:59, on Saturday and Friday"},
      {"30 8-18 * * *", 0, "every hour from 08:30 to 18:30, every day"},
      {"15 */2 * * *", 0, "every 2 hours from 00:15 to 22:15, every day"},
      {"0 * * * *", 0, "at minute 0 past every hour, every day"},
      {"5,10 1,5,9,14 * * *", 0, "at minutes 5 and 10 past hours 1, 5, 9 and 14, every day"},
      {"0 0 1 */2 *", 0,
       "at 00:00, on the 1st in January, March, May, July, September and November"},
      {"0 9 * * */2", 0, "at 09:00, on Sunday, Tuesday, Thursday and Saturday"},
      {"0 0 31 2 *", 0, "never: February has no 31st"},
      {"0 0 31 4,6 *", 0, "never: April and June have no 31st"},
      {"*/0 * * * *", 0, "never: the minute field allows no value"},
  };
  // The text is compiled first, so the words describe what the scheduler reads rather than the
  // characters. Only the mask and the week start reach DescribeSpec.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spec);
    EXPECT_EQ(DescribeSpec(TimeSpec::compile(row.spec), row.firstWeekday), row.words);
  }
}

TEST(Words, NormalFormMeansTheSameHere) {
  // nullopt in the expected column means NormalForm must itself return nullopt, not an empty
  // string.
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"30 2 * * *", "30 2 * * *"},
      {"00 012 * * *", "0 12 * * *"},
      {"0,15,30,45 * * * *", "*/15 * * * *"},
      {"0 8-18/2 * * *", "0 8-18/2 * * *"},
      {"1,2,3,5 * * * *", "1-3,5 * * * *"},
      {"0 0 1-31 * 0-6", "0 0 * * *"},
      {"0 0 */2 * *", "0 0 */2 * *"},
      {"50-70 * * * *", "50-59 * * * *"},
      {"5x 1 * * MON", "5 1 * * 0"},
      {"0 12 * * * and more", "0 12 * * *"},
      {"0 0 31 2 *", "0 0 31 2 *"},
      {"*/0 * * * *", std::nullopt},
      {"0 0 * *", std::nullopt},
  };
  // Structured bindings over the pairs; normal is the expected optional.
  for (const auto& [spec, normal] : rows) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(NormalForm(spec), normal);
    // The normal form is a fixed point and compiles to the same masks.
    if (normal) {
      // A fixed point: normalising the normal form again must give the same text.
      EXPECT_EQ(NormalForm(*normal), normal);
      // TimeSpec's == compares the compiled result. This proves that the rewriting, clipping
      // included, changes no run time.
      EXPECT_EQ(TimeSpec::compile(*normal), TimeSpec::compile(spec));
    }
  }
}

TEST(Json, StringsAreValidWhateverTheBytes) {
  struct Row {
    const char* label;
    std::string bytes;
    std::string json;
  };
  // The control-character and NUL rows are built with an explicit length. A plain literal would
  // stop at the embedded NUL.
  const Row rows[] = {
      {"plain", "backup", "\"backup\""},
      {"quotes and backslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control characters", std::string("\n\t\r\b\f\x01\x1f\x7f", 8),
       "\"\\n\\t\\r\\b\\f\\u0001\\u001f\\u007f\""},
      {"a NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"valid UTF-8 kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a stray byte", "a\xFFz", "\"a\\ufffdz\""},
      {"an overlong form", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"a surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"a cut sequence", "\xE2\x82", "\"\\ufffd\\ufffd\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"line separators", "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      // Valid JSON as they are, but a terminal acts on them when the document is printed.
      {"C1 controls",
       "a\xC2\x9B"
       "31m\xC2\x85\xC2\x80\xC2\x9F",
       "\"a\\u009b31m\\u0085\\u0080\\u009f\""},
      {"bidirectional overrides, isolates and marks",
       "\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C",
       "\"\\u202e\\u2066\\u2069\\u200f\\u061c\""},
      {"characters that show as nothing", "k\xE2\x80\x8B\xEF\xBB\xBF", "\"k\\u200b\\ufeff\""},
      {"a Hangul filler and a tag character, as a surrogate pair", "\xE3\x85\xA4\xF3\xA0\x80\x81",
       "\"\\u3164\\udb40\\udc01\""},
      {"their neighbours kept", "\xC2\xA0\xE2\x80\xAF\xE2\x81\xAA",
       "\"\xC2\xA0\xE2\x80\xAF\xE2\x81\xAA\""},
  };
  // Each row is traced by its label, since the bytes themselves may not print.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(JsonString(row.bytes), row.json);
    // Checks the expected column itself with the test's reader, so a row cannot expect JSON that
    // does not parse.
    EXPECT_TRUE(testing::JsonReader::Read(row.json)) << row.json;
  }
}

// The error text is the whole contract for a bad command line: it names the argument and the value
// allowed. Options may come before the command. "--name=value" and "--name value" are both
// accepted. --count must be a whole number from 1 to 100000. --from must be a real calendar date,
// so 2027-02-29 is refused. --week-start accepts day names in any case and abbreviated. An option
// is refused by a command that does not take it.
TEST(CommandLine, ArgumentsAndTheirComplaints) {
  struct Row {
    std::vector<std::string> arguments;
    std::string error;  // empty: accepted
  };
  const Row rows[] = {
      {{"check"}, ""},
      {{"--json", "next", "--count", "3", "--job", "a", "--job", "b", "file.plist"}, ""},
      {{"next", "--count=7", "--from", "2027-10-31T02:30+01:00"}, ""},
      {{"explain", "--", "-5 * * * *"}, ""},
      {{"due", "--at", "2027-10-31 02:30"}, ""},
      {{"check", "--week-start", "Monday"}, ""},
      {{"explain", "--week-start=sun", "0 9 * * 1-5"}, ""},
      {{"check", "--week-start", "funday"},
       "--week-start funday: give a day of the week (monday, sunday, ...)"},
      {{"due", "--week-start", "monday"}, "--week-start: not an option of due"},
      {{}, "give a command: check, next, explain, due, status or last (see --help)"},
      {{"run"}, "run: no such command (check, next, explain, due, status, last)"},
      {{"next", "--count", "0"}, "--count 0: give a whole number from 1 to 100000"},
      {{"next", "--count", "5x"}, "--count 5x: give a whole number from 1 to 100000"},
      {{"next", "--count"}, "--count: needs a value"},
      {{"next", "--from", "2027-02-29T10:00"},
       "--from 2027-02-29T10:00: give a local minute as YYYY-MM-DDTHH:MM, optionally with its "
       "UTC offset (2027-10-31T02:30+01:00)"},
      {{"due", "--from", "2027-01-01T10:00"}, "--from: not an option of due"},
      {{"check", "--at", "2027-01-01T10:00"}, "--at: not an option of check"},
      {{"next", "--verbose"}, "--verbose: no such option (see velmora-schedule --help)"},
      {{"explain"}, "explain: give a time specification, quoted ('30 2 * * *')"},
      {{"explain", "30", "2", "*", "*", "*"},
       "2: unexpected argument (quote the time specification: explain '30 2 * * *')"},
      {{"status", "file.plist"}, "file.plist: unexpected argument"},
  };
  // Each argument is wrapped in brackets for the trace, so empty arguments and arguments with
  // spaces stay visible.
  for (const Row& row : rows) {
    std::string joined;
    for (const std::string& a : row.arguments) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    // Only the error is checked here. The empty expectation means no error, through value_or("").
    const ParsedArguments parsed = ParseArguments(row.arguments);
    EXPECT_EQ(parsed.error.value_or(""), row.error);
  }
  // Checks the parsed values, not just acceptance: --json before the command still sets json,
  // repeated --job values collect in order, and the remaining positional becomes the file.
  const ParsedArguments next =
      ParseArguments({"--json", "next", "--count", "3", "--job", "a", "--job", "b", "f.plist"});
  EXPECT_TRUE(next.options.json);
  EXPECT_EQ(next.options.command, Subcommand::Next);
  EXPECT_EQ(next.options.count, 3u);
  EXPECT_EQ(next.options.jobs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(next.options.file, "f.plist");
  // An offset after the minute is kept apart from the local minute, in seconds: "+01:00" gives
  // utcOffset 3600. The local minute stays 02:30 as written, which is the first of the two 02:30s
  // on that Berlin night.
  const ParsedArguments from = ParseArguments({"next", "--from", "2027-10-31T02:30+01:00"});
  ASSERT_TRUE(from.options.from);
  EXPECT_EQ(from.options.from->local, (LocalMinute{2027, 10, 31, 2, 30}));
  EXPECT_EQ(from.options.from->utcOffset, 3600);
  // After "--", text starting with a dash is taken as a time specification, not as an option.
  EXPECT_EQ(ParseArguments({"explain", "--", "-5 * * * *"}).options.specs,
            std::vector<std::string>{"-5 * * * *"});
  // Week starts are numbered with Sunday as 0, so "MON" gives 1 and "saturday" gives 6, the same
  // numbering as firstWeekday in the cases above.
  EXPECT_EQ(ParseArguments({"check", "--week-start", "MON"}).options.weekStart, 1);
  EXPECT_EQ(ParseArguments({"check", "--week-start", "saturday"}).options.weekStart, 6);
}

}  // namespace
}  // namespace velmora::inspect
