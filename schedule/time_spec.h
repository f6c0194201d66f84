// Time specifications: five fields, compiled once into the set of values each field allows,
// and the due test of a compiled time specification against a local time.
//
// The notation, per field: items separated by ","; an item with "-" is a range
// (low-high or low-high/step), an item with "*/" is a series over the field's bounds
// (*/step), anything else is a single value. Numbers are read like a leading decimal integer
// (white space and a sign skipped, "" or "abc" read 0, "12abc" reads 12). A field that is
// exactly "*" passes always. Fields are separated by single spaces only, so two spaces make
// an empty field and a line break stays inside the last field. Day and weekday must both pass.
//
// A field's list may hold values outside its bounds (a range 50-70 of minutes); those never
// equal a current value, so the compiled form keeps only the values within the bounds. The
// current fields are compared as integers: a list entry is always the canonical decimal text
// of its number, so equal texts and equal numbers are the same thing.
//
// Nothing here reads a clock: the local time comes in as an argument.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace velmora {

enum class TimeField : int { Minute = 0, Hour = 1, Day = 2, Month = 3, Weekday = 4 };

inline constexpr int kFieldLower[] = {0, 0, 1, 1, 0};
inline constexpr int kFieldUpper[] = {59, 23, 31, 12, 6};

// Reads a number the way the notation does: skips leading ASCII white space (space, tab,
// line break, vertical tab, form feed, carriage return), takes one optional
// sign, then decimal digits up to the first non-digit; 0 without digits. Saturates at the
// limits of int64 instead of wrapping.
std::int64_t ReadNumber(std::string_view text);

// The five field texts of a time specification (pieces between single spaces; a sixth and later
// pieces are ignored); nullopt when it has fewer than five.
std::optional<std::array<std::string_view, 5>> SplitFields(std::string_view text);

// The values within the field's bounds that one field text allows, bit v for value v, with a
// bare "*" allowing every one. An item whose step reads as 0 allows nothing. Linear in the
// length of the text, however wide its ranges.
std::uint64_t FieldMask(std::string_view fieldText, TimeField field);

// A compiled time specification. The default one (no "time", fewer than five fields) is
// never due.
class TimeSpec {
 public:
  TimeSpec() = default;
  static TimeSpec compile(std::string_view text);

  // Due in the minute of this local time: every field allows its current value.
  bool isDue(const platform::LocalTime& t) const {
    return Has(masks_[1], t.hour) && Has(masks_[0], t.minute) && Has(masks_[4], t.weekday) &&
           Has(masks_[2], t.day) && Has(masks_[3], t.month);
  }
  std::uint64_t mask(TimeField field) const { return masks_[static_cast<int>(field)]; }
  bool operator==(const TimeSpec&) const = default;

 private:
  static bool Has(std::uint64_t mask, int value) {
    return value >= 0 && value < 64 && ((mask >> value) & 1u) != 0;
  }
  std::array<std::uint64_t, 5> masks_{};
};

}  // namespace velmora
