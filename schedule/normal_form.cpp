// SPDX-License-Identifier: MIT
#include "schedule/normal_form.h"

namespace velmora {

// Scans all 64 bits from low to high, so the values come out ascending, and any bit above a
// field's upper bound is listed too.
std::vector<int> MaskValues(std::uint64_t mask) {
  std::vector<int> values;
  for (int v = 0; v < 64; ++v)
    if (((mask >> v) & 1u) != 0) values.push_back(v);
  return values;
}

// Runs of consecutive values: [first, last].
std::vector<std::pair<int, int>> MaskRuns(std::uint64_t mask) {
  std::vector<std::pair<int, int>> runs;
  for (int v : MaskValues(mask)) {
    // Because the values ascend, a value extends the last run only when it is exactly one past its
    // end: 1,2,3,5 gives [1,3] and [5,5].
    if (!runs.empty() && runs.back().second + 1 == v) {
      runs.back().second = v;
    } else {
      runs.emplace_back(v, v);
    }
  }
  return runs;
}

std::string CompactValues(std::uint64_t mask) {
  std::string out;
  for (const auto& [first, last] : MaskRuns(mask)) {
    if (!out.empty()) out += ',';
    out += std::to_string(first);
    if (last > first) {
      // A run of two is written as "4,5", which is as short as "4-5"; three or more take a dash,
      // so 1,2,3 gives "1-3".
      out += last == first + 1 ? ',' : '-';
      out += std::to_string(last);
    }
  }
  return out;
}

// The step of values evenly spaced by more than 1, at least three of them; 0 otherwise.
int EvenStep(const std::vector<int>& values) {
  if (values.size() < 3) return 0;
  const int step = values[1] - values[0];
  for (std::size_t i = 2; i < values.size(); ++i)
    if (values[i] - values[i - 1] != step) return 0;
  // A step of 1 gives 0, which leaves consecutive values to the runs of CompactValues; 0,15,30,45
  // gives 15.
  return step > 1 ? step : 0;
}

namespace {

// A field's values as the shortest plain text: "*", "*/15", "8-18/2", "1-5,7".
std::string FieldText(std::uint64_t mask, TimeField field) {
  if (mask == FullMask(field)) return "*";
  const std::vector<int> values = MaskValues(mask);
  if (const int step = EvenStep(values)) {
    if (values.front() == Info(field).lower && values.back() + step > Info(field).upper)
      return "*/" + std::to_string(step);
    return std::to_string(values.front()) + "-" + std::to_string(values.back()) + "/" +
           std::to_string(step);
  }
  return CompactValues(mask);
}

}  // namespace

std::optional<std::string> NormalForm(const TimeSpec& spec) {
  std::string out;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const std::uint64_t mask = spec.mask(static_cast<TimeField>(i));
    // A field that allows nothing means the specification is never due.
    if (mask == 0) return std::nullopt;
    out += (i == 0 ? "" : " ") + FieldText(mask, static_cast<TimeField>(i));
  }
  return out;
}

std::optional<std::string> NormalForm(std::string_view text) {
  const TimeText parsed = ReadTimeText(text);
  // With fewer than five pieces the text is never due, so there is no form to give.
  if (!parsed.complete()) return std::nullopt;
  return NormalForm(TimeSpec::compile(parsed));
}

}  // namespace velmora
