// SPDX-License-Identifier: MIT
// A compiled time specification written back as the shortest plain text that means the same,
// and the small helpers that write a field's values as numbers. The scheduler does not need
// them; the inspector does, and they live beside the reader so the notation has one room.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schedule/time_spec.h"

namespace velmora {

// The values a mask allows, ascending.
std::vector<int> MaskValues(std::uint64_t mask);
// Runs of consecutive values: [first, last].
std::vector<std::pair<int, int>> MaskRuns(std::uint64_t mask);
// "0-5", "0,15,30,45", "1-5,7": the values as a field text that allows exactly them; "" for
// none.
std::string CompactValues(std::uint64_t mask);
// The step of values evenly spaced by more than 1, at least three of them; 0 otherwise.
int EvenStep(const std::vector<int>& values);

// The shortest plain text that means the same here: each field's values as "*", "*/15",
// "8-18/2" or a list of runs ("0 12 * * *" for "00 12 * * *", "*/15 * * * *" for
// "0,15,30,45 * * * *"). nullopt when it never runs by its fields (fewer than five, or one
// that allows nothing).
std::optional<std::string> NormalForm(const TimeSpec& spec);
std::optional<std::string> NormalForm(std::string_view text);

}  // namespace velmora
