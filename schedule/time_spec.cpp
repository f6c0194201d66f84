#include "schedule/time_spec.h"

#include <limits>

namespace velmora {

namespace {

constexpr std::int64_t kLower[] = {0, 0, 1, 1, 0};
constexpr std::int64_t kUpper[] = {59, 23, 31, 12, 6};

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The piece of text before the first sep, and the rest after it (nullopt without sep).
struct Split {
  std::string_view head;
  std::optional<std::string_view> tail;
};
Split SplitOnce(std::string_view text, char sep) {
  const std::size_t at = text.find(sep);
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

// value is one of low + k*step (k >= 0) and not above high. Callers hold low >= 0 and
// value >= 0, so value - low cannot overflow.
bool InProgression(std::int64_t value, std::int64_t low, std::int64_t high, std::int64_t step) {
  if (step <= 0 || value < low || value > high) return false;
  return (value - low) % step == 0;
}

bool ItemAllows(std::string_view item, TimeField field, std::int64_t value) {
  if (item.find('-') != std::string_view::npos) {
    // Range: pieces after the second "-" and after the second "/" are ignored.
    const Split dash = SplitOnce(item, '-');
    std::string_view highText = SplitOnce(*dash.tail, '-').head;
    std::int64_t step = 1;
    if (highText.find('/') != std::string_view::npos) {
      const Split slash = SplitOnce(highText, '/');
      step = ReadNumber(SplitOnce(*slash.tail, '/').head);
      highText = slash.head;
    }
    return InProgression(value, ReadNumber(dash.head), ReadNumber(highText), step);
  }
  if (item.find("*/") != std::string_view::npos) {
    // Series over the field's bounds; the text before the first "/" is not read.
    const Split slash = SplitOnce(item, '/');
    const std::int64_t step = ReadNumber(SplitOnce(*slash.tail, '/').head);
    const int i = static_cast<int>(field);
    return InProgression(value, kLower[i], kUpper[i], step);
  }
  return ReadNumber(item) == value;
}

// The value a current-time field text stands for, when it is one that a list can hold: the
// canonical decimal text of a non-negative number. Any other text equals no list entry.
std::optional<std::int64_t> CanonicalValue(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    const int d = c - '0';
    // Nineteen digits can pass int64; no list entry is written beyond its maximum.
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::int64_t ReadNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Accumulate as a negative number so INT64_MIN is reachable, saturating on overflow.
  std::int64_t v = 0;
  bool saturated = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const int d = text[i] - '0';
    if (saturated) continue;
    if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
      saturated = true;
      continue;
    }
    v = v * 10 - d;
  }
  if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
  if (negative) return v;
  return v == std::numeric_limits<std::int64_t>::min() ? kMax : -v;
}

bool FieldAllows(std::string_view fieldText, TimeField field, std::int64_t value) {
  if (value < 0) return false;  // no item can yield a negative number
  std::string_view rest = fieldText;
  while (true) {
    const Split comma = SplitOnce(rest, ',');
    if (ItemAllows(comma.head, field, value)) return true;
    if (!comma.tail) return false;
    rest = *comma.tail;
  }
}

bool FieldPasses(std::string_view fieldText, TimeField field, std::string_view current) {
  if (fieldText == "*") return true;
  const std::optional<std::int64_t> value = CanonicalValue(current);
  return value && FieldAllows(fieldText, field, *value);
}

bool IsDue(std::optional<std::string_view> specification, const TimeFields& now) {
  if (!specification) return false;
  std::array<std::string_view, 5> fields;
  std::string_view rest = *specification;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Split space = SplitOnce(rest, ' ');
    fields[i] = space.head;
    if (i + 1 < fields.size()) {
      if (!space.tail) return false;  // fewer than five fields
      rest = *space.tail;
    }
  }
  // Hour and minute first: they rule out most entries soonest.
  constexpr TimeField kOrder[] = {TimeField::Hour, TimeField::Minute, TimeField::Weekday,
                                  TimeField::Day, TimeField::Month};
  for (TimeField f : kOrder) {
    const auto i = static_cast<std::size_t>(f);
    if (!FieldPasses(fields[i], f, now[i])) return false;
  }
  return true;
}

}  // namespace velmora
