// SPDX-License-Identifier: MIT
#include "schedule/time_spec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Each number of an item: its value and how it reads (the inspector words its warnings from
// the verdict).
TEST(ReadNumberText, LeadingDecimalIntegerAndItsVerdict) {
  using V = NumberText::Verdict;
  struct Row {
    const char* text;
    std::int64_t value;
    V verdict;
    const char* rest;  // what a Trailing number leaves unread
  };
  const Row rows[] = {
      {"05", 5, V::Number, ""},
      {"+5", 5, V::Number, ""},
      {"12abc", 12, V::Trailing, "abc"},
      {"5/15", 5, V::Trailing, "/15"},
      {"*", 0, V::NotANumber, ""},
      {"MON", 0, V::NotANumber, ""},
      {"abc", 0, V::NotANumber, ""},
      {"", 0, V::Empty, ""},
      {"\t 7", 7, V::Number, ""},
      {"\n3", 3, V::Number, ""},
      {" ", 0, V::NotANumber, ""},
      {"+", 0, V::NotANumber, ""},
      {"-", 0, V::NotANumber, ""},
      {"-12", -12, V::Number, ""},
      {"+-1", 0, V::NotANumber, ""},
      {" +9x", 9, V::Trailing, "x"},
      {"007", 7, V::Number, ""},
      {"7\n", 7, V::Trailing, "\n"},
      {"9223372036854775807", kMax, V::Number, ""},
      {"9223372036854775808", kMax, V::Number, ""},
      {"99999999999999999999999999", kMax, V::Number, ""},
      {"-9223372036854775808", kMin, V::Number, ""},
      {"-9223372036854775809", kMin, V::Number, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "[" << row.text << "]");
    const NumberText read = ReadNumberText(row.text);
    EXPECT_EQ(read.value, row.value);
    EXPECT_EQ(ReadNumber(row.text), row.value);
    EXPECT_EQ(read.verdict, row.verdict);
    EXPECT_EQ(read.rest, row.rest);
    EXPECT_EQ(read.text, row.text);
  }
}

// The tree of one item: its kind, its numbers, and the text it leaves unread.
TEST(ReadItem, KindNumbersAndUnreadText) {
  using K = Item::Kind;
  struct Row {
    const char* text;
    K kind;
    const char* low;  // the text of each number; nullptr where the item has none
    const char* high;
    const char* step;
    const char* unread;  // "before/after-dash/after-slash", "" for none
  };
  const Row rows[] = {
      {"5", K::Single, "5", nullptr, nullptr, "//"},
      {"", K::Single, "", nullptr, nullptr, "//"},
      {"5/15", K::Single, "5/15", nullptr, nullptr, "//"},
      {"*", K::Single, "*", nullptr, nullptr, "//"},
      {"1-10", K::Range, "1", "10", nullptr, "//"},
      {"1-10/2/3", K::Range, "1", "10", "2", "//3"},
      {"1-5-9", K::Range, "1", "5", nullptr, "/9/"},
      {"1/2-5", K::Range, "1/2", "5", nullptr, "//"},
      {"*/5-10", K::Range, "*/5", "10", nullptr, "//"},
      {"1-*/5", K::Range, "1", "*", "5", "//"},
      {"-5", K::Range, "", "5", nullptr, "//"},
      {"*/15", K::Series, nullptr, nullptr, "15", "*//"},
      {"3*/20", K::Series, nullptr, nullptr, "20", "3*//"},
      {"*/15/7", K::Series, nullptr, nullptr, "15", "*//7"},
      {"*/", K::Series, nullptr, nullptr, "", "*//"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "[" << row.text << "]");
    const Item item = ReadItem(row.text);
    EXPECT_EQ(item.kind, row.kind);
    EXPECT_EQ(item.text, row.text);
    if (row.low) {
      EXPECT_EQ(item.low.text, row.low);
    }
    if (row.high) {
      EXPECT_EQ(item.high.text, row.high);
    }
    EXPECT_EQ(item.step.has_value(), row.step != nullptr);
    if (row.step && item.step) {
      EXPECT_EQ(item.step->text, row.step);
    }
    const std::string unread = std::string(item.beforeSeries) + "/" +
                               std::string(item.afterSecondDash.value_or("")) + "/" +
                               std::string(item.afterSecondSlash.value_or(""));
    EXPECT_EQ(unread, row.unread);
  }
}

