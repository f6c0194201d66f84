// The due test: does a five-field time specification allow the current minute?
//
// The notation, per field: items separated by ","; an item with "-" is a range
// (low-high or low-high/step), an item with "*/" is a series over the field's bounds
// (*/step), anything else is a single value. Numbers are read like a leading decimal integer
// (white space and a sign skipped, "" or "abc" read 0, "12abc" reads 12). A field that is
// exactly "*" passes always. Fields are separated by single spaces only, so two spaces make
// an empty field and a line break stays inside the last field. Day and weekday must both pass.
//
// Nothing here reads a clock: the current-time fields come in as arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

enum class TimeField : int { Minute = 0, Hour = 1, Day = 2, Month = 3, Weekday = 4 };

// Current-time fields, minute to weekday: decimal texts without leading zeros.
using TimeFields = std::array<std::string, 5>;

// Reads a number the way the notation does: skips leading ASCII white space (space, tab,
// line break, vertical tab, form feed, carriage return), takes one optional
// sign, then decimal digits up to the first non-digit; 0 without digits. Saturates at the
// limits of int64 instead of wrapping.
std::int64_t ReadNumber(std::string_view text);

// Whether the allowed-value list of one field text holds value. Decided arithmetically, so
// neither time nor memory grows with the width of a range. An item whose step reads as 0
// allows nothing. The special meaning of a bare "*" is not applied here.
bool FieldAllows(std::string_view fieldText, TimeField field, std::int64_t value);

// Whether one field passes for the current-time field text: its list holds that text, or the
// field text is exactly "*".
bool FieldPasses(std::string_view fieldText, TimeField field, std::string_view current);

// The due test. nullopt (no "time") and a specification of fewer than five fields are never
// due; fields past the fifth are ignored.
bool IsDue(std::optional<std::string_view> specification, const TimeFields& now);

}  // namespace velmora
