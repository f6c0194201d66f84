// SPDX-License-Identifier: MIT
// A time specification compiled once into the set of values each field allows, and the due test
// of the compiled form against a local time. The notation and its reading are in notation.h.
//
// A field may allow values outside its bounds (a range 50-70 of minutes); those never equal a
// current value, so the compiled form keeps only the values within the bounds, as bits. The
// current fields are compared as numbers. Day and weekday must both pass.
//
// Nothing here reads a clock: the local time comes in as an argument.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "schedule/notation.h"

namespace velmora {

// A compiled time specification. The default one (no "time", fewer than five fields) is
// never due.
class TimeSpec {
 public:
  TimeSpec() = default;
  static TimeSpec compile(std::string_view text);
  static TimeSpec compile(const TimeText& text);

  // Due in the minute of this local time: every field allows its current value.
  bool isDue(const platform::LocalTime& t) const {
    return Has(masks_[1], t.hour) && Has(masks_[0], t.minute) && Has(masks_[4], t.weekday) &&
           Has(masks_[2], t.day) && Has(masks_[3], t.month);
  }
  std::uint64_t mask(TimeField field) const { return masks_[static_cast<int>(field)]; }
  bool operator==(const TimeSpec&) const = default;

 private:
  std::array<std::uint64_t, 5> masks_{};
};

}  // namespace velmora