// A time specification split at its spaces: the five fields, how many pieces, the unread rest,
// and white space that stays inside a field.
TEST(ReadTimeText, FieldsPiecesRestAndWhitespace) {
  struct Row {
    const char* text;
    std::size_t pieces;
    std::vector<std::string> fields;  // the first min(pieces, 5)
    std::optional<std::string> rest;
    int whitespaceField;  // the first field holding a tab or line break, -1 for none
  };
  const Row rows[] = {
      {"30 2 * * *", 5, {"30", "2", "*", "*", "*"}, std::nullopt, -1},
      {"30 2 * * * and more", 7, {"30", "2", "*", "*", "*"}, "and more", -1},
      {"0 12 * * * ", 6, {"0", "12", "*", "*", "*"}, "", -1},
      {"0  12 * * *", 6, {"0", "", "12", "*", "*"}, "*", -1},
      {"0 12 * * *\n", 5, {"0", "12", "*", "*", "*\n"}, std::nullopt, 4},
      {"", 1, {""}, std::nullopt, -1},
      {"*\t*\t*\t*\t*", 1, {"*\t*\t*\t*\t*"}, std::nullopt, 0},
      {"* * * *", 4, {"*", "*", "*", "*"}, std::nullopt, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "[" << row.text << "]");
    const TimeText read = ReadTimeText(row.text);
    EXPECT_EQ(read.pieces, row.pieces);
    EXPECT_EQ(read.complete(), row.pieces >= 5);
    std::vector<std::string> fields;
    int whitespaceField = -1;
    for (std::size_t i = 0; i < std::min<std::size_t>(read.pieces, 5); ++i) {
      fields.emplace_back(read.fields[i].text);
      EXPECT_EQ(read.fields[i].field, static_cast<TimeField>(i));
      if (whitespaceField < 0 && read.fields[i].whitespaceAt) whitespaceField = static_cast<int>(i);
    }
    EXPECT_EQ(fields, row.fields);
    EXPECT_EQ(whitespaceField, row.whitespaceField);
    EXPECT_EQ(read.rest, row.rest);
  }
}

struct ExpansionRow {
  TimeField field;
  const char* text;
  std::set<std::int64_t> allowed;  // the whole list, over 0..200
};

std::set<std::int64_t> Span(std::int64_t low, std::int64_t high, std::int64_t step = 1) {
  std::set<std::int64_t> out;
  for (std::int64_t v = low; v <= high; v += step) out.insert(v);
  return out;
}

// The list of each row, as the notation reads it over 0..200, limited to the field's bounds:
// values outside them never equal a current value, so the compiled form drops them.
TEST(FieldMask, MatchesTheListOfEachItemKindWithinTheBounds) {
  using F = TimeField;
  const ExpansionRow rows[] = {
      {F::Minute, "*/15", {0, 15, 30, 45}},
      {F::Hour, "*/7", {0, 7, 14, 21}},
      {F::Day, "*/10", {1, 11, 21, 31}},
      {F::Day, "*/2", Span(1, 31, 2)},
      {F::Month, "*/5", {1, 6, 11}},
      {F::Weekday, "*/2", {0, 2, 4, 6}},
      {F::Minute, "*/100", {0}},
      {F::Minute, "3*/20", {0, 20, 40}},
      {F::Minute, "*/15/7", {0, 15, 30, 45}},
      {F::Hour, "1-10/3", {1, 4, 7, 10}},
      {F::Hour, "1-10/2/3", {1, 3, 5, 7, 9}},
      {F::Hour, "1-3,5-7", {1, 2, 3, 5, 6, 7}},
      {F::Hour, "10-1", {}},
      {F::Hour, "5-", {}},
      {F::Hour, "0-", {0}},
      {F::Hour, "-5", Span(0, 5)},
      {F::Hour, "1-5-9", Span(1, 5)},
      {F::Hour, "5--3", {}},
      {F::Hour, "1/2-5", Span(1, 5)},
      {F::Hour, "+5-+10", Span(5, 10)},
      {F::Minute, "50-70", Span(50, 70)},
      {F::Weekday, "0-7", Span(0, 7)},
      {F::Hour, "*/5-10", Span(0, 10)},
      {F::Hour, "1-*/5", {}},
      {F::Minute, "0,*/30", {0, 30}},
      {F::Hour, "5/15", {5}},
      {F::Hour, "*", Span(0, 23)},  // a bare "*" passes always, whatever its list holds
      {F::Weekday, "*", Span(0, 6)},
      {F::Day, "*", Span(1, 31)},
      {F::Day, "0,*/40", {1}},
      {F::Month, "0-13", Span(1, 12)},
      {F::Hour, "*,5", {0, 5}},
      {F::Hour, "*-3", Span(0, 3)},
      {F::Hour, "1,,2", {0, 1, 2}},
      {F::Hour, "5,", {0, 5}},
      {F::Hour, "05", {5}},
      {F::Hour, "+5", {5}},
      {F::Hour, "12abc", {12}},
      {F::Hour, "", {0}},
      {F::Hour, "MON", {0}},
      {F::Hour, "abc", {0}},
      {F::Hour, "150", {150}},
      // A step that reads as 0 allows nothing, however the item is written.
      {F::Minute, "*/0", {}},
      {F::Minute, "*/", {}},
      {F::Minute, "*/x", {}},
      {F::Minute, "1-10/0", {}},
      {F::Minute, "1-10/", {}},
      {F::Minute, "*/0,7", {7}},
      // Wide ranges are decided without enumerating them.
      {F::Minute, "0-9223372036854775807/50", Span(0, 200, 50)},
      {F::Minute, "100-99999999999999999999999", Span(100, 200)},
      {F::Minute, "*/9223372036854775807", {0}},
  };
  for (const ExpansionRow& row : rows) {
    SCOPED_TRACE(std::string("field ") + std::to_string(static_cast<int>(row.field)) + " [" +
                 row.text + "]");
    const int f = static_cast<int>(row.field);
    std::uint64_t expected = 0;
    for (std::int64_t v : row.allowed)
      if (v >= kFields[f].lower && v <= kFields[f].upper) expected |= std::uint64_t{1} << v;
    EXPECT_EQ(FieldMask(row.text, row.field), expected);
  }
}

