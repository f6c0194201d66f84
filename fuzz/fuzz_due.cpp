// SPDX-License-Identifier: MIT
// A time specification read into its tree (ReadTimeText), folded into its compiled form
// (FieldMask, TimeSpec::compile), and the due test of that form at five current values, checked
// against a plain enumeration of the notation: every item is expanded into its values one by one,
// the way the notation is defined, and each field's mask must hold exactly the listed values
// within the field's bounds. The enumeration keeps its own copy of the bounds, so a slip in the
// field table shows up here too.
//
// Input: five bytes that pick the current values (see Current), then the time specification.
//
// The enumeration gives up (and the check of that field is skipped) where listing would not
// end: a list longer than kCap (this includes every step that reads as 0 on a non-empty
// range) or a sum that leaves int64. Fields are checked one by one, so a field the enumeration
// can decide is checked even when another field of the same time specification cannot be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/time_spec.h"

namespace {

using velmora::TimeField;

constexpr std::size_t kCap = 10000;
constexpr std::int64_t kLower[5] = {0, 0, 1, 1, 0};
constexpr std::int64_t kUpper[5] = {59, 23, 31, 12, 6};

void Check(bool ok) {
  if (!ok) std::abort();
}

// The pieces between occurrences of sep; the empty text is one empty piece.
std::vector<std::string_view> Pieces(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

bool Contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// Leading white space, one optional sign, then digits; 0 without digits. Past the int64
// range the value sticks at its limit.
std::int64_t Number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Digits accumulate as an exact magnitude while it fits in 19 digits' worth of unsigned.
  std::uint64_t magnitude = 0;
  bool over = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto d = static_cast<std::uint64_t>(text[i] - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) over = true;
    if (!over) magnitude = magnitude * 10 + d;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative)
    return over || magnitude > kMax ? std::numeric_limits<std::int64_t>::max()
                                    : static_cast<std::int64_t>(magnitude);
  if (over || magnitude > kMax) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// Appends from, from + step, ... while not above to. False when the list would pass kCap or
// a sum would leave int64: the enumeration cannot say what the list is.
bool Progression(std::int64_t from, std::int64_t to, std::int64_t step,
                 std::vector<std::int64_t>& list) {
  for (std::int64_t v = from; v <= to;) {
    if (list.size() == kCap) return false;
    list.push_back(v);
    if (__builtin_add_overflow(v, step, &v)) return false;
  }
  return true;
}

// Fills list with the allowed-value list of field text number i; false when the enumeration
// gives up.
bool Expand(std::string_view text, int i, std::vector<std::int64_t>& list) {
  const std::vector<std::string_view> items =
      Contains(text, ",") ? Pieces(text, ',') : std::vector<std::string_view>{text};
  list.clear();
  for (const std::string_view item : items) {
    if (Contains(item, "-")) {
      const std::vector<std::string_view> parts = Pieces(item, '-');
      std::string_view high = parts[1];
      std::int64_t step = 1;
      if (Contains(high, "/")) {
        const std::vector<std::string_view> slash = Pieces(high, '/');
        step = Number(slash[1]);
        high = slash[0];
      }
      if (!Progression(Number(parts[0]), Number(high), step, list)) return false;
    } else if (Contains(item, "*/")) {
      const std::int64_t step = Number(Pieces(item, '/')[1]);
      if (!Progression(kLower[i], kUpper[i], step, list)) return false;
    } else {
      if (list.size() == kCap) return false;
      list.push_back(Number(item));
    }
  }
  return true;
}

// The mask of field text number i as the enumeration lists it: bit v for each listed value v
// within the field's bounds, every one for a bare "*"; nullopt when the enumeration gives up.
std::optional<std::uint64_t> ExpectedMask(std::string_view text, int i) {
  std::uint64_t mask = 0;
  if (text == "*") {
    for (std::int64_t v = kLower[i]; v <= kUpper[i]; ++v) mask |= std::uint64_t{1} << v;
    return mask;
  }
  // One buffer for every list: allocating up to kCap values afresh each time would dominate
  // the run time under the sanitizers.
  static std::vector<std::int64_t> list;
  if (!Expand(text, i, list)) return std::nullopt;
  for (const std::int64_t v : list)
    if (v >= kLower[i] && v <= kUpper[i]) mask |= std::uint64_t{1} << v;
  return mask;
}

// One byte picks a current value: mostly one within the field's bounds, sometimes a number
// just past them, and now and then one no clock gives, which no field may allow.
int Current(std::uint8_t b, int i) {
  static constexpr int kOdd[16] = {-1,
                                   60,
                                   63,
                                   64,
                                   65,
                                   7,
                                   13,
                                   24,
                                   31,
                                   32,
                                   0,
                                   100,
                                   std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max(),
                                   -64,
                                   1 << 30};
  if (b < 0xC0) return static_cast<int>(kLower[i] + b % (kUpper[i] - kLower[i] + 1));
  if (b < 0xF0) return b - 0xC0 + 40;
  return kOdd[b - 0xF0];
}

bool Allows(std::uint64_t mask, int value) {
  return value >= 0 && value < 64 && ((mask >> value) & 1u) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  velmora::platform::LocalTime now;
  int* const fields[5] = {&now.minute, &now.hour, &now.day, &now.month, &now.weekday};
  for (int i = 0; i < 5; ++i) *fields[i] = Current(data[i], i);
  const std::string_view text(reinterpret_cast<const char*>(data) + 5, size - 5);

  const velmora::TimeSpec spec = velmora::TimeSpec::compile(text);
  const bool due = spec.isDue(now);
  const std::vector<std::string_view> pieces = Pieces(text, ' ');
  const velmora::TimeText tree = velmora::ReadTimeText(text);
  Check(tree.pieces == pieces.size());
  Check(tree.complete() == (pieces.size() >= 5));
  Check(tree.rest.has_value() == (pieces.size() > 5));
  if (!tree.complete()) {
    // Fewer than five fields: the compiled form allows nothing at all.
    Check(spec == velmora::TimeSpec{} && !due);
    return 0;
  }
  bool allKnown = true;
  bool anyFails = false;
  for (int i = 0; i < 5; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const auto field = static_cast<TimeField>(i);
    Check(tree.fields[at].text == pieces[at]);
    const std::uint64_t mask = velmora::FieldMask(tree.fields[at]);
    Check(spec.mask(field) == mask);
    // Nothing outside the field's bounds, whatever the text says.
    for (int v = 0; v < 64; ++v) Check(!Allows(mask, v) || (v >= kLower[i] && v <= kUpper[i]));
    const std::optional<std::uint64_t> expected = ExpectedMask(pieces[at], i);
    if (!expected) {
      allKnown = false;
      continue;
    }
    Check(mask == *expected);
    if (!Allows(*expected, *fields[i])) anyFails = true;
  }
  // One field that fails decides the whole test, whatever the undecided ones do.
  if (anyFails)
    Check(!due);
  else if (allKnown)
    Check(due);
  return 0;
}
