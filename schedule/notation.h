// SPDX-License-Identifier: MIT
// The time notation read into a small tree: the five fields of a time specification, the items
// of each field, and each number of an item with how it reads. The scheduler folds the tree into
// masks (time_spec.h); the inspector makes its warnings, words and advice from the same tree, so
// the notation is read by this code alone.
//
// The notation, per field: items separated by ","; an item with "-" is a range (low-high or
// low-high/step), an item with "*/" and no "-" is a series over the field's bounds (*/step),
// anything else is a single value. A number reads like a leading decimal integer: white space
// and one sign are skipped, "" or "abc" read 0, "12abc" reads 12. A field that is exactly "*"
// passes always. Fields are separated by single spaces only, so two spaces make an empty field
// and a line break stays inside the last field; what follows the fifth space is not read.
//
// Nothing here allocates: the tree is views into the text, and a field's items are read one at
// a time as they are walked, so a hostile text of millions of commas costs no memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

enum class TimeField : int { Minute = 0, Hour = 1, Day = 2, Month = 3, Weekday = 4 };

// The field table: each field's name and bounds. The bounds serve series items, and limit
// what a field can ever match (a value outside them never equals a current value).
struct FieldInfo {
  std::string_view name;
  int lower;
  int upper;
};
inline constexpr std::array<FieldInfo, 5> kFields = {{
    {"minute", 0, 59},
    {"hour", 0, 23},
    {"day", 1, 31},
    {"month", 1, 12},
    {"weekday", 0, 6},
}};
constexpr const FieldInfo& Info(TimeField field) {
  return kFields[static_cast<std::size_t>(field)];
}
// Every value within the field's bounds, bit v for value v.
constexpr std::uint64_t FullMask(TimeField field) {
  const FieldInfo& info = Info(field);
  return ((std::uint64_t{1} << (info.upper + 1)) - 1) & ~((std::uint64_t{1} << info.lower) - 1);
}

// Whether a mask allows a value: bit v for value v.
constexpr bool Has(std::uint64_t mask, int value) {
  return value >= 0 && value < 64 && ((mask >> value) & 1u) != 0;
}

// White space as the number rule skips it: space, tab, line break, vertical tab, form feed,
// carriage return.
constexpr bool IsNotationSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// One number of an item as written, and how it reads.
struct NumberText {
  enum class Verdict {
    Number,      // white space, a sign and digits, nothing after them
    Empty,       // no text at all: reads 0
    NotANumber,  // text without a digit ("*", "MON", "+"): reads 0
    Trailing,    // digits and then other text ("12abc", "5/15"): the digits are read
  };
  std::string_view text;
  Verdict verdict = Verdict::Empty;
  std::int64_t value = 0;  // saturates at the limits of int64 instead of wrapping
  std::string_view rest;   // Trailing: the text after the digits, which is not read
};
NumberText ReadNumberText(std::string_view text);
inline std::int64_t ReadNumber(std::string_view text) {
  return ReadNumberText(text).value;
}

// One item of a field.
struct Item {
  enum class Kind { Single, Range, Series };
  Kind kind = Kind::Single;
  std::string_view text;
  NumberText low;                  // Single: the value; Range: the start
  NumberText high;                 // Range: the end
  std::optional<NumberText> step;  // Range with "/", and Series
  // Text that is not read, when present: in a series what comes before the first "/" ("" for
  // "*/5", "5*" for "5*/10"); in a range what follows a second "-"; in either what follows a
  // second "/".
  std::string_view beforeSeries;
  std::optional<std::string_view> afterSecondDash;
  std::optional<std::string_view> afterSecondSlash;
};
Item ReadItem(std::string_view text);

// The items of a field text, read as they are walked: the pieces between the commas, the
// empty ones included (an empty field is one empty item).
class Items {
 public:
  explicit Items(std::string_view fieldText) : text_(fieldText) {}
  class iterator {
   public:
    Item operator*() const { return ReadItem(piece()); }
    iterator& operator++();
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    friend class Items;
    iterator(std::string_view text, std::size_t at) : text_(text), at_(at) {}
    std::string_view piece() const;
    std::string_view text_;
    std::size_t at_;  // start of the current piece; npos at the end
  };
  iterator begin() const { return {text_, 0}; }
  iterator end() const { return {text_, std::string_view::npos}; }

 private:
  std::string_view text_;
};

// One field of a time specification.
struct Field {
  TimeField field = TimeField::Minute;
  std::string_view text;
  // The first white space other than the space inside the field (a tab, a line break), which
  // separates nothing and is read as part of the field; nullopt when there is none.
  std::optional<std::size_t> whitespaceAt;
  bool star() const { return text == "*"; }
  Items items() const { return Items(text); }
};

// A time specification split at its spaces.
struct TimeText {
  std::string_view text;
  // How many pieces the spaces make (at least one: the empty text is one empty piece).
  std::size_t pieces = 1;
  // The first min(pieces, 5) pieces; with fewer than five the time text is never due.
  std::array<Field, 5> fields{};
  // After the fifth space, when there is one: not read.
  std::optional<std::string_view> rest;
  bool complete() const { return pieces >= 5; }
};
TimeText ReadTimeText(std::string_view text);

// The values within the field's bounds that an item, or a whole field, allows: bit v for value
// v, a bare "*" allowing every one. An item whose step reads as 0 allows nothing. Linear in the
// length of the text, however wide its ranges.
std::uint64_t ItemMask(const Item& item, TimeField field);
std::uint64_t FieldMask(const Field& field);
std::uint64_t FieldMask(std::string_view fieldText, TimeField field);

}  // namespace velmora