// Steps and bounds at the int64 limit neither overflow nor run long.
TEST(FieldMask, NumbersAtTheLimitsOfTheRange) {
  EXPECT_EQ(FieldMask("9223372036854775807", TimeField::Minute), 0u);
  EXPECT_EQ(FieldMask("0-9223372036854775807/9223372036854775807", TimeField::Minute), 1u);
  EXPECT_EQ(FieldMask("1-9223372036854775807/9223372036854775807", TimeField::Minute), 2u);
  EXPECT_EQ(FieldMask("59-9223372036854775807/9223372036854775807", TimeField::Minute),
            std::uint64_t{1} << 59);
  EXPECT_EQ(FieldMask("0-99999999999999999999/7", TimeField::Weekday), 1u);
}

struct DueRow {
  const char* spec;
  std::array<int, 5> now;  // minute, hour, day, month, weekday
  bool due;
};

TEST(TimeSpec, WholeTimeSpecifications) {
  const DueRow rows[] = {
      {"* * * * *", {0, 0, 1, 1, 0}, true},
      {"* * * * *", {59, 23, 31, 12, 6}, true},
      {"0 12 13 * 5", {0, 12, 13, 6, 5}, true},
      {"0 12 13 * 5", {0, 12, 13, 6, 4}, false},  // a 13th, other weekday
      {"0 12 13 * 5", {0, 12, 14, 6, 5}, false},  // weekday 5, other day
      {"30 2 * * * and more", {30, 2, 9, 4, 3}, true},
      {"30 2 * * *", {31, 2, 9, 4, 3}, false},
      // Two spaces after the 0 make an empty hour field; "12" becomes the day.
      {"0  12 * * *", {0, 0, 12, 5, 1}, true},
      {"0  12 * * *", {0, 12, 5, 5, 1}, false},
      // A leading space shifts every field by one.
      {" 0 12 * * *", {0, 0, 12, 7, 2}, true},
      // A line break stays in the weekday field, which then allows weekday 0 only.
      {"0 12 * * *\n", {0, 12, 1, 1, 0}, true},
      {"0 12 * * *\n", {0, 12, 1, 1, 3}, false},
      {"*,5 * * * *", {7, 1, 1, 1, 1}, false},
      {"*,5 * * * *", {5, 1, 1, 1, 1}, true},
      {"0 0 31 * *", {0, 0, 30, 4, 1}, false},
      {"*/15 8-18 * * 1-5", {45, 18, 2, 3, 5}, true},
      {"*/15 8-18 * * 1-5", {45, 19, 2, 3, 5}, false},
      {"*/15 8-18 * * 1-5", {45, 8, 2, 3, 6}, false},
      {"1 2 3 4 5", {9, 9, 9, 9, 9}, false},  // fails everywhere: simply not due
      // Fewer than five fields are never due.
      {"", {0, 0, 1, 1, 0}, false},
      {"* * * *", {0, 0, 1, 1, 0}, false},
      {"*\t*\t*\t*\t*", {0, 0, 1, 1, 0}, false},
  };
  for (const DueRow& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "[" << row.spec << "] at " << row.now[1] << ":" << row.now[0] << " day "
                 << row.now[2] << " month " << row.now[3] << " weekday " << row.now[4]);
    const platform::LocalTime t{row.now[0], row.now[1], row.now[2], row.now[3], row.now[4]};
    EXPECT_EQ(TimeSpec::compile(row.spec).isDue(t), row.due);
  }
  EXPECT_FALSE(TimeSpec().isDue(platform::LocalTime{0, 0, 1, 1, 0}));
}

}  // namespace
}  // namespace velmora
