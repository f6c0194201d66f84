// A time specification and five current-time fields into the due test, checked against a
// plain enumeration of the notation: every item is expanded into its allowed values one by
// one, the way the notation is defined, and the texts are compared.
//
// Input: five bytes that pick the current-time fields (see Current), then the time specification.
//
// The enumeration gives up (and the check is skipped) where the notation leaves the outcome
// open or where listing would not end: a list longer than kCap (this includes every step
// that reads as 0 on a non-empty range), a sum that leaves int64, or fewer than five fields.
// Fields are tested one by one as well, so a field the enumeration can decide is checked even
// when another field of the same specification cannot be.
#include <charconv>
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
using velmora::TimeFields;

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

// Whether field text number i passes for the current text; nullopt when undecided.
std::optional<bool> Passes(std::string_view text, int i, const std::string& current) {
  if (text == "*") return true;
  // One buffer for every list: allocating up to kCap values afresh each time would dominate
  // the run time under the sanitizers.
  static std::vector<std::int64_t> list;
  if (!Expand(text, i, list)) return std::nullopt;
  for (const std::int64_t v : list) {
    char written[24];  // v as "%ld" writes it, without a heap allocation per value
    const std::to_chars_result end = std::to_chars(written, written + sizeof written, v);
    if (std::string_view(written, static_cast<std::size_t>(end.ptr - written)) == current)
      return true;
  }
  return false;
}

// One byte picks a current-time field: mostly a value within the field's bounds, sometimes a
// plain number just past them, and now and then a text no clock gives (which a list entry,
// always a plain decimal text, can still equal or not).
std::string Current(std::uint8_t b, int i) {
  static const char* const kOdd[16] = {"",
                                       "05",
                                       "-0",
                                       "+5",
                                       " 5",
                                       "5 ",
                                       "00",
                                       "-1",
                                       "9223372036854775807",
                                       "9223372036854775808",
                                       "18446744073709551616",
                                       "1e1",
                                       "0x1",
                                       "\xd9\xa3",
                                       "4294967296",
                                       "2147483648"};
  if (b < 0xC0) return std::to_string(kLower[i] + b % (kUpper[i] - kLower[i] + 1));
  if (b < 0xF0) return std::to_string(b - 0xC0 + 40);
  return kOdd[b - 0xF0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  TimeFields now;
  for (int i = 0; i < 5; ++i) now[static_cast<std::size_t>(i)] = Current(data[i], i);
  const std::string_view spec(reinterpret_cast<const char*>(data) + 5, size - 5);

  const bool due = velmora::IsDue(spec, now);
  const std::vector<std::string_view> fields = Pieces(spec, ' ');
  if (fields.size() < 5) {
    // The notation leaves this open; the due test promises "not due".
    Check(!due);
    return 0;
  }
  bool allKnown = true;
  bool anyFails = false;
  for (int i = 0; i < 5; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const std::optional<bool> expected = Passes(fields[at], i, now[at]);
    if (!expected) {
      allKnown = false;
      continue;
    }
    Check(velmora::FieldPasses(fields[at], static_cast<TimeField>(i), now[at]) == *expected);
    if (!*expected) anyFails = true;
  }
  // One field that fails decides the whole test, whatever the undecided ones do.
  if (anyFails)
    Check(!due);
  else if (allKnown)
    Check(due);
  return 0;
}
