// SPDX-License-Identifier: MIT
#include "schedule/notation.h"

#include <limits>

namespace velmora {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The text before the first sep, and after it (nullopt without sep).
struct Split {
  std::string_view head;
  std::optional<std::string_view> tail;
};
Split SplitOnce(std::string_view text, char sep) {
  const std::size_t at = text.find(sep);
  // Only the first sep splits, and the tail keeps any later ones, which callers check for a second
  // sep.
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

// Sets the bits of low, low + step, ... up to high, within lower..upper. At most 64 steps:
// the walk starts at low (never negative: a "-" always splits a range) and stops past upper.
std::uint64_t Progression(std::int64_t low, std::int64_t high, std::int64_t step, int lower,
                          int upper) {
  // A step that reads as 0 or less allows nothing, and so does a negative low value.
  if (step <= 0 || low < 0) return 0;
  std::uint64_t mask = 0;
  // High is clamped to the field's upper bound, so no bit above it is set and each shift stays
  // below 64.
  const std::int64_t last = high < upper ? high : upper;
  for (std::int64_t v = low; v <= last; v += step) {
    // Values below lower are stepped over but not set, so "0-5" in the day field sets only days 1
    // to 5.
    if (v >= lower) mask |= std::uint64_t{1} << v;
    // Stopping here also spares the v += step overflow for a huge step such as
    // 9223372036854775807.
    if (step > last - v) break;  // the next value would pass last (and might overflow)
  }
  return mask;
}

}  // namespace

NumberText ReadNumberText(std::string_view text) {
  NumberText number;
  number.text = text;
  std::size_t i = 0;
  while (i < text.size() && IsNotationSpace(text[i])) ++i;
  bool negative = false;
  // Only one sign is taken, so "--5" reads as NotANumber.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative number so INT64_MIN is reachable, saturating on overflow.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::size_t digits = i;
  std::int64_t v = 0;
  bool saturated = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const int d = text[i] - '0';
    if (saturated) continue;
    // The next value v*10-d stays at or above INT64_MIN only while v is at least (INT64_MIN+d)/10.
    // Once it would pass that limit, later digits are still consumed, so the verdict and rest see
    // where the digits end.
    if (v < (kMin + d) / 10) {
      saturated = true;
      continue;
    }
    v = v * 10 - d;
  }
  if (saturated) {
    number.value = negative ? kMin : kMax;
  } else if (negative) {
    number.value = v;
  } else {
    // "9223372036854775808" accumulates to INT64_MIN, which cannot be negated, so it reads as
    // INT64_MAX.
    number.value = v == kMin ? kMax : -v;
  }
  if (i == digits) {
    // Only a wholly empty text is Empty; "  " or "+" is NotANumber.
    number.verdict = text.empty() ? NumberText::Verdict::Empty : NumberText::Verdict::NotANumber;
  } else if (i < text.size()) {
    number.verdict = NumberText::Verdict::Trailing;
    number.rest = text.substr(i);
  } else {
    number.verdict = NumberText::Verdict::Number;
  }
  return number;
}

Item ReadItem(std::string_view text) {
  Item item;
  item.text = text;
  if (text.find('-') != std::string_view::npos) {
    // low-high or low-high/step; a "/" in the low text is not looked for.
    item.kind = Item::Kind::Range;
    const Split dash = SplitOnce(text, '-');
    const Split secondDash = SplitOnce(*dash.tail, '-');
    item.afterSecondDash = secondDash.tail;
    std::string_view highText = secondDash.head;
    // The step comes from the high part after its first "/", and anything after a second "/" is
    // kept aside unread.
    if (const Split slash = SplitOnce(highText, '/'); slash.tail) {
      const Split secondSlash = SplitOnce(*slash.tail, '/');
      highText = slash.head;
      item.step = ReadNumberText(secondSlash.head);
      item.afterSecondSlash = secondSlash.tail;
    }
    item.low = ReadNumberText(dash.head);
    item.high = ReadNumberText(highText);
  } else if (text.find("*/") != std::string_view::npos) {
    item.kind = Item::Kind::Series;
    const Split slash = SplitOnce(text, '/');
    const Split secondSlash = SplitOnce(*slash.tail, '/');
    item.beforeSeries = slash.head;
    item.step = ReadNumberText(secondSlash.head);
    item.afterSecondSlash = secondSlash.tail;
  } else {
    item.kind = Item::Kind::Single;
    item.low = ReadNumberText(text);
  }
  return item;
}

std::string_view Items::iterator::piece() const {
  const std::size_t comma = text_.find(',', at_);
  // Empty pieces are included: ",," gives three empty items.
  return text_.substr(at_, comma == std::string_view::npos ? std::string_view::npos : comma - at_);
}

Items::iterator& Items::iterator::operator++() {
  const std::size_t comma = text_.find(',', at_);
  // After the last piece at_ becomes npos, which equals end().
  at_ = comma == std::string_view::npos ? std::string_view::npos : comma + 1;
  return *this;
}

TimeText ReadTimeText(std::string_view text) {
  TimeText spec;
  spec.text = text;
  spec.pieces = 0;
  std::string_view rest = text;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    // Splitting at single spaces means two spaces in a row give an empty field.
    const Split space = SplitOnce(rest, ' ');
    Field& field = spec.fields[i];
    field.field = static_cast<TimeField>(i);
    field.text = space.head;
    // Stops at the first notation space, including one at position 0, since the engaged optional
    // ends the loop.
    for (std::size_t at = 0; at < field.text.size() && !field.whitespaceAt; ++at) {
      if (IsNotationSpace(field.text[at])) field.whitespaceAt = at;
    }
    ++spec.pieces;
    // With fewer than five pieces this returns early, so "* * *" has three pieces and is
    // incomplete.
    if (!space.tail) return spec;
    rest = *space.tail;
  }
  spec.rest = rest;
  // Each space in the rest makes one more piece: "1 2 3 4 5 x y" leaves the rest "x y", giving
  // 5+1+1=7 pieces.
  for (char c : rest) spec.pieces += c == ' ' ? 1 : 0;
  ++spec.pieces;
  return spec;
}

std::uint64_t ItemMask(const Item& item, TimeField field) {
  const int lower = Info(field).lower;
  const int upper = Info(field).upper;
  switch (item.kind) {
    case Item::Kind::Range:
      // A range without "/" steps by 1.
      return Progression(item.low.value, item.high.value, item.step ? item.step->value : 1, lower,
                         upper);
    case Item::Kind::Series:
      // ReadItem always sets a step for a series.
      return Progression(lower, upper, item.step->value, lower, upper);
    case Item::Kind::Single:
      break;
  }
  const std::int64_t value = item.low.value;
  // A single value outside the bounds allows nothing, and the check also keeps the shift below 64.
  return value >= lower && value <= upper ? std::uint64_t{1} << value : 0;
}

std::uint64_t FieldMask(const Field& field) {
  // Only a field that is exactly "*" is full; inside a list, "*" reads as the single value 0.
  if (field.star()) return FullMask(field.field);
  std::uint64_t mask = 0;
  for (const Item& item : field.items()) mask |= ItemMask(item, field.field);
  return mask;
}

std::uint64_t FieldMask(std::string_view fieldText, TimeField field) {
  // Only field and text are set, which is all that FieldMask reads.
  Field f;
  f.field = field;
  f.text = fieldText;
  return FieldMask(f);
}

}  // namespace velmora
