#include "schedule/time_spec.h"

#include <limits>

namespace velmora {

namespace {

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

// Sets the bits of low, low + step, ... up to high, within lower..upper. At most 64 steps:
// the walk starts at low (never negative: a "-" always splits a range) and stops past upper.
std::uint64_t Progression(std::int64_t low, std::int64_t high, std::int64_t step, int lower,
                          int upper) {
  if (step <= 0 || low < 0) return 0;
  std::uint64_t mask = 0;
  const std::int64_t last = high < upper ? high : upper;
  for (std::int64_t v = low; v <= last; v += step) {
    if (v >= lower) mask |= std::uint64_t{1} << v;
    if (step > last - v) break;  // the next value would pass last (and might overflow)
  }
  return mask;
}

std::uint64_t ItemMask(std::string_view item, int lower, int upper) {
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
    return Progression(ReadNumber(dash.head), ReadNumber(highText), step, lower, upper);
  }
  if (item.find("*/") != std::string_view::npos) {
    // Series over the field's bounds; the text before the first "/" is not read.
    const Split slash = SplitOnce(item, '/');
    return Progression(lower, upper, ReadNumber(SplitOnce(*slash.tail, '/').head), lower, upper);
  }
  const std::int64_t value = ReadNumber(item);
  return value >= lower && value <= upper ? std::uint64_t{1} << value : 0;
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

std::optional<std::array<std::string_view, 5>> SplitFields(std::string_view text) {
  std::array<std::string_view, 5> fields;
  std::string_view rest = text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Split space = SplitOnce(rest, ' ');
    fields[i] = space.head;
    if (i + 1 < fields.size()) {
      if (!space.tail) return std::nullopt;  // fewer than five fields
      rest = *space.tail;
    }
  }
  return fields;
}

std::uint64_t FieldMask(std::string_view fieldText, TimeField field) {
  const int lower = kFieldLower[static_cast<int>(field)];
  const int upper = kFieldUpper[static_cast<int>(field)];
  if (fieldText == "*") return Progression(lower, upper, 1, lower, upper);
  std::uint64_t mask = 0;
  std::string_view rest = fieldText;
  while (true) {
    const Split comma = SplitOnce(rest, ',');
    mask |= ItemMask(comma.head, lower, upper);
    if (!comma.tail) return mask;
    rest = *comma.tail;
  }
}

TimeSpec TimeSpec::compile(std::string_view text) {
  TimeSpec spec;
  const std::optional<std::array<std::string_view, 5>> fields = SplitFields(text);
  if (!fields) return spec;
  for (int i = 0; i < 5; ++i) spec.masks_[i] = FieldMask((*fields)[i], static_cast<TimeField>(i));
  return spec;
}

}  // namespace velmora
